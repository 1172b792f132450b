// The tracker client against the simulated tracker running as a program of
// its own, over the system's own pipes.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "platform/clock.h"
#include "platform/spawn.h"
#include "testsupport/pipe_directory.h"
#include "tracker.h"
#include "transport/transport.h"

namespace {

using testsupport::wait_until;

// Runs the tracker client against a simulated tracker started as a child process. The test
// launches the child, retries create() until the client connects, subscribes to gaze and then
// pumps packets by hand. Each sample reaches Gaze::callback through user_data, which counts it and
// checks its timestamp. The memory handed to tracker_create belongs to the fixture, so it outlives
// the client that TearDown destroys.
struct Gaze {
  std::atomic<uint32_t> count{0};
  std::atomic<uint64_t> last_us{0};
  std::atomic<bool> in_order{true};
  static uint32_t callback(void* user, const tracker_gaze_data_t* data) {
    auto* self = static_cast<Gaze*>(user);
    uint64_t stamp = static_cast<uint64_t>(data->timestamp_us);
    // Stamps must rise strictly: a repeated stamp counts as out of order too, and the flag stays
    // false from then on.
    if (stamp <= self->last_us) self->in_order = false;
    self->last_us = stamp;
    ++self->count;
    return 1;
  }
};

class TrackerProcessTest : public testsupport::PipeDirectoryTest {
 protected:
  // The client goes first, while its peer still runs. The child is released only after the wait
  // for its end.
  void TearDown() override {
    if (tracker_) tracker_destroy(tracker_);
    if (sim_) {
      platform_child_stop(sim_);
      platform_child_wait(sim_, 5000, nullptr);
      platform_child_release(sim_);
    }
  }
  tracker_error_t create() {
    tracker_config_t config;
    memset(&config, 0, sizeof(config));
    strcpy(config.url, "ovren-qlp://process");
    config.user_data = &gaze_;
    config.gaze = Gaze::callback;
    return tracker_create(&tracker_, &config, nullptr, nullptr, memory_.get(), TRACKER_MIN_SIZE, nullptr, nullptr);
  }
  std::unique_ptr<uint64_t[]> memory_{new uint64_t[TRACKER_MIN_SIZE / 8 + 1]};
  tracker_t* tracker_ = nullptr;
  platform_child_t* sim_ = nullptr;
  Gaze gaze_;
};

TEST_F(TrackerProcessTest, GazeStreamsFromTheSimulatedTrackersProcess) {
  const char* arguments[] = {"--pipe", "process", "--gaze-rate", "200", "--seconds", "30"};
  sim_ = platform_child_start(SIM_TRACKER_PROGRAM, arguments, 6, nullptr);
  ASSERT_NE(sim_, nullptr);
  // The child needs time to open its pipe, so early attempts may fail and are repeated.
  ASSERT_TRUE(wait_until([&] { return create() == TRACKER_ERROR_NO_ERROR; }));
  ASSERT_EQ(TRACKER_ERROR_NO_ERROR, tracker_gaze_subscribe(tracker_));
  ASSERT_TRUE(wait_until([&] {
    tracker_transports_t objects;
    if (tracker_get_wait_objects(tracker_, &objects) == TRACKER_ERROR_NO_ERROR) {
      transport_wait(&objects.transport, 1, 20000, nullptr);
      tracker_release_wait_objects(tracker_);
    }
    tracker_process_data(tracker_);
    return gaze_.count >= 5;
  }));
  EXPECT_TRUE(gaze_.in_order);
}

}  // namespace
