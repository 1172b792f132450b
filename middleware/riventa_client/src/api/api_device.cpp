/*
 * Implements the public C calls that create, wait on, process, query and destroy tracker devices,
 * plus enumeration and the api object's own lifetime. A typical device call checks its pointers,
 * refuses to run inside a callback, takes the device's api_lock and then answers from the stored
 * connect answer or hands over to the device object. The device object's results are turned into
 * public errors by a table that depends on the calling function. Two back ends meet here: legacy
 * devices reached through a platform module, and devices served by a runtime through the hxp
 * client. Receivers passed to lower layers get their state through small context structs on the
 * caller's stack.
 */
#include <string.h>

#include <initializer_list>

#include "api/api_common.h"
#include "api/api_device_support.h"
#include "core/internal.h"
#include "core/internal_device.h"
#include "hxp_client/hxp_client.h"
#include "ovren/ovren.h"
#include "ovren/ovren_internal.h"
#include "platform/text.h"
#include "platmod_qlp.h"

namespace {

// In microseconds, so one wait lasts at most a tenth of a second before ovren_wait_for_callbacks
// reports a timeout.
constexpr int64_t kWaitTimeoutUs = 100000;
// The wait's own tables hold this many devices, and the transport waits on
// at most this many objects; a legacy device can add four (tracker data,
// lock-wanted, services and subscription), a runtime device one.
constexpr int32_t kMaxWaitDevices = 256;
constexpr int32_t kMaxWaitObjects = 64;
constexpr int32_t kLegacyWaitObjects = 4;

constexpr char kLegacyScheme[] = "ovren-qlp://";
constexpr char kRuntimeScheme[] = "ovren-hxp://";
// Both schemes having one length lets url + kSchemeLength give the device name for either kind,
// which is what the twin search compares.
constexpr size_t kSchemeLength = 12;
static_assert(sizeof kLegacyScheme - 1 == kSchemeLength && sizeof kRuntimeScheme - 1 == kSchemeLength,
              "both schemes are compared over 12 characters");

// What the device object's results become, per public call.
enum result_use { FOR_CREATE = 0, FOR_PROCESS = 1, FOR_TIMESYNC = 2 };

// Finds the row for the device result and picks the column for the calling function.
// DEVICE_ERROR_NOT_AVAILABLE, for example, stays OVREN_ERROR_NOT_AVAILABLE for FOR_CREATE but
// becomes OVREN_ERROR_INTERNAL for FOR_PROCESS and FOR_TIMESYNC.
ovren_error_t public_result(device_error_t result, result_use use) {
  static const struct {
    device_error_t from;
    // Indexed by result_use, so the three entries must stay in the order create, process,
    // timesync.
    ovren_error_t to[3];
  } kMap[] = {
      {DEVICE_ERROR_NO_ERROR, {OVREN_ERROR_NO_ERROR, OVREN_ERROR_NO_ERROR, OVREN_ERROR_NO_ERROR}},
      {DEVICE_ERROR_NOT_SUPPORTED, {OVREN_ERROR_INTERNAL, OVREN_ERROR_INTERNAL, OVREN_ERROR_NOT_SUPPORTED}},
      {DEVICE_ERROR_INVALID_PARAMETER, {OVREN_ERROR_INVALID_PARAMETER, OVREN_ERROR_INTERNAL, OVREN_ERROR_INTERNAL}},
      {DEVICE_ERROR_CONNECTION_FAILED,
       {OVREN_ERROR_CONNECTION_FAILED, OVREN_ERROR_CONNECTION_FAILED, OVREN_ERROR_CONNECTION_FAILED}},
      {DEVICE_ERROR_ALLOCATION_FAILED,
       {OVREN_ERROR_ALLOCATION_FAILED, OVREN_ERROR_ALLOCATION_FAILED, OVREN_ERROR_INTERNAL}},
      {DEVICE_ERROR_CONNECTION_FAILED_DRIVER,
       {OVREN_ERROR_CONNECTION_FAILED_DRIVER, OVREN_ERROR_CONNECTION_FAILED_DRIVER,
        OVREN_ERROR_CONNECTION_FAILED_DRIVER}},
      {DEVICE_ERROR_NOT_AVAILABLE, {OVREN_ERROR_NOT_AVAILABLE, OVREN_ERROR_INTERNAL, OVREN_ERROR_INTERNAL}},
      {DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS,
       {OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS, OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS,
        OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS}},
  };
  for (const auto& row : kMap) {
    if (row.from == result) return row.to[use];
  }
  // A device result without a row still gives a defined public error.
  return OVREN_ERROR_INTERNAL;
}

// ---- enumeration ----

struct enumeration_context {
  // The application's receiver and its user_data, carried through the lower enumerations, which
  // hand their callbacks just one context pointer.
  ovren_url_receiver_t receiver;
  void* user_data;
  // Borrowed from the enumerating call's stack; legacy_url_receiver needs it to start a runtime
  // enumeration of its own.
  const logging_custom_log_t* log;
};

// Search state for one legacy URL: the name to look for, and whether a runtime URL carried it.
struct twin_check {
  const char* name;  // the legacy URL after its scheme
  bool found;
};

void twin_receiver(const char* url, void* context) {
  auto* check = static_cast<twin_check*>(context);
  if (url && strncmp(url, kRuntimeScheme, kSchemeLength) == 0 && strcmp(url + kSchemeLength, check->name) == 0) {
    check->found = true;
  }
}

// A tracker that a runtime already serves under the same name is reported
// once, as its runtime URL.
void legacy_url_receiver(const char* url, void* context) {
  auto* enumeration = static_cast<enumeration_context*>(context);
  if (!url) return;
  // Only URLs with the legacy scheme can have a twin; any other URL goes straight to the
  // application.
  if (strncmp(url, kLegacyScheme, kSchemeLength) == 0) {
    twin_check check{url + kSchemeLength, false};
    // The runtimes are listed anew for each legacy URL. The return value is not used: if the
    // listing yields nothing, found stays false and the legacy URL is reported.
    hxp_client_enumerate_devices(enumeration->log, &twin_receiver, &check);
    if (check.found) return;
  }
  enumeration->receiver(url, enumeration->user_data);
}

// Passes runtime URLs on without a twin check, since legacy_url_receiver has already held back the
// legacy side of each pair it found.
void hxp_url_receiver(const char* url, void* context) {
  auto* enumeration = static_cast<enumeration_context*>(context);
  if (url) enumeration->receiver(url, enumeration->user_data);
}

// ---- state reads ----

struct state_context {
  // The state asked for, which lets a receiver check that its value type fits that state.
  ovren_state_t state;
  void* out;
  // Receivers return void, so a refusal travels back to read_state through this field.
  ovren_error_t error;
};

// Translates a public state to the runtime's property number. It returns false, leaving *property
// alone, for states that have no numeric property here, such as the fault and warning texts served
// by ovren_get_state_string.
bool state_property(ovren_state_t state, uint32_t* property) {
  switch (state) {
    case OVREN_STATE_POWER_SAVE_ACTIVE:
      *property = HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE;
      return true;
    case OVREN_STATE_REMOTE_WAKE_ACTIVE:
      *property = HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE;
      return true;
    case OVREN_STATE_DEVICE_PAUSED:
      *property = HXP_PROPERTY_ENUM_DEVICE_PAUSED;
      return true;
    case OVREN_STATE_EXCLUSIVE_MODE:
      *property = HXP_PROPERTY_ENUM_EXCLUSIVE_MODE;
      return true;
    case OVREN_STATE_CALIBRATION_ID:
      *property = HXP_PROPERTY_ENUM_CALIBRATION_ID;
      return true;
    case OVREN_STATE_CALIBRATION_ACTIVE:
      *property = HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE;
      return true;
    default:
      return false;
  }
}

// Writes a flag as exactly 0 or 1 into an int32_t. The states listed are those that state_property
// knows except the calibration id, which is not a flag.
void state_bool_receiver(const hxp_property_union_t* value, void* context) {
  auto* c = static_cast<state_context*>(context);
  switch (c->state) {
    case OVREN_STATE_POWER_SAVE_ACTIVE:
    case OVREN_STATE_REMOTE_WAKE_ACTIVE:
    case OVREN_STATE_DEVICE_PAUSED:
    case OVREN_STATE_EXCLUSIVE_MODE:
    case OVREN_STATE_CALIBRATION_ACTIVE: {
      uint8_t first;
      // The flag is the first byte of the union. Copying it as a plain byte means that a value
      // other than 0 or 1 is still well defined, and 2 becomes 1 below.
      memcpy(&first, value, 1);
      *static_cast<int32_t*>(c->out) = first != 0 ? 1 : 0;
      return;
    }
    default:
      // Reached for OVREN_STATE_CALIBRATION_ID: state_property accepts it, so the mismatch with a
      // boolean read is found only here, and the output is left untouched.
      c->error = OVREN_ERROR_INVALID_PARAMETER;
  }
}

// The counterpart for numbers: the calibration id is the one state accepted, and a flag state is
// refused through the context.
void state_uint32_receiver(const hxp_property_union_t* value, void* context) {
  auto* c = static_cast<state_context*>(context);
  if (c->state == OVREN_STATE_CALIBRATION_ID) {
    *static_cast<uint32_t*>(c->out) = value->calibration_id;
  } else {
    c->error = OVREN_ERROR_INVALID_PARAMETER;
  }
}

// Shared path of the bool and uint32 reads. The type of out must match the receiver: int32_t for
// state_bool_receiver, uint32_t for state_uint32_receiver, because the receivers cast it back from
// void*.
ovren_error_t read_state(ovren_device_t* device, ovren_state_t state, void* out,
                         void (*receiver)(const hxp_property_union_t*, void*)) {
  uint32_t property = 0;
  if (!state_property(state, &property)) return OVREN_ERROR_INVALID_PARAMETER;
  // Lives on this stack frame and is read again straight after the get, so the receiver has to
  // finish before ovren_property_get returns.
  state_context context{state, out, OVREN_ERROR_NO_ERROR};
  ovren_error_t result = ovren_property_get(device, property, receiver, &context);
  // The receiver's refusal comes first, because the property read itself may have succeeded while
  // the value had the wrong type for the call.
  return context.error != OVREN_ERROR_NO_ERROR ? context.error : result;
}

// ---- capabilities ----

bool commands_listed(const ovren_device_t* device, std::initializer_list<uint32_t> commands) {
  // Stops at the first command the device lacks. An empty list would count as fully supported.
  for (uint32_t command : commands) {
    if (!device_command_supported(device, command)) return false;
  }
  return true;
}

// Decides a capability from what the runtime announced when the device connected. The switch
// handles capabilities with a rule of their own, the table below handles those that amount to one
// stream inside the wearable compound, and anything else is unsupported. The caller holds
// api_lock, as the connect answer is read directly.
bool runtime_capability(const ovren_device_t* device, int32_t capability) {
  switch (capability) {
    case OVREN_CAPABILITY_DISPLAY_AREA_WRITABLE:
      return device_property_writable(device, HXP_PROPERTY_ENUM_DISPLAY_AREA);
    // Calibration counts as supported only if the whole cycle can be run: collect, discard, start,
    // stop and compute. If a device lists four of the five commands, the answer is no.
    case OVREN_CAPABILITY_CALIBRATION_2D:
      return commands_listed(
          device, {HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D,
                   HXP_COMMAND_ENUM_CALIBRATION_START, HXP_COMMAND_ENUM_CALIBRATION_STOP,
                   HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY});
    case OVREN_CAPABILITY_CALIBRATION_3D:
      return commands_listed(
          device, {HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D, HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D,
                   HXP_COMMAND_ENUM_CALIBRATION_START, HXP_COMMAND_ENUM_CALIBRATION_STOP,
                   HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY});
    // Differs from the 2D and 3D cases in its compute command too, which is the per-eye one; start
    // and stop are shared.
    case OVREN_CAPABILITY_CALIBRATION_PER_EYE:
      return commands_listed(
          device, {HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D,
                   HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D, HXP_COMMAND_ENUM_CALIBRATION_START,
                   HXP_COMMAND_ENUM_CALIBRATION_STOP, HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE});
    case OVREN_CAPABILITY_COMBINED_GAZE_VR:
      return compound_holds_stream(device, HXP_COMPOUND_STREAM_ENUM_WEARABLE,
                                   HXP_STREAM_ENUM_WEARABLE_3D_GAZE_COMBINED);
    // Looks for the XY stream in the position guide compound. The wearable XY capability in the
    // table below looks for the same stream in the wearable compound, so the two can give
    // different answers for one device.
    case OVREN_CAPABILITY_USER_POSITION_GUIDE_XY:
      return compound_holds_stream(device, HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ,
                                   HXP_STREAM_ENUM_USER_POSITION_GUIDE_XY);
    case OVREN_CAPABILITY_USER_POSITION_GUIDE_Z:
      return compound_holds_stream(device, HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ,
                                   HXP_STREAM_ENUM_USER_POSITION_GUIDE_Z);
    // This image is announced as a stream of its own, so the plain stream list is searched instead
    // of the compounds.
    case OVREN_CAPABILITY_WEARABLE_LIMITED_IMAGE: {
      const hxp_stream_list_t& list = device->connect_answer.supported_streams;
      // The count comes from the runtime and is clamped to the array's room before it bounds the
      // loop.
      int32_t count = clamp_count<int32_t>(list.count, HXP_STREAMCOUNT);
      for (int32_t i = 0; i < count; ++i) {
        if (list.values[i] == HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE) return true;
      }
      return false;
    }
    default:
      // Not an answer yet: the capability may still be in the wearable table.
      break;
  }
  // A new capability that depends on a single stream of the wearable compound needs only a row
  // here.
  static const struct {
    int32_t capability;
    uint32_t stream;
  } kWearable[] = {
      {OVREN_CAPABILITY_WEARABLE_PUPIL_DIAMETER, HXP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER},
      {OVREN_CAPABILITY_WEARABLE_PUPIL_POSITION, HXP_STREAM_ENUM_WEARABLE_PUPIL_POSITION},
      {OVREN_CAPABILITY_WEARABLE_EYE_OPENNESS, HXP_STREAM_ENUM_WEARABLE_EYE_OPENNESS},
      {OVREN_CAPABILITY_WEARABLE_3D_GAZE_PER_EYE, HXP_STREAM_ENUM_WEARABLE_3D_GAZE_PER_EYE},
      {OVREN_CAPABILITY_WEARABLE_USER_POSITION_GUIDE_XY, HXP_STREAM_ENUM_USER_POSITION_GUIDE_XY},
      {OVREN_CAPABILITY_WEARABLE_TRACKING_IMPROVEMENTS, HXP_STREAM_ENUM_WEARABLE_TRACKING_IMPROVEMENTS},
      {OVREN_CAPABILITY_WEARABLE_CONVERGENCE_DISTANCE, HXP_STREAM_ENUM_WEARABLE_CONVERGENCE_DISTANCE},
      {OVREN_CAPABILITY_WEARABLE_IMPROVE_USER_POSITION_HMD, HXP_STREAM_ENUM_WEARABLE_IMPROVE_USER_POSITION_HMD},
      {OVREN_CAPABILITY_WEARABLE_INCREASE_EYE_RELIEF, HXP_STREAM_ENUM_WEARABLE_INCREASE_EYE_RELIEF},
  };
  for (const auto& entry : kWearable) {
    if (entry.capability == capability) {
      return compound_holds_stream(device, HXP_COMPOUND_STREAM_ENUM_WEARABLE, entry.stream);
    }
  }
  // Covers unknown numbers and also OVREN_CAPABILITY_FACE_TYPE, which only a platform module can
  // confirm.
  return false;
}

// One exchange; out receives its raw sample only when it succeeded.
ovren_error_t timesync_once(ovren_device_t* device, ovren_timesync_data_t* out) {
  // Tested ahead of the lock, so a call made from inside a callback returns at once instead of
  // waiting for api_lock.
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  sif_scoped_lock lock(device->api_lock);
  if (!device_command_supported(device, HXP_COMMAND_ENUM_TIMESTAMP_GET)) return OVREN_ERROR_NOT_SUPPORTED;
  // The exchange fills a local sample, which keeps the caller's structure unchanged on failure.
  ovren_timesync_data_t sample{};
  // FOR_TIMESYNC is the one column in which DEVICE_ERROR_NOT_SUPPORTED keeps its meaning; the
  // other two turn it into an internal error.
  ovren_error_t result = public_result(device_timesync(device, &sample), FOR_TIMESYNC);
  if (result == OVREN_ERROR_NO_ERROR && out) *out = sample;
  return result;
}

// Fits the platform module's track box call to the callback shape that
// ovren_perform_with_legacy_qlp_platmod takes. context must point to an ovren_track_box_t, which
// is written only on success.
ovren_error_t track_box_adapter(platmod_t* module, void* context) {
  platmod_track_box_t box;
  ovren_error_t result = platmod_qlp_get_track_box(module, &box);
  if (result == OVREN_ERROR_NO_ERROR) {
    // The two structs are copied byte for byte, 24 floats in all, so a size change in either must
    // stop the build.
    static_assert(sizeof(box) == sizeof(ovren_track_box_t), "eight corners of three floats");
    memcpy(context, &box, sizeof box);
  }
  return result;
}

}  // namespace

extern "C" {

ovren_error_t ovren_get_api_version(ovren_version_t* version) {
  if (!version) return OVREN_ERROR_INVALID_PARAMETER;
  *version = ovren_version_t{4, 17, 0, 6};
  return OVREN_ERROR_NO_ERROR;
}

ovren_error_t ovren_api_create(ovren_api_t** api, const ovren_custom_alloc_t* allocator,
                               const ovren_custom_log_t* log) {
  if (!api) return OVREN_ERROR_INVALID_PARAMETER;
  // A null allocator or log is accepted, but one that is given must be complete: an allocator with
  // malloc_func and no free_func is refused. These errors are returned without logging, as there
  // is no api to log through yet.
  if (allocator && (!allocator->malloc_func || !allocator->free_func)) return OVREN_ERROR_INVALID_PARAMETER;
  if (log && !log->log_func) return OVREN_ERROR_INVALID_PARAMETER;
  return internal_api_create(api, allocator, log);
}

ovren_error_t ovren_api_destroy(ovren_api_t* api) {
  if (!api) return OVREN_ERROR_INVALID_PARAMETER;
  // Tearing down the api from one of its own callbacks would pull it from under the code that is
  // still running that callback.
  if (internal_is_in_callback(api)) return API_LOG(api, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  ovren_error_t result = internal_api_destroy(api);
  // A destroyed api cannot log; one that is still there can.
  return result == OVREN_ERROR_NO_ERROR ? result : API_LOG(api, result);
}

ovren_error_t ovren_system_clock(ovren_api_t* api, int64_t* timestamp_us) {
  if (!api) return OVREN_ERROR_INVALID_PARAMETER;
  if (!timestamp_us) return API_LOG(api, OVREN_ERROR_INVALID_PARAMETER);
  return API_LOG(api, internal_system_clock(api, timestamp_us));
}

ovren_error_t ovren_enumerate_local_device_urls(ovren_api_t* api, ovren_url_receiver_t receiver, void* user_data) {
  return ovren_enumerate_local_device_urls_ex(api, receiver, user_data, OVREN_DEVICE_MASK_DEFAULT);
}

// Runs two passes into the same receiver: first the legacy devices picked by device_mask, then
// those served by runtimes. The mask does not touch the second pass. An application may have
// received some URLs even when the call ends in an error.
ovren_error_t ovren_enumerate_local_device_urls_ex(ovren_api_t* api, ovren_url_receiver_t receiver, void* user_data,
                                                   uint32_t device_mask) {
  if (!api) return OVREN_ERROR_INVALID_PARAMETER;
  // A mask of 0 selects no kind of device and is treated as a mistake, not as an empty listing.
  if (!receiver || device_mask == 0) return API_LOG(api, OVREN_ERROR_INVALID_PARAMETER);

  static const char* const kTag = "RVC";
  // This log and the context below live on the stack and are passed by pointer, so they are valid
  // only during the two passes.
  logging_custom_log_t log{&structured_log_receiver, nullptr, kTag, api};
  enumeration_context context{receiver, user_data, &log};
  ovren_error_t result = internal_enumerate_local_devices(api, &legacy_url_receiver, &context, device_mask);
  // A failed legacy pass ends the call, and the runtimes are then not listed.
  if (result != OVREN_ERROR_NO_ERROR) return API_LOG(api, result);

  hxp_error_t listed = hxp_client_enumerate_devices(&log, &hxp_url_receiver, &context);
  uint32_t code = static_cast<uint32_t>(listed);
  // Codes 1 to 5 are reported as an internal error; 0 and the codes above 5 end as success.
  return code >= 1 && code <= 5 ? OVREN_ERROR_INTERNAL : OVREN_ERROR_NO_ERROR;
}

// Blocks until one of the devices has something to process or the timeout passes. The callbacks
// themselves are run later by ovren_device_process_callbacks, so a caller usually alternates the
// two.
ovren_error_t ovren_wait_for_callbacks(int32_t device_count, ovren_device_t* const* devices) {
  if (device_count <= 0 || !devices) return OVREN_ERROR_INVALID_PARAMETER;
  // The whole array is checked before devices[0]->api is read, so the later loops can use each
  // entry freely.
  for (int32_t i = 0; i < device_count; ++i) {
    if (!devices[i]) return OVREN_ERROR_INVALID_PARAMETER;
  }
  ovren_api_t* api = devices[0]->api;
  for (int32_t i = 0; i < device_count; ++i) {
    // One wait serves one api instance. The mismatch is logged through the first device's api.
    if (devices[i]->api != api) return API_LOG(api, OVREN_ERROR_CONFLICTING_API_INSTANCES);
  }
  int32_t objects = 0;
  // Adds up what the devices need and stops once past the limit, so the sum stays at 68 or less
  // however long the array is. Sixteen legacy devices need 64 objects and pass; one runtime device
  // more makes 65 and is refused.
  for (int32_t i = 0; i < device_count && objects <= kMaxWaitObjects; ++i) {
    objects += device_is_legacy(devices[i]) ? kLegacyWaitObjects : 1;
  }
  if (internal_is_in_callback(api)) return API_LOG(api, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  // Beyond the wait's tables: refused rather than waited on in part.
  if (device_count > kMaxWaitDevices || objects > kMaxWaitObjects) {
    return API_LOG(api, OVREN_ERROR_INVALID_PARAMETER);
  }
  bool timed_out = device_wait_for_callbacks(device_count, devices, kWaitTimeoutUs, api);
  // A timeout is an ordinary outcome of a polling loop and is returned without a log entry.
  return timed_out ? OVREN_ERROR_TIMED_OUT : OVREN_ERROR_NO_ERROR;
}

// Checks everything except url, which goes to device_create unchanged; if that reports an invalid
// parameter, the FOR_CREATE column passes it on as such.
ovren_error_t ovren_device_create(ovren_api_t* api, const char* url, int32_t field_of_use, ovren_device_t** device) {
  if (!api) return OVREN_ERROR_INVALID_PARAMETER;
  if (!device) return API_LOG(api, OVREN_ERROR_INVALID_PARAMETER);
  if (field_of_use != OVREN_FIELD_OF_USE_INTERACTIVE && field_of_use != OVREN_FIELD_OF_USE_ANALYTICAL) {
    return API_LOG(api, OVREN_ERROR_INVALID_PARAMETER);
  }
  if (internal_is_in_callback(api)) return API_LOG(api, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  ovren_error_t result = public_result(device_create(api, device, url, field_of_use), FOR_CREATE);
  // Logged at info level and not through the usual macro, since the device is busy upgrading
  // rather than broken and a later attempt may work.
  if (result == OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS) {
    return log_api_error_level(api, result, OVREN_LOG_LEVEL_INFO, __FILE__, __func__, __LINE__);
  }
  return API_LOG(api, result);
}

ovren_error_t ovren_device_destroy(ovren_device_t* device) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  // Has to be tested and logged first, because the device is gone after device_destroy and can no
  // longer be logged through.
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  device_destroy(device);
  return OVREN_ERROR_NO_ERROR;
}

// Restores both halves of the connection under one hold of api_lock: the platform module first, if
// the device has one, then the device itself.
ovren_error_t ovren_device_reconnect(ovren_device_t* device) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  sif_scoped_lock lock(device->api_lock);
  // If the module fails to reconnect, device_reconnect is not tried, and the caller can simply
  // call again.
  if (device->platform_module && platmod_reconnect(device->platform_module) != PLATMOD_ERROR_NO_ERROR) {
    return DEVICE_LOG(device, OVREN_ERROR_CONNECTION_FAILED);
  }
  device_error_t result = device_reconnect(device);
  if (result == DEVICE_ERROR_NO_ERROR) return OVREN_ERROR_NO_ERROR;
  // The mapping is narrower than public_result: apart from a firmware upgrade, each failure is
  // reported as a lost connection, so even DEVICE_ERROR_ALLOCATION_FAILED comes out as
  // OVREN_ERROR_CONNECTION_FAILED.
  return DEVICE_LOG(device, result == DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS
                                ? OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS
                                : OVREN_ERROR_CONNECTION_FAILED);
}

ovren_error_t ovren_device_process_callbacks(ovren_device_t* device) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  // Called without taking api_lock here, unlike in the neighbouring calls. An invalid parameter
  // reported from inside becomes an internal error, as the application's own argument was already
  // checked.
  return DEVICE_LOG(device, public_result(process_callbacks(device), FOR_PROCESS));
}

ovren_error_t ovren_device_clear_callback_buffers(ovren_device_t* device) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  sif_scoped_lock lock(device->api_lock);
  device_clear_callback_buffers(device);
  return OVREN_ERROR_NO_ERROR;
}

ovren_error_t ovren_update_timesync(ovren_device_t* device) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  // Runs the same exchange as ovren_timesync but passes no output, so only the result is reported.
  return DEVICE_LOG(device, timesync_once(device, nullptr));
}

ovren_error_t ovren_timesync(ovren_device_t* device, ovren_timesync_data_t* timesync) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!timesync) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  return DEVICE_LOG(device, timesync_once(device, timesync));
}

// Works in two passes over one table, first checking and then copying, so info is either filled
// completely or left untouched.
ovren_error_t ovren_get_device_info(ovren_device_t* device, ovren_device_info_t* info) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!info) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  sif_scoped_lock lock(device->api_lock);
  const hxp_connect_response_t& answer = device->connect_answer;
  // Pairs each public field with its source and the field's size. The numbering is not parallel:
  // text_5 comes from device_info[4], while text_6 to text_9 come from the four device_info_ext
  // entries.
  struct {
    char* to;
    const char* from;
    size_t size;
  } texts[] = {
      {info->text_1, answer.device_info[0], sizeof info->text_1},
      {info->text_2, answer.device_info[1], sizeof info->text_2},
      {info->text_3, answer.device_info[2], sizeof info->text_3},
      {info->text_4, answer.device_info[3], sizeof info->text_4},
      {info->text_6, answer.device_info_ext[0], sizeof info->text_6},
      {info->text_7, answer.device_info_ext[1], sizeof info->text_7},
      {info->text_8, answer.device_info_ext[2], sizeof info->text_8},
      {info->text_9, answer.device_info_ext[3], sizeof info->text_9},
      {info->text_5, answer.device_info[4], sizeof info->text_5},
      {info->build_version, answer.build_version, sizeof info->build_version},
  };
  for (const auto& text : texts) {
    // A text must end within its field. In a field of 64 bytes, 63 characters and the terminator
    // would pass, while 64 characters without one would fail the call instead of being cut short.
    if (strnlen(text.from, text.size) >= text.size) return DEVICE_LOG(device, OVREN_ERROR_INTERNAL);
  }
  for (const auto& text : texts) platform_text_copy_zeroed(text.to, text.size, text.from);
  return OVREN_ERROR_NO_ERROR;
}

ovren_error_t ovren_get_state_bool(ovren_device_t* device, ovren_state_t state, int32_t* value) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!value) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // A state that is not a flag is refused inside read_state, either by the property lookup or by
  // the receiver.
  return DEVICE_LOG(device, read_state(device, state, value, &state_bool_receiver));
}

ovren_error_t ovren_get_state_uint32(ovren_device_t* device, ovren_state_t state, uint32_t* value) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!value) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  return DEVICE_LOG(device, read_state(device, state, value, &state_uint32_receiver));
}

// text must have room for OVREN_STATE_TEXT_SIZE bytes, as no size is passed and the copy is given
// that full length.
ovren_error_t ovren_get_state_string(ovren_device_t* device, ovren_state_t state, char* text) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!text) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  if (state != OVREN_STATE_FAULT && state != OVREN_STATE_WARNING) {
    return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  }
  // Starts zeroed, so a failed read yields an empty text and not leftover stack contents.
  char buffer[OVREN_STATE_TEXT_SIZE] = {};
  ovren_error_t result =
      state == OVREN_STATE_FAULT ? ovren_get_faults(device, buffer) : ovren_get_warnings(device, buffer);
  // Done whether or not the read succeeded; after an error the caller's old text has been
  // replaced.
  platform_text_copy_zeroed(text, OVREN_STATE_TEXT_SIZE, buffer);
  return DEVICE_LOG(device, result);
}

ovren_error_t ovren_capability_supported(ovren_device_t* device, ovren_capability_t capability, int32_t* supported) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!supported || static_cast<int32_t>(capability) < 0) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  sif_scoped_lock lock(device->api_lock);
  *supported = 0;
  // With a platform module present, these two questions go to the module. Without one they fall
  // through to runtime_capability, where combined gaze is looked up in the wearable compound and
  // face type is answered with no.
  if (device->platform_module &&
      (capability == OVREN_CAPABILITY_COMBINED_GAZE_VR || capability == OVREN_CAPABILITY_FACE_TYPE)) {
    // Preset to 0, so that a module call that fails without writing an answer reads as
    // unsupported.
    uint32_t answer = 0;
    ovren_error_t result = capability == OVREN_CAPABILITY_COMBINED_GAZE_VR
                               ? platmod_qlp_capability_supported_combined_gaze_vr(device->platform_module, &answer)
                               : platmod_qlp_capability_supported_face_type(device->platform_module, &answer);
    *supported = answer != 0 ? 1 : 0;
    return DEVICE_LOG(device, result);
  }
  *supported = runtime_capability(device, capability) ? 1 : 0;
  return OVREN_ERROR_NO_ERROR;
}

ovren_error_t ovren_stream_supported(ovren_device_t* device, ovren_stream_t stream, int32_t* supported) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  // Negative numbers are an error, while a number the device does not offer is a successful call
  // with the answer 0.
  if (!supported || static_cast<int32_t>(stream) < 0) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  sif_scoped_lock lock(device->api_lock);
  *supported = device_stream_supported(device, stream) ? 1 : 0;
  return OVREN_ERROR_NO_ERROR;
}

ovren_error_t ovren_get_track_box(ovren_device_t* device, ovren_track_box_t* track_box) {
  if (!track_box) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // track_box travels as the opaque context and is filled by track_box_adapter, so it keeps its
  // old contents if the module call fails.
  return DEVICE_LOG(device, ovren_perform_with_legacy_qlp_platmod(device, &track_box_adapter, track_box));
}

}  // extern "C"
