/* The wearable (head-mounted) calls: consumer and advanced data, foveated
 * gaze and the lens configuration. */
#ifndef OVREN_OVREN_WEARABLE_H
#define OVREN_OVREN_WEARABLE_H

#include <stdint.h>

#include "ovren/ovren.h"
#include "ovren/ovren_streams.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One eye of the advanced data. Groups 1 and 2 are the eye's origin and
 * direction vectors, group 3 a scalar, group 4 a two-value position. */
typedef struct ovren_wearable_advanced_eye_t {
  /* Every group has a validity of its own, so one being set says nothing about the next. All
     members are four bytes wide: 18 of them make 72 bytes an eye, with no padding between them. */
  int32_t group_1_validity;
  float group_1_xyz[3];
  int32_t group_2_validity;
  float group_2_xyz[3];
  int32_t group_3_validity;
  float group_3_value;
  int32_t group_4_validity;
  float group_4_xy[2];
  int32_t group_5_validity;
  float group_5_xy[2];
  int32_t flag_6;
  int32_t flag_7;
} ovren_wearable_advanced_eye_t;

/* Embedded in both the consumer and the advanced record, so a change here alters the layout of
   both. Group numbers run on from those of the eyes, 8 to 12, and do not overlap them. */
typedef struct ovren_wearable_combined_t {
  int32_t group_8_validity;
  float group_8_xyz[3];
  int32_t group_9_validity;
  float group_9_xyz[3];
  int32_t group_10_validity;
  uint32_t group_10_value; /* copied unchanged */
  int32_t flag_11;
  int32_t flag_12;
} ovren_wearable_combined_t;

/* The two times are separate values: do not compare or subtract one from the other as if they
   shared a clock. */
typedef struct ovren_wearable_advanced_data_t {
  int64_t device_timestamp_us; /* unconverted */
  int64_t timestamp_us;
  ovren_wearable_advanced_eye_t left;
  ovren_wearable_advanced_eye_t right;
  ovren_wearable_combined_t combined;
} ovren_wearable_advanced_data_t;

/* Group numbers match those of the advanced eye, but the layout does not: group 4 starts at offset
   0 here and at offset 40 there. Convert member by member, not by a cast or one block copy. */
typedef struct ovren_wearable_consumer_eye_t {
  int32_t group_4_validity;
  float group_4_xy[2];
  int32_t group_5_validity;
  float group_5_xy[2];
  int32_t flag_6;
  int32_t flag_7;
} ovren_wearable_consumer_eye_t;

/* Has no device time, so timestamp_us is the first member here and the second in the advanced
   record. */
typedef struct ovren_wearable_consumer_data_t {
  int64_t timestamp_us;
  ovren_wearable_consumer_eye_t left;
  ovren_wearable_consumer_eye_t right;
  ovren_wearable_combined_t combined;
} ovren_wearable_consumer_data_t;

/* Names for the values of tracking_state below. The record itself holds an int32_t because the
   width of a C enum is up to the compiler, and the record's layout must not depend on it. */
typedef enum ovren_wearable_tracking_state_t {
  OVREN_WEARABLE_TRACKING_STATE_0 = 0,
  OVREN_WEARABLE_TRACKING_STATE_1 = 1,
  OVREN_WEARABLE_TRACKING_STATE_2 = 2
} ovren_wearable_tracking_state_t;

typedef struct ovren_wearable_foveated_gaze_t {
  int64_t timestamp_us;
  int32_t tracking_state; /* 0, 1 or 2 */
  float xyz[3];
} ovren_wearable_foveated_gaze_t;

/* Half as many points as the extended form. The two are not interchangeable: a call that fills
   four points would write past the end of this one. */
typedef struct ovren_lens_configuration_t {
  ovren_point3_t points[2];
} ovren_lens_configuration_t;

typedef struct ovren_lens_configuration_extended_t {
  ovren_point3_t points[4];
} ovren_lens_configuration_extended_t;

/* One callback type for each stream, so C++ rejects a callback passed to the wrong subscribe call.
   user_data is the way to hand the callback its own state. */
typedef void (*ovren_wearable_consumer_data_callback_t)(const ovren_wearable_consumer_data_t* data, void* user_data);
typedef void (*ovren_wearable_advanced_data_callback_t)(const ovren_wearable_advanced_data_t* data, void* user_data);
typedef void (*ovren_wearable_foveated_gaze_callback_t)(const ovren_wearable_foveated_gaze_t* data, void* user_data);

/* The matching unsubscribe takes the device alone, so a subscription is identified by its device
   and stream, not by its callback or user_data. */
ovren_error_t ovren_wearable_consumer_data_subscribe(ovren_device_t* device,
                                                     ovren_wearable_consumer_data_callback_t callback, void* user_data);
ovren_error_t ovren_wearable_consumer_data_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_wearable_advanced_data_subscribe(ovren_device_t* device,
                                                     ovren_wearable_advanced_data_callback_t callback, void* user_data);
ovren_error_t ovren_wearable_advanced_data_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_wearable_foveated_gaze_subscribe(ovren_device_t* device,
                                                     ovren_wearable_foveated_gaze_callback_t callback, void* user_data);
ovren_error_t ovren_wearable_foveated_gaze_unsubscribe(ovren_device_t* device);

/* Get and set work on the whole record: to move a single point, get both, change one and set both. */
ovren_error_t ovren_get_lens_configuration(ovren_device_t* device, ovren_lens_configuration_t* configuration);
ovren_error_t ovren_set_lens_configuration(ovren_device_t* device, const ovren_lens_configuration_t* configuration);
/* The answer comes through writable, while the return value tells only whether the question could
   be answered. */
ovren_error_t ovren_lens_configuration_writable(ovren_device_t* device, int32_t* writable);

ovren_error_t ovren_get_lens_configuration_extended(ovren_device_t* device,
                                                    ovren_lens_configuration_extended_t* configuration);
ovren_error_t ovren_set_lens_configuration_extended(ovren_device_t* device,
                                                    const ovren_lens_configuration_extended_t* configuration);
ovren_error_t ovren_lens_configuration_extended_writable(ovren_device_t* device, int32_t* writable);

#ifdef __cplusplus
}
#endif

#endif
