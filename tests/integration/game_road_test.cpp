// A game over the real library and real peers: the simulated tracker in a
// process of its own, the simulated services process, and for the runtime
// road a real ovren_runtime process between tracker and game. The game
// tracks a screen rectangle and reads gaze through Update, before and after
// the tracker drops its connections and takes new ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/game_peers.h"
#include "kavisto/kavisto.h"
#include "platform/clock.h"
#include "platform/ipc.h"
#include "integration/processes.h"
#include "sim_services/sim_services.h"
#include "testsupport/pipe_directory.h"

namespace {

using OvrenKavisto::IOvrenKavistoApi;

class GameRoad : public testsupport::PipeDirectoryTest {
 protected:
  void SetUp() override {
    // Wine has no listing of the pipe namespace, which the game's discovery
    // needs; the test runs on Linux and on Windows itself.
    if (platform_running_under_wine()) GTEST_SKIP() << "Wine cannot list the pipe namespace";
  }

  // The tracker first, in a process of its own.
  void start_peers(bool through_runtime) {
    integration::TrackerChildOptions options;
    if (!through_runtime) options.pipe_name = "simulated";
    options.gaze_rate_hz = 120;
    options.presence_rate_hz = 30;
    tracker_ = std::make_unique<integration::TrackerChild>(options);
    ASSERT_TRUE(tracker_->running());
    sim_services::DisplayAnswer display;
    display.display_name = "DISPLAY";
    display.width_mm = 527;
    display.height_mm = 296;
    services_ = std::make_unique<sim_services::Simulator>();
    services_->set_display("ovren-qlp://simulated", display);
    services_->set_display("ovren-hxp://simulated", display);
    ASSERT_TRUE(services_->start());
    if (through_runtime) start_runtime();
  }

  // What scripts/demo starts for its runtime road: the tracker at its own
  // gaze rate with presence on, and the services program naming the display
  // for both URLs and pushing head poses.
  void start_demo_peers() {
    integration::TrackerChildOptions options;
    options.gaze_rate_hz = kDemoGazeRateHz;
    options.presence_rate_hz = 30;
    options.services_display_for = {"ovren-qlp://simulated", "ovren-hxp://simulated"};
    options.services_head_rate_hz = 60;
    tracker_ = std::make_unique<integration::TrackerChild>(options);
    ASSERT_TRUE(tracker_->running());
    start_runtime();
  }

  // The tracker listens off the discovery port, where only the runtime looks
  // for it.
  void start_runtime() {
    runtime_ = std::make_unique<integration::Process>(std::vector<std::string>{
        OVREN_RUNTIME_PROGRAM, "--tracker", "kuv-tcp://127.0.0.1", "--name", "simulated", "--tcp-port",
        std::to_string(tracker_->tcp_port()), "--udp-port", std::to_string(tracker_->udp_port()), "--seconds", "60"});
    ASSERT_TRUE(integration::await_pipe("OVRENHXP-simulated"));
  }

  void TearDown() override {
    if (api_) api_->Shutdown();
    if (runtime_) {
      EXPECT_EQ(runtime_->stop(), 0);
    }
    if (services_) services_->stop();
    tracker_.reset();
  }

  // Runs frames until done() holds, at most the deadline.
  template <typename Done>
  bool frames_until(Done done, int deadline_ms = 4500) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (std::chrono::steady_clock::now() < end) {
      api_->Update();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));  // the game's frame pace
    }
    return false;
  }

  // Runs frames until a frame hands out gaze points stamped after after_us
  // (the library's clock, microseconds), at most the deadline.
  bool gaze_in_a_frame(int64_t after_us = INT64_MIN) {
    return frames_until([&] {
      const OvrenKavisto::GazePoint* points = nullptr;
      const uint32_t count = api_->GetStreamsProvider()->GetGazePoints(&points);
      if (count == 0 || points[count - 1].TimeStampMicroSeconds <= after_us) return false;
      last_ = points[count - 1];
      return true;
    });
  }

  // A game session: the API object, a tracked screen rectangle, gaze in a
  // frame from a device of the expected scheme.
  void session(const char* expected_scheme) {
    api_ = GetApi("integration", 9, 0, 0, false);
    ASSERT_NE(api_, nullptr);
    OvrenKavisto::Rectangle screen;
    screen.Right = 1920;
    screen.Bottom = 1080;
    api_->GetTrackerController()->TrackRectangle(screen);
    ASSERT_TRUE(gaze_in_a_frame());
    // Signed normalised over the rectangle; samples within 0.75 of the
    // display's centre pass the layer's check, so up to half beyond an edge.
    EXPECT_LE(std::fabs(last_.X), 1.5f);
    EXPECT_LE(std::fabs(last_.Y), 1.5f);
    OvrenKavisto::TrackerInfo info;
    ASSERT_TRUE(api_->GetTrackerController()->GetTrackerInfo(info));
    ASSERT_NE(info.Url, nullptr);
    EXPECT_EQ(std::string(info.Url).rfind(expected_scheme, 0), 0u) << info.Url;
  }

  void play(const char* expected_scheme) {
    ASSERT_NO_FATAL_FAILURE(session(expected_scheme));
    // Gaze of this session carries the library's clock.
    const int64_t now_us = static_cast<int64_t>(platform_monotonic_us());
    EXPECT_LT(std::llabs(last_.TimeStampMicroSeconds - now_us), 2000000) << last_.TimeStampMicroSeconds;
    const uint32_t before = tracker_->connections();
    ASSERT_GE(before, 1u);
    // The tracker drops every connection and takes new ones at once. Gaze
    // still queued from before proves nothing: the tracker takes a new
    // connection, and gaze stamped after it reaches the game.
    ASSERT_TRUE(tracker_->drop());
    ASSERT_TRUE(frames_until([&] { return tracker_->connections() > before; }));
    const int64_t reconnected_us = static_cast<int64_t>(platform_monotonic_us());
    EXPECT_TRUE(gaze_in_a_frame(reconnected_us));
  }

  // The game ends its session and, in the same process, starts another.
  void two_sessions(const char* expected_scheme) {
    ASSERT_NO_FATAL_FAILURE(session(expected_scheme));
    api_->Shutdown();
    session(expected_scheme);
  }

  static constexpr uint32_t kDemoGazeRateHz = 60;
  std::unique_ptr<integration::TrackerChild> tracker_;
  std::unique_ptr<sim_services::Simulator> services_;
  std::unique_ptr<integration::Process> runtime_;
  IOvrenKavistoApi* api_ = nullptr;
  OvrenKavisto::GazePoint last_;
};

#ifdef GAME_ROAD_LEGACY
TEST_F(GameRoad, LegacyTrackerGazeReachesTheGameAndAgainAfterItReturns) {
  start_peers(false);
  play("ovren-qlp://");
}

TEST_F(GameRoad, LegacyTrackerGazeReachesASecondGameSession) {
  start_peers(false);
  two_sessions("ovren-qlp://");
}
#else
TEST_F(GameRoad, RuntimeGazeReachesTheGameAndAgainAfterTheTrackerReturns) {
  start_peers(true);
  play("ovren-hxp://");
}

TEST_F(GameRoad, RuntimeGazeReachesASecondGameSession) {
  start_peers(true);
  two_sessions("ovren-hxp://");
}

// What the demo starts: the tracker on TCP with presence beside gaze, the
// services program with head poses and both display entries. Every point the
// tracker sends reaches the game; how evenly they come is the latency
// benchmark's to show, and that stream sockets send each write at once is
// the platform's own test.
TEST_F(GameRoad, RuntimeGazeReachesTheGameAsTheTrackerSendsItWithTheDemosPeers) {
  ASSERT_NO_FATAL_FAILURE(start_demo_peers());
  ASSERT_NO_FATAL_FAILURE(session("ovren-hxp://"));
  constexpr uint32_t kPoints = kDemoGazeRateHz;
  uint32_t points = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (points < kPoints && std::chrono::steady_clock::now() < end) {
    api_->Update();
    const OvrenKavisto::GazePoint* got = nullptr;
    points += api_->GetStreamsProvider()->GetGazePoints(&got);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the game's frame pace
  }
  ASSERT_GE(points, kPoints);
}
#endif

}  // namespace
