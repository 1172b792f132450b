/* The runtime protocol's in-memory message. A message is a plain record: it
 * can be copied and cleared byte-wise, and the embedded service hands it to
 * the client by pointer, so the layout (bool as one byte, natural alignment)
 * is part of the contract.
 *
 * Blobs in a parsed message point into the bytes it was parsed from. Counts
 * are signed; a reader stores the clamped count it copied. */
#ifndef HXP_HXP_MESSAGE_H
#define HXP_HXP_MESSAGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hxp/hxp_enums.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Protocol revisions and revision-dependent block sizes ---- */

#define HXP_PROTOCOL_REVISION_0 0u
#define HXP_PROTOCOL_REVISION_1 1u
#define HXP_PROTOCOL_REVISION_2 2u
#define HXP_PROTOCOL_REVISION_3 3u
/* Lies above every numbered revision, so it compares as newer than 3, and it still fits a signed
   32-bit number. */
#define HXP_PROTOCOL_REVISION_NEWEST 0x7fffffffu

#define HXP_ADVANCED_GAZE_BLOCK_SIZE_R0 164u
#define HXP_ADVANCED_GAZE_BLOCK_SIZE_R1 172u
#define HXP_DIAGNOSTICS_IMAGE_BLOCK_SIZE_R0 40u
#define HXP_DIAGNOSTICS_IMAGE_BLOCK_SIZE_R1 52u
#define HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R0 172u
/* The 24 bytes over R0 match validity_6 and point_6 for two eyes, with each validity as a 4-byte
   word: 2 * (4 + 8). */
#define HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R1 196u
#define HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R2 212u
/* The 8 bytes over R2 match flag_2 and flag_3 at one 4-byte word each. */
#define HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R3 220u
#define HXP_CONNECT_REQUEST_BLOCK_SIZE_R0 60u
/* The 4 bytes over R0 match the one added field, field_of_use. */
#define HXP_CONNECT_REQUEST_BLOCK_SIZE_R1 64u
#define HXP_CONNECT_RESPONSE_BLOCK_SIZE_R0 152u
#define HXP_CONNECT_RESPONSE_BLOCK_SIZE_R1 168u

/* ---- Record capacities ---- */

#define HXP_TEXT_SIZE 256
#define HXP_SHORT_TEXT_SIZE 128
#define HXP_LONG_TEXT_SIZE 512
#define HXP_IMAGE_NAME_SIZE 10
/* Limits of the fixed arrays in the records below. Changing one moves the fields behind its array
   and so changes the layout that the service and the client share. */
#define HXP_ENUMERATION_VALUE_CAPACITY 32
#define HXP_IMAGE_COLLECTION_FIRST_CAPACITY 10
#define HXP_IMAGE_COLLECTION_SECOND_CAPACITY 64
#define HXP_FACE_CAPACITY 64
#define HXP_DIAGNOSTICS_REGION_CAPACITY 4
#define HXP_WEARABLE_IMAGE_ELEMENT_CAPACITY 4
#define HXP_WEARABLE_KIND_CAPACITY 10
#define HXP_HARDWARE_ENTRY_CAPACITY 4
#define HXP_HARDWARE_FLOAT_LIST_CAPACITY 64
#define HXP_HARDWARE_POINT_CAPACITY 40
/* The record has room for 128 stimulus points; a block carries 32 slots. */
#define HXP_STIMULUS_POINT_CAPACITY 128
#define HXP_STIMULUS_POINT_BLOCK_SLOTS 32
#define HXP_DIAGNOSTIC_IMAGE_CAPACITY 32
#define HXP_LOG_CAPACITY 16
#define HXP_COMPOUND_STREAM_CAPACITY 5

/* Bytes of the hardware-configuration value up to the end of its last field. */
#define HXP_HARDWARE_CONFIGURATION_SIZE 3956u

/* ---- Shared shapes ---- */

typedef struct hxp_point2_t {
  float x;
  float y;
} hxp_point2_t;

typedef struct hxp_point3_t {
  float x;
  float y;
  float z;
} hxp_point3_t;

/* Double precision, unlike the other point shapes. It takes 24 bytes instead of 12, so the two 3D
   shapes cannot stand in for each other. */
typedef struct hxp_point3d_t {
  double x;
  double y;
  double z;
} hxp_point3d_t;

/* A byte range, pointer first. */
typedef struct hxp_blob_t {
  const void* data;
  uint64_t size;
} hxp_blob_t;

/* A byte range, size first (the image records keep this order). */
typedef struct hxp_image_blob_t {
  uint64_t size;
  const void* data;
} hxp_image_blob_t;

/* ---- Stream records ---- */

typedef struct hxp_stream_custom_t {
  uint32_t custom_stream_id;
  /* A payload from a parsed message lives as long as the parsed bytes. One that was allocated and
     put into a message of the service's pool is freed when that message is released. */
  hxp_blob_t payload;
} hxp_stream_custom_t;

typedef struct hxp_stream_headpose_t {
  int64_t timestamp_us;
  bool position_validity;
  hxp_point3_t position;
  /* One flag per rotation component, so some may be usable while others are not. The three flags
     take offsets 24 to 26 and one padding byte follows before the floats at 28. */
  bool rotation_validity[3];
  float rotation[3];
} hxp_stream_headpose_t;

/* Gaze point and responsive gaze point. */
typedef struct hxp_stream_gaze_point_t {
  int64_t timestamp_us;
  bool validity;
  hxp_point2_t position;
} hxp_stream_gaze_point_t;

/* Gaze origin, normalized eye position, wearable entrance pupil position and
 * the user position guide compound. */
typedef struct hxp_stream_eyes_t {
  int64_t timestamp_us;
  bool left_validity;
  hxp_point3_t left;
  bool right_validity;
  hxp_point3_t right;
} hxp_stream_eyes_t;

/* Validity flags come before the value they are numbered with, and each one byte flag is followed
   by three bytes of padding. The record takes 80 bytes. */
typedef struct hxp_advanced_gaze_eye_t {
  bool validity_1;
  hxp_point3_t vector_1;
  bool validity_2;
  hxp_point3_t vector_2;
  bool validity_3;
  hxp_point3_t vector_3;
  /* Has no validity flag of its own, unlike the numbered fields around it. */
  hxp_point2_t point;
  bool validity_4;
  hxp_point3_t vector_4;
  bool validity_5;
  float value_5;
} hxp_advanced_gaze_eye_t;

typedef struct hxp_stream_advanced_gaze_t {
  int64_t timestamp_us;
  hxp_advanced_gaze_eye_t left;
  hxp_advanced_gaze_eye_t right;
} hxp_stream_advanced_gaze_t;

/* Two counted tables and one image. With their fixed capacities the record takes 1464 bytes even
   when both counts are 0, because the arrays are stored in place. */
typedef struct hxp_stream_image_collection_t {
  int64_t timestamp_us;
  uint32_t values_1[6];
  /* Rows of first in use, at most 10. Rows from this index on carry no data. */
  int32_t first_count;
  float first[HXP_IMAGE_COLLECTION_FIRST_CAPACITY][9];
  uint32_t values_2[5];
  /* Counts the rows of second, up to 64, independently of first_count. */
  int32_t second_count;
  float second[HXP_IMAGE_COLLECTION_SECOND_CAPACITY][4];
  /* Copying the record copies this pointer and not the pixels, so a copy is valid only as long as
     the bytes behind the original. */
  hxp_image_blob_t image;
} hxp_stream_image_collection_t;

/* Low-frequency head position and rotation. */
typedef struct hxp_stream_vector_t {
  int64_t timestamp_us;
  bool validity;
  hxp_point3_t vector;
} hxp_stream_vector_t;

typedef struct hxp_face_t {
  float values[4];
  uint32_t value;
  uint32_t kind;
} hxp_face_t;

/* The largest of the stream records: 16 bytes up to the array, then 64 faces of 24 bytes, 1552 in
   all. It thereby sets the size of the stream union. */
typedef struct hxp_stream_multiple_faces_t {
  int64_t timestamp_us;
  bool validity;
  int32_t face_count;
  hxp_face_t faces[HXP_FACE_CAPACITY];
} hxp_stream_multiple_faces_t;

typedef struct hxp_limited_image_t {
  uint32_t value_1;
  uint32_t value_2;
  hxp_image_blob_t image;
} hxp_limited_image_t;

typedef struct hxp_stream_wearable_limited_image_t {
  int64_t timestamp_us;
  uint32_t value;
  /* Two images with separate blobs, so either can have its own size and pointer. */
  hxp_limited_image_t images[2];
} hxp_stream_wearable_limited_image_t;

typedef struct hxp_stream_wearable_foveated_t {
  int64_t timestamp_us;
  uint32_t tracking_state;
  hxp_point3_t vector_1;
  hxp_point3_t vector_2;
  hxp_point3_t vector_3;
  float value;
} hxp_stream_wearable_foveated_t;

typedef struct hxp_diagnostics_region_t {
  float value_0;
  uint32_t value_1;
  uint32_t value_2;
  float value_3;
  uint32_t value_4;
  uint32_t value_5;
  uint32_t value_6;
} hxp_diagnostics_region_t;

typedef struct hxp_stream_diagnostics_image_t {
  int64_t timestamp_us;
  uint32_t value_a;
  uint32_t value_b;
  /* Regions in use, 0 to 4. kind and image follow the full array, so their offsets do not depend
     on this count. */
  int32_t region_count;
  hxp_diagnostics_region_t regions[HXP_DIAGNOSTICS_REGION_CAPACITY];
  uint32_t kind;
  hxp_image_blob_t image;
} hxp_stream_diagnostics_image_t;

/* Primary and secondary camera image. */
typedef struct hxp_stream_camera_image_t {
  int64_t timestamp_us;
  uint32_t values[4];
  hxp_image_blob_t image;
} hxp_stream_camera_image_t;

typedef struct hxp_stream_proximity_t {
  int64_t timestamp_us;
  uint32_t values[3];
} hxp_stream_proximity_t;

/* Wearable diagnostics image and wearable image. */
typedef struct hxp_stream_wearable_image_t {
  int64_t timestamp_us;
  uint32_t value_a;
  uint32_t value_b;
  /* Counts the rows of elements, each five words wide, and not single words. */
  int32_t element_count;
  uint32_t elements[HXP_WEARABLE_IMAGE_ELEMENT_CAPACITY][5];
  hxp_image_blob_t image;
} hxp_stream_wearable_image_t;

/* The members share storage and carry no mark of their own: stream_enum of the package says which
   one may be read. The numbers beside some members are the stream values that use the same record. */
typedef union hxp_stream_union_t {
  hxp_stream_custom_t custom;
  hxp_stream_headpose_t headpose;
  hxp_stream_gaze_point_t gaze_point; /* 3 and 29 */
  hxp_stream_eyes_t eyes;             /* 4, 5 and 27 */
  hxp_stream_advanced_gaze_t advanced_gaze;
  hxp_stream_image_collection_t image_collection;
  hxp_stream_vector_t vector; /* 8 and 9 */
  hxp_stream_multiple_faces_t multiple_faces;
  hxp_stream_wearable_limited_image_t wearable_limited_image;
  hxp_stream_wearable_foveated_t wearable_foveated;
  hxp_stream_diagnostics_image_t diagnostics_image;
  hxp_stream_camera_image_t camera_image; /* 23 and 28 */
  hxp_stream_proximity_t proximity;
  hxp_stream_wearable_image_t wearable_image; /* 30 and 31 */
} hxp_stream_union_t;

/* The union holds 8-byte fields, so with natural alignment it starts at offset 8 and four padding
   bytes follow stream_enum. */
typedef struct hxp_stream_package_t {
  uint32_t stream_enum;
  hxp_stream_union_t stream_union;
} hxp_stream_package_t;

/* ---- Compound stream records ---- */

typedef struct hxp_wearable_eye_t {
  bool validity_1;
  hxp_point3_t vector_1;
  bool validity_2;
  hxp_point3_t vector_2;
  bool validity_3;
  float value_3;
  bool validity_4;
  float value_4;
  bool validity_5;
  hxp_point2_t point_5;
  /* Carried from revision 1. */
  bool validity_6;
  /* Set only when the layout is revision 1 or newer; it takes its meaning from validity_6 directly
     before it. */
  hxp_point2_t point_6;
} hxp_wearable_eye_t;

typedef struct hxp_compound_wearable_t {
  int64_t timestamp_us;
  uint32_t values[2];
  hxp_wearable_eye_t left;
  hxp_wearable_eye_t right;
  bool combined_validity_1;
  hxp_point3_t combined_1;
  bool combined_validity_2;
  hxp_point3_t combined_2;
  /* Carried from revision 2. */
  uint32_t kinds[HXP_WEARABLE_KIND_CAPACITY];
  /* Number of kinds in use, at most 10. It arrives with the array from revision 2 and has no
     meaning in an older layout. */
  int32_t kind_count;
  bool flag_1;
  float value;
  /* Carried from revision 3. */
  bool flag_2;
  bool flag_3;
} hxp_compound_wearable_t;

/* Two points with validity and two plain flags; the advanced variant below carries more per eye,
   so the two records are not interchangeable. */
typedef struct hxp_consumer_eye_t {
  bool validity_1;
  hxp_point2_t point_1;
  bool validity_2;
  hxp_point2_t point_2;
  bool flag_1;
  bool flag_2;
} hxp_consumer_eye_t;

typedef struct hxp_compound_wearable_consumer_t {
  int64_t timestamp_us;
  hxp_consumer_eye_t left;
  hxp_consumer_eye_t right;
  bool validity_1;
  hxp_point3_t vector_1;
  bool validity_2;
  hxp_point3_t vector_2;
  bool validity_3;
  float value_3;
  bool flag_1;
  bool flag_2;
} hxp_compound_wearable_consumer_t;

typedef struct hxp_advanced_eye_t {
  bool validity_1;
  hxp_point3_t vector_1;
  bool validity_2;
  hxp_point3_t vector_2;
  bool validity_3;
  float value_3;
  bool validity_4;
  hxp_point2_t point_4;
  bool validity_5;
  hxp_point2_t point_5;
  bool flag_1;
  bool flag_2;
} hxp_advanced_eye_t;

typedef struct hxp_compound_wearable_advanced_t {
  int64_t timestamp_us;
  hxp_advanced_eye_t left;
  hxp_advanced_eye_t right;
  bool validity_1;
  hxp_point3_t vector_1;
  bool validity_2;
  hxp_point3_t vector_2;
  bool validity_3;
  float value_3;
  bool flag_1;
  bool flag_2;
} hxp_compound_wearable_advanced_t;

/* compound_stream_enum selects the member. The user position guide reuses the record of the single
   eye streams, so code that handles hxp_stream_eyes_t serves both. */
typedef union hxp_compound_stream_union_t {
  hxp_compound_wearable_t wearable;
  hxp_stream_eyes_t user_position_guide_xyz;
  hxp_compound_wearable_consumer_t wearable_consumer;
  hxp_compound_wearable_advanced_t wearable_advanced;
} hxp_compound_stream_union_t;

/* Same shape as hxp_stream_package_t with a separate enumeration: a compound stream number must
   not be looked up as a stream number. */
typedef struct hxp_compound_stream_package_t {
  uint32_t compound_stream_enum;
  hxp_compound_stream_union_t compound_stream_union;
} hxp_compound_stream_package_t;

/* ---- Property values ---- */

typedef struct hxp_display_area_t {
  hxp_point3_t top_left_mm;
  hxp_point3_t top_right_mm;
  hxp_point3_t bottom_left_mm;
} hxp_display_area_t;

typedef struct hxp_lens_configuration_t {
  hxp_point3_t points[2];
} hxp_lens_configuration_t;

/* Four points where hxp_lens_configuration_t has two. The two are separate properties with
   separate union members. */
typedef struct hxp_lens_configuration_extended_t {
  hxp_point3_t points[4];
} hxp_lens_configuration_extended_t;

/* User presence, presence and ambient light level. */
typedef struct hxp_timed_status_t {
  int64_t timestamp_us;
  uint32_t status;
} hxp_timed_status_t;

typedef struct hxp_face_id_state_t {
  uint32_t state;
  uint32_t value;
} hxp_face_id_state_t;

typedef struct hxp_track_box_t {
  hxp_point3_t points[8];
} hxp_track_box_t;

/* 36 bytes: a point, then two groups made of a kind word and two floats. */
typedef struct hxp_stimulus_point_t {
  hxp_point3_t point;
  uint32_t kind_a;
  float values_a[2];
  uint32_t kind_b;
  float values_b[2];
} hxp_stimulus_point_t;

/* The largest property value: 4 + 128 * 36 = 4612 bytes. Since a block carries 32 slots, a count
   above that fits the record but not a block. */
typedef struct hxp_stimulus_points_t {
  int32_t count;
  hxp_stimulus_point_t points[HXP_STIMULUS_POINT_CAPACITY];
} hxp_stimulus_points_t;

/* Each entry takes 744 bytes. The doubles need 8-byte alignment, so four padding bytes follow
   values_1. */
typedef struct hxp_hardware_entry_t {
  uint32_t values_1[3];
  double vector_1[3];
  double matrix[15];
  uint32_t values_2[3];
  /* Elements of list in use, at most 64. With values_2 it fills 16 bytes, so list starts at offset
     176 without a gap. */
  int32_t list_count;
  double list[HXP_HARDWARE_FLOAT_LIST_CAPACITY];
  double vector_2[3];
  double vector_3[3];
  double scalar;
} hxp_hardware_entry_t;

typedef struct hxp_hardware_configuration_t {
  int32_t entry_count;
  hxp_hardware_entry_t entries[HXP_HARDWARE_ENTRY_CAPACITY];
  int32_t point_count;
  hxp_point3d_t points[HXP_HARDWARE_POINT_CAPACITY];
  /* Starts at offset 3952, which is 8 + 4 * 744 for the entries, 8 for point_count with padding
     and 40 * 24 for the points. It ends at 3956, the size given above, while sizeof rounds up to
     3960. */
  uint32_t kind;
} hxp_hardware_configuration_t;

/* property_enum of the enclosing record tells which member is in use. The same union serves
   notifications, set and get messages and the start response, so a new property is added here
   once. */
typedef union hxp_property_union_t {
  hxp_display_area_t display_area;
  /* A bool sets a single byte of the union and leaves the others as they were. Clear the message
     first where whole records are compared or passed on byte-wise. */
  bool power_save_active;
  bool remote_wake_active;
  bool device_paused;
  bool exclusive_mode;
  uint32_t calibration_id;
  bool calibration_active;
  char device_name[HXP_TEXT_SIZE];
  float advanced_gaze_output_frequency;
  hxp_lens_configuration_t lens_configuration;
  hxp_timed_status_t user_presence;
  hxp_hardware_configuration_t hardware_configuration;
  hxp_face_id_state_t face_id_state;
  uint32_t face_id_parameters;
  hxp_track_box_t track_box_combined_gaze;
  uint32_t enabled_eye; /* hxp_eye_enum_t */
  uint32_t field_of_use;
  char display_id[HXP_TEXT_SIZE];
  hxp_stimulus_points_t calibration_stimulus_points;
  hxp_timed_status_t presence;
  char faults[HXP_LONG_TEXT_SIZE];
  char warnings[HXP_LONG_TEXT_SIZE];
  hxp_lens_configuration_extended_t lens_configuration_extended;
  hxp_timed_status_t ambient_light_level;
} hxp_property_union_t;

/* Notification, set request, get request and enumeration request. */
typedef struct hxp_property_t {
  uint32_t property_enum;
  hxp_property_union_t property_union;
} hxp_property_t;

/* Carries no value: after a set the caller learns the result and which property it was for, and
   has to get the property to see its value. */
typedef struct hxp_property_set_response_t {
  uint32_t error;
  uint32_t property_enum;
} hxp_property_set_response_t;

/* Check error before reading the value. The two words in front put the union at offset 8, where
   padding places it in hxp_property_t as well. */
typedef struct hxp_property_get_response_t {
  uint32_t error;
  uint32_t property_enum;
  hxp_property_union_t property_union;
} hxp_property_get_response_t;

typedef struct hxp_property_enumeration_response_t {
  uint32_t error;
  uint32_t property_enum;
  uint32_t values[HXP_ENUMERATION_VALUE_CAPACITY];
  /* Values in use, at most 32. It stands behind the array here, while other records have the count
     in front. */
  int32_t value_count;
} hxp_property_enumeration_response_t;

/* ---- Command records ---- */

typedef struct hxp_connect_request_t {
  /* Ties the connecting command client to a client of the subscription side. */
  uint32_t subscription_client_id;
  uint32_t client_api_version[4];
  struct {
    uint32_t id;
  } process_info;
  hxp_blob_t process_directory; /* UTF-16LE, no terminator */
  hxp_blob_t process_file_name; /* UTF-16LE, no terminator */
  uint32_t field_of_use;        /* carried from revision 1 */
} hxp_connect_request_t;

/* Room for one entry per property, so a list without duplicates always fits. The stream and
   command lists below follow the same rule with their own counts. */
typedef struct hxp_property_list_t {
  uint32_t values[HXP_PROPERTYCOUNT];
  int32_t count;
} hxp_property_list_t;

typedef struct hxp_stream_list_t {
  uint32_t values[HXP_STREAMCOUNT];
  int32_t count;
} hxp_stream_list_t;

typedef struct hxp_command_list_t {
  uint32_t values[HXP_COMMANDCOUNT];
  int32_t count;
} hxp_command_list_t;

/* One compound stream and the single streams belonging to it. stream_count can be lower than what
   the module reported, since streams that are not offered are left out. */
typedef struct hxp_compound_stream_entry_t {
  uint32_t compound_stream;
  uint32_t streams[HXP_STREAMCOUNT];
  int32_t stream_count;
} hxp_compound_stream_entry_t;

typedef struct hxp_compound_stream_list_t {
  hxp_compound_stream_entry_t entries[HXP_COMPOUND_STREAM_CAPACITY];
  int32_t count;
} hxp_compound_stream_list_t;

typedef struct hxp_geometry_mounting_t {
  int32_t int_value;
  float float_value;
  float tilt_deg;
  /* Applied before the tilt, the field after it once the tilt is done. A rotation between them
     means the two offsets cannot simply be added up. */
  hxp_point3_t offset_before_tilt_mm;
  hxp_point3_t offset_after_tilt_mm;
} hxp_geometry_mounting_t;

/* Tells a client in one answer what the device offers. The lists are separate, so a property may
   be notifiable without being readable: the service's tests expect 25 of the first and one of the
   second. */
typedef struct hxp_connect_response_t {
  char build_version[HXP_TEXT_SIZE];
  bool fw_upgrading; /* the device object refuses the device */
  hxp_property_list_t readable_properties;
  hxp_property_list_t writable_properties;
  hxp_property_list_t notifiable_properties;
  hxp_property_list_t enumerable_properties;
  hxp_stream_list_t supported_streams;
  hxp_command_list_t supported_commands;
  hxp_compound_stream_list_t supported_compound_streams;
  char device_info[5][HXP_TEXT_SIZE];                /* texts 1 to 5 */
  char device_info_ext[4][HXP_SHORT_TEXT_SIZE];      /* texts 6 to 9, from revision 1 */
  char device_info_internal[2][HXP_SHORT_TEXT_SIZE]; /* texts 10 and 11 */
  hxp_geometry_mounting_t geometry_mounting;
} hxp_connect_response_t;

typedef struct hxp_custom_command_t {
  uint32_t value;
  hxp_blob_t data;
} hxp_custom_command_t;

/* The eye says which side the point is for, so calibrating both eyes separately takes a request
   for each. */
typedef struct hxp_per_eye_point_t {
  uint32_t eye; /* hxp_eye_enum_t */
  hxp_point2_t point;
} hxp_per_eye_point_t;

/* The data is only referenced and the name is stored in place, in 10 bytes. */
typedef struct hxp_diagnostic_image_t {
  hxp_blob_t data;
  char name[HXP_IMAGE_NAME_SIZE];
} hxp_diagnostic_image_t;

typedef struct hxp_diagnostic_images_t {
  int32_t count;
  hxp_diagnostic_image_t images[HXP_DIAGNOSTIC_IMAGE_CAPACITY];
} hxp_diagnostic_images_t;

typedef struct hxp_log_entry_t {
  char name[HXP_TEXT_SIZE];
  hxp_blob_t data;
} hxp_log_entry_t;

typedef struct hxp_logs_t {
  int32_t count;
  hxp_log_entry_t logs[HXP_LOG_CAPACITY];
} hxp_logs_t;

/* Response to a property-notification start: the property's current value. */
typedef struct hxp_notification_start_response_t {
  uint32_t property_enum;
  hxp_property_union_t property_union;
} hxp_notification_start_response_t;

/* command_enum selects the member. Many commands share a plain 32-bit member under different
   names, so a wrong choice among those still reads a plausible number and goes unnoticed. */
typedef union hxp_command_request_union_t {
  hxp_connect_request_t device_connect;
  hxp_custom_command_t custom_command;
  uint32_t stream;             /* stream start and stop */
  uint32_t property;           /* notification start and stop */
  uint32_t custom_stream_id;   /* custom stream start and stop */
  hxp_point2_t point_2d;       /* collect and discard 2D */
  hxp_point3_t point_3d;       /* collect and discard 3D */
  hxp_blob_t calibration_data; /* calibration apply */
  uint32_t compound_stream;    /* compound stream start and stop */
  uint32_t face_id_value;      /* face-id enroll clear and enroll */
  hxp_per_eye_point_t per_eye; /* per-eye collect and discard */
  uint32_t frame_sequence[2];
  uint32_t algo_box_mode;
} hxp_command_request_union_t;

/* Answers need not mirror their requests: starting a notification sends a property number and gets
   back the number and its current value, which is far larger. */
typedef union hxp_command_response_union_t {
  hxp_connect_response_t device_connect;
  hxp_custom_command_t custom_command;
  uint32_t stream;
  hxp_notification_start_response_t notification_start;
  uint32_t property; /* notification stop */
  uint32_t custom_stream_id;
  hxp_blob_t calibration_data; /* calibration retrieve */
  hxp_diagnostic_images_t diagnostic_images;
  /* A signed 64-bit value. It and the pointers in other members give the union 8-byte alignment. */
  int64_t timestamp_us; /* timestamp get: device clock */
  uint32_t compound_stream;
  hxp_logs_t logs;
  uint32_t face_id_result;
  uint32_t eyes; /* per-eye collect, per-eye compute */
} hxp_command_response_union_t;

/* Has no transaction number of its own; that is in the enclosing message. */
typedef struct hxp_command_request_t {
  uint32_t command_enum;
  hxp_command_request_union_t command_union;
} hxp_command_request_t;

/* error stands outside the union, so a failed command can be reported without any member being
   filled in. */
typedef struct hxp_command_response_t {
  uint32_t error;
  uint32_t command_enum;
  hxp_command_response_union_t command_union;
} hxp_command_response_t;

typedef struct hxp_invalid_operation_t {
  uint32_t error;
} hxp_invalid_operation_t;

/* ---- The message ---- */

typedef union hxp_operation_union_t {
  hxp_invalid_operation_t invalid_operation;
  hxp_stream_package_t stream_package;
  hxp_property_t property_notification;
  hxp_property_t property_set_request;
  hxp_property_set_response_t property_set_response;
  hxp_property_t property_get_request;
  hxp_property_get_response_t property_get_response;
  hxp_property_t property_enumeration_request;
  hxp_property_enumeration_response_t property_enumeration_response;
  hxp_command_request_t command_request;
  hxp_command_response_t command_response;
  hxp_compound_stream_package_t compound_stream_package;
} hxp_operation_union_t;

/* The two words in front put the union at offset 8 without padding. All bytes 0 is a defined
   state, an invalid operation with error 0, and that is how the pool hands a message out. */
typedef struct hxp_message_t {
  /* Kept outside the union, so it can be read before the kind of operation is known. */
  uint32_t transaction_id;
  uint32_t operation_enum; /* hxp_operation_enum_t */
  hxp_operation_union_t operation_union;
} hxp_message_t;

#ifdef __cplusplus
}
#endif

#endif
