// The real device core opens a simulated legacy tracker: gaze comes through
// the real module and this service by reference, and again after the tracker
// dropped its connections and came back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "core/internal.h"
#include "core/internal_device.h"
#include "ovren/ovren_streams.h"
#include "platmod.h"
#include "sim_tracker.h"
#include "testsupport/pipe_directory.h"

namespace {

std::atomic<int> gaze_count{0};

void on_gaze(const ovren_gaze_point_t* gaze, void*) {
  if (gaze) gaze_count++;
}

// Pumps the device until gaze arrived, reconnecting when the core reports the
// connection lost; false when the deadline passed first.
bool pump_until_gaze(ovren_device_t* device, std::chrono::milliseconds deadline) {
  int start = gaze_count;
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    device_wait_for_callbacks(1, &device, 20000, device->api);
    device_error_t result = process_callbacks(device);
    if (result == DEVICE_ERROR_CONNECTION_FAILED || result == DEVICE_ERROR_CONNECTION_FAILED_DRIVER) {
      // As the API layer does on a legacy device: the module first.
      if (platmod_reconnect(device->platform_module) == PLATMOD_ERROR_NO_ERROR) device_reconnect(device);
    }
    if (gaze_count > start) return true;
  }
  return false;
}

class EndToEnd : public testsupport::PipeDirectoryTest {};

TEST_F(EndToEnd, GazeThroughTheServiceAndAgainAfterTheTrackerReturns) {
  sim::Options options;
  options.pipe_name = "sim";
  options.gaze_rate_hz = 200;
  std::unique_ptr<sim::SimTracker> sim(new sim::SimTracker(options));
  ASSERT_TRUE(sim->start());
  ovren_api_t* api = nullptr;
  ASSERT_EQ(internal_api_create(&api, nullptr, nullptr), OVREN_ERROR_NO_ERROR);
  ovren_device_t* device = nullptr;
  ASSERT_EQ(device_create(api, &device, "ovren-qlp://sim", 1), DEVICE_ERROR_NO_ERROR);
  ASSERT_EQ(device_stream_subscribe(device, HXP_STREAM_ENUM_GAZE_POINT, ovren_callback_cast(on_gaze), nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_TRUE(pump_until_gaze(device, std::chrono::milliseconds(2000)));
  sim->drop_connections();
  EXPECT_TRUE(pump_until_gaze(device, std::chrono::milliseconds(3000)));
  device_destroy(device);
  EXPECT_EQ(internal_api_destroy(api), OVREN_ERROR_NO_ERROR);
  sim->stop();
}

}  // namespace
