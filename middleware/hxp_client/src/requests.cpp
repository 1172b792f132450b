/*
 * Sends requests over the client's command channel and waits for the response that carries the
 * same transaction id. A request travels as a serialized frame or, when the client is embedded, as
 * a reference to a record inside the client. request_record supplies and numbers the record,
 * send_request passes it on, and receive_response pumps the channel through one of two receivers
 * until the shared context is marked stopped. Frames are gathered in the client's command
 * accumulator, which outlives a single wait, so the next wait starts with what the last one left
 * there.
 */
#include "hxp_client_internal.h"
#include "platform/clock.h"

namespace hxp_client {

namespace {

// The reference holds a pointer to the message, not its contents, so the record has to stay intact
// after this returns. The two embedded_request fields remember which response ends that need;
// reference_receiver clears the flag when it arrives.
hxp_error_enum_t send_request_embedded(hxp_client_t* client, const hxp_message_t* message, uint64_t timeout_us) {
  if (!client->command_channel)
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "send_request_embedded"));
  embedded_message_ref_t ref{message, nullptr, nullptr};
  uint32_t result = map_send_error(transport_client_send(client->command_channel, &ref, sizeof(ref), timeout_us));
  if (result == HXP_ERROR_ENUM_NO_ERROR) {
    client->embedded_request_pending = 1;
    client->embedded_request_id = message->transaction_id;
  }
  return static_cast<hxp_error_enum_t>(REPORT(client, result, "send_request_embedded"));
}

struct response_context_t {
  uint32_t awaited;
  // An absolute time on deadline_now's clock, not a duration.
  uint64_t deadline;
  hxp_client_t* client;
  uint32_t result;
  adapter_t adapter;  // null: only drain and release
  void* adapter_context;
  bool stopped;
};

void finish(response_context_t* context, uint32_t result) {
  context->result = result;
  context->stopped = true;
}

// Parses the frames the command accumulator holds: older responses are
// skipped; true once the wait is decided.
bool handle_held_frames(response_context_t* context) {
  hxp_client_t* client = context->client;
  hxp_accumulator_t* accumulator = &client->command_accumulator;
  hxp_message_t response;
  for (;;) {
    uint64_t consumed = 0;
    hxp_error_t parsed = hxp_deserialize(&client->log, accumulator->data, accumulator->length, &response, &consumed);
    // An empty accumulator ends here too. A frame's start stays in place, and the next chunk is
    // appended to it.
    if (parsed == HXP_ERROR_NEED_MORE_DATA) return false;
    if (parsed != HXP_ERROR_NO_ERROR) {
      // Nothing after an unreadable frame can be trusted to line up again.
      hxp_accumulator_clear(accumulator);
      finish(context, REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver"));
      return true;
    }
    uint32_t id = response.transaction_id;
    if (id == context->awaited) {
      // The adapter runs before the bytes are consumed, because blobs in the response can point
      // into the accumulator.
      uint32_t result = context->adapter(&response, context->adapter_context);
      hxp_accumulator_consume(accumulator, consumed);
      finish(context, result);
      return true;
    }
    hxp_accumulator_consume(accumulator, consumed);
    // An older id is the late answer to a request that was given up, so the loop reads on. While
    // waiting for 5, a 4 is dropped, but a 6 answers nothing that was asked and ends the wait.
    if (!is_older(id, context->awaited)) {
      finish(context, REPORT(client, HXP_ERROR_ENUM_INTERNAL, "receive_response::context_t::receiver"));
      return true;
    }
  }
}

bool frame_receiver(const void* data, size_t size, void* user) {
  auto* context = static_cast<response_context_t*>(user);
  hxp_client_t* client = context->client;
  // Checked for each chunk as well: a peer that keeps sending older responses keeps the channel
  // readable, so the wait for data alone might not time out.
  if (deadline_now(client) >= context->deadline) {
    finish(context, REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver"));
    return false;
  }
  // A chunk that was not stored leaves a gap in the byte stream, and later frames would no longer
  // line up with the held bytes.
  if (hxp_accumulator_append(&client->command_accumulator, data, size) != HXP_ERROR_NO_ERROR) {
    hxp_accumulator_clear(&client->command_accumulator);
    finish(context, REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver"));
    return false;
  }
  return !handle_held_frames(context);
}

// Every reference is released once, also those that are skipped or arrive
// after the wait was decided.
bool reference_receiver(const void* data, size_t size, void* user) {
  auto* context = static_cast<response_context_t*>(user);
  hxp_client_t* client = context->client;
  // A drain has no adapter and a deadline of 0, which would count as long past, hence the adapter
  // test. There is no early return as in frame_receiver: the references in this chunk still need
  // their release.
  if (!context->stopped && context->adapter && deadline_now(client) >= context->deadline) {
    finish(context, REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver_embedded"));
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  embedded_message_ref_t ref;
  while (size > 0) {
    // Stops at an incomplete reference, whose first bytes wait in the client's staging area for
    // the next chunk.
    if (!stage_reference(&client->command_staging, &bytes, &size, &ref)) break;
    if (!ref.message) {
      // Without a message there is nothing to release either.
      if (!context->stopped) {
        finish(context,
               REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver_embedded"));
      }
      continue;
    }
    uint32_t id = ref.message->transaction_id;
    // Runs for drained and late responses too, since those are what frees the record after a wait
    // was given up.
    if (client->embedded_request_pending && id == client->embedded_request_id) client->embedded_request_pending = 0;
    if (!context->stopped && context->adapter) {
      if (id == context->awaited) {
        finish(context, context->adapter(ref.message, context->adapter_context));
      } else if (!is_older(id, context->awaited)) {
        finish(context, REPORT(client, HXP_ERROR_ENUM_INTERNAL, "receive_response::context_t::receiver_embedded"));
      }
    }
    // Comes after the adapter, because the message belongs to the sender again once it is
    // released.
    release_reference(ref);
  }
  return !context->stopped;
}

// An embedded request whose response never came may still be read by the
// service: its record stays untouched until the response has been drained.
bool embedded_slot_free(hxp_client_t* client) {
  if (!client->embedded_request_pending) return true;
  if (!client->command_channel) return false;
  // No adapter makes this a drain. Nothing waits for data first, so a response that has not
  // arrived yet leaves the record held and the caller fails.
  response_context_t context{0, 0, client, 0, nullptr, nullptr, false};
  if (transport_client_receive(client->command_channel, reference_receiver, &context) != TRANSPORT_ERROR_NO_ERROR) {
    return false;
  }
  return !client->embedded_request_pending;
}

}  // namespace

hxp_error_enum_t send_request(hxp_client_t* client, const hxp_message_t* message, uint64_t timeout_us) {
  if (client->embedded) return send_request_embedded(client, message, timeout_us);
  if (!client->command_channel) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "send_request"));
  }
  uint64_t frame_size = 0;
  hxp_error_t encoded = hxp_serialize(&client->log, message, client->send_capacity, client->send_buffer, &frame_size);
  // Doubles until the frame fits. From 8192 bytes, a frame of a little over 20000 takes two
  // rounds, 16384 and then 32768. The old contents are not copied, as each round serializes from
  // the start.
  while (encoded == HXP_ERROR_BUFFER_TOO_SMALL) {
    uint64_t capacity = client->send_capacity * 2;
    auto* grown = static_cast<uint8_t*>(client->allocator.malloc_func(client->allocator.mem_context, capacity));
    if (!grown) return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INTERNAL, "send_request"));
    // The first buffer is part of the client itself and must not reach free_func.
    if (client->send_buffer != client->inline_send.bytes) {
      client->allocator.free_func(client->allocator.mem_context, client->send_buffer);
    }
    client->send_buffer = grown;
    client->send_capacity = capacity;
    encoded = hxp_serialize(&client->log, message, client->send_capacity, client->send_buffer, &frame_size);
  }
  if (encoded != HXP_ERROR_NO_ERROR) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INTERNAL, "send_request"));
  }
  uint32_t result =
      map_send_error(transport_client_send(client->command_channel, client->send_buffer, frame_size, timeout_us));
  return static_cast<hxp_error_enum_t>(REPORT(client, result, "send_request"));
}

hxp_error_enum_t receive_response(hxp_client_t* client, uint32_t transaction_id, adapter_t adapter,
                                  void* adapter_context) {
  // Null means drain only to reference_receiver, so an embedded wait could not end with a
  // response.
  if (!adapter) return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INTERNAL, "receive_response"));
  response_context_t context{transaction_id, deadline_now(client) + kResponseDeadlineUs,
                             client,         HXP_ERROR_ENUM_NO_ERROR,
                             adapter,        adapter_context,
                             false};
  // A whole response may already be held from an earlier receive. The channel would not become
  // readable for it again.
  if (!client->embedded && handle_held_frames(&context)) {
    return static_cast<hxp_error_enum_t>(REPORT(client, context.result, "receive_response"));
  }
  transport_data_callback_t receiver = client->embedded ? reference_receiver : frame_receiver;
  for (;;) {
    if (!client->command_channel ||
        wait_until_readable(client, client->command_channel, context.deadline) != TRANSPORT_ERROR_NO_ERROR) {
      return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response"));
    }
    transport_error_t received = transport_client_receive(client->command_channel, receiver, &context);
    // Tested before the transport's own code, because a receiver that ends the wait returns false
    // and the receive may then report an abort.
    if (context.stopped) return static_cast<hxp_error_enum_t>(REPORT(client, context.result, "receive_response"));
    if (received != TRANSPORT_ERROR_NO_ERROR) {
      return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response"));
    }
  }
}

// The record a request is built in: the stack for frames, the client for
// references. Null when the embedded record is still held by the service.
hxp_message_t* request_record(hxp_client_t* client, hxp_message_t* on_stack) {
  hxp_message_t* message = on_stack;
  if (client->embedded) {
    // Has to precede the clear below, which would wipe a record the service may still be reading.
    if (!embedded_slot_free(client)) return nullptr;
    message = &client->inline_send.embedded.message;
  }
  hxp_message_clear(message);
  // Counted up even if the send then fails, so an id is not used for two requests on the same
  // count. A refused record above costs no number.
  message->transaction_id = ++client->command_counter;
  return message;
}

// Serves the commands whose whole argument is one 32-bit word. The lambda fills the record that
// run_request hands it. A null client is refused here without REPORT, which needs a client.
hxp_error_enum_t simple_command(hxp_client_t* client, const char* name, uint32_t command, uint32_t argument) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  return run_request(
      client, name,
      [command, argument](hxp_message_t* message) {
        message->operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
        message->operation_union.command_request.command_enum = command;
        // Every one-word request block keeps its word first.
        message->operation_union.command_request.command_union.stream = argument;
      },
      plain_adapter, nullptr);
}

}  // namespace hxp_client
