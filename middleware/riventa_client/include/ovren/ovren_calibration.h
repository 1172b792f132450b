/* Calibration calls: start and stop, collecting and discarding points in two
 * or three dimensions (for both eyes or one), clearing, computing and
 * applying, retrieving and re-applying the applied calibration, the proposed
 * stimulus points, and a local parser of a retrieved calibration.
 *
 * The client keeps one calibration-started flag per device: a start while it
 * is set gives OVREN_ERROR_CALIBRATION_ALREADY_STARTED, a stop or a step
 * while it is clear OVREN_ERROR_CALIBRATION_NOT_STARTED, both without asking
 * the device. Every connection clears it. Retrieve, apply and the stimulus
 * points are not bound to it. */
#ifndef OVREN_OVREN_CALIBRATION_H
#define OVREN_OVREN_CALIBRATION_H

#include <stddef.h>
#include <stdint.h>

#include "ovren/ovren.h"
#include "ovren/ovren_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One point of a parsed calibration. A status is 0 (no data), 1 or 2. */
typedef struct ovren_calibration_point_data_t {
  float point_xy[2];
  int32_t left_status;
  float left_xy[2];
  int32_t right_status;
  float right_xy[2];
} ovren_calibration_point_data_t;

typedef struct ovren_calibration_stimulus_group_t {
  uint32_t kind;
  float xy[2];
} ovren_calibration_stimulus_group_t;

typedef struct ovren_calibration_stimulus_point_t {
  float point_xyz[3];
  ovren_calibration_stimulus_group_t first;
  ovren_calibration_stimulus_group_t second;
} ovren_calibration_stimulus_point_t;

#define OVREN_CALIBRATION_STIMULUS_POINT_CAPACITY 32

typedef struct ovren_calibration_stimulus_points_t {
  uint32_t point_count; /* at most OVREN_CALIBRATION_STIMULUS_POINT_CAPACITY */
  ovren_calibration_stimulus_point_t points[OVREN_CALIBRATION_STIMULUS_POINT_CAPACITY];
} ovren_calibration_stimulus_points_t;

/* data is valid only during the call. */
typedef void (*ovren_calibration_data_receiver_t)(const void* data, size_t size, void* user_data);
typedef void (*ovren_calibration_point_receiver_t)(const ovren_calibration_point_data_t* point, void* user_data);

/* enabled_eye is accepted and not sent. */
ovren_error_t ovren_calibration_start(ovren_device_t* device, ovren_enabled_eye_t enabled_eye);
ovren_error_t ovren_calibration_stop(ovren_device_t* device);

ovren_error_t ovren_calibration_collect_data_2d(ovren_device_t* device, float x, float y);
ovren_error_t ovren_calibration_collect_data_3d(ovren_device_t* device, float x, float y, float z);
/* Writes the eyes for which the device collected data. */
ovren_error_t ovren_calibration_collect_data_per_eye_2d(ovren_device_t* device, float x, float y,
                                                        ovren_enabled_eye_t requested_eye,
                                                        ovren_enabled_eye_t* collected_eye);
ovren_error_t ovren_calibration_discard_data_2d(ovren_device_t* device, float x, float y);
ovren_error_t ovren_calibration_discard_data_3d(ovren_device_t* device, float x, float y, float z);
ovren_error_t ovren_calibration_discard_data_per_eye_2d(ovren_device_t* device, float x, float y,
                                                        ovren_enabled_eye_t eye);
ovren_error_t ovren_calibration_clear(ovren_device_t* device);
ovren_error_t ovren_calibration_compute_and_apply(ovren_device_t* device);
/* Writes the eyes that were calibrated. */
ovren_error_t ovren_calibration_compute_and_apply_per_eye(ovren_device_t* device, ovren_enabled_eye_t* calibrated_eye);

/* The receiver gets the applied calibration once, inside the call; it may not
 * call back into the api. */
ovren_error_t ovren_calibration_retrieve(ovren_device_t* device, ovren_calibration_data_receiver_t receiver,
                                         void* user_data);
ovren_error_t ovren_calibration_apply(ovren_device_t* device, const void* data, size_t size);

ovren_error_t ovren_calibration_stimulus_points_get(ovren_device_t* device,
                                                    ovren_calibration_stimulus_points_t* points);

/* Parses a retrieved calibration without a device: a 32-bit header size H,
 * H header bytes, a 32-bit point count N and N points of 40 bytes. Calls the
 * receiver once per point, in order. OVREN_ERROR_INVALID_PARAMETER for a null
 * data pointer or receiver or a size below 8; OVREN_ERROR_OPERATION_FAILED,
 * before any receiver call, when H or N is negative or the header or the
 * points run past size. */
ovren_error_t ovren_calibration_parse(ovren_api_t* api, const void* data, size_t size,
                                      ovren_calibration_point_receiver_t receiver, void* user_data);

#ifdef __cplusplus
}
#endif

#endif
