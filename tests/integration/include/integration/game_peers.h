// The peers a game needs on this machine, for the game-level integration
// tests: the simulated tracker, and when asked the simulated services process
// (it names the tracker's display), each a program of its own, so that their
// work never mixes with the library's. The tracker is driven over a control
// pipe.
#ifndef TESTS_INTEGRATION_GAME_PEERS_H
#define TESTS_INTEGRATION_GAME_PEERS_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/processes.h"
#include "sim_services/sim_services.h"

namespace integration {

struct TrackerChildOptions {
  std::string pipe_name;  // empty: loopback TCP only (ports in tcp_port/udp_port)
  // With loopback TCP: the ports to listen on, 0 for any free one.
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
  uint32_t gaze_rate_hz = 0;
  uint32_t presence_rate_hz = 0;
  // Also runs the simulated services process, naming the display for these
  // device URLs, and pushing head poses at this rate when it is not 0.
  std::vector<std::string> services_display_for;
  uint32_t services_head_rate_hz = 0;
};

class TrackerChild {
 public:
  explicit TrackerChild(const TrackerChildOptions& options);
  ~TrackerChild();
  TrackerChild(const TrackerChild&) = delete;
  TrackerChild& operator=(const TrackerChild&) = delete;

  bool running() const { return ready_; }
  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port() const { return udp_port_; }
  // Sends count gaze packets at once; returns when they are out.
  bool burst(uint32_t count);
  // Closes every connection (the tracker takes new ones at once).
  bool drop();
  // The data connections the tracker has taken so far; 0 when it did not
  // answer.
  uint32_t connections();

 private:
  // One control request; the answer, or empty when none came.
  std::string call(const std::string& request);
  std::string control_;
  std::unique_ptr<Process> tracker_;
  std::unique_ptr<Process> services_;
  bool ready_ = false;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;
};

}  // namespace integration

#endif
