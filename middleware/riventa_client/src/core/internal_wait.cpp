/*
 * Waits until one of several devices has something to process, and runs the processing pass that
 * delivers it. The wait borrows transport objects from each device's client and, for legacy
 * devices, the backend's wait objects together with its tracker lock, and gives them back before
 * it returns. A pass fixes the clock offset, then serves the legacy backend, the queued initial
 * property values and the client's subscriptions, in that order.
 */
#include <string.h>

#include "core/internal_device.h"
#include "core/internal_legacy.h"

namespace {

constexpr int32_t kMaxWaitDevices = 256;
constexpr uint32_t kMaxWaitObjects = 512;
// While nothing can be waited on, the wait sleeps in slices of this length
// and tries again, so that it neither spins nor oversleeps a device that
// becomes ready.
constexpr uint32_t kIdleSliceMs = 5;

// What one device has lent for the current wait. The pointers stay borrowed until give_back, which
// uses them to tell what has to be released.
struct wait_entry_t {
  ovren_device_t* device;
  legacy_wait_objects_t module;
  transport_wait_object_t* subscription;
};

bool any_pending(int32_t count, ovren_device_t* const* devices) {
  for (int32_t i = 0; i < count; ++i) {
    if (device_has_pending_data(devices[i])) return true;
  }
  return false;
}

// Tells whether the module part still needs releasing. data_queued and lock_free do not count,
// since they stay in use after the lock has been returned.
bool module_objects_held(const legacy_wait_objects_t& module) {
  return module.data || module.lock_wanted || module.services;
}

// Borrows each device's wait objects; a device that lends nothing takes no
// part.
int32_t acquire(int32_t count, ovren_device_t* const* devices, wait_entry_t* entries) {
  int32_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    wait_entry_t& entry = entries[used];
    memset(&entry, 0, sizeof entry);
    entry.device = devices[i];
    entry.subscription = hxp_client_acquire_transport(devices[i]->client);
    bool module_lent = device_is_legacy(devices[i]) && legacy_backend_get_wait_objects(devices[i], &entry.module);
    // A failed call may have left values in the record; zeroing keeps build_list and give_back
    // from acting on them.
    if (!module_lent) memset(&entry.module, 0, sizeof entry.module);
    // An entry that got nothing is not counted, so the next device reuses its place.
    if (module_lent || entry.subscription) ++used;
  }
  return used;
}

void give_back(wait_entry_t* entries, int32_t used) {
  for (int32_t i = 0; i < used; ++i) {
    wait_entry_t& entry = entries[i];
    if (entry.subscription) hxp_client_release_transport(entry.device->client);
    if (module_objects_held(entry.module)) legacy_backend_release_wait_objects(entry.device);
    memset(&entry, 0, sizeof entry);
  }
}

uint32_t build_list(wait_entry_t* entries, int32_t used, transport_wait_object_t** list) {
  uint32_t n = 0;
  for (int32_t i = 0; i < used; ++i) {
    const legacy_wait_objects_t& m = entries[i].module;
    // With the lock lent, this thread waits for tracker data itself and for another thread wanting
    // the lock. Without it, it waits for data queued by the lock's holder or for the lock's
    // return.
    if (m.lock_lent && m.data && m.lock_wanted) {
      list[n++] = m.data;
      list[n++] = m.lock_wanted;
      if (m.services) list[n++] = m.services;
    } else if (!m.lock_lent && m.data_queued && m.lock_free) {
      list[n++] = m.data_queued;
      list[n++] = m.lock_free;
    }
    if (entries[i].subscription) list[n++] = entries[i].subscription;
  }
  return n;
}

}  // namespace

bool device_has_pending_data(ovren_device_t* device) {
  if (!device) return false;
  if (device_is_legacy(device)) return legacy_backend_has_pending_data(device);
  return notification_initial_values_buffer_count(&device->initial_values) >= 1;
}

// True only means that the wait timed out; data, invalid arguments and already pending data give
// false. Devices after the first 256 are not waited on.
bool device_wait_for_callbacks(int32_t count, ovren_device_t* const* devices, uint64_t timeout_us, ovren_api_t* api) {
  if (count <= 0 || !devices) return false;
  if (count > kMaxWaitDevices) count = kMaxWaitDevices;
  // Data that is already queued need not signal any wait object, so it is checked before blocking.
  if (any_pending(count, devices)) return false;

  wait_entry_t entries[kMaxWaitDevices];
  transport_wait_object_t* list[kMaxWaitObjects];
  int32_t used = acquire(count, devices, entries);
  int64_t remaining = static_cast<int64_t>(timeout_us);
  uint64_t last = sif_timestamp_us(api->sif);
  bool timed_out = false;
  auto elapse = [&]() {
    uint64_t now = sif_timestamp_us(api->sif);
    remaining -= static_cast<int64_t>(now - last);
    last = now;
  };

  // The comparison includes zero so that a timeout of 0 still polls the objects once.
  while (remaining >= 0) {
    uint32_t n = build_list(entries, used, list);
    uint32_t index = 0;
    // The owner receives on every object after this wait: what the wait
    // found empty is not asked again then.
    transport_error_t result = n > 0 ? transport_wait_noting(list, n, timeout_us, &index) : TRANSPORT_ERROR_INTERNAL;
    if (result == TRANSPORT_ERROR_TIMED_OUT) {
      timed_out = true;
      break;
    }
    if (result != TRANSPORT_ERROR_NO_ERROR) {
      // Nothing to wait on, or the objects cannot be waited on: sleep out
      // the time in slices, trying again after each, and end with a time-out
      // so that the owner processes and sees a lost connection.
      give_back(entries, used);
      used = 0;
      elapse();
      if (remaining > 0) {
        // Rounded up to whole milliseconds so that a rest below 1 ms does not become a sleep of 0:
        // 1200 us gives (1200 + 999) / 1000 = 2 ms.
        sif_sleep(remaining < kIdleSliceMs * 1000 ? static_cast<uint32_t>((remaining + 999) / 1000) : kIdleSliceMs);
        elapse();
      }
      if (any_pending(count, devices)) break;
      if (remaining <= 0) {
        timed_out = true;
        break;
      }
      used = acquire(count, devices, entries);
      continue;
    }
    bool released = false;
    for (int32_t i = 0; i < used && index < n; ++i) {
      wait_entry_t& entry = entries[i];
      if (entry.module.lock_wanted && entry.module.lock_wanted == list[index]) {
        // Another thread wants the tracker: give the lock back and wait for
        // data or for its return instead.
        legacy_backend_release_wait_objects(entry.device);
        // Clearing these fields moves build_list to the queued-data pair and stops give_back from
        // releasing the lock a second time.
        entry.module.lock_lent = 0;
        entry.module.data = nullptr;
        entry.module.lock_wanted = nullptr;
        entry.module.services = nullptr;
        released = true;
        break;
      }
      if (entry.module.lock_free && entry.module.lock_free == list[index]) {
        // The lock came back, so try to borrow it again; if that fails, the entry keeps its
        // present objects.
        legacy_wait_objects_t again{};
        if (legacy_backend_get_wait_objects(entry.device, &again)) entry.module = again;
      }
    }
    // Only handing over the lock continues the wait; any other signal returns to the caller for
    // processing.
    if (!released) break;
    if (any_pending(count, devices)) break;
    elapse();
  }
  give_back(entries, used);
  return timed_out;
}

device_error_t process_callbacks(ovren_device_t* device) {
  if (!device) return DEVICE_ERROR_INVALID_PARAMETER;
  // Read once per pass, so a time sync on another thread cannot shift the offset between two
  // records of the same pass.
  device->pass_clock_offset_us = device->clock_offset_us.load();
  // A legacy failure ends the pass here, with the initial values still queued.
  if (device_is_legacy(device) &&
      legacy_backend_process(device, device->pass_clock_offset_us) != DEVICE_ERROR_NO_ERROR) {
    return log_device_error_code(device->api, DEVICE_ERROR_CONNECTION_FAILED, __FILE__, "process_callbacks", __LINE__);
  }
  callback_scope_guard guard(device->api);
  notification_initial_value_t entry;
  // Initial values go out before the subscriptions are processed, so a subscriber hears its
  // starting value ahead of later changes from the client.
  while (notification_initial_values_buffer_pop(&device->initial_values, &entry)) {
    hxp_property_t value;
    value.property_enum = entry.property_id;
    memcpy(&value.property_union, &entry.value, sizeof value.property_union);
    dispatch_property_notification(&value, entry.own_callback_pending, entry.notifications_pending, device);
  }
  device_error_t error = DEVICE_ERROR_INTERNAL;
  switch (hxp_client_process_subscriptions(device->client)) {
    case HXP_ERROR_ENUM_NO_ERROR:
      error = DEVICE_ERROR_NO_ERROR;
      break;
    case HXP_ERROR_ENUM_CONNECTION_FAILED:
      error = DEVICE_ERROR_CONNECTION_FAILED;
      break;
    case HXP_ERROR_ENUM_CONNECTION_FAILED_DRIVER:
      error = DEVICE_ERROR_CONNECTION_FAILED_DRIVER;
      break;
    default:
      break;
  }
  return log_device_error_code(device->api, error, __FILE__, "process_callbacks", __LINE__);
}

// Discards queued data by running a normal pass while the callback table is zeroed, then puts the
// table back. The result of that pass is ignored.
void device_clear_callback_buffers(ovren_device_t* device) {
  if (!device) return;
  if (device_is_legacy(device)) legacy_backend_clear_stream_buffers(device);
  device_callback_table_t saved;
  {
    // This lock ends with its block, so process_callbacks runs without callback_lock held by this
    // function.
    sif_scoped_lock lock(device->callback_lock);
    memcpy(&saved, &device->callbacks, sizeof saved);
    memset(&device->callbacks, 0, sizeof device->callbacks);
  }
  process_callbacks(device);
  sif_scoped_lock lock(device->callback_lock);
  memcpy(&device->callbacks, &saved, sizeof saved);
}
