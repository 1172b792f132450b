// Several games on one machine at once, as a player with a game and an
// overlay runs them: each game a process of its own running the test game
// over the real library, beside the simulated tracker, the simulated
// services process and, for the runtime road, a real ovren_runtime process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "integration/game_peers.h"
#include "platform/ipc.h"
#include "platform/spawn.h"
#include "integration/processes.h"
#include "sim_services/sim_services.h"
#include "testsupport/control_pipe.h"
#include "testsupport/pipe_directory.h"
#include "testsupport/private_folder.h"

namespace {

using std::chrono::milliseconds;

// What a game's frames saw so far.
struct Progress {
  bool answered = false;
  uint64_t gaze = 0;
  bool connected = false;
};

// One game, a process of its own, driven over its control pipe; its log
// goes to a file of its own.
class Game {
 public:
  // A game over the shipped library, loaded by path as a game loads it; or,
  // with instant_waits, the same game over its layers linked in, whose
  // transport waits pass at once.
  Game(const std::string& name, const std::string& log_path, bool hold = false, bool instant_waits = false)
      : control_("integration-game-" + name + "-" + std::to_string(platform_process_id())), log_path_(log_path) {
    std::vector<std::string> arguments = {GAME_PROGRAM, "--library", KAVISTO_LIBRARY};
    if (instant_waits) arguments = {INSTANT_WAITS_GAME_PROGRAM};
    arguments.insert(arguments.end(), {"--control", control_});
    if (hold) arguments.push_back("--hold");
    process_ =
        std::make_unique<integration::Process>(arguments, std::vector<std::string>{"OVREN_DEBUG_OUTPUT=" + log_path});
  }

  // Once it answers, its API object exists and it tracks its rectangle.
  bool ready(milliseconds deadline = milliseconds(20000)) {
    return process_->running() && testsupport::wait_until([&] { return progress().answered; }, deadline);
  }

  Progress progress() {
    Progress progress;
    const std::string answer = testsupport::control_call(control_, "gaze", 2000);
    if (answer.empty()) return progress;
    std::istringstream fields(answer);
    int connected = 0;
    progress.answered = static_cast<bool>(fields >> progress.gaze >> connected);
    progress.connected = connected == 1;
    return progress;
  }

  // True once it is connected and its frames handed out more gaze points
  // than it had seen before.
  bool tracks_beyond(uint64_t gaze, milliseconds deadline = milliseconds(10000)) {
    return testsupport::wait_until(
        [&] {
          const Progress now = progress();
          return now.connected && now.gaze > gaze;
        },
        deadline);
  }

  bool play() { return testsupport::control_call(control_, "play") == "ok"; }

  // Shuts its API object down and ends; its exit status.
  int leave() {
    if (testsupport::control_call(control_, "leave") != "ok") return -1;
    return process_->stop();
  }

  std::string log() const {
    std::ifstream file(log_path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string control_;
  std::string log_path_;
  std::unique_ptr<integration::Process> process_;
};

class SeveralGames : public testsupport::PipeDirectoryTest {
 protected:
  void SetUp() override {
    // The games' discovery lists the pipe namespace, which Wine cannot.
    if (platform_running_under_wine()) GTEST_SKIP() << "Wine cannot list the pipe namespace";
    logs_ = testsupport::make_private_folder("several-games");
    ASSERT_FALSE(logs_.empty());
  }

  void TearDown() override {
    games_.clear();
    if (runtime_) {
      EXPECT_EQ(runtime_->stop(), 0);
    }
    tracker_.reset();
    if (!logs_.empty()) testsupport::remove_folder(logs_);
  }

  // The tracker on its pipe, with the services process naming its display
  // unless the test starts that itself.
  void start_legacy_peers(bool with_services = true) {
    integration::TrackerChildOptions options;
    options.pipe_name = "simulated";
    options.gaze_rate_hz = kGazeRateHz;
    if (with_services) options.services_display_for = {"ovren-qlp://simulated"};
    tracker_ = std::make_unique<integration::TrackerChild>(options);
    ASSERT_TRUE(tracker_->running());
  }

  // The tracker on loopback TCP off the discovery ports, where only the
  // runtime looks for it.
  void start_runtime_peers() {
    integration::TrackerChildOptions options;
    options.gaze_rate_hz = kGazeRateHz;
    options.services_display_for = {"ovren-hxp://simulated"};
    tracker_ = std::make_unique<integration::TrackerChild>(options);
    ASSERT_TRUE(tracker_->running());
    runtime_ = std::make_unique<integration::Process>(std::vector<std::string>{
        OVREN_RUNTIME_PROGRAM, "--tracker", "kuv-tcp://127.0.0.1", "--name", "simulated", "--tcp-port",
        std::to_string(tracker_->tcp_port()), "--udp-port", std::to_string(tracker_->udp_port()), "--seconds", "120"});
    ASSERT_TRUE(integration::await_pipe("OVRENHXP-simulated"));
  }

  Game& start_game(bool hold = false, bool instant_waits = false) {
    const std::string name = std::to_string(games_.size() + 1);
    games_.push_back(std::make_unique<Game>(name, logs_ + "/game-" + name + ".log", hold, instant_waits));
    return *games_.back();
  }

  // Each game tracks, one after another as a player starts them.
  void start_tracking_games(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      Game& game = start_game();
      ASSERT_TRUE(game.ready()) << "game " << i + 1;
      ASSERT_TRUE(game.tracks_beyond(0)) << "game " << i + 1 << "\n" << game.log();
    }
  }

  // Every game still running gains gaze points from now on. All counts are
  // taken first, so that the games gain them side by side.
  void expect_every_game_gains_gaze(size_t first = 0) {
    std::vector<uint64_t> before;
    for (size_t i = first; i < games_.size(); ++i) before.push_back(games_[i]->progress().gaze);
    for (size_t i = first; i < games_.size(); ++i) {
      EXPECT_TRUE(games_[i]->tracks_beyond(before[i - first] + 60)) << "game " << i + 1;
    }
  }

  // Faster than a real tracker, so that the points each game must gain come
  // in a fraction of a second; how many games share it is what is tested.
  static constexpr uint32_t kGazeRateHz = 480;

  std::string logs_;
  std::unique_ptr<integration::TrackerChild> tracker_;
  std::unique_ptr<integration::Process> runtime_;
  std::vector<std::unique_ptr<Game>> games_;
};

TEST_F(SeveralGames, TwoAndThreeGamesOnTheLegacyRoadAllTrack) {
  ASSERT_NO_FATAL_FAILURE(start_legacy_peers());
  ASSERT_NO_FATAL_FAILURE(start_tracking_games(2));
  expect_every_game_gains_gaze();
  ASSERT_NO_FATAL_FAILURE(start_tracking_games(1));
  expect_every_game_gains_gaze();
}

TEST_F(SeveralGames, OneGameLeavingOnTheLegacyRoadLeavesTheOthersGaze) {
  ASSERT_NO_FATAL_FAILURE(start_legacy_peers());
  ASSERT_NO_FATAL_FAILURE(start_tracking_games(3));
  EXPECT_EQ(games_[0]->leave(), 0);
  expect_every_game_gains_gaze(1);
}

// The runtime's endpoints take two clients each: two games track, and a
// third is turned away, says why in its log and costs the others nothing.
// The third waits out the transport's busy waits on a clock of its own, at
// once.
TEST_F(SeveralGames, TwoGamesOnTheRuntimeRoadTrackAndAThirdIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start_runtime_peers());
  ASSERT_NO_FATAL_FAILURE(start_tracking_games(2));
  Game& third = start_game(false, true);
  ASSERT_TRUE(third.ready());
  const Progress refused = third.progress();
  EXPECT_FALSE(refused.connected);
  EXPECT_EQ(refused.gaze, 0u);
  const std::string log = third.log();
  EXPECT_NE(log.find("The endpoint takes no more clients: every instance stayed busy"), std::string::npos) << log;
  EXPECT_NE(log.find("OVRENHXP-simulated"), std::string::npos) << log;
  games_.resize(2);  // the refused game leaves
  expect_every_game_gains_gaze();
}

// A game started while the services process is not there yet finds its
// tracker without a display; once the services process answers, the next
// scan asks again and the game tracks its rectangle.
TEST_F(SeveralGames, AGameStartedBeforeTheServicesProcessTracksOnceItAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_legacy_peers(false));
  Game& game = start_game(true);
  ASSERT_TRUE(game.ready());
  const sim_services::DisplayAnswer display = sim_services::simulated_display();
  integration::Process services({SIM_SERVICES_PROGRAM, "--seconds", "120", "--display",
                                 "ovren-qlp://simulated=" + display.display_name + "," +
                                     std::to_string(display.width_mm) + "," + std::to_string(display.height_mm)});
  ASSERT_TRUE(services.running());
  ASSERT_TRUE(integration::await_pipe("riventaservices", 10000));
  ASSERT_TRUE(game.play());
  EXPECT_TRUE(game.tracks_beyond(0)) << game.log();
  games_.clear();
}

}  // namespace
