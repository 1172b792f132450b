/* The legacy platform module: one legacy tracker (and, when it runs, the local
 * services process) served through plain platmod_ functions to the device
 * core and the embedded runtime service.
 *
 * The module lives in the caller's block (platmod_create) and starts no
 * thread: every function runs on the calling thread. Tracker and services
 * data reach it inside platmod_process, which copies them into fixed rings
 * and then hands every ring entry to the subscriber of its stream, on the
 * same thread, with the module's locks held (a subscriber may call back into
 * the module on that thread). Records handed to subscribers and receivers are
 * valid only during the call.
 *
 * Every platmod_ function takes the module first and, except the lifecycle
 * functions, a device handle second, which this module ignores (it serves one
 * device, handle 0); it answers a platmod_error_t. The features only legacy
 * trackers have, which only the device core calls, are in platmod_qlp.h.
 * Failures are logged once, at level 0, through the owner log record of the
 * create parameters; parameter errors of create and start are answered
 * without a line. */
#ifndef LEGACY_QLP_PLATMOD_H
#define LEGACY_QLP_PLATMOD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "logging/log_format.h"
#include "tracker.h"
#include "transport/transport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLATMOD_API_VERSION 56

/* The block the device core gives each module, the least a module accepts,
 * and the part of the module in which the tracker client lives. */
#define PLATMOD_CORE_BLOCK_SIZE 245760u
#define PLATMOD_MIN_SIZE 239760u
#define PLATMOD_TRACKER_AREA_SIZE 64000u

#define PLATMOD_TEXT_SIZE 256
#define PLATMOD_SHORT_TEXT_SIZE 128
#define PLATMOD_UUID_TEXT_SIZE 37
#define PLATMOD_DEVICE_NAME_SIZE 64
#define PLATMOD_STATUS_TEXT_SIZE 512
#define PLATMOD_ID_LIST_CAPACITY 256
#define PLATMOD_COMPOUND_MEMBER_CAPACITY 32
#define PLATMOD_COMPOUND_STREAM_CAPACITY 256

typedef struct platmod_t platmod_t;

typedef enum platmod_error_t
#ifdef __cplusplus
    : uint32_t
#endif
{ PLATMOD_ERROR_NO_ERROR = 0,
  PLATMOD_ERROR_INTERNAL = 1,
  PLATMOD_ERROR_INVALID_PARAMETER = 2,
  PLATMOD_ERROR_NOT_SUPPORTED = 3,
  PLATMOD_ERROR_NOT_AVAILABLE = 4,
  PLATMOD_ERROR_ALREADY_SUBSCRIBED = 5,
  PLATMOD_ERROR_NOT_SUBSCRIBED = 6,
  PLATMOD_ERROR_CONNECTION_FAILED = 7,
  PLATMOD_ERROR_CALIBRATION_IN_PROGRESS = 8,
  PLATMOD_ERROR_CALIBRATION_NOT_STARTED = 9,
  PLATMOD_ERROR_OPERATION_FAILED = 10,
  PLATMOD_ERROR_UNAUTHORIZED = 11 } platmod_error_t;

/* The value's name, e.g. "PLATMOD_ERROR_NOT_SUPPORTED"; other values give
 * "Undefined platmod error (0x%x)." in a per-thread 64-character buffer valid
 * until the same thread's next such call. */
const char* platmod_error_string(platmod_error_t error);

typedef enum platmod_property_t {
  PLATMOD_PROPERTY_DISPLAY_AREA = 0,
  PLATMOD_PROPERTY_TRACK_BOX = 1,
  PLATMOD_PROPERTY_DEVICE_PAUSED = 2,
  PLATMOD_PROPERTY_DEVICE_NAME = 3,
  PLATMOD_PROPERTY_LENS_CONFIGURATION = 4,
  PLATMOD_PROPERTY_CALIBRATION_ACTIVE = 5,
  PLATMOD_PROPERTY_CALIBRATION_ID = 6,
  PLATMOD_PROPERTY_REMOTE_WAKE_ACTIVE = 7,
  PLATMOD_PROPERTY_POWER_SAVE_ACTIVE = 8,
  PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY = 9,
  PLATMOD_PROPERTY_HARDWARE_CONFIGURATION = 10,
  PLATMOD_PROPERTY_ENABLED_EYE = 11,
  PLATMOD_PROPERTY_FACE_ID_STATE = 12,
  PLATMOD_PROPERTY_FACE_ID_PARAMETERS = 13,
  PLATMOD_PROPERTY_EXCLUSIVE_MODE = 14,
  PLATMOD_PROPERTY_UNUSED_15 = 15,
  PLATMOD_PROPERTY_DISPLAY_ID = 16,
  PLATMOD_PROPERTY_CALIBRATION_STIMULUS_POINTS = 17,
  PLATMOD_PROPERTY_PRESENCE = 18,
  PLATMOD_PROPERTY_FAULTS = 19,
  PLATMOD_PROPERTY_WARNINGS = 20,
  PLATMOD_PROPERTY_LENS_CONFIGURATION_EXTENDED = 21,
  PLATMOD_PROPERTY_AMBIENT_LIGHT_LEVEL = 22
} platmod_property_t;

typedef enum platmod_stream_t {
  PLATMOD_STREAM_CUSTOM = 0,
  PLATMOD_STREAM_HEAD_POSE = 1,
  PLATMOD_STREAM_LOW_FREQ_HEAD_POSITION = 2,
  PLATMOD_STREAM_LOW_FREQ_HEAD_ROTATION = 3,
  PLATMOD_STREAM_GAZE_POINT = 4,
  PLATMOD_STREAM_GAZE_ORIGIN = 5,
  PLATMOD_STREAM_EYE_POSITION_NORMALIZED = 6,
  PLATMOD_STREAM_ADVANCED_GAZE = 7,
  PLATMOD_STREAM_USER_PRESENCE = 8,
  PLATMOD_STREAM_WEARABLE_PUPIL_DIAMETER = 9,
  PLATMOD_STREAM_WEARABLE_PUPIL_POSITION = 10,
  PLATMOD_STREAM_WEARABLE_EYE_OPENNESS = 11,
  PLATMOD_STREAM_WEARABLE_3D_GAZE_PER_EYE = 12,
  PLATMOD_STREAM_WEARABLE_3D_GAZE_COMBINED = 13,
  PLATMOD_STREAM_IMAGE_COLLECTION = 14,
  PLATMOD_STREAM_MULTIPLE_FACES = 15,
  PLATMOD_STREAM_USER_POSITION_GUIDE_XY = 16,
  PLATMOD_STREAM_USER_POSITION_GUIDE_Z = 17,
  PLATMOD_STREAM_WEARABLE_LIMITED_IMAGE = 18,
  PLATMOD_STREAM_DIAGNOSTICS_IMAGE = 19,
  PLATMOD_STREAM_WEARABLE_FOVEATED = 20,
  PLATMOD_STREAM_WEARABLE_TRACKING_IMPROVEMENTS = 21,
  PLATMOD_STREAM_WEARABLE_CONVERGENCE_DISTANCE = 22,
  PLATMOD_STREAM_SECONDARY_CAMERA_IMAGE = 23,
  PLATMOD_STREAM_WEARABLE_IMPROVE_USER_POSITION = 24,
  PLATMOD_STREAM_WEARABLE_INCREASE_EYE_RELIEF = 25,
  PLATMOD_STREAM_PROXIMITY_DATA_COLLECTION = 26,
  PLATMOD_STREAM_WEARABLE_ENTRANCE_PUPIL_POSITION = 27,
  PLATMOD_STREAM_PRIMARY_CAMERA_IMAGE = 28,
  PLATMOD_STREAM_RESPONSIVE_GAZE_POINT = 29,
  PLATMOD_STREAM_WEARABLE_DIAGNOSTICS_IMAGE = 30,
  PLATMOD_STREAM_WEARABLE_IMAGE = 31
} platmod_stream_t;

typedef enum platmod_compound_stream_t {
  PLATMOD_COMPOUND_STREAM_WEARABLE = 0,
  PLATMOD_COMPOUND_STREAM_WEARABLE_CONSUMER = 1,
  PLATMOD_COMPOUND_STREAM_WEARABLE_ADVANCED = 2,
  PLATMOD_COMPOUND_STREAM_USER_POSITION_GUIDE = 3
} platmod_compound_stream_t;

typedef enum platmod_command_t {
  PLATMOD_COMMAND_CALIBRATION_RETRIEVE = 0,
  PLATMOD_COMMAND_CALIBRATION_APPLY = 1,
  PLATMOD_COMMAND_CALIBRATION_CLEAR = 2,
  PLATMOD_COMMAND_CALIBRATION_START = 3,
  PLATMOD_COMMAND_CALIBRATION_STOP = 4,
  PLATMOD_COMMAND_CALIBRATION_COLLECT_DATA_2D = 5,
  PLATMOD_COMMAND_CALIBRATION_DISCARD_DATA_2D = 6,
  PLATMOD_COMMAND_CALIBRATION_COLLECT_DATA_3D = 7,
  PLATMOD_COMMAND_CALIBRATION_DISCARD_DATA_3D = 8,
  PLATMOD_COMMAND_CALIBRATION_COMPUTE_AND_APPLY = 9,
  PLATMOD_COMMAND_CUSTOM_COMMAND = 10,
  PLATMOD_COMMAND_TIMESTAMP_GET = 11,
  PLATMOD_COMMAND_DIAGNOSTIC_IMAGES_RETRIEVE = 14,
  PLATMOD_COMMAND_LOG_FILES_RETRIEVE = 15,
  PLATMOD_COMMAND_FACE_ID_ENROLL_CLEAR = 16,
  PLATMOD_COMMAND_FACE_ID_ENROLL = 17,
  PLATMOD_COMMAND_CALIBRATION_COLLECT_DATA_PER_EYE_2D = 18,
  PLATMOD_COMMAND_CALIBRATION_DISCARD_DATA_PER_EYE_2D = 19,
  PLATMOD_COMMAND_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE = 20,
  PLATMOD_COMMAND_FORCE_FRAME_SEQUENCE = 21,
  PLATMOD_COMMAND_SET_ALGO_BOX_MODE = 22
} platmod_command_t;

/* Eye codes of the enabled eye and of the per-eye calibration. */
typedef enum platmod_eye_t { PLATMOD_EYE_LEFT = 0, PLATMOD_EYE_RIGHT = 1, PLATMOD_EYE_BOTH = 2 } platmod_eye_t;

/* ---- create parameters and start hooks ---- */

typedef struct platmod_config_t {
  const void* log_context; /* owner record (logging_owner_t form): every module line goes there */
  ovren_custom_alloc_t allocator;
  const char* url;       /* tracker URL, under 256 characters */
  const char* device_id; /* unique device id, under 256 characters */
  void* memory;          /* becomes the module, 8-aligned */
  uint64_t memory_size;  /* at least PLATMOD_MIN_SIZE */
} platmod_config_t;

/* One entry of the embedder's log-file list. */
typedef struct platmod_log_file_t {
  char name[256];
  const void* data;
  uint64_t size;
} platmod_log_file_t;

typedef struct platmod_log_file_list_t {
  uint32_t count;
  const platmod_log_file_t* entries;
} platmod_log_file_list_t;

typedef void (*platmod_log_files_receiver_t)(const platmod_log_file_list_t* list, void* receiver_context);
typedef void (*platmod_log_func_t)(uint32_t level, const char* text, void* context);
typedef void (*platmod_query_log_files_func_t)(void* context, platmod_log_files_receiver_t receiver,
                                               void* receiver_context);

/* Kept by the module; the legacy module calls neither function. */
typedef struct platmod_logging_t {
  platmod_log_func_t log_func; /* required */
  platmod_query_log_files_func_t query_log_files;
  void* context;
} platmod_logging_t;

typedef struct platmod_id_list_t {
  int32_t ids[PLATMOD_ID_LIST_CAPACITY];
  uint32_t count;
} platmod_id_list_t;

typedef struct platmod_compound_stream_record_t {
  uint32_t compound_stream;                           /* platmod_compound_stream_t */
  uint32_t members[PLATMOD_COMPOUND_MEMBER_CAPACITY]; /* platmod_stream_t */
  uint32_t member_count;
} platmod_compound_stream_record_t;

/* The device record that platmod_start reports; everything not named by the
 * module is zero. */
typedef struct platmod_device_list_changed_data_t {
  uint32_t state; /* 0 present, 1 removed */
  uint32_t firmware_upgrading;
  char unique_id[PLATMOD_TEXT_SIZE];
  uint32_t lists_valid;
  platmod_id_list_t readable_properties;
  platmod_id_list_t settable_properties;
  platmod_id_list_t subscribable_properties;
  platmod_id_list_t enumerable_properties;
  platmod_id_list_t supported_streams;
  platmod_id_list_t supported_commands;
  platmod_compound_stream_record_t compound_streams[PLATMOD_COMPOUND_STREAM_CAPACITY];
  uint32_t compound_stream_count;
  platmod_id_list_t additional_ids;
  uint32_t device_info_valid;
  char device_info[4][PLATMOD_TEXT_SIZE]; /* the tracker's four device-information texts */
  char reserved_text[PLATMOD_SHORT_TEXT_SIZE];
  char property_text_1[PLATMOD_TEXT_SIZE];
  char further_texts[4][PLATMOD_SHORT_TEXT_SIZE];
  char property_text_2[PLATMOD_SHORT_TEXT_SIZE];
  char property_text_3[PLATMOD_SHORT_TEXT_SIZE];
  uint32_t geometry_valid;
  uint32_t geometry_value_1;
  float geometry_value_2;
  float geometry_value_3;
  float geometry_point_1[3];
  float geometry_point_2[3];
  uint32_t device_category; /* 0, 1 head-mounted, 2 older screen-based */
} platmod_device_list_changed_data_t;

typedef void (*platmod_device_list_change_callback_t)(platmod_t* module, uint64_t device,
                                                      const platmod_device_list_changed_data_t* data, void* user_data);

typedef struct platmod_device_list_changed_t {
  platmod_device_list_change_callback_t callback;
  void* user_data;
} platmod_device_list_changed_t;

/* The objects a waiting thread waits on between process steps. */
typedef struct platmod_wait_objects_t {
  transport_wait_object_t* tracker_transport; /* data from the tracker */
  transport_wait_object_t* operation_waiting; /* another thread wants the lent tracker lock */
  transport_wait_object_t* operation_done;    /* the tracker lock was given back */
  transport_wait_object_t* data_processed;    /* a stream or notification packet was queued */
  transport_wait_object_t* services;          /* services subscription channel, or null */
  uint8_t lock_lent;                          /* 1 when the tracker lock is lent to the caller */
} platmod_wait_objects_t;

/* ---- lifecycle ---- */

int32_t platmod_get_api_version(void);

/* Checks the parameters (PLATMOD_ERROR_INVALID_PARAMETER without touching
 * the block), zeroes PLATMOD_MIN_SIZE bytes of the block, keeps log record,
 * allocator, url and device id in it and returns it as the module. Does not
 * connect. */
platmod_error_t platmod_create(platmod_t** module, const platmod_config_t* config);

/* Connects the tracker (its description is read inside), tries the services
 * process three times 50 ms apart, and reports the one device (handle 0)
 * through the callback before it returns. */
platmod_error_t platmod_start(platmod_t* module, const platmod_device_list_changed_t* device_list_changed,
                              const platmod_logging_t* logging);

/* Releases what platmod_start made; harmless twice or after a failed start. */
platmod_error_t platmod_stop(platmod_t* module);

/* Zeroes the module; the caller frees the block. */
platmod_error_t platmod_destroy(platmod_t* module);

/* Writes "Legacy QLP (4.17.0/6)" into a buffer of at least 256 characters. */
platmod_error_t platmod_get_module_description(platmod_t* module, char* description);

/* Writes a new UUID in its 36-character text form with its zero into the
 * zeroed buffer; false when it cannot be made or does not fit. */
bool platmod_generate_device_uuid(char* text, size_t capacity);

/* The handle that names no module device (all bits set). */
uint64_t platmod_invalid_device_handle(platmod_t* module);

/* Lends the tracker lock to the calling thread when it is free (lock_lent 1)
 * and fills the record; PLATMOD_ERROR_INTERNAL when the lock is already lent
 * or the tracker has no connection. */
platmod_error_t platmod_get_wait_objects(platmod_t* module, platmod_wait_objects_t* objects);

/* Takes back what platmod_get_wait_objects lent. */
void platmod_release_wait_objects(platmod_t* module);

/* Stores the clock offset (system minus tracker time, microseconds), lets the
 * tracker and the services client parse what arrived, then hands every ring
 * entry to its subscriber. PLATMOD_ERROR_CONNECTION_FAILED when the tracker
 * or the services client fails; nothing is delivered then. */
platmod_error_t platmod_process(platmod_t* module, int64_t clock_offset_us);

/* 1 when any stream or notification ring holds an undelivered entry. */
int32_t platmod_has_pending_data(platmod_t* module);

/* Drops all buffered stream data. */
void platmod_clear_stream_buffers(platmod_t* module);

/* Reconnects the tracker (the description is read again and the streams of
 * the stored subscribers restarted) and then the services client when it was
 * connected. PLATMOD_ERROR_CONNECTION_FAILED for a lost tracker or services
 * process, PLATMOD_ERROR_INTERNAL for other tracker failures. */
platmod_error_t platmod_reconnect(platmod_t* module);

/* ---- stream records ---- */

typedef struct platmod_gaze_point_t {
  int64_t timestamp_us; /* tracker clock */
  uint32_t validity;
  float x;
  float y;
} platmod_gaze_point_t;

typedef struct platmod_advanced_gaze_eye_t {
  uint32_t gaze_origin_validity;
  float gaze_origin[3];
  uint32_t eye_position_validity;
  float eye_position_in_track_box[3];
  uint32_t gaze_point_validity;
  float gaze_point_3d[3];
  float gaze_point_2d[2];
  uint32_t eyeball_center_validity;
  float eyeball_center[3];
  uint32_t pupil_validity;
  float pupil_diameter;
} platmod_advanced_gaze_eye_t;

typedef struct platmod_advanced_gaze_t {
  int64_t timestamp_us; /* tracker clock */
  platmod_advanced_gaze_eye_t left;
  platmod_advanced_gaze_eye_t right;
} platmod_advanced_gaze_t;

/* 50 ms means of the eye positions; a position is 0 when its validity is 0. */
typedef struct platmod_gaze_origin_t {
  int64_t timestamp_us; /* tracker clock */
  uint32_t left_validity;
  float left_xyz[3];
  uint32_t right_validity;
  float right_xyz[3];
} platmod_gaze_origin_t;

typedef platmod_gaze_origin_t platmod_eye_position_normalized_t;

/* The tracker's gaze record; presence flags of the optional fields are 0/1. */
typedef tracker_gaze_data_t platmod_gaze_raw_t;

typedef struct platmod_foveated_gaze_point_t {
  int64_t timestamp_us; /* system clock */
  uint32_t validity;
  float x;
  float y;
} platmod_foveated_gaze_point_t;

typedef struct platmod_head_pose_t {
  int64_t timestamp_us;
  uint32_t position_validity;
  float position_xyz[3]; /* display-area coordinates */
  uint32_t rotation_validity_xyz[3];
  float rotation_xyz[3];
} platmod_head_pose_t;

typedef struct platmod_user_presence_t {
  int64_t timestamp_us;
  uint32_t status; /* 2 present, 1 away, 0 unknown */
} platmod_user_presence_t;

typedef struct platmod_wearable_eye_t {
  uint32_t gaze_origin_validity;
  float gaze_origin[3];
  uint32_t gaze_direction_validity;
  float gaze_direction[3];
  uint32_t pupil_diameter_validity;
  float pupil_diameter;
  uint32_t eye_openness_validity;
  float eye_openness;
  uint32_t pupil_position_validity;
  float pupil_position[2];
  uint32_t further_validity;
  float further[2];
} platmod_wearable_eye_t;

typedef struct platmod_wearable_data_t {
  int64_t timestamp_us; /* tracker clock */
  uint32_t header_1;
  uint32_t header_2;
  platmod_wearable_eye_t left;
  platmod_wearable_eye_t right;
  uint32_t combined_gaze_origin_validity;
  float combined_gaze_origin[3];
  uint32_t combined_gaze_direction_validity;
  float combined_gaze_direction[3];
  uint32_t convergence_validity;
  float convergence;
  uint32_t tracking_improvements[10];
  uint32_t tracking_improvement_count;
  uint32_t reserved[2];
} platmod_wearable_data_t;

typedef struct platmod_custom_data_t {
  uint64_t value;
  uint64_t data_size;
  const void* data; /* null when data_size is 0 */
} platmod_custom_data_t;

typedef struct platmod_image_collection_t {
  tracker_image_collection_t collection;
  const void* image_data;
} platmod_image_collection_t;

typedef struct platmod_diagnostics_image_entry_t {
  uint32_t value;
  uint32_t reserved_1;
  uint32_t reserved_2;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint32_t reserved_3;
} platmod_diagnostics_image_entry_t;

typedef struct platmod_diagnostics_image_t {
  int64_t timestamp_us; /* tracker clock */
  uint32_t bits_per_pixel;
  uint32_t extra_bits_per_pixel;
  uint32_t image_count; /* always 1 */
  platmod_diagnostics_image_entry_t images[4];
  uint32_t image_type;
  uint64_t data_size;
  const void* data;
} platmod_diagnostics_image_t;

typedef struct platmod_camera_image_t {
  int64_t timestamp_us; /* system clock */
  uint32_t bits_per_pixel;
  uint32_t extra_bits_per_pixel;
  uint32_t width;
  uint32_t height;
  const void* data;
} platmod_camera_image_t;

typedef struct platmod_clean_ir_image_t {
  int64_t timestamp_us; /* system clock */
  uint32_t bits_per_pixel;
  uint32_t extra_bits_per_pixel;
  uint32_t width;
  uint32_t height;
  const void* data;
  uint8_t flag;
} platmod_clean_ir_image_t;

typedef void (*platmod_gaze_point_callback_t)(const platmod_gaze_point_t* record, void* user_data);
typedef void (*platmod_advanced_gaze_callback_t)(const platmod_advanced_gaze_t* record, void* user_data);
typedef void (*platmod_gaze_origin_callback_t)(const platmod_gaze_origin_t* record, void* user_data);
typedef void (*platmod_eye_position_normalized_callback_t)(const platmod_eye_position_normalized_t* record,
                                                           void* user_data);
typedef void (*platmod_gaze_raw_callback_t)(const platmod_gaze_raw_t* record, void* user_data);
typedef void (*platmod_foveated_gaze_point_callback_t)(const platmod_foveated_gaze_point_t* record, void* user_data);
typedef void (*platmod_head_pose_callback_t)(const platmod_head_pose_t* record, void* user_data);
typedef void (*platmod_user_presence_callback_t)(const platmod_user_presence_t* record, void* user_data);
typedef void (*platmod_wearable_callback_t)(const platmod_wearable_data_t* record, void* user_data);
typedef void (*platmod_custom_data_callback_t)(const platmod_custom_data_t* record, void* user_data);
typedef void (*platmod_image_collection_callback_t)(const platmod_image_collection_t* record, void* user_data);
typedef void (*platmod_diagnostics_image_callback_t)(const platmod_diagnostics_image_t* record, void* user_data);
typedef void (*platmod_camera_image_callback_t)(const platmod_camera_image_t* record, void* user_data);
typedef void (*platmod_clean_ir_image_callback_t)(const platmod_clean_ir_image_t* record, void* user_data);
typedef void (*platmod_digital_syncport_callback_t)(uint32_t signal, int64_t device_timestamp_us,
                                                    int64_t system_timestamp_us, void* user_data);

/* ---- records of the streams this module does not serve ----
 * Another platform module may serve them; validity words are 1 for valid
 * unless said otherwise, flag words are nonzero for set. */

/* Left and right {validity; 3 floats}; a nonzero validity of the entrance
 * pupil position is valid. */
typedef platmod_gaze_origin_t platmod_user_position_guide_t;
typedef platmod_gaze_origin_t platmod_wearable_entrance_pupil_position_t;

/* Low-frequency head position and head rotation. */
typedef struct platmod_low_freq_head_vector_t {
  int64_t timestamp_us;
  uint32_t validity;
  float xyz[3];
} platmod_low_freq_head_vector_t;

typedef struct platmod_proximity_data_t {
  int64_t timestamp_us;
  uint32_t values[3];
} platmod_proximity_data_t;

typedef struct platmod_wearable_consumer_eye_t {
  uint32_t validity_1;
  float point_1[2];
  uint32_t validity_2;
  float point_2[2];
  uint32_t flag_1;
  uint32_t flag_2;
} platmod_wearable_consumer_eye_t;

typedef struct platmod_wearable_advanced_eye_t {
  uint32_t validity_1;
  float vector_1[3];
  uint32_t validity_2;
  float vector_2[3];
  uint32_t validity_3;
  float value_3;
  uint32_t validity_4;
  float point_4[2];
  uint32_t validity_5;
  float point_5[2];
  uint32_t flag_1;
  uint32_t flag_2;
} platmod_wearable_advanced_eye_t;

/* The combined part of the consumer and advanced compounds; the two words
 * are true when they equal 1. */
typedef struct platmod_wearable_combined_t {
  uint32_t validity_1;
  float vector_1[3];
  uint32_t validity_2;
  float vector_2[3];
  uint32_t validity_3;
  float value_3;
  uint32_t word_1;
  uint32_t word_2;
} platmod_wearable_combined_t;

typedef struct platmod_wearable_consumer_t {
  int64_t timestamp_us;
  platmod_wearable_consumer_eye_t left;
  platmod_wearable_consumer_eye_t right;
  platmod_wearable_combined_t combined;
} platmod_wearable_consumer_t;

typedef struct platmod_wearable_advanced_t {
  int64_t timestamp_us;
  platmod_wearable_advanced_eye_t left;
  platmod_wearable_advanced_eye_t right;
  platmod_wearable_combined_t combined;
} platmod_wearable_advanced_t;

typedef struct platmod_wearable_foveated_t {
  int64_t timestamp_us;
  int32_t tracking_state; /* 0, 1, 2 */
  float vector_1[3];
  float vector_2[3];
  float vector_3[3];
  float value;
} platmod_wearable_foveated_t;

#define PLATMOD_FACE_CAPACITY 64

typedef struct platmod_face_t {
  float values[4];
  uint32_t value;
  int32_t kind; /* 0, 1, 2 */
} platmod_face_t;

typedef struct platmod_multiple_faces_t {
  int64_t timestamp_us;
  uint32_t validity;
  int32_t face_count; /* of faces; a reader copies at most PLATMOD_FACE_CAPACITY */
  platmod_face_t faces[PLATMOD_FACE_CAPACITY];
} platmod_multiple_faces_t;

/* Primary and secondary camera image; data holds data_size bytes. */
typedef struct platmod_primary_camera_image_t {
  int64_t timestamp_us;
  uint32_t values[4];
  uint64_t data_size;
  const void* data;
} platmod_primary_camera_image_t;
typedef platmod_primary_camera_image_t platmod_secondary_camera_image_t;

#define PLATMOD_WEARABLE_IMAGE_ENTRY_CAPACITY 4

/* Wearable diagnostics image and wearable image. */
typedef struct platmod_wearable_image_t {
  int64_t timestamp_us;
  uint32_t value_a;
  uint32_t value_b;
  uint32_t entry_count; /* a reader copies at most PLATMOD_WEARABLE_IMAGE_ENTRY_CAPACITY */
  uint32_t entries[PLATMOD_WEARABLE_IMAGE_ENTRY_CAPACITY][5];
  uint64_t data_size;
  const void* data;
} platmod_wearable_image_t;

typedef struct platmod_limited_image_t {
  uint32_t value_1;
  uint32_t value_2;
  uint64_t data_size;
  const void* data;
} platmod_limited_image_t;

typedef struct platmod_wearable_limited_image_t {
  int64_t timestamp_us;
  uint32_t value;
  platmod_limited_image_t images[2];
} platmod_wearable_limited_image_t;

typedef void (*platmod_user_position_guide_callback_t)(const platmod_user_position_guide_t* record, void* user_data);
typedef void (*platmod_wearable_entrance_pupil_position_callback_t)(
    const platmod_wearable_entrance_pupil_position_t* record, void* user_data);
typedef void (*platmod_low_freq_head_vector_callback_t)(const platmod_low_freq_head_vector_t* record, void* user_data);
typedef void (*platmod_proximity_data_callback_t)(const platmod_proximity_data_t* record, void* user_data);
typedef void (*platmod_wearable_consumer_callback_t)(const platmod_wearable_consumer_t* record, void* user_data);
typedef void (*platmod_wearable_advanced_callback_t)(const platmod_wearable_advanced_t* record, void* user_data);
typedef void (*platmod_wearable_foveated_callback_t)(const platmod_wearable_foveated_t* record, void* user_data);
typedef void (*platmod_multiple_faces_callback_t)(const platmod_multiple_faces_t* record, void* user_data);
typedef void (*platmod_primary_camera_image_callback_t)(const platmod_primary_camera_image_t* record, void* user_data);
typedef void (*platmod_wearable_image_callback_t)(const platmod_wearable_image_t* record, void* user_data);
typedef void (*platmod_wearable_limited_image_callback_t)(const platmod_wearable_limited_image_t* record,
                                                          void* user_data);

/* ---- stream subscriptions ----
 * One subscriber per slot: a second one gets PLATMOD_ERROR_ALREADY_SUBSCRIBED.
 * Gaze point, advanced gaze, gaze origin, eye position normalized, derived
 * presence and the raw, foveated and derived-syncport extensions share one
 * tracker gaze stream, running while any of them is subscribed. A tracker that
 * is disconnected while a stream starts still stores the subscriber (the
 * stream starts with the next connection). Unsubscribing an empty slot
 * answers PLATMOD_ERROR_NO_ERROR, except for the diagnostics image. */

platmod_error_t platmod_stream_head_pose_subscribe(platmod_t* module, uint64_t device,
                                                   platmod_head_pose_callback_t callback, void* user_data);
platmod_error_t platmod_stream_head_pose_unsubscribe(platmod_t* module, uint64_t device);
platmod_error_t platmod_stream_gaze_point_subscribe(platmod_t* module, uint64_t device,
                                                    platmod_gaze_point_callback_t callback, void* user_data);
platmod_error_t platmod_stream_gaze_point_unsubscribe(platmod_t* module, uint64_t device);
platmod_error_t platmod_stream_advanced_gaze_subscribe(platmod_t* module, uint64_t device,
                                                       platmod_advanced_gaze_callback_t callback, void* user_data);
platmod_error_t platmod_stream_advanced_gaze_unsubscribe(platmod_t* module, uint64_t device);
platmod_error_t platmod_stream_gaze_origin_subscribe(platmod_t* module, uint64_t device,
                                                     platmod_gaze_origin_callback_t callback, void* user_data);
platmod_error_t platmod_stream_gaze_origin_unsubscribe(platmod_t* module, uint64_t device);
platmod_error_t platmod_stream_eye_position_normalized_subscribe(platmod_t* module, uint64_t device,
                                                                 platmod_eye_position_normalized_callback_t callback,
                                                                 void* user_data);
platmod_error_t platmod_stream_eye_position_normalized_unsubscribe(platmod_t* module, uint64_t device);
/* The new subscriber gets a zeroed record at once, then every change. */
platmod_error_t platmod_stream_user_presence_subscribe(platmod_t* module, uint64_t device,
                                                       platmod_user_presence_callback_t callback, void* user_data);
platmod_error_t platmod_stream_user_presence_unsubscribe(platmod_t* module, uint64_t device);
platmod_error_t platmod_compound_stream_wearable_subscribe(platmod_t* module, uint64_t device,
                                                           platmod_wearable_callback_t callback, void* user_data);
platmod_error_t platmod_compound_stream_wearable_unsubscribe(platmod_t* module, uint64_t device);
/* Only custom stream id 0 is served. */
platmod_error_t platmod_stream_custom_subscribe(platmod_t* module, uint64_t device, uint32_t custom_stream_id,
                                                platmod_custom_data_callback_t callback, void* user_data);
platmod_error_t platmod_stream_custom_unsubscribe(platmod_t* module, uint64_t device, uint32_t custom_stream_id);
platmod_error_t platmod_stream_image_collection_subscribe(platmod_t* module, uint64_t device,
                                                          platmod_image_collection_callback_t callback,
                                                          void* user_data);
platmod_error_t platmod_stream_image_collection_unsubscribe(platmod_t* module, uint64_t device);
platmod_error_t platmod_stream_diagnostics_image_subscribe(platmod_t* module, uint64_t device,
                                                           platmod_diagnostics_image_callback_t callback,
                                                           void* user_data);
platmod_error_t platmod_stream_diagnostics_image_unsubscribe(platmod_t* module, uint64_t device);

/* Not served by this module: each answers PLATMOD_ERROR_NOT_SUPPORTED (the
 * responsive gaze point and the consumer and advanced compounds without a
 * log line). */
#define PLATMOD_UNSERVED_STREAM(name, callback_t)                                                     \
  platmod_error_t platmod_##name##_subscribe(platmod_t* module, uint64_t device, callback_t callback, \
                                             void* user_data);                                        \
  platmod_error_t platmod_##name##_unsubscribe(platmod_t* module, uint64_t device);
PLATMOD_UNSERVED_STREAM(stream_low_freq_head_position, platmod_low_freq_head_vector_callback_t)
PLATMOD_UNSERVED_STREAM(stream_low_freq_head_rotation, platmod_low_freq_head_vector_callback_t)
PLATMOD_UNSERVED_STREAM(stream_multiple_faces, platmod_multiple_faces_callback_t)
PLATMOD_UNSERVED_STREAM(compound_stream_user_position_guide, platmod_user_position_guide_callback_t)
PLATMOD_UNSERVED_STREAM(stream_wearable_limited_image, platmod_wearable_limited_image_callback_t)
PLATMOD_UNSERVED_STREAM(stream_wearable_diagnostics_image, platmod_wearable_image_callback_t)
PLATMOD_UNSERVED_STREAM(stream_wearable_image, platmod_wearable_image_callback_t)
PLATMOD_UNSERVED_STREAM(stream_wearable_foveated_gaze, platmod_wearable_foveated_callback_t)
PLATMOD_UNSERVED_STREAM(stream_wearable_entrance_pupil_position, platmod_wearable_entrance_pupil_position_callback_t)
PLATMOD_UNSERVED_STREAM(stream_secondary_camera_image, platmod_primary_camera_image_callback_t)
PLATMOD_UNSERVED_STREAM(stream_proximity_data_collection, platmod_proximity_data_callback_t)
PLATMOD_UNSERVED_STREAM(stream_primary_camera_image, platmod_primary_camera_image_callback_t)
PLATMOD_UNSERVED_STREAM(stream_responsive_gaze_point, platmod_gaze_point_callback_t)
PLATMOD_UNSERVED_STREAM(compound_stream_wearable_consumer, platmod_wearable_consumer_callback_t)
PLATMOD_UNSERVED_STREAM(compound_stream_wearable_advanced, platmod_wearable_advanced_callback_t)
#undef PLATMOD_UNSERVED_STREAM

/* ---- property values ---- */

typedef struct platmod_display_area_t {
  float top_left_xyz[3];
  float top_right_xyz[3];
  float bottom_left_xyz[3];
} platmod_display_area_t;

typedef struct platmod_track_box_t {
  float front_upper_right_xyz[3];
  float front_upper_left_xyz[3];
  float front_lower_left_xyz[3];
  float front_lower_right_xyz[3];
  float back_upper_right_xyz[3];
  float back_upper_left_xyz[3];
  float back_lower_left_xyz[3];
  float back_lower_right_xyz[3];
} platmod_track_box_t;

typedef struct platmod_lens_configuration_t {
  float points[2][3];
} platmod_lens_configuration_t;

typedef struct platmod_lens_configuration_extended_t {
  float points[4][3];
} platmod_lens_configuration_extended_t;

typedef struct platmod_hardware_configuration_entry_t {
  uint32_t value_1;
  uint32_t value_2;
  uint32_t value_3;
  double vector_1[3];
  uint64_t values_8[15];
  uint32_t value_4;
  uint32_t value_5;
  uint32_t value_6;
  uint32_t value_count;
  double values[64];
  double vector_2[3];
  double vector_3[3];
  uint32_t value_7;
} platmod_hardware_configuration_entry_t;

typedef struct platmod_hardware_configuration_t {
  uint32_t entry_count;
  platmod_hardware_configuration_entry_t entries[4];
  uint32_t point_count;
  double points[40][3];
  uint32_t kind; /* 0, 1, 2 */
} platmod_hardware_configuration_t;

typedef struct platmod_calibration_stimulus_point_t {
  float position[3];
  uint32_t value_1;
  float value_2;
  float value_3;
  uint32_t value_4;
  float value_5;
  float value_6;
} platmod_calibration_stimulus_point_t;

typedef struct platmod_calibration_stimulus_points_t {
  uint32_t count;
  platmod_calibration_stimulus_point_t points[32];
} platmod_calibration_stimulus_points_t;

/* On/off values, calibration id, enabled eye (platmod_eye_t) and output
 * frequency (truncated to whole Hz) reach subscribers as u32. */
typedef void (*platmod_property_u32_callback_t)(uint32_t value, void* user_data);
typedef void (*platmod_display_area_callback_t)(const platmod_display_area_t* value, void* user_data);
typedef void (*platmod_track_box_callback_t)(const platmod_track_box_t* value, void* user_data);
typedef void (*platmod_text_callback_t)(const char* text, void* user_data);
typedef void (*platmod_frequency_receiver_t)(float frequency, void* user_data);

/* Presence (status 0, 1, 2) and ambient light level (level 0, 1, 2), each
 * with the time of the change. */
typedef struct platmod_presence_t {
  int64_t timestamp_us;
  int32_t status;
} platmod_presence_t;

typedef struct platmod_ambient_light_level_t {
  int64_t timestamp_us;
  int32_t level;
} platmod_ambient_light_level_t;

typedef void (*platmod_presence_callback_t)(const platmod_presence_t* value, void* user_data);
typedef void (*platmod_ambient_light_level_callback_t)(const platmod_ambient_light_level_t* value, void* user_data);
/* The face id state (0 to 4) and the value that goes with it. */
typedef void (*platmod_face_id_state_callback_t)(uint32_t state, const uint32_t* value, void* user_data);

/* ---- properties ----
 * On/off gets write 1 or 0; a set of exactly 1 means on, any other value
 * off. Cached values (paused, calibration active and id, remote wake, power
 * save, exclusive mode, faults, warnings) come from the tracker status read
 * at connection and its notifications: PLATMOD_ERROR_NOT_SUPPORTED when the
 * status did not carry the value. Other gets and sets are one tracker
 * transaction; a failed get leaves the caller's value untouched. A subscriber
 * hears a first value inside its subscribe call: the cached value when the
 * status listed it (the display area once read), the tracker's current value
 * for output frequency, enabled eye, faults and warnings, else a placeholder
 * (zero, paused 1; the track box is always zero). Later values follow the
 * tracker's notifications; power save and enabled eye changes reach only the
 * notifications subscriber of the extension functions. */

platmod_error_t platmod_property_display_area_get(platmod_t* module, uint64_t device, platmod_display_area_t* value);
platmod_error_t platmod_property_display_area_set(platmod_t* module, uint64_t device,
                                                  const platmod_display_area_t* value);
platmod_error_t platmod_property_display_area_subscribe(platmod_t* module, uint64_t device,
                                                        platmod_display_area_callback_t callback, void* user_data);
platmod_error_t platmod_property_display_area_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_track_box_get(platmod_t* module, uint64_t device, platmod_track_box_t* value);
platmod_error_t platmod_property_track_box_subscribe(platmod_t* module, uint64_t device,
                                                     platmod_track_box_callback_t callback, void* user_data);
platmod_error_t platmod_property_track_box_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_device_paused_get(platmod_t* module, uint64_t device, uint32_t* value);
platmod_error_t platmod_property_device_paused_set(platmod_t* module, uint64_t device, uint32_t value);
platmod_error_t platmod_property_device_paused_subscribe(platmod_t* module, uint64_t device,
                                                         platmod_property_u32_callback_t callback, void* user_data);
platmod_error_t platmod_property_device_paused_unsubscribe(platmod_t* module, uint64_t device);

/* The name buffer holds at least PLATMOD_DEVICE_NAME_SIZE characters; a set
 * sends at most 63. */
platmod_error_t platmod_property_device_name_get(platmod_t* module, uint64_t device, char* value);
platmod_error_t platmod_property_device_name_set(platmod_t* module, uint64_t device, const char* value);

platmod_error_t platmod_property_lens_configuration_get(platmod_t* module, uint64_t device,
                                                        platmod_lens_configuration_t* value);
platmod_error_t platmod_property_lens_configuration_set(platmod_t* module, uint64_t device,
                                                        const platmod_lens_configuration_t* value);

platmod_error_t platmod_property_calibration_active_get(platmod_t* module, uint64_t device, uint32_t* value);
platmod_error_t platmod_property_calibration_active_subscribe(platmod_t* module, uint64_t device,
                                                              platmod_property_u32_callback_t callback,
                                                              void* user_data);
platmod_error_t platmod_property_calibration_active_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_calibration_id_get(platmod_t* module, uint64_t device, uint32_t* value);
platmod_error_t platmod_property_calibration_id_subscribe(platmod_t* module, uint64_t device,
                                                          platmod_property_u32_callback_t callback, void* user_data);
platmod_error_t platmod_property_calibration_id_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_remote_wake_active_get(platmod_t* module, uint64_t device, uint32_t* value);
platmod_error_t platmod_property_remote_wake_active_set(platmod_t* module, uint64_t device, uint32_t value);

platmod_error_t platmod_property_power_save_active_get(platmod_t* module, uint64_t device, uint32_t* value);
platmod_error_t platmod_property_power_save_active_set(platmod_t* module, uint64_t device, uint32_t value);
platmod_error_t platmod_property_power_save_active_subscribe(platmod_t* module, uint64_t device,
                                                             platmod_property_u32_callback_t callback, void* user_data);
platmod_error_t platmod_property_power_save_active_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_advanced_gaze_output_frequency_get(platmod_t* module, uint64_t device, float* value);
platmod_error_t platmod_property_advanced_gaze_output_frequency_set(platmod_t* module, uint64_t device, float value);
/* Each distinct listed frequency once (at most 64), in the tracker's order. */
platmod_error_t platmod_property_advanced_gaze_output_frequency_enumerate(platmod_t* module, uint64_t device,
                                                                          platmod_frequency_receiver_t receiver,
                                                                          void* user_data);
platmod_error_t platmod_property_advanced_gaze_output_frequency_subscribe(platmod_t* module, uint64_t device,
                                                                          platmod_property_u32_callback_t callback,
                                                                          void* user_data);
platmod_error_t platmod_property_advanced_gaze_output_frequency_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_hardware_configuration_get(platmod_t* module, uint64_t device,
                                                            platmod_hardware_configuration_t* value);

/* Values are platmod_eye_t. Unsubscribing an empty slot answers
 * PLATMOD_ERROR_NOT_SUBSCRIBED. */
platmod_error_t platmod_property_enabled_eye_get(platmod_t* module, uint64_t device, uint32_t* value);
platmod_error_t platmod_property_enabled_eye_set(platmod_t* module, uint64_t device, uint32_t value);
platmod_error_t platmod_property_enabled_eye_subscribe(platmod_t* module, uint64_t device,
                                                       platmod_property_u32_callback_t callback, void* user_data);
platmod_error_t platmod_property_enabled_eye_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_face_id_state_get(platmod_t* module, uint64_t device, uint32_t* value);
platmod_error_t platmod_property_face_id_state_subscribe(platmod_t* module, uint64_t device,
                                                         platmod_face_id_state_callback_t callback, void* user_data);
platmod_error_t platmod_property_face_id_state_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_face_id_parameters_get(platmod_t* module, uint64_t device, uint32_t* value);
platmod_error_t platmod_property_face_id_parameters_set(platmod_t* module, uint64_t device, uint32_t value);
platmod_error_t platmod_property_face_id_parameters_subscribe(platmod_t* module, uint64_t device,
                                                              platmod_property_u32_callback_t callback,
                                                              void* user_data);
platmod_error_t platmod_property_face_id_parameters_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_exclusive_mode_get(platmod_t* module, uint64_t device, uint32_t* value);
platmod_error_t platmod_property_exclusive_mode_subscribe(platmod_t* module, uint64_t device,
                                                          platmod_property_u32_callback_t callback, void* user_data);
platmod_error_t platmod_property_exclusive_mode_unsubscribe(platmod_t* module, uint64_t device);

/* Display id texts are 256 characters. */
platmod_error_t platmod_property_display_id_get(platmod_t* module, uint64_t device, char* value);
platmod_error_t platmod_property_display_id_set(platmod_t* module, uint64_t device, const char* value);
platmod_error_t platmod_property_display_id_subscribe(platmod_t* module, uint64_t device,
                                                      platmod_text_callback_t callback, void* user_data);
platmod_error_t platmod_property_display_id_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_calibration_stimulus_points_get(platmod_t* module, uint64_t device,
                                                                 platmod_calibration_stimulus_points_t* value);

platmod_error_t platmod_property_presence_subscribe(platmod_t* module, uint64_t device,
                                                    platmod_presence_callback_t callback, void* user_data);
platmod_error_t platmod_property_presence_unsubscribe(platmod_t* module, uint64_t device);

/* Faults and warnings texts: buffers of PLATMOD_STATUS_TEXT_SIZE. */
platmod_error_t platmod_property_faults_get(platmod_t* module, uint64_t device, char* value);
platmod_error_t platmod_property_faults_subscribe(platmod_t* module, uint64_t device, platmod_text_callback_t callback,
                                                  void* user_data);
platmod_error_t platmod_property_faults_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_warnings_get(platmod_t* module, uint64_t device, char* value);
platmod_error_t platmod_property_warnings_subscribe(platmod_t* module, uint64_t device,
                                                    platmod_text_callback_t callback, void* user_data);
platmod_error_t platmod_property_warnings_unsubscribe(platmod_t* module, uint64_t device);

platmod_error_t platmod_property_lens_configuration_extended_get(platmod_t* module, uint64_t device,
                                                                 platmod_lens_configuration_extended_t* value);
platmod_error_t platmod_property_lens_configuration_extended_set(platmod_t* module, uint64_t device,
                                                                 const platmod_lens_configuration_extended_t* value);

platmod_error_t platmod_property_ambient_light_level_subscribe(platmod_t* module, uint64_t device,
                                                               platmod_ambient_light_level_callback_t callback,
                                                               void* user_data);
platmod_error_t platmod_property_ambient_light_level_unsubscribe(platmod_t* module, uint64_t device);

/* ---- commands ----
 * One tracker transaction each, on the calling thread. A calibration step the
 * tracker's calibration state refuses answers
 * PLATMOD_ERROR_CALIBRATION_IN_PROGRESS (start, apply) or
 * PLATMOD_ERROR_CALIBRATION_NOT_STARTED (stop, clear, the steps). Eye codes are
 * platmod_eye_t. Receivers are called once, inside the call, on success. */

typedef void (*platmod_data_receiver_t)(const void* data, uint64_t size, void* user_data);

typedef struct platmod_diagnostic_image_t {
  uint64_t size;
  const void* data;
  char name[16];
} platmod_diagnostic_image_t;

typedef struct platmod_diagnostic_image_list_t {
  uint32_t count;
  const platmod_diagnostic_image_t* entries;
} platmod_diagnostic_image_list_t;

typedef void (*platmod_diagnostic_images_receiver_t)(const platmod_diagnostic_image_list_t* list, void* user_data);

platmod_error_t platmod_command_calibration_start(platmod_t* module, uint64_t device);
platmod_error_t platmod_command_calibration_stop(platmod_t* module, uint64_t device);
platmod_error_t platmod_command_calibration_clear(platmod_t* module, uint64_t device);
platmod_error_t platmod_command_calibration_collect_data_2d(platmod_t* module, uint64_t device, float x, float y);
platmod_error_t platmod_command_calibration_discard_data_2d(platmod_t* module, uint64_t device, float x, float y);
platmod_error_t platmod_command_calibration_collect_data_3d(platmod_t* module, uint64_t device, float x, float y,
                                                            float z);
platmod_error_t platmod_command_calibration_discard_data_3d(platmod_t* module, uint64_t device, float x, float y,
                                                            float z);
platmod_error_t platmod_command_calibration_collect_data_per_eye_2d(platmod_t* module, uint64_t device, float x,
                                                                    float y, uint32_t eye, uint32_t* collected_eyes);
platmod_error_t platmod_command_calibration_discard_data_per_eye_2d(platmod_t* module, uint64_t device, float x,
                                                                    float y, uint32_t eye);
platmod_error_t platmod_command_calibration_compute_and_apply(platmod_t* module, uint64_t device);
platmod_error_t platmod_command_calibration_compute_and_apply_per_eye(platmod_t* module, uint64_t device,
                                                                      uint32_t* calibrated_eyes);
platmod_error_t platmod_command_calibration_retrieve(platmod_t* module, uint64_t device,
                                                     platmod_data_receiver_t receiver, void* user_data);
platmod_error_t platmod_command_calibration_apply(platmod_t* module, uint64_t device, const void* data, uint64_t size);
/* Only type 0 is served. */
platmod_error_t platmod_command_custom_command(platmod_t* module, uint64_t device, uint32_t type, const void* data,
                                               uint64_t size, platmod_data_receiver_t receiver, void* user_data);
/* The tracker clock in microseconds. */
platmod_error_t platmod_command_timestamp_get(platmod_t* module, uint64_t device, uint64_t* device_time_us);
platmod_error_t platmod_command_force_frame_sequence(platmod_t* module, uint64_t device, uint32_t value_1,
                                                     uint32_t value_2);
platmod_error_t platmod_command_set_algo_box_mode(platmod_t* module, uint64_t device, uint32_t value);
/* Not served (PLATMOD_ERROR_NOT_SUPPORTED). */
platmod_error_t platmod_command_diagnostic_images_retrieve(platmod_t* module, uint64_t device,
                                                           platmod_diagnostic_images_receiver_t receiver,
                                                           void* user_data);
platmod_error_t platmod_command_log_files_retrieve(platmod_t* module, uint64_t device,
                                                   platmod_log_files_receiver_t receiver, void* user_data);
platmod_error_t platmod_command_face_id_enroll_clear(platmod_t* module, uint64_t device, const uint32_t* parameter);
platmod_error_t platmod_command_face_id_enroll(platmod_t* module, uint64_t device, const uint32_t* parameter,
                                               uint32_t* result);

#ifdef __cplusplus
}
#endif

#endif
