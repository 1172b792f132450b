#include "integration/game_peers.h"

#include <cstdlib>

#include "platform/ipc.h"
#include "testsupport/control_pipe.h"
#include "testsupport/pipe_directory.h"

namespace integration {

namespace {

// Long enough for a loaded machine; the peers end by themselves after it.
const char kPeerSeconds[] = "300";

}  // namespace

// The control pipe is named apart from the trackers' "OVREN-" pipes, which
// the library's discovery opens; the process id keeps parallel tests apart
// where pipes share one namespace.
TrackerChild::TrackerChild(const TrackerChildOptions& options)
    : control_("sim-tracker-control-" + std::to_string(platform_process_id())) {
  std::vector<std::string> tracker = {SIM_TRACKER_PROGRAM,
                                      "--gaze-rate",
                                      std::to_string(options.gaze_rate_hz),
                                      "--presence-rate",
                                      std::to_string(options.presence_rate_hz),
                                      "--control",
                                      control_,
                                      "--seconds",
                                      kPeerSeconds};
  if (options.pipe_name.empty()) {
    tracker.push_back("--tcp");
    if (options.tcp_port) tracker.insert(tracker.end(), {"--tcp-port", std::to_string(options.tcp_port)});
    if (options.udp_port) tracker.insert(tracker.end(), {"--udp-port", std::to_string(options.udp_port)});
  } else {
    tracker.insert(tracker.end(), {"--pipe", options.pipe_name});
  }
  tracker_ = std::make_unique<Process>(tracker);
  if (!tracker_->running()) return;
  // The pipe's name may show a moment before it takes connections, so the
  // first request is repeated until it is answered.
  std::string ports;
  testsupport::wait_until([&] { return !(ports = call("ports")).empty(); }, std::chrono::seconds(10));
  char* rest = nullptr;
  tcp_port_ = static_cast<uint16_t>(std::strtoul(ports.c_str(), &rest, 10));
  udp_port_ = static_cast<uint16_t>(std::strtoul(rest, nullptr, 10));
  if (ports.empty()) return;
  if (!options.services_display_for.empty()) {
    std::vector<std::string> services = {SIM_SERVICES_PROGRAM, "--seconds", kPeerSeconds};
    const sim_services::DisplayAnswer display = sim_services::simulated_display();
    const std::string answer =
        display.display_name + "," + std::to_string(display.width_mm) + "," + std::to_string(display.height_mm);
    for (const std::string& url : options.services_display_for) {
      services.insert(services.end(), {"--display", url + "=" + answer});
    }
    if (options.services_head_rate_hz > 0) {
      services.insert(services.end(), {"--head-rate", std::to_string(options.services_head_rate_hz)});
    }
    services_ = std::make_unique<Process>(services);
    if (!services_->running() || !await_pipe("riventaservices", 10000)) return;
  }
  ready_ = true;
}

TrackerChild::~TrackerChild() {
  services_.reset();
  tracker_.reset();
}

std::string TrackerChild::call(const std::string& request) { return testsupport::control_call(control_, request); }

bool TrackerChild::burst(uint32_t count) { return call("burst " + std::to_string(count)) == "ok"; }
bool TrackerChild::drop() { return call("drop") == "ok"; }
uint32_t TrackerChild::connections() {
  return static_cast<uint32_t>(std::strtoul(call("connections").c_str(), nullptr, 10));
}

}  // namespace integration
