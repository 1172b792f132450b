/*
 * Reads packages pushed on the subscription channel and hands them to the callbacks in the
 * client's config. process_subscription_channel takes the subscription mutex and runs one receive
 * with either the frame or the reference receiver, and both end in dispatch_pushed. Callbacks
 * therefore run on the calling thread with the mutex held. Incomplete input stays in the client,
 * in the accumulator or the staging area, until a later call brings the rest.
 */
#include "hxp_client_internal.h"

namespace hxp_client {

namespace {

// The callbacks get pointers into the message, which are good only during the call. A package
// without a callback, or of another operation, is dropped without an error.
void dispatch_pushed(hxp_client_t* client, const hxp_message_t* message) {
  const hxp_client_config_t& config = client->config;
  switch (message->operation_enum) {
    case HXP_OPERATION_ENUM_STREAM_PACKAGE:
      if (config.stream_callback) {
        config.stream_callback(message->operation_union.stream_package.stream_enum,
                               &message->operation_union.stream_package.stream_union, config.stream_context);
      }
      break;
    case HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
      if (config.notification_callback) {
        config.notification_callback(&message->operation_union.property_notification, config.notification_context);
      }
      break;
    case HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      if (config.compound_stream_callback) {
        config.compound_stream_callback(message->operation_union.compound_stream_package.compound_stream_enum,
                                        &message->operation_union.compound_stream_package.compound_stream_union,
                                        config.compound_stream_context);
      }
      break;
    default:
      break;
  }
}

struct processing_context_t {
  uint32_t result;
  hxp_client_t* client;
};

// Dispatches the whole frames at the start of the bytes; *used counts their
// bytes. False (result set) at a frame that does not parse.
bool dispatch_frames(processing_context_t* context, const uint8_t* bytes, uint64_t size, uint64_t* used) {
  hxp_client_t* client = context->client;
  hxp_message_t message;
  *used = 0;
  for (;;) {
    uint64_t consumed = 0;
    hxp_error_t parsed = hxp_deserialize(&client->log, bytes + *used, size - *used, &message, &consumed);
    // Also the normal end, reached when no bytes are left. The caller keeps what lies beyond
    // *used.
    if (parsed == HXP_ERROR_NEED_MORE_DATA) return true;
    if (parsed != HXP_ERROR_NO_ERROR) {
      context->result =
          REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_process_subscriptions::context_t::receiver");
      return false;
    }
    dispatch_pushed(client, &message);
    *used += consumed;
  }
}

}  // namespace

bool subscription_frame_receiver(const void* data, size_t size, void* user) {
  auto* context = static_cast<processing_context_t*>(user);
  hxp_client_t* client = context->client;
  hxp_accumulator_t* accumulator = &client->subscription_accumulator;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  bool parsed = true;
  // With nothing held over, the chunk's whole frames are read where they lie:
  // only what they leave (a frame's start, or the frame that failed) is kept.
  if (accumulator->length == 0) {
    uint64_t used = 0;
    parsed = dispatch_frames(context, bytes, size, &used);
    bytes += used;
    size -= static_cast<size_t>(used);
    if (size == 0) return parsed;
  }
  if (hxp_accumulator_append(accumulator, bytes, size) != HXP_ERROR_NO_ERROR) {
    context->result = REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_process_subscriptions::context_t::receiver");
    return false;
  }
  // The failed frame now sits at the front of the accumulator, so later calls parse it again and
  // keep failing instead of reading on behind it.
  if (!parsed) return false;
  uint64_t used = 0;
  parsed = dispatch_frames(context, accumulator->data, accumulator->length, &used);
  // Needed after a failure too, or the frames already dispatched would be dispatched again by the
  // next call.
  hxp_accumulator_consume(accumulator, used);
  return parsed;
}

bool subscription_reference_receiver(const void* data, size_t size, void* user) {
  auto* context = static_cast<processing_context_t*>(user);
  hxp_client_t* client = context->client;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  embedded_message_ref_t ref;
  while (size > 0) {
    if (!stage_reference(&client->subscription_staging, &bytes, &size, &ref)) break;
    if (!ref.message) {
      // Nothing to dispatch or release; the rest of the chunk is still released.
      context->result = HXP_ERROR_ENUM_INTERNAL;
      continue;
    }
    // After an empty reference the error stays set for the rest of this receive: later messages
    // are released but no longer reach a callback.
    if (context->result == HXP_ERROR_ENUM_NO_ERROR) dispatch_pushed(client, ref.message);
    release_reference(ref);
  }
  return context->result == HXP_ERROR_ENUM_NO_ERROR;
}

// Takes the channel only when no other thread holds it (processing or lent).
hxp_error_enum_t process_subscription_channel(hxp_client_t* client, transport_data_callback_t receiver,
                                              const char* name) {
  sif_scoped_lock lock(client->subscription_mutex, true);
  // A busy channel is not a failure. The caller gets NO_ERROR with nothing dispatched.
  if (!lock.owns_lock()) return HXP_ERROR_ENUM_NO_ERROR;
  if (!client->subscription_channel || client->connection_lost.load(std::memory_order_acquire)) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, name));
  }
  processing_context_t context{HXP_ERROR_ENUM_NO_ERROR, client};
  // A receiver that returned false ends up here as well, so the INTERNAL it stored reaches the
  // caller as CONNECTION_FAILED.
  if (transport_client_receive(client->subscription_channel, receiver, &context) != TRANSPORT_ERROR_NO_ERROR) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, name));
  }
  return static_cast<hxp_error_enum_t>(REPORT(client, context.result, name));
}

}  // namespace hxp_client
