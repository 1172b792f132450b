// The services client's answers, fed as the services process would feed
// them: a simulated services process in this process answers every request
// with its frame rewritten by the input (initialize, display information and
// statistics answers). A watchdog drops the connections when the bytes leave
// the client waiting.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <vector>

#include "fuzz_support/fuzz_support.h"
#include "rvsp/ovren_middleware.h"
#include "sim_services/sim_services.h"

namespace {

std::unique_ptr<sim_services::Simulator> g_simulator;
std::unique_ptr<fuzz::Watchdog> g_watchdog;

void plan(sim_services::Request kind, fuzz::Input& input) {
  sim_services::AnswerRule rule;
  rule.request = kind;
  const std::vector<uint8_t> edits = input.piece(48);
  rule.rewrite = [edits](std::vector<uint8_t>& frame) { fuzz::rewrite(frame, edits); };
  g_simulator->add_rule(rule);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::use_private_pipe_directory();
  g_simulator.reset(new sim_services::Simulator());
  if (!g_simulator->start()) abort();
  sim_services::DisplayAnswer display;
  display.display_name = "DISPLAY";
  display.width_mm = 527;
  display.height_mm = 296;
  g_simulator->set_display("fuzz-device", display);
  g_watchdog.reset(new fuzz::Watchdog(std::chrono::milliseconds(100), [] { g_simulator->drop_connections(); }));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  fuzz::Armed armed(*g_watchdog);
  plan(sim_services::Request::initialize, input);
  ovren_middleware_api_t* api = nullptr;
  if (ovren_middleware_api_create(nullptr, nullptr, &api) == OVREN_MIDDLEWARE_ERROR_NO_ERROR) {
    for (int budget = 0; budget < 16 && !input.empty(); ++budget) {
      if (input.byte() & 1) {
        plan(sim_services::Request::statistics, input);
        ovren_middleware_statistics_t statistics = {"fuzz", "value"};
        ovren_middleware_send_statistics(api, &statistics);
      } else {
        // The display query opens a connection of its own.
        plan(sim_services::Request::initialize, input);
        plan(sim_services::Request::display_info, input);
        ovren_middleware_display_info_t info;
        ovren_middleware_get_display_info(api, "fuzz-device", &info);
      }
      g_simulator->clear_rules();
    }
    ovren_middleware_api_destroy(api);
  }
  g_simulator->clear_rules();
  return 0;
}
