// The service record, its construction and destruction, and the pump.
#include <cstdlib>
#include <cstring>

#include "hxis_device.h"
#include "hxis_device_state.h"
#include "hxis_handles.h"
#include "hxis_intake.h"
#include "hxis_log.h"
#include "hxis_module_host.h"
#include "hxis_server.h"
#include "hxis_service.h"
#include "hxis_subscriptions.h"
#include "platform/text.h"

// Builds and tears down the service and moves client traffic for its devices, either on its own
// threads or inside the embedder's calls. In threaded mode three send threads sleep until their
// event is signalled, and hxis_start adds a client thread that runs the pump. In embedded mode the
// same passes run from hxis_embedded_process and hxis_embedded_process_subscriptions. Passes reach
// the devices through hxis_first_device and hxis_next_device, holding no list lock between steps.
// A creation that fails after the record is allocated ends in hxis_destroy, which therefore has to
// accept a half-built record.
#define GLOG(service, level, ...) HXIS_LOG(&(service)->logger, (level), "GENERAL", __VA_ARGS__)

// Returns null while the list mutex does not exist, so hxis_destroy can walk a record whose
// creation failed early. The lock covers just the read of the head: the caller uses the device
// after it is released.
device_t* hxis_first_device(hxis_t* service) {
  if (!service->device_list_mutex) return nullptr;
  sif_scoped_lock lock(service->device_list_mutex);
  return service->devices;
}

// Reads the link under the device's own mutex rather than the list mutex, so the device passed in
// must still exist.
device_t* hxis_next_device(device_t* device) {
  sif_scoped_lock lock(device->link_mutex);
  return device->next;
}

namespace {

// Carries the module's receiver and its context through the single record pointer that
// list_log_files passes on.
struct log_files_request_t {
  platmod_log_files_receiver_t receiver;
  void* receiver_context;
};

void answer_empty_list(platmod_log_files_receiver_t receiver, void* receiver_context) {
  platmod_log_file_list_t list = {0, nullptr};
  receiver(&list, receiver_context);
}

}  // namespace

// Hands the embedder's list on in the module's entry type, in a copy of its
// own: the entries are the embedder's and only live during its call.
void hxis_log_files_receiver(const hxis_log_file_list_t* list, void* record) {
  auto* request = static_cast<const log_files_request_t*>(record);
  // A null list and a null entries pointer both count as an empty list.
  const uint32_t count = list && list->entries ? list->count : 0;
  auto* copy = count ? static_cast<platmod_log_file_t*>(std::calloc(count, sizeof(platmod_log_file_t))) : nullptr;
  // If the allocation fails the count drops to 0 as well: with 3 entries and no memory the answer
  // is {0, nullptr}, the loop does not run and the receiver still gets its call.
  platmod_log_file_list_t answer = {copy ? count : 0, copy};
  for (uint32_t i = 0; i < answer.count; ++i) {
    platform_text_copy_zeroed(copy[i].name, sizeof copy[i].name, list->entries[i].name);
    // Only the pointer is copied, so the file contents still belong to the embedder and must be
    // used before the receiver returns.
    copy[i].data = list->entries[i].data;
    copy[i].size = list->entries[i].size;
  }
  // The copy is freed right after this call, so the receiver must not keep the list.
  request->receiver(&answer, request->receiver_context);
  std::free(copy);
}

void hxis_query_log_files(void* user, platmod_log_files_receiver_t receiver, void* receiver_context) {
  if (!receiver) return;
  auto* service = static_cast<hxis_t*>(user);
  // The logger's context is taken for an hxis_log_object_t in threaded mode only. An embedder's
  // context may be of another type, so embedded mode answers with an empty list.
  auto* object = service && service->threaded ? static_cast<hxis_log_object_t*>(service->logger.log_context) : nullptr;
  if (!object || !object->list_log_files) {
    answer_empty_list(receiver, receiver_context);
    return;
  }
  log_files_request_t request = {receiver, receiver_context};
  // The request lives on this stack frame, so list_log_files has to call the receiver before it
  // returns.
  object->list_log_files(object, hxis_log_files_receiver, &request);
}

// Polls the stop event without waiting, where 0 means signalled, and then sleeps on the send
// event. A thread woken for shutdown runs work once more before it sees the stop, so the devices
// must stay alive until it has been joined.
static uint32_t send_proc(hxis_t* service, sif_event* stop, sif_event* send, void (*work)(hxis_t*), const char* name) {
  GLOG(service, HXIS_LEVEL_INFO, "Send %s thread started", name);
  while (sif_event_wait_timeout(stop, 0, 0) != 0) {
    sif_event_wait(send, 0);
    work(service);
  }
  GLOG(service, HXIS_LEVEL_INFO, "Send %s thread shutting down", name);
  return 0;
}

static uint32_t send_command_proc(sif_thread*, const char*, void* argument) {
  auto* s = static_cast<hxis_t*>(argument);
  return send_proc(s, s->command_stop_event, s->command_send_event, hxis_send_command_responses, "command");
}

static uint32_t send_subscription_proc(sif_thread*, const char*, void* argument) {
  auto* s = static_cast<hxis_t*>(argument);
  return send_proc(s, s->subscription_stop_event, s->subscription_send_event, hxis_send_subscriptions, "subscription");
}

static uint32_t send_timesync_proc(sif_thread*, const char*, void* argument) {
  auto* s = static_cast<hxis_t*>(argument);
  return send_proc(s, s->timesync_stop_event, s->timesync_send_event, hxis_send_timesync_responses, "timesync");
}

// The stop event is looked at only between passes, so a stop can take as long as one pass,
// including its wait of up to kPumpWaitUs.
static void client_loop(hxis_t* service) {
  while (sif_event_wait_timeout(service->client_stop_event, 0, 0) != 0) hxis_process_clients(service);
}

static uint32_t client_thread_proc(sif_thread*, const char*, void* argument) {
  auto* service = static_cast<hxis_t*>(argument);
  GLOG(service, HXIS_LEVEL_INFO, "Process client thread started");
  client_loop(service);
  return 0;
}

// Returns a running module and, when threaded, the three send threads; the client thread comes
// later from hxis_start. The caller's pointer is set to the service only at the very end, so it
// does not see a half-built one.
HXIS_ERROR hxis_internal_create(hxis_t** out, platmod_t* module, const hxis_custom_log_t* logger,
                                const ovren_custom_alloc_t* allocator, const hxis_usage_table_t* usage, bool threaded,
                                const char* prefix) {
  if (!out || !module) return HXIS_ERROR_INVALID_PARAMETER;
  if (!allocator || !allocator->malloc_func || !allocator->free_func || !logger || !prefix)
    return HXIS_ERROR_INVALID_PARAMETER;
  // url_prefix holds 64 bytes: 63 characters and the terminator fit, 64 are refused. The strcpy
  // below relies on this check.
  if (std::strlen(prefix) >= 64) return HXIS_ERROR_INTERNAL;
  // Checked before anything is allocated, so a mismatch leaves nothing to undo.
  if (platmod_get_api_version() != PLATMOD_API_VERSION) {
    HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL",
             "Incompatible platmod API versions, please update module implementation ( Service=%d, Module=%d )",
             PLATMOD_API_VERSION, platmod_get_api_version());
    return HXIS_ERROR_INTERNAL;
  }
  hx_ipc_util::initialize();
  *out = nullptr;
  auto* service = static_cast<hxis_t*>(allocator->malloc_func(allocator->mem_context, sizeof(hxis_t)));
  if (!service) {
    HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "Failed to allocate memory for hxis_t (size : %d)",
             static_cast<int>(sizeof(hxis_t)));
    return HXIS_ERROR_ALLOCATION_FAILED;
  }
  // The zeroing is what lets hxis_destroy tell built parts from missing ones by testing for null.
  std::memset(static_cast<void*>(service), 0, sizeof(hxis_t));
  service->logger = *logger;
  service->threaded = threaded;
  // Must be set before the first call of fail, because hxis_destroy frees the record through this
  // copy.
  service->custom_alloc = *allocator;
  service->usage = usage;
  std::strcpy(service->url_prefix, prefix);
  hxis_fill_log_context(&service->hxp_log_context, "hxp", service);
  hxis_fill_log_context(&service->log_context, "hxis", service);
  // Logs before destroying, since the logger is part of the record that hxis_destroy frees.
  auto fail = [&](const char* text) {
    GLOG(service, HXIS_LEVEL_ERROR, "%s", text);
    hxis_destroy(service);
    return HXIS_ERROR_INTERNAL;
  };
  service->sif = sif_create(1, 7, 4, service->sif_block, sizeof service->sif_block);
  if (!service->sif) return fail("Failed to create sif context");
  service->device_list_mutex = sif_mutex_create(service->sif);
  if (!service->device_list_mutex) return fail("Failed to create sif mutex");
  sif_event** events[] = {&service->command_send_event,      &service->subscription_send_event,
                          &service->timesync_send_event,     &service->command_stop_event,
                          &service->subscription_stop_event, &service->timesync_stop_event,
                          &service->client_stop_event};
  for (sif_event** event : events) {
    *event = sif_event_create(service->sif, 1);
    if (!*event) return fail("Failed to create sif event");
  }
  // The module server has to exist before platmod_start, which is handed service->module as the
  // context of its device list callback.
  if (!module_create(service, &service->module, threaded)) return fail("Failed to create module server");
  // Stays null until here, so hxis_destroy skips platmod_stop when an earlier step failed.
  service->platmod = module;
  platmod_device_list_changed_t changes = {platmod_device_list_change_callback, service->module};
  platmod_logging_t logging = {hxis_platmod_log_receiver, hxis_query_log_files, service};
  platmod_error_t started = platmod_start(module, &changes, &logging);
  if (started != PLATMOD_ERROR_NO_ERROR) {
    GLOG(service, HXIS_LEVEL_ERROR, "platmod_start with API version %d failed (reason : %s)", PLATMOD_API_VERSION,
         platmod_error_string(started));
    hxis_destroy(service);
    return HXIS_ERROR_INTERNAL;
  }
  if (threaded) {
    service->command_send_thread =
        sif_thread_create(service->sif, send_command_proc, nullptr, "hxis serialize_and_send_command thread", service);
    if (!service->command_send_thread) return fail("Failed to create serialize and send command thread");
    service->subscription_send_thread = sif_thread_create(service->sif, send_subscription_proc, nullptr,
                                                          "hxis serialize_and_send_subscription thread", service);
    if (!service->subscription_send_thread) return fail("Failed to create serialize and send subscription thread");
    service->timesync_send_thread = sif_thread_create(service->sif, send_timesync_proc, nullptr,
                                                      "hxis serialize_and_send_timesync thread", service);
    if (!service->timesync_send_thread) return fail("Failed to create serialize and send timesync thread");
  }
  *out = service;
  return HXIS_ERROR_NO_ERROR;
}

// Does nothing for a thread that was not started, which covers embedded mode and a creation that
// failed early.
static void stop_thread(sif_event* stop, sif_event* wake, sif_thread** thread) {
  if (!*thread) return;
  // The stop must be signalled before the wake. The other way round, the thread could wake, find
  // no stop and go back to sleep on an event nobody signals again, and the join would hang.
  sif_event_signal(stop);
  if (wake) sif_event_signal(wake);
  sif_thread_join(*thread);
  *thread = nullptr;
}

// Also the cleanup path of hxis_internal_create, hence the null tests. The order matters: devices
// are quieted, the module is stopped, the threads are joined, and only then are devices, module,
// events, mutex and sif context destroyed.
extern "C" HXIS_ERROR hxis_destroy(hxis_t* service) {
  if (!service) return HXIS_ERROR_INVALID_PARAMETER;
  // The device manager thread may still be making a device, which the walks
  // below would miss and which would outlive the service.
  module_stop_thread(service->module);
  // A command thread still working through a departed client's requests
  // would call into the module while it stops, and into queues being reset.
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device)) {
    device_stop_command_thread(device);
    device_reset(device);
  }
  // The module holds callbacks into this service and service->module, so it is stopped while both
  // still exist.
  if (service->platmod) platmod_stop(service->platmod);
  // The send and client threads walk the device list, so they are joined before the devices are
  // destroyed.
  stop_thread(service->command_stop_event, service->command_send_event, &service->command_send_thread);
  stop_thread(service->subscription_stop_event, service->subscription_send_event, &service->subscription_send_thread);
  stop_thread(service->timesync_stop_event, service->timesync_send_event, &service->timesync_send_thread);
  stop_thread(service->client_stop_event, nullptr, &service->client_thread);
  if (service->device_list_mutex) {
    // device_destroy returns the next device, so the loop does not read a link out of a destroyed
    // one.
    device_t* device = hxis_first_device(service);
    while (device) device = device_destroy(device);
    service->devices = nullptr;
  }
  if (service->module) module_destroy(service->module);
  sif_event* events[] = {service->command_stop_event,  service->subscription_stop_event,
                         service->timesync_stop_event, service->client_stop_event,
                         service->command_send_event,  service->subscription_send_event,
                         service->timesync_send_event};
  for (sif_event* event : events)
    if (event) sif_event_destroy(event);
  if (service->device_list_mutex) sif_mutex_destroy(service->device_list_mutex);
  // Goes after the events and the mutex, which were created from this context.
  if (service->sif) sif_destroy(service->sif);
  // Copied out because the allocator is stored inside the record being freed.
  ovren_custom_alloc_t alloc = service->custom_alloc;
  alloc.free_func(alloc.mem_context, service);
  return HXIS_ERROR_NO_ERROR;
}

extern "C" HXIS_ERROR hxis_create_embedded(hxis_t** out, platmod_t* module, const hxis_custom_log_t* logger,
                                           const ovren_custom_alloc_t* allocator) {
  if (!logger || !allocator) return HXIS_ERROR_INVALID_PARAMETER;
  hxis_custom_log_t logger_copy = *logger;
  ovren_custom_alloc_t allocator_copy = *allocator;
  return hxis_internal_create(out, module, &logger_copy, &allocator_copy, nullptr, false, "hxp-embedded://");
}

// Device changes are handled before the walk, so what they do to the list counts in the same pass.
void hxis_process_commands(hxis_t* service) {
  module_process_device_changes(service->module);
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device))
    device_process_commands(device);
}

// ---- endpoint events ----

static bool on_event(device_t* device, uint32_t kind, const transport_server_event_t* event,
                     transport_handshake_data_t* item) {
  switch (event->type) {
    case TRANSPORT_SERVER_EVENT_DATA:
      if (kind == ENDPOINT_COMMAND) {
        device_deserialize_incoming_data_command(device, static_cast<int32_t>(event->u.data.client_id),
                                                 event->u.data.data, event->u.data.size);
        return true;
      }
      if (kind == ENDPOINT_TIMESYNC) {
        device_deserialize_incoming_data_timesync(device, static_cast<int32_t>(event->u.data.client_id),
                                                  event->u.data.data, event->u.data.size);
        return true;
      }
      // Subscription clients are not expected to send data; theirs is turned down with false.
      return false;
    case TRANSPORT_SERVER_EVENT_CONNECTED:
      return device_on_client_connected(device, kind, event->u.connected.client_id, event->u.connected.process_id);
    case TRANSPORT_SERVER_EVENT_DISCONNECTED: {
      handle_t handle = device_on_client_disconnected(device, kind, event->u.disconnected.client_id);
      // Command and subscription handles are queued as invalid once their client is gone; timesync
      // handles are not.
      if (kind != ENDPOINT_TIMESYNC) device_queue_invalid_handle(device, handle);
      return true;
    }
    case TRANSPORT_SERVER_EVENT_HANDSHAKE:
      // On the other endpoints a handshake is accepted at any step, but a value is filled in only
      // at step 0 of the subscription endpoint, where it is the client id.
      if (kind != ENDPOINT_COMMAND) {
        if (event->u.handshake.step == 0 && kind == ENDPOINT_SUBSCRIPTION)
          item->value.u32 = event->u.handshake.client_id;
        return true;
      }
      // A command client learns its id at step 0, the subscription URL at step 1 and the timesync
      // URL at step 2. Step 3 or higher is logged and refused.
      switch (event->u.handshake.step) {
        case 0:
          item->value.u32 = event->u.handshake.client_id;
          return true;
        case 1:
          item->value.string = device->subscription_url;
          return true;
        case 2:
          item->value.string = device->timesync_url;
          return true;
        default:
          HXIS_LOG(&device->logger, HXIS_LEVEL_ERROR, "GENERAL", "Unrecognizable handshake from client %d\n",
                   static_cast<int>(event->u.handshake.client_id));
          return false;
      }
    default:
      return false;
  }
}

bool on_command_transport_event(const transport_server_event_t* event, transport_handshake_data_t* item, void* user) {
  return on_event(static_cast<device_t*>(user), ENDPOINT_COMMAND, event, item);
}

bool on_subscription_transport_event(const transport_server_event_t* event, transport_handshake_data_t* item,
                                     void* user) {
  return on_event(static_cast<device_t*>(user), ENDPOINT_SUBSCRIPTION, event, item);
}

bool on_timesync_transport_event(const transport_server_event_t* event, transport_handshake_data_t* item, void* user) {
  return on_event(static_cast<device_t*>(user), ENDPOINT_TIMESYNC, event, item);
}

static constexpr uint64_t kPumpWaitUs = 200000;

// One pump pass: gathers the wait objects of connected devices, sleeps until one fires or
// kPumpWaitUs (0.2 s) runs out, then processes the endpoints of every gathered device whatever
// ended the wait.
void hxis_process_clients(hxis_t* service) {
  transport_wait_object_t* objects[TRANSPORT_WAIT_MAX_OBJECTS];
  device_t* devices[32];
  uint32_t object_count = 0;
  int device_count = 0;
  bool warned = false;
  // The wake event takes the first slot, so a pass can be woken even when no device is connected.
  objects[object_count++] = transport_event_wait_object(service->module->wake_event);
  uint64_t invalid = platmod_invalid_device_handle(service->platmod);
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device)) {
    bool connected = false, pending = false;
    device_state_take_pending_shutdown(&device->state, invalid, &connected, &pending);
    // Comes before the connected test, so a device that has just gone away still gets its server
    // shut down.
    if (pending) server_shutdown(device->server);
    if (!connected) continue;
    // One wake event and three endpoints a device fill the 64 wait slots at
    // 21 devices.
    if (device_count >= HXIS_MAX_SERVED_DEVICES) {
      // One warning a pass, naming the first device left out; the flag is local, so the next pass
      // warns again.
      if (!warned)
        GLOG(service, HXIS_LEVEL_WARNING, "More than %d devices: device '%s' and later ones are not served this pass",
             HXIS_MAX_SERVED_DEVICES, device->unique_device_id);
      warned = true;
      // Goes on instead of leaving the loop, because later devices may still have a pending
      // shutdown to carry out.
      continue;
    }
    // A device whose server cannot listen adds no wait objects and is not processed below; the
    // next pass tries it again.
    if (!server_listen(device->server)) continue;
    for (uint32_t i = 0; i < ENDPOINT_COUNT; ++i)
      objects[object_count++] = transport_server_wait_object(device->server->endpoints[i].transport);
    devices[device_count++] = device;
  }
  transport_wait(objects, object_count, kPumpWaitUs, nullptr);
  // Reset before the events are processed, so a wake that arrives meanwhile stays signalled and
  // cuts the next wait short.
  transport_event_reset(service->module->wake_event);
  for (int i = 0; i < device_count; ++i) {
    device_t* device = devices[i];
    server_t* server = device->server;
    transport_server_process(server->endpoints[ENDPOINT_COMMAND].transport, on_command_transport_event, device);
    transport_server_process(server->endpoints[ENDPOINT_SUBSCRIPTION].transport, on_subscription_transport_event,
                             device);
    transport_server_process(server->endpoints[ENDPOINT_TIMESYNC].transport, on_timesync_transport_event, device);
    // Runs after all three endpoints, so what their handlers queued is dealt with in the same
    // pass.
    server_process_pending(server);
  }
}

void hxis_send_timesync_responses(hxis_t* service) {
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device))
    device_serialize_and_send_timesync_responses(device);
}

void hxis_send_command_responses(hxis_t* service) {
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device))
    device_serialize_and_send_command_responses(device);
}

void hxis_send_subscriptions(hxis_t* service) {
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device))
    device_serialize_and_send_subscriptions(device);
}

// Leaves subscriptions out; the embedder sends those through hxis_embedded_process_subscriptions.
void hxis_send_responses(hxis_t* service) {
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device)) {
    device_serialize_and_send_timesync_responses(device);
    device_serialize_and_send_command_responses(device);
  }
}

// Commands are processed on both sides of the pump, so a request received in this call can be
// answered by it too. The pump may wait, so the call can block for about 0.2 s.
extern "C" void hxis_embedded_process(hxis_t* service) {
  if (!service) return;
  hxis_process_commands(service);
  hxis_process_clients(service);
  hxis_process_commands(service);
  hxis_send_responses(service);
}

extern "C" void hxis_embedded_process_subscriptions(hxis_t* service) {
  if (service) hxis_send_subscriptions(service);
}

// ---- threaded mode ----

extern "C" HXIS_ERROR hxis_create(hxis_t** out, platmod_t* module, const hxis_custom_log_t* logger,
                                  const hxis_usage_table_t* usage) {
  if (!logger) return HXIS_ERROR_INVALID_PARAMETER;
  hxis_custom_log_t logger_copy = *logger;
  ovren_custom_alloc_t allocator = {nullptr, sif_heap_malloc, sif_heap_free};
  // Uses the sif heap for the record. Clients are not served until hxis_start is called.
  return hxis_internal_create(out, module, &logger_copy, &allocator, usage, true, "ovren-hxp://");
}

extern "C" HXIS_ERROR hxis_start(hxis_t* service) {
  if (!service) return HXIS_ERROR_INVALID_PARAMETER;
  // A stop without a running loop left the event signalled.
  while (sif_event_wait_timeout(service->client_stop_event, 0, 0) == 0) {
  }
  // In embedded mode the loop runs on the caller's thread, and this call returns only after
  // hxis_stop is called from elsewhere.
  if (!service->threaded) {
    client_loop(service);
    return HXIS_ERROR_NO_ERROR;
  }
  service->client_thread = sif_thread_create(service->sif, client_thread_proc, nullptr, "hxis client thread", service);
  if (!service->client_thread) {
    GLOG(service, HXIS_LEVEL_ERROR, "Failed to create hxis client thread");
    return HXIS_ERROR_INTERNAL;
  }
  return HXIS_ERROR_NO_ERROR;
}

// With a client thread it returns once that thread has ended, so it must not be called from that
// thread. Without one it just leaves the signal, which a running loop picks up or the next
// hxis_start clears.
extern "C" HXIS_ERROR hxis_stop(hxis_t* service) {
  if (!service) return HXIS_ERROR_INVALID_PARAMETER;
  sif_event_signal(service->client_stop_event);
  if (service->client_thread) sif_thread_join(service->client_thread);
  service->client_thread = nullptr;
  return HXIS_ERROR_NO_ERROR;
}

// Asks the devices in turn and takes the first that knows the name. If none does, the result is
// still HXIS_ERROR_NO_ERROR with *out_fd at -1, so callers must check the descriptor too.
extern "C" HXIS_ERROR hxis_get_fd(hxis_t* service, const char* name, int32_t* out_fd) {
  if (!service || !out_fd) return HXIS_ERROR_INVALID_PARAMETER;
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device)) {
    if (hxis_is_command_request_name(name)) {
      // The client loop is stopped first because the pump uses the same endpoints that are shut
      // down and reopened here. This happens again for each device visited until one supplies the
      // descriptor.
      HXIS_ERROR stopped = hxis_stop(service);
      if (stopped != HXIS_ERROR_NO_ERROR) return stopped;
      if (device->server->listening) {
        server_shutdown(device->server);
        server_listen(device->server);
      }
      HXIS_ERROR started = hxis_start(service);
      if (started != HXIS_ERROR_NO_ERROR) return started;
    }
    if (server_get_fd(device->server, name, out_fd)) return HXIS_ERROR_NO_ERROR;
  }
  *out_fd = -1;
  return HXIS_ERROR_NO_ERROR;
}

// Stops at the first device that accepts the descriptor; one that no device knows is not reported
// as an error.
extern "C" HXIS_ERROR hxis_release_fd(hxis_t* service, int32_t fd) {
  if (!service) return HXIS_ERROR_INVALID_PARAMETER;
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device))
    if (server_release_fd(device->server, fd)) break;
  return HXIS_ERROR_NO_ERROR;
}

// The callback runs with no list lock held and receives the device's own URL, not a copy.
extern "C" HXIS_ERROR hxis_enumerate_device_urls(hxis_t* service, void (*function)(const char*, void*), void* user) {
  if (!service || !function) return HXIS_ERROR_INVALID_PARAMETER;
  for (device_t* device = hxis_first_device(service); device; device = hxis_next_device(device))
    function(device->command_url, user);
  return HXIS_ERROR_NO_ERROR;
}
