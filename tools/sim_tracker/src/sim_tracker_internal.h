// What the simulated tracker's sources share: a connection and its queue.
#ifndef TOOLS_SIM_TRACKER_SIM_TRACKER_INTERNAL_H
#define TOOLS_SIM_TRACKER_SIM_TRACKER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "platform/ipc.h"
#include "sim_tracker/sim_tracker.h"
#include "sim_wire.h"

namespace sim {

int64_t now_us();

// While a send queue waits, the loop comes back this often to move it on.
constexpr int32_t kQueueRetryMs = 2;
// A queue that grows past this is dropped at once, however it moves (a
// peer that reads, but slower than the streams come).
constexpr size_t kQueueLimitBytes = 64u << 20;

struct SimTracker::Conn {
  platform_handle_t read_fd = PLATFORM_INVALID_HANDLE;
  platform_handle_t write_fd = PLATFORM_INVALID_HANDLE;
  bool tcp = false;
  bool handshaken = false;
  uint32_t kind = 0;
  std::vector<uint8_t> input;
  // What this peer subscribed to.
  bool gaze = false;
  bool presence = false;
  std::vector<uint32_t> other;
  // Messages not yet taken by the peer (pipes keep each a message; on a
  // stream socket the front may be partly sent), and when it last took some.
  std::deque<std::vector<uint8_t>> queue;
  size_t front_sent = 0;
  size_t queued_bytes = 0;
  int64_t last_progress_us = 0;

  bool subscribed(uint32_t code) const {
    if (code == 1280) return gaze;
    if (code == 1284) return presence;
    return std::find(other.begin(), other.end(), code) != other.end();
  }
};

}  // namespace sim

#endif
