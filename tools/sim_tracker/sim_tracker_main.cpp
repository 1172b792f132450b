// Runs a simulated legacy tracker until its time is up.
//   sim_tracker [--pipe NAME] [--tcp] [--tcp-port N] [--udp-port N]
//               [--version HEX] [--realm-key-file PATH] [--gaze-rate HZ]
//               [--presence-rate HZ] [--seconds N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim_tracker.h"

// Builds the tracker's options from the command line, starts the tracker, lets it run for a fixed
// time and stops it. Command-line and key file errors end with exit code 2 before anything is
// started, and a failed start ends with 1. The main thread only sleeps between start and stop.
int main(int argc, char** argv) {
  sim::Options options;
  options.gaze_rate_hz = 60;
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Null for the last argument, so an option that needs a value but has none falls through to
    // the usage text.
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
    } else if (value && arg == "--seconds") {
      seconds = atoi(value), ++i;
    } else if (value && arg == "--realm-key-file") {
      FILE* file = fopen(value, "rb");
      char key[64] = {};
      // Takes at most 32 characters and stops at white space, so a line end in the file does not
      // become part of the key.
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
      fprintf(stderr, "usage: sim_tracker [--pipe NAME] [--tcp] [--tcp-port N] [--udp-port N] [--version HEX]\n"
                      "                   [--realm-key-file PATH] [--gaze-rate HZ] [--presence-rate HZ] [--seconds N]\n");
      return 2;
    }
  }
  // With neither a pipe name nor TCP chosen there would be nothing to listen on.
  if (options.pipe_name.empty() && !options.tcp) options.pipe_name = "simulated";
  sim::SimTracker tracker(options);
  if (!tracker.start()) {
    fprintf(stderr, "sim_tracker: cannot listen\n");
    return 1;
  }
  if (!options.pipe_name.empty()) printf("listening on pipe OVREN-%s\n", options.pipe_name.c_str());
  if (options.tcp) printf("listening on TCP port %u, time sync on UDP port %u\n", tracker.tcp_port(), tracker.udp_port());
  // Output that goes to a file or pipe is buffered; without the flush a waiting parent process
  // would not see these lines until the sleep is over.
  fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  tracker.stop();
  return 0;
}
