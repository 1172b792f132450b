/*
 * Turns the public calibration calls into commands for the device. Each call checks its arguments,
 * builds a zeroed request union and hands it to run, which passes it to ovren_command; answers
 * come back through a receiver that writes to a variable or context on the caller's stack. The
 * helpers return bare errors and the public functions log them, so the log carries the public
 * name. Stimulus points are the exception: they are read as a property, not by a command.
 */
#include <string.h>

#include "api/api_common.h"
#include "api/api_eye.h"
#include "api/api_receivers.h"
#include "core/internal.h"
#include "core/internal_device.h"
#include "ovren/ovren_calibration.h"

namespace {

// Commands without arguments pass no request and get an all-zero one, so ovren_command is never
// handed a null request from here. Without a receiver, any response is of no interest to the
// caller.
ovren_error_t run(ovren_device_t* device, uint32_t command, const hxp_command_request_union_t* request = nullptr,
                  void (*receiver)(const hxp_command_response_union_t*, void*) = nullptr, void* context = nullptr) {
  // Declared outside the if because request may point to it until ovren_command returns.
  hxp_command_request_union_t empty;
  if (!request) {
    memset(&empty, 0, sizeof empty);
    request = &empty;
  }
  return ovren_command(device, command, request, receiver, context);
}

// The whole union is cleared first, so the bytes beyond the two floats are zero and not leftovers
// from the stack. The coordinates are passed on without a range check.
hxp_command_request_union_t point_2d(float x, float y) {
  hxp_command_request_union_t request;
  memset(&request, 0, sizeof request);
  request.point_2d = hxp_point2_t{x, y};
  return request;
}

hxp_command_request_union_t point_3d(float x, float y, float z) {
  hxp_command_request_union_t request;
  memset(&request, 0, sizeof request);
  request.point_3d = hxp_point3_t{x, y, z};
  return request;
}

// False where the eye has no wire value; the caller decides what that returns.
bool point_per_eye_2d(float x, float y, ovren_enabled_eye_t eye, hxp_command_request_union_t* request) {
  // Cleared before the eye is tested, so the request has defined contents even when the result is
  // false.
  memset(request, 0, sizeof *request);
  if (!eye_to_hxp(eye, &request->per_eye.eye)) return false;
  request->per_eye.point = hxp_point2_t{x, y};
  return true;
}

// out must point to a uint32_t, the raw wire value; run_per_eye converts it afterwards, where a
// failure can still be returned.
void per_eye_result_receiver(const hxp_command_response_union_t* response, void* out) {
  *static_cast<uint32_t*>(out) = response->eyes;
}

// Runs a per-eye command whose response names eyes; out changes only for a
// value the api knows.
ovren_error_t run_per_eye(ovren_device_t* device, uint32_t command, const hxp_command_request_union_t* request,
                          ovren_enabled_eye_t* out) {
  // Lives on this stack frame and is read straight after run, so the receiver has to have run by
  // the time run returns. The zero gives it a defined value if no response arrives.
  uint32_t eyes = 0;
  ovren_error_t result = run(device, command, request, &per_eye_result_receiver, &eyes);
  // A failed command leaves before the conversion, so its own error reaches the caller and out is
  // not touched.
  if (result != OVREN_ERROR_NO_ERROR) return result;
  ovren_enabled_eye_t eye;
  // The command has already succeeded here, so this error does not mean that the device did
  // nothing; it means that the answer could not be expressed as an ovren eye.
  if (!eye_from_hxp(eyes, &eye)) return OVREN_ERROR_INTERNAL;
  *out = eye;
  return OVREN_ERROR_NO_ERROR;
}

// Carries the user's receiver and its user_data through the single context pointer of a command
// receiver. It sits on the stack of ovren_calibration_retrieve and is gone once that returns.
struct retrieve_context {
  ovren_calibration_data_receiver_t receiver;
  void* user_data;
};

// Passes on the response's own pointer without a copy, so a receiver that wants the data later
// should copy it before it returns.
void calibration_data_receiver(const hxp_command_response_union_t* response, void* context) {
  auto* c = static_cast<retrieve_context*>(context);
  c->receiver(response->calibration_data.data, static_cast<size_t>(response->calibration_data.size), c->user_data);
}

}  // namespace

// Outside the unnamed namespace, so other files can link to it. The clamp uses the api's capacity,
// which means that the wire array must hold at least that many points. A count of -3 gives 0
// points and one above the capacity gives exactly the capacity.
void stimulus_points_receiver(const hxp_property_union_t* value, void* out) {
  const hxp_stimulus_points_t& from = value->calibration_stimulus_points;
  auto* to = static_cast<ovren_calibration_stimulus_points_t*>(out);
  // The count handed out is the count of points copied.
  uint32_t count = clamp_count<uint32_t>(from.count, OVREN_CALIBRATION_STIMULUS_POINT_CAPACITY);
  to->point_count = count;
  // Entries from count upwards keep whatever the caller's record held, so readers must stop at
  // point_count.
  for (uint32_t i = 0; i < count; ++i) {
    const hxp_stimulus_point_t& p = from.points[i];
    ovren_calibration_stimulus_point_t& q = to->points[i];
    q.point_xyz[0] = p.point.x;
    q.point_xyz[1] = p.point.y;
    q.point_xyz[2] = p.point.z;
    // The a values form the first group and the b values the second; each is a kind with two
    // numbers.
    q.first = ovren_calibration_stimulus_group_t{p.kind_a, {p.values_a[0], p.values_a[1]}};
    q.second = ovren_calibration_stimulus_group_t{p.kind_b, {p.values_b[0], p.values_b[1]}};
  }
}

extern "C" {

// The request is all zero whichever eye is passed, so the choice of eye does not reach the device
// through this command.
ovren_error_t ovren_calibration_start(ovren_device_t* device, ovren_enabled_eye_t enabled_eye) {
  (void)enabled_eye;
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_START));
}

ovren_error_t ovren_calibration_stop(ovren_device_t* device) {
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_STOP));
}

ovren_error_t ovren_calibration_collect_data_2d(ovren_device_t* device, float x, float y) {
  hxp_command_request_union_t request = point_2d(x, y);
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, &request));
}

ovren_error_t ovren_calibration_collect_data_3d(ovren_device_t* device, float x, float y, float z) {
  hxp_command_request_union_t request = point_3d(x, y, z);
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D, &request));
}

// Both arguments are checked before anything is sent: once the device has collected the sample,
// there would be nowhere to report the eye. collected_eye is what the device answered and can
// differ from requested_eye.
ovren_error_t ovren_calibration_collect_data_per_eye_2d(ovren_device_t* device, float x, float y,
                                                        ovren_enabled_eye_t requested_eye,
                                                        ovren_enabled_eye_t* collected_eye) {
  if (!collected_eye) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_command_request_union_t request;
  if (!point_per_eye_2d(x, y, requested_eye, &request)) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  return DEVICE_LOG(device,
                    run_per_eye(device, HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, &request, collected_eye));
}

ovren_error_t ovren_calibration_discard_data_2d(ovren_device_t* device, float x, float y) {
  hxp_command_request_union_t request = point_2d(x, y);
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D, &request));
}

ovren_error_t ovren_calibration_discard_data_3d(ovren_device_t* device, float x, float y, float z) {
  hxp_command_request_union_t request = point_3d(x, y, z);
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D, &request));
}

// Needs no out parameter, unlike the collecting call, so it goes through run and any eyes in the
// response are not read.
ovren_error_t ovren_calibration_discard_data_per_eye_2d(ovren_device_t* device, float x, float y,
                                                        ovren_enabled_eye_t eye) {
  hxp_command_request_union_t request;
  if (!point_per_eye_2d(x, y, eye, &request)) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D, &request));
}

ovren_error_t ovren_calibration_clear(ovren_device_t* device) {
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_CLEAR));
}

ovren_error_t ovren_calibration_compute_and_apply(ovren_device_t* device) {
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY));
}

// Sends no eye: the device decides which eyes it could calibrate, and the answer is known only
// from the response.
ovren_error_t ovren_calibration_compute_and_apply_per_eye(ovren_device_t* device, ovren_enabled_eye_t* calibrated_eye) {
  if (!calibrated_eye) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  return DEVICE_LOG(
      device, run_per_eye(device, HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE, nullptr, calibrated_eye));
}

// The receiver is required, since the data has no other way out. It runs inside this call.
ovren_error_t ovren_calibration_retrieve(ovren_device_t* device, ovren_calibration_data_receiver_t receiver,
                                         void* user_data) {
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  retrieve_context context{receiver, user_data};
  return DEVICE_LOG(device,
                    run(device, HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE, nullptr, &calibration_data_receiver, &context));
}

// The request holds the caller's pointer, not a copy, so the buffer must stay valid and unchanged
// until the call returns. The contents are not examined here; only a null pointer or a zero size
// is refused.
ovren_error_t ovren_calibration_apply(ovren_device_t* device, const void* data, size_t size) {
  if (!data || size == 0) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_command_request_union_t request;
  memset(&request, 0, sizeof request);
  request.calibration_data = hxp_blob_t{data, size};
  return DEVICE_LOG(device, run(device, HXP_COMMAND_ENUM_CALIBRATION_APPLY, &request));
}

ovren_error_t ovren_calibration_stimulus_points_get(ovren_device_t* device,
                                                    ovren_calibration_stimulus_points_t* points) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS,
                                               &stimulus_points_receiver, points));
}

}  // extern "C"
