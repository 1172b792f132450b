/* Sample records of the device-client streams, their subscriptions and the
 * notifications callback. Every timestamp_us is system time (the device time
 * plus the device's clock offset); a validity is 1 valid, 0 invalid. Records
 * live only during the callback: copy what you keep. */
#ifndef OVREN_OVREN_STREAMS_H
#define OVREN_OVREN_STREAMS_H

#include <stdint.h>

#include "ovren/ovren.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovren_gaze_point_t {
  int64_t timestamp_us;
  /* Test this before using position_xy; an invalid sample still has a timestamp and still occupies
     the full record. */
  int32_t validity;
  float position_xy[2];
} ovren_gaze_point_t;

/* Each eye has its own validity, so one can be usable while the other is not. Code that averages
   the eyes has to handle one valid eye as well as two or none. */
typedef struct ovren_gaze_origin_t {
  int64_t timestamp_us;
  int32_t left_validity;
  float left_xyz[3];
  int32_t right_validity;
  float right_xyz[3];
} ovren_gaze_origin_t;

/* Has the same member layout as the gaze origin and the user position guide but is a distinct
   type, which lets the compiler reject a callback registered for the wrong stream. */
typedef struct ovren_eye_position_normalized_t {
  int64_t timestamp_us;
  int32_t left_validity;
  float left_xyz[3];
  int32_t right_validity;
  float right_xyz[3];
} ovren_eye_position_normalized_t;

typedef struct ovren_user_position_guide_t {
  int64_t timestamp_us;
  int32_t left_validity;
  float left_xyz[3];
  int32_t right_validity;
  float right_xyz[3];
} ovren_user_position_guide_t;

typedef struct ovren_head_pose_t {
  int64_t timestamp_us;
  int32_t position_validity;
  float position_xyz[3];
  /* Rotation is validated per axis while the position has one flag for all three coordinates. With
     flags {1, 0, 1}, rotation_xyz[0] and rotation_xyz[2] may be used and rotation_xyz[1] may not. */
  int32_t rotation_validity_xyz[3];
  float rotation_xyz[3];
} ovren_head_pose_t;

/* One validity covers the whole vector, unlike the per-axis rotation flags of the head pose. Both
   low-frequency head streams in ovren_internal.h deliver this record. */
typedef struct ovren_head_vector_t {
  int64_t timestamp_us;
  int32_t validity;
  float xyz[3];
} ovren_head_vector_t;

/* One eye of ovren_gaze_data_t: five groups in the package's order. Group 3
 * carries the eye's normalised display gaze point in position_xy. */
typedef struct ovren_gaze_data_eye_t {
  int32_t group_1_validity;
  float group_1_xyz[3];
  int32_t group_2_validity;
  float group_2_xyz[3];
  int32_t group_3_validity;
  float group_3_xyz[3];
  /* Belongs to group 3, so group_3_validity is the flag to test before reading it. */
  float position_xy[2];
  int32_t group_4_validity;
  float group_4_xyz[3];
  int32_t group_5_validity;
  /* An integer where the other groups hold float coordinates, so it must not be read or scaled as
     one of them. */
  uint32_t group_5_value; /* copied unchanged */
} ovren_gaze_data_eye_t;

typedef struct ovren_gaze_data_t {
  /* Runs on the device's clock, while the next field is the same instant on the system clock. With
     an offset of 500, a device time of 1000 gives a timestamp_us of 1500; never subtract one kind
     from the other to get a duration. */
  int64_t device_timestamp_us; /* unconverted */
  int64_t timestamp_us;
  ovren_gaze_data_eye_t left;
  ovren_gaze_data_eye_t right;
} ovren_gaze_data_t;

/* Not a truth value: away is 1 and present is 2, so a plain non-zero test would count an absent
   user as present. Compare with the named value. */
typedef enum ovren_user_presence_status_t {
  OVREN_USER_PRESENCE_STATUS_UNKNOWN = 0,
  OVREN_USER_PRESENCE_STATUS_AWAY = 1,
  OVREN_USER_PRESENCE_STATUS_PRESENT = 2
} ovren_user_presence_status_t;

/* The id lets one callback serve several custom streams. Copying the struct copies the pointer and
   not the bytes, so a subscriber that keeps a sample must copy data_size bytes too. */
typedef struct ovren_custom_stream_data_t {
  uint32_t custom_stream_id;
  uint64_t data_size;
  const void* data; /* valid during the callback only */
} ovren_custom_stream_data_t;

/* Primary and secondary camera image. */
typedef struct ovren_camera_image_t {
  int64_t timestamp_us;
  uint32_t field_1;
  uint32_t field_2;
  uint32_t field_3;
  uint32_t field_4;
  uint64_t field_5;
  uint64_t field_6;
} ovren_camera_image_t;

/* Notification types and value types of ovren_notification_t. */
typedef enum ovren_notification_type_t {
  OVREN_NOTIFICATION_TYPE_CALIBRATION_ACTIVE = 0,
  OVREN_NOTIFICATION_TYPE_EXCLUSIVE_MODE = 1,
  OVREN_NOTIFICATION_TYPE_TRACK_BOX = 2,
  OVREN_NOTIFICATION_TYPE_DISPLAY_AREA = 3,
  OVREN_NOTIFICATION_TYPE_OUTPUT_FREQUENCY = 4,
  OVREN_NOTIFICATION_TYPE_POWER_SAVE = 5,
  OVREN_NOTIFICATION_TYPE_DEVICE_PAUSED = 6,
  /* The numbering skips 7, so a table indexed by type needs 13 slots with an empty one, not 12. */
  OVREN_NOTIFICATION_TYPE_CALIBRATION_ID = 8,
  OVREN_NOTIFICATION_TYPE_ENABLED_EYE = 9,
  OVREN_NOTIFICATION_TYPE_FAULTS = 10,
  OVREN_NOTIFICATION_TYPE_WARNINGS = 11,
  OVREN_NOTIFICATION_TYPE_FACE_TYPE = 12
} ovren_notification_type_t;

/* Tells which member of the union in ovren_notification_t holds the value; with the value NONE
   there is no member to read. */
typedef enum ovren_notification_value_type_t {
  OVREN_NOTIFICATION_VALUE_TYPE_NONE = 0,
  OVREN_NOTIFICATION_VALUE_TYPE_FLOAT = 1,
  OVREN_NOTIFICATION_VALUE_TYPE_STATE = 2,
  OVREN_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA = 3,
  OVREN_NOTIFICATION_VALUE_TYPE_UINT32 = 4,
  OVREN_NOTIFICATION_VALUE_TYPE_ENABLED_EYE = 5,
  OVREN_NOTIFICATION_VALUE_TYPE_STRING = 6
} ovren_notification_value_type_t;

/* Sizes the string inside the union, so every notification takes at least 520 bytes, 8 for the two
   type fields and 512 for the union, even when it carries a single float. */
#define OVREN_NOTIFICATION_STRING_SIZE 512

/* Three corners of the display in millimetres in the device's coordinate
 * system. */
typedef struct ovren_display_area_t {
  /* Three corners fix the plane, size and tilt; the fourth follows as top right plus bottom left
     minus top left. With (-250, 300, 0), (250, 300, 0) and (-250, 0, 0) the bottom right corner is
     (250, 0, 0). */
  ovren_point3_t top_left_mm;
  ovren_point3_t top_right_mm;
  ovren_point3_t bottom_left_mm;
} ovren_display_area_t;

typedef struct ovren_notification_t {
  int32_t type;       /* ovren_notification_type_t */
  int32_t value_type; /* ovren_notification_value_type_t */
  /* Choose the member by value_type before reading. The members share storage, so the wrong one
     gives nonsense without any error: the bytes of the float 1.0 seen as an integer are
     1065353216. */
  union {
    float float_value;
    int32_t state; /* 1 set, 0 clear */
    ovren_display_area_t display_area;
    uint32_t uint_value;
    int32_t enabled_eye; /* ovren_enabled_eye_t */
    char string[OVREN_NOTIFICATION_STRING_SIZE];
  } value;
} ovren_notification_t;

/* Used by the gaze point and the responsive gaze point streams; the record does not name its
   stream, so a shared function needs different user_data for each. */
typedef void (*ovren_gaze_point_callback_t)(const ovren_gaze_point_t* gaze_point, void* user_data);
typedef void (*ovren_gaze_origin_callback_t)(const ovren_gaze_origin_t* gaze_origin, void* user_data);
typedef void (*ovren_eye_position_normalized_callback_t)(const ovren_eye_position_normalized_t* eye_position,
                                                         void* user_data);
typedef void (*ovren_head_pose_callback_t)(const ovren_head_pose_t* head_pose, void* user_data);
typedef void (*ovren_gaze_data_callback_t)(const ovren_gaze_data_t* gaze_data, void* user_data);
/* Status and time come as plain arguments, so they can be kept without copying a record. */
typedef void (*ovren_user_presence_callback_t)(ovren_user_presence_status_t status, int64_t timestamp_us,
                                               void* user_data);
typedef void (*ovren_user_position_guide_callback_t)(const ovren_user_position_guide_t* guide, void* user_data);
/* Serves the primary and the secondary camera alike, and the image record has no camera id to
   separate them. */
typedef void (*ovren_camera_image_callback_t)(const ovren_camera_image_t* image, void* user_data);
typedef void (*ovren_notifications_callback_t)(const ovren_notification_t* notification, void* user_data);

/* The pointer in user_data is handed back with each sample, so what it points to must outlive the
   subscription and not just this call. */
ovren_error_t ovren_gaze_point_subscribe(ovren_device_t* device, ovren_gaze_point_callback_t callback, void* user_data);
ovren_error_t ovren_gaze_point_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_gaze_origin_subscribe(ovren_device_t* device, ovren_gaze_origin_callback_t callback,
                                          void* user_data);
ovren_error_t ovren_gaze_origin_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_eye_position_normalized_subscribe(ovren_device_t* device,
                                                      ovren_eye_position_normalized_callback_t callback,
                                                      void* user_data);
ovren_error_t ovren_eye_position_normalized_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_head_pose_subscribe(ovren_device_t* device, ovren_head_pose_callback_t callback, void* user_data);
ovren_error_t ovren_head_pose_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_gaze_data_subscribe(ovren_device_t* device, ovren_gaze_data_callback_t callback, void* user_data);
ovren_error_t ovren_gaze_data_unsubscribe(ovren_device_t* device);

/* A subscription of its own beside the ordinary gaze point, with its own unsubscribe call,
   although both use one callback type. */
ovren_error_t ovren_responsive_gaze_point_subscribe(ovren_device_t* device, ovren_gaze_point_callback_t callback,
                                                    void* user_data);
ovren_error_t ovren_responsive_gaze_point_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_user_presence_subscribe(ovren_device_t* device, ovren_user_presence_callback_t callback,
                                            void* user_data);
ovren_error_t ovren_user_presence_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_user_position_guide_subscribe(ovren_device_t* device, ovren_user_position_guide_callback_t callback,
                                                  void* user_data);
ovren_error_t ovren_user_position_guide_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_primary_camera_image_subscribe(ovren_device_t* device, ovren_camera_image_callback_t callback,
                                                   void* user_data);
ovren_error_t ovren_primary_camera_image_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_secondary_camera_image_subscribe(ovren_device_t* device, ovren_camera_image_callback_t callback,
                                                     void* user_data);
ovren_error_t ovren_secondary_camera_image_unsubscribe(ovren_device_t* device);

/* Takes no filter: one callback receives the different notification types, so it has to branch on
   type and pass over those it does not handle. */
ovren_error_t ovren_notifications_subscribe(ovren_device_t* device, ovren_notifications_callback_t callback,
                                            void* user_data);
ovren_error_t ovren_notifications_unsubscribe(ovren_device_t* device);

#ifdef __cplusplus
}
#endif

#endif
