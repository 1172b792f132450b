// The peers a game needs on this machine, for the game-level integration
// tests: the simulated tracker, and when asked the simulated services process
// (it names the tracker's display), in a child process of their own, started
// before any thread of the test exists and driven over a control pipe, so
// that their work never mixes with the library's.
#ifndef TESTS_INTEGRATION_GAME_PEERS_H
#define TESTS_INTEGRATION_GAME_PEERS_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "sim_services/sim_services.h"

namespace integration {

// The display the simulated services process names for a tracker: the
// headless machine's one monitor.
sim_services::DisplayAnswer simulated_display();

struct TrackerChildOptions {
  std::string pipe_name;  // empty: loopback TCP only (ports in tcp_port/udp_port)
  uint32_t gaze_rate_hz = 0;
  uint32_t presence_rate_hz = 0;
  // Also serves the simulated services process from the child, naming the
  // display for these device URLs.
  std::vector<std::string> services_display_for;
};

class TrackerChild {
 public:
  explicit TrackerChild(const TrackerChildOptions& options);
  ~TrackerChild();
  TrackerChild(const TrackerChild&) = delete;
  TrackerChild& operator=(const TrackerChild&) = delete;

  bool running() const { return pid_ > 0 && ready_; }
  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port() const { return udp_port_; }
  // Sends count gaze packets at once; returns when they are out.
  bool burst(uint32_t count);
  // Closes every connection (the tracker takes new ones at once).
  bool drop();

 private:
  bool command(char what, uint32_t value);
  pid_t pid_ = -1;
  int control_ = -1;
  int answers_ = -1;
  bool ready_ = false;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;
};

}  // namespace integration

#endif
