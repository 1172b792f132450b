/* Internal stream ids and the sample records of the internal and diagnostic
 * streams, and the records of the presence-like and face-identification
 * property callbacks. As in ovren_streams.h every timestamp_us is system time,
 * a device_timestamp_us is the device's own, and records (with the data their
 * pointers name) live only during the callback. */
#ifndef OVREN_OVREN_INTERNAL_STREAMS_H
#define OVREN_OVREN_INTERNAL_STREAMS_H

#include <stdint.h>

#include "ovren/ovren.h"
#include "ovren/ovren_streams.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ovren_internal_stream_t {
  OVREN_INTERNAL_STREAM_LEGACY_0 = 0, /* legacy trackers only */
  OVREN_INTERNAL_STREAM_LEGACY_1 = 1, /* legacy trackers only */
  OVREN_INTERNAL_STREAM_CUSTOM = 2,
  OVREN_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_ROTATION = 3,
  OVREN_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_POSITION = 4,
  OVREN_INTERNAL_STREAM_MULTIPLE_FACES = 5,
  OVREN_INTERNAL_STREAM_IMAGE_COLLECTION = 6,
  OVREN_INTERNAL_STREAM_WEARABLE_LIMITED_IMAGE = 7,
  OVREN_INTERNAL_STREAM_SECONDARY_CAMERA_IMAGE = 8,
  OVREN_INTERNAL_STREAM_PROXIMITY_DATA_COLLECTION = 9,
  OVREN_INTERNAL_STREAM_WEARABLE_ENTRANCE_PUPIL_POSITION = 10,
  OVREN_INTERNAL_STREAM_PRIMARY_CAMERA_IMAGE = 11,
  OVREN_INTERNAL_STREAM_WEARABLE_DIAGNOSTICS_IMAGE = 13,
  OVREN_INTERNAL_STREAM_WEARABLE_IMAGE = 14
} ovren_internal_stream_t;

/* The validities are the device's bytes, unchanged. */
typedef struct ovren_entrance_pupil_position_t {
  int64_t device_timestamp_us;
  int64_t timestamp_us;
  int32_t left_validity;
  float left_xyz[3];
  int32_t right_validity;
  float right_xyz[3];
} ovren_entrance_pupil_position_t;

typedef struct ovren_proximity_data_t {
  int64_t device_timestamp_us;
  int64_t timestamp_us;
  uint32_t values[3];
} ovren_proximity_data_t;

#define OVREN_MULTIPLE_FACES_CAPACITY 64

typedef struct ovren_face_t {
  float values[4];
  uint32_t value;
  int32_t kind; /* 0, 1 or 2 */
} ovren_face_t;

typedef struct ovren_multiple_faces_t {
  int64_t device_timestamp_us;
  int64_t timestamp_us;
  int32_t validity;
  int32_t face_count; /* at most OVREN_MULTIPLE_FACES_CAPACITY */
  ovren_face_t faces[OVREN_MULTIPLE_FACES_CAPACITY];
} ovren_multiple_faces_t;

/* The image records name their image bytes as {size, data}. */
typedef struct ovren_wearable_limited_image_t {
  int64_t timestamp_us;
  uint32_t value;
  uint32_t first_value_1;
  uint32_t first_value_2;
  uint64_t first_size;
  uint64_t first_data; /* address of the bytes */
  uint32_t second_value_1;
  uint32_t second_value_2;
  uint64_t second_size;
  uint64_t second_data;
} ovren_wearable_limited_image_t;

#define OVREN_DIAGNOSTICS_IMAGE_REGIONS 4

typedef struct ovren_diagnostics_image_t {
  int64_t device_timestamp_us;
  int64_t timestamp_us;
  uint32_t value_a;
  uint32_t value_b;
  uint32_t region_count; /* at most OVREN_DIAGNOSTICS_IMAGE_REGIONS */
  uint32_t regions[OVREN_DIAGNOSTICS_IMAGE_REGIONS][7];
  int32_t kind; /* 0, 1 or 2 */
  uint64_t image_size;
  uint64_t image_data;
} ovren_diagnostics_image_t;

#define OVREN_WEARABLE_IMAGE_ELEMENTS 4

/* Wearable diagnostics image and wearable image. */
typedef struct ovren_wearable_image_t {
  int64_t device_timestamp_us;
  int64_t timestamp_us;
  uint32_t value_a;
  uint32_t value_b;
  uint32_t element_count; /* at most OVREN_WEARABLE_IMAGE_ELEMENTS */
  uint32_t elements[OVREN_WEARABLE_IMAGE_ELEMENTS][5];
  uint64_t image_size;
  uint64_t image_data;
} ovren_wearable_image_t;

#define OVREN_IMAGE_COLLECTION_FIRST_CAPACITY 10
#define OVREN_IMAGE_COLLECTION_SECOND_CAPACITY 64

typedef struct ovren_image_collection_first_t {
  uint32_t id;
  float x;
  float y;
  uint32_t values[6];
} ovren_image_collection_first_t;

typedef struct ovren_image_collection_second_t {
  uint32_t values[3];
  float value;
} ovren_image_collection_second_t;

typedef struct ovren_image_collection_t {
  int64_t device_timestamp_us;
  int64_t timestamp_us;
  uint32_t values_1[6];
  uint32_t first_count; /* at most OVREN_IMAGE_COLLECTION_FIRST_CAPACITY */
  ovren_image_collection_first_t first[OVREN_IMAGE_COLLECTION_FIRST_CAPACITY];
  uint32_t values_2[5];
  uint32_t second_count; /* at most OVREN_IMAGE_COLLECTION_SECOND_CAPACITY */
  ovren_image_collection_second_t second[OVREN_IMAGE_COLLECTION_SECOND_CAPACITY];
  uint64_t image_size;
  uint64_t image_data;
} ovren_image_collection_t;

/* Presence and ambient light level. */
typedef struct ovren_presence_data_t {
  int64_t timestamp_us;
  int32_t value; /* 0, 1 or 2 */
} ovren_presence_data_t;

typedef struct ovren_face_id_state_t {
  int32_t state; /* 0 to 4 */
  uint32_t value;
} ovren_face_id_state_t;

typedef struct ovren_face_id_parameters_t {
  uint32_t value;
} ovren_face_id_parameters_t;

#ifdef __cplusplus
}
#endif

#endif
