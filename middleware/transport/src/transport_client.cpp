// The client front end: schemes, pipe names, ports and handshakes.
#include <atomic>
#include <stdio.h>
#include <string.h>

#include "transport_internal.h"

namespace transport {
namespace {

// Selects what client_handshake_qlp, client_handshake_rvsp or client_handshake_hxp exchanges once
// the pipe is connected; HANDSHAKE_NONE belongs to the socket scheme, whose connect returns before
// any handshake.
enum handshake_t { HANDSHAKE_NONE, HANDSHAKE_QLP, HANDSHAKE_RVSP, HANDSHAKE_HXP };
// NAME_REST connects to the URL's rest as it stands. NAME_PREFIXED_IF_PRESENT tries the prefixed
// name first and falls back to the rest when no such pipe is found.
enum naming_t { NAME_REST, NAME_PREFIXED_IF_PRESENT };

// One row per URL scheme. Everything that differs between schemes is read from here, so a new pipe
// scheme with a known handshake needs only a new row.
struct scheme_t {
  const char* prefix;
  bool socket;
  naming_t naming;
  const char* pipe_prefix;
  handshake_t handshake;
  // The connect then passes our own process id as the one required of the peer; the other schemes
  // pass 0.
  bool own_process_only;
};

// In the order in which a URL is tested.
const scheme_t kSchemes[] = {
    {"ovren-qlp://", false, NAME_PREFIXED_IF_PRESENT, TRANSPORT_QLP_PIPE_PREFIX, HANDSHAKE_QLP, false},
    {"kuv-tcp://", true, NAME_REST, "", HANDSHAKE_NONE, false},
    {"ovren-rvsp://", false, NAME_REST, "", HANDSHAKE_RVSP, false},
    {"ovren-mwsp://", false, NAME_REST, "", HANDSHAKE_RVSP, false},
    {"ovren-hxp://", false, NAME_PREFIXED_IF_PRESENT, TRANSPORT_HXP_PIPE_PREFIX, HANDSHAKE_HXP, false},
    {"hxp-internal://", false, NAME_REST, "", HANDSHAKE_HXP, true},
    {"hxp-embedded://", false, NAME_REST, "", HANDSHAKE_HXP, true},
    {"ovren-vaz-hxp://", false, NAME_REST, "", HANDSHAKE_HXP, false},
};

// One row per service kind; a kind missing from kServices is refused by connect and by the port
// functions.
struct service_t {
  uint32_t kind;
  uint16_t default_port;  // 0: none
  platform_socket_type_t type;
};

// The row number is also the index into g_port_override, so both arrays must stay the same length
// and order.
const service_t kServices[] = {
    {TRANSPORT_SERVICE_LEGACY_DATA, 4455, PLATFORM_SOCKET_STREAM},
    {TRANSPORT_SERVICE_LEGACY_TIME_SYNC, 4457, PLATFORM_SOCKET_DATAGRAM},
    {TRANSPORT_SERVICE_LEGACY_OTHER, 4459, PLATFORM_SOCKET_STREAM},
    {TRANSPORT_SERVICE_RVSP_COMMAND, 0, PLATFORM_SOCKET_STREAM},
    {TRANSPORT_SERVICE_RVSP_SUBSCRIPTION, 0, PLATFORM_SOCKET_STREAM},
    {TRANSPORT_SERVICE_RVSP_OTHER_3, 0, PLATFORM_SOCKET_STREAM},
    {TRANSPORT_SERVICE_RVSP_OTHER_4, 0, PLATFORM_SOCKET_STREAM},
    {TRANSPORT_SERVICE_HXP_COMMAND, 4453, PLATFORM_SOCKET_STREAM},
    {TRANSPORT_SERVICE_HXP_SUBSCRIPTION, 4454, PLATFORM_SOCKET_STREAM},
    {TRANSPORT_SERVICE_HXP_TIME_SYNC, 0, PLATFORM_SOCKET_STREAM},
};
constexpr size_t kServiceCount = sizeof(kServices) / sizeof(kServices[0]);

// Static storage starts at zero, and 0 means no override, so the default port of the row holds
// until transport_set_tcp_port stores another.
std::atomic<uint16_t> g_port_override[kServiceCount];
// Shared by all connects in the process, so that two clients of the same server get different pipe
// names.
std::atomic<uint64_t> g_client_pipe_counter{0};

// Returns null for an unknown kind and then leaves *index untouched; index itself may be null.
const service_t* find_service(uint32_t kind, size_t* index) {
  for (size_t i = 0; i < kServiceCount; ++i) {
    if (kServices[i].kind == kind) {
      if (index) *index = i;
      return &kServices[i];
    }
  }
  return nullptr;
}

// snprintf returns the length it wanted to write, without the terminator, so a result equal to
// size already means truncation: 8 characters do not fit into 8 bytes.
bool append(char* out, size_t size, const char* first, const char* second) {
  int written = snprintf(out, size, "%s%s", first, second);
  return written >= 0 && static_cast<size_t>(written) < size;
}

// ---- handshake helpers ----

transport_error_t receive_exact(transport_client_t* client, void* destination, size_t size) {
  struct state_t {
    void* destination;
    size_t size;
    bool got;
  } state{destination, size, false};
  // The chunk must have exactly the wanted size. A shorter or longer one is not copied, and the
  // function fails instead of waiting for more bytes.
  transport_error_t result = client_receive(
      client,
      [](const void* data, size_t length, void* user) {
        auto* s = static_cast<state_t*>(user);
        if (length == s->size) {
          memcpy(s->destination, data, length);
          s->got = true;
        }
        return false;  // one chunk only, whatever its size
      },
      &state);
  // The flag decides and not the result, because our callback stops the receive after a good chunk
  // as well as after a bad one. Without the flag the two could not be told apart.
  if (state.got) return TRANSPORT_ERROR_NO_ERROR;
  return result == TRANSPORT_ERROR_OPERATION_ABORTED ? TRANSPORT_ERROR_OPERATION_ABORTED : TRANSPORT_ERROR_INTERNAL;
}

// Builds the message as an optional u32 version 1, the u32 service kind and the zero-terminated
// client name. With a name of 36 characters the versioned form takes 4 + 4 + 37 = 45 bytes.
transport_error_t send_first_message(transport_client_t* client, bool versioned, uint32_t service_kind,
                                     const char* client_name, int32_t ms) {
  uint8_t buffer[kHandshakeMessageSize];
  transport_message_t message;
  transport_message_init(&message, buffer, sizeof(buffer));
  // Each write checks the space left in the buffer, so a name that is too long ends here with an
  // internal error before anything is sent.
  if ((versioned && !transport_message_write_u32(&message, 1)) ||
      !transport_message_write_u32(&message, service_kind) || !transport_message_write_string(&message, client_name)) {
    return TRANSPORT_ERROR_INTERNAL;
  }
  // Only the bytes written are sent, not the whole buffer. Any send failure, a timeout included,
  // is reported as a failed connection.
  return client_send(client, buffer, message.position, ms) == TRANSPORT_ERROR_NO_ERROR
             ? TRANSPORT_ERROR_NO_ERROR
             : TRANSPORT_ERROR_CONNECTION_FAILED;
}

// Sends the first handshake message and receives the server's u32 reply.
transport_error_t hello_and_reply(transport_client_t* client, bool versioned, uint32_t service_kind,
                                  const char* client_name, int32_t ms, transport_idle_callback_t idle, void* idle_user,
                                  uint32_t* reply) {
  transport_error_t result = send_first_message(client, versioned, service_kind, client_name, ms);
  if (result != TRANSPORT_ERROR_NO_ERROR) return result;
  // The order matters: our message, which carries our pipe's name, is already out, then the
  // connection must stand, then data must be there, and only then is the reply taken. Each wait
  // gets the full ms, so the total can exceed it.
  if (client_wait_for_connection(client, ms, idle, idle_user) != TRANSPORT_ERROR_NO_ERROR ||
      client_wait_for_data(client, ms, idle, idle_user) != TRANSPORT_ERROR_NO_ERROR ||
      receive_exact(client, reply, sizeof(*reply)) != TRANSPORT_ERROR_NO_ERROR) {
    return TRANSPORT_ERROR_CONNECTION_FAILED;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

// Carries the caller's callback and its argument through the single user pointer of a receive
// callback.
struct answer_t {
  transport_handshake_callback_t callback;
  void* user;
};

// Parses the HXP answer, a u32 followed by two zero-terminated strings, and hands it on as items
// with keys 0, 1 and 2. The strings point into the received data and are not copied here, so a
// callback that wants to keep them must copy them.
bool on_handshake_answer(const void* data, size_t size, void* user) {
  auto* answer = static_cast<answer_t*>(user);
  transport_message_t message;
  transport_message_init(&message, const_cast<void*>(data), size);
  transport_handshake_data_t items[3] = {};
  for (uint32_t i = 0; i < 3; ++i) items[i].key = i;
  // The callback runs only after all three fields were read, so it never sees a half-filled
  // answer. Bytes after the second string are ignored.
  if (!transport_message_read_u32(&message, &items[0].value.u32) ||
      !transport_message_read_string(&message, &items[1].value.string) ||
      !transport_message_read_string(&message, &items[2].value.string)) {
    return false;
  }
  if (answer->callback) answer->callback(items, 3, answer->user);
  return true;
}

// Our own pipe's name: "client_" + the server's name + our process + a count
// (fixed width, so any count gives the same length).
bool format_client_name(char* out, size_t size, const char* server_name, uint64_t counter) {
  // For a server named "srv", process 42 and count 1 this gives
  // "client_srv_0000002a_0000000000000001". The fixed parts add 33 characters to the server's
  // name.
  int written = snprintf(out, size, "client_%s_%08x_%016llx", server_name, platform_process_id(),
                         static_cast<unsigned long long>(counter));
  return written >= 0 && static_cast<size_t>(written) < size;
}

// The one check of a URL's pipe names, for connect and for those who ask
// before connecting: the server's (prefixed) name and our own must fit, and
// the names from the URL may not lead out of the pipe directory.
transport_error_t name_pipes(const scheme_t* scheme, const char* rest, char* server_name) {
  // server_name must have room for kNameSize bytes. It receives prefix plus rest even for schemes
  // that may later connect to the bare rest.
  if (!append(server_name, kNameSize, scheme->pipe_prefix, rest)) return TRANSPORT_ERROR_INTERNAL;
  char client_name[kNameSize];
  // Count 0 serves only to measure: the width is fixed, so if this name fits, the one with the
  // real count does too. No count is used up by a check.
  if (!format_client_name(client_name, sizeof(client_name), server_name, 0)) return TRANSPORT_ERROR_INTERNAL;
  // Both names are tested because either may become the target: a rest that is empty or only dots
  // must fail even when a prefix would make the joined name acceptable.
  if (!pipe_name_is_safe(rest) || !pipe_name_is_safe(server_name)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // Where the system's names are shorter than ours, our pipe cannot listen.
  char path[PLATFORM_PIPE_PATH_MAX];
  if (platform_pipe_path(client_name, path, sizeof(path)) == PLATFORM_IPC_NAME_TOO_LONG) {
    return TRANSPORT_ERROR_INTERNAL;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace

// Accepts only ASCII letters, digits, '.', '_' and '-', which rules out path separators. Names of
// dots alone, such as "." and "..", are refused too, while "a..b" passes.
bool pipe_name_is_safe(const char* name) {
  if (!name || !*name) return false;
  bool dots_only = true;
  for (const char* c = name; *c; ++c) {
    bool letter = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z');
    bool digit = *c >= '0' && *c <= '9';
    if (!letter && !digit && *c != '.' && *c != '_' && *c != '-') return false;
    if (*c != '.') dots_only = false;
  }
  return !dots_only;
}

void copy_log(logging_custom_log_t* copy, const logging_custom_log_t* log) {
  // A null log becomes an all-zero one, so the copy is never left uninitialised.
  if (log) {
    *copy = *log;
  } else {
    memset(copy, 0, sizeof(*copy));
  }
}

// QLP has no reply to parse: the handshake is done once the connection stands. It uses the fixed
// limit kQlpHandshakeMs for the send and for the wait, not the caller's timeout.
transport_error_t client_handshake_qlp(transport_client_t* client, uint32_t service_kind, const char* client_name,
                                       transport_idle_callback_t idle, void* idle_user) {
  transport_error_t result = send_first_message(client, false, service_kind, client_name, kQlpHandshakeMs);
  if (result != TRANSPORT_ERROR_NO_ERROR) return result;
  return client_wait_for_connection(client, kQlpHandshakeMs, idle, idle_user) == TRANSPORT_ERROR_NO_ERROR
             ? TRANSPORT_ERROR_NO_ERROR
             : TRANSPORT_ERROR_CONNECTION_FAILED;
}

// The server's u32 reply is the client id, passed to the callback as a single item. The callback
// may be null and is not called when the exchange failed.
transport_error_t client_handshake_rvsp(transport_client_t* client, uint32_t service_kind, const char* client_name,
                                        uint64_t timeout_us, transport_handshake_callback_t callback, void* user,
                                        transport_idle_callback_t idle, void* idle_user) {
  uint32_t client_id = 0;
  transport_error_t result =
      hello_and_reply(client, false, service_kind, client_name, to_ms(timeout_us), idle, idle_user, &client_id);
  if (result != TRANSPORT_ERROR_NO_ERROR) return result;
  transport_handshake_data_t item{};
  item.key = TRANSPORT_HANDSHAKE_KEY_CLIENT_ID;
  item.value.u32 = client_id;
  if (callback) callback(&item, 1, user);
  return TRANSPORT_ERROR_NO_ERROR;
}

// Runs in two rounds: first our version, kind and name against the server's version, then our
// process id against the server's answer. The timeout applies to each step anew, not to the whole
// handshake.
transport_error_t client_handshake_hxp(transport_client_t* client, uint32_t service_kind, const char* client_name,
                                       uint64_t timeout_us, transport_handshake_callback_t callback, void* user,
                                       transport_idle_callback_t idle, void* idle_user) {
  int32_t ms = to_ms(timeout_us);
  uint32_t version = 0;
  transport_error_t result = hello_and_reply(client, true, service_kind, client_name, ms, idle, idle_user, &version);
  if (result != TRANSPORT_ERROR_NO_ERROR) return result;
  // We announce version 1 and accept only version 1 in return; any other value ends the handshake
  // before our process id is sent.
  if (version != 1) return TRANSPORT_ERROR_CONNECTION_FAILED;
  uint32_t pid = platform_process_id();
  answer_t answer{callback, user};
  if (client_send(client, &pid, sizeof(pid), ms) != TRANSPORT_ERROR_NO_ERROR ||
      client_wait_for_data(client, ms, idle, idle_user) != TRANSPORT_ERROR_NO_ERROR) {
    return TRANSPORT_ERROR_CONNECTION_FAILED;
  }
  // The answer is one message; the receive ends after it.
  struct once_t {
    answer_t* answer;
    bool parsed;
  } once{&answer, false};
  // The return value is not needed, because once.parsed stays false both when nothing was received
  // and when the answer could not be read.
  client_receive(
      client,
      [](const void* data, size_t size, void* u) {
        auto* o = static_cast<once_t*>(u);
        o->parsed = on_handshake_answer(data, size, o->answer);
        return false;
      },
      &once);
  return once.parsed ? TRANSPORT_ERROR_NO_ERROR : TRANSPORT_ERROR_CONNECTION_FAILED;
}

}  // namespace transport

using namespace transport;

extern "C" {

// Only kinds with a default port can be overridden; the others are refused. Storing 0 removes an
// override, so the default applies again. Clients that are already connected are not affected.
transport_error_t transport_set_tcp_port(uint32_t service_kind, uint16_t port) {
  size_t index = 0;
  const service_t* service = find_service(service_kind, &index);
  if (!service || service->default_port == 0) return TRANSPORT_ERROR_INVALID_PARAMETER;
  g_port_override[index].store(port, std::memory_order_relaxed);
  return TRANSPORT_ERROR_NO_ERROR;
}

// Returns 0 for an unknown kind or one without a port, else the override if one is set, else the
// default: 4455 for the legacy data kind until it is changed.
uint16_t transport_get_tcp_port(uint32_t service_kind) {
  size_t index = 0;
  const service_t* service = find_service(service_kind, &index);
  if (!service || service->default_port == 0) return 0;
  uint16_t port = g_port_override[index].load(std::memory_order_relaxed);
  return port != 0 ? port : service->default_port;
}

transport_error_t transport_client_connect(transport_client_t** out_client, const char* url, uint32_t service_kind,
                                           uint64_t timeout_us, transport_handshake_callback_t handshake_callback,
                                           void* handshake_user, transport_idle_callback_t idle_callback,
                                           void* idle_user, void* memory, size_t memory_size,
                                           const logging_custom_log_t* log) {
  // The client is built inside the caller's memory, which must be aligned, hold at least
  // TRANSPORT_CLIENT_MIN_SIZE bytes and outlive the client.
  if (!out_client || !url || !memory || !is_aligned(memory)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (memory_size < TRANSPORT_CLIENT_MIN_SIZE) return TRANSPORT_ERROR_BUFFER_TOO_SMALL;
  memset(memory, 0, TRANSPORT_CLIENT_MIN_SIZE);
  auto* client = static_cast<transport_client_t*>(memory);
  client->road = kRoadPipes;
  platform_pipe_listener_init(&client->own);
  // Must follow the memset, which leaves plain zeros; transport_client_peer_process_id, for one,
  // tests for PLATFORM_INVALID_HANDLE.
  client->read_fd = client->write_fd = client->socket_fd = PLATFORM_INVALID_HANDLE;
  client->wait.kind = TRANSPORT_WAIT_OBJECT_CLIENT;
  client->wait.object = client;
  copy_log(&client->log, log);

  const scheme_t* scheme = find_scheme(kSchemes, url);
  if (!scheme) return TRANSPORT_ERROR_INVALID_PARAMETER;
  size_t service_index = 0;
  const service_t* service = find_service(service_kind, &service_index);
  if (!service) return TRANSPORT_ERROR_INVALID_PARAMETER;
  const char* rest = url + strlen(scheme->prefix);

  if (scheme->socket) {
    uint16_t port = g_port_override[service_index].load(std::memory_order_relaxed);
    if (port == 0) port = service->default_port;
    // The largest port, 65535, needs 5 digits and the terminator, so 8 bytes are enough.
    char port_text[8];
    snprintf(port_text, sizeof(port_text), "%u", static_cast<unsigned>(port));
    // A kind without a port has nothing to connect to.
    transport_error_t result =
        port == 0 ? TRANSPORT_ERROR_INTERNAL : client_connect_socket(client, rest, port_text, service->type);
    if (result == TRANSPORT_ERROR_NO_ERROR) {
      result = client_wait_for_connection(client, to_ms(timeout_us), idle_callback, idle_user);
    }
    // A socket that was opened but did not connect in time is closed here, and *out_client stays
    // unset.
    if (result != TRANSPORT_ERROR_NO_ERROR) {
      client_close(client);
      return result;
    }
    *out_client = client;
    return TRANSPORT_ERROR_NO_ERROR;
  }

  char server_name[kNameSize];
  transport_error_t named = name_pipes(scheme, rest, server_name);
  if (named != TRANSPORT_ERROR_NO_ERROR) return named;
  char client_name[kNameSize];
  // fetch_add returns the old value, so the first client gets 1. Relaxed order is enough, since
  // the count only has to be unique and orders no other data.
  uint64_t counter = g_client_pipe_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!format_client_name(client_name, sizeof(client_name), server_name, counter)) return TRANSPORT_ERROR_INTERNAL;

  const char* target = rest;
  char found[kNameSize];
  // Looks for the prefixed pipe at the moment of connecting, so the same URL can lead to the
  // prefixed or the bare name, depending on which server is running.
  if (scheme->naming == NAME_PREFIXED_IF_PRESENT &&
      platform_pipe_find(server_name, found, sizeof(found)) == PLATFORM_IPC_OK) {
    target = found;
  }
  uint32_t required_pid = scheme->own_process_only ? platform_process_id() : 0;
  transport_error_t result = client_connect_pipe(client, target, client_name, required_pid);
  if (result != TRANSPORT_ERROR_NO_ERROR) return result;

  switch (scheme->handshake) {
    case HANDSHAKE_QLP:
      result = client_handshake_qlp(client, service_kind, client_name, idle_callback, idle_user);
      break;
    case HANDSHAKE_RVSP:
      result = client_handshake_rvsp(client, service_kind, client_name, timeout_us, handshake_callback, handshake_user,
                                     idle_callback, idle_user);
      break;
    // Only HXP schemes get here: the one row with HANDSHAKE_NONE is the socket scheme, which has
    // returned above.
    default:
      result = client_handshake_hxp(client, service_kind, client_name, timeout_us, handshake_callback, handshake_user,
                                    idle_callback, idle_user);
      break;
  }
  *out_client = client;
  return result;
}

// Tells without connecting whether connect would accept the URL's scheme and pipe names. For a
// socket URL the address is not examined, and a service kind is not asked for.
transport_error_t transport_client_check_url(const char* url) {
  if (!url) return TRANSPORT_ERROR_INVALID_PARAMETER;
  const scheme_t* scheme = find_scheme(kSchemes, url);
  if (!scheme) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (scheme->socket) return TRANSPORT_ERROR_NO_ERROR;
  char server_name[kNameSize];
  return name_pipes(scheme, url + strlen(scheme->prefix), server_name);
}

transport_error_t transport_client_destroy(transport_client_t* client) {
  if (!client) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return client_close(client);
}

transport_wait_object_t* transport_client_wait_object(transport_client_t* client) {
  return client ? &client->wait : nullptr;
}

// Null data is allowed only with size 0.
transport_error_t transport_client_send(transport_client_t* client, const void* data, size_t size,
                                        uint64_t timeout_us) {
  if (!client || (!data && size > 0)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return client_send(client, data, size, to_ms(timeout_us));
}

transport_error_t transport_client_receive(transport_client_t* client, transport_data_callback_t callback, void* user) {
  if (!client || !callback) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return client_receive(client, callback, user);
}

// Works only for a client on pipes that has an open write end, as the process is asked of that
// pipe. On failure *process_id is 0.
transport_error_t transport_client_peer_process_id(transport_client_t* client, uint32_t* process_id) {
  if (!client || !process_id) return TRANSPORT_ERROR_INVALID_PARAMETER;
  *process_id = 0;
  if (client->road != kRoadPipes || client->write_fd == PLATFORM_INVALID_HANDLE ||
      platform_pipe_peer(client->write_fd, nullptr, process_id) != PLATFORM_IPC_OK) {
    return TRANSPORT_ERROR_CONNECTION_FAILED;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

}  // extern "C"
