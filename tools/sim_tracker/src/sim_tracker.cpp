// The simulated legacy tracker. Everything runs on one thread of its own;
// the control calls take the same lock. Each connection has its own
// subscriptions and its own send queue, so that one game's peer that does
// not read stalls nobody else: a queue that makes no progress for a while is
// dropped with its connection.
#include "sim_tracker_internal.h"

#include <string.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/ipc.h"

namespace sim {

// Signed, so that a due time already past gives a negative wait in run() instead of a huge one.
int64_t now_us() { return static_cast<int64_t>(platform_monotonic_us()); }

SimTracker::SimTracker(const Options& options) : options_(options) {
  gaze_rate_hz_ = options.gaze_rate_hz;
  realm_open_ = options.realm_open;
  calibration_ = {0xca, 0x11, 0xb0, 0x0b};
}

SimTracker::~SimTracker() { stop(); }

// Opens everything before the thread starts, so after a true return clients can connect and the
// ports are known. On a failure the handles opened so far stay open until stop(), which the
// destructor also calls.
bool SimTracker::start() {
  if (platform_event_create(&wake_fd_) != PLATFORM_IPC_OK) return false;
  if (!options_.pipe_name.empty()) {
    if (platform_pipe_listen(("OVREN-" + options_.pipe_name).c_str(), 8, &pipe_listener_) != PLATFORM_IPC_OK) {
      return false;
    }
  }
  if (options_.tcp) {
    if (platform_socket_bind_loopback(options_.tcp_port, PLATFORM_SOCKET_STREAM, &tcp_fd_, &tcp_port_) !=
            PLATFORM_IPC_OK ||
        platform_socket_bind_loopback(options_.udp_port, PLATFORM_SOCKET_DATAGRAM, &udp_fd_, &udp_port_) !=
            PLATFORM_IPC_OK) {
      return false;
    }
  }
  // Must be set before the thread exists: run() leaves its loop as soon as it reads false.
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

// The exchange lets one caller alone do the join. The event ends the thread's wait early, and the
// join comes before the lock because the thread takes mutex_ on its way out of a pass; joining
// with it held would deadlock.
void SimTracker::stop() {
  if (running_.exchange(false)) {
    platform_event_signal(wake_fd_);
    thread_.join();
  }
  // Outside the test above, so that the handles of a start() that failed halfway are closed too.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& conn : conns_) close_conn(*conn);
  conns_.clear();
  platform_pipe_listener_close(&pipe_listener_);
  platform_handle_close(&tcp_fd_);
  platform_handle_close(&udp_fd_);
  platform_handle_close(&wake_fd_);
}

// Samples and time sync replies both take their time from here, so a client that applies the
// synced offset finds the two in agreement.
int64_t SimTracker::device_time_us() const { return now_us() + options_.clock_offset_us; }

int64_t SimTracker::stall_clock_us() const { return static_cast<int64_t>(platform_clock_now_us(options_.stall_clock)); }

// Fills the reply and returns true if it is to be sent. The caller holds mutex_. A request of 18
// bytes is counted even when its reply is then dropped, so a test can wait for requests that get
// no answer.
bool SimTracker::timesync_reply(const uint8_t* request, size_t length, uint8_t reply[18]) {
  if (length != 18) return false;
  ++timesync_requests_;
  changed_.notify_all();
  if (timesync_drop_ > 0) {
    --timesync_drop_;
    return false;
  }
  memset(reply, 0, 18);
  const int64_t device = device_time_us();
  put_le32(reply, 1);
  // Echoes the request's second word so the client can match the reply; with timesync_wrong_ set,
  // 7 comes back as 1007. The flag is cleared below, so it spoils one reply.
  put_le32(reply + 4, le32_at(request + 4) + (timesync_wrong_ ? 1000 : 0));
  // Seconds and the microseconds left over: 12345678 us goes out as 12 and 345678.
  put_le32(reply + 8, static_cast<uint32_t>(device / 1000000));
  put_le32(reply + 12, static_cast<uint32_t>(device % 1000000));
  timesync_wrong_ = false;
  return true;
}

// Each pass collects the handles under the lock, waits without it, then takes it again to accept
// clients, answer time sync, move the queues, read requests, remove closed connections and send
// what is due. The control calls get in during the waits.
void SimTracker::run() {
  uint8_t buffer[65536];
  while (running_) {
    std::vector<platform_handle_t> fds{wake_fd_};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pipe_listener_.handle != PLATFORM_INVALID_HANDLE) fds.push_back(pipe_listener_.handle);
      if (tcp_fd_ != PLATFORM_INVALID_HANDLE) fds.push_back(tcp_fd_);
      if (udp_fd_ != PLATFORM_INVALID_HANDLE) fds.push_back(udp_fd_);
      for (auto& conn : conns_) {
        if (conn->read_fd != PLATFORM_INVALID_HANDLE) fds.push_back(conn->read_fd);
      }
    }
    int32_t timeout_ms = 20;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (flood_ != Flood::kNone) timeout_ms = 0;
      for (const auto& conn : conns_) {
        // The wait below watches for input only, so room in a peer's queue would not end it; a
        // short timeout makes the loop try again.
        if (!conn->queue.empty() && timeout_ms > kQueueRetryMs) timeout_ms = kQueueRetryMs;
      }
      if (gaze_rate_hz_ > 0 && any_subscribed(1280)) {
        // Whole milliseconds, rounded down: 5400 us left waits 5 ms, and 900 us left waits 0, so
        // the loop turns without sleeping until the sample is due.
        int64_t wait = (next_gaze_us_ - now_us()) / 1000;
        timeout_ms = wait < 0 ? 0 : (wait < timeout_ms ? static_cast<int32_t>(wait) : timeout_ms);
      }
      if (options_.presence_rate_hz > 0 && any_subscribed(1284)) {
        int64_t wait = (next_presence_us_ - now_us()) / 1000;
        if (wait < timeout_ms) timeout_ms = wait < 0 ? 0 : static_cast<int32_t>(wait);
      }
    }
    size_t ready = 0;
    platform_wait_readable(fds.data(), fds.size(), timeout_ms, &ready);
    // Reset before the state is read under the lock, so that a signal raised later still ends the
    // next wait. Which handles were ready does not matter: every source below is tried until it
    // has nothing more.
    platform_event_reset(wake_fd_);
    platform_handle_t full_fd = PLATFORM_INVALID_HANDLE;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // New pipe clients: their first message names their own pipe.
      platform_handle_t fd = PLATFORM_INVALID_HANDLE;
      while (pipe_listener_.handle != PLATFORM_INVALID_HANDLE &&
             platform_pipe_accept(pipe_listener_.handle, &fd) == PLATFORM_IPC_OK) {
        auto conn = std::make_unique<Conn>();
        conn->read_fd = fd;
        if (platform_pipe_check_peer(fd, 0) != PLATFORM_IPC_OK) {
          close_conn(*conn);
          continue;
        }
        conns_.push_back(std::move(conn));
      }
      while (tcp_fd_ != PLATFORM_INVALID_HANDLE && platform_socket_accept(tcp_fd_, &fd) == PLATFORM_IPC_OK) {
        auto conn = std::make_unique<Conn>();
        // A socket carries both directions, so it needs no handshake and is a data connection from
        // the start; a pipe client gets its write_fd from its first message.
        conn->read_fd = conn->write_fd = fd;
        conn->tcp = true;
        conn->handshaken = true;
        conn->kind = 1;
        ++data_connections_;
        conns_.push_back(std::move(conn));
        changed_.notify_all();
      }
      // Time sync over UDP.
      for (;;) {
        if (udp_fd_ == PLATFORM_INVALID_HANDLE) break;
        size_t length = 0;
        platform_socket_address_t from;
        if (platform_socket_receive_from(udp_fd_, buffer, sizeof(buffer), &length, &from) != PLATFORM_IPC_OK) break;
        uint8_t reply[18];
        if (timesync_reply(buffer, length, reply)) platform_socket_send_to(udp_fd_, reply, sizeof(reply), &from);
      }
      for (auto& conn : conns_) flush(*conn);
      for (auto& conn : conns_) {
        while (conn->read_fd != PLATFORM_INVALID_HANDLE) {
          size_t length = 0;
          platform_ipc_result_t got = conn->tcp ? platform_socket_receive(conn->read_fd, PLATFORM_SOCKET_STREAM, buffer,
                                                                          sizeof(buffer), &length)
                                                : platform_pipe_receive(conn->read_fd, buffer, sizeof(buffer), &length);
          if (got == PLATFORM_IPC_WOULD_BLOCK) break;
          if (got != PLATFORM_IPC_OK) {
            close_conn(*conn);
            break;
          }
          if (!conn->handshaken) {
            // {u32 service kind, client pipe name}
            if (length < 5) {
              close_conn(*conn);
              break;
            }
            conn->kind = le32_at(buffer);
            // The search for the terminator stops at the end of the message, so a name without one
            // does not read on into old buffer contents.
            std::string name(reinterpret_cast<const char*>(buffer + 4),
                             strnlen(reinterpret_cast<const char*>(buffer + 4), length - 4));
            if (platform_pipe_open(name.c_str(), 3, 1000, &conn->write_fd) != PLATFORM_IPC_OK) {
              close_conn(*conn);
              break;
            }
            conn->handshaken = true;
            if (conn->kind == 1) ++data_connections_;
            changed_.notify_all();
            continue;
          }
          // On a connection of kind 3 each message is a time sync request by itself and never
          // enters the packet buffer.
          if (conn->kind == 3) {
            uint8_t reply[18];
            if (timesync_reply(buffer, length, reply)) send_bytes(*conn, reply, sizeof(reply));
            continue;
          }
          conn->input.insert(conn->input.end(), buffer, buffer + length);
          // Reads need not match packets: one may bring half a packet or several. The 24-byte
          // header holds the payload length at offset 20, so a length of 11 makes 35 bytes, and
          // with 30 in hand the rest is awaited.
          while (conn->input.size() >= 24) {
            size_t total = 24 + be32_at(conn->input.data() + 20);
            if (conn->input.size() < total) break;
            // Copied out and erased first, so handle_packet() works on bytes that do not depend on
            // the input buffer.
            std::vector<uint8_t> one(conn->input.begin(), conn->input.begin() + static_cast<long>(total));
            conn->input.erase(conn->input.begin(), conn->input.begin() + static_cast<long>(total));
            handle_packet(*conn, one.data(), one.size());
          }
        }
      }
      // A closed connection stays in the list, marked by its invalid read_fd, until here, so the
      // loops above never erase while they walk it.
      for (auto it = conns_.begin(); it != conns_.end();) {
        it = (*it)->read_fd == PLATFORM_INVALID_HANDLE ? conns_.erase(it) : it + 1;
      }
      stream_tick(now_us());
      full_fd = flood_tick();
    }
    // A flooded peer that is behind: wait for room without the lock, so that
    // the control calls get their turn.
    if (full_fd != PLATFORM_INVALID_HANDLE) platform_wait_writable(full_fd, 1);
  }
}

// For callers outside the thread. Code that already holds mutex_ must use any_subscribed(), as the
// mutex is not recursive.
bool SimTracker::subscribed(uint32_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return any_subscribed(code);
}

uint32_t SimTracker::request_count(uint32_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(code);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<Request> SimTracker::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

uint32_t SimTracker::data_connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_connections_;
}

// Counts what is open now, while data_connections() counts what was ever taken. A pipe client
// counts once its own pipe could be opened.
uint32_t SimTracker::open_data_connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t open = 0;
  for (const auto& conn : conns_) open += conn->kind == 1 && conn->write_fd != PLATFORM_INVALID_HANDLE ? 1 : 0;
  return open;
}

uint32_t SimTracker::timesync_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timesync_requests_;
}

uint64_t SimTracker::gaze_packets_sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gaze_sent_;
}

bool SimTracker::realm_opened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return realm_open_;
}

// The count is a total, not the number of new requests, so a total already reached returns at
// once. The lock is released while waiting, which lets the thread go on; false means the time ran
// out.
bool SimTracker::wait_for_requests(uint32_t code, uint32_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    auto it = counts_.find(code);
    return it != counts_.end() && it->second >= count;
  });
}

bool SimTracker::wait_for_data_connections(uint32_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return data_connections_ >= count; });
}

}  // namespace sim
