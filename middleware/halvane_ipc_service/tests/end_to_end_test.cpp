// The real device core opens a simulated legacy tracker: gaze comes through
// the real module and this service by reference, and again after the tracker
// dropped its connections and came back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/internal.h"
#include "core/internal_device.h"
#include "hxp/hxp_codec.h"
#include "ovren/ovren_streams.h"
#include "platmod.h"
#include "sim_tracker/sim_tracker.h"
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

// The lines that reach the api (errors of the core, the module and the
// service).
struct api_log_t {
  std::mutex mutex;
  std::vector<std::string> lines;
  static void receive(void* context, ovren_log_level_t, const char* text) {
    auto* log = static_cast<api_log_t*>(context);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->lines.emplace_back(text ? text : "");
  }
  int count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& line : lines) n += line.find(part) != std::string::npos;
    return n;
  }
};

void ignore_package(const void*, void*) {}

// The streams and compounds the legacy module does not serve reach its own
// functions, which refuse them in their own name (three of them quietly).
TEST_F(EndToEnd, RowsTheLegacyModuleDoesNotServeAreRefusedByIt) {
  sim::Options options;
  options.pipe_name = "sim";
  std::unique_ptr<sim::SimTracker> sim(new sim::SimTracker(options));
  ASSERT_TRUE(sim->start());
  api_log_t log;
  const ovren_custom_log_t record{&log, &api_log_t::receive};
  ovren_api_t* api = nullptr;
  ASSERT_EQ(internal_api_create(&api, nullptr, &record), OVREN_ERROR_NO_ERROR);
  ovren_device_t* device = nullptr;
  ASSERT_EQ(device_create(api, &device, "ovren-qlp://sim", 1), DEVICE_ERROR_NO_ERROR);
  const struct {
    bool compound;
    uint32_t id;
    const char* function;  // empty for a refusal without a line
  } rows[] = {
      {false, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION, "platmod_stream_low_freq_head_position_subscribe"},
      {false, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION, "platmod_stream_low_freq_head_rotation_subscribe"},
      {false, HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE, "platmod_stream_wearable_limited_image_subscribe"},
      {false, HXP_STREAM_ENUM_WEARABLE_FOVEATED, "platmod_stream_wearable_foveated_gaze_subscribe"},
      {false, HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION, "platmod_stream_proximity_data_collection_subscribe"},
      {false, HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION,
       "platmod_stream_wearable_entrance_pupil_position_subscribe"},
      {false, HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, ""},
      {false, HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE, "platmod_stream_wearable_diagnostics_image_subscribe"},
      {false, HXP_STREAM_ENUM_WEARABLE_IMAGE, "platmod_stream_wearable_image_subscribe"},
      {true, HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, "platmod_compound_stream_user_position_guide_subscribe"},
      {true, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, ""},
      {true, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED, ""},
  };
  const int module_lines = log.count("error \"PLATMOD_ERROR_NOT_SUPPORTED\"");
  int logged = 0;
  for (const auto& row : rows) {
    const char* name = row.compound ? hxp_compound_stream_string(row.id) : hxp_stream_string(row.id);
    ovren_error_t result =
        row.compound ? device_compound_stream_subscribe(device, row.id, ovren_callback_cast(ignore_package), nullptr)
                     : device_stream_subscribe(device, row.id, ovren_callback_cast(ignore_package), nullptr);
    EXPECT_EQ(result, OVREN_ERROR_NOT_SUPPORTED) << name;
    if (*row.function) {
      ++logged;
      EXPECT_EQ(log.count(std::string("in function \"") + row.function + "\""), 1) << name;
    }
  }
  EXPECT_EQ(log.count("error \"PLATMOD_ERROR_NOT_SUPPORTED\"") - module_lines, logged);
  device_destroy(device);
  EXPECT_EQ(internal_api_destroy(api), OVREN_ERROR_NO_ERROR);
  sim->stop();
}

}  // namespace
