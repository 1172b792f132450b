// The legacy-module calls on a real legacy device: the real core, platform
// module and embedded service over the simulated legacy tracker.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../device_allocation_loop.h"
#include "core/internal_device.h"
#include "ovren/ovren.h"
#include "ovren/ovren_advanced.h"
#include "ovren/ovren_internal.h"
#include "ovren/ovren_legacy.h"
#include "platmod_internal.h"
#include "sim_services/sim_services.h"
#include "sim_tracker/sim_tracker.h"
#include "testsupport/pipe_directory.h"

namespace {

class LegacyRoad : public testsupport::PipeDirectoryTest {
 protected:
  virtual sim::Options options() {
    sim::Options options;
    options.pipe_name = "sim";
    return options;
  }
  void SetUp() override {
    sim_ = std::make_unique<sim::SimTracker>(options());
    ASSERT_TRUE(sim_->start());
    ASSERT_EQ(ovren_api_create(&api_, nullptr, nullptr), OVREN_ERROR_NO_ERROR);
    ASSERT_EQ(ovren_device_create(api_, "ovren-qlp://sim", OVREN_FIELD_OF_USE_INTERACTIVE, &device_),
              OVREN_ERROR_NO_ERROR);
    ASSERT_NE(device_->platform_module, nullptr);
  }
  void TearDown() override {
    if (device_) {
      EXPECT_EQ(ovren_device_destroy(device_), OVREN_ERROR_NO_ERROR);
    }
    if (api_) {
      EXPECT_EQ(ovren_api_destroy(api_), OVREN_ERROR_NO_ERROR);
    }
    sim_->stop();
  }

  std::unique_ptr<sim::SimTracker> sim_;
  ovren_api_t* api_ = nullptr;
  ovren_device_t* device_ = nullptr;
};

// The raw gaze records a subscription receives.
struct RawGaze {
  std::vector<tracker_gaze_data_t> records;
  static void receive(const void* record, void* self) {
    static_cast<RawGaze*>(self)->records.push_back(*static_cast<const tracker_gaze_data_t*>(record));
  }
};

// Processes the device until pred holds.
template <typename Pred>
bool process_until(ovren_device_t* device, Pred pred) {
  return testsupport::wait_until([&] {
    ovren_device_process_callbacks(device);
    return pred();
  });
}

TEST_F(LegacyRoad, RawGazeCarriesTheTrackersOwnRecord) {
  RawGaze gaze;
  ASSERT_EQ(ovren_gaze_raw_subscribe(device_, &RawGaze::receive, &gaze), OVREN_ERROR_NO_ERROR);
  EXPECT_TRUE(sim_->subscribed(1280));
  sim_->send_gaze_burst(1);
  ASSERT_TRUE(process_until(device_, [&] { return !gaze.records.empty(); }));
  const tracker_gaze_data_t& record = gaze.records[0];
  EXPECT_FLOAT_EQ(record.left_gaze_point_2d[0], 0.5f);
  EXPECT_FLOAT_EQ(record.left_gaze_point_2d[1], 0.5f);
  EXPECT_FLOAT_EQ(record.right_gaze_point_2d[0], 0.51f);
  EXPECT_FLOAT_EQ(record.left_gaze_origin[0], -30.0f);
  EXPECT_FLOAT_EQ(record.left_gaze_origin[2], 600.0f);
  EXPECT_FLOAT_EQ(record.right_gaze_origin[0], 30.0f);
}

TEST_F(LegacyRoad, ASecondRawGazeSubscriptionIsRefusedAndTheFirstKeepsTheRecords) {
  RawGaze first, second;
  ASSERT_EQ(ovren_gaze_raw_subscribe(device_, &RawGaze::receive, &first), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_gaze_raw_subscribe(device_, &RawGaze::receive, &second), OVREN_ERROR_ALREADY_SUBSCRIBED);
  sim_->send_gaze_burst(2);
  ASSERT_TRUE(process_until(device_, [&] { return first.records.size() >= 2; }));
  EXPECT_TRUE(second.records.empty());
}

TEST_F(LegacyRoad, RawGazeUnsubscribeEndsTheTrackersGaze) {
  RawGaze gaze;
  ASSERT_EQ(ovren_gaze_raw_subscribe(device_, &RawGaze::receive, &gaze), OVREN_ERROR_NO_ERROR);
  ASSERT_TRUE(sim_->subscribed(1280));
  EXPECT_EQ(ovren_gaze_raw_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_FALSE(sim_->subscribed(1280));
  EXPECT_EQ(ovren_gaze_raw_unsubscribe(device_), OVREN_ERROR_NOT_SUBSCRIBED);
}

TEST_F(LegacyRoad, AnImageUnsubscribeWithoutSubscriptionAsksTheTrackerNothing) {
  const size_t before = sim_->requests().size();
  EXPECT_EQ(ovren_image_unsubscribe(device_), OVREN_ERROR_NOT_SUBSCRIBED);
  EXPECT_EQ(sim_->requests().size(), before);
}

TEST_F(LegacyRoad, StreamTypesAreTheTrackersInTheClientsNumbering) {
  std::vector<ovren_stream_type_t> types;
  ASSERT_EQ(ovren_enumerate_stream_types(
                device_,
                [](const ovren_stream_type_t* t, void* list) {
                  static_cast<std::vector<ovren_stream_type_t>*>(list)->push_back(*t);
                },
                &types),
            OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].stream_type, 1u);
  EXPECT_EQ(types[0].value, 2u);
  EXPECT_STREQ(types[0].name, "gaze");
  EXPECT_STREQ(types[0].description, "Gaze data");
  EXPECT_EQ(types[1].stream_type, 4u);
  EXPECT_EQ(types[1].value, 4u);
  EXPECT_STREQ(types[1].name, "presence");
  EXPECT_STREQ(types[1].description, "User presence");
}

// The services' head pose (stream 10) has no columns of the tracker's; the
// gaze stream has the tracker's own.
TEST_F(LegacyRoad, StreamColumnsAreTheTrackersAndHeadPoseHasNone) {
  std::vector<ovren_stream_type_column_t> columns;
  auto receive = [](const ovren_stream_type_column_t* c, void* list) {
    static_cast<std::vector<ovren_stream_type_column_t>*>(list)->push_back(*c);
  };
  const size_t before = sim_->requests().size();
  EXPECT_EQ(ovren_enumerate_stream_type_columns(device_, 10u, +receive, &columns), OVREN_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(columns.empty());
  EXPECT_EQ(sim_->requests().size(), before);

  ASSERT_EQ(ovren_enumerate_stream_type_columns(device_, 1u, +receive, &columns), OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].column_type, 1u);
  EXPECT_EQ(columns[1].column_type, 2u);
  EXPECT_EQ(columns[1].value_3, 20u);
  EXPECT_STREQ(columns[0].name, "gaze column");
  EXPECT_STREQ(columns[0].description, "description");
}

// Calls that runtimes serve too still route through the embedded service,
// which answers them from the tracker.
TEST_F(LegacyRoad, DeviceInfoCarriesTheTrackersTexts) {
  ovren_device_info_t info;
  ASSERT_EQ(ovren_get_device_info(device_, &info), OVREN_ERROR_NO_ERROR);
  EXPECT_STREQ(info.text_1, "SIM-T4");
  EXPECT_STREQ(info.text_2, "ST4-000123");
  EXPECT_STREQ(info.text_3, "simulated");
  EXPECT_STREQ(info.text_4, "1.2.3");
}

// A clock that leaps a minute at every reading, so that the tracker's own
// bound on the diagnostics requests, a minute, passes at its first wait.
std::atomic<uint64_t> leaps{0};
uint64_t leaping_clock(void*) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u +
         60000000u * ++leaps;
}

// The diagnostics calls have no deadline of their own: the tracker client's
// bound ends them with an error when the tracker never answers.
TEST_F(LegacyRoad, UnansweredDiagnosticsEndAtTheTrackersDeadline) {
  tracker_t* tracker = reinterpret_cast<platmod_t*>(device_->platform_module)->tracker;
  ASSERT_EQ(tracker_set_clock(tracker, leaping_clock, nullptr), TRACKER_ERROR_NO_ERROR);
  sim_->set_stall(true);
  bool received = false;
  ovren_error_t result = ovren_diagnostics_get_data(
      device_, 1u, [](const void*, size_t, void* r) { *static_cast<bool*>(r) = true; }, &received);
  // The tracker's time-out, mapped as a lost tracker.
  EXPECT_EQ(result, OVREN_ERROR_CONNECTION_FAILED);
  EXPECT_FALSE(received);
  EXPECT_EQ(ovren_diagnostics_dump_images(device_, 1u, 2u), OVREN_ERROR_CONNECTION_FAILED);
  sim_->set_stall(false);
  sim_->release_held();
  tracker_set_clock(tracker, nullptr, nullptr);
}

// A tracker that lists its digital syncport stream.
class SyncportRoad : public LegacyRoad {
 protected:
  sim::Options options() override {
    sim::Options options = LegacyRoad::options();
    options.stream_codes.push_back(1287);
    return options;
  }
};

void ignore_syncport(uint32_t, int64_t, int64_t, void*) {}

TEST_F(SyncportRoad, SyncportAndIlluminationReachTheModule) {
  int32_t supported = 0;
  ASSERT_EQ(ovren_stream_supported(device_, OVREN_STREAM_DIGITAL_SYNCPORT, &supported), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(supported, 1);
  ASSERT_EQ(ovren_digital_syncport_subscribe(device_, ignore_syncport, nullptr), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_digital_syncport_subscribe(device_, ignore_syncport, nullptr), OVREN_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(ovren_digital_syncport_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_digital_syncport_unsubscribe(device_), OVREN_ERROR_NOT_SUBSCRIBED);

  ASSERT_EQ(ovren_set_illumination_mode(device_, "bright"), OVREN_ERROR_NO_ERROR);
  char mode[64] = {};
  ASSERT_EQ(ovren_get_illumination_mode(device_, mode), OVREN_ERROR_NO_ERROR);
  EXPECT_STREQ(mode, "bright");
}

// Any one allocation failing while a legacy device is made (its module, its
// embedded service, its tracker and services connections), subscribes or is
// destroyed is a clean error, and nothing is left.
TEST(LegacyRoadAllocation, EachFailedAllocationIsACleanError) {
  testsupport::PipeDirectory pipes;
  sim::Options options;
  options.pipe_name = "sim";
  sim::SimTracker sim(options);
  ASSERT_TRUE(sim.start());
  sim_services::Simulator services;
  ASSERT_TRUE(services.start());
  device_allocation::fail_each_allocation("ovren-qlp://sim", true);
  services.stop();
  sim.stop();
}

}  // namespace
