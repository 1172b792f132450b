/* The legacy tracker client: one tracker_t speaks QLP to one older eye
 * tracker over the message transport. It connects with version negotiation
 * and the realm challenge, runs one request at a time under its own lock,
 * turns stream and notification packets into records for the callbacks of
 * tracker_config_t and samples the device clock over a connection and under
 * a lock of its own.
 *
 * Every function returns a tracker_error_t unless stated otherwise. Nothing
 * here starts a thread; callbacks and receivers run on the calling thread
 * with the tracker lock held, and the records they get are valid only during
 * the call. Time-outs are microseconds.
 *
 * The realm key, needed for trackers that require their realm to be opened,
 * is read at connect time from the file named by the environment variable
 * TRACKER_REALM_KEY_FILE_ENV: 32 hexadecimal characters (surrounding white
 * space is ignored). It is never logged. */
#ifndef LEGACY_QLP_TRACKER_H
#define LEGACY_QLP_TRACKER_H

#include <stddef.h>
#include <stdint.h>

#include "logging/log_format.h"
#include "transport/transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Caller memory of a tracker: at least this many bytes, aligned to 8. */
#define TRACKER_MIN_SIZE 59904u
#define TRACKER_ALIGNMENT 8u

/* Environment variable naming the file that holds the realm key. */
#define TRACKER_REALM_KEY_FILE_ENV "OVREN_TRACKER_REALM_KEY_FILE"
#define TRACKER_REALM_KEY_LENGTH 32u

/* The protocol versions offered in the hello, lowest to highest. */
#define TRACKER_PROTOCOL_VERSION_MIN 0x10000u
#define TRACKER_PROTOCOL_VERSION_MAX 0x10008u

typedef enum tracker_error_t
#ifdef __cplusplus
    : uint32_t
#endif
{ TRACKER_ERROR_NO_ERROR = 0,
  TRACKER_ERROR_INTERNAL = 1,
  TRACKER_ERROR_NOT_SUPPORTED = 2,
  TRACKER_ERROR_INVALID_PARAMETER = 3,
  TRACKER_ERROR_CONNECTION_FAILED = 4,
  TRACKER_ERROR_BUFFER_TOO_SMALL = 5,
  TRACKER_ERROR_ALLOCATION_FAILED = 6,
  TRACKER_ERROR_OPERATION_FAILED = 7,
  TRACKER_ERROR_FIRMWARE_NO_RESPONSE = 8,
  TRACKER_ERROR_BAD_STATE = 9,
  TRACKER_ERROR_TOO_MANY_SUBSCRIBERS = 10 } tracker_error_t;

/* The value's name; for other values "Undefined tracker error (0x%x)." in a
 * per-thread buffer valid until the same thread's next such call. */
const char* tracker_error_to_string(tracker_error_t error);

/* Maps a QLP parser result (qlp_error_t) onto a tracker error. */
tracker_error_t tracker_error_from_qlp(uint32_t qlp_error);

typedef struct tracker_t tracker_t;

/* ---- streams ---- */

typedef enum tracker_stream_id_t {
  TRACKER_STREAM_ID_NONE = 0,
  TRACKER_STREAM_ID_GAZE = 1,
  TRACKER_STREAM_ID_IMAGE = 2,
  TRACKER_STREAM_ID_CLEAN_IR = 3,
  TRACKER_STREAM_ID_4 = 4,
  TRACKER_STREAM_ID_PRESENCE = 5,
  TRACKER_STREAM_ID_WEARABLE = 6,
  TRACKER_STREAM_ID_7 = 7,
  TRACKER_STREAM_ID_CUSTOM = 8,
  TRACKER_STREAM_ID_DIAGNOSTICS_IMAGE = 9,
  TRACKER_STREAM_ID_DIGITAL_SYNCPORT = 10,
  TRACKER_STREAM_ID_IMAGE_COLLECTION = 11
} tracker_stream_id_t;

/* The numbering of stream types in the enumerations (differs from the ids). */
typedef enum tracker_stream_type_id_t {
  TRACKER_STREAM_TYPE_NONE = 0,
  TRACKER_STREAM_TYPE_GAZE = 1,
  TRACKER_STREAM_TYPE_IMAGE = 2,
  TRACKER_STREAM_TYPE_CLEAN_IR = 3,
  TRACKER_STREAM_TYPE_PRESENCE = 4,
  TRACKER_STREAM_TYPE_WEARABLE = 5,
  TRACKER_STREAM_TYPE_6 = 6,
  TRACKER_STREAM_TYPE_CUSTOM = 7,
  TRACKER_STREAM_TYPE_DIAGNOSTICS_IMAGE = 8,
  TRACKER_STREAM_TYPE_DIGITAL_SYNCPORT = 9,
  TRACKER_STREAM_TYPE_IMAGE_COLLECTION = 11,
  TRACKER_STREAM_TYPE_OTHER = 13
} tracker_stream_type_id_t;

uint32_t tracker_stream_type_from_qlp(uint32_t stream_id);
uint32_t qlp_stream_type_from_tracker(uint32_t stream_type);

typedef struct tracker_gaze_extra_t {
  uint32_t present;
  uint32_t value;
} tracker_gaze_extra_t;

#define TRACKER_GAZE_EXTRA_COUNT 9

/* A gaze sample; absent columns leave their fields 0. Time stamps are device
 * microseconds. */
typedef struct tracker_gaze_data_t {
  int64_t timestamp_us;
  float left_gaze_origin[3];
  float left_eye_position_normalized[3];
  float left_gaze_point_3d[3];
  float left_gaze_point_2d[2];
  float left_eye_scalar;
  uint32_t left_validity;
  float right_gaze_origin[3];
  float right_eye_position_normalized[3];
  float right_gaze_point_3d[3];
  float right_gaze_point_2d[2];
  float right_eye_scalar;
  uint32_t right_validity;
  float combined_gaze_point_2d[2];
  uint32_t combined_validity;
  tracker_gaze_extra_t extras[TRACKER_GAZE_EXTRA_COUNT];
  uint32_t left_extra_point_present;
  float left_extra_point[3];
  uint32_t right_extra_point_present;
  float right_extra_point[3];
} tracker_gaze_data_t;

typedef struct tracker_presence_data_t {
  int64_t timestamp_us;
  int32_t presence; /* 2 present, 1 away, other not determined */
} tracker_presence_data_t;

typedef struct tracker_image_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  uint32_t width;
  uint32_t height;
  uint64_t data_size;
} tracker_image_t;

typedef struct tracker_clean_ir_image_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  uint32_t width;
  uint32_t height;
  uint64_t data_size;
  uint8_t value_6; /* 1 when the device sent column 6 */
} tracker_clean_ir_image_t;

typedef struct tracker_diagnostics_image_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  uint32_t width;
  uint32_t height;
  uint32_t value_5;
  uint32_t value_6;
  uint64_t data_size;
} tracker_diagnostics_image_t;

typedef struct tracker_digital_syncport_data_t {
  int64_t timestamp_us;
  uint32_t signal;
  uint64_t value_2;
} tracker_digital_syncport_data_t;

typedef struct tracker_custom_stream_data_t {
  uint32_t value_0;
  uint64_t data_size;
  const void* data;
} tracker_custom_stream_data_t;

typedef struct tracker_wearable_data_t {
  int64_t timestamp_us;
  uint32_t value_15;
  uint32_t value_14;
  float left_point_a[3];
  uint32_t left_point_a_validity;
  float left_point_b[3];
  uint32_t left_point_b_validity;
  float left_scalar_a;
  float left_scalar_b;
  float left_position_2d[2];
  float right_point_a[3];
  uint32_t right_point_a_validity;
  float right_point_b[3];
  uint32_t right_point_b_validity;
  float right_scalar_a;
  float right_scalar_b;
  float right_position_2d[2];
  uint32_t combined_b_present;
  uint32_t combined_b_validity;
  float combined_b[3];
  uint32_t combined_a_present;
  uint32_t combined_a_validity;
  float combined_a[3];
} tracker_wearable_data_t;

/* The region and LED configuration records as the codec reads them. */
typedef struct tracker_region_t {
  uint32_t value_1;
  float value_2;
  float value_3;
  uint32_t value_4;
  uint32_t value_5;
  uint32_t value_6;
  uint32_t value_7;
  uint32_t value_8;
  uint32_t value_9;
} tracker_region_t;

typedef struct tracker_led_conf_t {
  uint32_t value_1;
  uint32_t value_2;
  uint32_t value_3;
  float value_4;
} tracker_led_conf_t;

#define TRACKER_MAX_REGIONS 10
#define TRACKER_MAX_LED_CONFS 64

/* Longer lists in a package are cut to these counts. */
typedef struct tracker_image_collection_t {
  int64_t timestamp_us;
  uint32_t value_2;
  uint32_t value_3;
  uint32_t value_4;
  uint32_t value_5;
  uint32_t value_6;
  uint32_t value_7;
  int32_t region_count;
  tracker_region_t regions[TRACKER_MAX_REGIONS];
  uint32_t value_9;
  uint32_t value_10;
  uint32_t value_11;
  uint32_t value_12;
  uint32_t value_13;
  int32_t led_conf_count;
  tracker_led_conf_t led_confs[TRACKER_MAX_LED_CONFS];
  uint64_t data_size;
} tracker_image_collection_t;

/* ---- notifications ---- */

typedef enum tracker_notification_type_t {
  TRACKER_NOTIFICATION_CALIBRATION_STARTED = 0,
  TRACKER_NOTIFICATION_CALIBRATION_STOPPED = 1,
  TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ON = 3,
  TRACKER_NOTIFICATION_EXCLUSIVE_MODE_OFF = 4,
  TRACKER_NOTIFICATION_TRACK_BOX_CHANGED = 5,
  TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED = 6,
  TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED = 7,
  TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED = 8,
  TRACKER_NOTIFICATION_POWER_SAVE_DEACTIVATED = 9,
  TRACKER_NOTIFICATION_DEVICE_RESUMED = 10,
  TRACKER_NOTIFICATION_DEVICE_PAUSED = 11,
  TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED = 12,
  TRACKER_NOTIFICATION_CALIBRATION_ID_CHANGED = 13,
  TRACKER_NOTIFICATION_FAULTS_CHANGED = 14,
  TRACKER_NOTIFICATION_WARNINGS_CHANGED = 15,
  TRACKER_NOTIFICATION_FACE_TYPE_CHANGED = 16
} tracker_notification_type_t;

typedef enum tracker_notification_value_kind_t {
  TRACKER_NOTIFICATION_VALUE_NONE = 0,
  TRACKER_NOTIFICATION_VALUE_NUMBER = 1,
  TRACKER_NOTIFICATION_VALUE_STATE = 2,
  TRACKER_NOTIFICATION_VALUE_DISPLAY_AREA = 3,
  TRACKER_NOTIFICATION_VALUE_U32 = 4,
  TRACKER_NOTIFICATION_VALUE_ENUM = 5,
  TRACKER_NOTIFICATION_VALUE_TEXT = 6
} tracker_notification_value_kind_t;

#define TRACKER_NOTIFICATION_VALUE_SIZE 512

typedef struct tracker_notification_t {
  uint32_t type;       /* tracker_notification_type_t */
  uint32_t value_kind; /* tracker_notification_value_kind_t */
  union {
    float number;
    uint32_t state;
    float display_area[3][3];
    uint32_t u32;
    uint32_t enumeration;
    char text[TRACKER_NOTIFICATION_VALUE_SIZE];
    uint8_t raw[TRACKER_NOTIFICATION_VALUE_SIZE];
  } value;
} tracker_notification_t;

/* ---- callbacks: each answers 1 when it accepted the record ---- */

typedef uint32_t (*tracker_gaze_callback_t)(void* user_data, const tracker_gaze_data_t* data);
typedef uint32_t (*tracker_presence_callback_t)(void* user_data, const tracker_presence_data_t* data);
typedef uint32_t (*tracker_image_callback_t)(void* user_data, const tracker_image_t* image, const void* bytes);
typedef uint32_t (*tracker_clean_ir_callback_t)(void* user_data, const tracker_clean_ir_image_t* image,
                                                const void* bytes);
typedef uint32_t (*tracker_wearable_callback_t)(void* user_data, const tracker_wearable_data_t* data);
typedef uint32_t (*tracker_diagnostics_image_callback_t)(void* user_data, const tracker_diagnostics_image_t* image,
                                                         const void* bytes);
typedef uint32_t (*tracker_digital_syncport_callback_t)(void* user_data, const tracker_digital_syncport_data_t* data);
typedef uint32_t (*tracker_notification_callback_t)(void* user_data, const tracker_notification_t* notification);
typedef uint32_t (*tracker_image_collection_callback_t)(void* user_data, const tracker_image_collection_t* collection,
                                                        const void* bytes);
typedef uint32_t (*tracker_custom_stream_callback_t)(void* user_data, const tracker_custom_stream_data_t* data);

#define TRACKER_URL_SIZE 256

/* Creation parameters. Every callback may be null: a package whose callback
 * is null is dropped. */
typedef struct tracker_config_t {
  char url[TRACKER_URL_SIZE]; /* "ovren-qlp://name" or "kuv-tcp://host" */
  void* user_data;
  tracker_gaze_callback_t gaze;
  tracker_presence_callback_t presence;
  tracker_image_callback_t image;
  tracker_clean_ir_callback_t clean_ir;
  tracker_wearable_callback_t wearable;
  tracker_diagnostics_image_callback_t diagnostics_image;
  tracker_digital_syncport_callback_t digital_syncport;
  tracker_notification_callback_t notification;
  tracker_image_collection_callback_t image_collection;
  tracker_custom_stream_callback_t custom_stream;
} tracker_config_t;

/* Optional allocator; when given both functions are required. */
typedef struct tracker_custom_alloc_t {
  void* context;
  void* (*malloc_func)(void* context, size_t size);
  void (*free_func)(void* context, void* pointer);
} tracker_custom_alloc_t;

/* The log sink: {log function; reserved word; subsystem name; context}. The
 * tracker replaces the subsystem name by "tracker". */
typedef logging_custom_log_t tracker_custom_log_t;

typedef tracker_error_t (*tracker_connected_callback_t)(tracker_t* tracker, void* user_data);

/* Receivers of the enumerations and blob answers; their results are ignored.
 * What they get is valid only during the call; they must not start another
 * operation on the same tracker. */
typedef void (*tracker_record_receiver_t)(const void* record, void* user_data);
typedef void (*tracker_data_receiver_t)(const void* data, uint64_t size, void* user_data);
typedef void (*tracker_output_frequency_receiver_t)(float frequency, void* user_data);
typedef void (*tracker_frequency_pair_receiver_t)(uint32_t output_frequency, uint32_t sample_frequency,
                                                  void* user_data);

/* The wait objects lent to a waiting thread. */
typedef struct tracker_transports_t {
  transport_wait_object_t* transport;
  transport_wait_object_t* operation_waiting;
  transport_wait_object_t* operation_done;
  transport_wait_object_t* data_processed;
  uint8_t lock_lent; /* 1 when the caller holds the tracker lock now */
} tracker_transports_t;

/* ---- lifecycle ---- */

/* Builds the tracker in memory (TRACKER_MIN_SIZE bytes, 8-aligned) and
 * connects; the on-connected callback runs on success and its error fails the
 * creation. On failure *tracker is null and nothing remains to destroy. */
tracker_error_t tracker_create(tracker_t** tracker, const tracker_config_t* config,
                               const tracker_custom_alloc_t* custom_alloc, const tracker_custom_log_t* custom_log,
                               void* memory, size_t memory_size, tracker_connected_callback_t on_connected,
                               void* user_data);
tracker_error_t tracker_destroy(tracker_t* tracker);
/* Disconnects and connects again; a failure leaves the tracker disconnected. */
tracker_error_t tracker_reconnect(tracker_t* tracker, tracker_connected_callback_t on_connected, void* user_data);

/* Lends the tracker lock to a waiting thread (lock_lent 1) unless another
 * thread holds it (lock_lent 0). The borrower waits on transport and
 * operation_waiting; when operation_waiting fires it returns the loan, waits
 * on data_processed and operation_done, and asks again after operation_done. */
tracker_error_t tracker_get_wait_objects(tracker_t* tracker, tracker_transports_t* transports);
tracker_error_t tracker_release_wait_objects(tracker_t* tracker);

/* Receives and dispatches what is pending, unless another thread holds the
 * lock. One call takes at most a bounded amount of data; the rest stays
 * pending and the transport wait object stays signalled, so the caller comes
 * straight back. A packet that cannot be parsed or dispatched is logged and
 * skipped, and repeats of one such failure are logged once a second with
 * their count; CONNECTION_FAILED means the connection is gone, or that the
 * byte stream fell out of step (a header that cannot be a packet) and the
 * tracker must be reconnected. */
tracker_error_t tracker_process_data(tracker_t* tracker);

/* The clock that operation time limits and log repeats run on: monotonic
 * microseconds, read by whichever thread runs an operation. A null clock
 * restores the system's. For hosts that drive time themselves and tests. */
typedef uint64_t (*tracker_clock_t)(void* context);
tracker_error_t tracker_set_clock(tracker_t* tracker, tracker_clock_t clock, void* context);

tracker_error_t tracker_get_protocol_version(tracker_t* tracker, uint32_t* version);
tracker_error_t tracker_open_realm(tracker_t* tracker, uint32_t realm_id, const void* key, uint32_t key_length);

/* ---- time synchronisation ----
 * Over a connection of its own, under a lock of its own held across each
 * exchange: threads that sample at once take turns, and an operation holding
 * the tracker lock is not waited for (a reconnect or destroy waits for the
 * running exchange before it closes that connection). A request unanswered
 * for 1 s of the tracker's clock is sent again, three times in all. */

typedef struct tracker_timesync_data_t {
  uint64_t system_time_before_us;
  uint64_t system_time_after_us;
  uint64_t device_time_us;
} tracker_timesync_data_t;

tracker_error_t tracker_timesync(tracker_t* tracker, tracker_timesync_data_t* data);

/* ---- device information ---- */

typedef struct tracker_device_info_t {
  char model[128];
  char value_2[64];
  char platform[64];
  char value_4[128];
} tracker_device_info_t;

typedef struct tracker_properties_t {
  char property_0[120];
  uint32_t property_0_present;
  uint32_t property_1;
  uint32_t property_1_present;
  char property_3[120];
  uint32_t property_3_present;
  char property_4[120];
  uint32_t property_4_present;
  uint32_t property_5;
  uint32_t property_5_present;
  uint32_t property_7;
  uint32_t property_7_present;
  char property_8[65];
  uint32_t property_8_present;
  char property_9[65];
  uint32_t property_9_present;
  char property_10[145];
  uint32_t property_10_present;
  char property_11[145];
  uint32_t property_11_present;
} tracker_properties_t;

typedef struct tracker_status_t {
  uint32_t power_save_active;
  uint32_t power_save_active_present;
  uint32_t remote_wake_active;
  uint32_t remote_wake_active_present;
  uint32_t device_paused;
  uint32_t device_paused_present;
  uint32_t exclusive_mode;
  uint32_t exclusive_mode_present;
  uint32_t calibration_active;
  uint32_t calibration_active_present;
  uint32_t calibration_id;
  uint32_t calibration_id_present;
  char faults[512];
  uint32_t faults_present;
  char warnings[512];
  uint32_t warnings_present;
} tracker_status_t;

#define TRACKER_CAPABILITY_COUNT 6

typedef struct tracker_capabilities_t {
  uint32_t flags[TRACKER_CAPABILITY_COUNT];
} tracker_capabilities_t;

typedef struct tracker_stream_type_t {
  uint32_t stream_type; /* tracker_stream_type_id_t */
  uint32_t value_2;
  char name[64];
  char description[64];
} tracker_stream_type_t;

typedef struct tracker_stream_type_column_t {
  uint32_t column_id;
  uint32_t value_2;
  uint32_t value_3;
  char name[64];
  char description[64];
} tracker_stream_type_column_t;

typedef struct tracker_point3_t {
  float x;
  float y;
  float z;
} tracker_point3_t;

typedef struct tracker_track_box_t {
  tracker_point3_t points[8];
} tracker_track_box_t;

/* Top left, top right, bottom left. */
typedef struct tracker_display_area_t {
  tracker_point3_t top_left;
  tracker_point3_t top_right;
  tracker_point3_t bottom_left;
} tracker_display_area_t;

typedef struct tracker_lens_config_t {
  tracker_point3_t points[2];
} tracker_lens_config_t;

typedef struct tracker_geometry_mounting_t {
  uint32_t value_1;
  float value_2;
  float value_3;
  tracker_point3_t point_4;
  tracker_point3_t point_5;
} tracker_geometry_mounting_t;

/* The 512-byte value area of a configuration key, copied whole. */
typedef struct tracker_config_key_t {
  uint8_t value[512];
} tracker_config_key_t;

typedef struct tracker_extension_t {
  uint32_t value_1;
  uint32_t value_2;
  char name[64];
  uint32_t value_4;
} tracker_extension_t;

tracker_error_t tracker_get_device_info(tracker_t* tracker, tracker_device_info_t* info);
tracker_error_t tracker_get_properties(tracker_t* tracker, tracker_properties_t* properties);
tracker_error_t tracker_get_status(tracker_t* tracker, tracker_status_t* status);
tracker_error_t tracker_get_capabilities(tracker_t* tracker, tracker_capabilities_t* capabilities);
/* The receiver gets const tracker_stream_type_t*. */
tracker_error_t tracker_enumerate_stream_types(tracker_t* tracker, tracker_record_receiver_t receiver, void* user_data);
/* The receiver gets const tracker_stream_type_column_t*. */
tracker_error_t tracker_enumerate_stream_type_columns(tracker_t* tracker, uint32_t stream_type,
                                                      tracker_record_receiver_t receiver, void* user_data);
tracker_error_t tracker_get_track_box(tracker_t* tracker, tracker_track_box_t* track_box);
tracker_error_t tracker_get_display_area(tracker_t* tracker, tracker_display_area_t* display_area);
tracker_error_t tracker_set_display_area(tracker_t* tracker, const tracker_display_area_t* display_area);
tracker_error_t tracker_display_area_writable(tracker_t* tracker, uint32_t* writable);
tracker_error_t tracker_get_lens_configuration(tracker_t* tracker, tracker_lens_config_t* lens_config);
tracker_error_t tracker_set_lens_configuration(tracker_t* tracker, const tracker_lens_config_t* lens_config);
tracker_error_t tracker_get_geometry_mounting(tracker_t* tracker, tracker_geometry_mounting_t* mounting);
tracker_error_t tracker_get_configuration_key(tracker_t* tracker, tracker_config_key_t* value, const char* key_name);

/* ---- calibration (eyes: 1 and 2 one eye each, 3 both) ---- */

tracker_error_t tracker_calibration_start(tracker_t* tracker);
tracker_error_t tracker_calibration_stop(tracker_t* tracker);
tracker_error_t tracker_calibration_add_point(tracker_t* tracker, float x, float y);
tracker_error_t tracker_calibration_add_point_3d(tracker_t* tracker, float x, float y, float z);
tracker_error_t tracker_calibration_add_point_per_eye(tracker_t* tracker, float x, float y, uint32_t eyes,
                                                      uint32_t* collected_eyes);
tracker_error_t tracker_calibration_discard_point(tracker_t* tracker, float x, float y);
tracker_error_t tracker_calibration_discard_point_3d(tracker_t* tracker, float x, float y, float z);
tracker_error_t tracker_calibration_discard_point_per_eye(tracker_t* tracker, float x, float y, uint32_t eyes);
tracker_error_t tracker_calibration_clear(tracker_t* tracker);
tracker_error_t tracker_calibration_compute_and_apply(tracker_t* tracker);
tracker_error_t tracker_calibration_compute_and_apply_per_eye(tracker_t* tracker, uint32_t* calibrated_eyes);
tracker_error_t tracker_calibration_apply(tracker_t* tracker, const void* data, uint64_t size);
tracker_error_t tracker_calibration_retrieve(tracker_t* tracker, tracker_data_receiver_t receiver, void* user_data);

/* ---- stream subscriptions ---- */

tracker_error_t tracker_gaze_subscribe(tracker_t* tracker);
tracker_error_t tracker_gaze_unsubscribe(tracker_t* tracker);
tracker_error_t tracker_presence_subscribe(tracker_t* tracker);
tracker_error_t tracker_presence_unsubscribe(tracker_t* tracker);
tracker_error_t tracker_image_subscribe(tracker_t* tracker);
tracker_error_t tracker_image_unsubscribe(tracker_t* tracker);
tracker_error_t tracker_clean_ir_subscribe(tracker_t* tracker);
tracker_error_t tracker_clean_ir_unsubscribe(tracker_t* tracker);
tracker_error_t tracker_wearable_subscribe(tracker_t* tracker);
tracker_error_t tracker_wearable_unsubscribe(tracker_t* tracker);
tracker_error_t tracker_diagnostics_image_subscribe(tracker_t* tracker);
tracker_error_t tracker_diagnostics_image_unsubscribe(tracker_t* tracker);
tracker_error_t tracker_digital_syncport_subscribe(tracker_t* tracker);
tracker_error_t tracker_digital_syncport_unsubscribe(tracker_t* tracker);
tracker_error_t tracker_image_collection_subscribe(tracker_t* tracker);
tracker_error_t tracker_image_collection_unsubscribe(tracker_t* tracker);
tracker_error_t tracker_custom_stream_subscribe(tracker_t* tracker);
tracker_error_t tracker_custom_stream_unsubscribe(tracker_t* tracker);

/* ---- settings and commands ---- */

tracker_error_t tracker_get_output_frequency(tracker_t* tracker, float* frequency);
tracker_error_t tracker_set_output_frequency(tracker_t* tracker, float frequency);
tracker_error_t tracker_enumerate_output_frequencies(tracker_t* tracker, tracker_output_frequency_receiver_t receiver,
                                                     void* user_data);
tracker_error_t tracker_get_frequencies(tracker_t* tracker, uint32_t* output_frequency, uint32_t* sample_frequency);
tracker_error_t tracker_set_frequencies(tracker_t* tracker, uint32_t output_frequency, uint32_t sample_frequency);
tracker_error_t tracker_enumerate_frequencies(tracker_t* tracker, tracker_frequency_pair_receiver_t receiver,
                                              void* user_data);
tracker_error_t tracker_get_device_name(tracker_t* tracker, char name[64]);
tracker_error_t tracker_set_device_name(tracker_t* tracker, const char* name);

tracker_error_t tracker_get_lowblinkmode(tracker_t* tracker, uint32_t* mode);
tracker_error_t tracker_set_lowblinkmode(tracker_t* tracker, uint32_t mode);
tracker_error_t tracker_get_illumination_mode(tracker_t* tracker, char mode[64]);
tracker_error_t tracker_set_illumination_mode(tracker_t* tracker, const char* mode);
/* The receiver gets the zero-terminated mode name. */
tracker_error_t tracker_enumerate_illumination_modes(tracker_t* tracker, tracker_record_receiver_t receiver,
                                                     void* user_data);
tracker_error_t tracker_get_face_type(tracker_t* tracker, char face_type[64]);
tracker_error_t tracker_set_face_type(tracker_t* tracker, const char* face_type);
/* The receiver gets the zero-terminated face type. */
tracker_error_t tracker_enumerate_face_types(tracker_t* tracker, tracker_record_receiver_t receiver, void* user_data);
tracker_error_t tracker_get_enabled_eye(tracker_t* tracker, uint32_t* eye);
tracker_error_t tracker_set_enabled_eye(tracker_t* tracker, uint32_t eye);

tracker_error_t tracker_pause_device(tracker_t* tracker);
tracker_error_t tracker_resume_device(tracker_t* tracker);
tracker_error_t tracker_power_save_activate(tracker_t* tracker);
tracker_error_t tracker_power_save_deactivate(tracker_t* tracker);
tracker_error_t tracker_remote_wake_activate(tracker_t* tracker);
tracker_error_t tracker_remote_wake_deactivate(tracker_t* tracker);

/* The receiver gets const tracker_extension_t*. */
tracker_error_t tracker_enumerate_extensions(tracker_t* tracker, tracker_record_receiver_t receiver, void* user_data);
tracker_error_t tracker_enumerate_enabled_extensions(tracker_t* tracker, tracker_record_receiver_t receiver,
                                                     void* user_data);
tracker_error_t tracker_enable_extension(tracker_t* tracker, uint32_t extension_id);
tracker_error_t tracker_send_custom_command(tracker_t* tracker, const void* data, uint64_t size,
                                            tracker_data_receiver_t receiver, void* user_data);
tracker_error_t tracker_diagnostics_dump_images(tracker_t* tracker, uint32_t value_1, uint32_t value_2);
tracker_error_t tracker_diagnostics_get_data(tracker_t* tracker, uint32_t kind, tracker_data_receiver_t receiver,
                                             void* user_data);
tracker_error_t tracker_force_frame_sequence(tracker_t* tracker, uint32_t value_1, uint32_t value_2);
tracker_error_t tracker_set_algo_box_mode(tracker_t* tracker, uint32_t mode);

#ifdef __cplusplus
}
#endif

#endif
