// Several tracker clients of one simulated tracker at once, as several games
// on one machine: each connection has its own subscriptions, and a client
// that stops reading costs only its own connection.
#include "testsupport/stepped_clock.h"
#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

// One more client of the fixture's simulated tracker, with its own records.
class OtherClient {
 public:
  explicit OtherClient(const tracker_config_t& base) : memory_(new uint64_t[TRACKER_MIN_SIZE / 8 + 1]) {
    config_ = base;
    config_.user_data = &received_;
  }
  ~OtherClient() {
    if (tracker_) tracker_destroy(tracker_);
  }
  tracker_error_t create() {
    return tracker_create(&tracker_, &config_, nullptr, nullptr, memory_.get(), TRACKER_MIN_SIZE, nullptr, nullptr);
  }
  tracker_t* tracker() { return tracker_; }
  Received& received() { return received_; }

 private:
  tracker_config_t config_;
  std::unique_ptr<uint64_t[]> memory_;
  tracker_t* tracker_ = nullptr;
  Received received_;
};

// Pumps a tracker on a thread of its own until stopped.
class Pump {
 public:
  explicit Pump(tracker_t* tracker)
      : thread_([this, tracker] {
          while (!stop_.load()) {
            tracker_process_data(tracker);
            tracker_transports_t objects;
            if (tracker_get_wait_objects(tracker, &objects) == TRACKER_ERROR_NO_ERROR) {
              transport_wait(&objects.transport, 1, 20000, nullptr);
              tracker_release_wait_objects(tracker);
            }
          }
        }) {}
  ~Pump() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SeveralClients : public TrackerFixture, public ::testing::WithParamInterface<Road> {
 protected:
  // Outlives the simulated tracker, which TearDown stops.
  SteppedClock stall_clock_;
};

TEST_P(SeveralClients, OneClientsUnsubscribeLeavesTheOthersGaze) {
  sim::Options options;
  options.gaze_rate_hz = 200;
  start_sim(options, GetParam());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  OtherClient other(config());
  ASSERT_EQ(other.create(), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_gaze_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_gaze_subscribe(other.tracker()), TRACKER_ERROR_NO_ERROR);
  Pump pump(other.tracker());
  ASSERT_TRUE(pump_until([&] { return received_.gaze_count.load() >= 3; }));
  ASSERT_TRUE(eventually([&] { return other.received().gaze_count.load() >= 3; }));

  ASSERT_EQ(tracker_gaze_unsubscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  EXPECT_TRUE(sim_->subscribed(1280)) << "the other client still subscribes";
  const uint32_t before = other.received().gaze_count.load();
  EXPECT_TRUE(eventually([&] { return other.received().gaze_count.load() >= before + 10; }))
      << "the other client's gaze stopped with the first one's unsubscribe";

  // What the first client gets now is only what was on its way.
  pump_until([] { return false; }, 100);
  const uint32_t settled = received_.gaze_count.load();
  const uint32_t other_now = other.received().gaze_count.load();
  ASSERT_TRUE(eventually([&] { return other.received().gaze_count.load() >= other_now + 10; }));
  tracker_process_data(tracker_);
  EXPECT_EQ(received_.gaze_count.load(), settled);

  ASSERT_EQ(tracker_gaze_unsubscribe(other.tracker()), TRACKER_ERROR_NO_ERROR);
  EXPECT_FALSE(sim_->subscribed(1280));
}

// The stuck client connected first, so that a tracker which waits on it
// holds up everyone behind it.
TEST_P(SeveralClients, AClientThatDoesNotReadIsDroppedWithoutHoldingUpTheOthers) {
  // The stall limit runs on a clock that moves only once the reader has it all.
  sim::Options options;
  options.send_stall_limit_ms = 500;
  options.stall_clock = stall_clock_.clock();
  start_sim(options, GetParam());
  OtherClient stuck(config());
  ASSERT_EQ(stuck.create(), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // Some ten megabytes: more than a pipe's or a loopback socket's buffers
  // hold for a peer that takes nothing.
  constexpr uint32_t kBurst = 30000;
  std::thread burst([&] { sim_->send_gaze_burst(kBurst); });
  // A deadline for slow builds; a sound tracker takes well under a second.
  EXPECT_TRUE(pump_until([&] { return received_.gaze_count.load() >= kBurst; }, 30000))
      << received_.gaze_count.load() << " of " << kBurst;
  burst.join();
  stall_clock_.step_ms(500);
  EXPECT_TRUE(eventually([&] { return sim_->open_data_connections() == 1; }));
  // The stuck client finds its connection gone once it reads what it got.
  tracker_error_t result = TRACKER_ERROR_NO_ERROR;
  EXPECT_TRUE(eventually([&] { return (result = tracker_process_data(stuck.tracker())) != TRACKER_ERROR_NO_ERROR; }));
  EXPECT_EQ(result, TRACKER_ERROR_CONNECTION_FAILED);
  // The reader keeps its connection.
  char name[64];
  EXPECT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Roads, SeveralClients, ::testing::Values(Road::kPipe, Road::kTcp), road_name);

}  // namespace
}  // namespace tracker_test
