// A device that floods or falls out of step costs only its own connection,
// and every call keeps its time limit meanwhile.
#include <condition_variable>

#include "tracker_internal.h"
#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

// A consumer that takes its time with each sample, so that the simulated
// device always sends faster than the tracker can take.
std::atomic<uint64_t> g_flood_gaze{0};
uint32_t count_gaze(void*, const tracker_gaze_data_t*) {
  ++g_flood_gaze;
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (std::chrono::steady_clock::now() < until) {
  }
  return 1;
}

// Ends a flood after a few seconds, so that a call that waits for the end of
// the flood shows as a failure instead of a hang.
class FloodStopper {
 public:
  explicit FloodStopper(sim::SimTracker* sim)
      : thread_([this, sim] {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait_for(lock, std::chrono::seconds(4), [this] { return done_; });
          sim->set_flood(sim::SimTracker::Flood::kNone);
        }) {}
  ~FloodStopper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

class HostileDevice : public TrackerFixture, public ::testing::WithParamInterface<Road> {
 protected:
  // A tracker whose gaze callback keeps nothing: a flood brings millions.
  void connect_counting() {
    tracker_config_t c = config();
    c.gaze = count_gaze;
    tracker_custom_log_t log = log_sink();
    ASSERT_EQ(tracker_create(&tracker_, &c, nullptr, &log, memory_.get(), TRACKER_MIN_SIZE, nullptr, nullptr),
              TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(tracker_set_clock(tracker_, TestClock::read, &clock_), TRACKER_ERROR_NO_ERROR);
  }

  TestClock clock_;
};

TEST_P(HostileDevice, OperationKeepsItsTimeLimitWhileGazePoursIn) {
  start_sim(sim::Options(), GetParam());
  connect_counting();
  sim_->set_stall(true);
  sim_->set_flood(sim::SimTracker::Flood::kGaze);
  FloodStopper stopper(sim_.get());
  // Once the request is out, the tracker's clock passes the 3 s limit.
  std::thread clock_mover([this] {
    if (sim_->wait_for_requests(1700, 1, 4000)) clock_.now_us += 3000001;
  });
  char name[64];
  EXPECT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
  EXPECT_TRUE(sim_->flooding()) << "the operation returned only when the flood ended";
  EXPECT_GT(g_flood_gaze.load(), 0u);
  clock_mover.join();
}

TEST_F(TrackerFixture, OperationKeepsItsTimeLimitWhileEmptyMessagesPourIn) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  TestClock clock;
  ASSERT_EQ(tracker_set_clock(tracker_, TestClock::read, &clock), TRACKER_ERROR_NO_ERROR);
  sim_->set_stall(true);
  sim_->set_flood(sim::SimTracker::Flood::kEmpty);
  FloodStopper stopper(sim_.get());
  std::thread clock_mover([&] {
    if (sim_->wait_for_requests(1700, 1, 4000)) clock.now_us += 3000001;
  });
  char name[64];
  EXPECT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
  EXPECT_TRUE(sim_->flooding()) << "the operation returned only when the flood ended";
  EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_NO_ERROR);
  EXPECT_TRUE(sim_->flooding());
  clock_mover.join();
}

TEST_P(HostileDevice, ProcessDataTakesItsBudgetAndLeavesTheRestSignalled) {
  start_sim(sim::Options(), GetParam());
  connect_counting();
  sim_->set_flood(sim::SimTracker::Flood::kGaze);
  FloodStopper stopper(sim_.get());
  tracker_transports_t objects;
  ASSERT_EQ(tracker_get_wait_objects(tracker_, &objects), TRACKER_ERROR_NO_ERROR);
  tracker_release_wait_objects(tracker_);
  const uint64_t packet = sim::SimTracker::gaze_packet(0, 0.5f, 0.5f, 0).size();
  // Whether anything is left when a call returns depends on how far the
  // device got meanwhile; calls go on until one has left something.
  bool signalled = false;
  for (int call = 0; call < 50 && !signalled; ++call) {
    ASSERT_EQ(transport_wait(&objects.transport, 1, 2000000, nullptr), TRANSPORT_ERROR_NO_ERROR);
    g_flood_gaze = 0;
    EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_NO_ERROR);
    ASSERT_TRUE(sim_->flooding()) << "the call returned only when the flood ended";
    EXPECT_GT(g_flood_gaze.load(), 0u);
    EXPECT_LE(g_flood_gaze.load() * packet, tracker::kProcessDataBudgetBytes + 4096);
    // What is left makes the owner come straight back.
    signalled = transport_wait(&objects.transport, 1, 0, nullptr) == TRANSPORT_ERROR_NO_ERROR;
  }
  EXPECT_TRUE(signalled);
}

INSTANTIATE_TEST_SUITE_P(Roads, HostileDevice, ::testing::Values(Road::kPipe, Road::kTcp), road_name);

size_t count_lines(Received& received, const std::string& text) {
  std::lock_guard<std::mutex> lock(received.mutex);
  size_t n = 0;
  for (const std::string& line : received.log) n += line.find(text) != std::string::npos;
  return n;
}

// A stream that lost its packet boundaries costs its connection, and only
// that: after a reconnect the reader starts clean.
TEST_P(HostileDevice, StreamOutOfStepFailsTheConnectionAndAReconnectStartsClean) {
  start_sim(sim::Options(), GetParam());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  const std::vector<uint8_t> two_gib_header = {0, 0, 0, 'S', 0, 0, 0, 0, 0,    0, 0, 0,
                                               0, 0, 5, 0,   0, 0, 0, 0, 0x80, 0, 0, 0};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"a stray byte", {0x00}}, {"a header announcing 2 GiB", two_gib_header}};
  uint32_t connections = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received_.gaze_count = 0;
    sim_->send_raw(c.bytes);
    sim_->send_gaze_burst(50);
    tracker_error_t result = TRACKER_ERROR_NO_ERROR;
    ASSERT_TRUE(pump_until([&] {
      result = tracker_process_data(tracker_);
      return result != TRACKER_ERROR_NO_ERROR;
    }));
    EXPECT_EQ(result, TRACKER_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(received_.gaze_count.load(), 0u);
    EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_CONNECTION_FAILED);
    ASSERT_EQ(tracker_reconnect(tracker_, nullptr, nullptr), TRACKER_ERROR_NO_ERROR);
    ASSERT_TRUE(sim_->wait_for_data_connections(++connections, 2000));
    sim_->send_gaze_burst(50);
    EXPECT_TRUE(pump_until([&] { return received_.gaze_count.load() == 50; })) << received_.gaze_count.load();
  }
  EXPECT_EQ(count_lines(received_, "fell out of step"), 2u) << received_.all_log();
}

TEST_F(TrackerFixture, RepeatedPacketFailuresAreLoggedOnceASecondWithTheirCount) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  TestClock clock;
  ASSERT_EQ(tracker_set_clock(tracker_, TestClock::read, &clock), TRACKER_ERROR_NO_ERROR);
  sim_->send_garbled_packet(500);
  sim_->notify_u32(3220, 5);  // behind them, to know when they are through
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard<std::mutex> lock(received_.mutex);
    return !received_.notifications.empty();
  }));
  // Each garbled packet fails twice: in the parser and in dispatch.
  EXPECT_EQ(received_.log.size(), 2u) << received_.all_log();
  EXPECT_EQ(count_lines(received_, "more times"), 0u);
  tracker_process_data(tracker_);
  EXPECT_EQ(count_lines(received_, "more times"), 0u) << "not before the second is over";
  clock.now_us += 1000000;
  tracker_process_data(tracker_);
  EXPECT_EQ(count_lines(received_, "repeated 499 more times"), 2u) << received_.all_log();
  // The next failure, a second later, is a line of its own again.
  clock.now_us += 1000000;
  tracker_process_data(tracker_);
  sim_->send_garbled_packet(1);
  sim_->notify_u32(3220, 6);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard<std::mutex> lock(received_.mutex);
    return received_.notifications.size() == 2;
  }));
  EXPECT_EQ(received_.log.size(), 6u) << received_.all_log();
}

}  // namespace
}  // namespace tracker_test
