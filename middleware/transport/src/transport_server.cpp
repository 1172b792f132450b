// The server front end and the server side of the handshakes.
#include <string.h>

#include "platform/clock.h"
#include "transport_internal.h"

namespace transport {
namespace {

// The mode decides how many messages a handshake takes: a services client is connected after one
// hello, while a runtime client sends a hello and then a second message with its process id.
constexpr uint32_t kModeServices = 0;
constexpr uint32_t kModeRuntime = 1;
constexpr const char kClientPipePrefix[] = "client_";

// One URL scheme the server listens under. The pipe's name is pipe_prefix followed by what comes
// after "://" in the URL. own_process_only is looked at in on_runtime_pid, so it has an effect in
// runtime mode alone.
struct server_scheme_t {
  const char* prefix;
  uint32_t mode;
  const char* pipe_prefix;
  bool own_process_only;
};

const server_scheme_t kServerSchemes[] = {
    {"ovren-rvsp://", kModeServices, "", false},
    {"ovren-mwsp://", kModeServices, "", false},
    {"ovren-hxp://", kModeRuntime, TRANSPORT_HXP_PIPE_PREFIX, false},
    {"hxp-internal://", kModeRuntime, "", true},
    {"hxp-embedded://", kModeRuntime, "", true},
    {"ovren-vaz-hxp://", kModeRuntime, "", false},
};

// Refuses a client: its slot listens again and waits for the next pump call.
bool close_client(transport_server_t* server, uint32_t slot) {
  // Clearing the entry also zeroes its deadline, so the overdue sweep passes over the slot until
  // the next client arrives. The constant false lets a handler refuse and return in one statement.
  server_pipes_disconnect_client(&server->pipes, slot);
  server->entries[slot] = client_entry_t{CLIENT_STATE_FREE, 0, 0, 0};
  return false;
}

// The handshake names the pipe we open back; it must be a client pipe in the
// pipe directory and nothing else.
bool client_pipe_name_is_acceptable(const char* name) {
  // sizeof counts the terminating null, so one less compares just the 7 characters of "client_".
  // "client_svc" gets past this test, "svc" does not.
  return strncmp(name, kClientPipePrefix, sizeof(kClientPipePrefix) - 1) == 0 && pipe_name_is_safe(name);
}

transport_server_event_t event_of(uint32_t type) {
  transport_server_event_t event{};
  event.type = type;
  return event;
}

// Last step of both handshakes. The entry is marked connected before the callback runs, so a
// callback that disconnects the client at once leaves a free entry that nothing here overwrites. A
// zero deadline ends the handshake's time limit.
bool report_connected(transport_server_t* server, uint32_t slot, uint32_t process_id, uint32_t service_kind,
                      transport_server_event_callback_t callback, void* user) {
  server->entries[slot].state = CLIENT_STATE_CONNECTED;
  server->entries[slot].deadline_ms = 0;
  transport_server_event_t event = event_of(TRANSPORT_SERVER_EVENT_CONNECTED);
  event.u.connected = {slot, process_id, service_kind};
  callback(&event, nullptr, user);
  return true;
}

// Expects a 32-bit service kind and then the name of the client's pipe. The checks run left to
// right: the name is tested before it is opened, and the pipe must be open before the slot number
// can go back through it as the client's id. Whatever fails, close_client undoes the steps already
// taken.
bool on_services_hello(transport_server_t* server, uint32_t slot, transport_message_t* message,
                       transport_server_event_callback_t callback, void* user) {
  uint32_t kind = 0;
  const char* name = nullptr;
  if (!transport_message_read_u32(message, &kind) || !transport_message_read_string(message, &name) ||
      kind < TRANSPORT_SERVICE_RVSP_COMMAND || kind > TRANSPORT_SERVICE_RVSP_OTHER_4 ||
      !client_pipe_name_is_acceptable(name) ||
      server_pipes_open_client_pipe(&server->pipes, slot, name) != TRANSPORT_ERROR_NO_ERROR ||
      server_pipes_send(&server->pipes, slot, &slot, sizeof(slot), 0) != TRANSPORT_ERROR_NO_ERROR) {
    return close_client(server, slot);
  }
  uint32_t process_id = 0;
  // The id is just passed on to the callback here, so a failed lookup does not refuse the client
  // as it does in on_runtime_pid.
  server_pipes_client_process_id(&server->pipes, slot, &process_id);
  return report_connected(server, slot, process_id, kind, callback, user);
}

// First of the two runtime messages: version, service kind and pipe name. The client is not
// reported yet; its entry moves on to wait for the process id.
bool on_runtime_hello(transport_server_t* server, uint32_t slot, transport_message_t* message) {
  uint32_t version = 0, kind = 0;
  const char* name = nullptr;
  if (!transport_message_read_u32(message, &version) || !transport_message_read_u32(message, &kind) ||
      !transport_message_read_string(message, &name) || !client_pipe_name_is_acceptable(name) ||
      server_pipes_open_client_pipe(&server->pipes, slot, name) != TRANSPORT_ERROR_NO_ERROR) {
    return close_client(server, slot);
  }
  // The answer is 1 for any version but 0, so a client that offers 3 is told 1 and goes on with
  // that.
  const uint32_t accepted = 1;
  if (version == 0 ||
      server_pipes_send(&server->pipes, slot, &accepted, sizeof(accepted), 0) != TRANSPORT_ERROR_NO_ERROR) {
    return close_client(server, slot);
  }
  // The old deadline is carried over, so both messages share one time limit and a client cannot
  // gain time by sending the first.
  client_entry_t* entry = &server->entries[slot];
  *entry = client_entry_t{CLIENT_STATE_AWAITING_PID, accepted, kind, entry->deadline_ms};
  return true;
}

// Second runtime message. The process id the client announces must equal the one the pipe itself
// reports; after that the callback supplies three values for the answer, and the client counts as
// connected once they are sent.
bool on_runtime_pid(transport_server_t* server, uint32_t slot, transport_message_t* message,
                    transport_server_event_callback_t callback, void* user) {
  client_entry_t* entry = &server->entries[slot];
  uint32_t announced = 0, actual = 0;
  if (server->handshake_mode != kModeRuntime || entry->version != 1 ||
      !transport_message_read_u32(message, &announced) ||
      server_pipes_client_process_id(&server->pipes, slot, &actual) != TRANSPORT_ERROR_NO_ERROR ||
      announced != actual) {
    return close_client(server, slot);
  }
  // These endpoints hand over pointers into this process's memory.
  if (server->own_process_only && actual != platform_process_id()) return close_client(server, slot);

  uint8_t buffer[kHandshakeMessageSize];
  transport_message_t answer;
  transport_message_init(&answer, buffer, sizeof(buffer));
  // Steps 0, 1 and 2 ask the callback for a number, a string and a string, in the order they are
  // written to the answer. Each item starts with a default, so a callback that leaves it alone
  // still gives something to write.
  for (uint32_t step = 0; step < 3; ++step) {
    transport_server_event_t event = event_of(TRANSPORT_SERVER_EVENT_HANDSHAKE);
    event.u.handshake = {slot, step};
    transport_handshake_data_t item{};
    item.key = step;
    if (step == 0) {
      item.value.u32 = 0;
    } else {
      item.value.string = "";
    }
    // Unlike the other events raised here, this one's result matters: false refuses the client.
    if (!callback(&event, &item, user)) return close_client(server, slot);
    // A null string from the callback is replaced, so the writer is not handed null. An answer
    // that outgrows the 256-byte buffer refuses the client.
    bool fits = step == 0 ? transport_message_write_u32(&answer, item.value.u32)
                          : transport_message_write_string(&answer, item.value.string ? item.value.string : "");
    if (!fits) return close_client(server, slot);
  }
  // The answer goes out before the connected event, so nothing the callback sends from that event
  // can overtake it.
  if (server_pipes_send(&server->pipes, slot, buffer, answer.position, 0) != TRANSPORT_ERROR_NO_ERROR) {
    return close_client(server, slot);
  }
  return report_connected(server, slot, actual, entry->service_kind, callback, user);
}

// A client that stays idle or stops halfway through its handshake must not
// hold its slot: once its time is up it is refused. Answers the earliest
// deadline still running (0: none).
uint64_t refuse_overdue_handshakes(transport_server_t* server, uint64_t now) {
  // With now at 5000 and deadlines of 0, 5000, 5400 and 5200, the first entry is skipped, the
  // second is refused because its time is up on the very millisecond, and the answer is 5200.
  uint64_t earliest = 0;
  for (int32_t i = 0; i < server->max_clients; ++i) {
    client_entry_t* entry = &server->entries[i];
    if (entry->deadline_ms == 0) continue;
    if (entry->deadline_ms <= now) {
      close_client(server, static_cast<uint32_t>(i));
    } else if (earliest == 0 || entry->deadline_ms < earliest) {
      earliest = entry->deadline_ms;
    }
  }
  return earliest;
}

}  // namespace

// Starts the clock on a new client before it has sent anything. At 20000 ms with the default limit
// of 1000 the deadline is 21000.
bool server_on_client_connected(transport_server_t* server, uint32_t slot) {
  server->entries[slot] = client_entry_t{CLIENT_STATE_HANDSHAKE, 0, 0, now_ms() + server->handshake_limit_ms};
  return true;
}

// Routes one message by the state of its slot. False means the client was refused or the slot has
// no client; handlers that keep the client answer true.
bool server_on_client_data(transport_server_t* server, uint32_t slot, const uint8_t* data, size_t size,
                           transport_server_event_callback_t callback, void* user) {
  transport_message_t message;
  transport_message_init(&message, const_cast<uint8_t*>(data), size);
  switch (server->entries[slot].state) {
    case CLIENT_STATE_HANDSHAKE:
      return server->handshake_mode == kModeServices ? on_services_hello(server, slot, &message, callback, user)
                                                     : on_runtime_hello(server, slot, &message);
    case CLIENT_STATE_AWAITING_PID:
      return on_runtime_pid(server, slot, &message, callback, user);
    case CLIENT_STATE_CONNECTED: {
      // The event carries the caller's pointer, not a copy of the bytes.
      transport_server_event_t event = event_of(TRANSPORT_SERVER_EVENT_DATA);
      event.u.data = {data, size, slot};
      callback(&event, nullptr, user);
      return true;
    }
    default:
      return false;
  }
}

// The event goes out in every state, so the callback may hear of a client it never saw connect. A
// connected client's slot stays taken until the owner calls transport_server_disconnect_client.
void server_on_client_disconnected(transport_server_t* server, uint32_t slot,
                                   transport_server_event_callback_t callback, void* user) {
  transport_server_event_t event = event_of(TRANSPORT_SERVER_EVENT_DISCONNECTED);
  event.u.disconnected.client_id = slot;
  callback(&event, nullptr, user);
  // The owner frees only clients it saw connect; one that broke off during
  // its handshake would hold the slot for good.
  if (server->entries[slot].state != CLIENT_STATE_CONNECTED) close_client(server, slot);
}

}  // namespace transport

using namespace transport;

extern "C" {

// Builds the server inside the caller's memory: the head, then one entry per client, then the rest
// for the slots. out_server is written on success alone.
transport_error_t transport_server_create(transport_server_t** out_server, const char* url, uint32_t service_kind,
                                          int32_t max_clients, void* memory, size_t memory_size,
                                          const logging_custom_log_t* log) {
  (void)service_kind;
  if (!out_server || !url || !memory || max_clients < 1 || !is_aligned(memory)) {
    return TRANSPORT_ERROR_INVALID_PARAMETER;
  }
  // This minimum keeps the entries inside the memory and the later subtraction for slots_size from
  // wrapping.
  if (memory_size < TRANSPORT_SERVER_MIN_SIZE(max_clients)) return TRANSPORT_ERROR_BUFFER_TOO_SMALL;
  memset(memory, 0, TRANSPORT_SERVER_HEAD_SIZE);
  auto* server = static_cast<transport_server_t*>(memory);
  server->wait.kind = TRANSPORT_WAIT_OBJECT_SERVER;
  // The wait object points back at the record, so the memory must not be moved while the server is
  // in use.
  server->wait.object = server;
  copy_log(&server->log, log);
  server->max_clients = max_clients;
  server->entries = reinterpret_cast<client_entry_t*>(static_cast<uint8_t*>(memory) + TRANSPORT_SERVER_HEAD_SIZE);
  for (int32_t i = 0; i < max_clients; ++i) server->entries[i] = client_entry_t{CLIENT_STATE_FREE, 0, 0, 0};
  server->handshake_limit_ms = kHandshakeLimitMs;
  // The cleared head would leave these as handle 0. They are marked as not open before
  // server_pipes_create, whose failure leads straight to server_pipes_destroy.
  server->pipes.set_fd = PLATFORM_INVALID_HANDLE;
  server->pipes.plug_fd = PLATFORM_INVALID_HANDLE;
  server->pipes.timer_fd = PLATFORM_INVALID_HANDLE;
  platform_pipe_listener_init(&server->pipes.listener);

  const server_scheme_t* scheme = find_scheme(kServerSchemes, url);
  if (!scheme) return TRANSPORT_ERROR_INVALID_PARAMETER;
  server->handshake_mode = scheme->mode;
  server->own_process_only = scheme->own_process_only ? 1 : 0;
  const char* rest = strstr(url, "://");
  if (!rest) return TRANSPORT_ERROR_INVALID_PARAMETER;
  rest += 3;
  char name[kNameSize];
  size_t prefix_length = strlen(scheme->pipe_prefix);
  // The comparison leaves room for the terminating null: 255 characters with the prefix fit, 256
  // do not.
  if (prefix_length + strlen(rest) >= sizeof(name)) return TRANSPORT_ERROR_INTERNAL;
  memcpy(name, scheme->pipe_prefix, prefix_length);
  strcpy(name + prefix_length, rest);
  if (!pipe_name_is_safe(name)) return TRANSPORT_ERROR_INVALID_PARAMETER;

  // The slot area begins right behind the last entry, which need not suit a slot's alignment; the
  // minimum size per client includes that padding.
  uint8_t* slots = static_cast<uint8_t*>(memory) + TRANSPORT_SERVER_HEAD_SIZE +
                   static_cast<size_t>(max_clients) * sizeof(client_entry_t);
  size_t slots_size = memory_size - static_cast<size_t>(slots - static_cast<uint8_t*>(memory));
  transport_error_t result = server_pipes_create(&server->pipes, name, max_clients, slots, slots_size, log);
  if (result != TRANSPORT_ERROR_NO_ERROR) {
    server_pipes_destroy(&server->pipes);
    return result;
  }
  *out_server = server;
  return TRANSPORT_ERROR_NO_ERROR;
}

// The memory came from the caller and is not released here.
transport_error_t transport_server_destroy(transport_server_t* server) {
  if (!server) return TRANSPORT_ERROR_INVALID_PARAMETER;
  server_pipes_destroy(&server->pipes);
  return TRANSPORT_ERROR_NO_ERROR;
}

// Whole milliseconds count: 1500 us becomes 1 ms, while anything below 1000 us brings back the
// default. Clients already in a handshake keep the deadline they were given on connecting.
transport_error_t transport_server_set_handshake_timeout(transport_server_t* server, uint64_t timeout_us) {
  if (!server) return TRANSPORT_ERROR_INVALID_PARAMETER;
  uint64_t ms = timeout_us / 1000u;
  server->handshake_limit_ms = ms == 0 ? kHandshakeLimitMs : ms;
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_server_set_refusal_log_interval(transport_server_t* server, uint64_t interval_us) {
  if (!server) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (server->pipes.refusals) server->pipes.refusals->window_us = interval_us;
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_wait_object_t* transport_server_wait_object(transport_server_t* server) {
  return server ? &server->wait : nullptr;
}

// One round of work for the owner, who calls it again when the wait object is ready. Clients
// refused for lateness get no event from the sweeps.
transport_error_t transport_server_process(transport_server_t* server, transport_server_event_callback_t callback,
                                           void* user) {
  if (!server || !callback) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // Overdue clients go first, so that their slots can take the next ones now.
  refuse_overdue_handshakes(server, now_ms());
  server_pipes_process(server, callback, user);
  // The pump takes time and may start new handshakes, so the clock is read again and a second
  // sweep finds the deadline to wake at. Without it a silent client could hold its slot until some
  // other traffic woke the owner.
  uint64_t now = now_ms();
  server_pipes_wake_at(&server->pipes, refuse_overdue_handshakes(server, now), now);
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_server_send(transport_server_t* server, const void* data, uint64_t size, uint32_t client_id,
                                        int64_t timeout_us) {
  if (!server || client_id >= static_cast<uint32_t>(server->max_clients) || (!data && size > 0)) {
    return TRANSPORT_ERROR_INVALID_PARAMETER;
  }
  // A negative timeout becomes 0, and fractions of a millisecond are dropped: 2500 us waits up to
  // 2 ms, 500 us does not wait.
  return server_pipes_send(&server->pipes, client_id, data, size,
                           timeout_us < 0 ? 0 : to_ms(static_cast<uint64_t>(timeout_us)));
}

// Also how the owner gives back the slot of a connected client after its disconnected event.
transport_error_t transport_server_disconnect_client(transport_server_t* server, uint32_t client_id) {
  if (!server || client_id == 0xFFFFFFFFu || client_id >= static_cast<uint32_t>(server->max_clients)) {
    return TRANSPORT_ERROR_INVALID_PARAMETER;
  }
  server_pipes_disconnect_client(&server->pipes, client_id);
  server->entries[client_id] = client_entry_t{CLIENT_STATE_FREE, 0, 0, 0};
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_server_get_fd(transport_server_t* server, const char* name, int32_t* fd) {
  (void)server;
  (void)name;
  (void)fd;
  return TRANSPORT_ERROR_INTERNAL;
}

transport_error_t transport_server_release_fd(transport_server_t* server, int32_t fd) {
  (void)server;
  (void)fd;
  return TRANSPORT_ERROR_INTERNAL;
}

}  // extern "C"
