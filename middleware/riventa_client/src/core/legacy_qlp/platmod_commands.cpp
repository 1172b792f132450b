// Calibration and device commands: one tracker operation each, its result
// mapped by the command's map.
#include <string.h>

#include "platmod_internal.h"

using namespace platmod_impl;

namespace {

// Turns module commands into tracker calls and translates the tracker's result into a module
// error. A tracker-backed command rejects a null module, makes one call through
// PLATMOD_TRACKER_CALL and passes the result with a table to map_tracker_result; the tables differ
// in how they report the same failure. Only a successful calibration start or stop changes shared
// module state, the calibration_active flag under state_lock. Diagnostic images, log files and
// face enrollment are answered with NOT_SUPPORTED and never reach the tracker. These short names
// keep the tables below readable as columns.
constexpr platmod_error_t NO = PLATMOD_ERROR_NO_ERROR, INT = PLATMOD_ERROR_INTERNAL, NS = PLATMOD_ERROR_NOT_SUPPORTED,
                          IP = PLATMOD_ERROR_INVALID_PARAMETER, CF = PLATMOD_ERROR_CONNECTION_FAILED,
                          OF = PLATMOD_ERROR_OPERATION_FAILED, CIP = PLATMOD_ERROR_CALIBRATION_IN_PROGRESS,
                          CNS = PLATMOD_ERROR_CALIBRATION_NOT_STARTED;

// Columns: internal, not supported, invalid parameter, connection failed
// (and no firmware response), allocation failed, operation failed, bad
// state, other.
const tracker_map_t kStartMap = {INT, INT, INT, CF, INT, INT, CIP, INT};
// Shared by stop and clear. A bad state here means that no calibration is running, whereas the
// same tracker result in kStartMap means that one already is.
const tracker_map_t kStopMap = {INT, INT, INT, CF, INT, INT, CNS, INT};
// Used while a calibration is running: rejected arguments and failed operations keep their own
// codes, so a caller can tell a bad point from a tracker fault.
const tracker_map_t kStepMap = {INT, INT, IP, CF, INT, OF, CNS, INT};
// A calibration the tracker rejects as an invalid parameter is reported as OPERATION_FAILED;
// INVALID_PARAMETER is left for the null or empty data that the command refuses itself.
const tracker_map_t kApplyMap = {OF, INT, OF, CF, INT, OF, CIP, INT};
const tracker_map_t kCustomMap = {CF, NS, IP, CF, OF, OF, INT, INT};
// Differs from kCustomMap in the bad state column only, which gives OPERATION_FAILED instead of
// INTERNAL.
const tracker_map_t kQuietMap = {CF, NS, IP, CF, OF, OF, OF, INT};

// The tracker numbers eyes one higher than the module, so module eye 0 becomes tracker eye 1. On
// false, out is left unwritten.
bool eye_to_tracker(uint32_t eye, uint32_t* out) {
  if (eye > PLATMOD_EYE_BOTH) return false;
  *out = eye + 1;
  return true;
}

// Inverse of eye_to_tracker: 1 to 3 become 0 to 2. Zero is refused, so a tracker success that
// leaves the callers' zero-initialized variable unset is not taken for an eye.
bool eye_from_tracker(uint32_t eye, uint32_t* out) {
  if (eye < 1 || eye > 3) return false;
  *out = eye - 1;
  return true;
}

// Answers NO_ERROR in every case, so start and stop can return it directly. The guard holds
// state_lock for the write alone; the tracker call has already finished by then.
platmod_error_t set_calibration_active(platmod_t* module, bool active) {
  lock_guard state(module->state_lock);
  module->description.status.calibration_active = active;
  return NO;
}

// Carries the caller's receiver and its user data through the tracker's single user_data pointer.
// It lives on the stack of platmod_command_calibration_retrieve and is valid only until that
// command returns.
struct retrieve_context {
  platmod_data_receiver_t receiver;
  void* user_data;
};

void retrieve_forward(const void* data, uint64_t size, void* user_data) {
  auto* context = static_cast<retrieve_context*>(user_data);
  context->receiver(data, size, context->user_data);
}

}  // namespace

extern "C" {

platmod_error_t platmod_command_calibration_start(platmod_t* module, uint64_t) {
  if (module == nullptr) return IP;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_calibration_start(module->tracker));
  // The flag follows the tracker: it is set only after the tracker has accepted the start. On a
  // failure such as BAD_STATE it keeps its value and the caller gets CALIBRATION_IN_PROGRESS.
  if (result == TRACKER_ERROR_NO_ERROR) return set_calibration_active(module, true);
  return PLATMOD_LOG(module, map_tracker_result(kStartMap, result));
}

platmod_error_t platmod_command_calibration_stop(platmod_t* module, uint64_t) {
  if (module == nullptr) return IP;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_calibration_stop(module->tracker));
  // A failed stop leaves calibration_active as it was, so the status keeps showing a calibration
  // that the tracker did not end.
  if (result == TRACKER_ERROR_NO_ERROR) return set_calibration_active(module, false);
  return PLATMOD_LOG(module, map_tracker_result(kStopMap, result));
}

// Leaves calibration_active alone.
platmod_error_t platmod_command_calibration_clear(platmod_t* module, uint64_t) {
  if (module == nullptr) return IP;
  return PLATMOD_LOG(
      module, map_tracker_result(kStopMap, PLATMOD_TRACKER_CALL(module, tracker_calibration_clear(module->tracker))));
}

// The coordinates are not checked here; a point the tracker refuses comes back as
// INVALID_PARAMETER through kStepMap.
platmod_error_t platmod_command_calibration_collect_data_2d(platmod_t* module, uint64_t, float x, float y) {
  if (module == nullptr) return IP;
  return PLATMOD_LOG(
      module,
      map_tracker_result(kStepMap, PLATMOD_TRACKER_CALL(module, tracker_calibration_add_point(module->tracker, x, y))));
}

platmod_error_t platmod_command_calibration_discard_data_2d(platmod_t* module, uint64_t, float x, float y) {
  if (module == nullptr) return IP;
  return PLATMOD_LOG(
      module, map_tracker_result(
                  kStepMap, PLATMOD_TRACKER_CALL(module, tracker_calibration_discard_point(module->tracker, x, y))));
}

platmod_error_t platmod_command_calibration_collect_data_3d(platmod_t* module, uint64_t, float x, float y, float z) {
  if (module == nullptr) return IP;
  return PLATMOD_LOG(module, map_tracker_result(kStepMap, PLATMOD_TRACKER_CALL(module, tracker_calibration_add_point_3d(
                                                                                           module->tracker, x, y, z))));
}

platmod_error_t platmod_command_calibration_discard_data_3d(platmod_t* module, uint64_t, float x, float y, float z) {
  if (module == nullptr) return IP;
  return PLATMOD_LOG(module,
                     map_tracker_result(kStepMap, PLATMOD_TRACKER_CALL(module, tracker_calibration_discard_point_3d(
                                                                                   module->tracker, x, y, z))));
}

platmod_error_t platmod_command_calibration_collect_data_per_eye_2d(platmod_t* module, uint64_t, float x, float y,
                                                                    uint32_t eye, uint32_t* collected_eyes) {
  if (module == nullptr) return IP;
  uint32_t tracker_eye = 0;
  // An eye outside the module's range is answered with INTERNAL, not INVALID_PARAMETER, and the
  // tracker is not called.
  if (!eye_to_tracker(eye, &tracker_eye)) return PLATMOD_LOG(module, INT);
  uint32_t collected = 0;
  tracker_error_t result = PLATMOD_TRACKER_CALL(
      module, tracker_calibration_add_point_per_eye(module->tracker, x, y, tracker_eye, &collected));
  if (result == TRACKER_ERROR_NO_ERROR) {
    uint32_t mapped = 0;
    // The answer is converted even when the caller passed no collected_eyes, so an eye value
    // outside 1 to 3 fails the command either way. The output is written only after a valid
    // conversion.
    if (!eye_from_tracker(collected, &mapped)) return PLATMOD_LOG(module, INT);
    if (collected_eyes != nullptr) *collected_eyes = mapped;
  }
  return PLATMOD_LOG(module, map_tracker_result(kStepMap, result));
}

platmod_error_t platmod_command_calibration_discard_data_per_eye_2d(platmod_t* module, uint64_t, float x, float y,
                                                                    uint32_t eye) {
  if (module == nullptr) return IP;
  uint32_t tracker_eye = 0;
  if (!eye_to_tracker(eye, &tracker_eye)) return PLATMOD_LOG(module, INT);
  return PLATMOD_LOG(
      module, map_tracker_result(kStepMap, PLATMOD_TRACKER_CALL(module, tracker_calibration_discard_point_per_eye(
                                                                            module->tracker, x, y, tracker_eye))));
}

platmod_error_t platmod_command_calibration_compute_and_apply(platmod_t* module, uint64_t) {
  if (module == nullptr) return IP;
  return PLATMOD_LOG(
      module, map_tracker_result(kStepMap,
                                 PLATMOD_TRACKER_CALL(module, tracker_calibration_compute_and_apply(module->tracker))));
}

// Reports which eyes were calibrated, under the same rules as the per-eye collect: calibrated_eyes
// may be null and stays untouched on failure.
platmod_error_t platmod_command_calibration_compute_and_apply_per_eye(platmod_t* module, uint64_t,
                                                                      uint32_t* calibrated_eyes) {
  if (module == nullptr) return IP;
  uint32_t calibrated = 0;
  tracker_error_t result =
      PLATMOD_TRACKER_CALL(module, tracker_calibration_compute_and_apply_per_eye(module->tracker, &calibrated));
  if (result == TRACKER_ERROR_NO_ERROR) {
    uint32_t mapped = 0;
    if (!eye_from_tracker(calibrated, &mapped)) return PLATMOD_LOG(module, INT);
    if (calibrated_eyes != nullptr) *calibrated_eyes = mapped;
  }
  return PLATMOD_LOG(module, map_tracker_result(kStepMap, result));
}

platmod_error_t platmod_command_calibration_retrieve(platmod_t* module, uint64_t, platmod_data_receiver_t receiver,
                                                     void* user_data) {
  if (module == nullptr) return IP;
  // Checked up front because retrieve_forward calls the receiver without testing it.
  if (receiver == nullptr) return PLATMOD_LOG(module, IP);
  retrieve_context context{receiver, user_data};
  tracker_error_t result =
      PLATMOD_TRACKER_CALL(module, tracker_calibration_retrieve(module->tracker, retrieve_forward, &context));
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

platmod_error_t platmod_command_calibration_apply(platmod_t* module, uint64_t, const void* data, uint64_t size) {
  if (module == nullptr) return IP;
  if (data == nullptr || size == 0) return PLATMOD_LOG(module, IP);
  return PLATMOD_LOG(
      module, map_tracker_result(kApplyMap,
                                 PLATMOD_TRACKER_CALL(module, tracker_calibration_apply(module->tracker, data, size))));
}

platmod_error_t platmod_command_custom_command(platmod_t* module, uint64_t, uint32_t type, const void* data,
                                               uint64_t size, platmod_data_receiver_t receiver, void* user_data) {
  if (module == nullptr) return IP;
  // Type 0 is the only one forwarded; others are refused before the tracker sees the data.
  if (type != 0) return PLATMOD_LOG(module, NS);
  tracker_error_t result =
      PLATMOD_TRACKER_CALL(module, tracker_send_custom_command(module->tracker, data, size, receiver, user_data));
  // Logged by name because kCustomMap folds allocation failures into OPERATION_FAILED, where the
  // cause would no longer be visible.
  if (result == TRACKER_ERROR_ALLOCATION_FAILED) log_error_text(module, "ALLOCATION FAILED", __func__, __LINE__);
  return PLATMOD_LOG(module, map_tracker_result(kCustomMap, result));
}

platmod_error_t platmod_command_timestamp_get(platmod_t* module, uint64_t, uint64_t* device_time_us) {
  if (module == nullptr) return IP;
  tracker_timesync_data_t sample;
  memset(&sample, 0, sizeof sample);
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_timesync(module->tracker, &sample));
  // A null device_time_us is accepted: the time sync still runs and its result is returned. On
  // failure the caller's value is kept.
  if (result == TRACKER_ERROR_NO_ERROR && device_time_us != nullptr) *device_time_us = sample.device_time_us;
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

// Returns the mapped error without passing it through PLATMOD_LOG, as does
// platmod_command_set_algo_box_mode.
platmod_error_t platmod_command_force_frame_sequence(platmod_t* module, uint64_t, uint32_t value_1, uint32_t value_2) {
  if (module == nullptr) return IP;
  return map_tracker_result(
      kQuietMap, PLATMOD_TRACKER_CALL(module, tracker_force_frame_sequence(module->tracker, value_1, value_2)));
}

platmod_error_t platmod_command_set_algo_box_mode(platmod_t* module, uint64_t, uint32_t value) {
  if (module == nullptr) return IP;
  return map_tracker_result(kQuietMap, PLATMOD_TRACKER_CALL(module, tracker_set_algo_box_mode(module->tracker, value)));
}

// The receiver is never called.
platmod_error_t platmod_command_diagnostic_images_retrieve(platmod_t* module, uint64_t,
                                                           platmod_diagnostic_images_receiver_t, void*) {
  return PLATMOD_LOG(module, NS);
}

platmod_error_t platmod_command_log_files_retrieve(platmod_t* module, uint64_t, platmod_log_files_receiver_t, void*) {
  return PLATMOD_LOG(module, NS);
}

// Both enrollment commands answer without logging and without touching their pointers.
platmod_error_t platmod_command_face_id_enroll_clear(platmod_t*, uint64_t, const uint32_t*) { return NS; }

platmod_error_t platmod_command_face_id_enroll(platmod_t*, uint64_t, const uint32_t*, uint32_t*) { return NS; }

}  // extern "C"
