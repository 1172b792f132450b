// Object selection as a game meets it: the real game-facing library, loaded
// by path, over the simulated tracker and the simulated services process. The
// tracker holds the gaze on one point of the display, so which object the user
// looks at is known; the gaze-to-object library is whichever lies beside the
// game-facing library. Each test is one game, in a process of its own as
// CTest runs them (the API object is one per process).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "integration/game_peers.h"
#include "kavisto/flat_api.h"
#include "kavisto/kavisto.h"
#include "platform/display.h"
#include "platform/ipc.h"
#include "platform/module.h"
#include "platform/process.h"
#include "sim_tracker/sim_tracker.h"
#include "testsupport/pipe_directory.h"

namespace {

namespace fs = std::filesystem;
using OvrenKavisto::IOvrenKavistoApi;

// The library loaded as a game loads it; never unloaded, since the API
// object's threads and exit-time work stay with it until the process ends.
class GameLibrary {
 public:
  explicit GameLibrary(const std::string& path) : module_(platform_module_load(path.c_str())) {}
  bool loaded() const { return module_ != nullptr; }

  template <typename F>
  F* find(const char* name) const {
    return reinterpret_cast<F*>(platform_module_symbol(module_, name));
  }

 private:
  platform_module_t* module_;
};

// The plain functions a game of this test calls, found by name.
struct PlainFunctions {
  explicit PlainFunctions(const GameLibrary& library)
      : SetApplicationName(library.find<decltype(::SetApplicationName)>("SetApplicationName")),
        TrackRectangle(library.find<decltype(::TrackRectangle)>("TrackRectangle")),
        Update(library.find<decltype(::Update)>("Update")),
        GetLatestGazePoint(library.find<decltype(::GetLatestGazePoint)>("GetLatestGazePoint")),
        InitializeObjectSelection(library.find<decltype(::InitializeObjectSelection)>("InitializeObjectSelection")),
        IsObjectSelectionInitialized(
            library.find<decltype(::IsObjectSelectionInitialized)>("IsObjectSelectionInitialized")),
        GetObjectsThatTheUserLooksAt(
            library.find<decltype(::GetObjectsThatTheUserLooksAt)>("GetObjectsThatTheUserLooksAt")),
        Shutdown(library.find<decltype(::Shutdown)>("Shutdown")) {}

  bool all() const {
    return SetApplicationName && TrackRectangle && Update && GetLatestGazePoint && InitializeObjectSelection &&
           IsObjectSelectionInitialized && GetObjectsThatTheUserLooksAt && Shutdown;
  }

  decltype(::SetApplicationName)* SetApplicationName;
  decltype(::TrackRectangle)* TrackRectangle;
  decltype(::Update)* Update;
  decltype(::GetLatestGazePoint)* GetLatestGazePoint;
  decltype(::InitializeObjectSelection)* InitializeObjectSelection;
  decltype(::IsObjectSelectionInitialized)* IsObjectSelectionInitialized;
  decltype(::GetObjectsThatTheUserLooksAt)* GetObjectsThatTheUserLooksAt;
  decltype(::Shutdown)* Shutdown;
};

// The game's camera: at the origin, looking down +z, 60 degrees of vertical
// field over a 16:9 screen, y up. A point of the screen in signed normalised
// units (x right, y down) lies along this ray.
constexpr float kTanHalfVertical = 0.57735027f;
constexpr float kTanHalfHorizontal = kTanHalfVertical * 16.0f / 9.0f;

KvoVector3d RayThrough(float x, float y) { return KvoVector3d{x * kTanHalfHorizontal, -y * kTanHalfVertical, 1.0f}; }

// Where the tracker holds the gaze, in its normalised display units (0 to 1,
// x right, y down), and the object the game shows there, 12 units deep. The
// three are about 30 degrees apart, far beyond the gaze-to-object library's
// reach from one to the next.
struct Spot {
  float x, y;
  uint64_t object;
};
constexpr Spot kLeft{0.2f, 0.5f, 101};
constexpr Spot kMiddle{0.5f, 0.5f, 102};
constexpr Spot kRight{0.8f, 0.5f, 103};
constexpr Spot kSpots[] = {kLeft, kMiddle, kRight};

KvoObjectSelectionCandidate Candidate(const Spot& spot) {
  KvoObjectSelectionCandidate c;
  std::memset(&c, 0, sizeof c);
  c.ObjectId = spot.object;
  c.BoundsExtents = KvoVector3d{0.4f, 0.4f, 0.4f};
  const KvoVector3d ray = RayThrough(spot.x * 2.0f - 1.0f, spot.y * 2.0f - 1.0f);
  for (int d = 0; d < 4; ++d) c.LocalToWorld.M[d * 5] = 1.0f;
  c.LocalToWorld.M[12] = ray.X * 12.0f;
  c.LocalToWorld.M[13] = ray.Y * 12.0f;
  c.LocalToWorld.M[14] = 12.0f;
  c.WorldToLocal = c.LocalToWorld;
  for (int k = 12; k < 15; ++k) c.WorldToLocal.M[k] = -c.LocalToWorld.M[k];
  return c;
}

// The scene of every test: the three objects, and the game's gaze ray through
// the point of the screen it read.
struct Scene {
  KvoObjectSelectionCandidate candidates[3] = {Candidate(kLeft), Candidate(kMiddle), Candidate(kRight)};

  KvoObjectSelectionInput Input(const KvoGazePoint& gaze) const {
    KvoObjectSelectionInput in;
    std::memset(&in, 0, sizeof in);
    in.WorldSpace.GazeDirection = RayThrough(gaze.X, gaze.Y);
    in.WorldSpace.CameraForward = KvoVector3d{0, 0, 1};
    in.WorldSpace.IsGazeValid = true;
    in.Candidates.Candidates = candidates;
    in.Candidates.Count = 3;
    return in;
  }
};

// The gaze rests on the spot's object: it scores 1, the others, far off the
// gaze, 0; entry i is candidate i's.
void ExpectSelected(const KvoScoredObject (&scores)[3], const Spot& looked_at) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scores[i].ObjectId, kSpots[i].object);
    EXPECT_EQ(scores[i].Score, kSpots[i].object == looked_at.object ? 1.0f : 0.0f) << "object " << kSpots[i].object;
  }
}

// The game tracks the whole of the first monitor, so that a point of the
// display in the tracker's units is the same point of the tracked rectangle.
KvoRectangle Screen() {
  platform_monitor_t monitor;
  if (platform_display_monitor_at(0, &monitor) != 0) return KvoRectangle{0, 0, 1920, 1080};
  return KvoRectangle{monitor.desktop_rect.left, monitor.desktop_rect.top, monitor.desktop_rect.right,
                      monitor.desktop_rect.bottom};
}

// The real library in its build folder, the gaze-to-object library beside it,
// and the peers it finds on this machine.
class ObjectSelectionGame : public testsupport::PipeDirectoryTest {
 protected:
  void SetUp() override {
    // Wine has no listing of the pipe namespace, which the game's discovery
    // needs; the test runs on Linux and on Windows itself.
    if (platform_running_under_wine()) GTEST_SKIP() << "Wine cannot list the pipe namespace";
    sim::Options options;
    options.pipe_name = "simulated";
    options.gaze_rate_hz = 120;
    tracker_ = std::make_unique<sim::SimTracker>(options);
    tracker_->set_gaze_script({{kMiddle.x, kMiddle.y}});
    ASSERT_TRUE(tracker_->start());
    services_.set_display("ovren-qlp://simulated", sim_services::simulated_display());
    ASSERT_TRUE(services_.start());
    ASSERT_TRUE(library_.loaded());
  }

  void TearDown() override {
    if (shutdown_) shutdown_();
    services_.stop();
    if (tracker_) tracker_->stop();
  }

  void LookAt(const Spot& spot) { tracker_->set_gaze_script({{spot.x, spot.y}}); }

  // Runs the game's frames until the latest gaze point is the spot's (signed
  // normalised units); the last point read is in gaze_.
  bool FramesUntilGazeNear(const std::function<void()>& frame, const std::function<bool(KvoGazePoint*)>& latest,
                           const Spot& spot) {
    return testsupport::wait_until(
        [&] {
          frame();
          return latest(&gaze_) && std::fabs(gaze_.X - (spot.x * 2.0f - 1.0f)) < 1e-4f &&
                 std::fabs(gaze_.Y - (spot.y * 2.0f - 1.0f)) < 1e-4f;
        },
        std::chrono::milliseconds(4500));
  }

  std::unique_ptr<sim::SimTracker> tracker_;
  sim_services::Simulator services_;
  GameLibrary library_{KAVISTO_LIBRARY};
  void (*shutdown_)() = nullptr;
  KvoGazePoint gaze_ = {0, 0.0f, 0.0f};
  Scene scene_;
};

TEST_F(ObjectSelectionGame, TheInterfacesSelectTheObjectTheGazeRestsOn) {
  auto* getApi = library_.find<decltype(::GetApi)>("GetApi");
  ASSERT_NE(getApi, nullptr);
  IOvrenKavistoApi* api = getApi("selection", 9, 0, 0, false);
  ASSERT_NE(api, nullptr);
  shutdown_ = library_.find<decltype(::Shutdown)>("Shutdown");
  const KvoRectangle bounds = Screen();
  OvrenKavisto::Rectangle screen;
  screen.Left = bounds.Left;
  screen.Top = bounds.Top;
  screen.Right = bounds.Right;
  screen.Bottom = bounds.Bottom;
  ASSERT_TRUE(api->GetTrackerController()->TrackRectangle(screen));
  OvrenKavisto::IObjectSelection* selection =
      static_cast<OvrenKavisto::IInternalFeatures*>(api->GetFeatures())->GetObjectSelection();
  ASSERT_NE(selection, nullptr);
  EXPECT_FALSE(selection->IsInitialized());
  ASSERT_TRUE(selection->Initialize());
  EXPECT_TRUE(selection->IsInitialized());

  const auto frame = [&] { api->Update(); };
  const auto latest = [&](KvoGazePoint* out) {
    OvrenKavisto::GazePoint point;
    if (!api->GetStreamsProvider()->GetLatestGazePoint(point)) return false;
    *out = KvoGazePoint{point.TimeStampMicroSeconds, point.X, point.Y};
    return true;
  };
  for (const Spot& spot : {kLeft, kRight, kMiddle}) {
    SCOPED_TRACE(spot.object);
    LookAt(spot);
    ASSERT_TRUE(FramesUntilGazeNear(frame, latest, spot)) << "gaze at " << gaze_.X << ", " << gaze_.Y;
    // The interface takes the library's own records, which the plain records
    // match byte for byte.
    const KvoObjectSelectionInput in = scene_.Input(gaze_);
    OvrenKavisto::ObjectSelectionInput input;
    static_assert(sizeof input == sizeof in, "the plain record is the library's");
    std::memcpy(static_cast<void*>(&input), &in, sizeof in);
    KvoScoredObject scores[3] = {};
    selection->GetObjectsThatTheUserLooksAt(input, reinterpret_cast<OvrenKavisto::ScoredObject*>(scores));
    ExpectSelected(scores, spot);
  }
}

TEST_F(ObjectSelectionGame, ThePlainFunctionsSelectTheObjectTheGazeRestsOn) {
  const PlainFunctions game(library_);
  ASSERT_TRUE(game.all());
  shutdown_ = game.Shutdown;
  game.SetApplicationName("selection");
  const KvoRectangle screen = Screen();
  ASSERT_TRUE(game.TrackRectangle(&screen));
  EXPECT_FALSE(game.IsObjectSelectionInitialized());
  ASSERT_TRUE(game.InitializeObjectSelection());
  EXPECT_TRUE(game.IsObjectSelectionInitialized());

  LookAt(kRight);
  ASSERT_TRUE(FramesUntilGazeNear(game.Update, game.GetLatestGazePoint, kRight))
      << "gaze at " << gaze_.X << ", " << gaze_.Y;
  KvoObjectSelectionInput input = scene_.Input(gaze_);
  KvoScoredObject scores[3] = {};
  KvoScoredObject* output = scores;
  game.GetObjectsThatTheUserLooksAt(&input, &output);
  ExpectSelected(scores, kRight);

  // The game's own ray cast names the left object: it wins outright.
  input.RayCast.IsHit = true;
  input.RayCast.ObjectId = kLeft.object;
  game.GetObjectsThatTheUserLooksAt(&input, &output);
  EXPECT_EQ(scores[0].Score, 1.0f);
  EXPECT_EQ(scores[2].Score, 1.0f);
  EXPECT_EQ(scores[1].Score, 0.0f);

  // An output pointer that points nowhere is refused.
  KvoScoredObject* none = nullptr;
  game.GetObjectsThatTheUserLooksAt(&input, &none);
  game.GetObjectsThatTheUserLooksAt(&input, nullptr);
}

// The real library copied, as a game would install it, into a folder of its
// own, alone or with a gaze-to-object library beside it. No peers: object
// selection needs no tracker. The game's scores are never written: there is
// no library to load, or one that lacks an entry point, or the one beside
// it, which creates contexts but fails every call (had another been loaded,
// the scores would be written).
struct Installation {
  const char* name;
  const char* selvo;  // null: none beside the library
  bool initializes;
};

void PrintTo(const Installation& installation, std::ostream* out) { *out << installation.name; }

class InstalledGame : public testsupport::PipeDirectoryTest, public ::testing::WithParamInterface<Installation> {
 protected:
#ifdef _WIN32
  // The system's search for a library by bare name also walks PATH, which
  // the test harness points at the build's library folder, where the real
  // gaze-to-object library lies. An installed game has only the system's
  // folders there.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    const char* root = std::getenv("SystemRoot");
    const std::string system = root != nullptr ? root : "C:\\windows";
    ASSERT_EQ(platform_set_environment("PATH", (system + "\\system32;" + system).c_str()), 0);
  }
  std::string saved_path_;
#endif

  // Returns the library's path in the folder.
  std::string Install(const char* selvo) {
    const fs::path folder = fs::path(pipe_directory_.path()) / "game";
    fs::create_directories(folder);
    const fs::path library = folder / fs::path(KAVISTO_LIBRARY).filename();
    fs::copy_file(KAVISTO_LIBRARY, library);
    if (selvo) fs::copy_file(selvo, folder / fs::path(selvo).filename());
    return library.string();
  }

  void TearDown() override {
    if (shutdown_) shutdown_();
#ifdef _WIN32
    platform_set_environment("PATH", saved_path_.c_str());
#endif
  }

  void (*shutdown_)() = nullptr;
};

TEST_P(InstalledGame, SelectsOnlyThroughTheGazeToObjectLibraryBesideIt) {
  const GameLibrary library(Install(GetParam().selvo));
  ASSERT_TRUE(library.loaded());
  const PlainFunctions game(library);
  ASSERT_TRUE(game.all());
  shutdown_ = game.Shutdown;
  game.Update();
  EXPECT_EQ(game.InitializeObjectSelection(), GetParam().initializes);
  EXPECT_EQ(game.IsObjectSelectionInitialized(), GetParam().initializes);
  const Scene scene;
  const KvoObjectSelectionInput input = scene.Input(KvoGazePoint{1, 0.0f, 0.0f});
  KvoScoredObject scores[3] = {{7, 0.5f}, {7, 0.5f}, {7, 0.5f}};
  KvoScoredObject* output = scores;
  game.GetObjectsThatTheUserLooksAt(&input, &output);
  for (const KvoScoredObject& s : scores) {
    EXPECT_EQ(s.ObjectId, 7u);
    EXPECT_EQ(s.Score, 0.5f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstalledGame,
    ::testing::Values(Installation{"Alone", nullptr, false},
                      Installation{"BesideOneWithoutAnEntryPoint", SELVO_MISSING_ENTRY_LIBRARY, false},
                      Installation{"BesideOneThatFailsEveryCall", SELVO_PROCESS_FAILS_LIBRARY, true}),
    [](const ::testing::TestParamInfo<Installation>& info) { return info.param.name; });

}  // namespace
