/*
 * Builds the list of device calls that the table tests loop over. Two macros turn a function name
 * and its arguments into an entry holding the name as text and a callable that needs just the
 * device. The arguments point at per-thread scratch variables and small constants, chosen so that
 * a refusal comes from the device handle or the calling context and not from a missing argument.
 * Tests compare the name with log lines, so it has to match the function exactly.
 */
#include "call_table.h"

#include <math.h>

#include "ovren/ovren_advanced.h"
#include "ovren/ovren_calibration.h"
#include "ovren/ovren_config.h"
#include "ovren/ovren_internal.h"
#include "ovren/ovren_legacy.h"
#include "ovren/ovren_streams.h"
#include "ovren/ovren_wearable.h"

namespace api_test {

// Makes one entry: CALL(ovren_calibration_stop) gives the text "ovren_calibration_stop" and a
// function that returns ovren_calibration_stop(d). The ## before __VA_ARGS__ drops the comma when
// no further arguments are given. The lambda captures nothing, so arguments must be constants or
// variables of static or thread storage. They are evaluated when the entry is called, not when the
// table is built, so &flag means the flag of the thread making the call.
#define CALL(name, ...)                                              \
  DeviceCall {                                                       \
#name, [](ovren_device_t * d) { return name(d, ##__VA_ARGS__); } \
  }
// Expands to two entries, subscribe first and then unsubscribe: gaze_point gives
// ovren_gaze_point_subscribe and ovren_gaze_point_unsubscribe. The names are pasted together
// before CALL turns them into text, so the entries carry the full function names. The subscriber
// is a callback that does nothing, and its user pointer is null, which is allowed.
#define SUBSCRIPTION(name, type) CALL(ovren_##name##_subscribe, NOOP(type), nullptr), CALL(ovren_##name##_unsubscribe)

namespace {

// Scratch space for results. Each thread has its own copy, so entries run on two threads do not
// write over one another. Several entries share a variable, so a value left here says nothing
// about which call wrote it. This buffer serves all the calls in the table that return text.
thread_local char text[512];
thread_local int32_t flag;
// Shared by the calibration id, the face id parameters and the result of an enrolment.
thread_local uint32_t word;
thread_local float number;
thread_local ovren_timesync_data_t timesync;
thread_local ovren_device_info_t info;
// Filled by both the plain track box call and the combined gaze one.
thread_local ovren_track_box_t box;
// Written by the get entry and read by the set entry after it, so a set that is let through sends
// back what the get returned, or zeros if nothing was written.
thread_local ovren_display_area_t area;
thread_local ovren_geometry_mounting_t mounting;
// Output of three calls: the enabled eye, the per-eye collection and the per-eye computation.
thread_local ovren_enabled_eye_t eye;
// Used like the display area, with its get entry ahead of the set. The extended record below
// follows the same pattern.
thread_local ovren_lens_configuration_t lens;
thread_local ovren_lens_configuration_extended_t lens_extended;
thread_local ovren_calibration_stimulus_points_t stimulus;
thread_local ovren_face_id_state_t face_state;
thread_local ovren_hardware_configuration_t hardware;
thread_local ovren_device_info_internal_t info_internal;
// Here the set entry comes before the get, so in a first run on a thread the set is given a zeroed
// record.
thread_local ovren_display_info_t display_info;
// A payload that is neither null nor empty, as the calls taking data refuse both. Its size is
// passed along with it.
const uint8_t kBlob[8] = {};
// Input for the face id calls, which take their parameter by address. It is apart from word, so
// that an enrolment has different variables for input and output.
const uint32_t kParameter = 1;

}  // namespace

// Creates a new list on each call, so a caller may change its copy freely. The entries are grouped
// by public header, and a new device function belongs in its group, or neither table test will
// cover it. An entry's arguments must be valid by themselves: a null receiver, for instance, would
// be refused as INVALID_PARAMETER and hide whether the null device had been noticed.
std::vector<DeviceCall> device_calls() {
  return {
      CALL(ovren_device_reconnect),
      CALL(ovren_device_process_callbacks),
      CALL(ovren_device_clear_callback_buffers),
      CALL(ovren_update_timesync),
      CALL(ovren_timesync, &timesync),
      CALL(ovren_get_device_info, &info),
      CALL(ovren_get_state_bool, OVREN_STATE_DEVICE_PAUSED, &flag),
      CALL(ovren_get_state_uint32, OVREN_STATE_CALIBRATION_ID, &word),
      CALL(ovren_get_state_string, OVREN_STATE_FAULT, text),
      CALL(ovren_capability_supported, OVREN_CAPABILITY_CALIBRATION_2D, &flag),
      CALL(ovren_stream_supported, OVREN_STREAM_GAZE_POINT, &flag),
      CALL(ovren_get_track_box, &box),
      // streams
      SUBSCRIPTION(gaze_point, ovren_gaze_point_callback_t),
      SUBSCRIPTION(gaze_origin, ovren_gaze_origin_callback_t),
      SUBSCRIPTION(eye_position_normalized, ovren_eye_position_normalized_callback_t),
      SUBSCRIPTION(head_pose, ovren_head_pose_callback_t),
      SUBSCRIPTION(gaze_data, ovren_gaze_data_callback_t),
      SUBSCRIPTION(responsive_gaze_point, ovren_gaze_point_callback_t),
      SUBSCRIPTION(user_presence, ovren_user_presence_callback_t),
      SUBSCRIPTION(user_position_guide, ovren_user_position_guide_callback_t),
      SUBSCRIPTION(primary_camera_image, ovren_camera_image_callback_t),
      SUBSCRIPTION(secondary_camera_image, ovren_camera_image_callback_t),
      SUBSCRIPTION(notifications, ovren_notifications_callback_t),
      SUBSCRIPTION(digital_syncport, ovren_digital_syncport_callback_t),
      CALL(ovren_enumerate_illumination_modes, NOOP(ovren_illumination_mode_receiver_t), nullptr),
      CALL(ovren_set_illumination_mode, "Default"),
      CALL(ovren_get_illumination_mode, text),
      CALL(ovren_enumerate_face_types, NOOP(ovren_face_type_receiver_t), nullptr),
      CALL(ovren_set_face_type, "face"),
      CALL(ovren_get_face_type, text),
      // wearable
      SUBSCRIPTION(wearable_consumer_data, ovren_wearable_consumer_data_callback_t),
      SUBSCRIPTION(wearable_advanced_data, ovren_wearable_advanced_data_callback_t),
      SUBSCRIPTION(wearable_foveated_gaze, ovren_wearable_foveated_gaze_callback_t),
      CALL(ovren_get_lens_configuration, &lens),
      CALL(ovren_set_lens_configuration, &lens),
      CALL(ovren_lens_configuration_writable, &flag),
      CALL(ovren_get_lens_configuration_extended, &lens_extended),
      CALL(ovren_set_lens_configuration_extended, &lens_extended),
      CALL(ovren_lens_configuration_extended_writable, &flag),
      // configuration
      CALL(ovren_set_enabled_eye, OVREN_ENABLED_EYE_LEFT),
      CALL(ovren_get_enabled_eye, &eye),
      CALL(ovren_get_geometry_mounting, &mounting),
      CALL(ovren_get_display_area, &area),
      CALL(ovren_set_display_area, &area),
      CALL(ovren_get_device_name, text),
      CALL(ovren_set_device_name, "name"),
      CALL(ovren_enumerate_output_frequencies, NOOP(ovren_output_frequency_receiver_t), nullptr),
      CALL(ovren_set_output_frequency, 60.0f),
      CALL(ovren_get_output_frequency, &number),
      SUBSCRIPTION(output_frequency, ovren_output_frequency_callback_t),
      CALL(ovren_get_display_id, text),
      CALL(ovren_set_display_id, "display"),
      SUBSCRIPTION(display_id, ovren_display_id_callback_t),
      // calibration
      CALL(ovren_calibration_start, OVREN_ENABLED_EYE_BOTH),
      CALL(ovren_calibration_stop),
      CALL(ovren_calibration_collect_data_2d, 0.5f, 0.5f),
      CALL(ovren_calibration_collect_data_3d, 0.5f, 0.5f, 0.5f),
      CALL(ovren_calibration_collect_data_per_eye_2d, 0.5f, 0.5f, OVREN_ENABLED_EYE_LEFT, &eye),
      CALL(ovren_calibration_discard_data_2d, 0.5f, 0.5f),
      CALL(ovren_calibration_discard_data_3d, 0.5f, 0.5f, 0.5f),
      CALL(ovren_calibration_discard_data_per_eye_2d, 0.5f, 0.5f, OVREN_ENABLED_EYE_LEFT),
      CALL(ovren_calibration_clear),
      CALL(ovren_calibration_compute_and_apply),
      CALL(ovren_calibration_compute_and_apply_per_eye, &eye),
      CALL(ovren_calibration_retrieve, NOOP(ovren_calibration_data_receiver_t), nullptr),
      CALL(ovren_calibration_apply, kBlob, sizeof kBlob),
      CALL(ovren_calibration_stimulus_points_get, &stimulus),
      // internal
      SUBSCRIPTION(image_collection, ovren_image_collection_callback_t),
      SUBSCRIPTION(proximity_data_collection, ovren_proximity_data_callback_t),
      SUBSCRIPTION(low_frequency_head_rotation, ovren_head_vector_callback_t),
      SUBSCRIPTION(low_frequency_head_position, ovren_head_vector_callback_t),
      SUBSCRIPTION(multiple_faces, ovren_multiple_faces_callback_t),
      SUBSCRIPTION(wearable_limited_image, ovren_wearable_limited_image_callback_t),
      SUBSCRIPTION(wearable_entrance_pupil_position, ovren_entrance_pupil_position_callback_t),
      SUBSCRIPTION(wearable_diagnostics_image, ovren_wearable_image_callback_t),
      SUBSCRIPTION(wearable_image, ovren_wearable_image_callback_t),
      SUBSCRIPTION(diagnostics_image, ovren_diagnostics_image_callback_t),
      CALL(ovren_custom_stream_subscribe, NOOP(ovren_custom_stream_callback_t), 5u, nullptr),
      CALL(ovren_custom_stream_unsubscribe, 5u),
      CALL(ovren_pause_device),
      CALL(ovren_resume_device),
      CALL(ovren_power_save_activate),
      CALL(ovren_power_save_deactivate),
      CALL(ovren_remote_wake_activate),
      CALL(ovren_remote_wake_deactivate),
      CALL(ovren_get_field_of_use, &flag),
      SUBSCRIPTION(field_of_use, ovren_field_of_use_callback_t),
      SUBSCRIPTION(presence, ovren_presence_callback_t),
      SUBSCRIPTION(ambient_light_level, ovren_presence_callback_t),
      CALL(ovren_get_faults, text),
      CALL(ovren_get_warnings, text),
      SUBSCRIPTION(faults, ovren_text_callback_t),
      SUBSCRIPTION(warnings, ovren_text_callback_t),
      CALL(ovren_get_face_id_state, &face_state),
      SUBSCRIPTION(face_id_state, ovren_face_id_state_callback_t),
      CALL(ovren_get_face_id_parameters, &word),
      CALL(ovren_set_face_id_parameters, &kParameter),
      SUBSCRIPTION(face_id_parameters, ovren_face_id_parameters_callback_t),
      CALL(ovren_hardware_configuration_get, &hardware),
      CALL(ovren_get_combined_gaze_hid_track_box, &box),
      CALL(ovren_force_frame_sequence, 1u, 2u),
      CALL(ovren_set_algo_box_mode, 1u),
      CALL(ovren_face_id_enroll, &kParameter, &word),
      CALL(ovren_face_id_enroll_clear, &kParameter),
      CALL(ovren_diagnostic_images_retrieve, NOOP(ovren_diagnostic_images_receiver_t), nullptr),
      CALL(ovren_logs_retrieve, NOOP(ovren_log_file_receiver_t), nullptr),
      CALL(ovren_send_custom_command, 1u, kBlob, sizeof kBlob, NOOP(ovren_custom_command_receiver_t), nullptr),
      CALL(ovren_internal_capability_supported, 1, &flag),
      CALL(ovren_internal_stream_supported, 2, &flag),
      CALL(ovren_get_device_info_internal, &info_internal),
      CALL(ovren_set_fw_upgrade_allowed, 1),
      CALL(ovren_set_display_info, &display_info),
      // legacy module
      SUBSCRIPTION(gaze_raw, ovren_legacy_record_callback_t),
      SUBSCRIPTION(foveated_rendering_gaze_point, ovren_legacy_record_callback_t),
      SUBSCRIPTION(image, ovren_legacy_record_callback_t),
      SUBSCRIPTION(clean_ir, ovren_legacy_record_callback_t),
      CALL(ovren_get_configuration_key, text, "key"),
      CALL(ovren_open_realm, 1u, kBlob, 8),
      CALL(ovren_diagnostics_dump_images, 1u, 2u),
      CALL(ovren_diagnostics_get_data, 1u, NOOP(ovren_legacy_data_receiver_t), nullptr),
      CALL(ovren_enumerate_stream_types, NOOP(ovren_stream_type_receiver_t), nullptr),
      CALL(ovren_enumerate_stream_type_columns, 1u, NOOP(ovren_stream_type_column_receiver_t), nullptr),
      CALL(ovren_enumerate_extensions, NOOP(ovren_extension_receiver_t), nullptr),
      CALL(ovren_enumerate_enabled_extensions, NOOP(ovren_extension_receiver_t), nullptr),
      CALL(ovren_enable_extension, 1u),
      CALL(ovren_get_display_info, &display_info),
      CALL(ovren_get_gaze_hid_enabled, &flag),
      CALL(ovren_send_statistics, "a", "b"),
      // last: it ends the device
      CALL(ovren_device_destroy),
  };
}

}  // namespace api_test
