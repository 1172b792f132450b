// The service record and its passes over the devices.
#ifndef HXIS_SRC_HXIS_SERVICE_H
#define HXIS_SRC_HXIS_SERVICE_H

#include <cstdint>

#include "hxis/hxis.h"
#include "hxis_device.h"
#include "hxis_module_host.h"
#include "platmod.h"
#include "sif/sif.h"
#include "transport/transport.h"

struct hxis_t {
  hxis_custom_log_t logger;
  hxis_log_context_t log_context;
  ovren_custom_alloc_t custom_alloc;
  alignas(8) uint8_t sif_block[1472];
  sif_context* sif;
  sif_event* command_send_event;
  sif_event* command_stop_event;
  sif_thread* command_send_thread;
  sif_event* timesync_send_event;
  sif_event* timesync_stop_event;
  sif_thread* timesync_send_thread;
  sif_event* subscription_send_event;
  sif_event* subscription_stop_event;
  sif_thread* subscription_send_thread;
  sif_event* client_stop_event;
  sif_thread* client_thread;
  platmod_t* platmod;
  bool threaded;
  char url_prefix[64];
  hxis_log_context_t hxp_log_context;
  const hxis_usage_table_t* usage;
  module_t* module;
  sif_mutex* device_list_mutex;
  device_t* devices;
};

HXIS_ERROR hxis_internal_create(hxis_t** out, platmod_t* module, const hxis_custom_log_t* logger,
                                const ovren_custom_alloc_t* allocator, const hxis_usage_table_t* usage, bool threaded,
                                const char* prefix);
void hxis_process_commands(hxis_t* service);
void hxis_process_clients(hxis_t* service);
void hxis_send_responses(hxis_t* service);
void hxis_send_timesync_responses(hxis_t* service);
void hxis_send_command_responses(hxis_t* service);
void hxis_send_subscriptions(hxis_t* service);
void hxis_query_log_files(void* user, platmod_log_files_receiver_t receiver, void* receiver_context);
void hxis_log_files_receiver(const hxis_log_file_list_t* list, void* record);
// The endpoint event handlers handed to transport_server_process, with the
// device as user data.
bool on_command_transport_event(const transport_server_event_t* event, transport_handshake_data_t* item, void* user);
bool on_subscription_transport_event(const transport_server_event_t* event, transport_handshake_data_t* item,
                                     void* user);
bool on_timesync_transport_event(const transport_server_event_t* event, transport_handshake_data_t* item, void* user);
// The first device of the list, and the next one (each read under its lock).
device_t* hxis_first_device(hxis_t* service);
device_t* hxis_next_device(device_t* device);

// The most devices one transport pass can wait on.
constexpr int HXIS_MAX_SERVED_DEVICES = 21;

#endif
