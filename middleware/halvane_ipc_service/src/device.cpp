// One device of the module: its queues, pool, state and server.
#include <cstdio>
#include <cstring>

#include "hxis_device.h"
#include "hxis_device_state.h"
#include "hxis_handles.h"
#include "hxis_intake.h"
#include "hxis_log.h"
#include "hxis_queues.h"
#include "hxis_server.h"
#include "hxis_service.h"
#include "hxis_subscriptions.h"
#include "hxis_usage.h"

// Builds, updates, resets and tears down one device, and holds the small calls that other code
// makes on it. Creation zeroes the memory, then sets up the sif context, locks, queues, pool,
// optional command thread and server in that order, and links the device into the service's list
// last. Any failure on the way runs the ordinary destroy function, which copes with a half-built
// device because unset pointers are null. Queue entries own pool messages, so the queues must go
// before the pool. Calibration ownership, subscriptions and the device state each have their own
// mutex.
#define DLOG(level, ...) HXIS_LOG(&device->logger, (level), device->unique_device_id, __VA_ARGS__)

// Release callback for the queues that carry messages. It returns the entry's message to the pool,
// so the pool must outlive these queues.
static void release_to_pool(client_message_t* entry, void* context) {
  auto* device = static_cast<device_t*>(context);
  if (device) message_pool_release_client_message(&device->message_pool, entry);
}

// Invalid-handle entries are written with a null message, so there is nothing to give back.
static void release_nothing(client_message_t*, void*) {}

// Defines a discard callback that only logs. It leaves the entry alone, since returning the
// message is the job of the release callback. The local must be called device because DLOG refers
// to that name.
#define DISCARD_WARNING(name, text)                    \
  static void name(client_message_t*, void* context) { \
    auto* device = static_cast<device_t*>(context);    \
    if (device) DLOG(HXIS_LEVEL_WARNING, text);        \
  }
DISCARD_WARNING(on_discarded_subscription, "Dropped subscription package")
DISCARD_WARNING(on_discarded_request, "Dropped request package")
DISCARD_WARNING(on_discarded_response, "Dropped response package")
DISCARD_WARNING(on_discarded_timesync_request, "Dropped timesync request")
DISCARD_WARNING(on_discarded_timesync_response, "Dropped timesync response")
DISCARD_WARNING(on_discarded_invalid_handle, "Dropped invalid handle (possible dangling subscription)")
#undef DISCARD_WARNING

static const char kVazScheme[] = "ovren-vaz-hxp://";
static const char kEmbeddedScheme[] = "hxp-embedded://";

// Creates a device from a module change record and adds it to the service. False means that
// nothing was linked and that whatever had been allocated is freed again.
bool device_create(hxis_t* service, const device_list_change_t* change) {
  if (!service || !change) return false;
  const char* id = change->change_data.unique_id;
  HXIS_LOG(&service->logger, HXIS_LEVEL_INFO, "GENERAL", "Creating new device (device_id : '%s')", id);
  auto* device =
      static_cast<device_t*>(service->custom_alloc.malloc_func(service->custom_alloc.mem_context, sizeof(device_t)));
  if (!device) {
    HXIS_LOG(&service->logger, HXIS_LEVEL_ERROR, "GENERAL",
             "Failed to allocate memory for new device (device_id : '%s', size : %d)", id,
             static_cast<int>(sizeof(device_t)));
    return false;
  }
  // device_destroy tests pointers for null, so this must come before the first failure path. It
  // also supplies the terminators for the strings copied in below without one.
  std::memset(static_cast<void*>(device), 0, sizeof(device_t));
  // Needed before anything can fail, because device_destroy reaches the allocator through the
  // service.
  device->service = service;
  device->logger = service->logger;
  device->subscription_count = 0;
  device->calibration_owner = HXIS_INVALID_HANDLE;
  device->state.platmod_device = platmod_invalid_device_handle(service->platmod);

  // Logs before destroying, since both the logger and the id live in the memory that
  // device_destroy frees. The id is still empty until it is copied, hence the fallback tag.
  auto fail = [&](const char* text) {
    HXIS_LOG(&device->logger, HXIS_LEVEL_ERROR, device->unique_device_id[0] ? device->unique_device_id : "GENERAL",
             "%s", text);
    device_destroy(device);
    return false;
  };

  size_t prefix = std::strlen(service->url_prefix);
  size_t id_length = strnlen(id, PLATMOD_TEXT_SIZE);
  // Equality is refused too, as the terminator needs a byte. If HXIS_URL_SIZE were 100, a prefix
  // of 20 would allow an id of at most 79 characters.
  if (prefix + id_length >= HXIS_URL_SIZE) {
    HXIS_LOG(
        &service->logger, HXIS_LEVEL_ERROR, "GENERAL",
        "Failed to instantiate new device, server name too long (server_name : %s%.*s, length : %d, max_length : %d",
        service->url_prefix, static_cast<int>(id_length), id, static_cast<int>(prefix + id_length),
        static_cast<int>(HXIS_URL_SIZE));
    device_destroy(device);
    return false;
  }
  std::memcpy(device->command_url, service->url_prefix, prefix);
  std::memcpy(device->command_url + prefix, id, id_length);
  std::memcpy(device->unique_device_id, id, id_length);

  // Endpoints that carry references stay private to the process; others are
  // reachable by the same user's other processes.
  const char* scheme = std::strncmp(device->command_url, kEmbeddedScheme, sizeof kEmbeddedScheme - 1) == 0
                           ? "hxp-internal://"
                           : kVazScheme;
  char* urls[2] = {device->subscription_url, device->timesync_url};
  static const char* const url_failed[2] = {"Failed to generate subscription server url",
                                            "Failed to generate timesync server url"};
  // Each url is the scheme followed by a fresh uuid, written into the space left after the scheme.
  // Subscription and timesync urls are therefore different for each device and cannot be derived
  // from the command url.
  for (int i = 0; i < 2; ++i) {
    size_t length = std::strlen(scheme);
    std::memcpy(urls[i], scheme, length);
    if (!hx_ipc_util::create_uuid_string(urls[i] + length, HXIS_URL_SIZE - length)) {
      HXIS_LOG(&service->logger, HXIS_LEVEL_ERROR, "GENERAL", "%s", url_failed[i]);
      device_destroy(device);
      return false;
    }
  }

  // The mutexes, events and thread below are made from this context, so it is created before them
  // and destroyed after them.
  device->sif = sif_create(6, 2, 1, device->sif_block, sizeof device->sif_block);
  if (!device->sif) return fail("Failed to create sif_context when creating device");
  if (!device_state_create(&device->state, device->sif))
    return fail("Failed to create device state when creating device");
  if (!property_cache_create(device->sif, &device->property_cache))
    return fail("Failed to create property cache when creating device");
  sif_mutex** mutexes[] = {&device->subscription_mutex, &device->calibration_mutex, &device->field_of_use_mutex,
                           &device->link_mutex};
  for (sif_mutex** mutex : mutexes) {
    *mutex = sif_mutex_create(device->sif);
    if (!*mutex) return fail("Failed to create sif_mutex when creating device");
  }
  device->command_event = sif_event_create(device->sif, 1);
  if (!device->command_event) return fail("Failed to create sif_event when creating device");
  device->stop_event = sif_event_create(device->sif, 1);
  if (!device->stop_event) return fail("Failed to create sif_event when creating device");

  // Pairs each queue with its callbacks and failure text so that one loop can create them all.
  struct queue_setup {
    circular_buffer_t* ring;
    circular_buffer_callback_t on_release;
    circular_buffer_callback_t on_discard;
    const char* failed;
  };
  const queue_setup queues[] = {
      {&device->subscription_queue, release_to_pool, on_discarded_subscription,
       "Failed to create subscription buffer when creating device"},
      {&device->command_request_queue, release_to_pool, on_discarded_request,
       "Failed to create command request buffer when creating device"},
      {&device->command_response_queue, release_to_pool, on_discarded_response,
       "Failed to create command response buffer when creating device"},
      {&device->invalid_handle_queue, release_nothing, on_discarded_invalid_handle,
       "Failed to create invalid handle buffer when creating device"},
      {&device->timesync_request_queue, release_to_pool, on_discarded_timesync_request,
       "Failed to create timesync request buffer when creating device"},
      {&device->timesync_response_queue, release_to_pool, on_discarded_timesync_response,
       "Failed to create timesync response buffer when creating device"},
  };
  // The device is passed as the callback context, which is what the release and discard functions
  // cast back.
  for (const queue_setup& queue : queues)
    if (!circular_buffer_create(queue.ring, queue.on_release, queue.on_discard, device)) return fail(queue.failed);
  ovren_custom_alloc_t allocator = service->custom_alloc;
  if (!message_pool_create(&device->message_pool, &allocator, device->unique_device_id, &device->logger))
    return fail("Failed to create message pool when creating device");

  device_state_clear_pending_shutdown(&device->state);
  // Clears the queues, resets the property cache and locks the state, so all of these must exist
  // by now. Running it before the thread and server start means that neither sees an empty
  // description.
  device_update(device, change);

  // Without threading, command_thread stays null and device_stop_command_thread has nothing to do.
  if (service->threaded) {
    device->command_thread = sif_thread_create(device->sif, device_command_processing_thread_proc, nullptr,
                                               "device process command thread", device);
    if (!device->command_thread) return fail("Failed to create command processing thread");
  }
  if (!server_create(&device->server, device->command_url, device->subscription_url, device->timesync_url,
                     &device->logger, &service->log_context, &allocator, service->usage))
    return fail("Failed to create server");
  DLOG(HXIS_LEVEL_INFO, "Server created");

  // Linking comes last, under both locks, so a walker of the list cannot meet a half-built device
  // and the failure paths above never have to unlink one.
  hx_ipc_util::lock_both lock(service->device_list_mutex, device->link_mutex);
  device->next = service->devices;
  service->devices = device;
  return true;
}

static void clear_queues(device_t* device) {
  circular_buffer_t* rings[] = {&device->subscription_queue,      &device->command_request_queue,
                                &device->command_response_queue,  &device->timesync_request_queue,
                                &device->timesync_response_queue, &device->invalid_handle_queue};
  for (circular_buffer_t* ring : rings) circular_buffer_clear(ring);
}

// Applies a new module description to an existing device. Queued messages and cached properties
// belong to the old description and are thrown away, while the subscriptions stay, unlike in
// device_reset.
void device_update(device_t* device, const device_list_change_t* change) {
  clear_queues(device);
  property_cache_reset(&device->property_cache);
  device_state_update(&device->state, change);
}

void device_reset(device_t* device) {
  // Must come first: stopping a calibration needs the module's device handle, which
  // device_state_reset replaces with the invalid one.
  device_release_calibration(device);
  clear_queues(device);
  {
    sif_scoped_lock lock(device->subscription_mutex);
    device->subscription_count = 0;
  }
  device_state_reset(&device->state, platmod_invalid_device_handle(device->service->platmod));
}

// Ends the command thread and waits for it. A second call, or one for a device without a thread,
// returns at once.
void device_stop_command_thread(device_t* device) {
  if (!device->command_thread) return;
  // The stop event goes first, so that a thread woken by the command event already finds the stop
  // request.
  sif_event_signal(device->stop_event);
  sif_event_signal(device->command_event);
  sif_thread_join(device->command_thread);
  device->command_thread = nullptr;
}

// Frees the device and returns the next one, so a caller can walk the list while destroying it. It
// does not unlink the device; that is up to the caller.
device_t* device_destroy(device_t* device) {
  // The thread works on the members below, so it must have ended before the first of them is
  // destroyed.
  device_stop_command_thread(device);
  if (device->server) server_destroy(device->server);
  device->server = nullptr;
  device_state_destroy(&device->state);
  property_cache_destroy(&device->property_cache);
  if (device->subscription_mutex) sif_mutex_destroy(device->subscription_mutex);
  if (device->calibration_mutex) sif_mutex_destroy(device->calibration_mutex);
  if (device->field_of_use_mutex) sif_mutex_destroy(device->field_of_use_mutex);
  if (device->command_event) sif_event_destroy(device->command_event);
  if (device->stop_event) sif_event_destroy(device->stop_event);
  if (device->link_mutex) sif_mutex_destroy(device->link_mutex);
  circular_buffer_t* rings[] = {&device->subscription_queue,     &device->command_request_queue,
                                &device->command_response_queue, &device->invalid_handle_queue,
                                &device->timesync_request_queue, &device->timesync_response_queue};
  // Queues that still hold messages need the pool for their release callback, so the pool is
  // destroyed after them.
  for (circular_buffer_t* ring : rings) circular_buffer_destroy(ring);
  message_pool_destroy(&device->message_pool);
  if (device->sif) sif_destroy(device->sif);
  // Read before the memory goes. The allocator reference below points into the service, not the
  // device, so it stays valid during the free.
  device_t* next = device->next;
  const ovren_custom_alloc_t& alloc = device->service->custom_alloc;
  alloc.free_func(alloc.mem_context, device);
  return next;
}

// Hands a dead client handle to whoever drains the queue and wakes it through the command event.
// Invalid handles are ignored.
void device_queue_invalid_handle(device_t* device, handle_t handle) {
  if (!device || handle_is_invalid(handle)) return;
  client_message_t entry = {handle, nullptr};
  circular_buffer_write(&device->invalid_handle_queue, &entry);
  sif_event_signal(device->command_event);
}

bool device_on_client_connected(device_t* device, uint32_t kind, uint32_t client_id, uint32_t process_id) {
  return server_on_client_connected(device->server, kind, static_cast<int32_t>(client_id), process_id);
}

// Returns the handle that the server gives for the departed client.
handle_t device_on_client_disconnected(device_t* device, uint32_t kind, uint32_t client_id) {
  if (kind == ENDPOINT_COMMAND) {
    handle_t handle;
    // Done before the server forgets the client, while its id can still be turned into a handle. A
    // command client that is not found has no field of use to reset.
    if (server_find_handle(device->server, ENDPOINT_COMMAND, static_cast<int32_t>(client_id), &handle))
      device_set_client_field_of_use(device, handle, 0);
  }
  return server_on_client_disconnected(device->server, kind, static_cast<int32_t>(client_id));
}

// The answer holds for the moment of the comparison; ownership may change as soon as the lock is
// released.
bool device_is_calibration_owner(device_t* device, handle_t handle) {
  sif_scoped_lock lock(device->calibration_mutex);
  return handle_equal(device->calibration_owner, handle);
}

// Gives up calibration ownership and stops a running calibration. Calling it with none active just
// clears the owner.
void device_release_calibration(device_t* device) {
  bool active;
  {
    sif_scoped_lock lock(device->calibration_mutex);
    // Reading and clearing the flag under one lock means that, of two simultaneous callers, just
    // one sends the stop. The module call itself is made after the lock is released.
    active = device->calibration_active;
    device->calibration_active = false;
    device->calibration_owner = HXIS_INVALID_HANDLE;
  }
  if (active)
    platmod_command_calibration_stop(device->service->platmod, device_state_get_platmod_device(&device->state));
}

const char* subscription_to_string(uint32_t type, uint32_t id) {
  // One buffer per thread, so a returned text may be overwritten by the next call on the same
  // thread. Copy it if it has to last.
  thread_local char text[64];
  switch (type) {
    case SUBSCRIPTION_TYPE_PROPERTY:
      return hxp_property_string(id);
    case SUBSCRIPTION_TYPE_STREAM:
      return hxp_stream_string(id);
    case SUBSCRIPTION_TYPE_COMPOUND_STREAM:
      return hxp_compound_stream_string(id);
    case SUBSCRIPTION_TYPE_CUSTOM_STREAM:
      std::snprintf(text, sizeof text, "%s (id : %u)", hxp_stream_string(id), id);
      return text;
    default:
      std::snprintf(text, sizeof text, "Undefined subscription (0x%x).", type);
      return text;
  }
}

// Release function carried by embedded references. The receiver has only the message, so an entry
// without a client handle is built around it to suit the pool's interface.
void device_release_embedded_message(const hxp_message_t* message, void* context) {
  auto* device = static_cast<device_t*>(context);
  if (!device || !message) return;
  client_message_t entry = {HXIS_INVALID_HANDLE, const_cast<hxp_message_t*>(message)};
  message_pool_release_client_message(&device->message_pool, &entry);
}

platmod_t* device_platmod(device_t* device) { return device->service->platmod; }
bool device_is_threaded(device_t* device) { return device->service->threaded; }
const ovren_custom_alloc_t* device_allocator(device_t* device) { return &device->service->custom_alloc; }
const hxis_log_context_t* device_hxp_log_context(device_t* device) { return &device->service->hxp_log_context; }

// Values other than the two tested here signal the timesync event. An event that does not exist is
// skipped.
void device_signal_service_event(device_t* device, uint32_t which) {
  hxis_t* service = device->service;
  sif_event* event = which == SERVICE_EVENT_COMMAND_SEND        ? service->command_send_event
                     : which == SERVICE_EVENT_SUBSCRIPTION_SEND ? service->subscription_send_event
                                                                : service->timesync_send_event;
  if (event) sif_event_signal(event);
}
