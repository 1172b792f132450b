// The module host: device-list reports of the module are queued here and
// applied by the pump (or the device manager thread).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "hxis_device.h"
#include "hxis_device_state.h"
#include "hxis_log.h"
#include "hxis_module_host.h"
#include "hxis_queues.h"
#include "hxis_server.h"
#include "hxis_service.h"
#include "platform/display.h"

// Keeps the service's device list in step with the module's reports. The callback copies each
// report into a locked ring and signals change_event; the device manager thread, or the pump when
// there is none, reads the ring and creates, updates or resets the device with the same unique id.
// When the ring is full the oldest report gives way to the newest. On arrival of an internal
// display the callback also builds an identifier from the monitor data and sets it on the device.
// The macro expects a local variable named module.
#define MLOG(level, ...) HXIS_LOG(&module->logger, (level), "MODULE", __VA_ARGS__)

// The ring starts zeroed, with both indices equal and so empty. A null mutex marks it as unusable,
// and write, read and destroy all test for that, so a ring whose lock could not be created can
// still be passed to them.
static bool device_list_change_buffer_create(device_list_change_buffer_t* ring, device_change_discard_t on_discard,
                                             void* context) {
  std::memset(ring, 0, sizeof *ring);
  ring->capacity = HXIS_CHANGE_CAPACITY;
  if (!ring_lock_create(ring)) return false;
  ring->on_discard = on_discard;
  ring->context = context;
  return true;
}

// Returns true even when an older report had to be dropped; false means only that the ring, its
// lock or the change is missing.
static bool device_list_change_buffer_write(device_list_change_buffer_t* ring, const device_list_change_t* change) {
  if (!ring || !change || !ring->mutex) return false;
  sif_mutex_lock(ring->mutex);
  ring->slots[ring->write_index] = *change;
  ring->write_index = (ring->write_index + 1) % ring->capacity;
  // Equal indices mean empty, so a ring of n slots keeps at most n - 1 entries. With 4 slots, read
  // at 0 and write at 3, storing into slot 3 moves write to 0; the oldest entry in slot 0 is then
  // given up and read moves to 1, which leaves slots 1 to 3.
  if (ring->write_index != ring->read_index) {
    sif_mutex_unlock(ring->mutex);
    return true;
  }
  device_list_change_t* dropped = &ring->slots[ring->read_index];
  ring->read_index = (ring->read_index + 1) % ring->capacity;
  sif_mutex_unlock(ring->mutex);
  if (ring->on_discard) ring->on_discard(dropped, ring->context);
  return true;
}

// Copies one entry out under the lock, so the caller can apply it afterwards without blocking the
// callback that writes new ones.
static bool device_list_change_buffer_read(device_list_change_buffer_t* ring, device_list_change_t* out) {
  if (!ring || !out || !ring->mutex) return false;
  sif_scoped_lock lock(ring->mutex);
  if (ring->read_index == ring->write_index) return false;
  *out = ring->slots[ring->read_index];
  std::memset(&ring->slots[ring->read_index], 0, sizeof ring->slots[0]);
  ring->read_index = (ring->read_index + 1) % ring->capacity;
  return true;
}

// Reports each remaining entry as dropped before the lock goes. It drains without locking, so no
// other thread may still be using the ring.
static void device_list_change_buffer_destroy(device_list_change_buffer_t* ring) {
  if (!ring->mutex) return;
  while (ring->on_discard && ring->read_index != ring->write_index) {
    ring->on_discard(&ring->slots[ring->read_index], ring->context);
    ring->read_index = (ring->read_index + 1) % ring->capacity;
  }
  sif_mutex_destroy(ring->mutex);
  sif_destroy(ring->sif);
  // Cleared so that a later read or write returns false and a second destroy does nothing.
  ring->mutex = nullptr;
}

static void on_dropped_device_change(device_list_change_t* change, void* context) {
  auto* module = static_cast<module_t*>(context);
  if (!module) return;
  MLOG(HXIS_LEVEL_WARNING, "Dropped device change package regarding device '%s'", change->change_data.unique_id);
}

static uint32_t device_changes_processing_thread_proc(sif_thread*, const char*, void* argument) {
  auto* module = static_cast<module_t*>(argument);
  MLOG(HXIS_LEVEL_INFO, "Device manager thread started");
  // Sleeps on change_event and looks at stop_event only between rounds; module_stop_thread signals
  // both for that reason.
  while (sif_event_wait_timeout(module->stop_event, 0, 0) != 0) {
    sif_event_wait(module->change_event, 0);
    module_process_device_changes(module);
  }
  MLOG(HXIS_LEVEL_INFO, "Device manager thread shutting down");
  return 0;
}

// Builds the module step by step. Each failure after the allocation goes through fail, which hands
// the partly built module to module_destroy, and out is written only on success.
bool module_create(hxis_t* service, module_t** out, bool threaded) {
  if (!service) return false;
  if (!out) {
    HXIS_LOG(&service->logger, HXIS_LEVEL_ERROR, "GENERAL", "Invalid parameter (module)");
    return false;
  }
  auto* module =
      static_cast<module_t*>(service->custom_alloc.malloc_func(service->custom_alloc.mem_context, sizeof(module_t)));
  if (!module) {
    HXIS_LOG(&service->logger, HXIS_LEVEL_ERROR, "GENERAL", "Failed to allocate data for module! (size : %d)",
             static_cast<int>(sizeof(module_t)));
    return false;
  }
  // Zeroing makes every resource pointer null, by which module_destroy tells what was never
  // created.
  std::memset(static_cast<void*>(module), 0, sizeof(module_t));
  // Set before any step that can fail, since module_destroy takes the allocator from the service.
  module->service = service;
  module->logger = service->logger;
  module->log_context = service->log_context;
  auto fail = [&](const char* text) {
    MLOG(HXIS_LEVEL_ERROR, "%s", text);
    module_destroy(module);
    return false;
  };
  module->sif = sif_create(1, 2, 1, module->sif_block, sizeof module->sif_block);
  if (!module->sif) return fail("Failed to create sif context");
  module->change_event = sif_event_create(module->sif, 1);
  // Stays null if either event could not be created, so the one check below covers both.
  module->stop_event = module->change_event ? sif_event_create(module->sif, 1) : nullptr;
  if (!module->stop_event) return fail("Failed to create sif_event when creating module");
  if (!device_list_change_buffer_create(&module->changes, on_dropped_device_change, module))
    return fail("Failed to create device_list_change buffer");
  if (transport_event_create(&module->wake_event, module->wake_block, sizeof module->wake_block,
                             &module->log_context) != TRANSPORT_ERROR_NO_ERROR) {
    // Reset on failure so that module_destroy does not destroy an event that was never made.
    module->wake_event = nullptr;
    return fail("Failed to create device_list_change event");
  }
  // Started last because the thread uses the events and the ring at once. Without it the queued
  // changes wait until module_process_device_changes is called from elsewhere.
  if (threaded) {
    module->device_manager_thread =
        sif_thread_create(module->sif, device_changes_processing_thread_proc, nullptr, "device manager thread", module);
    if (!module->device_manager_thread) return fail("Failed to create device manager thread");
  }
  *out = module;
  return true;
}

void module_stop_thread(module_t* module) {
  if (!module || !module->device_manager_thread) return;
  // The stop is signalled before the wake-up. In the other order the thread could wake, see no
  // stop and go back to sleep, and the join would hang.
  sif_event_signal(module->stop_event);
  sif_event_signal(module->change_event);
  sif_thread_join(module->device_manager_thread);
  module->device_manager_thread = nullptr;
}

void module_destroy(module_t* module) {
  if (!module) return;
  // Joined before anything else is torn down, as the thread uses the events, the ring and the
  // logger. It does nothing if the thread was already stopped or never started.
  module_stop_thread(module);
  if (module->change_event) sif_event_destroy(module->change_event);
  if (module->stop_event) sif_event_destroy(module->stop_event);
  if (module->sif) sif_destroy(module->sif);
  device_list_change_buffer_destroy(&module->changes);
  if (module->wake_event) transport_event_destroy(module->wake_event);
  // Refers to the service's allocator and not to anything inside the module, so it stays valid
  // while the module itself is freed.
  const ovren_custom_alloc_t& alloc = module->service->custom_alloc;
  alloc.free_func(alloc.mem_context, module);
}

void platmod_device_list_change_callback(platmod_t* platmod, uint64_t device,
                                         const platmod_device_list_changed_data_t* data, void* user_data) {
  auto* module = static_cast<module_t*>(user_data);
  if (!module || !data) return;
  // The record is large: it goes straight into the ring's slot.
  static thread_local device_list_change_t change;
  change.platmod_device = device;
  change.change_data = *data;
  // The report is only queued here; creating or resetting the device is left to the reader of the
  // ring.
  if (!device_list_change_buffer_write(&module->changes, &change)) {
    MLOG(HXIS_LEVEL_WARNING, "Failed to write package (device_list_changes) to buffer");
    return;
  }
  module_set_internal_display_id(platmod, device, data);
  sif_event_signal(module->change_event);
}

// Applies changes until the ring is empty and signals wake_event after each one, so whoever waits
// on it need not wait for the rest of a long list.
void module_process_device_changes(module_t* module) {
  static thread_local device_list_change_t change;
  while (device_list_change_buffer_read(&module->changes, &change)) {
    module_on_device_changed_handler(&change, module->service);
    transport_event_signal(module->wake_event);
  }
}

// Also finds devices that were removed, since those are reset and stay in the list; the re-add
// case depends on that. Returns null when no id matches.
device_t* module_find_device(hxis_t* service, const char* unique_id) {
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device))
    if (std::strcmp(device->unique_device_id, unique_id) == 0) return device;
  return nullptr;
}

void module_on_device_changed_handler(const device_list_change_t* change, hxis_t* service) {
  if (!change || !service) return;
  const char* id = change->change_data.unique_id;
  const hxis_custom_log_t* logger = &service->logger;
  uint64_t invalid = platmod_invalid_device_handle(service->platmod);
  // The invalid handle marks a removed device in the list, so a report that carries it cannot be
  // applied to one.
  if (change->platmod_device == invalid) {
    HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "Bad device '%s' change request, invalid handle", id);
    return;
  }
  device_t* device = module_find_device(service, id);
  const char* upgrading = change->change_data.firmware_upgrading == 1 ? "true" : "false";
  switch (change->change_data.state) {
    // State 0 reports an arrival. An unknown id creates a device, a known one with an invalid
    // handle is revived through device_update, and a known one that still has a handle is refused
    // as a duplicate.
    case 0:
      if (!device) {
        if (device_create(service, change))
          HXIS_LOG(logger, HXIS_LEVEL_INFO, "GENERAL", "Device '%s' added (fw_upgrading : %s)", id, upgrading);
        else
          HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "Failed to add device '%s'", id);
      } else if (device_state_get_platmod_device(&device->state) == invalid) {
        // Only a removed device (its handle made invalid) comes back.
        HXIS_LOG(logger, HXIS_LEVEL_INFO, "GENERAL", "Device '%s' re-added (fw_upgrading : %s, pending_shutdown %s)",
                 id, upgrading, device_state_is_pending_shutdown(&device->state) ? "true" : "false");
        device_update(device, change);
      } else {
        HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL",
                 "Failed to add device '%s', device with same unique identifier already exists", id);
      }
      break;
    case 1:
      if (!device) {
        HXIS_LOG(logger, HXIS_LEVEL_WARNING, "GENERAL", "Device '%s' removed, but device was unknown to the runtime.",
                 id);
      } else if (device_state_get_platmod_device(&device->state) == change->platmod_device) {
        HXIS_LOG(logger, HXIS_LEVEL_INFO, "GENERAL", "Device '%s' removed", id);
        // Reached only when the reported handle is the current one. A late removal for an earlier
        // handle therefore cannot reset a device that has come back under a new one.
        device_reset(device);
      } else {
        HXIS_LOG(logger, HXIS_LEVEL_INFO, "GENERAL", "Device '%s' removal failed, handle mismatch", id);
      }
      break;
    default:
      HXIS_LOG(logger, HXIS_LEVEL_WARNING, "GENERAL", "Device '%s' reported unknown state (0x%x).", id,
               change->change_data.state);
      break;
  }
}

// ---- internal display identifier ----

bool module_internal_display_identifier(char* out, size_t size) {
  // Builds the identifier from the first internal monitor. The output is emptied before the
  // search, so a false return caused by finding no such monitor leaves an empty string.
  if (!out || size == 0) return false;
  out[0] = '\0';
  size_t count = platform_display_monitor_count();
  for (size_t i = 0; i < count; ++i) {
    platform_monitor_t monitor;
    if (platform_display_monitor_at(i, &monitor) != 0 || !monitor.internal) continue;
    static const char tail[] = "#or:1#v:1.0";
    char name[HXIS_URL_SIZE];
    size_t length = 0;
    // Takes the instance id up to its first underscore, in upper case: "display#abc_1" gives
    // "DISPLAY#ABC". The cast to unsigned char is needed because toupper is undefined for negative
    // char values.
    for (const char* c = monitor.device_instance_id; *c && *c != '_' && length < sizeof name - 1; ++c)
      name[length++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    name[length] = '\0';
    // Room for "##eId:", 20 digits and the tail within 255 characters.
    const size_t reserved = 6 + 20 + sizeof tail - 1;
    // The tail has 11 characters, so 6 + 20 + 11 = 37 are reserved and the name is cut to 218.
    // Shortening the name here keeps the digits and the tail from being cut off at the end.
    if (length + reserved > 255) length = 255 - reserved;
    name[length] = '\0';
    // The highest byte read below is e[17], so at least 18 bytes are needed; with fewer, the
    // identifier carries no digits.
    if (monitor.edid_size >= 18) {
      // Bytes 8 to 17 are printed in order as 20 hex digits, high byte first: 0x10 and 0xAC in
      // e[8] and e[9] give "10AC". e[12] is widened to uint32_t before its shift by 24, since a
      // value of 0x80 or more would overflow a signed int.
      const uint8_t* e = monitor.edid;
      std::snprintf(
          out, size, "%s##eId:%.4X%.4X%.8lX%.4X%s", name, (e[8] << 8) | e[9], (e[10] << 8) | e[11],
          static_cast<unsigned long>((static_cast<uint32_t>(e[12]) << 24) | (e[13] << 16) | (e[14] << 8) | e[15]),
          (e[16] << 8) | e[17], tail);
    } else {
      std::snprintf(out, size, "%s##eId:%s", name, tail);
    }
    return true;
  }
  return false;
}

void module_set_internal_display_id(platmod_t* platmod, uint64_t device,
                                    const platmod_device_list_changed_data_t* data) {
  // Only arrivals whose property text names an internal display go on; for all other reports the
  // device's display id is left as it is.
  if (!data || data->state != 0 || !std::strstr(data->property_text_1, "Internal_display")) return;
  char identifier[HXIS_URL_SIZE] = {};
  if (!module_internal_display_identifier(identifier, sizeof identifier)) return;
  platmod_property_display_id_set(platmod, device, identifier);
}
