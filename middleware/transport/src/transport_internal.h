// Records and internal operations shared by the transport's sources.
#ifndef TRANSPORT_SRC_TRANSPORT_INTERNAL_H
#define TRANSPORT_SRC_TRANSPORT_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "logging/log_format.h"
#include "logging/log_limit.h"
#include "platform/ipc.h"
#include "transport/transport.h"

namespace transport {

constexpr size_t kChunkSize = 4096;
constexpr size_t kHandshakeMessageSize = 256;
constexpr size_t kNameSize = 256;
constexpr uint32_t kRoadPipes = 0;
constexpr uint32_t kRoadSocket = 1;
// What one receive hands on at most, and one pump call per slot.
constexpr uint32_t kChunksPerReceive = 64;
constexpr uint32_t kChunksPerSlot = 64;

// Handshake waits of the legacy tracker protocol, whatever the caller asked.
constexpr uint32_t kQlpHandshakeMs = 3000;
// A server pipe without a free instance: this many waits of this long.
constexpr uint32_t kBusyWaits = 3;
constexpr uint32_t kBusyWaitMs = 1000;

// The clock of transport_set_clock (null: the system's), and its time in
// milliseconds.
const platform_clock_t* limit_clock();
uint64_t now_ms();

inline int32_t to_ms(uint64_t timeout_us) {
  uint64_t ms = timeout_us / 1000u;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

inline bool is_aligned(const void* memory) { return reinterpret_cast<uintptr_t>(memory) % alignof(void*) == 0; }

// Pipe names stay inside the pipe directory: letters, digits, '.', '_' and
// '-', and not dots alone.
bool pipe_name_is_safe(const char* name);

// The first entry of a scheme table whose prefix begins the URL, or null.
template <typename Scheme, size_t N>
const Scheme* find_scheme(const Scheme (&table)[N], const char* url) {
  for (const Scheme& scheme : table) {
    if (strncmp(url, scheme.prefix, strlen(scheme.prefix)) == 0) return &scheme;
  }
  return nullptr;
}

// Copies a caller's log record, or clears the copy when there is none.
void copy_log(logging_custom_log_t* copy, const logging_custom_log_t* log);

}  // namespace transport

struct transport_client_t {
  // The connection.
  uint32_t road;
  uint32_t required_server_pid;  // 0: any process of this user
  platform_pipe_listener_t own;  // our inbound pipe until the server has opened it
  platform_handle_t read_fd;     // the server's connection to our inbound pipe
  platform_handle_t write_fd;    // our connection to the server's pipe
  uint32_t socket_type;          // platform_socket_type_t
  platform_handle_t socket_fd;
  uint8_t buffer[transport::kChunkSize];
  // Found empty by the last wait, which saw server_sends() at sends_seen.
  // Atomic, as other threads may wait on the client while its owner works.
  std::atomic<uint8_t> found_empty;
  std::atomic<uint32_t> sends_seen;
  // The front end.
  transport_wait_object_t wait;
  logging_custom_log_t log;
};

struct transport_event_t {
  transport_wait_object_t wait;  // first, so that the event is its own wait object
  platform_handle_t fd;
  // Set from a signal until a wait or a reset takes it, so that signalling
  // an event that is already set costs no system call.
  std::atomic<uint32_t> signalled;
};

namespace transport {

// Takes a wake event's signal, as a wait that reports it does.
platform_ipc_result_t event_consume(transport_event_t* event);

// Forgets what a wait found of a client.
inline void clear_found_empty(transport_client_t* client) {
  if (client->found_empty.load(std::memory_order_relaxed)) client->found_empty.store(0, std::memory_order_relaxed);
}

// Counts the messages servers of this process have sent, so that a client
// found empty by a wait can tell whether one of them may have written to
// it since.
void count_server_send();
uint32_t server_sends();

// How long a client may take from its accept to the end of its handshake.
constexpr uint64_t kHandshakeLimitMs = 1000;

// Slot states of the listener.
enum : uint32_t {
  SLOT_UNINITIALIZED = 0,
  SLOT_LISTENING = 1,
  SLOT_PIPE_CONNECTED = 2,
  SLOT_ACTIVE = 3,
};

// Handshake states of a client entry.
enum : uint32_t {
  CLIENT_STATE_FREE = 0,
  CLIENT_STATE_HANDSHAKE = 1,
  CLIENT_STATE_AWAITING_PID = 2,
  CLIENT_STATE_CONNECTED = 3,
};

struct server_slot_t {
  uint32_t state;
  uint64_t last_attempt_ms;  // 0: never tried since the slot was last closed
  int32_t attempts_left;
  uint32_t turns_left;           // of the current pump call
  platform_handle_t fd;          // the client's connection to our pipe (reads)
  platform_handle_t reverse_fd;  // our connection to the client's pipe (writes)
  uint8_t disconnect_reported;
  uint8_t drained;  // held nothing more in this pump call
  uint8_t buffer[kChunkSize];
};

struct client_entry_t {
  uint32_t state;
  uint32_t version;
  uint32_t service_kind;
  uint64_t deadline_ms;  // of the handshake; 0 once connected or free
};

struct pipe_server_t {
  uint32_t road;
  platform_pipe_listener_t listener;
  char name[PLATFORM_PIPE_PATH_MAX];
  platform_handle_t set_fd;    // readable while any slot or the listener has work
  platform_handle_t plug_fd;   // holds the last waiting place while no slot is free
  platform_handle_t timer_fd;  // wakes the owner when a handshake runs out of time
  uint64_t timer_deadline_ms;
  uint8_t listener_in_set;
  uint8_t name_taken_logged;
  uint8_t listener_drained;  // had no client to accept in this pump call
  int32_t slot_count;
  server_slot_t* slots;
  logging_custom_log_t log;
  // Lines about refused peers: at most one a window, with a count. It lives
  // in the slots' memory, after the slots.
  struct refusal_log_t* refusals;
};

struct refusal_log_t {
  log_limit_t limit;
  uint64_t window_us;
};

}  // namespace transport

struct transport_server_t {
  transport::pipe_server_t pipes;
  transport_wait_object_t wait;
  uint32_t handshake_mode;  // 0 services, 1 runtime
  uint8_t own_process_only;
  uint64_t handshake_limit_ms;
  transport::client_entry_t* entries;
  int32_t max_clients;
  logging_custom_log_t log;
};

static_assert(sizeof(transport_handshake_data_t) == 16 && offsetof(transport_handshake_data_t, value) == 8,
              "handshake items as their users read them");
static_assert(sizeof(transport_client_t) <= TRANSPORT_CLIENT_MIN_SIZE, "client record fits its minimum");
static_assert(sizeof(transport_event_t) <= TRANSPORT_EVENT_MIN_SIZE, "event record fits its minimum");
static_assert(sizeof(transport_server_t) <= TRANSPORT_SERVER_HEAD_SIZE, "server head fits its minimum");
static_assert(TRANSPORT_SERVER_HEAD_SIZE % alignof(transport::client_entry_t) == 0, "entries aligned");
// The slot table is aligned up behind the entries; that padding is paid
// out of each slot's share.
static_assert(sizeof(transport::client_entry_t) + sizeof(transport::server_slot_t) + alignof(transport::server_slot_t) +
                      sizeof(transport::refusal_log_t) <=
                  TRANSPORT_SERVER_PER_CLIENT_SIZE,
              "one client's share fits its minimum");

namespace transport {

// ---- client connection (pipes or socket) ----
transport_error_t client_connect_pipe(transport_client_t* client, const char* server_name, const char* client_name,
                                      uint32_t required_server_pid);
transport_error_t client_connect_socket(transport_client_t* client, const char* host, const char* port,
                                        platform_socket_type_t type);
transport_error_t client_wait_for_connection(transport_client_t* client, int32_t ms, transport_idle_callback_t idle,
                                             void* idle_user);
transport_error_t client_wait_for_data(transport_client_t* client, int32_t ms, transport_idle_callback_t idle,
                                       void* idle_user);
transport_error_t client_send(transport_client_t* client, const void* data, size_t size, int32_t ms);
transport_error_t client_receive(transport_client_t* client, transport_data_callback_t callback, void* user);
transport_error_t client_get_wait_handles(transport_client_t* client, uint32_t room, platform_handle_t* handles,
                                          uint32_t* count);
transport_error_t client_close(transport_client_t* client);

// ---- client handshakes ----
transport_error_t client_handshake_qlp(transport_client_t* client, uint32_t service_kind, const char* client_name,
                                       transport_idle_callback_t idle, void* idle_user);
transport_error_t client_handshake_rvsp(transport_client_t* client, uint32_t service_kind, const char* client_name,
                                        uint64_t timeout_us, transport_handshake_callback_t callback, void* user,
                                        transport_idle_callback_t idle, void* idle_user);
transport_error_t client_handshake_hxp(transport_client_t* client, uint32_t service_kind, const char* client_name,
                                       uint64_t timeout_us, transport_handshake_callback_t callback, void* user,
                                       transport_idle_callback_t idle, void* idle_user);

// ---- listener ----
transport_error_t server_pipes_create(pipe_server_t* server, const char* name, int32_t max_clients, void* memory,
                                      size_t memory_size, const logging_custom_log_t* log);
void server_pipes_destroy(pipe_server_t* server);
// Closes a slot and arms it again at once.
void server_pipes_disconnect_client(pipe_server_t* server, uint32_t slot);
transport_error_t server_pipes_open_client_pipe(pipe_server_t* server, uint32_t slot, const char* client_name);
transport_error_t server_pipes_send(pipe_server_t* server, uint32_t slot, const void* data, uint64_t size, int32_t ms);
transport_error_t server_pipes_client_process_id(pipe_server_t* server, uint32_t slot, uint32_t* process_id);
transport_error_t server_pipes_get_wait_handles(pipe_server_t* server, uint32_t room, platform_handle_t* handles,
                                                uint32_t* count);
// Makes the wait object ready at deadline_ms (0: never); now_ms is the
// caller's reading of the clock.
void server_pipes_wake_at(pipe_server_t* server, uint64_t deadline_ms, uint64_t now_ms);
// The pump: the three handlers below run from it for one slot each.
void server_pipes_process(transport_server_t* server, transport_server_event_callback_t callback, void* user);

// ---- server handshakes, called by the pump ----
bool server_on_client_connected(transport_server_t* server, uint32_t slot);
bool server_on_client_data(transport_server_t* server, uint32_t slot, const uint8_t* data, size_t size,
                           transport_server_event_callback_t callback, void* user);
void server_on_client_disconnected(transport_server_t* server, uint32_t slot,
                                   transport_server_event_callback_t callback, void* user);

}  // namespace transport

#endif
