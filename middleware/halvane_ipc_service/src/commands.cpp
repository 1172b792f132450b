// Command execution: the device serves connect and the subscription
// commands itself and hands the others to the module.
#include <cstring>

#include "hxis_commands.h"
#include "hxis_device.h"
#include "hxis_device_state.h"
#include "hxis_handles.h"
#include "hxis_log.h"
#include "hxis_server.h"
#include "hxis_subscriptions.h"
#include "hxis_usage.h"
#include "platform/text.h"

// Runs one client command against a device and fills in the response. command_handler_device looks
// the client up by handle, copies out its id and subscription handle, then routes the command to
// the connect handshake, the subscription code or the platform module. The handshake pairs a
// command connection with a subscription connection that is already open, and later stream,
// notification and calibration commands act on that stored subscription handle. Module answers
// that arrive through callbacks are copied into the response with the device allocator. The DLOG
// macro needs a variable named device in scope wherever it is used.
#define DLOG(level, ...) HXIS_LOG(&device->logger, (level), device->unique_device_id, __VA_ARGS__)

// Passed as the user pointer to the module's callbacks. It tells them where to write and which
// allocator to use. not_called starts true and is cleared only by the custom command receiver,
// once it has stored an answer.
struct receiver_context_t {
  ovren_custom_alloc_t allocator;
  hxp_command_response_union_t* response;
  bool not_called;
};

// Copies module data into memory from the given allocator. The output is emptied first, so on
// failure it holds a null pointer and size 0 instead of a stale value. Nothing in these functions
// frees the copy; it stays with the response.
static bool copy_blob(const ovren_custom_alloc_t& alloc, const void* data, uint64_t size, hxp_blob_t* out) {
  *out = {nullptr, 0};
  // Size 0 counts as success with an empty blob, even for a null pointer. A null pointer with a
  // nonzero size is a failure.
  if (size == 0 || !data) return size == 0;
  void* copy = alloc.malloc_func(alloc.mem_context, size);
  if (!copy) return false;
  std::memcpy(copy, data, size);
  *out = {copy, size};
  return true;
}

// Tells whether a handle is still among the server's listed command clients. The list is scanned
// under its own mutex, so callers must not already hold handles_by_ids.mutex unless it is
// recursive.
static bool command_client_listed(server_t* server, handle_t handle) {
  sif_scoped_lock lock(server->handles_by_ids.mutex);
  for (int32_t i = 0; i < server->handles_by_ids.counts[ENDPOINT_COMMAND]; ++i)
    if (handle_equal(server->handles_by_ids.entries[ENDPOINT_COMMAND][i].handle, handle)) return true;
  return false;
}

// Pairs a command client with the subscription client named in the request, in steps that each
// take a client only briefly. Returning false means the pairing was refused or a client is gone.
// Returning true means the handshake ran to its end, with the outcome of the module query in
// *error.
static bool commands_device_connect(device_t* device, int32_t client_id, handle_t handle,
                                    const hxp_connect_request_t* request, hxp_connect_response_t* response,
                                    uint32_t* error) {
  server_t* server = device->server;
  handle_t subscription;
  // The subscription connection has to exist before connect is sent, because it is looked up here
  // by the id the client supplies.
  if (!server_find_handle(server, ENDPOINT_SUBSCRIPTION, static_cast<int32_t>(request->subscription_client_id),
                          &subscription)) {
    DLOG(HXIS_LEVEL_ERROR, "Connection request from client %d failed, unable to find matching subscription client",
         client_id);
    *error = HXP_ERROR_ENUM_CONNECTION_FAILED;
    return false;
  }
  uint32_t command_pid;
  {
    scoped_handle<command_client_t> client(&server->managers[ENDPOINT_COMMAND], handle);
    if (!client.get()) {
      DLOG(HXIS_LEVEL_INFO, "Connection request from client %d failed, client has disconnected", client_id);
      return false;
    }
    // The process id is copied out so that the command client can be released before the
    // subscription client is taken.
    command_pid = client.get()->process.id;
  }
  {
    scoped_handle<subscription_client_t> partner(&server->managers[ENDPOINT_SUBSCRIPTION], subscription);
    if (!partner.get()) {
      DLOG(HXIS_LEVEL_INFO, "Connection request from client %d failed, matching subscription client has disconnected",
           client_id);
      *error = HXP_ERROR_ENUM_CONNECTION_FAILED;
      return false;
    }
    // A subscription connection belongs to the process that opened it and to
    // the one client that paired with it.
    handle_t owner = partner.get()->command_handle;
    // An earlier owner blocks the pairing only while it is still a listed command client. If
    // client A paired and then left, its handle is stale and client B may take over the
    // subscription; a repeated connect from the same handle also passes.
    if (!handle_is_invalid(owner) && !handle_equal(owner, handle) && command_client_listed(server, owner)) {
      DLOG(HXIS_LEVEL_ERROR,
           "Connection request from client %d failed, subscription client %d belongs to another client", client_id,
           static_cast<int>(request->subscription_client_id));
      *error = HXP_ERROR_ENUM_CONNECTION_FAILED;
      return false;
    }
    // Three process ids must agree: the one recorded for the command connection, the one recorded
    // for the subscription connection, and the one stated in the request. With 100, 100 and 200
    // the connect is refused.
    if (partner.get()->process_id != command_pid || request->process_info.id != command_pid) {
      *error = HXP_ERROR_ENUM_CONNECTION_FAILED;
      return false;
    }
    // Claims the subscription while partner is still held, after all checks have passed, so a
    // refused request leaves the previous owner in place.
    partner.get()->command_handle = handle;
  }
  char description[PLATMOD_TEXT_SIZE] = {};
  // The module description serves as the build version in the answer. The response fields are
  // filled only when the module delivers it; otherwise the client gets a connection error.
  if (platmod_get_module_description(device_platmod(device), description) == PLATMOD_ERROR_NO_ERROR) {
    platform_text_copy_zeroed(response->build_version, HXP_TEXT_SIZE, description);
    device_state_fill_connect_response(&device->state, response);
    *error = HXP_ERROR_ENUM_NO_ERROR;
  } else {
    *error = HXP_ERROR_ENUM_CONNECTION_FAILED;
  }
  char process_name[512];
  {
    // The client is looked up a second time because it was released above and may have
    // disconnected during the module call.
    scoped_handle<command_client_t> client(&server->managers[ENDPOINT_COMMAND], handle);
    if (!client.get()) {
      DLOG(HXIS_LEVEL_INFO, "Connection request from client %d failed, client has disconnected", client_id);
      return false;
    }
    std::memcpy(client.get()->client_api_version, request->client_api_version, sizeof request->client_api_version);
    // This is the handle that command_handler_device reads back for later commands, which ties
    // their subscriptions and calibration ownership to this pair.
    client.get()->subscription_handle = subscription;
    client.get()->handshake_finished = true;
    // The name is copied to a local so it can still be used after the client is released. The copy
    // always takes 512 bytes, so process.name must be at least that large.
    std::memcpy(process_name, client.get()->process.name, sizeof process_name);
  }
  DLOG(HXIS_LEVEL_INFO,
       "Command client %d finished handshake, connection now valid (paired up with subscription client %d)", client_id,
       static_cast<int>(request->subscription_client_id));
  usage_client_connected(server, handle, device->command_url, request->field_of_use, process_name);
  return true;
}

// Stores the module's answer to a custom command. not_called is cleared only at the end, so a null
// pointer with a nonzero size or a failed allocation looks the same to module_command as no
// callback at all. An empty answer of size 0 counts as delivered.
static void commands_custom_response_receiver(const void* data, uint64_t size, void* user) {
  auto* context = static_cast<receiver_context_t*>(user);
  hxp_custom_command_t& out = context->response->custom_command;
  out.data = {nullptr, 0};
  if (size > 0 && !data) return;
  if (size > 0 && !copy_blob(context->allocator, data, size, &out.data)) return;
  context->not_called = false;
}

static void commands_calibration_retrieve_receiver(const void* data, uint64_t size, void* user) {
  auto* context = static_cast<receiver_context_t*>(user);
  copy_blob(context->allocator, data, size, &context->response->calibration_data);
}

// Copies the module's image list into the fixed array of the response. A null list leaves the
// count as module_command preset it.
static void commands_diagnostic_images_receiver(const platmod_diagnostic_image_list_t* list, void* user) {
  auto* context = static_cast<receiver_context_t*>(user);
  hxp_diagnostic_images_t& out = context->response->diagnostic_images;
  if (!list) return;
  // Entries beyond the capacity of the response array are dropped, which keeps the loop below
  // inside out.images.
  uint32_t count = list->count > HXP_DIAGNOSTIC_IMAGE_CAPACITY ? HXP_DIAGNOSTIC_IMAGE_CAPACITY : list->count;
  out.count = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count && list->entries; ++i) {
    copy_blob(context->allocator, list->entries[i].data, list->entries[i].size, &out.images[i].data);
    platform_text_copy_zeroed(out.images[i].name, HXP_IMAGE_NAME_SIZE, list->entries[i].name);
  }
}

// Works like the diagnostic images receiver, but for log files, with its own capacity and name
// length.
static void commands_logs_retrieve_receiver(const platmod_log_file_list_t* list, void* user) {
  auto* context = static_cast<receiver_context_t*>(user);
  hxp_logs_t& out = context->response->logs;
  if (!list) return;
  uint32_t count = list->count > HXP_LOG_CAPACITY ? HXP_LOG_CAPACITY : list->count;
  out.count = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count && list->entries; ++i) {
    copy_blob(context->allocator, list->entries[i].data, list->entries[i].size, &out.logs[i].data);
    platform_text_copy_zeroed(out.logs[i].name, HXP_TEXT_SIZE, list->entries[i].name);
  }
}

// Writes *out_timestamp only when the module call succeeds, so a caller must check the returned
// error before using the value.
uint32_t commands_timestamp_get(device_t* device, int64_t* out_timestamp) {
  uint64_t timestamp = 0;
  uint32_t result = platmod_command_timestamp_get(device_platmod(device),
                                                  device_state_get_platmod_device(&device->state), &timestamp);
  if (result == PLATMOD_ERROR_NO_ERROR) *out_timestamp = static_cast<int64_t>(timestamp);
  return platmod_error_to_hxp_error(result);
}

// Translates the eye value of a request into the module's numbering by table position: 0 becomes
// PLATMOD_EYE_BOTH, 1 left and 2 right. Larger values return false and leave *out untouched.
static bool eye_to_module(uint32_t eye, uint32_t* out) {
  static const uint32_t map[3] = {PLATMOD_EYE_BOTH, PLATMOD_EYE_LEFT, PLATMOD_EYE_RIGHT};
  if (eye > 2) return false;
  *out = map[eye];
  return true;
}

// Translates the other way, and its table has a different order: a module value of 0 gives left, 1
// right and 2 both. The two tables are therefore not interchangeable.
static bool eye_to_hxp(uint32_t eye, uint32_t* out) {
  static const uint32_t map[3] = {HXP_EYE_ENUM_LEFT, HXP_EYE_ENUM_RIGHT, HXP_EYE_ENUM_BOTH};
  if (eye > 2) return false;
  *out = map[eye];
  return true;
}

struct subscription_command_t {
  uint32_t type;
  bool start;
  const char* kind;  // word of the log lines
};

// Logs the outcome of a subscribe or unsubscribe. The verb comes from two facts, success and
// direction, so a failed HXP_COMMAND_ENUM_STREAM_STOP reads "failed to unsubscribe" at error
// level.
static void log_subscription(device_t* device, int32_t client_id, uint32_t command, uint32_t id, uint32_t error) {
  bool ok = error == HXP_ERROR_ENUM_NO_ERROR;
  uint32_t level = ok ? HXIS_LEVEL_INFO : HXIS_LEVEL_ERROR;
  // Commands missing from this list are worded as unsubscribing, so a new start command has to be
  // added here as well as in subscription_command.
  bool start = command == HXP_COMMAND_ENUM_STREAM_START || command == HXP_COMMAND_ENUM_NOTIFICATION_START ||
               command == HXP_COMMAND_ENUM_CUSTOM_STREAM_START || command == HXP_COMMAND_ENUM_COMPOUND_STREAM_START;
  const char* verb = ok ? (start ? "successfully subscribed" : "successfully unsubscribed")
                        : (start ? "failed to subscribe" : "failed to unsubscribe");
  switch (command) {
    case HXP_COMMAND_ENUM_STREAM_START:
    case HXP_COMMAND_ENUM_STREAM_STOP:
      DLOG(level, "Client %d %s to stream %s", client_id, verb, hxp_stream_string(id));
      break;
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
      DLOG(level, "Client %d %s to stream %s", client_id, verb, hxp_compound_stream_string(id));
      break;
    case HXP_COMMAND_ENUM_NOTIFICATION_START:
    case HXP_COMMAND_ENUM_NOTIFICATION_STOP:
      DLOG(level, "Client %d %s to notification %s", client_id, verb, hxp_property_string(id));
      break;
    // Custom streams land here and are logged by number, while the other kinds are logged through
    // a string lookup.
    default:
      DLOG(level, "Client %d %s to custom stream %u", client_id, verb, id);
      break;
  }
}

// Splits the command into a subscription type and a direction, then calls subscribe or unsubscribe
// for the client's subscription handle. A notification start also returns the current property
// value, so the client need not wait for the first change to learn it.
static uint32_t subscription_command(device_t* device, int32_t client_id, handle_t subscription, uint32_t command,
                                     const hxp_command_request_t* request, hxp_command_response_t* response) {
  // The id is read through the stream member for all eight commands; what the number refers to is
  // decided by the command alone.
  uint32_t id = request->command_union.stream;
  uint32_t type;
  bool start;
  switch (command) {
    case HXP_COMMAND_ENUM_STREAM_START:
      type = SUBSCRIPTION_TYPE_STREAM, start = true;
      break;
    case HXP_COMMAND_ENUM_STREAM_STOP:
      type = SUBSCRIPTION_TYPE_STREAM, start = false;
      break;
    case HXP_COMMAND_ENUM_NOTIFICATION_START:
      type = SUBSCRIPTION_TYPE_PROPERTY, start = true;
      break;
    case HXP_COMMAND_ENUM_NOTIFICATION_STOP:
      type = SUBSCRIPTION_TYPE_PROPERTY, start = false;
      break;
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_START:
      type = SUBSCRIPTION_TYPE_CUSTOM_STREAM, start = true;
      break;
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
      type = SUBSCRIPTION_TYPE_CUSTOM_STREAM, start = false;
      break;
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
      type = SUBSCRIPTION_TYPE_COMPOUND_STREAM, start = true;
      break;
    // Only HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP reaches this branch, because the caller passes in
    // just the eight subscription commands.
    default:
      type = SUBSCRIPTION_TYPE_COMPOUND_STREAM, start = false;
      break;
  }
  // Starting or stopping the invalid property is accepted as a success that does nothing: no
  // subscription, no log line and no value in the response.
  if (type == SUBSCRIPTION_TYPE_PROPERTY && id == HXP_PROPERTY_ENUM_INVALID) return HXP_ERROR_ENUM_NO_ERROR;
  uint32_t error = start ? subscribe(device, subscription, type, id) : unsubscribe(device, subscription, type, id);
  log_subscription(device, client_id, command, id, error);
  if (error != HXP_ERROR_ENUM_NO_ERROR || command != HXP_COMMAND_ENUM_NOTIFICATION_START) return error;
  hxp_property_t record;
  // The record is both key and result: property_enum selects the property and the cache lookup
  // fills in property_union.
  record.property_enum = id;
  if (!property_cache_get(&device->property_cache, &record)) {
    DLOG(HXIS_LEVEL_ERROR, "Client %d failed to retrieve initial notification value %s", client_id,
         hxp_property_string(id));
    // Undoes the subscription just made, so a client that is told the command failed does not go
    // on receiving notifications from it.
    unsubscribe(device, subscription, type, id);
    return HXP_ERROR_ENUM_INTERNAL;
  }
  response->command_union.notification_start.property_enum = id;
  response->command_union.notification_start.property_union = record.property_union;
  return HXP_ERROR_ENUM_NO_ERROR;
}

// Forwards a command to the platform module and translates its error code. Commands with a simple
// result write it straight into the response union; those with variable-sized data go through a
// receiver callback.
static uint32_t module_command(device_t* device, handle_t subscription, const hxp_command_request_t* request,
                               hxp_command_response_t* response) {
  platmod_t* m = device_platmod(device);
  uint64_t d = device_state_get_platmod_device(&device->state);
  const hxp_command_request_union_t& in = request->command_union;
  hxp_command_response_union_t& out = response->command_union;
  // The context lives on this stack frame and points into the response, so the module may use it
  // only until its call returns.
  receiver_context_t context = {*device_allocator(device), &out, true};
  switch (request->command_enum) {
    case HXP_COMMAND_ENUM_CUSTOM_COMMAND: {
      uint32_t result = platmod_error_to_hxp_error(
          platmod_command_custom_command(m, d, in.custom_command.value, in.custom_command.data.data,
                                         in.custom_command.data.size, commands_custom_response_receiver, &context));
      // A module that reports success must also have delivered an answer, since the client would
      // otherwise receive a success with no valid data behind it.
      if (result == HXP_ERROR_ENUM_NO_ERROR && context.not_called) {
        DLOG(HXIS_LEVEL_ERROR, "Plaform module failed to call response receive callback for custom command %u",
             in.custom_command.value);
        return HXP_ERROR_ENUM_INTERNAL;
      }
      return result;
    }
    case HXP_COMMAND_ENUM_CALIBRATION_START: {
      uint32_t result = platmod_command_calibration_start(m, d);
      if (result == PLATMOD_ERROR_NO_ERROR) {
        // The owner is named by its subscription connection: that is the
        // handle a departing pair leaves on the invalid-handle queue.
        sif_scoped_lock lock(device->calibration_mutex);
        // Owner and active flag change together under the mutex, so a reader holding it sees a
        // matching pair. They are set only after the module has accepted the start.
        device->calibration_owner = subscription;
        device->calibration_active = true;
      }
      return platmod_error_to_hxp_error(result);
    }
    case HXP_COMMAND_ENUM_CALIBRATION_STOP: {
      uint32_t result = platmod_command_calibration_stop(m, d);
      // If the module refuses to stop, the owner and the active flag stay as they were, and the
      // calibration still counts as running.
      if (result == PLATMOD_ERROR_NO_ERROR) {
        sif_scoped_lock lock(device->calibration_mutex);
        device->calibration_owner = HXIS_INVALID_HANDLE;
        device->calibration_active = false;
      }
      return platmod_error_to_hxp_error(result);
    }
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D:
      return platmod_error_to_hxp_error(
          platmod_command_calibration_collect_data_2d(m, d, in.point_2d.x, in.point_2d.y));
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D:
      return platmod_error_to_hxp_error(
          platmod_command_calibration_collect_data_3d(m, d, in.point_3d.x, in.point_3d.y, in.point_3d.z));
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D:
      return platmod_error_to_hxp_error(
          platmod_command_calibration_discard_data_2d(m, d, in.point_2d.x, in.point_2d.y));
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D:
      return platmod_error_to_hxp_error(
          platmod_command_calibration_discard_data_3d(m, d, in.point_3d.x, in.point_3d.y, in.point_3d.z));
    case HXP_COMMAND_ENUM_CALIBRATION_CLEAR:
      return platmod_error_to_hxp_error(platmod_command_calibration_clear(m, d));
    case HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY:
      return platmod_error_to_hxp_error(platmod_command_calibration_compute_and_apply(m, d));
    case HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
      return platmod_error_to_hxp_error(
          platmod_command_calibration_retrieve(m, d, commands_calibration_retrieve_receiver, &context));
    case HXP_COMMAND_ENUM_CALIBRATION_APPLY:
      return platmod_error_to_hxp_error(
          platmod_command_calibration_apply(m, d, in.calibration_data.data, in.calibration_data.size));
    case HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE:
      // Preset to zero so that the response reads as an empty list if the receiver is not called
      // or is given a null list.
      out.diagnostic_images.count = 0;
      return platmod_error_to_hxp_error(
          platmod_command_diagnostic_images_retrieve(m, d, commands_diagnostic_images_receiver, &context));
    case HXP_COMMAND_ENUM_TIMESTAMP_GET:
      // Timestamps are not served through this switch; commands_timestamp_get is the function that
      // asks the module for one.
      return HXP_ERROR_ENUM_INTERNAL;
    case HXP_COMMAND_ENUM_LOGS_RETRIEVE:
      // Same preset as for the images: without it, the count would be undefined to the client when
      // no list arrives.
      out.logs.count = 0;
      return platmod_error_to_hxp_error(
          platmod_command_log_files_retrieve(m, d, commands_logs_retrieve_receiver, &context));
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR:
      return platmod_error_to_hxp_error(platmod_command_face_id_enroll_clear(m, d, &in.face_id_value));
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL: {
      // Starts at a value outside the known range, so a module that leaves it unset ends up in the
      // fallback case below.
      uint32_t result = 0xffffffffu;
      uint32_t error = platmod_command_face_id_enroll(m, d, &in.face_id_value, &result);
      // Module results 0 to 3 are shifted up by one to 1 to 4, and anything else becomes 5. A
      // result of 2 is sent as 3, while the untouched start value is sent as 5.
      out.face_id_result = result <= 3 ? result + 1 : 5;
      return platmod_error_to_hxp_error(error);
    }
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D: {
      uint32_t eye;
      // An eye value outside the table is rejected before the module is called.
      if (!eye_to_module(in.per_eye.eye, &eye)) return HXP_ERROR_ENUM_INVALID_PARAMETER;
      uint32_t collected = 0;
      uint32_t error = platmod_command_calibration_collect_data_per_eye_2d(m, d, in.per_eye.point.x, in.per_eye.point.y,
                                                                           eye, &collected);
      if (error != PLATMOD_ERROR_NO_ERROR) return platmod_error_to_hxp_error(error);
      // The module reports which eyes it collected data for. A value that cannot be translated
      // turns the command into an internal error, even though the module call itself succeeded.
      return eye_to_hxp(collected, &out.eyes) ? HXP_ERROR_ENUM_NO_ERROR : HXP_ERROR_ENUM_INTERNAL;
    }
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D: {
      uint32_t eye;
      if (!eye_to_module(in.per_eye.eye, &eye)) return HXP_ERROR_ENUM_INTERNAL;
      return platmod_error_to_hxp_error(
          platmod_command_calibration_discard_data_per_eye_2d(m, d, in.per_eye.point.x, in.per_eye.point.y, eye));
    }
    case HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE: {
      uint32_t calibrated = 0;
      uint32_t error = platmod_command_calibration_compute_and_apply_per_eye(m, d, &calibrated);
      if (error != PLATMOD_ERROR_NO_ERROR) return platmod_error_to_hxp_error(error);
      // As with per-eye collection, the eyes reported by the module must translate, or the client
      // gets an internal error.
      return eye_to_hxp(calibrated, &out.eyes) ? HXP_ERROR_ENUM_NO_ERROR : HXP_ERROR_ENUM_INTERNAL;
    }
    case HXP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE:
      return platmod_error_to_hxp_error(
          platmod_command_force_frame_sequence(m, d, in.frame_sequence[0], in.frame_sequence[1]));
    case HXP_COMMAND_ENUM_SET_ALGO_BOX_MODE:
      return platmod_error_to_hxp_error(platmod_command_set_algo_box_mode(m, d, in.algo_box_mode));
    default:
      return HXP_ERROR_ENUM_NOT_SUPPORTED;
  }
}

// Entry point for a single command. True means the command was processed and response->error holds
// its outcome. False means the client was gone or its connect was refused, and response->error
// then carries no reason.
bool command_handler_device(const hxp_command_request_t* request, hxp_command_response_t* response, device_t* device,
                            handle_t handle) {
  response->error = HXP_ERROR_ENUM_NO_ERROR;
  int32_t client_id;
  handle_t subscription;
  {
    // The client is held only long enough to copy what the command needs. The handlers work from
    // these copies, and connect takes the client again by handle.
    scoped_handle<command_client_t> client(&device->server->managers[ENDPOINT_COMMAND], handle);
    if (!client.get()) {
      DLOG(HXIS_LEVEL_INFO, "Command from client failed, client has disconnected");
      return false;
    }
    client_id = client.get()->client_id;
    subscription = client.get()->subscription_handle;
    if (request->command_enum == HXP_COMMAND_ENUM_DEVICE_CONNECT) {
      // Named from the process the transport saw, never from the request.
      auto& process = client.get()->process;
      // Has to run before commands_device_connect, which copies this name out of the client and
      // passes it to the usage record.
      process.name_length = process_get_name(process.id, process.name, sizeof process.name);
    }
  }
  uint32_t command = request->command_enum;
  switch (command) {
    case HXP_COMMAND_ENUM_DEVICE_CONNECT: {
      uint32_t error = HXP_ERROR_ENUM_NO_ERROR;
      // The local error is copied into the response only when the handshake returns true; on false
      // the function leaves at once, without setting the field of use or recording usage.
      if (!commands_device_connect(device, client_id, handle, &request->command_union.device_connect,
                                   &response->command_union.device_connect, &error))
        return false;
      response->error = error;
      device_set_client_field_of_use(device, handle, request->command_union.device_connect.field_of_use);
      break;
    }
    case HXP_COMMAND_ENUM_STREAM_START:
    case HXP_COMMAND_ENUM_STREAM_STOP:
    case HXP_COMMAND_ENUM_NOTIFICATION_START:
    case HXP_COMMAND_ENUM_NOTIFICATION_STOP:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
      response->error = subscription_command(device, client_id, subscription, command, request, response);
      break;
    default:
      response->error = module_command(device, subscription, request, response);
      break;
  }
  // Only commands that ended without an error are passed to usage_command, a successful connect
  // included.
  if (response->error == HXP_ERROR_ENUM_NO_ERROR) usage_command(device->server, handle, command);
  return true;
}
