/*
 * Answers the module's C calls from one process-wide state object: tests set results and hooks in
 * it beforehand and read call counts, arguments and stored callbacks from it afterwards. The
 * functions with a behaviour of their own are written out, while two macros generate the rest,
 * either as subscribe and unsubscribe pairs that succeed or as refusals. No thread is started
 * here, so every callback, receiver and hook runs on the caller's thread before the function
 * returns. Stream samples are not produced at all; a test fetches the stored callback and user
 * pointer and calls it. The state outlives a single test, so it has to be reset between tests.
 */
#include "fake_platmod.h"

#include <cstring>

// Only the call counts are guarded by a lock. The other fields, including the subscriber map, are
// plain data, so a test that touches them while service threads are calling in needs its own
// synchronisation.
static fake_platmod_t state;
// Provides nothing but a unique, non-null address; the bytes are neither read nor written here.
static char module_block[16];

// Hands out the same object each time, and a reset assigns into it, so a reference a test keeps
// stays valid across resets.
fake_platmod_t& fake() { return state; }
platmod_t* fake_module() { return reinterpret_cast<platmod_t*>(module_block); }

// Assigning a fresh object restores the defaults, such as one report at start and 99 in
// enabled_eye_set, and drops hooks and subscribers. The counts are cleared by their own assignment
// operator, so a reference to a single counter must not be kept across a reset. Don't call this
// from inside a hook, because it would destroy the function object that is still running.
void fake_platmod_t::reset() { state = fake_platmod_t{}; }

extern "C" {

// platmod_error_string is the module's own: its names link in alone.

int32_t platmod_get_api_version(void) { return state.api_version; }

// Device reports are delivered before this returns, so the caller's list callback has to work
// while its start call is still in progress. The callback record is copied first, which lets a
// test announce further list changes later.
platmod_error_t platmod_start(platmod_t* module, const platmod_device_list_changed_t* changed,
                              const platmod_logging_t*) {
  // The lock covers only the lookup of the counter. The increment is safe because the counter is
  // atomic and map entries keep their address when other threads insert new names.
  state.calls["start"]++;
  state.list_changed = *changed;
  // A failing start reports no device, yet the call is already counted and the callback record
  // already stored.
  if (state.start_result != PLATMOD_ERROR_NO_ERROR) return state.start_result;
  // Each round passes the same device data: a reports_at_start of 2 announces one device twice,
  // and 0 lets the start succeed with no device.
  for (int i = 0; i < state.reports_at_start; ++i) changed->callback(module, 0, &state.device, changed->user_data);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_stop(platmod_t*) {
  state.calls["stop"]++;
  // Runs after the count, so a hook already sees this stop included, and the caller stays blocked
  // until the hook returns.
  if (state.on_stop) state.on_stop();
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_get_module_description(platmod_t*, char* description) {
  // Writes 18 bytes including the terminator and checks no size, so the buffer must hold at least
  // that. With an error result the buffer is left untouched.
  if (state.description_result == PLATMOD_ERROR_NO_ERROR) std::strcpy(description, "Fake module (1.0)");
  return state.description_result;
}

// Counts and stores the subscription twice, under the short gaze names and under the slot name, so
// tests can use either. The device id is ignored, so a second subscription replaces the first.
platmod_error_t platmod_stream_gaze_point_subscribe(platmod_t*, uint64_t, platmod_gaze_point_callback_t callback,
                                                    void* user) {
  state.calls["gaze_subscribe"]++;
  state.calls["stream_gaze_point_subscribe"]++;
  // The callback's type is lost here; subscriber() must be asked for exactly the type that was
  // stored, or calling the result is undefined.
  state.subscribers["stream_gaze_point"] = {reinterpret_cast<void*>(callback), user};
  state.gaze = callback;
  state.gaze_user = user;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_stream_gaze_point_unsubscribe(platmod_t*, uint64_t) {
  state.calls["gaze_unsubscribe"]++;
  state.calls["stream_gaze_point_unsubscribe"]++;
  // The hook runs while the callback is still registered, so a test can deliver a sample in the
  // middle of an unsubscription. Moving it below the erase would remove that case.
  if (state.on_gaze_unsubscribe) state.on_gaze_unsubscribe();
  state.subscribers.erase("stream_gaze_point");
  // Only the callback is cleared; gaze_user keeps its last value.
  state.gaze = nullptr;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_stream_head_pose_subscribe(platmod_t*, uint64_t, platmod_head_pose_callback_t callback,
                                                   void* user) {
  state.calls["stream_head_pose_subscribe"]++;
  state.subscribers["stream_head_pose"] = {reinterpret_cast<void*>(callback), user};
  state.head_pose = callback;
  state.head_pose_user = user;
  return PLATMOD_ERROR_NO_ERROR;
}

// As with gaze, the user pointer survives. Asking subscriber() for the slot afterwards yields
// null, because the lookup creates an empty entry.
platmod_error_t platmod_stream_head_pose_unsubscribe(platmod_t*, uint64_t) {
  state.calls["stream_head_pose_unsubscribe"]++;
  state.subscribers.erase("stream_head_pose");
  state.head_pose = nullptr;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_display_area_subscribe(platmod_t*, uint64_t, platmod_display_area_callback_t callback,
                                                        void* user) {
  state.calls["display_area_subscribe"]++;
  state.calls["property_display_area_subscribe"]++;
  state.subscribers["property_display_area"] = {reinterpret_cast<void*>(callback), user};
  state.display_area = callback;
  state.display_area_user = user;
  // The current value arrives inside the subscribe call, so the subscriber must be ready before it
  // subscribes. A test has to set display_area_value beforehand to influence this first delivery.
  callback(&state.display_area_value, user);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_display_area_unsubscribe(platmod_t*, uint64_t) {
  state.calls["display_area_unsubscribe"]++;
  state.calls["property_display_area_unsubscribe"]++;
  state.subscribers.erase("property_display_area");
  state.display_area = nullptr;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_command_calibration_start(platmod_t*, uint64_t) {
  state.calls["calibration_start"]++;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_command_calibration_stop(platmod_t*, uint64_t) {
  state.calls["calibration_stop"]++;
  return PLATMOD_ERROR_NO_ERROR;
}

// Echoes the request: the receiver gets the caller's own pointer and size, valid only as long as
// the caller's buffer. With custom_calls_receiver false the command still succeeds, but no answer
// is delivered.
platmod_error_t platmod_command_custom_command(platmod_t*, uint64_t, uint32_t, const void* data, uint64_t size,
                                               platmod_data_receiver_t receiver, void* user) {
  state.calls["custom_command"]++;
  // Placed before the answer so that a test can act while the command is still in flight.
  if (state.on_custom_command) state.on_custom_command();
  if (state.custom_calls_receiver) receiver(data, size, user);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_command_timestamp_get(platmod_t*, uint64_t, uint64_t* time) {
  *time = state.timestamp;
  return PLATMOD_ERROR_NO_ERROR;
}

// Records the text and then refuses, so a test can check both that the argument arrived and that
// the error travels back. The value must not be null, since it is assigned to a std::string.
platmod_error_t platmod_property_display_id_set(platmod_t*, uint64_t, const char* value) {
  state.display_id_set = value;
  return PLATMOD_ERROR_NOT_SUPPORTED;
}

// Answers with data missing behind its size.
platmod_error_t platmod_command_calibration_retrieve(platmod_t*, uint64_t, platmod_data_receiver_t receiver,
                                                     void* user) {
  // Success is still returned, so the receiver has to check the pointer itself; copying 16 bytes
  // on the strength of the size would read from null.
  receiver(nullptr, 16, user);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_enabled_eye_get(platmod_t*, uint64_t, uint32_t* value) {
  *value = state.enabled_eye;
  return PLATMOD_ERROR_NO_ERROR;
}

// Kept apart from the value the getter returns, so setting 1 does not change what a later get
// reports.
platmod_error_t platmod_property_enabled_eye_set(platmod_t*, uint64_t, uint32_t value) {
  state.enabled_eye_set = value;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_device_name_set(platmod_t*, uint64_t, const char* value) {
  state.device_name_set = value;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_display_id_get(platmod_t*, uint64_t, char* value) {
  if (state.display_id_get_result == PLATMOD_ERROR_NO_ERROR) std::strcpy(value, "current");
  return state.display_id_get_result;
}

platmod_error_t platmod_property_advanced_gaze_output_frequency_enumerate(platmod_t*, uint64_t,
                                                                          platmod_frequency_receiver_t receiver,
                                                                          void* user) {
  // A count of 3 yields 30, 31 and 32 in that order; 0 yields no call and still success.
  for (int i = 0; i < state.frequencies; ++i) receiver(static_cast<float>(30 + i), user);
  return PLATMOD_ERROR_NO_ERROR;
}

// Served slots keep their subscriber for the tests and count their calls by
// slot name ("stream_gaze_origin_subscribe", ...).
#define CAPTURED(slot, callback_t)                                                                    \
  platmod_error_t platmod_##slot##_subscribe(platmod_t*, uint64_t, callback_t callback, void* user) { \
    state.calls[#slot "_subscribe"]++;                                                                \
    state.subscribers[#slot] = {reinterpret_cast<void*>(callback), user};                             \
    return PLATMOD_ERROR_NO_ERROR;                                                                    \
  }                                                                                                   \
  platmod_error_t platmod_##slot##_unsubscribe(platmod_t*, uint64_t) {                                \
    state.calls[#slot "_unsubscribe"]++;                                                              \
    state.subscribers.erase(#slot);                                                                   \
    return PLATMOD_ERROR_NO_ERROR;                                                                    \
  }
// This line defines platmod_stream_gaze_origin_subscribe and its counterpart, with
// "stream_gaze_origin" as the subscriber key. Unlike the display area, these pairs deliver no
// initial value.
CAPTURED(stream_gaze_origin, platmod_gaze_origin_callback_t)
CAPTURED(stream_eye_position_normalized, platmod_eye_position_normalized_callback_t)
CAPTURED(stream_advanced_gaze, platmod_advanced_gaze_callback_t)
CAPTURED(stream_user_presence, platmod_user_presence_callback_t)
CAPTURED(compound_stream_wearable, platmod_wearable_callback_t)
CAPTURED(stream_image_collection, platmod_image_collection_callback_t)
CAPTURED(stream_diagnostics_image, platmod_diagnostics_image_callback_t)
CAPTURED(stream_low_freq_head_position, platmod_low_freq_head_vector_callback_t)
CAPTURED(stream_low_freq_head_rotation, platmod_low_freq_head_vector_callback_t)
CAPTURED(stream_multiple_faces, platmod_multiple_faces_callback_t)
CAPTURED(stream_wearable_limited_image, platmod_wearable_limited_image_callback_t)
CAPTURED(stream_wearable_foveated_gaze, platmod_wearable_foveated_callback_t)
CAPTURED(stream_primary_camera_image, platmod_primary_camera_image_callback_t)
CAPTURED(stream_secondary_camera_image, platmod_primary_camera_image_callback_t)
CAPTURED(stream_proximity_data_collection, platmod_proximity_data_callback_t)
CAPTURED(stream_wearable_entrance_pupil_position, platmod_wearable_entrance_pupil_position_callback_t)
CAPTURED(stream_responsive_gaze_point, platmod_gaze_point_callback_t)
CAPTURED(stream_wearable_diagnostics_image, platmod_wearable_image_callback_t)
CAPTURED(stream_wearable_image, platmod_wearable_image_callback_t)
CAPTURED(compound_stream_user_position_guide, platmod_user_position_guide_callback_t)
CAPTURED(compound_stream_wearable_consumer, platmod_wearable_consumer_callback_t)
CAPTURED(compound_stream_wearable_advanced, platmod_wearable_advanced_callback_t)
CAPTURED(property_power_save_active, platmod_property_u32_callback_t)
CAPTURED(property_device_paused, platmod_property_u32_callback_t)
CAPTURED(property_exclusive_mode, platmod_property_u32_callback_t)
CAPTURED(property_calibration_id, platmod_property_u32_callback_t)
CAPTURED(property_calibration_active, platmod_property_u32_callback_t)
CAPTURED(property_advanced_gaze_output_frequency, platmod_property_u32_callback_t)
CAPTURED(property_face_id_state, platmod_face_id_state_callback_t)
CAPTURED(property_face_id_parameters, platmod_property_u32_callback_t)
CAPTURED(property_track_box, platmod_track_box_callback_t)
CAPTURED(property_enabled_eye, platmod_property_u32_callback_t)
CAPTURED(property_display_id, platmod_text_callback_t)
CAPTURED(property_presence, platmod_presence_callback_t)
CAPTURED(property_faults, platmod_text_callback_t)
CAPTURED(property_warnings, platmod_text_callback_t)
CAPTURED(property_ambient_light_level, platmod_ambient_light_level_callback_t)
#undef CAPTURED

platmod_error_t platmod_stream_custom_subscribe(platmod_t*, uint64_t, uint32_t id,
                                                platmod_custom_data_callback_t callback, void* user) {
  state.calls["stream_custom_subscribe"]++;
  state.custom_id = id;
  // The key leaves out the id, so only one custom subscription is held: subscribing 1 and then 2
  // keeps the callback of 2.
  state.subscribers["stream_custom"] = {reinterpret_cast<void*>(callback), user};
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_stream_custom_unsubscribe(platmod_t*, uint64_t, uint32_t id) {
  state.calls["stream_custom_unsubscribe"]++;
  state.custom_id = id;
  // Erases whichever subscription is held, even when it was made with another id.
  state.subscribers.erase("stream_custom");
  return PLATMOD_ERROR_NO_ERROR;
}

// Everything else the service may call answers "not supported", counted by
// function name.
#define UNSUPPORTED(name, ...)          \
  platmod_error_t name(__VA_ARGS__) {   \
    state.calls[#name]++;               \
    return PLATMOD_ERROR_NOT_SUPPORTED; \
  }
// Stands for the two leading parameters the refusals share, and expands before the parameter list
// is formed.
#define M platmod_t*, uint64_t
// Counted under the full name including "platmod_", unlike the functions above. Output parameters
// are not written and receivers not called, so callers must not read results after the refusal.
UNSUPPORTED(platmod_command_calibration_apply, M, const void*, uint64_t)
UNSUPPORTED(platmod_command_calibration_clear, M)
UNSUPPORTED(platmod_command_calibration_collect_data_2d, M, float, float)
UNSUPPORTED(platmod_command_calibration_collect_data_3d, M, float, float, float)
UNSUPPORTED(platmod_command_calibration_collect_data_per_eye_2d, M, float, float, uint32_t, uint32_t*)
UNSUPPORTED(platmod_command_calibration_compute_and_apply, M)
UNSUPPORTED(platmod_command_calibration_compute_and_apply_per_eye, M, uint32_t*)
UNSUPPORTED(platmod_command_calibration_discard_data_2d, M, float, float)
UNSUPPORTED(platmod_command_calibration_discard_data_3d, M, float, float, float)
UNSUPPORTED(platmod_command_calibration_discard_data_per_eye_2d, M, float, float, uint32_t)
UNSUPPORTED(platmod_command_diagnostic_images_retrieve, M, platmod_diagnostic_images_receiver_t, void*)
UNSUPPORTED(platmod_command_face_id_enroll, M, const uint32_t*, uint32_t*)
UNSUPPORTED(platmod_command_face_id_enroll_clear, M, const uint32_t*)
UNSUPPORTED(platmod_command_force_frame_sequence, M, uint32_t, uint32_t)
UNSUPPORTED(platmod_command_log_files_retrieve, M, platmod_log_files_receiver_t, void*)
UNSUPPORTED(platmod_command_set_algo_box_mode, M, uint32_t)
UNSUPPORTED(platmod_property_advanced_gaze_output_frequency_get, M, float*)
UNSUPPORTED(platmod_property_advanced_gaze_output_frequency_set, M, float)
UNSUPPORTED(platmod_property_calibration_active_get, M, uint32_t*)
UNSUPPORTED(platmod_property_calibration_id_get, M, uint32_t*)
UNSUPPORTED(platmod_property_calibration_stimulus_points_get, M, platmod_calibration_stimulus_points_t*)
UNSUPPORTED(platmod_property_device_name_get, M, char*)
UNSUPPORTED(platmod_property_device_paused_get, M, uint32_t*)
UNSUPPORTED(platmod_property_device_paused_set, M, uint32_t)
UNSUPPORTED(platmod_property_display_area_get, M, platmod_display_area_t*)
UNSUPPORTED(platmod_property_display_area_set, M, const platmod_display_area_t*)
UNSUPPORTED(platmod_property_exclusive_mode_get, M, uint32_t*)
UNSUPPORTED(platmod_property_face_id_parameters_get, M, uint32_t*)
UNSUPPORTED(platmod_property_face_id_parameters_set, M, uint32_t)
UNSUPPORTED(platmod_property_face_id_state_get, M, uint32_t*)
UNSUPPORTED(platmod_property_faults_get, M, char*)
UNSUPPORTED(platmod_property_hardware_configuration_get, M, platmod_hardware_configuration_t*)
UNSUPPORTED(platmod_property_lens_configuration_extended_get, M, platmod_lens_configuration_extended_t*)
UNSUPPORTED(platmod_property_lens_configuration_extended_set, M, const platmod_lens_configuration_extended_t*)
UNSUPPORTED(platmod_property_lens_configuration_get, M, platmod_lens_configuration_t*)
UNSUPPORTED(platmod_property_lens_configuration_set, M, const platmod_lens_configuration_t*)
UNSUPPORTED(platmod_property_power_save_active_get, M, uint32_t*)
UNSUPPORTED(platmod_property_power_save_active_set, M, uint32_t)
UNSUPPORTED(platmod_property_remote_wake_active_get, M, uint32_t*)
UNSUPPORTED(platmod_property_remote_wake_active_set, M, uint32_t)
UNSUPPORTED(platmod_property_track_box_get, M, platmod_track_box_t*)
UNSUPPORTED(platmod_property_warnings_get, M, char*)
#undef M
#undef UNSUPPORTED
}
