// Runs a simulated legacy tracker until its time is up or it is asked to
// stop.
//   sim_tracker [--pipe NAME] [--tcp] [--tcp-port N] [--udp-port N]
//               [--version HEX] [--realm-key-file PATH] [--gaze-rate HZ]
//               [--presence-rate HZ] [--seconds N] [--control NAME]
//
// --control serves a test on the pipe NAME, one request a connection:
// "ports" answers "<tcp port> <udp port>", "connections" the number of data
// connections taken so far, "burst N" sends N gaze packets at once and "drop"
// closes every connection, each answering "ok" when done.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/clock.h"
#include "platform/spawn.h"
#include "sim_tracker/sim_tracker.h"
#include "testsupport/control_pipe.h"

namespace {

std::string answer_to(sim::SimTracker& tracker, const std::string& request) {
  if (request == "ports") return std::to_string(tracker.tcp_port()) + " " + std::to_string(tracker.udp_port());
  if (request == "connections") return std::to_string(tracker.data_connections());
  if (request == "drop") {
    tracker.drop_connections();
    return "ok";
  }
  if (request.rfind("burst ", 0) == 0) {
    tracker.send_gaze_burst(static_cast<uint32_t>(strtoul(request.c_str() + 6, nullptr, 10)));
    return "ok";
  }
  return "unknown request";
}

}  // namespace

int main(int argc, char** argv) {
  sim::Options options;
  options.gaze_rate_hz = 60;
  int seconds = 60;
  std::string control;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--tcp") {
      options.tcp = true;
    } else if (value && arg == "--pipe") {
      options.pipe_name = value, ++i;
    } else if (value && arg == "--tcp-port") {
      options.tcp_port = static_cast<uint16_t>(atoi(value)), ++i;
    } else if (value && arg == "--udp-port") {
      options.udp_port = static_cast<uint16_t>(atoi(value)), ++i;
    } else if (value && arg == "--version") {
      options.protocol_version = static_cast<uint32_t>(strtoul(value, nullptr, 16)), ++i;
    } else if (value && arg == "--gaze-rate") {
      options.gaze_rate_hz = static_cast<uint32_t>(atoi(value)), ++i;
    } else if (value && arg == "--presence-rate") {
      options.presence_rate_hz = static_cast<uint32_t>(atoi(value)), ++i;
    } else if (value && arg == "--control") {
      control = value, ++i;
    } else if (value && arg == "--seconds") {
      seconds = atoi(value), ++i;
    } else if (value && arg == "--realm-key-file") {
      FILE* file = fopen(value, "rb");
      char key[64] = {};
      if (!file || fscanf(file, "%32s", key) != 1) {
        fprintf(stderr, "cannot read the realm key from %s\n", value);
        if (file) fclose(file);
        return 2;
      }
      fclose(file);
      options.realm_key = key;
      options.realm_required = true;
      ++i;
    } else {
      fprintf(stderr,
              "usage: sim_tracker [--pipe NAME] [--tcp] [--tcp-port N] [--udp-port N] [--version HEX]\n"
              "                   [--realm-key-file PATH] [--gaze-rate HZ] [--presence-rate HZ] [--seconds N]\n"
              "                   [--control NAME]\n");
      return 2;
    }
  }
  if (options.pipe_name.empty() && !options.tcp) options.pipe_name = "simulated";
  platform_stop_watch();
  sim::SimTracker tracker(options);
  if (!tracker.start()) {
    fprintf(stderr, "sim_tracker: cannot listen\n");
    return 1;
  }
  if (!options.pipe_name.empty()) printf("listening on pipe OVREN-%s\n", options.pipe_name.c_str());
  if (options.tcp)
    printf("listening on TCP port %u, time sync on UDP port %u\n", tracker.tcp_port(), tracker.udp_port());
  testsupport::ControlPipe listener;
  if (!control.empty() && !listener.listen(control)) {
    fprintf(stderr, "sim_tracker: cannot listen on the control pipe %s\n", control.c_str());
    tracker.stop();
    return 1;
  }
  fflush(stdout);
  const uint64_t end = platform_monotonic_us() + static_cast<uint64_t>(seconds > 0 ? seconds : 0) * 1000000u;
  while (!platform_stop_requested() && platform_monotonic_us() < end) {
    // Short waits, so that a stop request is seen soon.
    if (control.empty()) {
      platform_sleep_ms(20);
    } else {
      listener.serve([&](const std::string& request) { return answer_to(tracker, request); }, 20);
    }
  }
  tracker.stop();
  return 0;
}
