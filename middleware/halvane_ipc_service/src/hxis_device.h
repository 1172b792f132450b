// One device served to clients: its queues, subscriptions, state and threads.
#ifndef HXIS_SRC_HXIS_DEVICE_H
#define HXIS_SRC_HXIS_DEVICE_H

#include <cstdint>

#include "hxis/hxis.h"
#include "hxis_device_state.h"
#include "hxis_handles.h"
#include "hxis_queues.h"
#include "hxis_server.h"
#include "hxis_subscriptions.h"
#include "logging/log_limit.h"
#include "platmod.h"
#include "sif/sif.h"

struct module_t;

// One record carries its message pool, rings and subscription table inline. That makes it large,
// and pointers into it, such as those to pool messages, hold just as long as the record stays in
// place.
struct device_t {
  message_pool_t message_pool;
  circular_buffer_t subscription_queue;
  circular_buffer_t command_request_queue;
  circular_buffer_t command_response_queue;
  circular_buffer_t timesync_request_queue;
  circular_buffer_t timesync_response_queue;
  circular_buffer_t invalid_handle_queue;
  sif_mutex* subscription_mutex;
  // The table is shared by the device's clients, with the client's handle in each row, so
  // HXIS_MAX_SUBSCRIPTIONS limits all of them together.
  subscription_t subscriptions[HXIS_MAX_SUBSCRIPTIONS];
  int32_t subscription_count;
  subscription_t subscription_snapshot[HXIS_MAX_SUBSCRIPTIONS];
  device_state_t state;
  property_cache_t property_cache;
  sif_mutex* calibration_mutex;
  // A handle and not a pointer: when the owner's entry is freed and reused, the counter differs,
  // so the next client in the same entry does not pass for the owner.
  handle_t calibration_owner;
  bool calibration_active;
  sif_mutex* field_of_use_mutex;
  bool field_of_use_subscribed;
  hxis_t* service;
  server_t* server;
  char command_url[HXIS_URL_SIZE];
  char timesync_url[HXIS_URL_SIZE];
  char subscription_url[HXIS_URL_SIZE];
  char unique_device_id[HXIS_URL_SIZE];
  sif_context* sif;
  sif_event* command_event;
  sif_event* stop_event;
  sif_thread* command_thread;
  alignas(8) uint8_t sif_block[1024];
  hxis_custom_log_t logger;
  sif_mutex* link_mutex;
  // The link to the next device in the service's list. Each device has its own link_mutex for
  // reading it, apart from the lock on the head of the list.
  device_t* next;
  // What a request beyond its client's share is decoded into and dropped
  // from; intake runs on one thread at a time.
  hxp_message_t intake_scratch;
  log_limit_t share_log;           // intake
  log_limit_t intake_empty_log;    // intake
  log_limit_t response_empty_log;  // command processing
};

bool device_create(hxis_t* service, const device_list_change_t* change);
void device_update(device_t* device, const device_list_change_t* change);
void device_reset(device_t* device);
// Ends the device's command thread, if it runs; it makes module calls of its own.
void device_stop_command_thread(device_t* device);
device_t* device_destroy(device_t* device);
void device_queue_invalid_handle(device_t* device, handle_t handle);
// Client ids are unsigned here but signed in the server's functions and the client records, whose
// creation refuses negative values, so ids must stay within 0x7fffffff.
bool device_on_client_connected(device_t* device, uint32_t kind, uint32_t client_id, uint32_t process_id);
handle_t device_on_client_disconnected(device_t* device, uint32_t kind, uint32_t client_id);
bool device_is_calibration_owner(device_t* device, handle_t handle);
void device_release_calibration(device_t* device);
const char* subscription_to_string(uint32_t type, uint32_t id);
void device_release_embedded_message(const hxp_message_t* message, void* context);
platmod_t* device_platmod(device_t* device);
bool device_is_threaded(device_t* device);
void device_signal_service_event(device_t* device, uint32_t which);
const ovren_custom_alloc_t* device_allocator(device_t* device);
const hxis_log_context_t* device_hxp_log_context(device_t* device);

enum : uint32_t {
  // The three values run in the same order as the endpoint kinds: command 0, subscription 1,
  // timesync 2.
  SERVICE_EVENT_COMMAND_SEND = 0,
  SERVICE_EVENT_SUBSCRIPTION_SEND = 1,
  SERVICE_EVENT_TIMESYNC_SEND = 2
};

#endif
