// The client's connection: a pair of one-way pipes or a socket.
#include <string.h>

#include "platform/clock.h"
#include "transport_internal.h"

namespace transport {
namespace {

constexpr int32_t kIdleSliceMs = 5;

// Waits for one handle. With an idle callback the wait runs in slices of
// at most 5 ms with the callback before each, so that a server in this very
// thread keeps running; min_slice_ms ends the slicing once less is left.
platform_ipc_result_t sliced_wait(platform_handle_t fd, bool writable, int32_t ms, transport_idle_callback_t idle,
                                  void* idle_user, int32_t min_slice_ms) {
  auto wait_once = [fd, writable](int32_t slice) {
    size_t ready = 0;
    return writable ? platform_wait_writable(fd, slice) : platform_wait_readable(&fd, 1, slice, &ready);
  };
  if (!idle) return wait_once(ms);
  // What has already arrived needs no idle step: an in-process server's
  // pump step may itself wait a while on its own objects.
  const platform_ipc_result_t already = wait_once(0);
  if (already != PLATFORM_IPC_TIMED_OUT) return already;
  int32_t remaining = ms;
  platform_ipc_result_t result = PLATFORM_IPC_TIMED_OUT;
  do {
    idle(idle_user);
    int32_t slice = remaining < kIdleSliceMs ? remaining : kIdleSliceMs;
    result = wait_once(slice);
    if (result != PLATFORM_IPC_TIMED_OUT) return result;
    remaining -= slice;
  } while (remaining >= min_slice_ms && remaining > 0);
  return result;
}

// A server whose every instance is taken refuses the client after the busy
// waits; the caller's log says so, since the server never sees it.
void log_endpoint_full(const transport_client_t* client, const char* server_name) {
  tags list = {1, {"transport", nullptr, nullptr, nullptr, nullptr}};
  logging_kvps pairs{};
  pairs.count = 1;
  pairs.pairs[0] = {"Name", server_name};
  log_structured(&client->log, OVREN_LOG_LEVEL_ERROR, &list, &pairs, __FILE__, __func__, __LINE__,
                 "The endpoint takes no more clients: every instance stayed busy");
}

void reset_handles(transport_client_t* client) {
  platform_pipe_listener_init(&client->own);
  client->read_fd = PLATFORM_INVALID_HANDLE;
  client->write_fd = PLATFORM_INVALID_HANDLE;
  client->socket_fd = PLATFORM_INVALID_HANDLE;
}

}  // namespace

transport_error_t client_connect_pipe(transport_client_t* client, const char* server_name, const char* client_name,
                                      uint32_t required_server_pid) {
  client->road = kRoadPipes;
  client->required_server_pid = required_server_pid;
  reset_handles(client);
  if (platform_pipe_listen(client_name, 1, &client->own) != PLATFORM_IPC_OK) return TRANSPORT_ERROR_INTERNAL;
  const platform_ipc_result_t opened =
      platform_pipe_open_on(server_name, kBusyWaits, kBusyWaitMs, limit_clock(), &client->write_fd);
  if (opened == PLATFORM_IPC_BUSY) log_endpoint_full(client, server_name);
  if (opened != PLATFORM_IPC_OK || platform_pipe_check_peer(client->write_fd, required_server_pid) != PLATFORM_IPC_OK) {
    client_close(client);
    return TRANSPORT_ERROR_CONNECTION_FAILED;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_connect_socket(transport_client_t* client, const char* host, const char* port,
                                        platform_socket_type_t type) {
  client->road = kRoadSocket;
  client->socket_type = type;
  reset_handles(client);
  if (platform_socket_connect(host, port, type, &client->socket_fd) != PLATFORM_IPC_OK) {
    return TRANSPORT_ERROR_INTERNAL;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_wait_for_connection(transport_client_t* client, int32_t ms, transport_idle_callback_t idle,
                                             void* idle_user) {
  if (client->road == kRoadSocket) {
    platform_ipc_result_t waited = sliced_wait(client->socket_fd, true, ms, idle, idle_user, 0);
    if (waited == PLATFORM_IPC_TIMED_OUT) return TRANSPORT_ERROR_TIMED_OUT;
    if (waited != PLATFORM_IPC_OK || platform_socket_connect_result(client->socket_fd) != PLATFORM_IPC_OK) {
      return TRANSPORT_ERROR_INTERNAL;
    }
    return TRANSPORT_ERROR_NO_ERROR;
  }
  if (client->read_fd != PLATFORM_INVALID_HANDLE) return TRANSPORT_ERROR_NO_ERROR;
  if (client->own.handle == PLATFORM_INVALID_HANDLE) return TRANSPORT_ERROR_CONNECTION_FAILED;
  platform_ipc_result_t waited = sliced_wait(client->own.handle, false, ms, idle, idle_user, 0);
  if (waited == PLATFORM_IPC_TIMED_OUT) return TRANSPORT_ERROR_TIMED_OUT;
  if (waited != PLATFORM_IPC_OK || platform_pipe_accept(client->own.handle, &client->read_fd) != PLATFORM_IPC_OK) {
    return TRANSPORT_ERROR_CONNECTION_FAILED;
  }
  // Our pipe takes one server; once it is in, the name is not needed.
  platform_pipe_listener_close(&client->own);
  if (platform_pipe_check_peer(client->read_fd, client->required_server_pid) != PLATFORM_IPC_OK) {
    platform_handle_close(&client->read_fd);
    return TRANSPORT_ERROR_CONNECTION_FAILED;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_wait_for_data(transport_client_t* client, int32_t ms, transport_idle_callback_t idle,
                                       void* idle_user) {
  clear_found_empty(client);
  if (client->road == kRoadSocket) {
    size_t ready = 0;
    platform_ipc_result_t waited = platform_wait_readable(&client->socket_fd, 1, ms, &ready);
    if (waited == PLATFORM_IPC_TIMED_OUT) return TRANSPORT_ERROR_TIMED_OUT;
    return waited == PLATFORM_IPC_OK ? TRANSPORT_ERROR_NO_ERROR : TRANSPORT_ERROR_INTERNAL;
  }
  if (client->read_fd == PLATFORM_INVALID_HANDLE || ms == 0) return TRANSPORT_ERROR_NO_ERROR;
  platform_ipc_result_t waited = sliced_wait(client->read_fd, false, ms, idle, idle_user, 1);
  return waited == PLATFORM_IPC_TIMED_OUT ? TRANSPORT_ERROR_TIMED_OUT : TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_send(transport_client_t* client, const void* data, size_t size, int32_t ms) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (client->road == kRoadSocket) {
    // A stream socket may take part of the bytes; the rest follows until the
    // time limit, so that nothing is lost silently.
    uint64_t deadline = platform_monotonic_us() / 1000u + static_cast<uint64_t>(ms);
    size_t done = 0;
    do {
      size_t sent = 0;
      platform_ipc_result_t result = platform_socket_send(client->socket_fd, bytes + done, size - done, &sent);
      if (result == PLATFORM_IPC_OK) {
        done += sent;
        continue;
      }
      if (result != PLATFORM_IPC_WOULD_BLOCK) return TRANSPORT_ERROR_INTERNAL;
      uint64_t now = platform_monotonic_us() / 1000u;
      if (now >= deadline) return TRANSPORT_ERROR_INTERNAL;
      if (platform_wait_writable(client->socket_fd, static_cast<int32_t>(deadline - now)) == PLATFORM_IPC_ERROR) {
        return TRANSPORT_ERROR_INTERNAL;
      }
    } while (done < size);
    return TRANSPORT_ERROR_NO_ERROR;
  }
  if (client->write_fd == PLATFORM_INVALID_HANDLE) return TRANSPORT_ERROR_CONNECTION_FAILED;
  for (size_t done = 0; done < size;) {
    size_t chunk = size - done < kChunkSize ? size - done : kChunkSize;
    platform_ipc_result_t result = platform_pipe_send(client->write_fd, bytes + done, chunk);
    if (result == PLATFORM_IPC_WOULD_BLOCK && platform_wait_writable(client->write_fd, ms) == PLATFORM_IPC_OK) {
      result = platform_pipe_send(client->write_fd, bytes + done, chunk);
    }
    if (result != PLATFORM_IPC_OK) return TRANSPORT_ERROR_CONNECTION_FAILED;
    done += chunk;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_receive(transport_client_t* client, transport_data_callback_t callback, void* user) {
  bool socket = client->road == kRoadSocket;
  platform_handle_t fd = socket ? client->socket_fd : client->read_fd;
  if (fd == PLATFORM_INVALID_HANDLE) return TRANSPORT_ERROR_CONNECTION_FAILED;
  // The last wait found nothing here and no server of ours wrote since: what
  // came meanwhile keeps the next wait from waiting, so asking now would
  // mostly be told "nothing".
  if (client->found_empty.load(std::memory_order_relaxed)) {
    client->found_empty.store(0, std::memory_order_relaxed);
    if (client->sends_seen.load(std::memory_order_relaxed) == server_sends()) return TRANSPORT_ERROR_NO_ERROR;
  }
  // A peer that never pauses must not keep its owner here: the rest waits
  // for the next call, and the wait object stays ready meanwhile.
  // A pipe that held nothing more needs no further receive to say so.
  bool more = true;
  for (uint32_t turn = 0; turn < kChunksPerReceive && more; ++turn) {
    size_t length = 0;
    platform_ipc_result_t result =
        socket ? platform_socket_receive(fd, static_cast<platform_socket_type_t>(client->socket_type), client->buffer,
                                         sizeof(client->buffer), &length)
               : platform_pipe_receive_chunk(fd, client->buffer, sizeof(client->buffer), &length, &more);
    switch (result) {
      case PLATFORM_IPC_OK:
        if (length > 0 && !callback(client->buffer, length, user)) return TRANSPORT_ERROR_OPERATION_ABORTED;
        break;
      case PLATFORM_IPC_WOULD_BLOCK:
      case PLATFORM_IPC_TOO_BIG:  // an oversized datagram is lost, as it would be anywhere
        return TRANSPORT_ERROR_NO_ERROR;
      case PLATFORM_IPC_CLOSED:
        return TRANSPORT_ERROR_CONNECTION_FAILED;
      default:
        return socket ? TRANSPORT_ERROR_INTERNAL : TRANSPORT_ERROR_CONNECTION_FAILED;
    }
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_get_wait_handles(transport_client_t* client, uint32_t room, platform_handle_t* handles,
                                          uint32_t* count) {
  if (room < 1) return TRANSPORT_ERROR_INVALID_PARAMETER;
  platform_handle_t fd = client->road == kRoadSocket                  ? client->socket_fd
                         : client->read_fd != PLATFORM_INVALID_HANDLE ? client->read_fd
                                                                      : client->own.handle;
  if (fd == PLATFORM_INVALID_HANDLE) return TRANSPORT_ERROR_INTERNAL;
  handles[0] = fd;
  *count = 1;
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_close(transport_client_t* client) {
  if (client->road != kRoadPipes && client->road != kRoadSocket) return TRANSPORT_ERROR_INTERNAL;
  platform_handle_close(&client->socket_fd);
  platform_handle_close(&client->read_fd);
  platform_handle_close(&client->write_fd);
  platform_pipe_listener_close(&client->own);
  return TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace transport
