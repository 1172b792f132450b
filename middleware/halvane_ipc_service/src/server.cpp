// A device's three endpoints, their outgoing buffers and the bookkeeping of
// the clients connected to them.
#include <cstring>

#include "hxis_handles.h"
#include "hxis_log.h"
#include "hxis_server.h"
#include "hxis_usage.h"
#include "platform/ipc.h"

// Runs the command, subscription and timesync endpoints of one device and tracks the clients
// connected to them. A connecting client gets a context, a handle from the endpoint's manager and
// an entry that maps its client id to the handle. Teardown retires the handle first and only
// queues the disconnection and the destruction of the context; server_process_pending carries them
// out later. Command and subscription clients can be paired, and ending one through its handle
// also ends the other. Separate mutexes guard the id map, the disconnect lists and the cleanup
// lists.
static const uint64_t kInitialCapacity[ENDPOINT_COUNT] = {4096, 4096, 128};
// Indexed by endpoint, as are the URL, log text and capacity tables, so all of them must list
// command, subscription and timesync in that same order.
static const uint32_t kServiceKind[ENDPOINT_COUNT] = {TRANSPORT_SERVICE_HXP_COMMAND, TRANSPORT_SERVICE_HXP_SUBSCRIPTION,
                                                      TRANSPORT_SERVICE_HXP_TIME_SYNC};
// A command URL with this scheme gets a suffix in server_listen before the command endpoint is
// opened.
static const char kVazScheme[] = "ovren-vaz-hxp://";
// A command URL with this scheme limits all three endpoints to clients from the server's own
// process, as checked in server_on_client_connected.
static const char kEmbeddedScheme[] = "hxp-embedded://";

// Expands to a use of a local variable named server, which must be in scope and not null.
#define SLOG(level, ...) HXIS_LOG(&server->logger, (level), server->command_url, __VA_ARGS__)

static void* server_alloc(const ovren_custom_alloc_t& alloc, size_t size) {
  return alloc.malloc_func(alloc.mem_context, size);
}

// Clearing the pointer lets this be called for an endpoint that is already closed or was never
// opened, and lets open_endpoint open it again.
static void close_endpoint(server_t* server, uint32_t index) {
  endpoint_t& endpoint = server->endpoints[index];
  if (endpoint.transport) transport_server_destroy(endpoint.transport);
  endpoint.transport = nullptr;
}

// Checks the logger first because later failures are reported through it, and the allocator next
// because everything else is allocated with it. On success the caller owns *out and ends it with
// server_destroy. Nothing listens yet; that takes server_listen.
bool server_create(server_t** out, const char* command_url, const char* subscription_url, const char* timesync_url,
                   const hxis_custom_log_t* logger, const hxis_log_context_t* log_context,
                   const ovren_custom_alloc_t* allocator, const hxis_usage_table_t* usage) {
  if (!logger) return false;
  if (!allocator || !allocator->malloc_func) {
    HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "Invalid paramter (custom_alloc.malloc_func)");
    return false;
  }
  if (!allocator->free_func) {
    HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "Invalid paramter (custom_alloc.free_func)");
    return false;
  }
  if (!out) {
    HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "Invalid parameter (server)");
    return false;
  }
  *out = nullptr;
  auto* server = static_cast<server_t*>(server_alloc(*allocator, sizeof(server_t)));
  if (!server) {
    HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "Failed to allocate server_t (size : %d)",
             static_cast<int>(sizeof(server_t)));
    return false;
  }
  // Failures further down call server_destroy on a half-built server, which relies on pointers not
  // yet set being null.
  std::memset(server, 0, sizeof *server);
  server->logger = *logger;
  if (log_context) server->log_context = *log_context;
  server->custom_alloc = *allocator;
  const char* urls[ENDPOINT_COUNT] = {command_url, subscription_url, timesync_url};
  char* copies[ENDPOINT_COUNT] = {server->command_url, server->subscription_url, server->timesync_url};
  static const char* const too_long[ENDPOINT_COUNT] = {"Failed to create server, too long command URL (%s)",
                                                       "Failed to create server, too long subscription URL (%s)",
                                                       "Failed to create server, too long timesync URL (%s)"};
  for (uint32_t i = 0; i < ENDPOINT_COUNT; ++i) {
    const char* url = urls[i] ? urls[i] : "";
    // A length equal to HXIS_URL_SIZE is refused too, since the terminating zero needs the last
    // byte. A missing URL is stored as an empty text.
    if (std::strlen(url) >= HXIS_URL_SIZE) {
      HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", too_long[i], url);
      // Plain freeing is enough here, and server_destroy would be wrong: it destroys all the
      // handle managers, and none exists yet.
      allocator->free_func(allocator->mem_context, server);
      return false;
    }
    std::strcpy(copies[i], url);
  }
  static const char* const manager_failed[ENDPOINT_COUNT] = {"Failed to create command handle manager",
                                                             "Failed to create subscription handle manager",
                                                             "Failed to create timesync handle manager"};
  for (uint32_t i = 0; i < ENDPOINT_COUNT; ++i) {
    if (!handle_manager_create(&server->managers[i])) {
      HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "%s", manager_failed[i]);
      // Only the managers before the failed one were created, so only those are destroyed. If the
      // third fails, i is 2 and managers 0 and 1 are undone. After this loop all of them exist,
      // and server_destroy can handle any later failure.
      for (uint32_t j = 0; j < i; ++j) handle_manager_destroy(&server->managers[j]);
      allocator->free_func(allocator->mem_context, server);
      return false;
    }
  }
  // Sized for exactly the three mutexes listed below, in memory inside the server itself. Another
  // mutex needs a larger count here, and possibly a larger sif_block.
  server->sif = sif_create(3, 0, 0, server->sif_block, sizeof server->sif_block);
  if (!server->sif) {
    HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL",
             "Failed to allocate sif_context (mutexes : %d, events : %d, threads : %d)", 3, 0, 0);
    server_destroy(server);
    return false;
  }
  struct mutex_setup {
    sif_mutex** mutex;
    const char* failed;
  };
  const mutex_setup mutexes[] = {
      {&server->pending_client_disconnecs.mutex, "Failed to create mutex (pending_client_disconnecs.mutex)"},
      {&server->pending_client_cleanups.mutex, "Failed to create mutex (pending_client_cleanups.mutex"},
      {&server->handles_by_ids.mutex, "Failed to create mutex (handles_by_ids.mutex"},
  };
  for (const mutex_setup& setup : mutexes) {
    *setup.mutex = sif_mutex_create(server->sif);
    if (!*setup.mutex) {
      HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "%s", setup.failed);
      server_destroy(server);
      return false;
    }
  }
  for (uint32_t i = 0; i < ENDPOINT_COUNT; ++i) {
    endpoint_t& endpoint = server->endpoints[i];
    // The starting buffers are modest, because server_serialize enlarges them when a message does
    // not fit.
    endpoint.outgoing_buffer = static_cast<uint8_t*>(server_alloc(*allocator, kInitialCapacity[i]));
    if (!endpoint.outgoing_buffer) {
      HXIS_LOG(logger, HXIS_LEVEL_ERROR, "GENERAL", "Failed to allocate outgoing_buffer (size : %d)",
               static_cast<int>(kInitialCapacity[i]));
      server_destroy(server);
      return false;
    }
    endpoint.outgoing_capacity = kInitialCapacity[i];
  }
  // The usage table is kept for later use and is not freed by server_destroy.
  server->usage = usage;
  *out = server;
  return true;
}

// Also cleans up after a failed server_create, which is why the buffers and mutexes are tested
// first. The shutdown has to come first because it still needs the handle managers, the mutexes
// and the transports.
void server_destroy(server_t* server) {
  if (!server) return;
  server_shutdown(server);
  for (auto& manager : server->managers) handle_manager_destroy(&manager);
  for (auto& endpoint : server->endpoints)
    if (endpoint.outgoing_buffer)
      server->custom_alloc.free_func(server->custom_alloc.mem_context, endpoint.outgoing_buffer);
  if (server->pending_client_disconnecs.mutex) sif_mutex_destroy(server->pending_client_disconnecs.mutex);
  if (server->pending_client_cleanups.mutex) sif_mutex_destroy(server->pending_client_cleanups.mutex);
  if (server->handles_by_ids.mutex) sif_mutex_destroy(server->handles_by_ids.mutex);
  // The sif context goes after the mutexes made from it, and the server block goes last because it
  // holds the allocator and the context's memory.
  if (server->sif) sif_destroy(server->sif);
  server->custom_alloc.free_func(server->custom_alloc.mem_context, server);
}

// Returns true at once if the endpoint is already open. The transport is built in endpoint.memory,
// so the server must stay at its address while the endpoint is open.
static bool open_endpoint(server_t* server, uint32_t index, const char* url) {
  endpoint_t& endpoint = server->endpoints[index];
  if (endpoint.transport) return true;
  transport_error_t result =
      transport_server_create(&endpoint.transport, url, kServiceKind[index], HXIS_CLIENTS_PER_ENDPOINT, endpoint.memory,
                              sizeof endpoint.memory, &server->log_context);
  if (result == TRANSPORT_ERROR_NO_ERROR) return true;
  // Resets the pointer whatever the failed call left in it, so that close_endpoint and the test
  // above see a closed endpoint.
  endpoint.transport = nullptr;
  static const char* const failed[ENDPOINT_COUNT] = {"Failed to accept incoming command connections (reason: %s)",
                                                     "Failed to accept incoming subscription connections (reason: %s)",
                                                     "Failed to accept incoming timesync connections (reason: %s)"};
  SLOG(HXIS_LEVEL_ERROR, failed[index], transport_error_string(result));
  return false;
}

// Opens all three endpoints or none: each failure closes those opened before it. The command
// endpoint comes last, so the other two are already there when a command client can first connect.
// Calling it again while listening does nothing.
bool server_listen(server_t* server) {
  if (!server) return false;
  if (server->listening) return true;
  if (!open_endpoint(server, ENDPOINT_TIMESYNC, server->timesync_url)) return false;
  if (!open_endpoint(server, ENDPOINT_SUBSCRIPTION, server->subscription_url)) {
    close_endpoint(server, ENDPOINT_TIMESYNC);
    return false;
  }
  char command[HXIS_URL_SIZE];
  std::strcpy(command, server->command_url);
  if (std::strncmp(command, kVazScheme, sizeof kVazScheme - 1) == 0) {
    // The test reserves room for a longer suffix than the one appended below, 16 characters
    // against 8, so a URL that passes has space for "_command" and its terminator.
    if (std::strlen(command) + std::strlen("_command_request") >= HXIS_URL_SIZE) {
      SLOG(HXIS_LEVEL_ERROR, "Failed to create command transport, %s URL too long", command);
      close_endpoint(server, ENDPOINT_TIMESYNC);
      close_endpoint(server, ENDPOINT_SUBSCRIPTION);
      return false;
    }
    std::strcat(command, "_command");
  }
  if (!open_endpoint(server, ENDPOINT_COMMAND, command)) {
    close_endpoint(server, ENDPOINT_TIMESYNC);
    close_endpoint(server, ENDPOINT_SUBSCRIPTION);
    return false;
  }
  SLOG(HXIS_LEVEL_INFO, "Server listening for incoming connections");
  server->listening = true;
  return true;
}

static handle_t destroy_command_handle(server_t* server, handle_t handle);
static handle_t destroy_subscription_handle(server_t* server, handle_t handle);
static handle_t destroy_timesync_handle(server_t* server, handle_t handle);

// Removes and returns the newest entry. The lock is held only for this step, because the destroy
// functions called with the result take the same mutex again in server_remove_handle.
static bool take_last(server_t* server, uint32_t kind, handle_t* out) {
  sif_scoped_lock lock(server->handles_by_ids.mutex);
  int32_t& count = server->handles_by_ids.counts[kind];
  if (count == 0) return false;
  *out = server->handles_by_ids.entries[kind][--count].handle;
  return true;
}

// Empties the id map kind by kind, which queues disconnections and cleanups, then runs the queues,
// and only then closes the transports. Command clients go first and take their paired subscription
// clients with them; the second loop picks up subscription clients without a partner.
void server_shutdown(server_t* server) {
  if (!server || !server->listening) return;
  handle_t handle;
  while (take_last(server, ENDPOINT_COMMAND, &handle)) destroy_command_handle(server, handle);
  while (take_last(server, ENDPOINT_SUBSCRIPTION, &handle)) destroy_subscription_handle(server, handle);
  while (take_last(server, ENDPOINT_TIMESYNC, &handle)) destroy_timesync_handle(server, handle);
  // Must run before the endpoints are closed, since the queued disconnections are skipped for an
  // endpoint without a transport. It also destroys the contexts that the loops above queued.
  server_process_pending(server);
  for (uint32_t i = 0; i < ENDPOINT_COUNT; ++i) close_endpoint(server, i);
  SLOG(HXIS_LEVEL_INFO, "Server shut down");
  server->listening = false;
}

// Leaves the encoded message in the endpoint's outgoing_buffer and its length in *out_size. The
// next call for the same endpoint overwrites it and may replace the buffer, so the bytes must be
// sent before that. No lock is taken here, so the caller must keep calls for one endpoint from
// overlapping.
bool server_serialize(server_t* server, uint32_t index, const hxp_message_t* message,
                      const hxis_log_context_t* codec_log, uint64_t* out_size) {
  if (!server || !message || !out_size) {
    if (server) SLOG(HXIS_LEVEL_ERROR, "Invalid parameter");
    return false;
  }
  if (index >= ENDPOINT_COUNT) return false;
  endpoint_t& endpoint = server->endpoints[index];
  hxp_error_t result =
      hxp_serialize(codec_log, message, endpoint.outgoing_capacity, endpoint.outgoing_buffer, out_size);
  while (result == HXP_ERROR_BUFFER_TOO_SMALL) {
    // Doubles until the message fits, so a 128-byte buffer facing a 300-byte message grows to 256
    // and then to 512. The larger size is kept for later messages.
    uint64_t capacity = endpoint.outgoing_capacity * 2;
    auto* grown = static_cast<uint8_t*>(server_alloc(server->custom_alloc, capacity));
    if (!grown) {
      SLOG(HXIS_LEVEL_ERROR, "Failed to resize outgoing_buffer ( New size : %d )", static_cast<int>(*out_size));
      return false;
    }
    // The old buffer is freed only once the new one exists, so a failed allocation leaves the
    // endpoint with a working buffer. Its contents need no copying because the message is encoded
    // again from the start.
    server->custom_alloc.free_func(server->custom_alloc.mem_context, endpoint.outgoing_buffer);
    endpoint.outgoing_buffer = grown;
    endpoint.outgoing_capacity = capacity;
    result = hxp_serialize(codec_log, message, endpoint.outgoing_capacity, endpoint.outgoing_buffer, out_size);
  }
  if (result == HXP_ERROR_NO_ERROR) return true;
  SLOG(HXIS_LEVEL_ERROR, "Error occured when trying to serialize message (reason : %s)", hxp_error_string(result));
  return false;
}

// The name is not tied to an endpoint, so the open ones are asked in turn and the first that knows
// it answers.
bool server_get_fd(server_t* server, const char* name, int32_t* out_fd) {
  if (!server) return false;
  for (auto& endpoint : server->endpoints) {
    if (endpoint.transport && transport_server_get_fd(endpoint.transport, name, out_fd) == TRANSPORT_ERROR_NO_ERROR) {
      SLOG(HXIS_LEVEL_INFO, "server_get_fd found %d for name %s", out_fd ? *out_fd : -1, name ? name : "");
      return true;
    }
  }
  SLOG(HXIS_LEVEL_ERROR, "server_get_fd did not found fd for name %s", name ? name : "");
  return false;
}

// The caller need not remember which endpoint supplied the descriptor: each open one is asked
// until one accepts it.
bool server_release_fd(server_t* server, int32_t fd) {
  if (!server) return false;
  for (auto& endpoint : server->endpoints) {
    if (endpoint.transport && transport_server_release_fd(endpoint.transport, fd) == TRANSPORT_ERROR_NO_ERROR) {
      SLOG(HXIS_LEVEL_INFO, "server_release_fd successfully released %d", fd);
      return true;
    }
  }
  SLOG(HXIS_LEVEL_ERROR, "server_release_fd did not found %d", fd);
  return false;
}

// ---- client bookkeeping ----

bool server_find_handle(server_t* server, uint32_t kind, int32_t client_id, handle_t* out) {
  // Looks up without removing, so the entry may be gone by the time the caller uses the handle.
  // The caller still has to acquire it from the manager and cope with failure. out may be null
  // when only the presence matters.
  if (!server || client_id < 0 || kind >= ENDPOINT_COUNT) return false;
  sif_scoped_lock lock(server->handles_by_ids.mutex);
  for (int32_t i = 0; i < server->handles_by_ids.counts[kind]; ++i) {
    if (server->handles_by_ids.entries[kind][i].client_id == client_id) {
      if (out) *out = server->handles_by_ids.entries[kind][i].handle;
      return true;
    }
  }
  return false;
}

// Finds and removes under one lock, so if two threads report the same client, only one gets the
// handle and goes on to tear it down.
bool server_take_handle(server_t* server, uint32_t kind, int32_t client_id, handle_t* out) {
  if (!server || client_id < 0 || kind >= ENDPOINT_COUNT) return false;
  sif_scoped_lock lock(server->handles_by_ids.mutex);
  auto& entries = server->handles_by_ids.entries[kind];
  int32_t& count = server->handles_by_ids.counts[kind];
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].client_id == client_id) {
      if (out) *out = entries[i].handle;
      // The last entry fills the gap, which keeps the array dense but not in order of connection.
      // With three entries, removing index 0 moves entry 2 there and leaves a count of 2.
      entries[i] = entries[--count];
      return true;
    }
  }
  return false;
}

// Returns false when the handle is not listed, which is normal during teardown: the entry may
// already have been removed by server_take_handle or take_last.
bool server_remove_handle(server_t* server, uint32_t kind, handle_t handle) {
  if (!server || kind >= ENDPOINT_COUNT || handle_is_invalid(handle)) return false;
  sif_scoped_lock lock(server->handles_by_ids.mutex);
  auto& entries = server->handles_by_ids.entries[kind];
  int32_t& count = server->handles_by_ids.counts[kind];
  for (int32_t i = 0; i < count; ++i) {
    if (handle_equal(entries[i].handle, handle)) {
      entries[i] = entries[--count];
      return true;
    }
  }
  return false;
}

// Only records the id; the transport is told in server_process_pending. This lets it be called
// from teardown code without entering the transport from there.
void server_queue_disconnect_transport_client(server_t* server, uint32_t kind, int32_t client_id) {
  if (!server) return;
  if (client_id < 0) {
    SLOG(HXIS_LEVEL_ERROR, "Invalid parameter (client_id : %d)", client_id);
    return;
  }
  if (kind >= ENDPOINT_COUNT) return;
  sif_scoped_lock lock(server->pending_client_disconnecs.mutex);
  auto& ids = server->pending_client_disconnecs.ids[kind];
  int32_t& count = server->pending_client_disconnecs.counts[kind];
  // A torn-down id queued again (a refused reconnect on the same slot) is
  // already on its way out: one disconnection closes it.
  for (int32_t i = 0; i < count; ++i)
    if (ids[i] == client_id) return;
  if (count < HXIS_CLIENTS_PER_ENDPOINT) ids[count++] = client_id;
}

// False when the kind's list is full.
static bool queue_context(server_t* server, uint32_t kind, void* context) {
  // A null context counts as queued, so server_queue_client_cleanup does not try to destroy a
  // client that was not given.
  if (!context) return true;
  auto& list = server->pending_client_cleanups.contexts[kind];
  int32_t& count = server->pending_client_cleanups.counts[kind];
  // A context already listed is not added again, because each listing leads to one destroy call.
  // The caller must hold the pending_client_cleanups mutex.
  for (int32_t i = 0; i < count; ++i)
    if (list[i] == context) return true;
  if (count >= HXIS_CLIENTS_PER_ENDPOINT) return false;
  list[count++] = context;
  return true;
}

// Takes over the contexts given, and any of the three may be null. Their handles must already be
// retired, because the contexts can be destroyed at any time after this call, or even during it.
void server_queue_client_cleanup(server_t* server, command_client_t* command, subscription_client_t* subscription,
                                 timesync_client_t* timesync) {
  if (!server || (!command && !subscription && !timesync)) return;
  // The results are kept until the lock is released, so that no destroy function runs with the
  // mutex held.
  bool queued[ENDPOINT_COUNT];
  {
    sif_scoped_lock lock(server->pending_client_cleanups.mutex);
    queued[ENDPOINT_COMMAND] = queue_context(server, ENDPOINT_COMMAND, command);
    queued[ENDPOINT_SUBSCRIPTION] = queue_context(server, ENDPOINT_SUBSCRIPTION, subscription);
    queued[ENDPOINT_TIMESYNC] = queue_context(server, ENDPOINT_TIMESYNC, timesync);
  }
  // A context whose handle is retired has no other holder: when the list has
  // no room it goes now rather than being lost.
  if (!queued[ENDPOINT_COMMAND]) command_client_destroy(server, command);
  if (!queued[ENDPOINT_SUBSCRIPTION]) subscription_client_destroy(server, subscription);
  if (!queued[ENDPOINT_TIMESYNC]) timesync_client_destroy(server, timesync);
}

// Carries out what teardown has queued: disconnections first, then the destruction of contexts.
// Each list is copied and emptied under its lock and worked through without it, so the calls made
// here can queue more work, which waits for the next pass. The work arrays are shared members, so
// only one thread may run this at a time.
void server_process_pending(server_t* server) {
  if (!server) return;
  auto& disconnects = server->pending_client_disconnecs;
  {
    sif_scoped_lock lock(disconnects.mutex);
    std::memcpy(disconnects.work_ids, disconnects.ids, sizeof disconnects.ids);
    std::memcpy(disconnects.work_counts, disconnects.counts, sizeof disconnects.counts);
    // Resetting the counts is enough to empty the lists; the old ids stay in the array but are no
    // longer counted.
    std::memset(disconnects.counts, 0, sizeof disconnects.counts);
  }
  for (uint32_t kind = 0; kind < ENDPOINT_COUNT; ++kind)
    for (int32_t i = 0; i < disconnects.work_counts[kind]; ++i)
      if (server->endpoints[kind].transport)
        transport_server_disconnect_client(server->endpoints[kind].transport,
                                           static_cast<uint32_t>(disconnects.work_ids[kind][i]));
  auto& cleanups = server->pending_client_cleanups;
  {
    sif_scoped_lock lock(cleanups.mutex);
    std::memcpy(cleanups.work_contexts, cleanups.contexts, sizeof cleanups.contexts);
    std::memcpy(cleanups.work_counts, cleanups.counts, sizeof cleanups.counts);
    std::memset(cleanups.counts, 0, sizeof cleanups.counts);
  }
  // The lists hold untyped pointers, so each kind needs its own loop with the cast that matches
  // what queue_context stored under that kind.
  for (int32_t i = 0; i < cleanups.work_counts[ENDPOINT_COMMAND]; ++i)
    command_client_destroy(server, static_cast<command_client_t*>(cleanups.work_contexts[ENDPOINT_COMMAND][i]));
  for (int32_t i = 0; i < cleanups.work_counts[ENDPOINT_SUBSCRIPTION]; ++i)
    subscription_client_destroy(server,
                                static_cast<subscription_client_t*>(cleanups.work_contexts[ENDPOINT_SUBSCRIPTION][i]));
  for (int32_t i = 0; i < cleanups.work_counts[ENDPOINT_TIMESYNC]; ++i)
    timesync_client_destroy(server, static_cast<timesync_client_t*>(cleanups.work_contexts[ENDPOINT_TIMESYNC][i]));
}

// Gives a new client its handle and lists it under its client id. It takes over the client: on
// each failure the context is destroyed here, so the callers only pass on false and must not touch
// it again.
template <typename Client>
static bool register_client(server_t* server, uint32_t kind, int32_t client_id, Client* client,
                            void (*destroy)(server_t*, Client*), const char* handle_failed) {
  handle_t handle;
  if (!handle_manager_allocate(&server->managers[kind], client, &handle)) {
    SLOG(HXIS_LEVEL_ERROR, handle_failed, client_id);
    destroy(server, client);
    return false;
  }
  bool full;
  {
    sif_scoped_lock lock(server->handles_by_ids.mutex);
    int32_t& count = server->handles_by_ids.counts[kind];
    // Decided under the lock but dealt with after it, so the mutex is not held while the client is
    // destroyed and the handle freed.
    full = count >= HXIS_CLIENTS_PER_ENDPOINT;
    if (!full) server->handles_by_ids.entries[kind][count++] = {client_id, handle};
  }
  if (full) {
    HXIS_LOG(&server->logger, HXIS_LEVEL_WARNING, "GENERAL",
             "Failed to map client handle to its client id ( %d ) due to full capacity", client_id);
    destroy(server, client);
    handle_manager_free(&server->managers[kind], handle);
    return false;
  }
  // The handle is let go only after the client is listed, so the allocation is complete before
  // other code works with the client through it.
  handle_manager_release(&server->managers[kind], handle);
  return true;
}

// Creates the context and passes it to register_client, which owns it from then on. A false result
// makes server_on_client_connected queue the disconnection.
static bool on_command_connect(server_t* server, int32_t client_id, uint32_t process_id) {
  if (client_id < 0) {
    SLOG(HXIS_LEVEL_ERROR, "Invalid client_id parameter ( %d )", client_id);
    return false;
  }
  command_client_t* client = nullptr;
  HXIS_ERROR result = command_client_create(server, client_id, process_id, &client);
  if (result != HXIS_ERROR_NO_ERROR) {
    SLOG(HXIS_LEVEL_ERROR, "Error trying to create command client with id %d ( %s )", client_id,
         hxis_error_string(result));
    return false;
  }
  return register_client(server, ENDPOINT_COMMAND, client_id, client, command_client_destroy,
                         "Failed to create handle to command client with id %d");
}

// The new client starts without being paired here; this function only creates and registers it.
static bool on_subscription_connect(server_t* server, int32_t client_id, uint32_t process_id) {
  if (client_id < 0) {
    SLOG(HXIS_LEVEL_ERROR, "Invalid client_id parameter ( %d )", client_id);
    return false;
  }
  subscription_client_t* client = nullptr;
  HXIS_ERROR result = subscription_client_create(server, client_id, process_id, &client);
  if (result != HXIS_ERROR_NO_ERROR) {
    SLOG(HXIS_LEVEL_ERROR, "Error trying to create subscription client ( %s )", hxis_error_string(result));
    return false;
  }
  return register_client(server, ENDPOINT_SUBSCRIPTION, client_id, client, subscription_client_destroy,
                         "Failed to create handle to subscription client with id %d");
}

// Takes no process id, unlike the other two kinds, because a timesync context is created from the
// client id alone.
static bool on_timesync_connect(server_t* server, int32_t client_id) {
  if (client_id < 0) {
    SLOG(HXIS_LEVEL_ERROR, "Invalid client_id parameter ( %d )", client_id);
    return false;
  }
  timesync_client_t* client = nullptr;
  HXIS_ERROR result = timesync_client_create(server, client_id, &client);
  if (result != HXIS_ERROR_NO_ERROR) {
    SLOG(HXIS_LEVEL_ERROR, "Error trying to create timesync client with id %d ( %s )", client_id,
         hxis_error_string(result));
    return false;
  }
  return register_client(server, ENDPOINT_TIMESYNC, client_id, client, timesync_client_destroy,
                         "Failed to create handle to timesync client with id %d");
}

// Returns true only when the client has a context, a handle and an entry in the id map. After a
// refusal the connection stays open until server_process_pending acts on the queued disconnection.
bool server_on_client_connected(server_t* server, uint32_t kind, int32_t client_id, uint32_t process_id) {
  if (!server) return false;
  // The scheme is compared without its terminating zero, so this is a prefix test. It looks at the
  // command URL even for the other two kinds, so one URL decides for all endpoints.
  if (std::strncmp(server->command_url, kEmbeddedScheme, sizeof kEmbeddedScheme - 1) == 0 &&
      process_id != platform_process_id()) {
    SLOG(HXIS_LEVEL_ERROR, "Client %d of process %u refused: embedded endpoints serve only their own process",
         client_id, process_id);
    server_queue_disconnect_transport_client(server, kind, client_id);
    return false;
  }
  bool result;
  switch (kind) {
    case ENDPOINT_COMMAND:
      result = on_command_connect(server, client_id, process_id);
      if (result)
        SLOG(HXIS_LEVEL_INFO, "Command client %d context successfully created", client_id);
      else
        SLOG(HXIS_LEVEL_ERROR, "Failed to create context for command client %d, closing connection", client_id);
      break;
    case ENDPOINT_SUBSCRIPTION:
      result = on_subscription_connect(server, client_id, process_id);
      if (result)
        SLOG(HXIS_LEVEL_INFO, "Subscription client %d context successfully created", client_id);
      else
        SLOG(HXIS_LEVEL_ERROR, "Failed to create context for subscription client %d, closing connection", client_id);
      break;
    case ENDPOINT_TIMESYNC:
      result = on_timesync_connect(server, client_id);
      if (result)
        SLOG(HXIS_LEVEL_DEBUG, "Timesync client %d context successfully created", client_id);
      else
        SLOG(HXIS_LEVEL_ERROR, "Failed to create context for timesync client %d, closing connection", client_id);
      break;
    default:
      // Nothing is queued for an unknown kind, because there is no list to queue it in.
      SLOG(HXIS_LEVEL_ERROR, "Client %d connected using an unknown server (0x%x), closing connection", client_id, kind);
      return false;
  }
  // One place handles the failures of all three kinds, so the connect functions do not queue
  // anything themselves.
  if (!result) server_queue_disconnect_transport_client(server, kind, client_id);
  return result;
}

// If the server itself ended the client, the id is no longer listed; that is expected, hence only
// a debug message and an invalid handle. Otherwise the result is that of server_destroy_handle.
handle_t server_on_client_disconnected(server_t* server, uint32_t kind, int32_t client_id) {
  handle_t handle;
  if (server_take_handle(server, kind, client_id, &handle)) return server_destroy_handle(server, handle, kind);
  if (server) SLOG(HXIS_LEVEL_DEBUG, "Unknown client %d disconnected", client_id);
  return HXIS_INVALID_HANDLE;
}

// The result names the subscription that ended, if any: the partner's handle for a command client,
// the handle itself for a subscription client, and an invalid handle for timesync.
handle_t server_destroy_handle(server_t* server, handle_t handle, uint32_t kind) {
  if (!server) return HXIS_INVALID_HANDLE;
  if (kind >= ENDPOINT_COUNT) return HXIS_INVALID_HANDLE;
  // Unlisting comes first so that a lookup by client id no longer finds a client that is being
  // torn down. A handle already taken out of the map is no problem here.
  server_remove_handle(server, kind, handle);
  switch (kind) {
    case ENDPOINT_COMMAND:
      return destroy_command_handle(server, handle);
    case ENDPOINT_SUBSCRIPTION:
      return destroy_subscription_handle(server, handle);
    default:
      return destroy_timesync_handle(server, handle);
  }
}

static handle_t destroy_command_handle(server_t* server, handle_t handle) {
  auto* client = static_cast<command_client_t*>(handle_manager_acquire(&server->managers[ENDPOINT_COMMAND], handle));
  // A handle that cannot be acquired has already been retired, so nothing is queued a second time.
  if (!client) return HXIS_INVALID_HANDLE;
  usage_client_disconnected(server, handle);
  handle_t subscription = client->subscription_handle;
  int32_t command_id = client->client_id;
  // After this nobody can reach the client through its handle, but the context itself lives on
  // until the cleanup queue destroys it, so client may still be used below. The command handle is
  // given up before the partner's is acquired, so the two are never held together;
  // destroy_subscription_handle does the same in the opposite direction.
  handle_manager_free(&server->managers[ENDPOINT_COMMAND], handle);
  server_queue_disconnect_transport_client(server, ENDPOINT_COMMAND, command_id);
  // The partner is unlisted before it is acquired, so its own disconnect report will find no entry
  // and will not start another teardown.
  server_remove_handle(server, ENDPOINT_SUBSCRIPTION, subscription);
  auto* partner = static_cast<subscription_client_t*>(
      handle_manager_acquire(&server->managers[ENDPOINT_SUBSCRIPTION], subscription));
  if (partner) {
    int32_t partner_id = partner->client_id;
    handle_manager_free(&server->managers[ENDPOINT_SUBSCRIPTION], subscription);
    server_queue_disconnect_transport_client(server, ENDPOINT_SUBSCRIPTION, partner_id);
    SLOG(HXIS_LEVEL_INFO, "Command client %d with matching subscription client %d both now queued for destruction",
         command_id, partner_id);
    // Both contexts are queued in one call and so under one lock, which keeps the pair together in
    // the same pass of server_process_pending.
    server_queue_client_cleanup(server, client, partner, nullptr);
    return subscription;
  }
  SLOG(HXIS_LEVEL_INFO, "Command client %d without matching subscription client now queued for destruction",
       command_id);
  server_queue_client_cleanup(server, client, nullptr, nullptr);
  return HXIS_INVALID_HANDLE;
}

// Mirrors destroy_command_handle, starting from the subscription side. It returns the handle even
// when the client is already gone, so the caller learns in either case that this subscription has
// ended.
static handle_t destroy_subscription_handle(server_t* server, handle_t handle) {
  auto* client =
      static_cast<subscription_client_t*>(handle_manager_acquire(&server->managers[ENDPOINT_SUBSCRIPTION], handle));
  if (!client) return handle;
  handle_t command = client->command_handle;
  int32_t subscription_id = client->client_id;
  handle_manager_free(&server->managers[ENDPOINT_SUBSCRIPTION], handle);
  server_queue_disconnect_transport_client(server, ENDPOINT_SUBSCRIPTION, subscription_id);
  server_remove_handle(server, ENDPOINT_COMMAND, command);
  auto* partner = static_cast<command_client_t*>(handle_manager_acquire(&server->managers[ENDPOINT_COMMAND], command));
  if (partner) {
    // Keyed like the connection it ends: by the command side of the pair.
    usage_client_disconnected(server, command);
    int32_t partner_id = partner->client_id;
    handle_manager_free(&server->managers[ENDPOINT_COMMAND], command);
    server_queue_disconnect_transport_client(server, ENDPOINT_COMMAND, partner_id);
    SLOG(HXIS_LEVEL_INFO, "Subscription client %d with matching command client %d both now queued for destruction",
         subscription_id, partner_id);
    server_queue_client_cleanup(server, partner, client, nullptr);
  } else {
    SLOG(HXIS_LEVEL_INFO, "Subscription client %d without matching command client now queued for destruction",
         subscription_id);
    server_queue_client_cleanup(server, nullptr, client, nullptr);
  }
  return handle;
}

// Timesync clients have no partner, so only this client is retired, and no subscription handle is
// returned.
static handle_t destroy_timesync_handle(server_t* server, handle_t handle) {
  auto* client = static_cast<timesync_client_t*>(handle_manager_acquire(&server->managers[ENDPOINT_TIMESYNC], handle));
  if (client) {
    int32_t id = client->client_id;
    handle_manager_free(&server->managers[ENDPOINT_TIMESYNC], handle);
    server_queue_disconnect_transport_client(server, ENDPOINT_TIMESYNC, id);
    SLOG(HXIS_LEVEL_DEBUG, "Timesync client %d now queued for destruction", id);
    server_queue_client_cleanup(server, nullptr, nullptr, client);
  }
  return HXIS_INVALID_HANDLE;
}

// For a caller that already has the context in hand and retires the handle itself: nothing is
// freed in the handle manager here. A paired subscription client is left alone, unlike in
// destroy_command_handle. The client must not be used after the call.
void server_drop_command_client(server_t* server, handle_t handle, command_client_t* client) {
  if (!server || !client) return;
  usage_client_disconnected(server, handle);
  server_remove_handle(server, ENDPOINT_COMMAND, handle);
  // The id is read before the cleanup is queued, because the context may be destroyed from then
  // on.
  server_queue_disconnect_transport_client(server, ENDPOINT_COMMAND, client->client_id);
  server_queue_client_cleanup(server, client, nullptr, nullptr);
}

// Works like server_drop_command_client, but reports nothing to the usage table, since usage is
// recorded for the command side of a pair.
void server_drop_subscription_client(server_t* server, handle_t handle, subscription_client_t* client) {
  if (!server || !client) return;
  server_remove_handle(server, ENDPOINT_SUBSCRIPTION, handle);
  server_queue_disconnect_transport_client(server, ENDPOINT_SUBSCRIPTION, client->client_id);
  server_queue_client_cleanup(server, nullptr, client, nullptr);
}

// The same sequence for a timesync client: unlist it, queue its disconnection, then give up the
// context.
void server_drop_timesync_client(server_t* server, handle_t handle, timesync_client_t* client) {
  if (!server || !client) return;
  server_remove_handle(server, ENDPOINT_TIMESYNC, handle);
  server_queue_disconnect_transport_client(server, ENDPOINT_TIMESYNC, client->client_id);
  server_queue_client_cleanup(server, nullptr, nullptr, client);
}

// Returns the largest field_of_use among the connected command clients, or 0 when there are none.
// Clients with the values 1 and 2 give 2.
uint32_t server_max_field_of_use(server_t* server) {
  if (!server) return 0;
  handle_t handles[HXIS_CLIENTS_PER_ENDPOINT];
  int32_t count;
  {
    sif_scoped_lock lock(server->handles_by_ids.mutex);
    count = server->handles_by_ids.counts[ENDPOINT_COMMAND];
    // The handles are copied so that the map's lock is not held while clients are acquired one by
    // one below.
    for (int32_t i = 0; i < count; ++i) handles[i] = server->handles_by_ids.entries[ENDPOINT_COMMAND][i].handle;
  }
  int32_t best = 0;
  for (int32_t i = 0; i < count; ++i) {
    scoped_handle<command_client_t> client(&server->managers[ENDPOINT_COMMAND], handles[i]);
    // A client may have been retired since the copy was made; its handle then yields null and it
    // is skipped. The comparison is signed, so a value that is negative as int32_t never wins over
    // the starting 0.
    if (client.get() && static_cast<int32_t>(client.get()->field_of_use) > best)
      best = static_cast<int32_t>(client.get()->field_of_use);
  }
  return static_cast<uint32_t>(best);
}
