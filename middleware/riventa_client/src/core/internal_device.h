/* One connection to one eye tracker. A device always talks to a runtime
 * through its own HXP client: an external runtime process for URLs that begin
 * "ovren-hxp://", "ohxp-tcp://" or "ovren-vaz-hxp://", or, for every other
 * URL, an embedded runtime service that the device builds in the process
 * around a legacy platform module (the client then connects to
 * "hxp-embedded://" followed by a fresh UUID).
 *
 * A device does no work of its own: its owning thread alternates between
 * device_wait_for_callbacks and process_callbacks, which runs the user's
 * callbacks on that thread. Each device holds two locks, the API lock (outer)
 * and the callback lock (inner, held while user callbacks run and while the
 * callback table changes). */
#ifndef OVREN_CORE_INTERNAL_DEVICE_H
#define OVREN_CORE_INTERNAL_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "core/internal.h"
#include "core/notification_initial_values_buffer.h"
#include "hxp/hxp_enums.h"
#include "hxp/hxp_message.h"
#include "hxp_client/hxp_client.h"
#include "ovren/ovren.h"
#include "sif/sif.h"

typedef struct hxis_t hxis_t;

/* ---- internal results of the device operations ---- */

typedef enum device_error_t {
  DEVICE_ERROR_NO_ERROR = 0,
  DEVICE_ERROR_INTERNAL = 1,
  DEVICE_ERROR_NOT_SUPPORTED = 2,
  DEVICE_ERROR_INVALID_PARAMETER = 3,
  DEVICE_ERROR_CONNECTION_FAILED = 4,
  DEVICE_ERROR_BUFFER_TOO_SMALL = 5,
  DEVICE_ERROR_ALLOCATION_FAILED = 6,
  DEVICE_ERROR_OPERATION_FAILED = 7,
  DEVICE_ERROR_CONNECTION_FAILED_DRIVER = 8,
  DEVICE_ERROR_TIMED_OUT = 9,
  DEVICE_ERROR_NOT_AVAILABLE = 10,
  DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS = 11
} device_error_t;

/* "DEVICE_ERROR_..." names; other values "Undefined device error (0x%x)." in
 * a buffer of the calling thread. */
const char* device_error_string(device_error_t error);
/* For a non-zero code writes "FILE(LINE): error \"NAME\" (%08x) in function
 * \"FUNCTION\"" at level through the api log; returns the code. */
device_error_t log_device_error_code_level(const ovren_api_t* api, device_error_t code, ovren_log_level_t level,
                                           const char* file, const char* function, int line);
device_error_t log_device_error_code(const ovren_api_t* api, device_error_t code, const char* file,
                                     const char* function, int line);
/* DEVICE_ERROR_INVALID_PARAMETER for a null device. */
device_error_t log_device_error_code_on_device(const ovren_device_t* device, device_error_t code, const char* file,
                                               const char* function, int line);

/* ---- time synchronisation ---- */

typedef struct timesync_sample_t {
  int64_t system_before_us;
  int64_t system_after_us;
  int64_t round_trip_us;
  int64_t device_time_us;
  int64_t offset_us;
} timesync_sample_t;

#define TIMESYNC_RING_SLOTS 11

/* Holds at most 10 samples: one slot always stays free. */
typedef struct timesync_ring_t {
  timesync_sample_t slots[TIMESYNC_RING_SLOTS];
  int32_t head; /* the oldest sample */
  int32_t tail; /* the next free slot */
} timesync_ring_t;

typedef void (*timesync_ring_callback_t)(const timesync_sample_t* sample);

/* Null rings (or destinations, or negative capacities) do nothing and give 0
 * or false. A push into a full ring drops the oldest sample, handing it to
 * the overflow callback when one is given. */
void timesync_ring_push(timesync_ring_t* ring, const timesync_sample_t* sample, timesync_ring_callback_t overflow);
int32_t timesync_ring_count(const timesync_ring_t* ring);
bool timesync_ring_pop(timesync_ring_t* ring, timesync_sample_t* out);
/* Copies up to capacity samples, oldest first; returns how many. */
int32_t timesync_ring_copy(const timesync_ring_t* ring, timesync_sample_t* destination, int32_t capacity);
/* With a callback pops every sample into it; without, empties the ring. */
void timesync_ring_clear(timesync_ring_t* ring, timesync_ring_callback_t callback);

/* Adds one exchange to the history and returns the offset the history now
 * gives (into *offset_us); an exchange whose round trip is above 6000 us is
 * dropped and leaves *offset_us alone (false). */
bool timesync_record_exchange(timesync_ring_t* ring, const hxp_client_timesync_t* exchange, int64_t* offset_us);

/* a * b / c rounded down over a 96-bit product (c > 0); quotients beyond 64
 * bits keep their low 64 bits. */
uint64_t mul_div_u64(uint64_t a, uint32_t b, uint64_t c);

/* ---- the callback table ---- */

#define DEVICE_CUSTOM_STREAM_SLOTS 256

typedef struct device_notifications_slot_t {
  ovren_notifications_callback_t callback;
  void* user_data;
} device_notifications_slot_t;

typedef struct device_property_slot_t {
  ovren_generic_callback_t callback;
  void* user_data;
} device_property_slot_t;

/* A stream or compound slot; id is the HXP id that was started (a wearable
 * compound slot may hold compound 1 when the api fell back to it). */
typedef struct device_stream_slot_t {
  ovren_generic_callback_t callback;
  void* user_data;
  uint32_t id;
} device_stream_slot_t;

typedef struct device_custom_stream_slot_t {
  uint32_t custom_stream_id;
  ovren_generic_callback_t callback;
  void* user_data;
} device_custom_stream_slot_t;

typedef struct device_callback_table_t {
  device_notifications_slot_t notifications;
  device_property_slot_t properties[HXP_PROPERTYCOUNT];
  device_stream_slot_t streams[HXP_STREAMCOUNT];
  device_stream_slot_t compounds[HXP_COMPOUNDSTREAMCOUNT];
  device_custom_stream_slot_t custom_streams[DEVICE_CUSTOM_STREAM_SLOTS];
  int32_t custom_stream_count;
} device_callback_table_t;

/* ---- the device record ---- */

#define DEVICE_SIF_AREA_SIZE 1224
#define DEVICE_URL_SIZE 256
#define DEVICE_HXP_CLIENT_AREA_SIZE 36864
static_assert(DEVICE_HXP_CLIENT_AREA_SIZE >= HXP_CLIENT_MIN_SIZE, "the client fits its area");

/* Zero-filled at creation; lives in memory of the api's allocator. Fields the
 * public calls use: api, api_lock, callback_lock, platform_module,
 * connect_answer (under the API lock), client, callbacks (under the callback
 * lock), calibration_started. */
struct ovren_device_t {
  ovren_api_t* api;
  sif_context* sif;
  alignas(8) unsigned char sif_area[DEVICE_SIF_AREA_SIZE];
  sif_mutex* callback_lock;
  sif_mutex* api_lock;
  platmod_t* platform_module; /* legacy devices only */
  hxis_t* embedded_service;   /* legacy devices only */
  char url[DEVICE_URL_SIZE];
  hxp_client_t* client; /* set by the connect-answer callback */
  alignas(16) unsigned char client_area[DEVICE_HXP_CLIENT_AREA_SIZE];
  hxp_connect_response_t connect_answer;
  notification_initial_values_buffer_t initial_values;
  uint8_t listener_flags[HXP_PROPERTYCOUNT][2]; /* [listener_kind_t] */
  uint8_t calibration_started;
  timesync_ring_t timesync;
  /* Written by time synchronisation, read by the forwarders on the
   * processing thread. */
  std::atomic<int64_t> clock_offset_us;
  device_callback_table_t callbacks;
  /* The offset of the current processing pass, loaded once at its start so
   * that the module and every forwarder of the pass use the same value;
   * touched only by the processing thread. */
  int64_t pass_clock_offset_us;
};

/* ---- life cycle ---- */

/* Creates and connects a device (field of use 1 or 2 picks the client mode):
 * INVALID_PARAMETER for a null or empty URL or one of 256 characters or more;
 * ALLOCATION_FAILED; INTERNAL; CONNECTION_FAILED (also for "ohxp-tcp://", a
 * scheme the transport does not serve); CONNECTION_FAILED_DRIVER;
 * FIRMWARE_UPGRADE_IN_PROGRESS (logged at level 2) when the runtime reports
 * a firmware upgrade. Every failure leaves *out null and nothing built. */
device_error_t device_create(ovren_api_t* api, ovren_device_t** out, const char* url, int32_t field_of_use);
/* Releases the HXP client, the embedded service, the platform module, the
 * locks, the buffer, the context and the record; skips what is null. */
void device_destroy(ovren_device_t* device);
/* Called under the API lock (after the platform module's own reconnect on
 * legacy devices): reconnects the client, resynchronises the clock and
 * restarts notifications, streams, compounds and custom streams in that
 * order. CONNECTION_FAILED or FIRMWARE_UPGRADE_IN_PROGRESS. */
device_error_t device_reconnect(ovren_device_t* device);
bool device_is_legacy(const ovren_device_t* device);
/* The connect-answer callback of the HXP client. */
void device_connect_info_callback(hxp_client_t* client, const hxp_connect_response_t* answer, void* device);
/* The HXP client's idle hook on legacy devices: one embedded-service step. */
void device_embedded_pump_callback(void* device);
uint32_t client_mode_from_field_of_use(int32_t field_of_use);

/* ---- waiting and processing (on the device's owning thread) ---- */

/* Waits until any device has something to deliver or timeout_us passes;
 * true when it timed out. The caller guarantees count > 0, no null device,
 * one api for all and a thread outside callbacks; only the first 256
 * devices take part. When nothing can be waited on it sleeps out the time
 * in short slices, trying again after each, and reports a time-out. */
bool device_wait_for_callbacks(int32_t count, ovren_device_t* const* devices, uint64_t timeout_us, ovren_api_t* api);
/* One pass: pumps the legacy backend, delivers buffered initial values, then
 * drains the subscription channel into the forwarders. CONNECTION_FAILED (or
 * _DRIVER) when the connection is lost. */
device_error_t process_callbacks(ovren_device_t* device);
/* Drops everything pending without calling any callback; subscriptions stay. */
void device_clear_callback_buffers(ovren_device_t* device);
bool device_has_pending_data(ovren_device_t* device);

/* ---- time synchronisation of a device ---- */

/* One exchange; an exchange whose round trip is above 6000 us is dropped
 * without an error. out (may be null) receives the raw exchange. */
device_error_t device_timesync(ovren_device_t* device, ovren_timesync_data_t* out);
/* Empties the ring, sets the offset to 0 and, when the runtime lists command
 * 22, runs up to four exchanges. */
void device_initial_timesync(ovren_device_t* device);
/* Device time plus the offset of the current processing pass (wrapping). */
int64_t device_system_time(const ovren_device_t* device, int64_t device_time_us);

/* ---- id maps and capability tests ---- */

uint32_t public_stream_to_hxp_stream(int32_t stream);
uint32_t internal_stream_to_hxp_stream(int32_t internal_stream);
uint32_t public_stream_to_hxp_compound(int32_t stream);

bool device_property_readable(const ovren_device_t* device, uint32_t hxp_property);
bool device_property_writable(const ovren_device_t* device, uint32_t hxp_property);
bool device_property_notifiable(const ovren_device_t* device, uint32_t hxp_property);
bool device_property_enumerable(const ovren_device_t* device, uint32_t hxp_property);
bool device_command_supported(const ovren_device_t* device, uint32_t hxp_command);
bool device_compound_supported(const ovren_device_t* device, uint32_t hxp_compound);
bool device_stream_supported(const ovren_device_t* device, int32_t stream);
bool device_internal_stream_supported(const ovren_device_t* device, int32_t internal_stream);
bool legacy_stream_supported(const ovren_device_t* device, int32_t stream);
bool legacy_internal_stream_supported(const ovren_device_t* device, int32_t internal_stream);

/* ---- subscriptions (under the caller's API lock; they take the callback
 * lock). A start or stop the runtime cannot be reached for leaves the slot in
 * its new state and reports success. ---- */

ovren_error_t device_stream_subscribe(ovren_device_t* device, uint32_t hxp_stream, ovren_generic_callback_t callback,
                                      void* user_data);
ovren_error_t device_stream_unsubscribe(ovren_device_t* device, uint32_t hxp_stream);
ovren_error_t device_compound_stream_subscribe(ovren_device_t* device, uint32_t hxp_compound,
                                               ovren_generic_callback_t callback, void* user_data);
ovren_error_t device_compound_stream_unsubscribe(ovren_device_t* device, uint32_t hxp_compound);

/* ---- package callbacks handed to the HXP client ---- */

void device_stream_callback(uint32_t hxp_stream, const hxp_stream_union_t* package, void* device);
void device_compound_stream_callback(uint32_t hxp_compound, const hxp_compound_stream_union_t* package, void* device);
/* Live notifications: both listener kinds. */
void device_property_notification_callback(const hxp_property_t* value, void* device);
/* Calls the property's own callback (when own is set) and the notifications
 * callback (when notifications is set) as the property defines. */
void dispatch_property_notification(const hxp_property_t* value, bool own, bool notifications, ovren_device_t* device);

#endif
