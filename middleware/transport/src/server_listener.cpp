// The server's listener: one pipe whose waiting places follow the free slots.
#include <stdio.h>
#include <string.h>

#include "platform/clock.h"
#include "transport_internal.h"

namespace transport {
namespace {

constexpr int32_t kListenAttempts = 3;
constexpr uint64_t kListenRetryMs = 1000;
constexpr int kSendWaits = 3;
constexpr uint64_t kRefusalWindowUs = 1000000;

void reset_slot(server_slot_t* slot) {
  slot->state = SLOT_UNINITIALIZED;
  slot->last_attempt_ms = 0;
  slot->attempts_left = kListenAttempts;
  slot->fd = PLATFORM_INVALID_HANDLE;
  slot->reverse_fd = PLATFORM_INVALID_HANDLE;
  slot->disconnect_reported = 0;
}

void set_listener_watched(pipe_server_t* server, bool watched) {
  if (server->listener.handle == PLATFORM_INVALID_HANDLE || (server->listener_in_set != 0) == watched) return;
  platform_ipc_result_t result = watched ? platform_wait_set_add(server->set_fd, server->listener.handle)
                                         : platform_wait_set_remove(server->set_fd, server->listener.handle);
  if (result == PLATFORM_IPC_OK) server->listener_in_set = watched ? 1 : 0;
}

// A client may wait to be accepted only while a slot is free for it. The
// system cannot be told "nobody", so with every slot taken the server holds
// the last waiting place itself and later clients find the pipe busy.
void update_waiting_places(pipe_server_t* server) {
  if (server->listener.handle == PLATFORM_INVALID_HANDLE) return;
  uint32_t listening = 0;
  for (int32_t i = 0; i < server->slot_count; ++i) {
    if (server->slots[i].state == SLOT_LISTENING) ++listening;
  }
  if (listening > 0) {
    if (server->plug_fd != PLATFORM_INVALID_HANDLE) {
      platform_handle_t plugged = PLATFORM_INVALID_HANDLE;
      if (platform_pipe_accept(server->listener.handle, &plugged) == PLATFORM_IPC_OK) platform_handle_close(&plugged);
      platform_handle_close(&server->plug_fd);
    }
    platform_pipe_set_instances(&server->listener, listening);
    set_listener_watched(server, true);
    return;
  }
  set_listener_watched(server, false);
  if (server->plug_fd != PLATFORM_INVALID_HANDLE) return;
  platform_pipe_set_instances(&server->listener, 1);
  // Busy: a client came first and holds the place; it waits for a free slot.
  platform_pipe_connect(server->name, &server->plug_fd);
}

void close_slot(pipe_server_t* server, server_slot_t* slot) {
  if (slot->fd != PLATFORM_INVALID_HANDLE) platform_wait_set_remove(server->set_fd, slot->fd);
  platform_handle_close(&slot->fd);
  platform_handle_close(&slot->reverse_fd);
  reset_slot(slot);
}

const char* holder_text(platform_pipe_holder_t holder) {
  switch (holder) {
    case PLATFORM_PIPE_HOLDER_OWN_PIPE:
      return "socket of this user";
    case PLATFORM_PIPE_HOLDER_FOREIGN_PIPE:
      return "socket of another user";
    case PLATFORM_PIPE_HOLDER_LINK:
      return "link";
    case PLATFORM_PIPE_HOLDER_FILE:
      return "file";
    default:
      return "unknown";
  }
}

// The pump keeps trying, but the owner should learn once why nobody can
// reach the endpoint.
void log_name_taken(pipe_server_t* server) {
  if (server->name_taken_logged) return;
  server->name_taken_logged = 1;
  platform_pipe_holder_t holder = PLATFORM_PIPE_HOLDER_NONE;
  platform_pipe_holder(server->name, &holder);
  tags list = {1, {"transport", nullptr, nullptr, nullptr, nullptr}};
  logging_kvps pairs{};
  pairs.count = 2;
  pairs.pairs[0] = {"Name", server->name};
  pairs.pairs[1] = {"Holder", holder_text(holder)};
  log_structured(&server->log, OVREN_LOG_LEVEL_ERROR, &list, &pairs, __FILE__, __func__, __LINE__,
                 "The endpoint's name is taken");
}

// A peer of another user (or, at an endpoint for this process alone, of
// another process) is turned away unanswered; its owner learns of it at most
// once a window. A line names the peer it was written for, when there is one,
// and how many were refused since the last line.
void write_refusals(pipe_server_t* server, uint32_t refused, platform_handle_t peer) {
  char count[16], user[16], process[16];
  snprintf(count, sizeof(count), "%u", refused);
  tags list = {1, {"transport", nullptr, nullptr, nullptr, nullptr}};
  logging_kvps pairs{};
  pairs.pairs[pairs.count++] = {"Name", server->name};
  pairs.pairs[pairs.count++] = {"Refused", count};
  if (peer != PLATFORM_INVALID_HANDLE) {
    uint32_t uid = 0, pid = 0;
    platform_pipe_peer(peer, &uid, &pid);
    snprintf(user, sizeof(user), "%u", uid);
    snprintf(process, sizeof(process), "%u", pid);
    pairs.pairs[pairs.count++] = {"User", user};
    pairs.pairs[pairs.count++] = {"Process", process};
  }
  log_structured(&server->log, OVREN_LOG_LEVEL_WARNING, &list, &pairs, __FILE__, __func__, __LINE__,
                 peer != PLATFORM_INVALID_HANDLE ? "Refused a client of another user or process"
                                                 : "Refused clients of another user or process");
}

void log_refusal(pipe_server_t* server, platform_handle_t peer) {
  uint32_t count = 0;
  log_limit_verdict_t verdict = log_limit_admit(&server->refusals->limit, platform_clock_now_us(limit_clock()),
                                                server->refusals->window_us, &count);
  if (verdict != LOG_LIMIT_HOLD) write_refusals(server, verdict == LOG_LIMIT_WRITE ? 1u : count, peer);
}

// The count of refusals held back, once their window has ended.
void flush_refusals(pipe_server_t* server) {
  if (!server->refusals) return;
  uint32_t count =
      log_limit_flush(&server->refusals->limit, platform_clock_now_us(limit_clock()), server->refusals->window_us);
  if (count > 0) write_refusals(server, count, PLATFORM_INVALID_HANDLE);
}

// Arms a slot: true when it now listens.
bool listen_slot(pipe_server_t* server, server_slot_t* slot) {
  if (slot->state != SLOT_UNINITIALIZED || slot->attempts_left <= 0) return false;
  uint64_t now = now_ms();
  if (slot->last_attempt_ms != 0 && now - slot->last_attempt_ms < kListenRetryMs) return false;
  slot->last_attempt_ms = now == 0 ? 1 : now;
  --slot->attempts_left;
  if (server->listener.handle == PLATFORM_INVALID_HANDLE) {
    platform_ipc_result_t listened = platform_pipe_listen(server->name, 1, &server->listener);
    if (listened == PLATFORM_IPC_IN_USE) log_name_taken(server);
    if (listened != PLATFORM_IPC_OK) return false;
  }
  slot->state = SLOT_LISTENING;
  update_waiting_places(server);
  return true;
}

// Each refused peer costs the slot one turn of this call. A listener that
// had nobody waiting is not asked again for the other free slots.
bool accept_into(transport_server_t* owner, server_slot_t* slot) {
  pipe_server_t* server = &owner->pipes;
  while (slot->turns_left > 0 && !server->listener_drained) {
    --slot->turns_left;
    platform_handle_t fd = PLATFORM_INVALID_HANDLE;
    if (platform_pipe_accept(server->listener.handle, &fd) != PLATFORM_IPC_OK) {
      server->listener_drained = 1;
      return false;
    }
    // Only this user (or the system) may talk to our pipes; an endpoint for
    // this process alone turns others away before it answers them at all.
    uint32_t required_pid = owner->own_process_only ? platform_process_id() : 0;
    if (platform_pipe_check_peer(fd, required_pid) != PLATFORM_IPC_OK) {
      log_refusal(server, fd);
      platform_handle_close(&fd);
      continue;
    }
    slot->fd = fd;
    slot->state = SLOT_PIPE_CONNECTED;
    update_waiting_places(server);
    return true;
  }
  return false;
}

// With more than one member that may need a look, asking the set which are
// ready costs one call where each idle one would cost a failed receive or
// accept. What comes in after the look keeps the set ready for the next call.
void skip_idle_members(pipe_server_t* server) {
  uint32_t candidates = server->listener_in_set ? 1u : 0u;
  for (int32_t i = 0; i < server->slot_count; ++i) {
    const server_slot_t& slot = server->slots[i];
    if (slot.state == SLOT_ACTIVE && !slot.disconnect_reported) ++candidates;
  }
  if (candidates < 2) return;
  platform_handle_t ready[PLATFORM_WAIT_MAX];
  size_t count = 0;
  if (platform_wait_set_ready(server->set_fd, ready, PLATFORM_WAIT_MAX, &count) != PLATFORM_IPC_OK ||
      count == PLATFORM_WAIT_MAX) {
    return;
  }
  auto is_ready = [&ready, count](platform_handle_t handle) {
    for (size_t i = 0; i < count; ++i) {
      if (ready[i] == handle) return true;
    }
    return false;
  };
  if (server->listener_in_set && !is_ready(server->listener.handle)) server->listener_drained = 1;
  for (int32_t i = 0; i < server->slot_count; ++i) {
    server_slot_t* slot = &server->slots[i];
    if (slot->state == SLOT_ACTIVE && !slot->disconnect_reported && !is_ready(slot->fd)) slot->drained = 1;
  }
}

}  // namespace

transport_error_t server_pipes_create(pipe_server_t* server, const char* name, int32_t max_clients, void* memory,
                                      size_t memory_size, const logging_custom_log_t* log) {
  if (max_clients < 1) return TRANSPORT_ERROR_INVALID_PARAMETER;
  uintptr_t start = reinterpret_cast<uintptr_t>(memory);
  uintptr_t aligned = (start + alignof(server_slot_t) - 1) & ~(uintptr_t)(alignof(server_slot_t) - 1);
  static_assert(sizeof(server_slot_t) % alignof(refusal_log_t) == 0, "the refusal log follows the slots aligned");
  size_t needed = static_cast<size_t>(max_clients) * sizeof(server_slot_t) + (aligned - start) + sizeof(refusal_log_t);
  if (memory_size < static_cast<size_t>(max_clients) * (TRANSPORT_SERVER_PER_CLIENT_SIZE - sizeof(client_entry_t)) ||
      memory_size < needed) {
    return TRANSPORT_ERROR_BUFFER_TOO_SMALL;
  }
  server->road = kRoadPipes;
  platform_pipe_listener_init(&server->listener);
  server->set_fd = PLATFORM_INVALID_HANDLE;
  server->plug_fd = PLATFORM_INVALID_HANDLE;
  server->timer_fd = PLATFORM_INVALID_HANDLE;
  server->timer_deadline_ms = 0;
  server->name_taken_logged = 0;
  server->listener_drained = 0;
  server->slot_count = 0;  // nothing to close until the slots are set up
  server->slots = reinterpret_cast<server_slot_t*>(aligned);
  server->refusals = reinterpret_cast<refusal_log_t*>(server->slots + max_clients);
  *server->refusals = refusal_log_t{{}, kRefusalWindowUs};
  copy_log(&server->log, log);
  char path[PLATFORM_PIPE_PATH_MAX];
  platform_ipc_result_t checked = platform_pipe_path(name, path, sizeof(path));
  if (checked == PLATFORM_IPC_NAME_TOO_LONG || strlen(name) >= sizeof(server->name)) {
    return TRANSPORT_ERROR_INVALID_PARAMETER;
  }
  if (checked != PLATFORM_IPC_OK) return TRANSPORT_ERROR_INTERNAL;
  strcpy(server->name, name);
  if (platform_wait_set_create(&server->set_fd) != PLATFORM_IPC_OK ||
      platform_timer_create(&server->timer_fd) != PLATFORM_IPC_OK ||
      platform_wait_set_add(server->set_fd, server->timer_fd) != PLATFORM_IPC_OK) {
    return TRANSPORT_ERROR_INTERNAL;
  }
  memset(server->slots, 0, static_cast<size_t>(max_clients) * sizeof(server_slot_t));
  for (int32_t i = 0; i < max_clients; ++i) reset_slot(&server->slots[i]);
  server->slot_count = max_clients;
  for (int32_t i = 0; i < max_clients; ++i) listen_slot(server, &server->slots[i]);
  return TRANSPORT_ERROR_NO_ERROR;
}

void server_pipes_destroy(pipe_server_t* server) {
  for (int32_t i = 0; i < server->slot_count; ++i) close_slot(server, &server->slots[i]);
  platform_handle_close(&server->plug_fd);
  platform_pipe_listener_close(&server->listener);
  server->listener_in_set = 0;
  platform_handle_close(&server->timer_fd);
  platform_handle_close(&server->set_fd);
}

void server_pipes_disconnect_client(pipe_server_t* server, uint32_t slot) {
  close_slot(server, &server->slots[slot]);
  if (!listen_slot(server, &server->slots[slot])) update_waiting_places(server);
}

transport_error_t server_pipes_open_client_pipe(pipe_server_t* server, uint32_t slot, const char* client_name) {
  if (server->road != kRoadPipes) return TRANSPORT_ERROR_INVALID_PARAMETER;
  server_slot_t* s = &server->slots[slot];
  platform_handle_close(&s->reverse_fd);
  platform_ipc_result_t result = platform_pipe_connect(client_name, &s->reverse_fd);
  if (result == PLATFORM_IPC_NAME_TOO_LONG || result == PLATFORM_IPC_DENIED) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (result != PLATFORM_IPC_OK) return TRANSPORT_ERROR_CONNECTION_FAILED;
  if (platform_pipe_check_peer(s->reverse_fd, 0) != PLATFORM_IPC_OK) {
    platform_handle_close(&s->reverse_fd);
    return TRANSPORT_ERROR_CONNECTION_FAILED;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t server_pipes_send(pipe_server_t* server, uint32_t slot, const void* data, uint64_t size, int32_t ms) {
  if (server->road != kRoadPipes) return TRANSPORT_ERROR_INTERNAL;
  server_slot_t* s = &server->slots[slot];
  if (s->reverse_fd == PLATFORM_INVALID_HANDLE) return TRANSPORT_ERROR_CONNECTION_FAILED;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (uint64_t done = 0; done < size;) {
    size_t chunk = size - done < kChunkSize ? static_cast<size_t>(size - done) : kChunkSize;
    platform_ipc_result_t result = platform_pipe_send(s->reverse_fd, bytes + done, chunk);
    for (int wait = 0; result == PLATFORM_IPC_WOULD_BLOCK && wait < kSendWaits; ++wait) {
      if (platform_wait_writable(s->reverse_fd, ms) == PLATFORM_IPC_OK) {
        result = platform_pipe_send(s->reverse_fd, bytes + done, chunk);
      }
    }
    if (result != PLATFORM_IPC_OK) return TRANSPORT_ERROR_CONNECTION_FAILED;
    count_server_send();
    done += chunk;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t server_pipes_client_process_id(pipe_server_t* server, uint32_t slot, uint32_t* process_id) {
  *process_id = 0;
  server_slot_t* s = &server->slots[slot];
  if (s->fd == PLATFORM_INVALID_HANDLE || platform_pipe_peer(s->fd, nullptr, process_id) != PLATFORM_IPC_OK) {
    *process_id = 0;
    return TRANSPORT_ERROR_INTERNAL;
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t server_pipes_get_wait_handles(pipe_server_t* server, uint32_t room, platform_handle_t* handles,
                                                uint32_t* count) {
  if (room < 1) return TRANSPORT_ERROR_INVALID_PARAMETER;
  if (server->set_fd == PLATFORM_INVALID_HANDLE) return TRANSPORT_ERROR_INTERNAL;
  handles[0] = server->set_fd;
  *count = 1;
  return TRANSPORT_ERROR_NO_ERROR;
}

void server_pipes_wake_at(pipe_server_t* server, uint64_t deadline_ms, uint64_t now_ms) {
  // A timer that went off stays ready until it is set again.
  bool gone_off = server->timer_deadline_ms != 0 && server->timer_deadline_ms <= now_ms;
  if (deadline_ms == server->timer_deadline_ms && !gone_off) return;
  if (platform_timer_set(server->timer_fd, deadline_ms * 1000u) == PLATFORM_IPC_OK) {
    server->timer_deadline_ms = deadline_ms;
  }
}

void server_pipes_process(transport_server_t* owner, transport_server_event_callback_t callback, void* user) {
  pipe_server_t* server = &owner->pipes;
  // Every slot has its share of turns in each call, so that a client that
  // never pauses neither holds the owner here nor starves the other slots.
  for (int32_t i = 0; i < server->slot_count; ++i) {
    server->slots[i].turns_left = kChunksPerSlot;
    server->slots[i].drained = 0;
  }
  server->listener_drained = 0;
  skip_idle_members(server);
  flush_refusals(server);
  bool work = true;
  while (work) {
    work = false;
    for (int32_t i = 0; i < server->slot_count; ++i) {
      server_slot_t* slot = &server->slots[i];
      uint32_t id = static_cast<uint32_t>(i);
      if (slot->turns_left == 0) continue;
      switch (slot->state) {
        case SLOT_UNINITIALIZED:
          // A deferred or exhausted slot is not work, so the pump cannot spin on it.
          if (listen_slot(server, slot)) {
            --slot->turns_left;
            work = true;
          }
          break;
        case SLOT_LISTENING:
          if (server->listener.handle != PLATFORM_INVALID_HANDLE && accept_into(owner, slot)) work = true;
          break;
        case SLOT_PIPE_CONNECTED:
          --slot->turns_left;
          slot->state = SLOT_ACTIVE;
          if (platform_wait_set_add(server->set_fd, slot->fd) != PLATFORM_IPC_OK ||
              !server_on_client_connected(owner, id)) {
            server_pipes_disconnect_client(server, id);
          } else {
            slot->disconnect_reported = 0;
          }
          work = true;
          break;
        case SLOT_ACTIVE: {
          if (slot->disconnect_reported || slot->drained) break;
          size_t length = 0;
          bool more = true;
          platform_ipc_result_t result =
              platform_pipe_receive_chunk(slot->fd, slot->buffer, sizeof(slot->buffer), &length, &more);
          if (result == PLATFORM_IPC_WOULD_BLOCK) break;
          --slot->turns_left;
          if (result == PLATFORM_IPC_OK) {
            slot->drained = more ? 0 : 1;
            // A refused client's slot listens again and waits for the next call.
            if (!server_on_client_data(owner, id, slot->buffer, length, callback, user)) slot->turns_left = 0;
          } else {
            slot->disconnect_reported = 1;
            // A broken connection stays readable; it must not wake the owner again.
            platform_wait_set_remove(server->set_fd, slot->fd);
            server_on_client_disconnected(owner, id, callback, user);
          }
          work = true;
          break;
        }
        default:
          break;
      }
    }
  }
}

}  // namespace transport
