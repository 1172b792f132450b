// Subscriptions of clients and the property cache.
#ifndef HXIS_SRC_HXIS_SUBSCRIPTIONS_H
#define HXIS_SRC_HXIS_SUBSCRIPTIONS_H

#include <cstddef>
#include <cstdint>

#include "hxis_handles.h"
#include "hxp/hxp_message.h"
#include "sif/sif.h"

// Declares the subscription entry, which ties a client handle to a type and id, and a device's
// property cache, along with the functions that change both.
constexpr int32_t HXIS_MAX_SUBSCRIPTIONS = 140;

struct subscription_t {
  handle_t client;
  uint32_t type;
  uint32_t id;
};

// The cached array is one shorter than values, so the last index of values is already out of range
// for cached; check an index against the smaller bound before using it on both. The mutex sits
// beside the data it belongs to.
struct property_cache_t {
  sif_mutex* mutex;
  hxp_property_union_t values[HXP_PROPERTYCOUNT];
  bool cached[HXP_PROPERTYCOUNT - 1];
};

bool property_cache_create(sif_context* sif, property_cache_t* cache);
void property_cache_destroy(property_cache_t* cache);
bool property_cache_get(property_cache_t* cache, hxp_property_t* record);
bool property_cache_store(property_cache_t* cache, const hxp_property_t* record);
void property_cache_reset(property_cache_t* cache);
void property_cache_clear(property_cache_t* cache, uint32_t property);

struct device_t;

uint32_t subscribe(device_t* device, handle_t client, uint32_t type, uint32_t id);
uint32_t unsubscribe(device_t* device, handle_t client, uint32_t type, uint32_t id);
void device_remove_subscription(device_t* device, handle_t client, uint32_t type, uint32_t id);
void device_remove_client_subscriptions(device_t* device, handle_t client);
void device_set_client_field_of_use(device_t* device, handle_t command_client, uint32_t value);
uint32_t device_field_of_use_subscribe(device_t* device);
uint32_t device_field_of_use_unsubscribe(device_t* device);

#endif
