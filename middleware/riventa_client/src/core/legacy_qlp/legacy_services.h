/* The legacy platform module's client of the local services process: a
 * command channel (requests and their answers) and a subscription channel
 * (head-pose samples, device-list changes) to "ovren-rvsp://riventaservices",
 * speaking the services protocol.
 *
 * The client lives in a record of the module and starts no thread. Requests
 * run one at a time under the command lock and wait at most
 * LEGACY_SERVICES_RESPONSE_TIMEOUT_US for their answer; the subscription
 * channel is drained by legacy_services_process. Each channel has its own
 * protocol context, so a request and a process step never share a parse
 * buffer. Every function answers a legacy_services_error_t unless stated. */
#ifndef LEGACY_QLP_LEGACY_SERVICES_H
#define LEGACY_QLP_LEGACY_SERVICES_H

#include <stdbool.h>
#include <stdint.h>

#include "logging/log_format.h"
#include "rvsp/rvsp.h"
#include "sif/sif.h"
#include "transport/transport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LEGACY_SERVICES_URL "ovren-rvsp://riventaservices"
#define LEGACY_SERVICES_COMMAND_KIND 10001u
#define LEGACY_SERVICES_SUBSCRIPTION_KIND 10002u
#define LEGACY_SERVICES_CONNECT_TIMEOUT_US 1000000u
#define LEGACY_SERVICES_RESPONSE_TIMEOUT_US 3000000u
#define LEGACY_SERVICES_SEND_TIMEOUT_US 20000u
#define LEGACY_SERVICES_NO_CHANNEL_ID 0xFFFFFFFFu

typedef enum legacy_services_error_t {
  LEGACY_SERVICES_ERROR_NO_ERROR = 0,
  LEGACY_SERVICES_ERROR_NOT_AVAILABLE = 1,
  LEGACY_SERVICES_ERROR_CONNECTION_FAILED = 2,
  LEGACY_SERVICES_ERROR_WRONG_RESPONSE = 3,
  LEGACY_SERVICES_ERROR_UNEXPECTED_MESSAGE = 4,
  LEGACY_SERVICES_ERROR_NOT_SUPPORTED = 5,
  LEGACY_SERVICES_ERROR_INVALID_DATA = 6,
  LEGACY_SERVICES_ERROR_INTERNAL = 7,
  LEGACY_SERVICES_ERROR_ALREADY_SUBSCRIBED = 8,
  LEGACY_SERVICES_ERROR_NOT_SUBSCRIBED = 9,
  LEGACY_SERVICES_ERROR_OPERATION_FAILED = 10,
  LEGACY_SERVICES_ERROR_TIMED_OUT = 11,
  LEGACY_SERVICES_ERROR_SYSTEM = 12
} legacy_services_error_t;

typedef enum legacy_services_capability_t {
  LEGACY_SERVICES_CAPABILITY_HEAD_POSE = 0,
  LEGACY_SERVICES_CAPABILITY_DISPLAY_INFO = 1,
  LEGACY_SERVICES_CAPABILITY_STREAM_STATUS = 2,
  LEGACY_SERVICES_CAPABILITY_LIST_DEVICES = 3,
  LEGACY_SERVICES_CAPABILITY_FW_UPGRADE = 4,
  LEGACY_SERVICES_CAPABILITY_DEVICE_LIST_CHANGES = 5,
  LEGACY_SERVICES_CAPABILITY_STATISTICS = 6,
  LEGACY_SERVICES_CAPABILITY_PROFILES = 7,
  LEGACY_SERVICES_CAPABILITY_COUNT = 8
} legacy_services_capability_t;

typedef struct legacy_services_display_info_t {
  char name[64]; /* the display adapter's device name */
  uint32_t value_1;
  uint32_t value_2;
} legacy_services_display_info_t;

typedef struct legacy_services_head_pose_t {
  int64_t timestamp_us;
  float position[3];
  float rotation[3];
  uint32_t position_validity;
  uint32_t rotation_validity[3];
} legacy_services_head_pose_t;

typedef struct legacy_services_device_list_change_t {
  uint64_t timestamp_us;
  char url[256];
  uint32_t change_kind; /* 0 to 2 */
  uint32_t second_kind; /* 0 to 7 */
} legacy_services_device_list_change_t;

typedef struct legacy_services_device_t {
  char url[256];
  char name[128];
  char info_1[64];
  char info_2[64];
  char info_3[128];
  char info_4[120];
  uint32_t kind; /* 0 to 7 */
} legacy_services_device_t;

typedef struct legacy_services_profile_t {
  char name[64];
  uint32_t mode; /* 0 to 2 */
} legacy_services_profile_t;

typedef void (*legacy_services_head_pose_callback_t)(void* user_data, const legacy_services_head_pose_t* pose);
typedef void (*legacy_services_device_list_callback_t)(void* user_data,
                                                       const legacy_services_device_list_change_t* change);
typedef void (*legacy_services_device_receiver_t)(const legacy_services_device_t* device, void* user_data);

#define LEGACY_SERVICES_SIF_SIZE 664

/* The client record; zeroed memory is the disconnected state. */
typedef struct legacy_services_t {
  const void* owner; /* owner record (logging_owner_t form) */
  const char* client_name;
  rvsp_context_t* command_rvsp;
  rvsp_context_t* subscription_rvsp;
  union {
    uint64_t align;
    uint8_t bytes[RVSP_CONTEXT_SIZE];
  } command_rvsp_memory, subscription_rvsp_memory;
  logging_custom_log_t log;
  rvsp_allocator_t allocator;
  sif_context* sif_ctx;
  union {
    uint64_t align;
    uint8_t bytes[LEGACY_SERVICES_SIF_SIZE];
  } sif_memory;
  sif_mutex* command_lock;
  sif_mutex* subscription_lock;
  uint32_t request_counter;
  uint64_t response_timeout_us; /* 0: LEGACY_SERVICES_RESPONSE_TIMEOUT_US */
  transport_client_t* command_transport;
  union {
    uint64_t align;
    uint8_t bytes[TRANSPORT_CLIENT_MIN_SIZE];
  } command_transport_memory;
  transport_client_t* subscription_transport;
  union {
    uint64_t align;
    uint8_t bytes[TRANSPORT_CLIENT_MIN_SIZE];
  } subscription_transport_memory;
  bool capabilities[LEGACY_SERVICES_CAPABILITY_COUNT];
  bool head_pose_started;
  bool device_list_changes_started;
  bool transport_acquired;
  legacy_services_head_pose_callback_t head_pose_callback;
  legacy_services_device_list_callback_t device_list_callback;
} legacy_services_t;

/* Sets the record up and connects both channels; CONNECTION_FAILED (the
 * record is destroyed again) or SYSTEM on failure. */
legacy_services_error_t legacy_services_create(const void* owner, legacy_services_t* services, const char* client_name,
                                               legacy_services_head_pose_callback_t head_pose_callback,
                                               legacy_services_device_list_callback_t device_list_callback);
/* Releases everything; harmless on a zeroed or destroyed record. Not while
 * the wait object is lent. */
legacy_services_error_t legacy_services_destroy(legacy_services_t* services);
/* Drops and re-creates both channels and restarts running head pose and
 * device-list changes. */
legacy_services_error_t legacy_services_reconnect(legacy_services_t* services);
/* Drains the subscription channel and hands each sample to its callback with
 * user_data; NO_ERROR at once when another thread holds the channel.
 * Unexpected messages are logged and skipped; CONNECTION_FAILED when the
 * channel broke, INVALID_DATA when its bytes are no frames. */
legacy_services_error_t legacy_services_process(legacy_services_t* services, void* user_data);

/* The subscription channel's wait object, lent to one waiter at a time (null
 * when it cannot be lent now). */
transport_wait_object_t* legacy_services_get_wait_object(legacy_services_t* services);
void legacy_services_release_wait_object(legacy_services_t* services);
/* Waits for subscription data at most timeout_us; a time-out sets *timed_out
 * and answers NO_ERROR. */
legacy_services_error_t legacy_services_wait_for_data(legacy_services_t* services, uint64_t timeout_us,
                                                      bool* timed_out);

/* The capability flag of the last initialize answer; false outside 0..7. */
bool legacy_services_supports(const legacy_services_t* services, int32_t capability);

/* Requests; NOT_SUPPORTED without traffic when the capability is not set. */
legacy_services_error_t legacy_services_headpose_start(legacy_services_t* services);
legacy_services_error_t legacy_services_headpose_stop(legacy_services_t* services);
legacy_services_error_t legacy_services_get_display_info(legacy_services_t* services,
                                                         legacy_services_display_info_t* info);
legacy_services_error_t legacy_services_notify_stream_status(legacy_services_t* services, const uint32_t* started,
                                                             uint32_t started_count, const uint32_t* stopped,
                                                             uint32_t stopped_count);
legacy_services_error_t legacy_services_send_statistics(legacy_services_t* services, const char* text_a,
                                                        const char* text_b);
legacy_services_error_t legacy_services_device_list_changes_start(legacy_services_t* services);
legacy_services_error_t legacy_services_device_list_changes_stop(legacy_services_t* services);
legacy_services_error_t legacy_services_list_devices(legacy_services_t* services,
                                                     legacy_services_device_receiver_t receiver, void* user_data);
/* Answers NOT_AVAILABLE without sending. */
legacy_services_error_t legacy_services_unavailable(legacy_services_t* services);
legacy_services_error_t legacy_services_set_fw_upgrade_allowed(legacy_services_t* services, bool allowed);
/* NOT_AVAILABLE when more profiles arrive than capacity. */
legacy_services_error_t legacy_services_list_profiles(legacy_services_t* services, uint32_t* count,
                                                      legacy_services_profile_t* profiles, int32_t capacity);
legacy_services_error_t legacy_services_get_current_profile(legacy_services_t* services,
                                                            legacy_services_profile_t* profile);
legacy_services_error_t legacy_services_set_current_profile(legacy_services_t* services,
                                                            const legacy_services_profile_t* profile);

#ifdef __cplusplus
}
#endif

#endif
