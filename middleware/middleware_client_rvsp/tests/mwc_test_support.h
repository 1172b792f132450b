// Shared fixtures of the middleware-client tests: a fresh pipe directory,
// a known display table, the simulated services process, a recording log and
// the failing test allocator.
#ifndef MWC_TEST_SUPPORT_H
#define MWC_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/display.h"
#include "rvsp/ovren_middleware.h"
#include "sim_services/sim_services.h"
#include "testsupport/failing_allocator.h"
#include "testsupport/pipe_directory.h"
#include "testsupport/stepped_clock.h"

namespace mwc_test {

// Two adapters: the first drives one monitor, the second two.
constexpr const char kAdapter1[] = "\\\\.\\DISPLAY1";
constexpr const char kAdapter2[] = "\\\\.\\DISPLAY2";
constexpr const char kMonitorA[] = "\\\\?\\DISPLAY#ABC1234#CARD0-DP-1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
constexpr const char kMonitorB[] = "\\\\?\\DISPLAY#XYZ0042#CARD0-HDMI-A-1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
constexpr const char kMonitorC[] = "\\\\?\\DISPLAY#QRS0007#CARD1-DP-2#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";

void use_display_table();

struct RecordingLog {
  struct Line {
    int32_t level;
    std::string text;
  };
  std::mutex mutex;
  std::vector<Line> lines;
  ovren_middleware_custom_log_t record();
  std::vector<Line> snapshot();
};

class MiddlewareTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the simulator and creates the API object with the log and allocator.
  void start_and_create();

  testsupport::PipeDirectory pipe_directory_;
  sim_services::Simulator simulator_;
  RecordingLog log_;
  testsupport::FailingAllocator allocator_;
  ovren_middleware_api_t* api_ = nullptr;
};

ovren_middleware_statistics_t statistics_record(const std::string& name, const std::string& value);

// Shortens the services objects' time limits while it lives (zero keeps a
// limit's default), so no test waits out the real ones.
class ShortLimits {
 public:
  explicit ShortLimits(uint64_t answer_timeout_us, uint64_t connect_timeout_us = 0);
  ~ShortLimits();
  ShortLimits(const ShortLimits&) = delete;
  ShortLimits& operator=(const ShortLimits&) = delete;
};

// While it lives, the services client's answer waits and the simulator's
// delays run on one stepped clock: each wait of the client steps it and then
// settles the simulator, so that whatever is due by that time has reached the
// client before it looks again. Limits of seconds run out exactly and at once.
class SteppedServices {
 public:
  explicit SteppedServices(sim_services::Simulator& simulator);
  ~SteppedServices();
  SteppedServices(const SteppedServices&) = delete;
  SteppedServices& operator=(const SteppedServices&) = delete;

  uint64_t now_us() const { return stepped_.now_us(); }

 private:
  static uint64_t read(void* self);
  static void wait(void* self, uint64_t microseconds);

  SteppedClock stepped_;
  sim_services::Simulator& simulator_;
  const platform_clock_t clock_{read, wait, this};
};

}  // namespace mwc_test

#endif
