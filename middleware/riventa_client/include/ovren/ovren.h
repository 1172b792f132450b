/* The device-client API: api object, local device enumeration, waiting,
 * device life cycle, device description and capabilities. */
#ifndef OVREN_OVREN_H
#define OVREN_OVREN_H

#include <stdint.h>

#include "logging/log_format.h"
#include "ovren/ovren_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovren_api_t ovren_api_t;
typedef struct ovren_device_t ovren_device_t;

typedef struct ovren_version_t {
  int32_t major;
  int32_t minor;
  int32_t revision;
  int32_t build;
} ovren_version_t;

/* Public stream ids. */
typedef enum ovren_stream_t {
  OVREN_STREAM_GAZE_POINT = 0,
  OVREN_STREAM_GAZE_ORIGIN = 1,
  OVREN_STREAM_EYE_POSITION_NORMALIZED = 2,
  OVREN_STREAM_USER_PRESENCE = 3,
  OVREN_STREAM_HEAD_POSE = 4,
  OVREN_STREAM_GAZE_DATA = 5,
  OVREN_STREAM_DIGITAL_SYNCPORT = 6,
  OVREN_STREAM_DIAGNOSTICS_IMAGE = 7,
  OVREN_STREAM_USER_POSITION_GUIDE = 8,
  OVREN_STREAM_WEARABLE_CONSUMER = 9,
  OVREN_STREAM_WEARABLE_ADVANCED = 10,
  OVREN_STREAM_WEARABLE_FOVEATED_GAZE = 11,
  OVREN_STREAM_RESPONSIVE_GAZE_POINT = 12
} ovren_stream_t;

typedef enum ovren_state_t {
  OVREN_STATE_POWER_SAVE_ACTIVE = 0,
  OVREN_STATE_REMOTE_WAKE_ACTIVE = 1,
  OVREN_STATE_DEVICE_PAUSED = 2,
  OVREN_STATE_EXCLUSIVE_MODE = 3,
  OVREN_STATE_FAULT = 4,
  OVREN_STATE_WARNING = 5,
  OVREN_STATE_CALIBRATION_ID = 6,
  OVREN_STATE_CALIBRATION_ACTIVE = 7
} ovren_state_t;

typedef enum ovren_capability_t {
  OVREN_CAPABILITY_DISPLAY_AREA_WRITABLE = 0,
  OVREN_CAPABILITY_CALIBRATION_2D = 1,
  OVREN_CAPABILITY_CALIBRATION_3D = 2,
  OVREN_CAPABILITY_CALIBRATION_PER_EYE = 4,
  OVREN_CAPABILITY_COMBINED_GAZE_VR = 5,
  OVREN_CAPABILITY_FACE_TYPE = 6,
  OVREN_CAPABILITY_USER_POSITION_GUIDE_XY = 7,
  OVREN_CAPABILITY_USER_POSITION_GUIDE_Z = 8,
  OVREN_CAPABILITY_WEARABLE_LIMITED_IMAGE = 9,
  OVREN_CAPABILITY_WEARABLE_PUPIL_DIAMETER = 10,
  OVREN_CAPABILITY_WEARABLE_PUPIL_POSITION = 11,
  OVREN_CAPABILITY_WEARABLE_EYE_OPENNESS = 12,
  OVREN_CAPABILITY_WEARABLE_3D_GAZE_PER_EYE = 13,
  OVREN_CAPABILITY_WEARABLE_USER_POSITION_GUIDE_XY = 14,
  OVREN_CAPABILITY_WEARABLE_TRACKING_IMPROVEMENTS = 15,
  OVREN_CAPABILITY_WEARABLE_CONVERGENCE_DISTANCE = 16,
  OVREN_CAPABILITY_WEARABLE_IMPROVE_USER_POSITION_HMD = 17,
  OVREN_CAPABILITY_WEARABLE_INCREASE_EYE_RELIEF = 18
} ovren_capability_t;

/* Device-type bits of ovren_enumerate_local_device_urls_ex. */
#define OVREN_DEVICE_MASK_LEGACY_SERVICE 2u   /* "ETDefaultPIPE" names and the network tracker */
#define OVREN_DEVICE_MASK_LOOPBACK 4u         /* a runtime on the loopback address */
#define OVREN_DEVICE_MASK_LEGACY_PIPES 8u     /* named pipes beginning "OVREN-" */
#define OVREN_DEVICE_MASK_DEFAULT 0xFFFFFFFCu /* what ovren_enumerate_local_device_urls uses */

/* Field of use of ovren_device_create. */
#define OVREN_FIELD_OF_USE_INTERACTIVE 1
#define OVREN_FIELD_OF_USE_ANALYTICAL 2

/* Sizes of the device texts. */
#define OVREN_DEVICE_TEXT_SIZE 256
#define OVREN_DEVICE_SHORT_TEXT_SIZE 128
#define OVREN_STATE_TEXT_SIZE 512

/* The connect answer's device-information texts, in this order: texts 1 to 4,
 * texts 6 to 9, text 5, then the build version. */
typedef struct ovren_device_info_t {
  char text_1[OVREN_DEVICE_TEXT_SIZE];
  char text_2[OVREN_DEVICE_TEXT_SIZE];
  char text_3[OVREN_DEVICE_TEXT_SIZE];
  char text_4[OVREN_DEVICE_TEXT_SIZE];
  char text_6[OVREN_DEVICE_SHORT_TEXT_SIZE];
  char text_7[OVREN_DEVICE_SHORT_TEXT_SIZE];
  char text_8[OVREN_DEVICE_SHORT_TEXT_SIZE];
  char text_9[OVREN_DEVICE_SHORT_TEXT_SIZE];
  char text_5[OVREN_DEVICE_TEXT_SIZE];
  char build_version[OVREN_DEVICE_TEXT_SIZE];
} ovren_device_info_t;

/* The raw sample of one time-synchronisation exchange, microseconds. */
typedef struct ovren_timesync_data_t {
  int64_t system_request_time_us;
  int64_t system_response_time_us;
  int64_t device_time_us;
} ovren_timesync_data_t;

typedef struct ovren_point3_t {
  float x;
  float y;
  float z;
} ovren_point3_t;

/* Eight corners in the order in which the tracker delivers them. */
typedef struct ovren_track_box_t {
  ovren_point3_t corners[8];
} ovren_track_box_t;

typedef void (*ovren_url_receiver_t)(const char* url, void* user_data);

ovren_error_t ovren_get_api_version(ovren_version_t* version);

/* allocator and log may be null (the defaults: the runtime heap, no log). */
ovren_error_t ovren_api_create(ovren_api_t** api, const ovren_custom_alloc_t* allocator, const ovren_custom_log_t* log);
ovren_error_t ovren_api_destroy(ovren_api_t* api);
ovren_error_t ovren_system_clock(ovren_api_t* api, int64_t* timestamp_us);

ovren_error_t ovren_enumerate_local_device_urls(ovren_api_t* api, ovren_url_receiver_t receiver, void* user_data);
ovren_error_t ovren_enumerate_local_device_urls_ex(ovren_api_t* api, ovren_url_receiver_t receiver, void* user_data,
                                                   uint32_t device_mask);

/* Waits at most 100 ms for data on any of the devices (all of one api). */
ovren_error_t ovren_wait_for_callbacks(int32_t device_count, ovren_device_t* const* devices);

ovren_error_t ovren_device_create(ovren_api_t* api, const char* url, int32_t field_of_use, ovren_device_t** device);
ovren_error_t ovren_device_destroy(ovren_device_t* device);
ovren_error_t ovren_device_reconnect(ovren_device_t* device);
ovren_error_t ovren_device_process_callbacks(ovren_device_t* device);
ovren_error_t ovren_device_clear_callback_buffers(ovren_device_t* device);

ovren_error_t ovren_update_timesync(ovren_device_t* device);
ovren_error_t ovren_timesync(ovren_device_t* device, ovren_timesync_data_t* timesync);

ovren_error_t ovren_get_device_info(ovren_device_t* device, ovren_device_info_t* info);

/* Boolean values are written as 0 or 1 into a 32-bit int. */
ovren_error_t ovren_get_state_bool(ovren_device_t* device, ovren_state_t state, int32_t* value);
ovren_error_t ovren_get_state_uint32(ovren_device_t* device, ovren_state_t state, uint32_t* value);
/* text: at least OVREN_STATE_TEXT_SIZE characters. */
ovren_error_t ovren_get_state_string(ovren_device_t* device, ovren_state_t state, char* text);

ovren_error_t ovren_capability_supported(ovren_device_t* device, ovren_capability_t capability, int32_t* supported);
ovren_error_t ovren_stream_supported(ovren_device_t* device, ovren_stream_t stream, int32_t* supported);

ovren_error_t ovren_get_track_box(ovren_device_t* device, ovren_track_box_t* track_box);

#ifdef __cplusplus
}
#endif

#endif
