/*
 * Implements the internal-use half of the client interface: device switches, face id, diagnostics,
 * custom streams and commands, hardware configuration and internal capability queries. Many calls
 * are thin wrappers that name a runtime property or command and pass a receiver, which converts
 * the runtime's union into the public type. Property and command calls go through
 * ovren_property_get, ovren_property_set and ovren_command, while custom streams keep their own
 * slot table in the device. That table is guarded by two locks, taken in the order api_lock, then
 * callback_lock. Helpers in the unnamed namespace return plain errors, and the exported functions
 * log them.
 */
#include <string.h>

#include "api/api_common.h"
#include "api/api_receivers.h"
#include "core/internal.h"
#include "core/internal_device.h"
#include "hxp_client/hxp_client.h"
#include "ovren/ovren_internal.h"
#include "platform/text.h"
#include "platmod_qlp.h"

namespace {

// Writes one on/off property. The pause, power save and remote wake calls differ only in the
// property number and in the value they pass.
ovren_error_t set_flag(ovren_device_t* device, uint32_t property, bool on) {
  hxp_property_union_t value;
  // Clears the whole union first, as only one byte of it is set below and the rest would otherwise
  // be leftover stack contents.
  memset(&value, 0, sizeof value);
  // Every flag property keeps its byte first.
  value.device_paused = on;
  return ovren_property_set(device, property, &value);
}

// Folds the runtime's values into the public 1 and 2: both 0 and 1 are read as 1, 2 stays 2, and 3
// or more writes nothing.
void field_of_use_receiver(const hxp_property_union_t* value, void* out) {
  // Values beyond the three the runtime names leave the output as it was.
  if (value->field_of_use <= 1) *static_cast<int32_t*>(out) = 1;
  if (value->field_of_use == 2) *static_cast<int32_t*>(out) = 2;
}

// out must have room for OVREN_STATE_TEXT_SIZE bytes. warnings_receiver has the same requirement.
void faults_receiver(const hxp_property_union_t* value, void* out) {
  platform_text_copy_zeroed(static_cast<char*>(out), OVREN_STATE_TEXT_SIZE, value->faults);
}

void warnings_receiver(const hxp_property_union_t* value, void* out) {
  platform_text_copy_zeroed(static_cast<char*>(out), OVREN_STATE_TEXT_SIZE, value->warnings);
}

// Shifts the runtime's 2 to 5 down to 1 to 4 and folds everything else into 0. So 2 gives 1 and 5
// gives 4, while 0, 1 and 6 give 0.
int32_t face_id_state_from_hxp(uint32_t state) {
  return state >= 2 && state <= 5 ? static_cast<int32_t>(state - 1) : 0;
}

void face_id_state_receiver(const hxp_property_union_t* value, void* out) {
  auto* state = static_cast<ovren_face_id_state_t*>(out);
  state->state = face_id_state_from_hxp(value->face_id_state.state);
  // Copied even when the state was folded to 0.
  state->value = value->face_id_state.value;
}

void face_id_parameters_receiver(const hxp_property_union_t* value, void* out) {
  *static_cast<uint32_t*>(out) = value->face_id_parameters;
}

// Reads a 32-bit word as the float with the same bits; 0x3F800000 gives 1.0. The memcpy avoids the
// undefined behaviour of reading through a cast pointer.
float float_bits(uint32_t word) {
  float f;
  memcpy(&f, &word, sizeof f);
  return f;
}

void track_box_receiver(const hxp_property_union_t* value, void* out) {
  // The box is copied as raw bytes, so both structs must have the same size.
  static_assert(sizeof(ovren_track_box_t) == sizeof(hxp_track_box_t), "24 floats");
  memcpy(out, &value->track_box_combined_gaze, sizeof(ovren_track_box_t));
}

// Returned by ovren_get_combined_gaze_hid_track_box for devices without the property. The first
// four corners lie at a depth of 450 and span 300 by 200; the last four lie at 900 and span 550 by
// 400, so the box widens with distance.
const ovren_track_box_t kDefaultTrackBox = {{{150, 100, 450},
                                             {-150, 100, 450},
                                             {-150, -100, 450},
                                             {150, -100, 450},
                                             {275, 200, 900},
                                             {-275, 200, 900},
                                             {-275, -200, 900},
                                             {275, -200, 900}}};

// Lets commands whose response carries nothing of interest leave out the receiver and context.
ovren_error_t command(ovren_device_t* device, uint32_t id, const hxp_command_request_union_t& request,
                      void (*receiver)(const hxp_command_response_union_t*, void*) = nullptr, void* context = nullptr) {
  return ovren_command(device, id, &request, receiver, context);
}

// Zeroes the whole union, so a command that fills only one member does not send leftover stack
// bytes in the others.
hxp_command_request_union_t empty_request() {
  hxp_command_request_union_t request;
  memset(&request, 0, sizeof request);
  return request;
}

// The runtime's 1 to 4 become 0 to 3, and anything else becomes 4. So 1 gives 0 and 4 gives 3,
// while 0 and 9 both give 4.
void face_id_enroll_receiver(const hxp_command_response_union_t* response, void* out) {
  uint32_t v = response->face_id_result;
  *static_cast<ovren_face_id_enroll_result_t*>(out) = v >= 1 && v <= 4 ? v - 1 : 4;
}

// Carries the application's receiver and user_data through the single context pointer of
// ovren_command. The log file and custom command contexts below do the same.
struct diagnostic_images_context {
  ovren_diagnostic_images_receiver_t receiver;
  void* user_data;
};

// Converts the list and calls the application once with the whole array, even if the count is 0.
void diagnostic_images_receiver(const hxp_command_response_union_t* response, void* context) {
  auto* c = static_cast<diagnostic_images_context*>(context);
  const hxp_diagnostic_images_t& from = response->diagnostic_images;
  // Lives on this stack frame, so the application must copy any entry it wants to keep before its
  // receiver returns.
  ovren_diagnostic_image_t images[HXP_DIAGNOSTIC_IMAGE_CAPACITY];
  // The count comes from the response and is limited to the size of both arrays.
  uint32_t count = clamp_count<uint32_t>(from.count, HXP_DIAGNOSTIC_IMAGE_CAPACITY);
  for (uint32_t i = 0; i < count; ++i) {
    images[i].size = from.images[i].data.size;
    // Only the pointer is taken; the image bytes still belong to the response. The name, in
    // contrast, is copied.
    images[i].data = from.images[i].data.data;
    platform_text_copy_zeroed(images[i].name, OVREN_DIAGNOSTIC_IMAGE_NAME_SIZE, from.images[i].name);
  }
  c->receiver(count, images, c->user_data);
}

struct log_files_context {
  ovren_log_file_receiver_t receiver;
  void* user_data;
};

// Calls the application once per log file, so with no files the receiver is not called at all,
// unlike diagnostic_images_receiver. Names and contents point into the response and are not
// copied.
void log_files_receiver(const hxp_command_response_union_t* response, void* context) {
  auto* c = static_cast<log_files_context*>(context);
  const hxp_logs_t& from = response->logs;
  uint32_t count = clamp_count<uint32_t>(from.count, HXP_LOG_CAPACITY);
  for (uint32_t i = 0; i < count; ++i) {
    ovren_log_file_t file{from.logs[i].name, from.logs[i].data.data, from.logs[i].data.size};
    c->receiver(&file, c->user_data);
  }
}

struct custom_command_context {
  ovren_custom_command_receiver_t receiver;
  void* user_data;
};

void custom_command_receiver(const hxp_command_response_union_t* response, void* context) {
  auto* c = static_cast<custom_command_context*>(context);
  // Hands over the response's own bytes without a copy; an application that needs them later has
  // to copy them in its receiver.
  c->receiver(response->custom_command.data.data, static_cast<size_t>(response->custom_command.data.size),
              c->user_data);
}

// Works in three steps: check the table, start the stream at the runtime, then store the slot.
// api_lock is held throughout, which keeps another subscribe or unsubscribe from changing the
// table between the steps. callback_lock is held only while the table is touched.
ovren_error_t custom_stream_subscribe(ovren_device_t* device, ovren_custom_stream_callback_t callback, uint32_t id,
                                      void* user_data) {
  if (!callback) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  sif_scoped_lock api_lock(device->api_lock);
  if (!device_internal_stream_supported(device, OVREN_INTERNAL_STREAM_CUSTOM)) return OVREN_ERROR_NOT_SUPPORTED;
  device_callback_table_t& table = device->callbacks;
  {
    // This scope ends before the runtime is called, so callback processing is not held up while
    // the stream is started.
    sif_scoped_lock callback_lock(device->callback_lock);
    for (int32_t i = 0; i < table.custom_stream_count; ++i) {
      // Each stream id can have one subscriber per device; a second subscription is refused even
      // with the same callback.
      if (table.custom_streams[i].custom_stream_id == id) return OVREN_ERROR_ALREADY_SUBSCRIBED;
    }
    // Checked before the stream is started, so a started stream is sure to find a free slot.
    if (table.custom_stream_count >= DEVICE_CUSTOM_STREAM_SLOTS) return OVREN_ERROR_TOO_MANY_SUBSCRIBERS;
  }
  uint32_t started = hxp_client_custom_stream_start(device->client, id);
  // A subscription made while the runtime cannot be reached is kept for the
  // next reconnection.
  if (started != HXP_ERROR_ENUM_NO_ERROR && started != HXP_ERROR_ENUM_CONNECTION_FAILED) {
    // The runtime refused the stream, and nothing has been stored yet, so there is nothing to
    // undo.
    return hxp_error_to_ovren_error(started);
  }
  sif_scoped_lock callback_lock(device->callback_lock);
  // The count read here is still the one checked above, because api_lock has not been released.
  // The slot goes to the end, keeping the used slots packed from index 0.
  table.custom_streams[table.custom_stream_count++] =
      device_custom_stream_slot_t{id, ovren_callback_cast(callback), user_data};
  return OVREN_ERROR_NO_ERROR;
}

// Removes the slot first and only then stops the stream, so the callback is out of the table
// whatever the runtime answers.
ovren_error_t custom_stream_unsubscribe(ovren_device_t* device, uint32_t id) {
  // Asked before the lock: a callback runs with the callback lock held, and
  // this thread may be the one inside it.
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  sif_scoped_lock api_lock(device->api_lock);
  if (!device_internal_stream_supported(device, OVREN_INTERNAL_STREAM_CUSTOM)) return OVREN_ERROR_NOT_SUPPORTED;
  {
    sif_scoped_lock callback_lock(device->callback_lock);
    device_callback_table_t& table = device->callbacks;
    // Subscribing refuses duplicate ids, so at most one slot can match.
    int32_t found = -1;
    for (int32_t i = 0; i < table.custom_stream_count; ++i) {
      if (table.custom_streams[i].custom_stream_id == id) found = i;
    }
    if (found < 0) return OVREN_ERROR_NOT_SUBSCRIBED;
    // Fills the gap with the last slot, which keeps the table packed but not in order of
    // subscription. With three slots and found at 0, slot 2 moves to 0, slot 2 is cleared and the
    // count becomes 2. If the last slot is the one removed, it is copied onto itself and then
    // cleared.
    table.custom_streams[found] = table.custom_streams[table.custom_stream_count - 1];
    table.custom_streams[--table.custom_stream_count] = device_custom_stream_slot_t{0, nullptr, nullptr};
  }
  uint32_t stopped = hxp_client_custom_stream_stop(device->client, id);
  // An unreachable runtime counts as success, since the slot is already gone and the subscription
  // will not be kept for a reconnection. Other failures are reported, but the slot stays removed.
  return stopped == HXP_ERROR_ENUM_CONNECTION_FAILED ? OVREN_ERROR_NO_ERROR : hxp_error_to_ovren_error(stopped);
}

// Answers the numbered internal capabilities from the connect answer. Number 0 is not among them,
// because internal_capability_supported sends it to the platform module first. The caller holds
// api_lock.
bool internal_capability(const ovren_device_t* device, int32_t capability) {
  switch (capability) {
    case 1:
      return device_command_supported(device, HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE);
    case 2:
      return device_property_writable(device, HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE);
    case 3:
      return device_property_writable(device, HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE);
    // Face id needs all five parts: enrolling, clearing, parameters that can be both read and
    // written, and a readable state. If one is missing, the capability is refused.
    case 4:
      return device_command_supported(device, HXP_COMMAND_ENUM_FACE_ID_ENROLL) &&
             device_command_supported(device, HXP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR) &&
             device_property_writable(device, HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS) &&
             device_property_readable(device, HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS) &&
             device_property_readable(device, HXP_PROPERTY_ENUM_FACE_ID_STATE);
    case 5:
      return device_command_supported(device, HXP_COMMAND_ENUM_LOGS_RETRIEVE);
    // From here to 9 the question is whether the device sends notifications for the property;
    // being able to read it is not enough.
    case 6:
      return device_property_notifiable(device, HXP_PROPERTY_ENUM_PRESENCE);
    case 7:
      return device_property_notifiable(device, HXP_PROPERTY_ENUM_FAULTS);
    case 8:
      return device_property_notifiable(device, HXP_PROPERTY_ENUM_WARNINGS);
    case 9:
      return device_property_notifiable(device, HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL);
    default:
      return false;
  }
}

ovren_error_t internal_capability_supported(ovren_device_t* device, int32_t capability, int32_t* supported) {
  if (!supported || capability < 0) return OVREN_ERROR_INVALID_PARAMETER;
  // Comes before the lock, so a call from inside a callback returns at once instead of waiting.
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  sif_scoped_lock lock(device->api_lock);
  // Only a platform module can answer this one. Without a module the call fails and *supported is
  // not written, whereas the other numbers succeed with 0 when the device lacks the capability.
  if (capability == 0) {
    if (!device->platform_module) return OVREN_ERROR_NOT_SUPPORTED;
    // Preset to 0, so a module call that fails without writing an answer leaves *supported at 0,
    // next to the error returned below.
    uint32_t answer = 0;
    ovren_error_t result = platmod_qlp_internal_capability_supported_eyeball_center(device->platform_module, &answer);
    *supported = answer != 0 ? 1 : 0;
    return result;
  }
  *supported = internal_capability(device, capability) ? 1 : 0;
  return OVREN_ERROR_NO_ERROR;
}

ovren_error_t internal_stream_supported(ovren_device_t* device, int32_t stream, int32_t* supported) {
  // A negative number is a caller error; one that the device does not offer gives 0 with a
  // successful result.
  if (!supported || stream < 0) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  sif_scoped_lock lock(device->api_lock);
  *supported = device_internal_stream_supported(device, stream) ? 1 : 0;
  return OVREN_ERROR_NO_ERROR;
}

// Checks all the texts before copying the first, so on failure info is left as it was.
ovren_error_t device_info_internal(ovren_device_t* device, ovren_device_info_internal_t* info) {
  if (!info) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  sif_scoped_lock lock(device->api_lock);
  const auto& texts = device->connect_answer.device_info_internal;
  // The reference keeps the array type, so sizeof gives the text's full room; a plain auto would
  // decay to a pointer and give the pointer's size.
  for (const auto& text : texts) {
    // A text that fills its array without a terminator is treated as a malformed answer.
    if (strnlen(text, sizeof text) >= sizeof text) return OVREN_ERROR_INTERNAL;
  }
  platform_text_copy_zeroed(info->extra_text_1, sizeof info->extra_text_1, texts[0]);
  platform_text_copy_zeroed(info->extra_text_2, sizeof info->extra_text_2, texts[1]);
  return OVREN_ERROR_NO_ERROR;
}

}  // namespace

// Only the counted entries are copied, and the counts handed out are the
// counts copied.
void hardware_configuration_receiver(const hxp_property_union_t* value, void* out) {
  // Defined outside the unnamed namespace, so it can be used from other source files as well. out
  // must be an ovren_hardware_configuration_t; entries past the counts keep whatever the caller
  // had there.
  const hxp_hardware_configuration_t& from = value->hardware_configuration;
  auto* to = static_cast<ovren_hardware_configuration_t*>(out);
  // The clamped count is stored first and then bounds the loop, so the reader of the result can
  // rely on it.
  to->unit_count = clamp_count<uint32_t>(from.entry_count, OVREN_HARDWARE_UNIT_CAPACITY);
  for (uint32_t i = 0; i < to->unit_count; ++i) {
    const hxp_hardware_entry_t& e = from.entries[i];
    ovren_hardware_unit_t& u = to->units[i];
    u.id = e.values_1[0];
    // Words 1 and 2 of this integer array hold the bits of floats, while word 0 is used as a plain
    // number.
    u.value_a = float_bits(e.values_1[1]);
    u.value_b = float_bits(e.values_1[2]);
    // The fixed-size copies take their length from the destination, so changing a public array
    // also changes how much is read from the runtime's entry.
    memcpy(u.vector_a, e.vector_1, sizeof u.vector_a);
    memcpy(u.values, e.matrix, sizeof u.values);
    memcpy(u.ids, e.values_2, sizeof u.ids);
    u.coefficient_count = clamp_count<uint32_t>(e.list_count, OVREN_HARDWARE_COEFFICIENT_CAPACITY);
    // Copies just the counted coefficients, using the clamped count and not the runtime's own.
    memcpy(u.coefficients, e.list, u.coefficient_count * sizeof u.coefficients[0]);
    memcpy(u.vector_b, e.vector_2, sizeof u.vector_b);
    memcpy(u.vector_c, e.vector_3, sizeof u.vector_c);
    u.value_c = e.scalar;
  }
  to->point_count = clamp_count<uint32_t>(from.point_count, OVREN_HARDWARE_POINT_CAPACITY);
  for (uint32_t i = 0; i < to->point_count; ++i) {
    to->points[i][0] = from.points[i].x;
    to->points[i][1] = from.points[i].y;
    to->points[i][2] = from.points[i].z;
  }
  // The runtime's kinds 0 and 1 both become 0, 2 becomes 1 and 3 becomes 2. For a higher value
  // to->kind is not written, so the caller's earlier value remains.
  switch (from.kind) {
    case 0:
    case 1:
      to->kind = 0;
      break;
    case 2:
      to->kind = 1;
      break;
    case 3:
      to->kind = 2;
      break;
    default:
      break;
  }
}

extern "C" {

// Each pair ties a name and a callback type to an identifier, and the third argument says which
// family it belongs to: internal streams first, then one public stream, then runtime properties.
// The callback type must match what is delivered for that identifier. The ambient light pair
// shares the presence callback type, so changing that type affects both.
SUBSCRIPTION_PAIR(image_collection, ovren_image_collection_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_IMAGE_COLLECTION)
SUBSCRIPTION_PAIR(proximity_data_collection, ovren_proximity_data_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_PROXIMITY_DATA_COLLECTION)
SUBSCRIPTION_PAIR(low_frequency_head_rotation, ovren_head_vector_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_ROTATION)
SUBSCRIPTION_PAIR(low_frequency_head_position, ovren_head_vector_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_POSITION)
SUBSCRIPTION_PAIR(multiple_faces, ovren_multiple_faces_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_MULTIPLE_FACES)
SUBSCRIPTION_PAIR(wearable_limited_image, ovren_wearable_limited_image_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_WEARABLE_LIMITED_IMAGE)
SUBSCRIPTION_PAIR(wearable_entrance_pupil_position, ovren_entrance_pupil_position_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_WEARABLE_ENTRANCE_PUPIL_POSITION)
SUBSCRIPTION_PAIR(wearable_diagnostics_image, ovren_wearable_image_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_WEARABLE_DIAGNOSTICS_IMAGE)
SUBSCRIPTION_PAIR(wearable_image, ovren_wearable_image_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_WEARABLE_IMAGE)
SUBSCRIPTION_PAIR(diagnostics_image, ovren_diagnostics_image_callback_t, ovren_stream, OVREN_STREAM_DIAGNOSTICS_IMAGE)
SUBSCRIPTION_PAIR(field_of_use, ovren_field_of_use_callback_t, ovren_property, HXP_PROPERTY_ENUM_FIELD_OF_USE)
SUBSCRIPTION_PAIR(presence, ovren_presence_callback_t, ovren_property, HXP_PROPERTY_ENUM_PRESENCE)
SUBSCRIPTION_PAIR(ambient_light_level, ovren_presence_callback_t, ovren_property, HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL)
SUBSCRIPTION_PAIR(faults, ovren_text_callback_t, ovren_property, HXP_PROPERTY_ENUM_FAULTS)
SUBSCRIPTION_PAIR(warnings, ovren_text_callback_t, ovren_property, HXP_PROPERTY_ENUM_WARNINGS)
SUBSCRIPTION_PAIR(face_id_state, ovren_face_id_state_callback_t, ovren_property, HXP_PROPERTY_ENUM_FACE_ID_STATE)
SUBSCRIPTION_PAIR(face_id_parameters, ovren_face_id_parameters_callback_t, ovren_property,
                  HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS)

ovren_error_t ovren_custom_stream_subscribe(ovren_device_t* device, ovren_custom_stream_callback_t callback,
                                            uint32_t custom_stream_id, void* user_data) {
  // Checked here because the helper reads device->api right away.
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, custom_stream_subscribe(device, callback, custom_stream_id, user_data));
}

ovren_error_t ovren_custom_stream_unsubscribe(ovren_device_t* device, uint32_t custom_stream_id) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, custom_stream_unsubscribe(device, custom_stream_id));
}

// Pausing and resuming write the same property with opposite values; ovren_get_state_bool reads it
// back as OVREN_STATE_DEVICE_PAUSED.
ovren_error_t ovren_pause_device(ovren_device_t* device) {
  return DEVICE_LOG(device, set_flag(device, HXP_PROPERTY_ENUM_DEVICE_PAUSED, true));
}

ovren_error_t ovren_resume_device(ovren_device_t* device) {
  return DEVICE_LOG(device, set_flag(device, HXP_PROPERTY_ENUM_DEVICE_PAUSED, false));
}

ovren_error_t ovren_power_save_activate(ovren_device_t* device) {
  return DEVICE_LOG(device, set_flag(device, HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, true));
}

ovren_error_t ovren_power_save_deactivate(ovren_device_t* device) {
  return DEVICE_LOG(device, set_flag(device, HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, false));
}

ovren_error_t ovren_remote_wake_activate(ovren_device_t* device) {
  return DEVICE_LOG(device, set_flag(device, HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, true));
}

ovren_error_t ovren_remote_wake_deactivate(ovren_device_t* device) {
  return DEVICE_LOG(device, set_flag(device, HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, false));
}

// A successful call can leave *field_of_use unwritten if the runtime reports a value that
// field_of_use_receiver does not know, so callers should set it beforehand.
ovren_error_t ovren_get_field_of_use(ovren_device_t* device, int32_t* field_of_use) {
  return DEVICE_LOG(device,
                    ovren_property_get(device, HXP_PROPERTY_ENUM_FIELD_OF_USE, &field_of_use_receiver, field_of_use));
}

// text needs room for OVREN_STATE_TEXT_SIZE bytes. ovren_get_state_string calls this with a local
// buffer of that size.
ovren_error_t ovren_get_faults(ovren_device_t* device, char* text) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_FAULTS, &faults_receiver, text));
}

ovren_error_t ovren_get_warnings(ovren_device_t* device, char* text) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_WARNINGS, &warnings_receiver, text));
}

ovren_error_t ovren_get_face_id_state(ovren_device_t* device, ovren_face_id_state_t* state) {
  return DEVICE_LOG(device,
                    ovren_property_get(device, HXP_PROPERTY_ENUM_FACE_ID_STATE, &face_id_state_receiver, state));
}

ovren_error_t ovren_get_face_id_parameters(ovren_device_t* device, uint32_t* parameters) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS,
                                               &face_id_parameters_receiver, parameters));
}

ovren_error_t ovren_set_face_id_parameters(ovren_device_t* device, const uint32_t* parameters) {
  // The pointer is read below, before ovren_property_set gets a chance to check anything.
  if (!parameters) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_property_union_t value;
  memset(&value, 0, sizeof value);
  value.face_id_parameters = *parameters;
  return DEVICE_LOG(device, ovren_property_set(device, HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS, &value));
}

// An unknown kind is not reported as an error, so a caller who wants to notice one has to preset
// the kind field.
ovren_error_t ovren_hardware_configuration_get(ovren_device_t* device, ovren_hardware_configuration_t* configuration) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION,
                                               &hardware_configuration_receiver, configuration));
}

ovren_error_t ovren_get_combined_gaze_hid_track_box(ovren_device_t* device, ovren_track_box_t* track_box) {
  ovren_error_t result =
      ovren_property_get(device, HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, &track_box_receiver, track_box);
  // A device without the property gets the default box and a success that is not logged, so the
  // caller cannot tell it from a measured box. Other errors are passed on, and the default is not
  // used for them.
  if (result == OVREN_ERROR_NOT_SUPPORTED) {
    *track_box = kDefaultTrackBox;
    return OVREN_ERROR_NO_ERROR;
  }
  return DEVICE_LOG(device, result);
}

ovren_error_t ovren_force_frame_sequence(ovren_device_t* device, uint32_t value_1, uint32_t value_2) {
  hxp_command_request_union_t request = empty_request();
  // Both values are passed on unchecked, in the order of the arguments.
  request.frame_sequence[0] = value_1;
  request.frame_sequence[1] = value_2;
  return DEVICE_LOG(device, command(device, HXP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE, request));
}

ovren_error_t ovren_set_algo_box_mode(ovren_device_t* device, uint32_t mode) {
  hxp_command_request_union_t request = empty_request();
  request.algo_box_mode = mode;
  return DEVICE_LOG(device, command(device, HXP_COMMAND_ENUM_SET_ALGO_BOX_MODE, request));
}

// On an answer from the runtime, *result holds a number from 0 to 4 set by
// face_id_enroll_receiver, so the outcome of the enrolment is separate from the returned error,
// which concerns the command.
ovren_error_t ovren_face_id_enroll(ovren_device_t* device, const uint32_t* parameter,
                                   ovren_face_id_enroll_result_t* result) {
  if (!parameter || !result) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_command_request_union_t request = empty_request();
  request.face_id_value = *parameter;
  return DEVICE_LOG(device,
                    command(device, HXP_COMMAND_ENUM_FACE_ID_ENROLL, request, &face_id_enroll_receiver, result));
}

ovren_error_t ovren_face_id_enroll_clear(ovren_device_t* device, const uint32_t* parameter) {
  if (!parameter) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_command_request_union_t request = empty_request();
  // Uses the same request field as enrolling; only the command number differs.
  request.face_id_value = *parameter;
  return DEVICE_LOG(device, command(device, HXP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR, request));
}

ovren_error_t ovren_diagnostic_images_retrieve(ovren_device_t* device, ovren_diagnostic_images_receiver_t receiver,
                                               void* user_data) {
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // Lives on this stack frame, so it is valid only until the command call returns.
  diagnostic_images_context context{receiver, user_data};
  return DEVICE_LOG(device, command(device, HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE, empty_request(),
                                    &diagnostic_images_receiver, &context));
}

ovren_error_t ovren_logs_retrieve(ovren_device_t* device, ovren_log_file_receiver_t receiver, void* user_data) {
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  log_files_context context{receiver, user_data};
  return DEVICE_LOG(device,
                    command(device, HXP_COMMAND_ENUM_LOGS_RETRIEVE, empty_request(), &log_files_receiver, &context));
}

// Sends an arbitrary block of bytes under a command number chosen by the caller. A receiver is
// required even if the answer is of no interest, because custom_command_receiver calls it without
// a check.
ovren_error_t ovren_send_custom_command(ovren_device_t* device, uint32_t command_id, const void* data, size_t size,
                                        ovren_custom_command_receiver_t receiver, void* user_data) {
  if (!data || size == 0 || !receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_command_request_union_t request = empty_request();
  request.custom_command.value = command_id;
  // Stores the pointer and not a copy, so the caller's data must stay unchanged until this call
  // returns.
  request.custom_command.data = hxp_blob_t{data, size};
  custom_command_context context{receiver, user_data};
  return DEVICE_LOG(device,
                    command(device, HXP_COMMAND_ENUM_CUSTOM_COMMAND, request, &custom_command_receiver, &context));
}

ovren_error_t ovren_internal_capability_supported(ovren_device_t* device, int32_t capability, int32_t* supported) {
  // The helper checks supported and the number itself, but reads device->api without a check.
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, internal_capability_supported(device, capability, supported));
}

ovren_error_t ovren_internal_stream_supported(ovren_device_t* device, int32_t internal_stream, int32_t* supported) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, internal_stream_supported(device, internal_stream, supported));
}

ovren_error_t ovren_get_device_info_internal(ovren_device_t* device, ovren_device_info_internal_t* info) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, device_info_internal(device, info));
}

ovren_error_t ovren_set_fw_upgrade_allowed(ovren_device_t* device, int32_t allowed) {
  (void)allowed;
  // Gives the same answer whatever is passed in allowed.
  return DEVICE_LOG(device, OVREN_ERROR_NOT_SUPPORTED);
}

ovren_error_t ovren_set_display_info(ovren_device_t* device, const ovren_display_info_t* info) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!info) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // The argument and callback checks still run, so a wrong call gets its specific error ahead of
  // the general refusal below.
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  return DEVICE_LOG(device, OVREN_ERROR_NOT_SUPPORTED);
}

}  // extern "C"
