// Requests in: bytes from the command and time-sync endpoints become queued
// pool messages, which the processing step executes in arrival order.
#include <cstring>

#include "hxis_commands.h"
#include "hxis_device.h"
#include "hxis_device_state.h"
#include "hxis_handles.h"
#include "hxis_intake.h"
#include "hxis_log.h"
#include "hxis_queues.h"
#include "hxis_server.h"
#include "hxis_subscriptions.h"

// Turns client bytes into queued requests and queued requests into queued answers. Incoming bytes
// are appended to the client's accumulator, decoded one request at a time into a message from the
// device's pool, and queued per endpoint, after which command_event is signalled. The processing
// step takes entries off those queues, executes them, queues the answers and signals the service
// to send them. A pool message has one holder at a time: the step that holds it must either queue
// it or release it. Client handles are acquired for short stretches, because a client may
// disconnect between any two steps.
#define DLOG(level, ...) HXIS_LOG(&device->logger, (level), device->unique_device_id, __VA_ARGS__)

// The request's own copy of a part the client still owns; false when the
// copy cannot be made.
static bool copy_part(device_t* device, hxp_blob_t* blob) {
  // A part with no size or no data is set to null and zero and counts as success, so no half-valid
  // pointer of the client stays in the record.
  if (blob->size == 0 || !blob->data) {
    blob->data = nullptr;
    blob->size = 0;
    return true;
  }
  const ovren_custom_alloc_t* alloc = device_allocator(device);
  void* copy = alloc->malloc_func(alloc->mem_context, blob->size);
  // The blob is emptied on failure as well. Otherwise the record would still point into client
  // memory, and releasing it to the pool would free that.
  if (!copy) {
    blob->data = nullptr;
    blob->size = 0;
    return false;
  }
  std::memcpy(copy, blob->data, blob->size);
  blob->data = copy;
  return true;
}

// Only connect, custom command and calibration apply requests own parts;
// every other part a client sent points into memory the pool must not free.
static bool own_variable_parts(device_t* device, hxp_message_t* message) {
  if (message->operation_enum == HXP_OPERATION_ENUM_COMMAND_REQUEST) {
    hxp_command_request_t& request = message->operation_union.command_request;
    switch (request.command_enum) {
      case HXP_COMMAND_ENUM_DEVICE_CONNECT: {
        hxp_connect_request_t& c = request.command_union.device_connect;
        // Both copies are attempted even when the first fails: copy_part stands to the left of &&
        // so that it runs whatever ok holds. Skipping the second would leave process_file_name
        // pointing at the client's memory in a record that is about to be released.
        bool ok = copy_part(device, &c.process_directory);
        ok = copy_part(device, &c.process_file_name) && ok;
        return ok;
      }
      case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
        return copy_part(device, &request.command_union.custom_command.data);
      case HXP_COMMAND_ENUM_CALIBRATION_APPLY:
        return copy_part(device, &request.command_union.calibration_data);
      default:
        break;
    }
  }
  // Requests that reach this point keep no variable parts, so the handlers see none and the pool
  // has nothing foreign to free.
  message_pool_zero_variable_parts(message);
  return true;
}

static bool check_arguments(device_t* device, int32_t client_id, const void* data, uint64_t size) {
  if (!data) {
    DLOG(HXIS_LEVEL_ERROR, "Invalid data parameter");
    return false;
  }
  if (client_id < 0) {
    DLOG(HXIS_LEVEL_ERROR, "Invalid client id (%d) parameter", client_id);
    return false;
  }
  if (size == 0) {
    DLOG(HXIS_LEVEL_ERROR, "Invalid data size %d parameter", 0);
    return false;
  }
  return true;
}

static const char* client_word(uint32_t kind) { return kind == ENDPOINT_COMMAND ? "command" : "timesync"; }

// Appends a data event's bytes to the client's accumulator; false when the
// bytes have nowhere to go.
template <typename Client>
static bool accumulate(device_t* device, uint32_t kind, int32_t client_id, const void* data, uint64_t size,
                       handle_t* handle) {
  // The device is tested first because check_arguments logs through it.
  if (!device || !check_arguments(device, client_id, data, size)) return false;
  server_t* server = device->server;
  // An unknown id means the transport still has a connection for which the server holds no client,
  // so it is the transport side that is queued for disconnect.
  if (!server_find_handle(server, kind, client_id, handle)) {
    DLOG(HXIS_LEVEL_WARNING, "Client %d could not be found. Dropping message and cleaning up connection", client_id);
    server_queue_disconnect_transport_client(server, kind, client_id);
    return false;
  }
  // Lookup and acquire are separate steps, so the client can go away between them. The handle is
  // already filled in by then, and only the return value tells the caller whether to use it.
  scoped_handle<Client> client(&server->managers[kind], *handle);
  if (!client.get()) {
    DLOG(HXIS_LEVEL_INFO, "Failed to acquire handle to %s client %d, possibly due to disconnect. Dropping message",
         client_word(kind), client_id);
    return false;
  }
  hxp_accumulator_append(&client.get()->accumulator, data, size);
  return true;
}

// Decoder for a device without a processing thread: the accumulator holds fixed-size references to
// message structs instead of serialized bytes. The struct is copied shallowly, so its variable
// parts still point at the sender's memory until own_variable_parts has dealt with them. With one
// and a half references waiting, the first call uses up one and the second asks for more data and
// uses up nothing.
static hxp_error_t decode_embedded(const hxp_accumulator_t& accumulator, hxp_message_t* out, uint64_t* consumed) {
  *consumed = 0;
  if (accumulator.length < EMBEDDED_MESSAGE_REF_SIZE) return HXP_ERROR_NEED_MORE_DATA;
  embedded_message_ref_t ref;
  // Copied out rather than cast, since the accumulated bytes need not be aligned for the struct.
  std::memcpy(&ref, accumulator.data, sizeof ref);
  *consumed = EMBEDDED_MESSAGE_REF_SIZE;
  // The reference already counts as consumed here, so a null one is removed from the accumulator
  // along with the error.
  if (!ref.message) return HXP_ERROR_INVALID_DATA;
  std::memcpy(out, ref.message, sizeof *out);
  return HXP_ERROR_NO_ERROR;
}

// The operation is compared first because command_request is the valid union member only for a
// command request.
static bool is_timestamp_request(const hxp_message_t* message) {
  return message->operation_enum == HXP_OPERATION_ENUM_COMMAND_REQUEST &&
         message->operation_union.command_request.command_enum == HXP_COMMAND_ENUM_TIMESTAMP_GET;
}

// Each limited line passes its own log_limit_t while all share the pool's window, so a flood of
// one kind is counted apart from the others.
static log_limit_verdict_t admit_line(device_t* device, log_limit_t* limit, uint32_t* count) {
  return log_limit_admit(limit, sif_timestamp_us(device->sif), device->message_pool.log_window_us, count);
}

// A request being decoded: into a pool message, or, for a client whose work
// holds its share of the pool, into the device's scratch record to be
// dropped.
struct pending_t {
  client_message_t entry;
  // True when entry.message came from the pool and must be queued or released; false when it is
  // the device's scratch record, which is neither queued nor released.
  bool pooled;
};

// Where to decode one request of the client behind handle; false when the
// pool is empty (logged as the caller's), so the bytes wait.
static bool acquire_pending(device_t* device, uint32_t kind, handle_t handle, pending_t* pending,
                            const char* function) {
  // Three outcomes matter: an empty pool stops the caller, a taken message is used as it is, and
  // anything else means that the client is at its share.
  pool_take_t taken = message_pool_acquire_for_client(&device->message_pool, kind, handle, &pending->entry);
  if (taken == POOL_EMPTY) {
    uint32_t count = 0;
    HXIS_LOG_LIMITED_AT(admit_line(device, &device->intake_empty_log, &count), count, &device->logger,
                        HXIS_LEVEL_WARNING, device->unique_device_id, function,
                        "Failed to allocate message (incoming_request) from message pool");
    return false;
  }
  pending->pooled = taken == POOL_TAKEN;
  // The device has one scratch record, overwritten by the next excess request, so whatever is
  // needed from it has to be read before the next pass.
  if (!pending->pooled) pending->entry.message = &device->intake_scratch;
  pending->entry.handle = handle;
  return true;
}

// Gives up the request's record; a request a client sent beyond its share
// only leaves the scratch record.
static void drop_pending(device_t* device, pending_t* pending) {
  if (pending->pooled) message_pool_release_client_message(&device->message_pool, &pending->entry);
}

// A request beyond its client's share is dropped unanswered, so that one
// client cannot take the pool from the others; its bytes are used up.
static void drop_excess(device_t* device, uint32_t kind, int32_t client_id, const hxp_message_t* request) {
  uint32_t count = 0;
  HXIS_LOG_LIMITED(admit_line(device, &device->share_log, &count), count, &device->logger, HXIS_LEVEL_WARNING,
                   device->unique_device_id,
                   "Dropped request with op %s of %s client %d: its requests hold their share of %d pool messages",
                   hxp_operation_string(request->operation_enum), client_word(kind), client_id, HXIS_POOL_CLIENT_SHARE);
}

// Each call decodes at most what one data event brought plus what waited.
static constexpr int kMaxRequestsPerCall = HXIS_RING_CAPACITY;

// Each pass takes a record, acquires the client, decodes one request and then settles both the
// record and the handle on whichever way it leaves. A decoded request is queued, dropped as
// excess, or answered by dropping the client.
void device_deserialize_incoming_data_command(device_t* device, int32_t client_id, const void* data, uint64_t size) {
  handle_t handle;
  if (!accumulate<command_client_t>(device, ENDPOINT_COMMAND, client_id, data, size, &handle)) return;
  server_t* server = device->server;
  handle_manager_t* manager = &server->managers[ENDPOINT_COMMAND];
  // The loop normally ends when the decoder wants more data, the pool is empty or the client is
  // gone; the pass count is only an upper bound. Whole requests left behind at that bound stay in
  // the accumulator for a later call.
  for (int pass = 0; pass < kMaxRequestsPerCall; ++pass) {
    pending_t pending;
    // The record is taken before any byte is consumed, so an empty pool leaves the accumulated
    // request intact for a later call.
    if (!acquire_pending(device, ENDPOINT_COMMAND, handle, &pending, __func__)) return;
    hxp_message_t* request = pending.entry.message;
    // The client is acquired anew on each pass and not held across the loop, so it may have
    // disconnected since the previous request.
    auto* client = static_cast<command_client_t*>(handle_manager_acquire(manager, handle));
    if (!client) {
      DLOG(HXIS_LEVEL_INFO,
           "Failed to acquire handle to command client %d, possibly due to disconnect. Dropping message", client_id);
      drop_pending(device, &pending);
      return;
    }
    uint64_t consumed = 0;
    hxp_error_t result = device_is_threaded(device) ? hxp_deserialize(&client->codec_log, client->accumulator.data,
                                                                      client->accumulator.length, request, &consumed)
                                                    : decode_embedded(client->accumulator, request, &consumed);
    // The record was taken before it was known whether a whole request waits, so running out of
    // data is the ordinary end of the loop and the unused record goes back. Bytes that the decoder
    // reports as used are removed here too; decode_embedded reports zero, which keeps a partial
    // reference in place.
    if (result == HXP_ERROR_NEED_MORE_DATA) {
      hxp_accumulator_consume(&client->accumulator, consumed);
      handle_manager_release(manager, handle);
      drop_pending(device, &pending);
      return;
    }
    bool bad = result != HXP_ERROR_NO_ERROR;
    // Time-stamp requests belong to the time-sync endpoint. One that arrives here is refused
    // although it decoded well, so result still says no error and only bad marks the failure.
    if (!bad && is_timestamp_request(request)) {
      DLOG(HXIS_LEVEL_WARNING,
           "Timesync request received from command client %d (%s). Dropping request and disconnecting client",
           client_id, hxp_error_string(result));
      bad = true;
    } else if (bad) {
      DLOG(HXIS_LEVEL_WARNING,
           "Error occured while trying to deserialize data received from client %d (%s). Dropping request and "
           "disconnecting client",
           client_id, hxp_error_string(result));
    }
    // Excess requests leave before own_variable_parts runs. The scratch record therefore never
    // owns copies, and dropping it without a release leaks nothing.
    if (!bad && !pending.pooled) {
      hxp_accumulator_consume(&client->accumulator, consumed);
      handle_manager_release(manager, handle);
      drop_excess(device, ENDPOINT_COMMAND, client_id, request);
      continue;
    }
    if (!bad && !own_variable_parts(device, request)) {
      DLOG(HXIS_LEVEL_WARNING, "Failed to copy request parts of client %d. Dropping request and disconnecting client",
           client_id);
      bad = true;
    }
    hxp_accumulator_consume(&client->accumulator, consumed);
    // Three failures meet here and differ in who owns the parts. After a decode error or a
    // time-stamp request they are still the client's and must be zeroed before the record is
    // released. After a failed copy each part is either our own copy or null, so they are left for
    // the pool to free; zeroing them would leak the copy that succeeded.
    if (bad) {
      // What the client sent is not ours to free.
      if (result != HXP_ERROR_NO_ERROR || is_timestamp_request(request)) message_pool_zero_variable_parts(request);
      // This gives up the handle through handle_manager_free, which is why no
      // handle_manager_release follows on this path. The client must not be touched afterwards.
      device_drop_command_client(device, client, handle);
      drop_pending(device, &pending);
      return;
    }
    // From here on the record belongs to the processing step. The event is signalled after the
    // write so that a thread woken by it finds the entry.
    circular_buffer_write(&device->command_request_queue, &pending.entry);
    sif_event_signal(device->command_event);
    handle_manager_release(manager, handle);
  }
}

// Follows the command path with fewer cases: the data is always serialized, whatever the threading
// of the device, and the only request accepted is a time-stamp get, so no parts are ever copied.
void device_deserialize_incoming_data_timesync(device_t* device, int32_t client_id, const void* data, uint64_t size) {
  handle_t handle;
  if (!accumulate<timesync_client_t>(device, ENDPOINT_TIMESYNC, client_id, data, size, &handle)) return;
  server_t* server = device->server;
  handle_manager_t* manager = &server->managers[ENDPOINT_TIMESYNC];
  for (int pass = 0; pass < kMaxRequestsPerCall; ++pass) {
    pending_t pending;
    if (!acquire_pending(device, ENDPOINT_TIMESYNC, handle, &pending, __func__)) return;
    hxp_message_t* request = pending.entry.message;
    auto* client = static_cast<timesync_client_t*>(handle_manager_acquire(manager, handle));
    if (!client) {
      DLOG(HXIS_LEVEL_INFO,
           "Failed to acquire handle to timesync client %d, possibly due to disconnect. Dropping message", client_id);
      drop_pending(device, &pending);
      return;
    }
    uint64_t consumed = 0;
    hxp_error_t result =
        hxp_deserialize(&client->codec_log, client->accumulator.data, client->accumulator.length, request, &consumed);
    // Consumed before the result is looked at, because every outcome below removes the same number
    // of bytes.
    hxp_accumulator_consume(&client->accumulator, consumed);
    if (result == HXP_ERROR_NEED_MORE_DATA) {
      drop_pending(device, &pending);
      handle_manager_release(manager, handle);
      return;
    }
    // A time-stamp request has no parts; nothing a client sent is ours.
    message_pool_zero_variable_parts(request);
    // The request is inspected only after a successful decode; the short circuit keeps a
    // half-filled record from being read as a command.
    if (result != HXP_ERROR_NO_ERROR || !is_timestamp_request(request)) {
      if (result != HXP_ERROR_NO_ERROR)
        DLOG(HXIS_LEVEL_WARNING,
             "Error occured while trying to deserialize data received from client %d (%s). Dropping request and "
             "disconnecting client",
             client_id, hxp_error_string(result));
      else
        DLOG(HXIS_LEVEL_WARNING,
             "Non-timesync request received from timesync client %d (%s). Dropping request and disconnecting client",
             client_id, hxp_error_string(result));
      // The client is torn down while it is still acquired, and its handle is freed after that.
      // Unlike a command client, no subscription handle has to be cleaned up.
      server_drop_timesync_client(server, handle, client);
      handle_manager_free(manager, handle);
      drop_pending(device, &pending);
      return;
    }
    handle_manager_release(manager, handle);
    if (!pending.pooled) {
      drop_excess(device, ENDPOINT_TIMESYNC, client_id, request);
      continue;
    }
    circular_buffer_write(&device->timesync_request_queue, &pending.entry);
    // Both endpoints share one event because one processing step serves both queues.
    sif_event_signal(device->command_event);
  }
}

// Expects an acquired client and leaves it unusable. The subscription handle is read first, since
// the client's fields can no longer be relied on once it is dropped. That handle is then destroyed
// and queued as invalid, which leaves the removal of its device subscriptions to the processing
// step.
void device_drop_command_client(device_t* device, command_client_t* client, handle_t handle) {
  server_t* server = device->server;
  handle_t subscription = client->subscription_handle;
  server_drop_command_client(server, handle, client);
  handle_manager_free(&server->managers[ENDPOINT_COMMAND], handle);
  server_destroy_handle(server, subscription, ENDPOINT_SUBSCRIPTION);
  device_queue_invalid_handle(device, subscription);
}

// Answers in place: the request's pool message is cleared and becomes the response, so a
// time-stamp answer needs no second message and cannot fail on an empty pool. The entry keeps its
// handle, which leads the answer back to the asking client.
void device_process_timesync_requests(device_t* device) {
  client_message_t entry;
  while (circular_buffer_read(&device->timesync_request_queue, &entry)) {
    hxp_message_t* message = entry.message;
    // Saved before the clear wipes it; the client needs the same id to match the answer to its
    // request.
    uint32_t transaction = message->transaction_id;
    hxp_message_clear(message);
    message->transaction_id = transaction;
    message->operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
    hxp_command_response_t& response = message->operation_union.command_response;
    response.command_enum = HXP_COMMAND_ENUM_TIMESTAMP_GET;
    // Starts at zero so that the response carries a defined value even if the call reports an
    // error without setting one.
    int64_t timestamp = 0;
    response.error = commands_timestamp_get(device, &timestamp);
    response.command_union.timestamp_us = timestamp;
    circular_buffer_write(&device->timesync_response_queue, &entry);
    device_signal_service_event(device, SERVICE_EVENT_TIMESYNC_SEND);
  }
}

// Drains the command queue in order and returns once it is empty. Time-sync requests are served at
// the start and again after each answered command, so they wait for about one command and not for
// the whole queue, which would distort the measured time.
void device_process_commands(device_t* device) {
  device_process_timesync_requests(device);
  for (;;) {
    client_message_t request;
    if (!circular_buffer_read(&device->command_request_queue, &request)) {
      client_message_t invalid;
      // Handles of departed clients are handled only when no command is left, so requests queued
      // ahead run first. Besides its subscriptions, a departed owner's hold on calibration is
      // released; otherwise no other client could take it over.
      while (circular_buffer_read(&device->invalid_handle_queue, &invalid)) {
        device_remove_client_subscriptions(device, invalid.handle);
        if (device_is_calibration_owner(device, invalid.handle)) device_release_calibration(device);
        device_process_timesync_requests(device);
      }
      return;
    }
    client_message_t response;
    // The response message is taken before the command runs, so that no command takes effect
    // without a record to report its outcome.
    if (!message_pool_acquire_client_message(&device->message_pool, &response)) {
      uint32_t count = 0;
      HXIS_LOG_LIMITED(admit_line(device, &device->response_empty_log, &count), count, &device->logger,
                       HXIS_LEVEL_WARNING, device->unique_device_id,
                       "Failed to allocate message (command_response) from message pool");
      message_pool_release_client_message(&device->message_pool, &request);
      return;
    }
    response.handle = request.handle;
    // False means that the connection is to be ended, not that the command failed: ordinary
    // failures come back as true with an error in the response. Both records are released here
    // because nothing will be sent.
    if (!device_message_handler(request.message, device, request.handle, response.message)) {
      DLOG(HXIS_LEVEL_WARNING,
           "Error occured while executing command request with op %s. Dropping request and disconnecting client",
           hxp_operation_string(request.message->operation_enum));
      handle_t subscription = server_destroy_handle(device->server, request.handle, ENDPOINT_COMMAND);
      device_queue_invalid_handle(device, subscription);
      message_pool_release_client_message(&device->message_pool, &request);
      message_pool_release_client_message(&device->message_pool, &response);
      continue;
    }
    // The answer counts for its client as the request did.
    message_pool_pass_holder(&device->message_pool, request.message, response.message);
    // Released only after the holder has been passed on, as that step needs both messages still in
    // hand.
    message_pool_release_client_message(&device->message_pool, &request);
    circular_buffer_write(&device->command_response_queue, &response);
    device_signal_service_event(device, SERVICE_EVENT_COMMAND_SEND);
    device_process_timesync_requests(device);
  }
}

// Fills in what the client needs to match an answer: the transaction id, the response kind and the
// echoed property or command. An unknown operation gets only the transaction id, and
// device_message_handler completes it.
void device_prepare_response(const hxp_message_t* request, hxp_message_t* response) {
  response->transaction_id = request->transaction_id;
  const hxp_operation_union_t& in = request->operation_union;
  hxp_operation_union_t& out = response->operation_union;
  switch (request->operation_enum) {
    case HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST:
      response->operation_enum = HXP_OPERATION_ENUM_PROPERTY_SET_RESPONSE;
      out.property_set_response.property_enum = in.property_set_request.property_enum;
      break;
    case HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
      response->operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE;
      out.property_get_response.property_enum = in.property_get_request.property_enum;
      break;
    case HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST:
      response->operation_enum = HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE;
      out.property_enumeration_response.property_enum = in.property_enumeration_request.property_enum;
      break;
    case HXP_OPERATION_ENUM_COMMAND_REQUEST: {
      response->operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
      uint32_t command = in.command_request.command_enum;
      out.command_response.command_enum = command;
      // These commands also echo the first 32 bits of their request, which relies on the request
      // and response members both beginning with that field. The range test relies on the enum
      // values from STREAM_START to CUSTOM_STREAM_STOP being contiguous, so a command inserted
      // between them would be echoed too.
      if (command == HXP_COMMAND_ENUM_CUSTOM_COMMAND ||
          (command >= HXP_COMMAND_ENUM_STREAM_START && command <= HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP) ||
          command == HXP_COMMAND_ENUM_COMPOUND_STREAM_START || command == HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP)
        std::memcpy(&out.command_response.command_union, &in.command_request.command_union, sizeof(uint32_t));
      break;
    }
    default:
      break;
  }
}

// Returns true when the response is ready to send, errors included, and false when the client
// should be disconnected. The device is checked before the other arguments because their errors
// are logged through it.
bool device_message_handler(hxp_message_t* request, device_t* device, handle_t handle, hxp_message_t* response) {
  if (!device) return false;
  if (!request) {
    DLOG(HXIS_LEVEL_ERROR, "Invalid message message");
    return false;
  }
  if (!response) {
    DLOG(HXIS_LEVEL_ERROR, "Invalid response parameter");
    return false;
  }
  int32_t client_id;
  {
    // The client is held only for this inner scope. The handlers below get the handle instead, so
    // a command that takes long or ends the connection does not run while the client is held here.
    scoped_handle<command_client_t> client(&device->server->managers[ENDPOINT_COMMAND], handle);
    if (!client.get()) {
      DLOG(HXIS_LEVEL_INFO,
           "Failed to acquire handle to client, possibly due to disconnect. Dropping message and cleaning up "
           "connection.");
    } else if (!client.get()->handshake_finished &&
               !(request->operation_enum == HXP_OPERATION_ENUM_COMMAND_REQUEST &&
                 request->operation_union.command_request.command_enum == HXP_COMMAND_ENUM_DEVICE_CONNECT)) {
      // Until the handshake is finished only a connect request passes. Anything else is answered
      // with an invalid operation and the connection stays open; the transaction id is set by hand
      // because device_prepare_response has not run yet.
      response->transaction_id = request->transaction_id;
      response->operation_enum = HXP_OPERATION_ENUM_INVALID_OPERATION;
      response->operation_union.invalid_operation.error = HXP_ERROR_ENUM_OPERATION_FAILED;
      DLOG(HXIS_LEVEL_WARNING, "Received message with op %s from client %d before finalizing handshake",
           hxp_operation_string(request->operation_enum), client.get()->client_id);
      return true;
    }
    // The id is copied out for use after the scope ends. Minus one can stand for a vanished client
    // because intake rejects negative ids.
    client_id = client.get() ? client.get()->client_id : -1;
  }
  if (client_id < 0) {
    server_destroy_handle(device->server, handle, ENDPOINT_COMMAND);
    return false;
  }
  device_prepare_response(request, response);
  hxp_operation_union_t& in = request->operation_union;
  hxp_operation_union_t& out = response->operation_union;
  switch (request->operation_enum) {
    case HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST:
      // Each kind of request is first checked against what the device state allows. An unsupported
      // one is answered with NOT_SUPPORTED and returns true, so asking for a missing feature does
      // not cost the client its connection.
      if (!device_state_property_writable(&device->state, in.property_set_request.property_enum)) {
        out.property_set_response.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
        return true;
      }
      return device_property_set(&in.property_set_request, &out.property_set_response, device);
    case HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
      if (!device_state_property_readable(&device->state, in.property_get_request.property_enum)) {
        out.property_get_response.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
        return true;
      }
      return device_property_get(&in.property_get_request, &out.property_get_response, device, handle);
    case HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST:
      if (!device_state_property_enumerable(&device->state, in.property_enumeration_request.property_enum)) {
        out.property_enumeration_response.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
        return true;
      }
      return device_property_enumerate(&in.property_enumeration_request, &out.property_enumeration_response, device);
    case HXP_OPERATION_ENUM_COMMAND_REQUEST:
      if (!device_state_command_supported(&device->state, in.command_request.command_enum)) {
        out.command_response.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
        return true;
      }
      return command_handler_device(&in.command_request, &out.command_response, device, handle);
    default:
      // Replaces whatever the response held, since an unknown operation has no response kind of
      // its own.
      response->operation_enum = HXP_OPERATION_ENUM_INVALID_OPERATION;
      out.invalid_operation.error = HXP_ERROR_ENUM_UNKNOWN_OPERATION;
      DLOG(HXIS_LEVEL_WARNING, "Unexpected incoming packet from client_id %d with op %s", client_id,
           hxp_operation_string(request->operation_enum));
      return true;
  }
}

uint32_t device_command_processing_thread_proc(sif_thread*, const char*, void* argument) {
  auto* device = static_cast<device_t*>(argument);
  DLOG(HXIS_LEVEL_INFO, "Command processing thread started");
  // stop_event is only polled, while the thread sleeps on command_event. Stopping it therefore
  // takes both signals, stop_event first: with command_event alone the thread would do one round
  // and go back to sleep.
  while (sif_event_wait_timeout(device->stop_event, 0, 0) != 0) {
    sif_event_wait(device->command_event, 0);
    device_process_commands(device);
  }
  DLOG(HXIS_LEVEL_INFO, "Command processing thread shutting down");
  return 0;
}
