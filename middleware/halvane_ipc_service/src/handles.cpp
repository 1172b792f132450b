// Generational client handles and the client contexts they name.
#include <cstring>

#include "hxis_handles.h"
#include "hxis_log.h"
#include "hxis_server.h"

// Builds the manager in the caller's memory and returns false, with no lock or context left over,
// if a step fails. The entries are chained by index into a free list, here 0 to 1 to -1, so the
// first handle given out is {0, 0}. No other thread may use the manager before this has returned.
bool handle_manager_create(handle_manager_t* manager) {
  if (!manager) return false;
  std::memset(manager, 0, sizeof *manager);
  manager->free_head = 0;
  // Three mutexes are made from this context, one for the table and one for each of the two
  // entries, so a larger HXIS_CLIENTS_PER_ENDPOINT needs more room here.
  manager->sif = sif_create(3, 0, 0, manager->sif_block, sizeof manager->sif_block);
  if (!manager->sif) return false;
  manager->table_mutex = sif_mutex_create(manager->sif);
  if (!manager->table_mutex) {
    sif_destroy(manager->sif);
    manager->sif = nullptr;
    return false;
  }
  for (int i = 0; i < HXIS_CLIENTS_PER_ENDPOINT; ++i) {
    handle_entry_t& entry = manager->entries[i];
    entry.counter = 0;
    entry.context = nullptr;
    entry.next_free = i + 1 < HXIS_CLIENTS_PER_ENDPOINT ? i + 1 : -1;
    entry.mutex = sif_mutex_create(manager->sif);
    // Entries below i have their mutexes and entry i has none, so the undo loop stops short of i.
    // Clearing the record puts sif back to null, which makes a later handle_manager_destroy return
    // at once.
    if (!entry.mutex) {
      for (int j = 0; j < i; ++j) sif_mutex_destroy(manager->entries[j].mutex);
      sif_mutex_destroy(manager->table_mutex);
      sif_destroy(manager->sif);
      std::memset(manager, 0, sizeof *manager);
      return false;
    }
  }
  return true;
}

// A null sif ends this early, so it can follow a create that failed or be called twice. The
// mutexes go before the context they were made from. Client contexts still in the entries are not
// freed, and no thread may still hold or wait for an entry.
void handle_manager_destroy(handle_manager_t* manager) {
  if (!manager || !manager->sif) return;
  if (manager->table_mutex) sif_mutex_destroy(manager->table_mutex);
  for (auto& entry : manager->entries)
    if (entry.mutex) sif_mutex_destroy(entry.mutex);
  sif_destroy(manager->sif);
  manager->sif = nullptr;
}

// Takes the head of the free list and returns with that entry's mutex still locked, so nobody can
// acquire the new client until the caller calls handle_manager_release. With both entries in use
// it returns false and holds nothing. The context must not be null, because acquire takes an entry
// without a context for a vacant one.
bool handle_manager_allocate(handle_manager_t* manager, void* context, handle_t* out) {
  if (!manager || !out) return false;
  sif_mutex_lock(manager->table_mutex);
  if (manager->free_head < 0) {
    sif_mutex_unlock(manager->table_mutex);
    return false;
  }
  int32_t index = manager->free_head;
  handle_entry_t& entry = manager->entries[index];
  // The mutex of a free entry is held by others just for the moment in which an acquire with an
  // outdated handle looks at it, so waiting here with the table locked stays short.
  sif_mutex_lock(entry.mutex);
  manager->free_head = entry.next_free;
  sif_mutex_unlock(manager->table_mutex);
  entry.next_free = -1;
  entry.context = context;
  *out = {entry.counter, static_cast<uint32_t>(index)};
  return true;
}

// On success the entry's mutex stays locked and the context stays valid until
// handle_manager_release or handle_manager_free; on null nothing is held. The lock comes before
// the comparison because free changes counter and context under it.
void* handle_manager_acquire(handle_manager_t* manager, handle_t handle) {
  // HXIS_INVALID_HANDLE, with index 0xffffffff, is turned away here before the array is touched.
  if (!manager || handle.index >= HXIS_CLIENTS_PER_ENDPOINT) return nullptr;
  handle_entry_t& entry = manager->entries[handle.index];
  sif_mutex_lock(entry.mutex);
  if (entry.counter == handle.counter && entry.context) return entry.context;
  sif_mutex_unlock(entry.mutex);
  return nullptr;
}

// Goes by the index alone, so the caller must hold the entry through a successful acquire or
// allocate.
void handle_manager_release(handle_manager_t* manager, handle_t handle) {
  if (!manager || handle.index >= HXIS_CLIENTS_PER_ENDPOINT) return;
  sif_mutex_unlock(manager->entries[handle.index].mutex);
}

// Needs the entry's mutex held on entry and gives it up itself, so no release may follow. The
// context is dropped, not destroyed; the caller keeps that duty.
void handle_manager_free(handle_manager_t* manager, handle_t handle) {
  if (!manager || handle.index >= HXIS_CLIENTS_PER_ENDPOINT) return;
  handle_entry_t& entry = manager->entries[handle.index];
  // This makes the old copies of the handle stale. After {0, 1} is freed the counter is 1, the
  // next client in that entry gets {1, 1}, and an acquire with {0, 1} no longer matches. The count
  // wraps to 0 after 2^32 frees.
  entry.counter += 1;
  entry.context = nullptr;
  // The entry is given up before the table is taken: allocate takes the two
  // the other way round. Off the free list and without a context, the entry
  // cannot be acquired or allocated in between.
  sif_mutex_unlock(entry.mutex);
  sif_mutex_lock(manager->table_mutex);
  // The entry goes to the head of the list, so the index freed last is given out first.
  entry.next_free = manager->free_head;
  manager->free_head = static_cast<int32_t>(handle.index);
  sif_mutex_unlock(manager->table_mutex);
}

// ---- client contexts ----

static void* server_alloc(server_t* server, size_t size) {
  return server->custom_alloc.malloc_func(server->custom_alloc.mem_context, size);
}

static void server_free(server_t* server, void* block) {
  if (block) server->custom_alloc.free_func(server->custom_alloc.mem_context, block);
}

// Shared by the command and timesync records, which both have client_id, codec_log and
// accumulator. A null server returns without a log line, since the logger lives in it. With a
// negative client_id *out is left as it was; a later failure leaves it null.
template <typename Client>
static HXIS_ERROR create_with_accumulator(server_t* server, int32_t client_id, Client** out, const char* kind) {
  if (!server) return HXIS_ERROR_INVALID_PARAMETER;
  if (!out) {
    HXIS_LOG(&server->logger, HXIS_LEVEL_ERROR, server->command_url,
             "Invalid parameter (client), failed to create %s client for client %d", kind, client_id);
    return HXIS_ERROR_INVALID_PARAMETER;
  }
  if (client_id < 0) {
    HXIS_LOG(&server->logger, HXIS_LEVEL_ERROR, server->command_url,
             "Invalid parameter (client_id), failed to create %s client for client %d", kind, client_id);
    return HXIS_ERROR_INVALID_PARAMETER;
  }
  *out = nullptr;
  Client* client = static_cast<Client*>(server_alloc(server, sizeof(Client)));
  if (!client) {
    HXIS_LOG(&server->logger, HXIS_LEVEL_ERROR, server->command_url,
             "Failed to allocate %s client ( size : %d ) for client %d", kind, static_cast<int>(sizeof(Client)),
             client_id);
    return HXIS_ERROR_ALLOCATION_FAILED;
  }
  // The fields not set below start at zero, so a new field needs a line of its own if zero is a
  // meaningful value for it.
  std::memset(static_cast<void*>(client), 0, sizeof(Client));
  client->client_id = client_id;
  hxis_fill_log_context(&client->codec_log, "hxp", &server->logger);
  hxp_error_t result = hxp_accumulator_create(&client->accumulator, &server->custom_alloc);
  if (result != HXP_ERROR_NO_ERROR) {
    HXIS_LOG(&server->logger, HXIS_LEVEL_ERROR, server->command_url,
             "Failed to create HXP accumulator for %s client %d (reason : %s)", kind, client_id,
             hxp_error_string(result));
    // No accumulator exists at this point, so just the block goes back and hxp_accumulator_destroy
    // is not called.
    server_free(server, client);
    return HXIS_ERROR_INTERNAL;
  }
  *out = client;
  return HXIS_ERROR_NO_ERROR;
}

// The invalid subscription handle has to be written out: the zeroed value {0, 0} is the real
// handle of the first client in entry 0. The process name stays empty here.
HXIS_ERROR command_client_create(server_t* server, int32_t client_id, uint32_t process_id, command_client_t** out) {
  HXIS_ERROR result = create_with_accumulator(server, client_id, out, "command");
  if (result != HXIS_ERROR_NO_ERROR) return result;
  (*out)->process.id = process_id;
  (*out)->handshake_finished = false;
  (*out)->subscription_handle = HXIS_INVALID_HANDLE;
  return HXIS_ERROR_NO_ERROR;
}

HXIS_ERROR timesync_client_create(server_t* server, int32_t client_id, timesync_client_t** out) {
  return create_with_accumulator(server, client_id, out, "timesync");
}

// This record has no accumulator, so the parameter checks are repeated here instead of going
// through create_with_accumulator, and after the allocation nothing can fail.
HXIS_ERROR subscription_client_create(server_t* server, int32_t client_id, uint32_t process_id,
                                      subscription_client_t** out) {
  if (!server) return HXIS_ERROR_INVALID_PARAMETER;
  if (!out) {
    HXIS_LOG(&server->logger, HXIS_LEVEL_ERROR, server->command_url,
             "Invalid parameter (client), failed to create subscription client for client %d", client_id);
    return HXIS_ERROR_INVALID_PARAMETER;
  }
  if (client_id < 0) {
    HXIS_LOG(&server->logger, HXIS_LEVEL_ERROR, server->command_url,
             "Invalid parameter (client_id), failed to create subscription client for client %d", client_id);
    return HXIS_ERROR_INVALID_PARAMETER;
  }
  *out = nullptr;
  auto* client = static_cast<subscription_client_t*>(server_alloc(server, sizeof(subscription_client_t)));
  if (!client) {
    HXIS_LOG(&server->logger, HXIS_LEVEL_ERROR, server->command_url,
             "Failed to allocate subscription client ( size : %d ) for client %d",
             static_cast<int>(sizeof(subscription_client_t)), client_id);
    return HXIS_ERROR_ALLOCATION_FAILED;
  }
  std::memset(client, 0, sizeof *client);
  client->client_id = client_id;
  client->command_handle = HXIS_INVALID_HANDLE;
  client->process_id = process_id;
  *out = client;
  return HXIS_ERROR_NO_ERROR;
}

// The accumulator goes first, because it lies inside the block that is freed next. The record must
// already be out of its handle entry, or an acquire could still hand it out.
void command_client_destroy(server_t* server, command_client_t* client) {
  if (!client) return;
  hxp_accumulator_destroy(&client->accumulator);
  server_free(server, client);
}

// There is nothing inside the record to end first, and server_free lets a null client pass.
void subscription_client_destroy(server_t* server, subscription_client_t* client) { server_free(server, client); }

void timesync_client_destroy(server_t* server, timesync_client_t* client) {
  if (!client) return;
  hxp_accumulator_destroy(&client->accumulator);
  server_free(server, client);
}
