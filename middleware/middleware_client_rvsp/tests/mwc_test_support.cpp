/*
 * Sets up and tears down what the middleware-client tests share. SetUp installs the display table,
 * and start_and_create then brings up the simulator before the client that connects to it.
 * TearDown undoes this in reverse and checks that the client gave back its memory. The limit and
 * clock helpers change settings of the services client that outlive a test, so their destructors
 * reset them.
 */
#include "mwc_test_support.h"

#include <cstring>

#include "platform/text.h"
#include "rvsp_services.h"

namespace mwc_test {

namespace {

// The desktop spans 1920 pixels from left, so left = 1920 gives x from 1920 to 3840, where the
// next monitor begins. Only handle 1 becomes primary.
platform_monitor_t monitor(uint64_t handle, const char* adapter, const char* interface_name, int32_t left) {
  platform_monitor_t m;
  std::memset(&m, 0, sizeof(m));
  m.handle = handle;
  platform_text_copy(m.adapter_device_name, sizeof(m.adapter_device_name), adapter);
  platform_text_copy(m.device_interface_name, sizeof(m.device_interface_name), interface_name);
  m.active = 1;
  m.primary = handle == 1 ? 1 : 0;
  m.desktop_rect = platform_rect_t{left, 0, left + 1920, 1080};
  m.work_rect = m.desktop_rect;
  m.mode_width = 1920;
  m.mode_height = 1080;
  m.width_mm = 527;
  m.height_mm = 296;
  return m;
}

void record_line(void* user, int32_t level, const char* text) {
  auto* log = static_cast<RecordingLog*>(user);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->lines.push_back(RecordingLog::Line{level, text});
}

}  // namespace

void use_display_table() {
  const platform_monitor_t monitors[] = {
      monitor(1, kAdapter1, kMonitorA, 0),
      monitor(2, kAdapter2, kMonitorB, 1920),
      monitor(3, kAdapter2, kMonitorC, 3840),
  };
  ASSERT_EQ(0, platform_display_set_monitors(monitors, 3));
}

// The result holds a bare pointer to this log, so the log must outlive the API object that uses
// it.
ovren_middleware_custom_log_t RecordingLog::record() { return ovren_middleware_custom_log_t{this, record_line}; }

std::vector<RecordingLog::Line> RecordingLog::snapshot() {
  std::lock_guard<std::mutex> lock(mutex);
  return lines;
}

void MiddlewareTest::SetUp() { use_display_table(); }

void MiddlewareTest::TearDown() {
  // Still null when a test never created the API or creation failed.
  if (api_ != nullptr) {
    EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_api_destroy(api_));
  }
  api_ = nullptr;
  simulator_.stop();
  // Counted only after the destroy above, since a live API object still holds allocations.
  EXPECT_EQ(allocator_.live(), 0);
  platform_display_reset();
}

void MiddlewareTest::start_and_create() {
  // A failed ASSERT leaves only this function, so the calling test runs on with api_ null.
  ASSERT_TRUE(simulator_.start());
  const ovren_middleware_custom_alloc_t allocator = allocator_.record<ovren_middleware_custom_alloc_t>();
  const ovren_middleware_custom_log_t log = log_.record();
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_api_create(&allocator, &log, &api_));
  ASSERT_NE(api_, nullptr);
}

ovren_middleware_statistics_t statistics_record(const std::string& name, const std::string& value) {
  ovren_middleware_statistics_t record;
  std::memset(&record, 0, sizeof(record));
  platform_text_copy(record.name, sizeof(record.name), name.c_str());
  platform_text_copy(record.value, sizeof(record.value), value.c_str());
  return record;
}

ShortLimits::ShortLimits(uint64_t answer_timeout_us, uint64_t connect_timeout_us) {
  // The struct takes the connect limit first, the reverse of the parameters: ShortLimits(0,
  // 100000) gives {100000, 0}.
  const rvsp_services_limits_t limits{connect_timeout_us, answer_timeout_us};
  rvsp_services_set_limits(&limits);
}

ShortLimits::~ShortLimits() { rvsp_services_set_limits(nullptr); }

// Starting at the system's time keeps answers the simulator queued before in
// their order.
SteppedServices::SteppedServices(sim_services::Simulator& simulator)
    : stepped_(platform_monotonic_us()), simulator_(simulator) {
  simulator_.set_clock(stepped_.clock());
  rvsp_services_set_clock(&clock_);
}

SteppedServices::~SteppedServices() {
  rvsp_services_set_clock(nullptr);
  simulator_.set_clock(nullptr);
}

uint64_t SteppedServices::read(void* self) { return static_cast<SteppedServices*>(self)->stepped_.now_us(); }

void SteppedServices::wait(void* self, uint64_t microseconds) {
  auto* services = static_cast<SteppedServices*>(self);
  // Step before settling: the simulator reads the same clock and would otherwise still see the old
  // time.
  services->stepped_.step_us(microseconds);
  services->simulator_.settle();
}

}  // namespace mwc_test
