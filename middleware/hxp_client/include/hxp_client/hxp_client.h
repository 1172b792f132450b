/* The per-device runtime-protocol client: a command channel for requests and
 * their responses, a subscription channel on which the runtime pushes stream
 * packages, compound stream packages and property notifications, and a
 * time-synchronisation channel opened on demand.
 *
 * The client lives in caller memory, starts no thread and runs on its
 * callers' threads. Requests hold the command mutex, subscription processing
 * and lending take the subscription mutex by try-lock, time syncs hold the
 * time-synchronisation mutex; reconnect takes the subscription, command and
 * time-synchronisation mutexes, in that order. Every failure is logged where
 * it happens and returned. */
#ifndef HXP_CLIENT_HXP_CLIENT_H
#define HXP_CLIENT_HXP_CLIENT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hxp/hxp_enums.h"
#include "hxp/hxp_message.h"
#include "logging/log_format.h"
#include "transport/transport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HXP_CLIENT_MIN_SIZE 36336u
#define HXP_CLIENT_URL_SIZE 256
#define HXP_CLIENT_TIMESYNC_URL_SIZE 128

typedef struct hxp_client_t hxp_client_t;

/* Runs one step of an in-process service's pump before every wait slice. */
typedef void (*hxp_client_idle_callback_t)(void* context);
/* Pushed records are valid only during the callback. */
typedef void (*hxp_client_stream_callback_t)(uint32_t stream_type, const hxp_stream_union_t* stream, void* context);
typedef void (*hxp_client_compound_stream_callback_t)(uint32_t compound_stream_type,
                                                      const hxp_compound_stream_union_t* compound, void* context);
typedef void (*hxp_client_notification_callback_t)(const hxp_property_t* notification, void* context);

typedef struct hxp_client_config_t {
  char url[HXP_CLIENT_URL_SIZE];
  uint32_t client_api_version[4];
  hxp_client_idle_callback_t idle_callback;
  void* idle_context;
  hxp_client_stream_callback_t stream_callback;
  void* stream_context;
  hxp_client_compound_stream_callback_t compound_stream_callback;
  void* compound_stream_context;
  hxp_client_notification_callback_t notification_callback;
  void* notification_context;
  uint32_t client_mode; /* sent as the connect request's field of use */
  /* Monotonic microseconds against which the response deadline runs; null
   * reads the system's clock. Lets a host or a test drive that time. */
  uint64_t (*deadline_clock)(void* context);
  void* deadline_clock_context;
} hxp_client_config_t;

/* Receives the runtime's connect answer while the client connects. */
typedef void (*hxp_client_connect_callback_t)(hxp_client_t* client, const hxp_connect_response_t* answer, void* user);

/* Builds the client in memory (at least HXP_CLIENT_MIN_SIZE bytes, aligned
 * for a pointer) and connects it: INVALID_PARAMETER for too little memory,
 * INTERNAL when its resources cannot be made, CONNECTION_FAILED when the
 * connection or the connect command fails. */
hxp_error_enum_t hxp_client_create(hxp_client_t** out_client, void* memory, size_t memory_size,
                                   const hxp_client_config_t* config, const logging_custom_log_t* log,
                                   const ovren_custom_alloc_t* allocator, hxp_client_connect_callback_t callback,
                                   void* user);
/* The subscription channel must not be lent. */
hxp_error_enum_t hxp_client_destroy(hxp_client_t* client);
/* Rebuilds every channel and repeats the connect command; the transaction
 * counter goes on where it stood. */
hxp_error_enum_t hxp_client_reconnect(hxp_client_t* client, hxp_client_connect_callback_t callback, void* user);

/* Reports each local runtime as "ovren-hxp://" followed by its name. */
typedef void (*hxp_client_device_receiver_t)(const char* url, void* user);
hxp_error_t hxp_client_enumerate_devices(const logging_custom_log_t* log, hxp_client_device_receiver_t receiver,
                                         void* user);

/* ---- requests: each waits up to 30 s of the deadline clock for its
 * response, in steps of 50 ms, calling the idle hook before each ---- */

typedef void (*hxp_client_property_callback_t)(const hxp_property_union_t* value, void* user);
typedef void (*hxp_client_enumeration_callback_t)(const uint32_t* entry, void* user);
typedef void (*hxp_client_command_callback_t)(const hxp_command_response_union_t* response, void* user);

hxp_error_enum_t hxp_client_stream_start(hxp_client_t* client, uint32_t stream_type);
hxp_error_enum_t hxp_client_stream_stop(hxp_client_t* client, uint32_t stream_type);
hxp_error_enum_t hxp_client_custom_stream_start(hxp_client_t* client, uint32_t custom_stream);
hxp_error_enum_t hxp_client_custom_stream_stop(hxp_client_t* client, uint32_t custom_stream);
hxp_error_enum_t hxp_client_compound_stream_start(hxp_client_t* client, uint32_t compound_stream_type);
hxp_error_enum_t hxp_client_compound_stream_stop(hxp_client_t* client, uint32_t compound_stream_type);
/* On success the callback (when given) receives the property's current value. */
hxp_error_enum_t hxp_client_property_notification_start(hxp_client_t* client, uint32_t property,
                                                        hxp_client_property_callback_t callback, void* user);
hxp_error_enum_t hxp_client_property_notification_stop(hxp_client_t* client, uint32_t property);
hxp_error_enum_t hxp_client_property_get(hxp_client_t* client, uint32_t property,
                                         hxp_client_property_callback_t callback, void* user);
hxp_error_enum_t hxp_client_property_set(hxp_client_t* client, uint32_t property, const hxp_property_union_t* value);
/* Only HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY can be enumerated. */
hxp_error_enum_t hxp_client_property_enumerate(hxp_client_t* client, uint32_t property,
                                               hxp_client_enumeration_callback_t callback, void* user);
/* The request block is copied; blobs it names must stay valid until the call
 * returns. */
hxp_error_enum_t hxp_client_command(hxp_client_t* client, uint32_t command, const hxp_command_request_union_t* request,
                                    hxp_client_command_callback_t callback, void* user);

/* ---- pushed messages, lending and time sync ---- */

/* Dispatches every pushed message that has arrived; NO_ERROR at once when
 * another thread holds the channel. CONNECTION_FAILED when the channel broke
 * or carried something unreadable, or a request has ended in
 * CONNECTION_FAILED since the last connect (its answer never came, so the
 * runtime's state is unknown); the owner then reconnects. */
hxp_error_enum_t hxp_client_process_subscriptions(hxp_client_t* client);
hxp_error_enum_t hxp_client_process_subscriptions_embedded(hxp_client_t* client);

/* Lends the subscription channel's wait object to a waiting thread, which
 * hands it back with hxp_client_release_transport; null when another thread
 * holds the channel, it is closed or already lent. */
transport_wait_object_t* hxp_client_acquire_transport(hxp_client_t* client);
void hxp_client_release_transport(hxp_client_t* client);

typedef struct hxp_client_timesync_t {
  uint64_t request_time_us;  /* local monotonic time just before the request */
  uint64_t response_time_us; /* local monotonic time when the answer was read */
  uint64_t device_time_us;   /* the runtime's time stamp */
} hxp_client_timesync_t;

/* Waits up to 1 s of the deadline clock for the answer, in steps of 50 ms,
 * calling the idle hook before each. OPERATION_FAILED for every failure but
 * a request that cannot be encoded (INTERNAL). */
hxp_error_enum_t hxp_client_timesync(hxp_client_t* client, hxp_client_timesync_t* out);

#ifdef __cplusplus
}
#endif

#endif
