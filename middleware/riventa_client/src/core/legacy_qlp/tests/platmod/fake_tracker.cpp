// The stand-in tracker client of the map tests.
#include "fake_tracker.h"

#include <string.h>

#include <map>
#include <mutex>

namespace {

// Replaces the tracker's C functions with versions that need no device: they hand their own name
// to answer(), which counts the call and looks up the result a test chose for that name. Tests
// steer this through set_result(), reset() and calls(), which share two maps with answer() under
// one mutex. A few functions go further and run the caller's callback before they return; the rest
// only return the looked-up result and leave output arguments as the caller passed them. The maps
// are global, so results and counts carry over from one test to the next until reset() is called.
std::mutex g_mutex;
// Holds only the names a test has set. A key must be spelled exactly like the literal the function
// passes to answer(); any other spelling is stored without effect.
std::map<std::string, tracker_error_t> g_results;
// Counts calls since the last reset(), failed ones included, because answer() increments before it
// looks up the result.
std::map<std::string, int> g_calls;

// The lock ends with this function, before a caller such as tracker_create() runs a callback. A
// callback can therefore call further tracker functions or set_result(); with the lock still held,
// that would deadlock on the non-recursive mutex.
tracker_error_t answer(const char* function) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // operator[] starts a missing name at zero, so the first call leaves a count of 1.
  ++g_calls[function];
  auto found = g_results.find(function);
  return found == g_results.end() ? TRACKER_ERROR_NO_ERROR : found->second;
}

}  // namespace

namespace fake_tracker {

// The result is not used up by a call: it holds until it is overwritten or reset() runs. Setting
// TRACKER_ERROR_NO_ERROR brings back success and, unlike reset(), keeps the counts.
void set_result(const std::string& function, tracker_error_t result) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_results[function] = result;
}

// Both maps are cleared under one lock, so another thread cannot see the results gone while the
// old counts are still there.
void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_results.clear();
  g_calls.clear();
}

// A name that was not called yields 0, but operator[] inserts it on the way, so even this read
// changes the map and needs the lock.
int calls(const std::string& function) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_calls[function];
}

}  // namespace fake_tracker

extern "C" {

// Gives the same text for any code, so a logged message does not tell errors apart. It bypasses
// answer(): it is not counted, and set_result() has no effect on it.
const char* tracker_error_to_string(tracker_error_t) { return "TRACKER_ERROR"; }

// The handle is simply the caller's memory block under another type; nothing is allocated or
// constructed in it. It stays usable only as long as that block does, and a null block would give
// a null handle together with success.
tracker_error_t tracker_create(tracker_t** tracker, const tracker_config_t*, const tracker_custom_alloc_t*,
                               const tracker_custom_log_t*, void* memory, size_t,
                               tracker_connected_callback_t on_connected, void* user_data) {
  *tracker = nullptr;
  // The output was set to null before this point, so both ways of failing, a set result and a
  // failing callback, leave the caller without a handle. A set error returns before on_connected
  // runs.
  tracker_error_t result = answer("tracker_create");
  if (result != TRACKER_ERROR_NO_ERROR) return result;
  tracker_t* made = static_cast<tracker_t*>(memory);
  // While the callback runs, *tracker is still null, so it must use the handle it is given.
  // Tracker calls it makes are answered under their own names: if it returns the error set for
  // tracker_gaze_subscribe, for example, creation fails with that error.
  result = on_connected != nullptr ? on_connected(made, user_data) : TRACKER_ERROR_NO_ERROR;
  if (result == TRACKER_ERROR_NO_ERROR) *tracker = made;
  return result;
}

// Works like tracker_create() but on the existing handle: a set error skips the callback,
// otherwise the callback's result becomes the result of the reconnect.
tracker_error_t tracker_reconnect(tracker_t* tracker, tracker_connected_callback_t on_connected, void* user_data) {
  tracker_error_t result = answer("tracker_reconnect");
  if (result != TRACKER_ERROR_NO_ERROR) return result;
  return on_connected != nullptr ? on_connected(tracker, user_data) : TRACKER_ERROR_NO_ERROR;
}

// Lists gaze and both image stream types.
tracker_error_t tracker_enumerate_stream_types(tracker_t*, tracker_record_receiver_t receiver, void* user_data) {
  tracker_error_t result = answer("tracker_enumerate_stream_types");
  if (result != TRACKER_ERROR_NO_ERROR) return result;
  // The receiver runs three times before this function returns, with types 1, 2 and 3 in that
  // order. With a set error it does not run at all.
  for (uint32_t type : {1u, 2u, 3u}) {
    tracker_stream_type_t record;
    // Clears the remaining fields so that the receiver sees no stack leftovers. The record lives
    // for one pass of the loop, so a receiver has to copy what it wants to keep.
    memset(&record, 0, sizeof record);
    record.stream_type = type;
    receiver(&record, user_data);
  }
  return result;
}

// An older protocol: single float output frequencies.
tracker_error_t tracker_get_protocol_version(tracker_t*, uint32_t* version) {
  *version = 0x10005;
  // The version was already written above, so it is filled in even when a set error is returned
  // here.
  return answer("tracker_get_protocol_version");
}

tracker_error_t tracker_calibration_retrieve(tracker_t*, tracker_data_receiver_t receiver, void* user_data) {
  tracker_error_t result = answer("tracker_calibration_retrieve");
  // Delivers a calibration of one byte; the size of 1 leaves out the literal's terminating zero.
  // On a set error the receiver is not called.
  if (result == TRACKER_ERROR_NO_ERROR) receiver("c", 1, user_data);
  return result;
}

tracker_error_t tracker_send_custom_command(tracker_t*, const void* data, uint64_t size,
                                            tracker_data_receiver_t receiver, void* user_data) {
  tracker_error_t result = answer("tracker_send_custom_command");
  // Echoes the command: the receiver gets the caller's own pointer and size, not a copy, so a test
  // can compare the answer with what it sent. A command of size 0 still leads to one receiver
  // call.
  if (result == TRACKER_ERROR_NO_ERROR) receiver(data, size, user_data);
  return result;
}

tracker_error_t tracker_diagnostics_get_data(tracker_t*, uint32_t, tracker_data_receiver_t receiver, void* user_data) {
  tracker_error_t result = answer("tracker_diagnostics_get_data");
  // The byte differs from the one tracker_calibration_retrieve() delivers, so a test can tell
  // which of the two supplied the data.
  if (result == TRACKER_ERROR_NO_ERROR) receiver("d", 1, user_data);
  return result;
}

// Coordinates are not examined, so any point is accepted. The 2D, 3D and per-eye variants answer
// under separate names; an error set for one leaves the others succeeding.
tracker_error_t tracker_calibration_add_point(tracker_t*, float, float) {
  return answer("tracker_calibration_add_point");
}
tracker_error_t tracker_calibration_add_point_3d(tracker_t*, float, float, float) {
  return answer("tracker_calibration_add_point_3d");
}
tracker_error_t tracker_calibration_add_point_per_eye(tracker_t*, float, float, uint32_t, uint32_t*) {
  return answer("tracker_calibration_add_point_per_eye");
}
// The calibration data is not read, so null or a size of 0 gets the same answer as real data.
tracker_error_t tracker_calibration_apply(tracker_t*, const void*, uint64_t) {
  return answer("tracker_calibration_apply");
}
tracker_error_t tracker_calibration_clear(tracker_t*) { return answer("tracker_calibration_clear"); }
// No calibration state is kept: computing succeeds without a start or any points unless a test
// sets an error for it.
tracker_error_t tracker_calibration_compute_and_apply(tracker_t*) {
  return answer("tracker_calibration_compute_and_apply");
}
tracker_error_t tracker_calibration_compute_and_apply_per_eye(tracker_t*, uint32_t*) {
  return answer("tracker_calibration_compute_and_apply_per_eye");
}
tracker_error_t tracker_calibration_discard_point(tracker_t*, float, float) {
  return answer("tracker_calibration_discard_point");
}
tracker_error_t tracker_calibration_discard_point_3d(tracker_t*, float, float, float) {
  return answer("tracker_calibration_discard_point_3d");
}
tracker_error_t tracker_calibration_discard_point_per_eye(tracker_t*, float, float, uint32_t) {
  return answer("tracker_calibration_discard_point_per_eye");
}
// Start and stop are not paired. A second start gets the same answer as the first, so a test that
// needs a refusal has to set it.
tracker_error_t tracker_calibration_start(tracker_t*) { return answer("tracker_calibration_start"); }
tracker_error_t tracker_calibration_stop(tracker_t*) { return answer("tracker_calibration_stop"); }
tracker_error_t tracker_clean_ir_subscribe(tracker_t*) { return answer("tracker_clean_ir_subscribe"); }
tracker_error_t tracker_clean_ir_unsubscribe(tracker_t*) { return answer("tracker_clean_ir_unsubscribe"); }
tracker_error_t tracker_custom_stream_subscribe(tracker_t*) { return answer("tracker_custom_stream_subscribe"); }
tracker_error_t tracker_custom_stream_unsubscribe(tracker_t*) { return answer("tracker_custom_stream_unsubscribe"); }
// Frees nothing, since the handle is memory that the caller of tracker_create() provided and still
// owns. calls("tracker_destroy") shows whether cleanup reached this point.
tracker_error_t tracker_destroy(tracker_t*) { return answer("tracker_destroy"); }
tracker_error_t tracker_diagnostics_dump_images(tracker_t*, uint32_t, uint32_t) {
  return answer("tracker_diagnostics_dump_images");
}
tracker_error_t tracker_diagnostics_image_subscribe(tracker_t*) {
  return answer("tracker_diagnostics_image_subscribe");
}
tracker_error_t tracker_diagnostics_image_unsubscribe(tracker_t*) {
  return answer("tracker_diagnostics_image_unsubscribe");
}
tracker_error_t tracker_digital_syncport_subscribe(tracker_t*) { return answer("tracker_digital_syncport_subscribe"); }
tracker_error_t tracker_digital_syncport_unsubscribe(tracker_t*) {
  return answer("tracker_digital_syncport_unsubscribe");
}
tracker_error_t tracker_display_area_writable(tracker_t*, uint32_t*) { return answer("tracker_display_area_writable"); }
tracker_error_t tracker_enable_extension(tracker_t*, uint32_t) { return answer("tracker_enable_extension"); }
// The receiver is not called, so success here means an empty list, unlike
// tracker_enumerate_stream_types(), which delivers records.
tracker_error_t tracker_enumerate_enabled_extensions(tracker_t*, tracker_record_receiver_t, void*) {
  return answer("tracker_enumerate_enabled_extensions");
}
tracker_error_t tracker_enumerate_extensions(tracker_t*, tracker_record_receiver_t, void*) {
  return answer("tracker_enumerate_extensions");
}
tracker_error_t tracker_enumerate_face_types(tracker_t*, tracker_record_receiver_t, void*) {
  return answer("tracker_enumerate_face_types");
}
tracker_error_t tracker_enumerate_frequencies(tracker_t*, tracker_frequency_pair_receiver_t, void*) {
  return answer("tracker_enumerate_frequencies");
}
tracker_error_t tracker_enumerate_illumination_modes(tracker_t*, tracker_record_receiver_t, void*) {
  return answer("tracker_enumerate_illumination_modes");
}
tracker_error_t tracker_enumerate_output_frequencies(tracker_t*, tracker_output_frequency_receiver_t, void*) {
  return answer("tracker_enumerate_output_frequencies");
}
tracker_error_t tracker_enumerate_stream_type_columns(tracker_t*, uint32_t, tracker_record_receiver_t, void*) {
  return answer("tracker_enumerate_stream_type_columns");
}
tracker_error_t tracker_force_frame_sequence(tracker_t*, uint32_t, uint32_t) {
  return answer("tracker_force_frame_sequence");
}
tracker_error_t tracker_gaze_subscribe(tracker_t*) { return answer("tracker_gaze_subscribe"); }
tracker_error_t tracker_gaze_unsubscribe(tracker_t*) { return answer("tracker_gaze_unsubscribe"); }
tracker_error_t tracker_get_capabilities(tracker_t*, tracker_capabilities_t*) {
  return answer("tracker_get_capabilities");
}
tracker_error_t tracker_get_configuration_key(tracker_t*, tracker_config_key_t*, const char*) {
  return answer("tracker_get_configuration_key");
}
tracker_error_t tracker_get_device_info(tracker_t*, tracker_device_info_t*) {
  return answer("tracker_get_device_info");
}
// The buffer is not written, not even with a terminator, so a caller that reads it after success
// sees what it held before.
tracker_error_t tracker_get_device_name(tracker_t*, char*) { return answer("tracker_get_device_name"); }
tracker_error_t tracker_get_display_area(tracker_t*, tracker_display_area_t*) {
  return answer("tracker_get_display_area");
}
tracker_error_t tracker_get_enabled_eye(tracker_t*, uint32_t*) { return answer("tracker_get_enabled_eye"); }
tracker_error_t tracker_get_face_type(tracker_t*, char*) { return answer("tracker_get_face_type"); }
tracker_error_t tracker_get_frequencies(tracker_t*, uint32_t*, uint32_t*) { return answer("tracker_get_frequencies"); }
tracker_error_t tracker_get_geometry_mounting(tracker_t*, tracker_geometry_mounting_t*) {
  return answer("tracker_get_geometry_mounting");
}
tracker_error_t tracker_get_illumination_mode(tracker_t*, char*) { return answer("tracker_get_illumination_mode"); }
tracker_error_t tracker_get_lens_configuration(tracker_t*, tracker_lens_config_t*) {
  return answer("tracker_get_lens_configuration");
}
tracker_error_t tracker_get_lowblinkmode(tracker_t*, uint32_t*) { return answer("tracker_get_lowblinkmode"); }
tracker_error_t tracker_get_output_frequency(tracker_t*, float*) { return answer("tracker_get_output_frequency"); }
tracker_error_t tracker_get_properties(tracker_t*, tracker_properties_t*) { return answer("tracker_get_properties"); }
tracker_error_t tracker_get_status(tracker_t*, tracker_status_t*) { return answer("tracker_get_status"); }
tracker_error_t tracker_get_track_box(tracker_t*, tracker_track_box_t*) { return answer("tracker_get_track_box"); }
// Success comes without any transports being filled in, so a caller must not expect something to
// wait on.
tracker_error_t tracker_get_wait_objects(tracker_t*, tracker_transports_t*) {
  return answer("tracker_get_wait_objects");
}
tracker_error_t tracker_image_collection_subscribe(tracker_t*) { return answer("tracker_image_collection_subscribe"); }
tracker_error_t tracker_image_collection_unsubscribe(tracker_t*) {
  return answer("tracker_image_collection_unsubscribe");
}
tracker_error_t tracker_image_subscribe(tracker_t*) { return answer("tracker_image_subscribe"); }
tracker_error_t tracker_image_unsubscribe(tracker_t*) { return answer("tracker_image_unsubscribe"); }
tracker_error_t tracker_open_realm(tracker_t*, uint32_t, const void*, uint32_t) { return answer("tracker_open_realm"); }
tracker_error_t tracker_pause_device(tracker_t*) { return answer("tracker_pause_device"); }
tracker_error_t tracker_power_save_activate(tracker_t*) { return answer("tracker_power_save_activate"); }
tracker_error_t tracker_power_save_deactivate(tracker_t*) { return answer("tracker_power_save_deactivate"); }
tracker_error_t tracker_presence_subscribe(tracker_t*) { return answer("tracker_presence_subscribe"); }
tracker_error_t tracker_presence_unsubscribe(tracker_t*) { return answer("tracker_presence_unsubscribe"); }
// Delivers no stream data, whatever was subscribed. A test simulates a connection that breaks
// while running by setting an error for this name.
tracker_error_t tracker_process_data(tracker_t*) { return answer("tracker_process_data"); }
tracker_error_t tracker_release_wait_objects(tracker_t*) { return answer("tracker_release_wait_objects"); }
tracker_error_t tracker_remote_wake_activate(tracker_t*) { return answer("tracker_remote_wake_activate"); }
tracker_error_t tracker_remote_wake_deactivate(tracker_t*) { return answer("tracker_remote_wake_deactivate"); }
tracker_error_t tracker_resume_device(tracker_t*) { return answer("tracker_resume_device"); }
tracker_error_t tracker_set_algo_box_mode(tracker_t*, uint32_t) { return answer("tracker_set_algo_box_mode"); }
tracker_error_t tracker_set_device_name(tracker_t*, const char*) { return answer("tracker_set_device_name"); }
// The area is not stored, so a later tracker_get_display_area() does not return it. The other
// setters drop their values in the same way.
tracker_error_t tracker_set_display_area(tracker_t*, const tracker_display_area_t*) {
  return answer("tracker_set_display_area");
}
tracker_error_t tracker_set_enabled_eye(tracker_t*, uint32_t) { return answer("tracker_set_enabled_eye"); }
tracker_error_t tracker_set_face_type(tracker_t*, const char*) { return answer("tracker_set_face_type"); }
tracker_error_t tracker_set_frequencies(tracker_t*, uint32_t, uint32_t) { return answer("tracker_set_frequencies"); }
tracker_error_t tracker_set_illumination_mode(tracker_t*, const char*) {
  return answer("tracker_set_illumination_mode");
}
tracker_error_t tracker_set_lens_configuration(tracker_t*, const tracker_lens_config_t*) {
  return answer("tracker_set_lens_configuration");
}
tracker_error_t tracker_set_lowblinkmode(tracker_t*, uint32_t) { return answer("tracker_set_lowblinkmode"); }
tracker_error_t tracker_set_output_frequency(tracker_t*, float) { return answer("tracker_set_output_frequency"); }
tracker_error_t tracker_timesync(tracker_t*, tracker_timesync_data_t*) { return answer("tracker_timesync"); }
tracker_error_t tracker_wearable_subscribe(tracker_t*) { return answer("tracker_wearable_subscribe"); }
tracker_error_t tracker_wearable_unsubscribe(tracker_t*) { return answer("tracker_wearable_unsubscribe"); }

}  // extern "C"
