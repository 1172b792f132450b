/* The services protocol: a 12-byte frame around one FlatBuffers message
 * (schema rvsp.fbs), the context that builds, frames and parses them, the
 * decoded message record and one writer per message kind.
 *
 * The library moves no bytes itself: writers hand each frame to the caller's
 * send callback, and the caller feeds every received chunk into
 * rvsp_parse_message. No threads, no locks; one thread at a time per
 * context. */
#ifndef RVSP_RVSP_H
#define RVSP_RVSP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "logging/log_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results ---- */

typedef enum rvsp_error_t {
  RVSP_ERROR_NO_ERROR = 0,          /* parse: every buffered byte was consumed */
  RVSP_ERROR_NEED_MORE_DATA = 1,    /* parse: an incomplete frame is held */
  RVSP_ERROR_INVALID_PARAMETER = 2, /* an argument is missing or too small; also an exhausted allocator */
  RVSP_ERROR_INVALID_DATA = 3       /* a frame failed its checks; the receive buffer was emptied */
} rvsp_error_t;

/* The value's name, or "Unknown transport error". */
const char* rvsp_error_string(rvsp_error_t error);

/* ---- frame ---- */

/* "rvsp" as one little-endian word. */
#define RVSP_FRAME_MAGIC 0x70737672u
#define RVSP_FRAME_HEADER_SIZE 12u
/* Frames announcing a longer payload are refused as invalid data. */
#define RVSP_MAX_PAYLOAD_SIZE (1024u * 1024u)
/* Received lists (devices, profiles, stream lists) longer than this are
 * refused as invalid data. */
#define RVSP_MAX_LIST_ENTRIES 64u

/* ---- context ---- */

/* Allocator: malloc returns null when it cannot allocate. */
typedef struct rvsp_allocator_t {
  void* user_data;
  void* (*malloc)(void* user_data, size_t size);
  void (*free)(void* user_data, void* pointer);
} rvsp_allocator_t;

/* Log record {log function, reserved word, subsystem name, context}; the
 * function is required. */
typedef logging_custom_log_t rvsp_custom_log_t;

typedef struct rvsp_buffer_t {
  uint8_t* data;
  size_t capacity;
  size_t used;
} rvsp_buffer_t;

/* Bytes a context needs; the caller's memory must also be aligned to 8. */
#define RVSP_CONTEXT_SIZE 496u
#define RVSP_BUILDER_STORAGE_SIZE 392u

typedef struct rvsp_context_t {
  /* The message builder lives here; opaque to callers. */
  union {
    uint64_t align;
    void* align_pointer;
    unsigned char bytes[RVSP_BUILDER_STORAGE_SIZE];
  } builder;
  rvsp_allocator_t allocator;
  rvsp_custom_log_t log;
  rvsp_buffer_t send_buffer;    /* holds the frame being sent */
  rvsp_buffer_t receive_buffer; /* received bytes from a frame boundary on */
} rvsp_context_t;

/* Builds the context at the start of memory (at least RVSP_CONTEXT_SIZE
 * bytes, valid until destroy) and stores it in *out. A null allocator uses
 * the process heap; a given one must stay valid as long as the context. */
rvsp_error_t rvsp_context_create(rvsp_context_t** out, void* memory, size_t memory_size,
                                 const rvsp_allocator_t* allocator, const rvsp_custom_log_t* log);

/* Releases everything the context allocated; not the caller's memory. */
rvsp_error_t rvsp_context_destroy(rvsp_context_t* context);

/* Receives one whole frame per writer call; the bytes are valid during the
 * call only. */
typedef void (*rvsp_send_fn)(const void* data, size_t size, void* user_data);

/* Copies at most n - 1 characters and always terminates; the rest of the
 * destination is zero-filled. */
void rvsp_copy_text(char* destination, const char* source, size_t n);

/* ---- record enumerations (all 32 bits; numbers only travel) ---- */

typedef uint32_t rvsp_op_error_t;
enum {
  RVSP_OP_ERROR_NO_ERROR = 0,
  RVSP_OP_ERROR_INTERNAL = 1, /* also every wire value not listed here */
  RVSP_OP_ERROR_NOT_SUPPORTED = 2,
  RVSP_OP_ERROR_CONNECTION_FAILED = 3,
  RVSP_OP_ERROR_ALREADY_SUBSCRIBED = 4,
  RVSP_OP_ERROR_NOT_SUBSCRIBED = 5,
  RVSP_OP_ERROR_UNKNOWN_OPERATION = 6,
  RVSP_OP_ERROR_OPERATION_FAILED = 7
};

typedef uint32_t rvsp_validity_t;
enum { RVSP_VALIDITY_INVALID = 0, RVSP_VALIDITY_VALID = 1 };

typedef uint32_t rvsp_device_kind_t;        /* 0 to 3 */
typedef uint32_t rvsp_readiness_t;          /* 0 to 7 */
typedef uint32_t rvsp_config_tool_t;        /* 0 to 7 */
typedef uint32_t rvsp_correction_t;         /* 0 to 2 */
typedef uint32_t rvsp_tracked_eyes_t;       /* 0 to 2 */
typedef uint32_t rvsp_legacy_stream_t;      /* 1 to 14; 0 for anything else */
typedef uint32_t rvsp_device_change_type_t; /* 0 to 2 */
typedef uint32_t rvsp_user_presence_t;      /* 0 to 2 */
typedef uint32_t rvsp_stream_t;             /* 1 to 8; 0 for anything else */

typedef uint32_t rvsp_property_kind_t;
enum { RVSP_PROPERTY_NONE = 0, RVSP_PROPERTY_DISPLAY_INFO = 1, RVSP_PROPERTY_DISPLAY_AREA = 2 };

/* ---- decoded message ---- */

typedef enum rvsp_operation_type_t {
  RVSP_OPERATION_TYPE_NONE = 0,
  RVSP_OPERATION_TYPE_INVALID_OPERATION = 1,
  RVSP_OPERATION_TYPE_REQUEST_INITIALIZE = 2,
  RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE = 3,
  RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_START = 4, /* also head pose v2 */
  RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_START = 5,
  RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_STOP = 6,
  RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_STOP = 7,
  RVSP_OPERATION_TYPE_SUBSCRIPTION_HEADPOSE = 8,
  RVSP_OPERATION_TYPE_REQUEST_GET_DISPLAY_INFO = 9,
  RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO = 10,
  RVSP_OPERATION_TYPE_REQUEST_GAZE_POINT_START = 11,
  RVSP_OPERATION_TYPE_RESPONSE_GAZE_POINT_START = 12,
  RVSP_OPERATION_TYPE_REQUEST_GAZE_POINT_STOP = 13,
  RVSP_OPERATION_TYPE_RESPONSE_GAZE_POINT_STOP = 14,
  RVSP_OPERATION_TYPE_SUBSCRIPTION_GAZE_POINT = 15,
  RVSP_OPERATION_TYPE_REQUEST_LIST_DEVICES = 16,
  RVSP_OPERATION_TYPE_RESPONSE_LIST_DEVICES = 17,
  RVSP_OPERATION_TYPE_REQUEST_LAUNCH_CONFIG_TOOL = 18,
  RVSP_OPERATION_TYPE_RESPONSE_LAUNCH_CONFIG_TOOL = 19,
  RVSP_OPERATION_TYPE_REQUEST_LIST_PROFILES = 20,
  RVSP_OPERATION_TYPE_RESPONSE_LIST_PROFILES = 21,
  RVSP_OPERATION_TYPE_REQUEST_GET_CURRENT_PROFILE = 22,
  RVSP_OPERATION_TYPE_RESPONSE_GET_CURRENT_PROFILE = 23,
  RVSP_OPERATION_TYPE_REQUEST_SET_CURRENT_PROFILE = 24,
  RVSP_OPERATION_TYPE_RESPONSE_SET_CURRENT_PROFILE = 25,
  RVSP_OPERATION_TYPE_REQUEST_NOTIFY_STREAM_STATUS = 26,
  RVSP_OPERATION_TYPE_RESPONSE_NOTIFY_STREAM_STATUS = 27,
  RVSP_OPERATION_TYPE_REQUEST_WEARABLE_START = 28,
  RVSP_OPERATION_TYPE_RESPONSE_WEARABLE_START = 29,
  RVSP_OPERATION_TYPE_REQUEST_WEARABLE_STOP = 30,
  RVSP_OPERATION_TYPE_RESPONSE_WEARABLE_STOP = 31,
  RVSP_OPERATION_TYPE_SUBSCRIPTION_WEARABLE = 32,
  RVSP_OPERATION_TYPE_REQUEST_DEVICE_LIST_CHANGES_START = 33,
  RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START = 34,
  RVSP_OPERATION_TYPE_REQUEST_DEVICE_LIST_CHANGES_STOP = 35,
  RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP = 36,
  RVSP_OPERATION_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE = 37,
  RVSP_OPERATION_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED = 38,
  RVSP_OPERATION_TYPE_RESPONSE_SET_FW_UPGRADE_ALLOWED = 39,
  RVSP_OPERATION_TYPE_REQUEST_USER_PRESENCE_START = 40,
  RVSP_OPERATION_TYPE_RESPONSE_USER_PRESENCE_START = 41,
  RVSP_OPERATION_TYPE_REQUEST_USER_PRESENCE_STOP = 42,
  RVSP_OPERATION_TYPE_RESPONSE_USER_PRESENCE_STOP = 43,
  RVSP_OPERATION_TYPE_SUBSCRIPTION_USER_PRESENCE = 44,
  RVSP_OPERATION_TYPE_REQUEST_SEND_STATISTICS = 45,
  RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS = 46,
  RVSP_OPERATION_TYPE_STREAM_PACKAGE = 48,
  RVSP_OPERATION_TYPE_PROPERTY_SET_REQUEST = 50,
  RVSP_OPERATION_TYPE_PROPERTY_SET_RESPONSE = 51,
  RVSP_OPERATION_TYPE_PROPERTY_GET_REQUEST = 52,
  RVSP_OPERATION_TYPE_PROPERTY_GET_RESPONSE = 53,
  RVSP_OPERATION_TYPE_COMMAND_REQUEST = 56,
  RVSP_OPERATION_TYPE_COMMAND_RESPONSE = 57
} rvsp_operation_type_t;

/* Fifteen flags, 1 or 0, in this order. Received messages leave 4, 5, 6
 * and 14 at 0. */
typedef struct rvsp_capabilities_t {
  uint32_t capability_1;
  uint32_t capability_2;
  uint32_t capability_15;
  uint32_t capability_4;
  uint32_t capability_5;
  uint32_t capability_3;
  uint32_t capability_6;
  uint32_t capability_7;
  uint32_t capability_8;
  uint32_t capability_9;
  uint32_t capability_10;
  uint32_t capability_11;
  uint32_t capability_12;
  uint32_t capability_13;
  uint32_t capability_14;
} rvsp_capabilities_t;

/* Validities as received (1 when absent). */
typedef struct rvsp_head_pose_t {
  int64_t timestamp;
  float position[3];
  float rotation[3];
  int32_t position_validity;
  int32_t rotation_validity[3];
} rvsp_head_pose_t;

typedef struct rvsp_rectangle_t {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} rvsp_rectangle_t;

typedef struct rvsp_display_info_t {
  char name[64];
  int32_t width;
  int32_t height;
  rvsp_validity_t validity;
  rvsp_rectangle_t rectangle;
} rvsp_display_info_t;

typedef struct rvsp_device_info_t {
  char url[256];
  char name[128];
  char info_1[64];
  char info_2[64];
  char info_3[128];
  char info_4[120];
  rvsp_device_kind_t kind;
  rvsp_display_info_t display;
  rvsp_readiness_t readiness;
} rvsp_device_info_t;

typedef struct rvsp_profile_t {
  char name[64];
  rvsp_correction_t correction;
  rvsp_tracked_eyes_t tracked_eyes;
} rvsp_profile_t;

typedef struct rvsp_wearable_eye_t {
  bool validity_1;
  float vector_1[3];
  bool validity_2;
  float vector_2[3];
  bool validity_3;
  float value_3;
  bool validity_4;
  float value_4;
  bool validity_5;
  float point_5[2];
} rvsp_wearable_eye_t;

/* Received messages leave timestamp_2, counter_1 and counter_2 at 0, and
 * validity_4 and value_4 of each eye. */
typedef struct rvsp_wearable_stream_t {
  int64_t timestamp;
  int64_t timestamp_2;
  uint32_t counter_1;
  uint32_t counter_2;
  rvsp_wearable_eye_t eye_1;
  rvsp_wearable_eye_t eye_2;
  bool validity_1;
  float vector_1[3];
  bool validity_2;
  float vector_2[3];
} rvsp_wearable_stream_t;

typedef struct rvsp_advanced_gaze_eye_t {
  bool validity_1;
  float vector_1a[3];
  float vector_1b[3];
  bool validity_2;
  float vector_2[3];
  float point_2[2];
  bool validity_3;
  float vector_3[3];
  bool validity_4;
  float value_4;
} rvsp_advanced_gaze_eye_t;

typedef struct rvsp_advanced_gaze_stream_t {
  int64_t timestamp;
  int64_t timestamp_2;
  rvsp_advanced_gaze_eye_t eye_1;
  rvsp_advanced_gaze_eye_t eye_2;
} rvsp_advanced_gaze_stream_t;

typedef struct rvsp_property_display_info_t {
  char name[256];
  int32_t width;
  int32_t height;
} rvsp_property_display_info_t;

typedef struct rvsp_property_display_area_t {
  float corner_1[3];
  float corner_2[3];
  float corner_3[3];
} rvsp_property_display_area_t;

/* The value part of a property, by its kind. */
typedef union rvsp_property_value_t {
  rvsp_property_display_info_t display_info;
  rvsp_property_display_area_t display_area;
} rvsp_property_value_t;

typedef struct rvsp_property_t {
  rvsp_property_kind_t kind;
  rvsp_property_value_t value;
} rvsp_property_t;

/* Members of the decoded message. */

typedef struct rvsp_op_response_t {
  rvsp_op_error_t error;
} rvsp_op_response_t;

typedef struct rvsp_error_signal_t {
  rvsp_op_response_t invalid_operation;
} rvsp_error_signal_t;

typedef struct rvsp_request_initialize_t {
  const char* client_name; /* into the received frame; null when absent */
  uint32_t subscription_client_id;
} rvsp_request_initialize_t;

typedef struct rvsp_response_initialize_t {
  rvsp_op_error_t error;
  rvsp_capabilities_t capabilities;
} rvsp_response_initialize_t;

typedef struct rvsp_response_get_display_info_t {
  rvsp_op_error_t error;
  const char* display_name; /* into the received frame; null when absent */
  uint32_t width;
  uint32_t height;
} rvsp_response_get_display_info_t;

typedef struct rvsp_subscription_gaze_point_t {
  rvsp_validity_t validity;
  int64_t timestamp;
  float x;
  float y;
} rvsp_subscription_gaze_point_t;

typedef struct rvsp_response_list_devices_t {
  rvsp_op_error_t error;
  const rvsp_device_info_t* devices;
  uint32_t device_count;
} rvsp_response_list_devices_t;

typedef struct rvsp_request_launch_config_tool_t {
  rvsp_config_tool_t config_tool;
} rvsp_request_launch_config_tool_t;

/* correction and tracked_eyes as received. */
typedef struct rvsp_response_list_profiles_t {
  rvsp_op_error_t error;
  const rvsp_profile_t* profiles;
  uint32_t profile_count;
} rvsp_response_list_profiles_t;

typedef struct rvsp_response_get_current_profile_t {
  rvsp_op_error_t error;
  const rvsp_profile_t* profile;
} rvsp_response_get_current_profile_t;

typedef struct rvsp_request_set_current_profile_t {
  const rvsp_profile_t* profile;
} rvsp_request_set_current_profile_t;

typedef struct rvsp_request_notify_stream_status_t {
  const rvsp_legacy_stream_t* started_streams;
  uint32_t started_count;
  const rvsp_legacy_stream_t* stopped_streams;
  uint32_t stopped_count;
} rvsp_request_notify_stream_status_t;

typedef struct rvsp_subscription_wearable_t {
  int64_t timestamp;
  rvsp_validity_t validity_1;
  float vector_1[3];
  rvsp_validity_t validity_2;
  float vector_2[3];
} rvsp_subscription_wearable_t;

typedef struct rvsp_subscription_device_list_change_t {
  int64_t timestamp;
  char device[256];
  rvsp_device_change_type_t change_type;
  rvsp_readiness_t readiness;
} rvsp_subscription_device_list_change_t;

typedef struct rvsp_request_set_fw_upgrade_allowed_t {
  uint32_t allowed; /* 1 when true */
} rvsp_request_set_fw_upgrade_allowed_t;

typedef struct rvsp_subscription_user_presence_t {
  int64_t timestamp;
  rvsp_user_presence_t presence;
} rvsp_subscription_user_presence_t;

typedef struct rvsp_request_send_statistics_t {
  char name[256];
  char value[256];
} rvsp_request_send_statistics_t;

/* stream_type 6 fills wearable, 8 advanced_gaze. */
typedef struct rvsp_stream_package_t {
  uint32_t stream_type;
  union {
    rvsp_wearable_stream_t wearable;
    rvsp_advanced_gaze_stream_t advanced_gaze;
  };
} rvsp_stream_package_t;

typedef struct rvsp_property_set_request_t {
  rvsp_property_t property;
} rvsp_property_set_request_t;

typedef struct rvsp_property_set_response_t {
  rvsp_op_error_t error;
  rvsp_property_kind_t property;
} rvsp_property_set_response_t;

typedef struct rvsp_property_get_request_t {
  rvsp_property_kind_t property;
} rvsp_property_get_request_t;

typedef struct rvsp_property_get_response_t {
  rvsp_op_error_t error;
  rvsp_property_t property;
} rvsp_property_get_response_t;

/* command: 1 stream start, 2 stream stop, 0 any other payload. */
typedef struct rvsp_command_request_t {
  uint32_t command;
  rvsp_stream_t stream;
} rvsp_command_request_t;

typedef struct rvsp_command_response_t {
  rvsp_op_error_t error;
  uint32_t command;
  rvsp_stream_t stream;
} rvsp_command_response_t;

/* One received message: valid only during the message callback (texts point
 * into the receive buffer, lists are freed when the callback returns). Every
 * byte of operation that its member does not fill is zero. */
typedef struct rvsp_message_t {
  uint32_t request_number;
  rvsp_operation_type_t operation_type;
  union {
    uint64_t align;
    void* align_pointer;
    rvsp_error_signal_t error_signal;
    rvsp_request_initialize_t request_initialize;
    rvsp_response_initialize_t response_initialize;
    rvsp_op_response_t response_headpose_start;
    rvsp_op_response_t response_headpose_stop;
    rvsp_head_pose_t subscription_headpose;
    rvsp_response_get_display_info_t response_get_display_info;
    rvsp_op_response_t response_gaze_point_start;
    rvsp_op_response_t response_gaze_point_stop;
    rvsp_subscription_gaze_point_t subscription_gaze_point;
    rvsp_response_list_devices_t response_list_devices;
    rvsp_request_launch_config_tool_t request_launch_config_tool;
    rvsp_op_response_t response_launch_config_tool;
    rvsp_response_list_profiles_t response_list_profiles;
    rvsp_response_get_current_profile_t response_get_current_profile;
    rvsp_request_set_current_profile_t request_set_current_profile;
    rvsp_request_notify_stream_status_t request_notify_stream_status;
    rvsp_op_response_t response_wearable_start;
    rvsp_op_response_t response_wearable_stop;
    rvsp_subscription_wearable_t subscription_wearable;
    rvsp_op_response_t response_device_list_changes_start;
    rvsp_op_response_t response_device_list_changes_stop;
    rvsp_subscription_device_list_change_t subscription_device_list_change;
    rvsp_request_set_fw_upgrade_allowed_t request_set_fw_upgrade_allowed;
    rvsp_op_response_t response_set_fw_upgrade_allowed;
    rvsp_op_response_t response_user_presence_start;
    rvsp_op_response_t response_user_presence_stop;
    rvsp_subscription_user_presence_t subscription_user_presence;
    rvsp_request_send_statistics_t request_send_statistics;
    rvsp_op_response_t response_send_statistics;
    rvsp_stream_package_t stream_package;
    rvsp_property_set_request_t property_set_request;
    rvsp_property_set_response_t property_set_response;
    rvsp_property_get_request_t property_get_request;
    rvsp_property_get_response_t property_get_response;
    rvsp_command_request_t command_request;
    rvsp_command_response_t command_response;
  } operation;
} rvsp_message_t;

/* Called once per complete, valid frame, in arrival order. It must not call
 * rvsp_parse_message or rvsp_context_destroy on the same context. */
typedef void (*rvsp_message_fn)(const rvsp_message_t* message, void* user_data);

/* Appends the chunk to the receive buffer and delivers every complete frame
 * to callback. NO_ERROR when nothing is left buffered, NEED_MORE_DATA when
 * part of a frame remains, INVALID_DATA when a frame failed its checks (the
 * buffer is emptied; frames delivered before stay delivered). */
rvsp_error_t rvsp_parse_message(rvsp_context_t* context, const void* data, size_t size, rvsp_message_fn callback,
                                void* user_data);

/* ---- writers ----
 * Each builds one message with the given request number, hands the whole
 * frame to send once and returns NO_ERROR; whether the transport took it is
 * the send callback's business. A refused argument (null context, text,
 * array or record the writer would read, null send callback) or an exhausted
 * allocator gives INVALID_PARAMETER and nothing is sent. Out-of-range
 * enumeration values are sent as their fallback. */

#define RVSP_WRITER_NO_PAYLOAD(name) \
  rvsp_error_t name(rvsp_context_t* context, uint32_t request_number, rvsp_send_fn send, void* user_data)
#define RVSP_WRITER_ERROR_ONLY(name)                                                                            \
  rvsp_error_t name(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error, rvsp_send_fn send, \
                    void* user_data)

RVSP_WRITER_NO_PAYLOAD(rvsp_request_headpose_start);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_headpose_stop);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_get_display_info);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_gaze_point_start);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_gaze_point_stop);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_list_devices);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_list_profiles);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_get_current_profile);
RVSP_WRITER_NO_PAYLOAD(rvsp_response_notify_stream_status);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_wearable_start);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_wearable_stop);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_device_list_changes_start);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_device_list_changes_stop);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_user_presence_start);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_user_presence_stop);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_head_pose_v2_start);
RVSP_WRITER_NO_PAYLOAD(rvsp_request_head_pose_v2_stop);

RVSP_WRITER_ERROR_ONLY(rvsp_signal_invalid_operation);
RVSP_WRITER_ERROR_ONLY(rvsp_response_headpose_start);
RVSP_WRITER_ERROR_ONLY(rvsp_response_headpose_stop);
RVSP_WRITER_ERROR_ONLY(rvsp_response_gaze_point_start);
RVSP_WRITER_ERROR_ONLY(rvsp_response_gaze_point_stop);
RVSP_WRITER_ERROR_ONLY(rvsp_response_launch_config_tool);
RVSP_WRITER_ERROR_ONLY(rvsp_response_set_current_profile);
RVSP_WRITER_ERROR_ONLY(rvsp_response_wearable_start);
RVSP_WRITER_ERROR_ONLY(rvsp_response_wearable_stop);
RVSP_WRITER_ERROR_ONLY(rvsp_response_device_list_changes_start);
RVSP_WRITER_ERROR_ONLY(rvsp_response_device_list_changes_stop);
RVSP_WRITER_ERROR_ONLY(rvsp_response_set_fw_upgrade_allowed);
RVSP_WRITER_ERROR_ONLY(rvsp_response_user_presence_start);
RVSP_WRITER_ERROR_ONLY(rvsp_response_user_presence_stop);
RVSP_WRITER_ERROR_ONLY(rvsp_response_head_pose_v2_start);
RVSP_WRITER_ERROR_ONLY(rvsp_response_head_pose_v2_stop);
RVSP_WRITER_ERROR_ONLY(rvsp_response_send_statistics);

#undef RVSP_WRITER_NO_PAYLOAD
#undef RVSP_WRITER_ERROR_ONLY

rvsp_error_t rvsp_request_initialize(rvsp_context_t* context, uint32_t request_number, const char* client_name,
                                     uint32_t subscription_client_id, rvsp_send_fn send, void* user_data);

/* Each flag is sent as its low 8 bits. */
rvsp_error_t rvsp_response_initialize(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                      const rvsp_capabilities_t* capabilities, rvsp_send_fn send, void* user_data);

/* The four validities are sent unchanged; 1 is the wire default. */
rvsp_error_t rvsp_subscription_headpose(rvsp_context_t* context, uint32_t request_number, int64_t timestamp,
                                        const float position[3], const float rotation[3],
                                        rvsp_validity_t position_validity, const rvsp_validity_t rotation_validity[3],
                                        rvsp_send_fn send, void* user_data);
rvsp_error_t rvsp_subscription_head_pose_v2(rvsp_context_t* context, uint32_t request_number, int64_t timestamp,
                                            const float position[3], const float rotation[3],
                                            rvsp_validity_t position_validity,
                                            const rvsp_validity_t rotation_validity[3], rvsp_send_fn send,
                                            void* user_data);

rvsp_error_t rvsp_response_get_display_info(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                            const char* display_name, uint32_t width, uint32_t height,
                                            rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_subscription_gaze_point(rvsp_context_t* context, uint32_t request_number, rvsp_validity_t validity,
                                          int64_t timestamp, float x, float y, rvsp_send_fn send, void* user_data);

/* A count of 0 or less sends an empty list (devices may then be null). */
rvsp_error_t rvsp_response_list_devices(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                        const rvsp_device_info_t* devices, int32_t count, rvsp_send_fn send,
                                        void* user_data);

rvsp_error_t rvsp_request_launch_config_tool(rvsp_context_t* context, uint32_t request_number,
                                             rvsp_config_tool_t config_tool, rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_response_list_profiles(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                         const rvsp_profile_t* profiles, int32_t count, rvsp_send_fn send,
                                         void* user_data);

rvsp_error_t rvsp_response_get_current_profile(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                               const rvsp_profile_t* profile, rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_request_set_current_profile(rvsp_context_t* context, uint32_t request_number,
                                              const rvsp_profile_t* profile, rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_request_notify_stream_status(rvsp_context_t* context, uint32_t request_number,
                                               const rvsp_legacy_stream_t* started, int32_t started_count,
                                               const rvsp_legacy_stream_t* stopped, int32_t stopped_count,
                                               rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_legacy_subscription_wearable(rvsp_context_t* context, uint32_t request_number, int64_t timestamp,
                                               rvsp_validity_t validity_1, const float vector_1[3],
                                               rvsp_validity_t validity_2, const float vector_2[3], rvsp_send_fn send,
                                               void* user_data);

/* Takes the time stamp before the request number. */
rvsp_error_t rvsp_subscription_device_list_change(rvsp_context_t* context, int64_t timestamp, uint32_t request_number,
                                                  const char* device, rvsp_device_change_type_t change_type,
                                                  rvsp_readiness_t readiness, rvsp_send_fn send, void* user_data);

/* allowed is sent as true only for the value 1. */
rvsp_error_t rvsp_request_set_fw_upgrade_allowed(rvsp_context_t* context, uint32_t request_number, uint32_t allowed,
                                                 rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_subscription_user_presence(rvsp_context_t* context, uint32_t request_number, int64_t timestamp,
                                             rvsp_user_presence_t presence, rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_request_send_statistics(rvsp_context_t* context, uint32_t request_number, const char* name,
                                          const char* value, rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_subscription_wearable(rvsp_context_t* context, uint32_t request_number,
                                        const rvsp_wearable_stream_t* data, rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_subscription_advanced_gaze(rvsp_context_t* context, uint32_t request_number,
                                             const rvsp_advanced_gaze_stream_t* data, rvsp_send_fn send,
                                             void* user_data);

/* kind 1 sends value->display_info, 2 value->display_area; any other kind is
 * refused. */
rvsp_error_t rvsp_request_property_set(rvsp_context_t* context, uint32_t request_number, rvsp_property_kind_t kind,
                                       const rvsp_property_value_t* value, rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_response_property_set(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                        rvsp_property_kind_t kind, rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_request_property_get(rvsp_context_t* context, uint32_t request_number, rvsp_property_kind_t kind,
                                       rvsp_send_fn send, void* user_data);

rvsp_error_t rvsp_response_property_get(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                        rvsp_property_kind_t kind, const rvsp_property_value_t* value,
                                        rvsp_send_fn send, void* user_data);

/* area: corner_1 from floats 0 to 2, corner_2 from 3 to 5, corner_3 from 6
 * to 8. */
rvsp_error_t rvsp_response_property_get_display_area(rvsp_context_t* context, uint32_t request_number,
                                                     rvsp_op_error_t error, const float area[9], rvsp_send_fn send,
                                                     void* user_data);

rvsp_error_t rvsp_request_command_stream_start(rvsp_context_t* context, uint32_t request_number, rvsp_stream_t stream,
                                               rvsp_send_fn send, void* user_data);
rvsp_error_t rvsp_request_command_stream_stop(rvsp_context_t* context, uint32_t request_number, rvsp_stream_t stream,
                                              rvsp_send_fn send, void* user_data);
rvsp_error_t rvsp_response_command_stream_start(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                                rvsp_stream_t stream, rvsp_send_fn send, void* user_data);
rvsp_error_t rvsp_response_command_stream_stop(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                               rvsp_stream_t stream, rvsp_send_fn send, void* user_data);

#ifdef __cplusplus
}
#endif

#endif
