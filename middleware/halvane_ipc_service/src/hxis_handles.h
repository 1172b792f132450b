// Client handles and the records of the three kinds of client.
#ifndef HXIS_SRC_HXIS_HANDLES_H
#define HXIS_SRC_HXIS_HANDLES_H

#include <cstdint>

#include "hxis/hxis.h"
#include "hxis_log.h"
#include "hxp/hxp_codec.h"
#include "sif/sif.h"

// Names a client without pointing at it. The index picks the entry and the counter tells the
// entry's users apart, so a handle may be kept after its client is gone and is then refused by
// handle_manager_acquire.
struct handle_t {
  uint32_t counter;
  uint32_t index;
};
constexpr handle_t HXIS_INVALID_HANDLE = {0xffffffffu, 0xffffffffu};
inline bool handle_equal(handle_t a, handle_t b) { return a.counter == b.counter && a.index == b.index; }
inline bool handle_is_invalid(handle_t h) { return handle_equal(h, HXIS_INVALID_HANDLE); }
// Packs both halves without loss, counter on top: {3, 1} gives 0x300000001, and two handles have
// equal keys exactly when handle_equal holds.
inline uint64_t handle_key(handle_t h) { return (static_cast<uint64_t>(h.counter) << 32) | h.index; }

constexpr int HXIS_CLIENTS_PER_ENDPOINT = 2;

struct handle_entry_t {
  sif_mutex* mutex;
  uint32_t counter;
  int32_t next_free;
  void* context;
};

// The context is created over sif_block inside this record, so a manager must not be copied or
// moved once handle_manager_create has run.
struct handle_manager_t {
  alignas(8) uint8_t sif_block[392];
  sif_context* sif;
  sif_mutex* table_mutex;
  int32_t free_head;
  handle_entry_t entries[HXIS_CLIENTS_PER_ENDPOINT];
};

bool handle_manager_create(handle_manager_t* manager);
void handle_manager_destroy(handle_manager_t* manager);
// Success leaves the entry locked; the caller finishes linking the client and then calls
// handle_manager_release.
bool handle_manager_allocate(handle_manager_t* manager, void* context, handle_t* out);
void* handle_manager_acquire(handle_manager_t* manager, handle_t handle);
void handle_manager_release(handle_manager_t* manager, handle_t handle);
void handle_manager_free(handle_manager_t* manager, handle_t handle);

// Holds one client's entry for its own lifetime; the thread may hold no other
// service lock meanwhile.
template <typename T>
class scoped_handle {
 public:
  // The thread is marked as holding a lock even when the acquire fails. The destructor unmarks it
  // without a test, so the two calls stay paired.
  scoped_handle(handle_manager_t* manager, handle_t handle) : manager_(manager), handle_(handle) {
    context_ = static_cast<T*>(handle_manager_acquire(manager_, handle_));
    hx_ipc_util::set_lock_acquired();
  }
  // Just a successful acquire left the mutex locked, so the release depends on the context.
  ~scoped_handle() {
    hx_ipc_util::clear_lock_acquired();
    if (context_) handle_manager_release(manager_, handle_);
  }
  scoped_handle(const scoped_handle&) = delete;
  scoped_handle& operator=(const scoped_handle&) = delete;
  // Null when the handle was stale or out of range, so test it before use. The pointer must not
  // outlive the scoped_handle, whose lock protects the record.
  T* get() const { return context_; }

 private:
  handle_manager_t* manager_;
  handle_t handle_;
  T* context_;
};

// The subscription_handle here and the command_handle in subscription_client_t tie one program's
// two connections together by handle, so either side can go first without leaving a dangling
// pointer.
struct command_client_t {
  int32_t client_id;
  bool handshake_finished;
  struct {
    uint32_t id;
    char name[512];
    uint64_t name_length;
  } process;
  uint32_t client_api_version[4];
  hxp_accumulator_t accumulator;
  hxis_log_context_t codec_log;
  uint32_t field_of_use;
  handle_t subscription_handle;
};

struct subscription_client_t {
  int32_t client_id;
  handle_t command_handle;
  uint32_t process_id;
};

struct timesync_client_t {
  int32_t client_id;
  hxp_accumulator_t accumulator;
  hxis_log_context_t codec_log;
};

struct server_t;
// The records come from the server's allocator, so they must go back through the destroy function
// of their kind with the same server.
HXIS_ERROR command_client_create(server_t* server, int32_t client_id, uint32_t process_id, command_client_t** out);
HXIS_ERROR subscription_client_create(server_t* server, int32_t client_id, uint32_t process_id,
                                      subscription_client_t** out);
HXIS_ERROR timesync_client_create(server_t* server, int32_t client_id, timesync_client_t** out);
void command_client_destroy(server_t* server, command_client_t* client);
void subscription_client_destroy(server_t* server, subscription_client_t* client);
void timesync_client_destroy(server_t* server, timesync_client_t* client);

#endif
