/*
 * Implements the layer between the public ovren_ calls and the HXP client: it creates and destroys
 * api objects, tracks whether a thread is inside a callback, translates runtime results and routes
 * device requests. A request passes argument, re-entrancy and capability checks first, then runs
 * under the device's API lock, and its result is translated and logged on the way out. The
 * in-callback flag lives in a thread-local slot owned by the api, so devices of one api share it
 * on a given thread. Property subscriptions build on the listener functions at the end, which
 * decide when the runtime has to be contacted.
 */
#include "core/internal.h"

#include <new>

#include "core/discovery.h"
#include "core/error_log.h"
#include "core/internal_device.h"
#include "hxp_client/hxp_client.h"
#include "logging/internal_log.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place of use. It yields
// the result of log_device_error, which lets callers log and return in one statement.
#define ROUTE_LOG(device, error, function) log_device_error((device), (error), __FILE__, (function), __LINE__)

namespace {

// One bit per slot in use; each thread keeps its own value per slot.
constexpr uint32_t kTlsSlots = 64;
// Bit n set means slot n is taken. The mask is shared by all threads, hence atomic, while the
// values below need no synchronisation because a thread touches only its own copy.
std::atomic<uint64_t> g_slots_in_use{0};
// Thread-local storage starts zeroed, so a thread that has never written a slot reads 0 from it,
// which the in-callback flag takes as "not in a callback".
thread_local uintptr_t t_slot_values[kTlsSlots];

}  // namespace

/* ---- thread-local slots ---- */

bool tls_slot_create(uint32_t* slot) {
  if (!slot) return false;
  // Claims the lowest free bit without a lock. With used = 0b1011 the search stops at index 2 and
  // tries to store 0b1111.
  uint64_t used = g_slots_in_use.load();
  for (;;) {
    // Besides reporting exhaustion, this guarantees the search below a zero bit, so index stays
    // under 64 and the shift stays defined.
    if (used == ~uint64_t{0}) return false;
    uint32_t index = 0;
    while (used & (uint64_t{1} << index)) ++index;
    // On failure compare_exchange_weak reloads used with the current mask, so the next pass
    // searches again from fresh data and two threads cannot claim the same bit. The weak form may
    // also fail spuriously, which the loop absorbs.
    if (g_slots_in_use.compare_exchange_weak(used, used | (uint64_t{1} << index))) {
      *slot = index;
      return true;
    }
  }
}

void tls_slot_destroy(uint32_t slot) {
  // The range test comes first because shifting a 64-bit value by 64 or more is undefined. The
  // atomic AND clears this one bit and keeps claims made concurrently by other threads: destroying
  // slot 2 turns 0b0111 into 0b0011.
  if (slot < kTlsSlots) g_slots_in_use.fetch_and(~(uint64_t{1} << slot));
}

bool tls_slot_set(uint32_t slot, uintptr_t value) {
  // The order of the two tests matters: the short circuit keeps an out-of-range slot from reaching
  // the shift. A slot in range but not claimed is refused too.
  if (slot >= kTlsSlots || !(g_slots_in_use.load() & (uint64_t{1} << slot))) return false;
  t_slot_values[slot] = value;
  return true;
}

uintptr_t tls_slot_get(uint32_t slot) {
  if (slot >= kTlsSlots || !(g_slots_in_use.load() & (uint64_t{1} << slot))) return 0;
  return t_slot_values[slot];
}

/* ---- api object ---- */

ovren_error_t internal_api_create(ovren_api_t** out, const ovren_custom_alloc_t* allocator,
                                  const ovren_custom_log_t* log) {
  // Without an out pointer there is nowhere to report the object. Once past this test, *out is
  // null on every failure path, since it is assigned only after the record is complete.
  if (!out) return OVREN_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  // Works on a local copy of the allocator, because the failure path below still needs free_func
  // after the record that holds the other copy has been destroyed.
  ovren_custom_alloc_t alloc = allocator ? *allocator : ovren_custom_alloc_t{nullptr, sif_heap_malloc, sif_heap_free};
  void* memory = alloc.malloc_func(alloc.mem_context, sizeof(ovren_api_t));
  if (!memory) return OVREN_ERROR_ALLOCATION_FAILED;
  // The empty parentheses value-initialise the record, so members without an initialiser of their
  // own, live_devices among them, start at zero.
  ovren_api_t* api = new (memory) ovren_api_t();
  api->allocator = alloc;
  api->log = log ? *log : ovren_custom_log_t{nullptr, nullptr};
  api->sif = sif_create(0, 0, 0, api->sif_area, sizeof api->sif_area);
  // The slot is requested only once the sif context exists. A failure therefore leaves at most the
  // context to undo and never a claimed slot.
  if (!api->sif || !tls_slot_create(&api->callback_flag_slot)) {
    if (api->sif) sif_destroy(api->sif);
    // Placement new has no matching delete here, so the destructor is run by hand before the raw
    // memory goes back to the allocator it came from.
    api->~ovren_api_t();
    alloc.free_func(alloc.mem_context, memory);
    return OVREN_ERROR_INTERNAL;
  }
  *out = api;
  return OVREN_ERROR_NO_ERROR;
}

ovren_error_t internal_api_destroy(ovren_api_t* api) {
  if (!api) return OVREN_ERROR_INVALID_PARAMETER;
  // Devices keep a pointer to their api; destroying it under them would
  // leave them dangling.
  if (api->live_devices.load() > 0) {
    internal_logf(api, OVREN_LOG_LEVEL_ERROR, "The api still has %d devices; destroy them first",
                  static_cast<int>(api->live_devices.load()));
    return log_api_error(api, OVREN_ERROR_INVALID_PARAMETER, __FILE__, "internal_api_destroy", __LINE__);
  }
  // The context and the slot are released while the record is still alive, since both are reached
  // through its fields.
  sif_destroy(api->sif);
  tls_slot_destroy(api->callback_flag_slot);
  // The allocator must be copied out before the destructor runs: it is stored inside the very
  // record that it is about to free.
  ovren_custom_alloc_t alloc = api->allocator;
  api->~ovren_api_t();
  alloc.free_func(alloc.mem_context, api);
  return OVREN_ERROR_NO_ERROR;
}

ovren_error_t internal_system_clock(ovren_api_t* api, int64_t* timestamp_us) {
  if (!api || !timestamp_us) return OVREN_ERROR_INVALID_PARAMETER;
  *timestamp_us = static_cast<int64_t>(sif_timestamp_us(api->sif));
  return OVREN_ERROR_NO_ERROR;
}

void discovery_log_receiver(void* api, ovren_log_level_t level, const char* text) {
  // Starts from ERROR so that a level outside the known range stands out in the api log. Known
  // levels are then lowered: an error reported by discovery appears as DEBUG, and TRACE stays
  // TRACE.
  ovren_log_level_t lowered = OVREN_LOG_LEVEL_ERROR;
  if (level >= OVREN_LOG_LEVEL_ERROR && level <= OVREN_LOG_LEVEL_DEBUG) lowered = OVREN_LOG_LEVEL_DEBUG;
  if (level == OVREN_LOG_LEVEL_TRACE) lowered = OVREN_LOG_LEVEL_TRACE;
  internal_log(api, lowered, text);
}

ovren_error_t internal_enumerate_local_devices(ovren_api_t* api, ovren_url_receiver_t receiver, void* user_data,
                                               uint32_t device_mask) {
  if (!api || !receiver) return OVREN_ERROR_INVALID_PARAMETER;
  // Must be tested before the guard is built, because the guard sets the same flag and the test
  // would then always refuse.
  if (internal_is_in_callback(api)) {
    return log_api_error(api, OVREN_ERROR_CALLBACK_IN_PROGRESS, __FILE__, "internal_enumerate_local_devices", __LINE__);
  }
  callback_scope_guard guard(api);
  // The api travels as the log's context pointer and comes back as the first argument of
  // discovery_log_receiver.
  discovery_log_t log{api, discovery_log_receiver};
  discovery_error_t result = discovery_enumerate_devices(&log, receiver, user_data, device_mask);
  // The particular discovery error is not passed on; callers can tell only success from failure.
  return result == DISCOVERY_ERROR_NO_ERROR ? OVREN_ERROR_NO_ERROR : OVREN_ERROR_INTERNAL;
}

/* ---- in-callback flag ---- */

bool internal_is_in_callback(const ovren_api_t* api) { return api && tls_slot_get(api->callback_flag_slot) != 0; }

void internal_set_in_callback(const ovren_api_t* api, bool in_callback) {
  if (api) tls_slot_set(api->callback_flag_slot, in_callback ? 1u : 0u);
}

// The initialiser list reads the old flag before the body overwrites it. With two nested guards
// the outer saves false and the inner saves true, so the inner one's end leaves the flag set and
// the outer one's end clears it. A guard must end on the thread that created it, because the flag
// is per thread.
callback_scope_guard::callback_scope_guard(const ovren_api_t* api)
    : api_(api), previous_(internal_is_in_callback(api)) {
  internal_set_in_callback(api_, true);
}

callback_scope_guard::~callback_scope_guard() { internal_set_in_callback(api_, previous_); }

/* ---- result maps ---- */

ovren_error_t hxp_error_to_ovren_error(uint32_t hxp_error) {
  switch (hxp_error) {
    case HXP_ERROR_ENUM_NO_ERROR:
      return OVREN_ERROR_NO_ERROR;
    case HXP_ERROR_ENUM_NOT_SUPPORTED:
      return OVREN_ERROR_NOT_SUPPORTED;
    case HXP_ERROR_ENUM_CONNECTION_FAILED:
      return OVREN_ERROR_CONNECTION_FAILED;
    case HXP_ERROR_ENUM_ALREADY_SUBSCRIBED:
      return OVREN_ERROR_ALREADY_SUBSCRIBED;
    case HXP_ERROR_ENUM_NOT_SUBSCRIBED:
      return OVREN_ERROR_NOT_SUBSCRIBED;
    case HXP_ERROR_ENUM_OPERATION_FAILED:
      return OVREN_ERROR_OPERATION_FAILED;
    case HXP_ERROR_ENUM_INVALID_PARAMETER:
      return OVREN_ERROR_INVALID_PARAMETER;
    case HXP_ERROR_ENUM_ALLOCATION_FAILED:
      return OVREN_ERROR_ALLOCATION_FAILED;
    case HXP_ERROR_ENUM_NOT_AVAILABLE:
      return OVREN_ERROR_NOT_AVAILABLE;
    case HXP_ERROR_ENUM_CALIBRATION_INPROGRESS:
      return OVREN_ERROR_CALIBRATION_BUSY;
    case HXP_ERROR_ENUM_CALIBRATION_NOT_STARTED:
      return OVREN_ERROR_CALIBRATION_NOT_STARTED;
    case HXP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS:
      return OVREN_ERROR_TOO_MANY_SUBSCRIBERS;
    case HXP_ERROR_ENUM_CONNECTION_FAILED_DRIVER:
      return OVREN_ERROR_CONNECTION_FAILED_DRIVER;
    case HXP_ERROR_ENUM_UNAUTHORIZED:
      return OVREN_ERROR_UNAUTHORIZED;
    default:
      return OVREN_ERROR_INTERNAL;
  }
}

// Narrows an already translated result to the smaller set allowed for properties. For example,
// ALLOCATION_FAILED is not listed and comes out as INTERNAL.
ovren_error_t property_result_to_public(ovren_error_t result) {
  switch (result) {
    case OVREN_ERROR_NO_ERROR:
    case OVREN_ERROR_INTERNAL:
    case OVREN_ERROR_NOT_SUPPORTED:
    case OVREN_ERROR_CONNECTION_FAILED:
    case OVREN_ERROR_INVALID_PARAMETER:
    case OVREN_ERROR_OPERATION_FAILED:
    case OVREN_ERROR_CALLBACK_IN_PROGRESS:
    case OVREN_ERROR_CALIBRATION_BUSY:
    case OVREN_ERROR_UNAUTHORIZED:
      return result;
    case OVREN_ERROR_NOT_AVAILABLE:
      return OVREN_ERROR_OPERATION_FAILED;
    case OVREN_ERROR_CONNECTION_FAILED_DRIVER:
      return OVREN_ERROR_CONNECTION_FAILED;
    default:
      return OVREN_ERROR_INTERNAL;
  }
}

// Sorts commands by what they require of the calibration state, which ovren_command checks before
// sending. A new calibration command has to be listed here, or it counts as OTHER and is sent
// whatever that state is.
calibration_command_class_t calibration_command_class(uint32_t hxp_command) {
  switch (hxp_command) {
    case HXP_COMMAND_ENUM_CALIBRATION_START:
      return CALIBRATION_COMMAND_START;
    case HXP_COMMAND_ENUM_CALIBRATION_STOP:
      return CALIBRATION_COMMAND_STOP;
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D:
    case HXP_COMMAND_ENUM_CALIBRATION_CLEAR:
    case HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY:
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE:
      return CALIBRATION_COMMAND_STEP;
    default:
      return CALIBRATION_COMMAND_OTHER;
  }
}

/* ---- routing ---- */

namespace {

// Dereferences the device, so callers must have ruled out null first.
bool in_callback(const ovren_device_t* device) { return internal_is_in_callback(device->api); }

// The common checks of a stream subscription, in their order.
ovren_error_t check_stream(ovren_device_t* device, bool needs_callback, ovren_generic_callback_t callback,
                           bool (*supported)(const ovren_device_t*, int32_t), int32_t stream, uint32_t mapped_id) {
  // Unsubscribe calls pass needs_callback as false, which lets their null callback through.
  if (needs_callback && !callback) return OVREN_ERROR_INVALID_PARAMETER;
  if (in_callback(device)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  if (!supported(device, stream)) return OVREN_ERROR_NOT_SUPPORTED;
  // An id of 0 means the stream has no counterpart in the map used. Since support is tested
  // earlier, a stream that fails both tests reports NOT_SUPPORTED, not INVALID_PARAMETER.
  if (mapped_id == 0) return OVREN_ERROR_INVALID_PARAMETER;
  return OVREN_ERROR_NO_ERROR;
}

// The checks run before the API lock is taken, the call under it; both results
// are logged as the entry point's.
template <typename Call>
ovren_error_t routed_stream_call(ovren_device_t* device, bool needs_callback, ovren_generic_callback_t callback,
                                 bool (*supported)(const ovren_device_t*, int32_t), int32_t stream, uint32_t id,
                                 const char* name, Call call) {
  // Refusing re-entrant calls before locking matters: a command's response callback runs while its
  // thread already holds api_lock, so a nested call must be turned away before it tries to take
  // that lock again.
  ovren_error_t error = check_stream(device, needs_callback, callback, supported, stream, id);
  if (error != OVREN_ERROR_NO_ERROR) return ROUTE_LOG(device, error, name);
  sif_scoped_lock lock(device->api_lock);
  // The call is evaluated inside the return expression, so both it and the logging finish before
  // the lock is released.
  return ROUTE_LOG(device, call(), name);
}

}  // namespace

ovren_error_t ovren_internal_stream_subscribe(ovren_device_t* device, int32_t internal_stream,
                                              ovren_generic_callback_t callback, void* user_data) {
  static const char kName[] = "ovren_internal_stream_subscribe";
  // Tested here and not in the shared helper, because both the checks and the logging there need a
  // device.
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  uint32_t id = internal_stream_to_hxp_stream(internal_stream);
  // The lambda captures by reference, which is sound because routed_stream_call runs it before
  // returning and does not keep it.
  return routed_stream_call(device, true, callback, device_internal_stream_supported, internal_stream, id, kName,
                            [&] { return device_stream_subscribe(device, id, callback, user_data); });
}

ovren_error_t ovren_internal_stream_unsubscribe(ovren_device_t* device, int32_t internal_stream) {
  static const char kName[] = "ovren_internal_stream_unsubscribe";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  uint32_t id = internal_stream_to_hxp_stream(internal_stream);
  return routed_stream_call(device, false, nullptr, device_internal_stream_supported, internal_stream, id, kName,
                            [&] { return device_stream_unsubscribe(device, id); });
}

ovren_error_t ovren_stream_subscribe(ovren_device_t* device, ovren_stream_t stream, ovren_generic_callback_t callback,
                                     void* user_data) {
  static const char kName[] = "ovren_stream_subscribe";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  uint32_t id = public_stream_to_hxp_stream(stream);
  return routed_stream_call(device, true, callback, device_stream_supported, stream, id, kName,
                            [&] { return device_stream_subscribe(device, id, callback, user_data); });
}

ovren_error_t ovren_stream_unsubscribe(ovren_device_t* device, ovren_stream_t stream) {
  static const char kName[] = "ovren_stream_unsubscribe";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  uint32_t id = public_stream_to_hxp_stream(stream);
  return routed_stream_call(device, false, nullptr, device_stream_supported, stream, id, kName,
                            [&] { return device_stream_unsubscribe(device, id); });
}

ovren_error_t ovren_compound_stream_subscribe(ovren_device_t* device, ovren_stream_t stream,
                                              ovren_generic_callback_t callback, void* user_data) {
  static const char kName[] = "ovren_compound_stream_subscribe";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  // Compound streams use their own id map but share the capability test of plain streams, so a
  // stream can pass as supported and still map to 0, which ends in INVALID_PARAMETER.
  uint32_t id = public_stream_to_hxp_compound(stream);
  return routed_stream_call(device, true, callback, device_stream_supported, stream, id, kName,
                            [&] { return device_compound_stream_subscribe(device, id, callback, user_data); });
}

ovren_error_t ovren_compound_stream_unsubscribe(ovren_device_t* device, ovren_stream_t stream) {
  static const char kName[] = "ovren_compound_stream_unsubscribe";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  uint32_t id = public_stream_to_hxp_compound(stream);
  return routed_stream_call(device, false, nullptr, device_stream_supported, stream, id, kName,
                            [&] { return device_compound_stream_unsubscribe(device, id); });
}

ovren_error_t ovren_property_subscribe(ovren_device_t* device, uint32_t hxp_property, ovren_generic_callback_t callback,
                                       void* user_data) {
  static const char kName[] = "ovren_property_subscribe";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!callback) return ROUTE_LOG(device, OVREN_ERROR_INVALID_PARAMETER, kName);
  if (in_callback(device)) return ROUTE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS, kName);
  if (!device_property_notifiable(device, hxp_property)) return ROUTE_LOG(device, OVREN_ERROR_NOT_SUPPORTED, kName);
  // The API lock is taken before the callback lock, as in ovren_property_unsubscribe. Reversing
  // the order in one place could deadlock two threads that each hold one lock and wait for the
  // other.
  sif_scoped_lock api_lock(device->api_lock);
  sif_scoped_lock callback_lock(device->callback_lock);
  device_property_slot_t& slot = device->callbacks.properties[hxp_property];
  // A property has room for one callback of its own. A second subscribe is refused and leaves the
  // first callback and its user data in place.
  if (slot.callback) return ROUTE_LOG(device, OVREN_ERROR_ALREADY_SUBSCRIBED, kName);
  ovren_error_t error = ovren_property_notification_start(device, hxp_property, LISTENER_OWN_CALLBACK, false);
  // Stored while the runtime is unreachable, so that the reconnect installs it.
  if (error == OVREN_ERROR_CONNECTION_FAILED) error = OVREN_ERROR_NO_ERROR;
  // The slot is filled only once the start has counted as success, so after any other failure it
  // stays empty and the caller can subscribe again.
  if (error == OVREN_ERROR_NO_ERROR) {
    slot.callback = callback;
    slot.user_data = user_data;
  }
  return ROUTE_LOG(device, error, kName);
}

ovren_error_t ovren_property_unsubscribe(ovren_device_t* device, uint32_t hxp_property) {
  static const char kName[] = "ovren_property_unsubscribe";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (in_callback(device)) return ROUTE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS, kName);
  if (!device_property_notifiable(device, hxp_property)) return ROUTE_LOG(device, OVREN_ERROR_NOT_SUPPORTED, kName);
  sif_scoped_lock api_lock(device->api_lock);
  sif_scoped_lock callback_lock(device->callback_lock);
  device_property_slot_t& slot = device->callbacks.properties[hxp_property];
  if (!slot.callback) return ROUTE_LOG(device, OVREN_ERROR_NOT_SUBSCRIBED, kName);
  // Cleared before the runtime is told, so the callback is gone even if the stop below fails. A
  // repeated unsubscribe then gets NOT_SUBSCRIBED.
  slot.callback = nullptr;
  slot.user_data = nullptr;
  ovren_error_t error = ovren_property_notification_stop(device, hxp_property, LISTENER_OWN_CALLBACK);
  // With the runtime unreachable, the local slot and listener flag are already cleared, so the
  // caller sees success. The log still shows the failed stop, because
  // ovren_property_notification_stop logs its own result.
  if (error == OVREN_ERROR_CONNECTION_FAILED) error = OVREN_ERROR_NO_ERROR;
  return ROUTE_LOG(device, error, kName);
}

ovren_error_t ovren_property_get(ovren_device_t* device, uint32_t hxp_property,
                                 void (*callback)(const hxp_property_union_t* value, void* context), void* context) {
  static const char kName[] = "ovren_property_get";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  // A null context is refused as well, unlike in ovren_property_subscribe, where user_data may be
  // null.
  if (!callback || !context) return ROUTE_LOG(device, OVREN_ERROR_INVALID_PARAMETER, kName);
  if (in_callback(device)) return ROUTE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS, kName);
  if (!device_property_readable(device, hxp_property)) return ROUTE_LOG(device, OVREN_ERROR_NOT_SUPPORTED, kName);
  sif_scoped_lock lock(device->api_lock);
  ovren_error_t error =
      hxp_error_to_ovren_error(hxp_client_property_get(device->client, hxp_property, callback, context));
  // Logs first and narrows afterwards, so the log keeps the more precise cause: NOT_AVAILABLE is
  // logged while the caller receives OPERATION_FAILED.
  return property_result_to_public(ROUTE_LOG(device, error, kName));
}

ovren_error_t ovren_property_set(ovren_device_t* device, uint32_t hxp_property, const hxp_property_union_t* value) {
  static const char kName[] = "ovren_property_set";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!value) return ROUTE_LOG(device, OVREN_ERROR_INVALID_PARAMETER, kName);
  if (in_callback(device)) return ROUTE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS, kName);
  if (!device_property_writable(device, hxp_property)) return ROUTE_LOG(device, OVREN_ERROR_NOT_SUPPORTED, kName);
  sif_scoped_lock lock(device->api_lock);
  ovren_error_t error = hxp_error_to_ovren_error(hxp_client_property_set(device->client, hxp_property, value));
  return property_result_to_public(ROUTE_LOG(device, error, kName));
}

ovren_error_t ovren_command(ovren_device_t* device, uint32_t hxp_command, const hxp_command_request_union_t* request,
                            void (*callback)(const hxp_command_response_union_t* response, void* context),
                            void* context) {
  static const char kName[] = "ovren_command";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (in_callback(device)) return ROUTE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS, kName);
  if (!device_command_supported(device, hxp_command)) return ROUTE_LOG(device, OVREN_ERROR_NOT_SUPPORTED, kName);
  calibration_command_class_t kind = calibration_command_class(hxp_command);
  // The lock covers both the test of calibration_started and its later update, so two threads
  // cannot both see it clear and both send a start.
  sif_scoped_lock lock(device->api_lock);
  if (kind == CALIBRATION_COMMAND_START && device->calibration_started) {
    return ROUTE_LOG(device, OVREN_ERROR_CALIBRATION_ALREADY_STARTED, kName);
  }
  if ((kind == CALIBRATION_COMMAND_STEP || kind == CALIBRATION_COMMAND_STOP) && !device->calibration_started) {
    return ROUTE_LOG(device, OVREN_ERROR_CALIBRATION_NOT_STARTED, kName);
  }
  uint32_t result;
  {
    callback_scope_guard guard(device->api);
    result = hxp_client_command(device->client, hxp_command, request, callback, context);
  }
  // The state follows only what the runtime accepted. A failed start leaves it at 0 so that start
  // can be tried again, and a failed stop leaves it at 1 so that further steps are still let
  // through. After start, stop and then a compute, the compute is refused with
  // CALIBRATION_NOT_STARTED.
  if (result == HXP_ERROR_ENUM_NO_ERROR) {
    if (kind == CALIBRATION_COMMAND_START) device->calibration_started = 1;
    if (kind == CALIBRATION_COMMAND_STOP) device->calibration_started = 0;
  }
  return ROUTE_LOG(device, hxp_error_to_ovren_error(result), kName);
}

ovren_error_t ovren_perform_with_legacy_qlp_platmod(ovren_device_t* device, ovren_platmod_adapter_t adapter,
                                                    void* context) {
  static const char kName[] = "ovren_perform_with_legacy_qlp_platmod";
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!adapter) return ROUTE_LOG(device, OVREN_ERROR_INVALID_PARAMETER, kName);
  if (in_callback(device)) return ROUTE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS, kName);
  sif_scoped_lock lock(device->api_lock);
  // Read under the lock, so the module tested here is the one handed to the adapter as long as
  // changes to it are made under the same lock.
  if (!device->platform_module) return ROUTE_LOG(device, OVREN_ERROR_NOT_SUPPORTED, kName);
  // Adapters may hand user receivers what the module reports: those run
  // under the in-callback flag as command responses do.
  callback_scope_guard guard(device->api);
  // The adapter's result is already a public one and is returned without translation. On return
  // the guard restores the flag first and the lock is released after it, in reverse order of
  // construction.
  return ROUTE_LOG(device, adapter(device->platform_module, context), kName);
}

/* ---- property listeners ---- */

void initial_value_receiver(const hxp_property_union_t* value, void* context) {
  auto* start = static_cast<property_notification_start_context_t*>(context);
  if (!start || !start->device || !value) return;
  // The last argument records which listener kind the value is meant for, so that stopping one
  // kind can drop its value without touching the other's.
  notification_initial_values_buffer_add(&start->device->initial_values, start->hxp_property, value,
                                         start->kind == LISTENER_OWN_CALLBACK);
}

ovren_error_t ovren_property_notification_start(ovren_device_t* device, uint32_t hxp_property, listener_kind_t kind,
                                                bool skip_initial_value) {
  static const char kName[] = "ovren_property_notification_start";
  // The bound protects the listener_flags index below; hxp_property equal to HXP_PROPERTYCOUNT is
  // already one past the end.
  if (!device || hxp_property >= HXP_PROPERTYCOUNT) return OVREN_ERROR_INVALID_PARAMETER;
  uint8_t* flags = device->listener_flags[hxp_property];
  // Lives on this stack frame, so the receiver may use it only until the client call below
  // returns.
  property_notification_start_context_t context{device, hxp_property, static_cast<uint8_t>(kind)};
  hxp_client_property_callback_t receiver = skip_initial_value ? nullptr : initial_value_receiver;
  uint32_t result = HXP_ERROR_ENUM_NO_ERROR;
  // Both listener kinds share one runtime subscription. With flags {1, 0} and a start for kind 1,
  // the subscription already exists, so only the current value is read and the flags become {1,
  // 1}. If the initial value is skipped as well, nothing is sent and only the flag changes.
  if (!flags[LISTENER_NOTIFICATIONS] && !flags[LISTENER_OWN_CALLBACK]) {
    result = hxp_client_property_notification_start(device->client, hxp_property, receiver, &context);
  } else if (receiver) {
    result = hxp_client_property_get(device->client, hxp_property, receiver, &context);
  }
  ovren_error_t error = hxp_error_to_ovren_error(result);
  // The runtime is already sending notifications for this property, which is the state wanted
  // here, so the listener is recorded as usual.
  if (error == OVREN_ERROR_ALREADY_SUBSCRIBED) error = OVREN_ERROR_NO_ERROR;
  // A listener the runtime could not be told about stays marked, so that the
  // reconnect installs it; any other failure leaves no listener behind.
  if (error == OVREN_ERROR_NO_ERROR || error == OVREN_ERROR_CONNECTION_FAILED) flags[kind] = 1;
  return ROUTE_LOG(device, error, kName);
}

ovren_error_t ovren_property_notification_stop(ovren_device_t* device, uint32_t hxp_property, listener_kind_t kind) {
  static const char kName[] = "ovren_property_notification_stop";
  if (!device || hxp_property >= HXP_PROPERTYCOUNT) return OVREN_ERROR_INVALID_PARAMETER;
  uint8_t* flags = device->listener_flags[hxp_property];
  flags[kind] = 0;
  uint32_t result = HXP_ERROR_ENUM_NO_ERROR;
  // The kinds are 0 and 1, so 1 - kind is the other one. Stopping kind 1 with flags {1, 1} leaves
  // {1, 0} and sends nothing, because the other listener still needs the notifications; stopping
  // kind 0 next sends the stop.
  if (!flags[1 - kind]) result = hxp_client_property_notification_stop(device->client, hxp_property);
  // Done whatever the runtime answered, so that a value buffered earlier is not left waiting for a
  // listener that has gone.
  notification_initial_values_buffer_take(&device->initial_values, hxp_property, kind == LISTENER_OWN_CALLBACK);
  return ROUTE_LOG(device, hxp_error_to_ovren_error(result), kName);
}
