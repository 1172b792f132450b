// The simulated tracker's connections: what goes out on them, queued per
// connection, and the flood.
#include "sim_tracker_internal.h"

#include <algorithm>

#include "platform/ipc.h"

namespace sim {

// Sends answers and stream data over pipes and sockets, with a queue per connection so that a
// client that does not read holds up only itself. An answer goes through answer, send_packet and
// send_bytes into the queue, and flush writes as much of it as the connection accepts. flood_tick
// writes directly, but only to a connection whose queue is empty, so the order of bytes is kept. A
// closed connection stays in conns_ and is known by its invalid write_fd, which the senders check
// before they write.
void SimTracker::close_conn(Conn& conn) {
  if (conn.write_fd != conn.read_fd) platform_handle_close(&conn.write_fd);
  platform_handle_close(&conn.read_fd);
  // A handle that serves both directions is closed once, through read_fd, so write_fd would still
  // hold the old value here.
  conn.write_fd = PLATFORM_INVALID_HANDLE;
  conn.queue.clear();
  conn.front_sent = conn.queued_bytes = 0;
  // Held answers point at their connection; those of this one are dropped so that release_held
  // does not send them later.
  for (auto it = held_.begin(); it != held_.end();) {
    it = it->first == &conn ? held_.erase(it) : it + 1;
  }
}

void SimTracker::send_bytes(Conn& conn, const uint8_t* bytes, size_t size) {
  if (conn.write_fd == PLATFORM_INVALID_HANDLE) return;
  // The stall time counts from when the queue stops being empty, so an idle period before it does
  // not count.
  if (conn.queue.empty()) conn.last_progress_us = stall_clock_us();
  conn.queue.emplace_back(bytes, bytes + size);
  conn.queued_bytes += size;
  flush(conn);
}

void SimTracker::flush(Conn& conn) {
  while (!conn.queue.empty() && conn.write_fd != PLATFORM_INVALID_HANDLE) {
    const std::vector<uint8_t>& front = conn.queue.front();
    platform_ipc_result_t result;
    size_t sent = 0;
    if (conn.tcp) {
      result =
          platform_socket_send(conn.write_fd, front.data() + conn.front_sent, front.size() - conn.front_sent, &sent);
    } else {
      // A pipe message goes out whole or not at all, so success means all of it was sent. A socket
      // may take a part, and front_sent remembers where to go on.
      result = platform_pipe_send(conn.write_fd, front.data(), front.size());
      sent = front.size();
    }
    if (result == PLATFORM_IPC_WOULD_BLOCK) break;
    if (result != PLATFORM_IPC_OK) {
      // This empties the queue that front refers into, so nothing below may run afterwards.
      close_conn(conn);
      return;
    }
    conn.last_progress_us = stall_clock_us();
    conn.front_sent += sent;
    if (conn.front_sent < front.size()) continue;
    // front refers to the queue's first element, so its size has to be taken off before the pop.
    conn.queued_bytes -= front.size();
    conn.front_sent = 0;
    conn.queue.pop_front();
  }
  if (conn.queue.empty()) return;
  const int64_t limit_us = static_cast<int64_t>(options_.send_stall_limit_ms) * 1000;
  // Reached only when data is left over. The connection is closed if too many bytes wait or if
  // nothing has moved for the whole limit; a limit of 2000 ms is 2000000 us here.
  if (conn.queued_bytes > kQueueLimitBytes || stall_clock_us() - conn.last_progress_us >= limit_us) close_conn(conn);
}

void SimTracker::send_packet(Conn& conn, const std::vector<uint8_t>& bytes) {
  if (!split_) {
    if (conn.tcp) {
      send_bytes(conn, bytes.data(), bytes.size());
      return;
    }
    // Pipes carry at most 4096 bytes a message.
    for (size_t done = 0; done < bytes.size(); done += 4096) {
      send_bytes(conn, bytes.data() + done, std::min<size_t>(4096, bytes.size() - done));
    }
    return;
  }
  // In split mode pieces of 7 bytes go out on either transport: 20 bytes become 7, 7 and 6. On a
  // pipe each piece is a message of its own.
  for (size_t done = 0; done < bytes.size(); done += 7) {
    send_bytes(conn, bytes.data() + done, std::min<size_t>(7, bytes.size() - done));
  }
}

// A stream_code of 0 skips the subscription check, so the bytes reach each open connection of kind
// 1.
void SimTracker::send_to_data(const std::vector<uint8_t>& bytes, uint32_t stream_code) {
  std::vector<uint8_t> stamped;
  const std::vector<uint8_t>* out = &bytes;
  if (stamp_streams_ && bytes.size() >= 24 && be32_at(bytes.data()) == kStream) {
    stamped = bytes;
    // Writes the last request's transaction id over bytes 4 to 7, highest byte first: 0x01020304
    // becomes 1, 2, 3, 4. Only the packet at the start of the buffer is stamped.
    for (int i = 0; i < 4; ++i) stamped[4 + i] = static_cast<uint8_t>(last_transaction_id_ >> (24 - 8 * i));
    out = &stamped;
  }
  for (auto& conn : conns_) {
    if (conn->kind != 1 || conn->write_fd == PLATFORM_INVALID_HANDLE) continue;
    if (stream_code != 0 && !conn->subscribed(stream_code)) continue;
    send_packet(*conn, *out);
  }
}

bool SimTracker::any_subscribed(uint32_t code) const {
  for (const auto& conn : conns_) {
    if (conn->kind == 1 && conn->write_fd != PLATFORM_INVALID_HANDLE && conn->subscribed(code)) return true;
  }
  return false;
}

void SimTracker::answer(Conn& conn, uint32_t code, uint32_t transaction_id, const std::vector<uint8_t>& fields,
                        uint32_t error_word) {
  std::vector<uint8_t> bytes = packet(kResponse, transaction_id, code, error_word, fields, true);
  // The rewrite applies to one answer and comes before the stall check, so an answer that is held
  // back has already been changed.
  if (rewrite_) {
    rewrite_(bytes);
    rewrite_ = nullptr;
  }
  // Returns before the bundle is looked at, so a requested bundle waits for the next answer that
  // is not held.
  if (stall_) {
    held_.emplace_back(&conn, std::move(bytes));
    return;
  }
  if (bundle_ > 0) {
    std::vector<uint8_t> message;
    auto presence = [&] {
      std::vector<uint8_t> p = presence_packet(device_time_us());
      message.insert(message.end(), p.begin(), p.end());
    };
    // A bundle_ of 2 gives two presence packets, the answer, and two more. They go out through one
    // send_bytes call, so split mode does not cut them.
    for (uint32_t i = 0; i < bundle_; ++i) presence();
    message.insert(message.end(), bytes.begin(), bytes.end());
    for (uint32_t i = 0; i < bundle_; ++i) presence();
    bundle_ = 0;
    send_bytes(conn, message.data(), message.size());
    return;
  }
  send_packet(conn, bytes);
}

// Returns the write handle of a connection that could take no more, the last one found if there
// are several, or the invalid handle if none was full.
platform_handle_t SimTracker::flood_tick() {
  if (flood_ == Flood::kNone) return PLATFORM_INVALID_HANDLE;
  platform_handle_t full_fd = PLATFORM_INVALID_HANDLE;
  for (auto& conn : conns_) {
    if (conn->kind != 1 || conn->write_fd == PLATFORM_INVALID_HANDLE) continue;
    // Behind its queue, so that answers and the flood keep their order.
    if (!conn->queue.empty()) {
      full_fd = conn->write_fd;
      continue;
    }
    // Bounded, so that requests are still read between the passes.
    for (int i = 0; i < 256; ++i) {
      platform_ipc_result_t result;
      if (flood_ == Flood::kEmpty) {
        // Zero bytes on a stream socket carry nothing, so the empty flood is for pipes only.
        if (conn->tcp) break;
        result = platform_pipe_send(conn->write_fd, flood_message_.data(), 0);
      } else if (conn->tcp) {
        // A stream socket may take part of the message; its rest is queued,
        // before any answer, so that the stream stays in step.
        size_t sent = 0;
        result = platform_socket_send(conn->write_fd, flood_message_.data(), flood_message_.size(), &sent);
        if (result == PLATFORM_IPC_OK && sent < flood_message_.size()) {
          send_bytes(*conn, flood_message_.data() + sent, flood_message_.size() - sent);
          break;
        }
      } else {
        result = platform_pipe_send(conn->write_fd, flood_message_.data(), flood_message_.size());
      }
      if (result == PLATFORM_IPC_WOULD_BLOCK) {
        full_fd = conn->write_fd;
        break;
      }
      if (result != PLATFORM_IPC_OK) {
        close_conn(*conn);
        break;
      }
    }
  }
  return full_fd;
}

}  // namespace sim
