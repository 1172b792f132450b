// The platform module's host: device list changes and the devices they make.
#ifndef HXIS_SRC_HXIS_MODULE_HOST_H
#define HXIS_SRC_HXIS_MODULE_HOST_H

#include <cstddef>
#include <cstdint>

#include "hxis/hxis.h"
#include "hxis_device.h"
#include "hxis_device_state.h"
#include "platmod.h"
#include "sif/sif.h"
#include "transport/transport.h"

constexpr int32_t HXIS_CHANGE_CAPACITY = 16;

typedef void (*device_change_discard_t)(device_list_change_t* change, void* context);

struct device_list_change_buffer_t {
  alignas(8) uint8_t sif_block[232];
  sif_context* sif;
  sif_mutex* mutex;
  device_list_change_t slots[HXIS_CHANGE_CAPACITY];
  int32_t capacity;
  int32_t read_index;
  int32_t write_index;
  device_change_discard_t on_discard;
  void* context;
};

struct module_t {
  device_list_change_buffer_t changes;
  hxis_t* service;
  hxis_custom_log_t logger;
  hxis_log_context_t log_context;
  alignas(8) uint8_t sif_block[576];
  sif_context* sif;
  sif_event* change_event;
  sif_event* stop_event;
  sif_thread* device_manager_thread;
  alignas(8) uint8_t wake_block[TRANSPORT_EVENT_MIN_SIZE];
  transport_event_t* wake_event;
};

bool module_create(hxis_t* service, module_t** out, bool threaded);
// Ends the device manager thread (threaded mode); changes it left stay
// queued.
void module_stop_thread(module_t* module);
void module_destroy(module_t* module);
void platmod_device_list_change_callback(platmod_t* module, uint64_t device,
                                         const platmod_device_list_changed_data_t* data, void* user_data);
void module_process_device_changes(module_t* module);
void module_on_device_changed_handler(const device_list_change_t* change, hxis_t* service);
device_t* module_find_device(hxis_t* service, const char* unique_id);
void module_set_internal_display_id(platmod_t* module, uint64_t device, const platmod_device_list_changed_data_t* data);
// The identifier text of the first internal monitor of the display table;
// false when there is none.
bool module_internal_display_identifier(char* out, size_t size);

#endif
