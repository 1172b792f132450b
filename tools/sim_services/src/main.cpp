// The simulated services process as a program: serves until its time is up,
// then lists the statistics it received.
//
//   sim_services [--seconds N] [--endpoint NAME] [--connections N]
//                [--no-display-info] [--display URL=TEXT,WIDTH_MM,HEIGHT_MM]...
//                [--head-rate HZ]
//
// --connections is how many connections the endpoint takes at once (default
// 64); each game holds several.
// --head-rate pushes a head turning slowly left and right to every client
// that started head pose.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim_services/sim_services.h"

namespace {

// Returns the exit status for a bad command line, so that main can end with it directly. It is 2,
// which sets it apart from the 1 returned when the endpoint cannot be opened.
int usage() {
  std::fprintf(stderr,
               "usage: sim_services [--seconds N] [--endpoint NAME] [--connections N]\n"
               "                    [--no-display-info] [--display URL=TEXT,WIDTH_MM,HEIGHT_MM]...\n"
               "                    [--head-rate HZ]\n");
  return 2;
}

// Splits at the first '=' and at the first two commas after it, so "cam=LAB,527,296" gives the URL
// "cam", the text "LAB", width 527 and height 296. The URL ends at its first '=' and may not be
// empty; the text may be empty but cannot hold a comma. On false neither output has been written.
bool parse_display(const std::string& option, std::string* url, sim_services::DisplayAnswer* answer) {
  const size_t equals = option.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  const size_t first = option.find(',', equals);
  // Without a first comma npos is passed on, so the one test below catches either comma missing.
  const size_t second = first == std::string::npos ? first : option.find(',', first + 1);
  if (second == std::string::npos) return false;
  *url = option.substr(0, equals);
  answer->display_name = option.substr(equals + 1, first - equals - 1);
  answer->width_mm = static_cast<uint32_t>(std::strtoul(option.c_str() + first + 1, nullptr, 10));
  answer->height_mm = static_cast<uint32_t>(std::strtoul(option.c_str() + second + 1, nullptr, 10));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 60;
  std::string endpoint = "riventaservices";
  bool display_info = true;
  long head_rate = 0;
  long connections = sim_services::kDefaultMaxConnections;
  std::vector<std::pair<std::string, sim_services::DisplayAnswer>> displays;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--seconds" && has_value) {
      seconds = std::strtol(argv[++i], nullptr, 10);
      if (seconds <= 0) return usage();
    } else if (arg == "--endpoint" && has_value) {
      endpoint = argv[++i];
    } else if (arg == "--connections" && has_value) {
      connections = std::strtol(argv[++i], nullptr, 10);
      if (connections <= 0 || connections > 1024) return usage();
    } else if (arg == "--head-rate" && has_value) {
      head_rate = std::strtol(argv[++i], nullptr, 10);
      if (head_rate <= 0) return usage();
    } else if (arg == "--no-display-info") {
      display_info = false;
    } else if (arg == "--display" && has_value) {
      std::pair<std::string, sim_services::DisplayAnswer> display;
      if (!parse_display(argv[++i], &display.first, &display.second)) return usage();
      displays.push_back(display);
    } else {
      return usage();
    }
  }

  sim_services::Simulator simulator(endpoint, static_cast<int>(connections));
  // set_capabilities replaces the whole set, so the other defaults are set again here and only
  // capability_2 stays off.
  if (!display_info) {
    rvsp_capabilities_t capabilities{};
    capabilities.capability_1 = 1;
    capabilities.capability_3 = 1;
    capabilities.capability_13 = 1;
    simulator.set_capabilities(capabilities);
  }
  for (const auto& display : displays) simulator.set_display(display.first, display.second);
  if (!simulator.start()) {
    std::fprintf(stderr, "sim_services: cannot serve \"%s\" in the pipe directory\n", endpoint.c_str());
    return 1;
  }
  std::printf("sim_services: serving \"%s\" for %ld s\n", endpoint.c_str(), seconds);
  std::fflush(stdout);
  if (head_rate > 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const auto period = std::chrono::microseconds(1000000 / head_rate);
    sim_services::HeadPose pose;
    pose.position[2] = 600.0f;
    // Each step is counted from the planned time, not from the end of the push, so time spent
    // pushing does not add up to drift. After a late push the sleep ends at once and the loop
    // catches up.
    for (auto next = std::chrono::steady_clock::now(); next < end; next += period) {
      pose.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(next.time_since_epoch()).count();
      // The phase is the time in seconds: the value swings between -0.3 and 0.3 and repeats about
      // every 6.28 s.
      pose.rotation[1] = 0.3f * static_cast<float>(std::sin(static_cast<double>(pose.timestamp_us) / 1e6));
      simulator.push_head_pose(pose);
      std::this_thread::sleep_until(next + period);  // the push rate
    }
  } else {
    // The condition never holds, so this waits out the full time while the serving thread goes on
    // working.
    simulator.wait_for([](const sim_services::Simulator&) { return false; }, std::chrono::seconds(seconds));
  }
  // The serving thread has ended once stop returns, so the list below is complete; stopping keeps
  // the records.
  simulator.stop();
  for (const auto& record : simulator.statistics()) {
    std::printf("statistics: \"%s\" = \"%s\"\n", record.name.c_str(), record.value.c_str());
  }
  return 0;
}
