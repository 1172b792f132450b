// Which client wants which stream or notification; the first subscriber of
// an id subscribes the module, the last one unsubscribes it.
#include <cstring>

#include "hxis_callbacks.h"
#include "hxis_device.h"
#include "hxis_device_state.h"
#include "hxis_handles.h"
#include "hxis_log.h"
#include "hxis_server.h"
#include "hxis_subscriptions.h"
#include "hxis_usage.h"

// Keeps a device's table of client, type and id entries in step with the module, alongside its
// field-of-use flag and its cache of property values. subscribe and unsubscribe edit the table
// under subscription_mutex, leave the lock, and only then call the module. If the module refuses a
// first subscription, the new entry is taken out again through device_remove_subscription. Ending
// the last subscription to a property also drops its cached value.
#define DLOG(level, ...) HXIS_LOG(&device->logger, (level), device->unique_device_id, __VA_ARGS__)

// The client is left out of the comparison, so callers can spot other holders of the same id and
// test the handle separately.
static bool matches(const subscription_t& entry, uint32_t type, uint32_t id) {
  return entry.type <= SUBSCRIPTION_TYPE_COMPOUND_STREAM && entry.type == type && entry.id == id;
}

uint32_t subscribe(device_t* device, handle_t client, uint32_t type, uint32_t id) {
  if (!device) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  bool first = true;
  {
    sif_scoped_lock lock(device->subscription_mutex);
    for (int32_t i = 0; i < device->subscription_count; ++i) {
      const subscription_t& entry = device->subscriptions[i];
      if (!matches(entry, type, id)) continue;
      // The scan goes on past other clients' entries because this client's own may come later. It
      // also runs before the capacity test, so a duplicate gets this answer even when the table is
      // full.
      if (handle_equal(entry.client, client)) return HXP_ERROR_ENUM_ALREADY_SUBSCRIBED;
      first = false;
    }
    if (device->subscription_count >= HXIS_MAX_SUBSCRIPTIONS) {
      DLOG(HXIS_LEVEL_ERROR, "Failed to subscribe to stream/property, too many subscribers");
      return HXP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS;
    }
    // Recorded before the module is called, so a second client arriving meanwhile finds the entry
    // and does not subscribe the module again.
    device->subscriptions[device->subscription_count++] = {client, type, id};
  }
  if (!first) {
    usage_stream_subscription(device->server, client, type, id, true);
    return HXP_ERROR_ENUM_NO_ERROR;
  }
  if (type == SUBSCRIPTION_TYPE_STREAM && id == HXP_STREAM_ENUM_CUSTOM) {
    device_remove_subscription(device, client, type, id);
    return HXP_ERROR_ENUM_INTERNAL;
  }
  // Called without the table's lock: the module's first report re-enters
  // this device.
  uint32_t result = callbacks_module_subscribe(device, type, id);
  if (result != PLATMOD_ERROR_NO_ERROR)
    DLOG(HXIS_LEVEL_WARNING, "Failed to subscribe to %s with error %s", subscription_to_string(type, id),
         platmod_error_string(static_cast<platmod_error_t>(result)));
  else
    DLOG(HXIS_LEVEL_INFO, "Device subscribed to %s", subscription_to_string(type, id));
  // An already subscribed module is neither counted as usage nor rolled back: the client's entry
  // stays in the table.
  if (result == PLATMOD_ERROR_NO_ERROR)
    usage_stream_subscription(device->server, client, type, id, true);
  else if (result != PLATMOD_ERROR_ALREADY_SUBSCRIBED)
    device_remove_subscription(device, client, type, id);
  return platmod_error_to_hxp_error(result);
}

// The entry leaves the table before the module is asked and is not put back if the module reports
// an error.
uint32_t unsubscribe(device_t* device, handle_t client, uint32_t type, uint32_t id) {
  if (!device) return HXP_ERROR_ENUM_INTERNAL;
  bool found = false;
  bool last = true;
  {
    sif_scoped_lock lock(device->subscription_mutex);
    int32_t i = 0;
    while (i < device->subscription_count) {
      subscription_t& entry = device->subscriptions[i];
      if (matches(entry, type, id)) {
        if (handle_equal(entry.client, client)) {
          found = true;
          // The last entry fills the gap and i stays put, so the moved entry is examined too. With
          // entries A, B, C and a match on A, C lands in slot 0, the count becomes 2 and slot 0 is
          // checked again; skipping it could leave last wrongly true.
          entry = device->subscriptions[--device->subscription_count];
          continue;
        }
        last = false;
      }
      ++i;
    }
  }
  if (!found) return HXP_ERROR_ENUM_NOT_SUBSCRIBED;
  if (!last) {
    usage_stream_subscription(device->server, client, type, id, false);
    return HXP_ERROR_ENUM_NO_ERROR;
  }
  if (type > SUBSCRIPTION_TYPE_COMPOUND_STREAM || (type == SUBSCRIPTION_TYPE_STREAM && id == HXP_STREAM_ENUM_CUSTOM))
    return HXP_ERROR_ENUM_INTERNAL;
  bool known = true;
  uint32_t result = callbacks_module_unsubscribe(device, type, id, &known);
  if (!known) {
    // Only ids the protocol names get the line; the rest are answered quietly.
    bool named = (type == SUBSCRIPTION_TYPE_STREAM && id >= 1 && id < HXP_STREAMCOUNT) ||
                 (type == SUBSCRIPTION_TYPE_PROPERTY && id >= 1 && id < HXP_PROPERTYCOUNT);
    if (named)
      DLOG(HXIS_LEVEL_INFO, "Device failed to unsubscribe to %s, no matching platmod function",
           subscription_to_string(type, id));
    return HXP_ERROR_ENUM_NOT_SUPPORTED;
  }
  // Cleared whatever the module answered, so property_cache_get misses until a new value is
  // stored.
  if (type == SUBSCRIPTION_TYPE_PROPERTY) property_cache_clear(&device->property_cache, id);
  if (result == PLATMOD_ERROR_NOT_SUBSCRIBED) {
    DLOG(HXIS_LEVEL_WARNING, "Attempt to unsubscribe from %s while not subscribed", subscription_to_string(type, id));
  } else if (result == PLATMOD_ERROR_NO_ERROR) {
    DLOG(HXIS_LEVEL_INFO, "Device unsubscribed to %s", subscription_to_string(type, id));
    usage_stream_subscription(device->server, client, type, id, false);
  }
  return platmod_error_to_hxp_error(result);
}

// Stopping at the first match is enough because subscribe refuses a second entry for the same
// client and id. The table's order is not preserved, and a missing entry is ignored.
void device_remove_subscription(device_t* device, handle_t client, uint32_t type, uint32_t id) {
  sif_scoped_lock lock(device->subscription_mutex);
  for (int32_t i = 0; i < device->subscription_count; ++i) {
    subscription_t& entry = device->subscriptions[i];
    if (matches(entry, type, id) && handle_equal(entry.client, client)) {
      entry = device->subscriptions[--device->subscription_count];
      return;
    }
  }
}

// The pairs are copied first because unsubscribe takes the same mutex and reorders the table. The
// array cannot overflow, since subscribe caps the count at the same limit. Results are ignored, so
// one failure does not stop the rest.
void device_remove_client_subscriptions(device_t* device, handle_t client) {
  if (!device) return;
  struct pair_t {
    uint32_t type;
    uint32_t id;
  } pairs[HXIS_MAX_SUBSCRIPTIONS];
  int32_t count = 0;
  {
    sif_scoped_lock lock(device->subscription_mutex);
    for (int32_t i = 0; i < device->subscription_count; ++i)
      if (handle_equal(device->subscriptions[i].client, client))
        pairs[count++] = {device->subscriptions[i].type, device->subscriptions[i].id};
  }
  for (int32_t i = 0; i < count; ++i) unsubscribe(device, client, pairs[i].type, pairs[i].id);
}

// The callback runs only if the maximum over the server changes, so it must be read before the
// write. With clients at 1 and 3, raising the first to 2 reports nothing; raising it to 5 reports
// 5.
void device_set_client_field_of_use(device_t* device, handle_t command_client, uint32_t value) {
  uint32_t before = server_max_field_of_use(device->server);
  {
    scoped_handle<command_client_t> client(&device->server->managers[ENDPOINT_COMMAND], command_client);
    if (!client.get()) return;
    client.get()->field_of_use = value;
  }
  uint32_t after = server_max_field_of_use(device->server);
  if (after != before) field_of_use_callback(device, after);
}

uint32_t device_field_of_use_subscribe(device_t* device) {
  sif_scoped_lock lock(device->field_of_use_mutex);
  if (device->field_of_use_subscribed) return PLATMOD_ERROR_ALREADY_SUBSCRIBED;
  device->field_of_use_subscribed = true;
  // The current maximum is reported at once, so the subscriber need not wait for the next change.
  field_of_use_callback(device, server_max_field_of_use(device->server));
  return PLATMOD_ERROR_NO_ERROR;
}

uint32_t device_field_of_use_unsubscribe(device_t* device) {
  sif_scoped_lock lock(device->field_of_use_mutex);
  if (!device->field_of_use_subscribed) return PLATMOD_ERROR_NOT_SUBSCRIBED;
  device->field_of_use_subscribed = false;
  return PLATMOD_ERROR_NO_ERROR;
}

// ---- property cache ----

bool property_cache_create(sif_context* sif, property_cache_t* cache) {
  // The other cache functions lock this mutex, so they may be used only after creation returned
  // true.
  cache->mutex = sif_mutex_create(sif);
  return cache->mutex != nullptr;
}

void property_cache_destroy(property_cache_t* cache) {
  if (cache->mutex) sif_mutex_destroy(cache->mutex);
  // Nulling the pointer makes a repeated destroy do nothing.
  cache->mutex = nullptr;
}

// Zero must be excluded because the flags are indexed by id - 1, which would wrap around for an
// unsigned 0.
static bool cacheable(uint32_t property) { return property >= 1 && property < HXP_PROPERTYCOUNT; }

bool property_cache_get(property_cache_t* cache, hxp_property_t* record) {
  sif_scoped_lock lock(cache->mutex);
  uint32_t id = record->property_enum;
  // The two arrays are offset by one: property 1 has its flag in cached[0] and its value in
  // values[1]. On a miss the record is left untouched.
  if (!cacheable(id) || !cache->cached[id - 1]) return false;
  record->property_union = cache->values[id];
  return true;
}

// Returns true only when the property had no cached value before. Overwriting one returns false,
// as does an id outside the range, which stores nothing.
bool property_cache_store(property_cache_t* cache, const hxp_property_t* record) {
  sif_scoped_lock lock(cache->mutex);
  uint32_t id = record->property_enum;
  if (!cacheable(id)) return false;
  bool was_cached = cache->cached[id - 1];
  cache->values[id] = record->property_union;
  cache->cached[id - 1] = true;
  return !was_cached;
}

void property_cache_reset(property_cache_t* cache) {
  sif_scoped_lock lock(cache->mutex);
  // Clearing the flags is enough, since old values are never read without them.
  std::memset(cache->cached, 0, sizeof cache->cached);
}

void property_cache_clear(property_cache_t* cache, uint32_t property) {
  sif_scoped_lock lock(cache->mutex);
  if (cacheable(property)) cache->cached[property - 1] = false;
}
