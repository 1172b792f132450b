/* The device-client core beneath the public ovren_ calls: the api object, the
 * per-thread in-callback flag, the map from runtime results to public
 * results, and the routing functions every subscription, property, command
 * and legacy-module call goes through.
 *
 * A routing function checks its arguments in a fixed order (the first fault
 * decides the result), refuses a call made from inside a callback of the same
 * api with OVREN_ERROR_CALLBACK_IN_PROGRESS, tests the device's capabilities,
 * takes the device's API lock (then, where callbacks change, its callback
 * lock) and hands the request on. A null device gives
 * OVREN_ERROR_INVALID_PARAMETER without a log line; every other non-zero
 * result is logged under the routing function's name. Nothing here throws. */
#ifndef OVREN_CORE_INTERNAL_H
#define OVREN_CORE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "hxp/hxp_enums.h"
#include "hxp/hxp_message.h"
#include "logging/log_format.h"
#include "ovren/ovren.h"
#include "ovren/ovren_errors.h"
#include "ovren/ovren_streams.h"
#include "sif/sif.h"

typedef struct platmod_t platmod_t;

#define OVREN_API_SIF_AREA_SIZE 256

/* One per internal_api_create. Begins like logging_owner_t, so that
 * internal_log, internal_logf and custom_alloc_* take it as their owner. */
struct ovren_api_t {
  ovren_custom_alloc_t allocator;
  ovren_custom_log_t log;
  alignas(8) unsigned char sif_area[OVREN_API_SIF_AREA_SIZE];
  sif_context* sif;
  uint32_t callback_flag_slot;
  /* Devices created on this api and not yet destroyed; an api with live
   * devices is not destroyed. */
  std::atomic<int32_t> live_devices;
  /* The clock against which its devices' runtime requests run out of time
   * (the HXP client's deadline clock); null reads the system's. Lets a test
   * step through the 30 s limit. */
  uint64_t (*request_deadline_clock)(void* context) = nullptr;
  void* request_deadline_clock_context = nullptr;
};

/* ---- api object ---- */

/* Sets *out to null, allocates the record (through allocator, or the runtime
 * heap when null), copies allocator and log (or the defaults: heap, silent),
 * builds the sif context and the flag slot. ALLOCATION_FAILED, or INTERNAL
 * when the context or the slot cannot be made (all released, nothing
 * logged). */
ovren_error_t internal_api_create(ovren_api_t** out, const ovren_custom_alloc_t* allocator,
                                  const ovren_custom_log_t* log);
/* INVALID_PARAMETER for a null api, or (logged) while devices of it live;
 * else releases the context and the slot and frees the record. */
ovren_error_t internal_api_destroy(ovren_api_t* api);
/* The api's monotonic clock in microseconds. */
ovren_error_t internal_system_clock(ovren_api_t* api, int64_t* timestamp_us);
/* Runs local discovery with the calling thread's in-callback flag set, so
 * that the receiver cannot re-enter the api. CALLBACK_IN_PROGRESS (logged)
 * when the caller is already inside a callback; INTERNAL when discovery
 * fails. */
ovren_error_t internal_enumerate_local_devices(ovren_api_t* api, ovren_url_receiver_t receiver, void* user_data,
                                               uint32_t device_mask);
/* Discovery's log function: levels 0 to 3 reach the api log at 3, 4 at 4, any
 * other value at 0. */
void discovery_log_receiver(void* api, ovren_log_level_t level, const char* text);

/* ---- the in-callback flag (per thread and per api) ---- */

bool internal_is_in_callback(const ovren_api_t* api);
void internal_set_in_callback(const ovren_api_t* api, bool in_callback);

/* Sets the flag of an api for its own lifetime and then puts the previous
 * value back, so that nested scopes keep the outer one set. */
class callback_scope_guard {
 public:
  explicit callback_scope_guard(const ovren_api_t* api);
  ~callback_scope_guard();
  callback_scope_guard(const callback_scope_guard&) = delete;
  callback_scope_guard& operator=(const callback_scope_guard&) = delete;

 private:
  const ovren_api_t* api_;
  bool previous_;
};

/* Process-wide thread-local slots (one per api): create gives false when
 * none is free; a failed read counts as 0, a failed write changes nothing. */
bool tls_slot_create(uint32_t* slot);
void tls_slot_destroy(uint32_t slot);
bool tls_slot_set(uint32_t slot, uintptr_t value);
uintptr_t tls_slot_get(uint32_t slot);

/* ---- result maps ---- */

ovren_error_t hxp_error_to_ovren_error(uint32_t hxp_error);
/* The results a property read or write may report: NOT_AVAILABLE becomes
 * OPERATION_FAILED, CONNECTION_FAILED_DRIVER CONNECTION_FAILED, anything
 * unlisted INTERNAL. */
ovren_error_t property_result_to_public(ovren_error_t result);

/* 1 calibration start, 3 calibration stop, 2 a step that needs a started
 * calibration, 0 any other command. */
enum calibration_command_class_t {
  CALIBRATION_COMMAND_OTHER = 0,
  CALIBRATION_COMMAND_START = 1,
  CALIBRATION_COMMAND_STEP = 2,
  CALIBRATION_COMMAND_STOP = 3
};
calibration_command_class_t calibration_command_class(uint32_t hxp_command);

/* ---- callbacks as the device stores them ----
 * Every stored callback is kept as this generic function type and cast back
 * to its real type by the forwarder that calls it: stream and compound
 * callbacks take (const record*, void* user_data), property callbacks the
 * arguments their property gives (see the dispatch of notifications). */
typedef void (*ovren_generic_callback_t)(void);

template <typename F>
inline ovren_generic_callback_t ovren_callback_cast(F callback) {
  return reinterpret_cast<ovren_generic_callback_t>(callback);
}

/* Listener kinds of a property. */
enum listener_kind_t { LISTENER_NOTIFICATIONS = 0, LISTENER_OWN_CALLBACK = 1 };

/* ---- routing functions ---- */

/* Internal stream ids (values of ovren_internal_stream_t). */
ovren_error_t ovren_internal_stream_subscribe(ovren_device_t* device, int32_t internal_stream,
                                              ovren_generic_callback_t callback, void* user_data);
ovren_error_t ovren_internal_stream_unsubscribe(ovren_device_t* device, int32_t internal_stream);
ovren_error_t ovren_stream_subscribe(ovren_device_t* device, ovren_stream_t stream, ovren_generic_callback_t callback,
                                     void* user_data);
ovren_error_t ovren_stream_unsubscribe(ovren_device_t* device, ovren_stream_t stream);
ovren_error_t ovren_compound_stream_subscribe(ovren_device_t* device, ovren_stream_t stream,
                                              ovren_generic_callback_t callback, void* user_data);
ovren_error_t ovren_compound_stream_unsubscribe(ovren_device_t* device, ovren_stream_t stream);
/* The property's own callback (listener kind 1); a start the runtime cannot
 * be reached for stays stored and counts as success. */
ovren_error_t ovren_property_subscribe(ovren_device_t* device, uint32_t hxp_property, ovren_generic_callback_t callback,
                                       void* user_data);
ovren_error_t ovren_property_unsubscribe(ovren_device_t* device, uint32_t hxp_property);
/* The callback receives the property's value during the call; results pass
 * through property_result_to_public. */
ovren_error_t ovren_property_get(ovren_device_t* device, uint32_t hxp_property,
                                 void (*callback)(const hxp_property_union_t* value, void* context), void* context);
ovren_error_t ovren_property_set(ovren_device_t* device, uint32_t hxp_property, const hxp_property_union_t* value);
/* Keeps the calibration-started flag: a start while it is set gives
 * CALIBRATION_ALREADY_STARTED, a step or stop while it is clear
 * CALIBRATION_NOT_STARTED, both without sending. The response callback runs
 * with the in-callback flag set. */
ovren_error_t ovren_command(ovren_device_t* device, uint32_t hxp_command, const hxp_command_request_union_t* request,
                            void (*callback)(const hxp_command_response_union_t* response, void* context),
                            void* context);
/* Runs adapter(module, context) under the API lock and returns its result;
 * NOT_SUPPORTED for a device without a platform module. */
typedef ovren_error_t (*ovren_platmod_adapter_t)(platmod_t* module, void* context);
ovren_error_t ovren_perform_with_legacy_qlp_platmod(ovren_device_t* device, ovren_platmod_adapter_t adapter,
                                                    void* context);

/* Listener bookkeeping of a property; the caller holds the API and callback
 * locks. Start sends a notification start for the first listener (its answer
 * buffers the current value for this kind unless skipped) and reads the value
 * for a later one; the listener flag is set on success, on CONNECTION_FAILED
 * (kept for the next reconnect) and on ALREADY_SUBSCRIBED (which counts as
 * success). Stop clears the flag, sends a stop when no listener is left and
 * drops a value still buffered for this kind. */
ovren_error_t ovren_property_notification_start(ovren_device_t* device, uint32_t hxp_property, listener_kind_t kind,
                                                bool skip_initial_value);
ovren_error_t ovren_property_notification_stop(ovren_device_t* device, uint32_t hxp_property, listener_kind_t kind);

/* The start context handed with initial_value_receiver. */
typedef struct property_notification_start_context_t {
  ovren_device_t* device;
  uint32_t hxp_property;
  uint8_t kind; /* listener_kind_t */
} property_notification_start_context_t;

/* Buffers a value read for a new listener (context: the start context). */
void initial_value_receiver(const hxp_property_union_t* value, void* context);

#endif
