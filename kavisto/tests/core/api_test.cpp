/*
 * Runs the public API object against a fake device manager, fake displays and a fake counter. The
 * fixture rebuilds the process-wide API object in place for each test and installs look-up hooks,
 * so that GetApi finds the current fake manager. The tests then follow a game's calls, from GetApi
 * through Update and the getters to Shutdown, and read the effects from the fake's counters,
 * subscription mask and mailbox. The last test leaves the fixture aside and checks process exit in
 * a child process.
 */
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/api.h"
#include "core/core_api_link.h"
#include "core/middleware_wrapper.h"
#include "kavisto_fakes/fake_display.h"
#include "kavisto_fakes/fake_timer.h"
#include "kavisto_fakes/fake_tracker_access.h"
#include "kavisto/kavisto.h"

namespace OvrenKavisto {
namespace {

using namespace KavistoFakes;

// Mask for bit 1, value 2, of the fake device's subscription; it is set while head poses are
// subscribed.
constexpr uint32_t kHeadBit = 1u << 1;

// The API object is process-wide and keeps pointers into the device layer
// across tests, so every test gets a fresh fake manager at the same address.
alignas(FakeDeviceManager) unsigned char managerStorage[sizeof(FakeDeviceManager)];

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(displays.ok);
    manager = new (managerStorage) FakeDeviceManager();
    // Every test starts from an API object as the library loads it.
    OvrenKavistoApi& api = TheKavistoApi();
    // Destroying and rebuilding in place keeps the address that TheKavistoApi returns while
    // dropping the name, host interfaces and initialisation state of the previous test.
    api.~OvrenKavistoApi();
    new (&api) OvrenKavistoApi();
    // The manager and both hooks have to be in place before a test calls GetApi, which performs
    // the look-up.
    SetCurrentFakeManager(manager);
    TheCoreApiLink().SetLookupForTesting(&FakeLookup, &FakeLoadHook);
    LookupNames().clear();
    LoadHookNames().clear();
    InstallFakeCounter();
  }
  // The API object outlives the test, so it must let go of the manager before the manager is
  // destroyed. The destructor is called by hand because the manager was built with placement new
  // in static storage.
  void TearDown() override {
    TheCoreApiLink().SetLookupForTesting(nullptr, nullptr);
    TheKavistoApi().ReleaseDeviceManager();
    SetCurrentFakeManager(nullptr);
    RemoveFakeCounter();
    manager->~FakeDeviceManager();
  }

  // One 1920x1080 monitor, with window 1 covering its left half. The gaze mapping test depends on
  // these sizes.
  ScopedDisplays displays{{Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080)}, {Window(1, {0, 0, 960, 1080})}, 1};
  FakeDeviceManager* manager = nullptr;
};

// The first number must be exactly 9. The second is accepted at 0 and -1 but refused at 1, and the
// third does not matter, as -7 and 12345 show. A null name is refused even with accepted numbers.
TEST_F(ApiTest, VersionGate) {
  IOvrenKavistoApi* api = GetApi("Game", 9, 0, 2, false);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api, &TheKavistoApi());
  EXPECT_EQ(GetApi("Game", 9, 0, -7, false), api);
  EXPECT_EQ(GetApi("Game", 9, 0, 12345, false), api);
  EXPECT_EQ(GetApi("Game", 9, -1, 0, false), api);
  const int callsBefore = manager->initializeCalls;
  EXPECT_EQ(GetApi("Game", 9, 1, 0, false), nullptr);
  EXPECT_EQ(GetApi("Game", 8, 0, 0, false), nullptr);
  EXPECT_EQ(GetApi("Game", 10, -1, 0, false), nullptr);
  EXPECT_EQ(manager->initializeCalls, callsBefore);  // refused calls touch nothing
  EXPECT_EQ(GetApi(nullptr, 9, 0, 0, false), nullptr);
}

TEST_F(ApiTest, ApplicationNameUnder256Characters) {
  ASSERT_NE(GetApi("First", 9, 0, 0, false), nullptr);
  EXPECT_STREQ(TheKavistoApi().GetApplicationName(), "First");
  const std::string longest(255, 'a');
  ASSERT_NE(GetApi(longest.c_str(), 9, 0, 0, false), nullptr);
  EXPECT_EQ(std::string(TheKavistoApi().GetApplicationName()), longest);
  ASSERT_NE(GetApi("Second", 9, 0, 0, false), nullptr);
  // A name of 256 characters does not make the call fail; it is ignored, and the name from the
  // previous call stays.
  const std::string tooLong(256, 'b');
  EXPECT_NE(GetApi(tooLong.c_str(), 9, 0, 0, false), nullptr);
  EXPECT_STREQ(TheKavistoApi().GetApplicationName(), "Second");
}

// The first call looks the manager up once and passes the application name to the load hook. The
// manager receives the API's pools as both allocators, no middleware, and the last argument of
// GetApi as its usage mode.
TEST_F(ApiTest, DeviceManagerFoundByItsInterfaceName) {
  ASSERT_NE(GetApi("Game", 9, 0, 0, true), nullptr);
  ASSERT_EQ(LookupNames().size(), 1u);
  EXPECT_EQ(LookupNames()[0], "Ovren Kavisto Core API 1");
  ASSERT_EQ(LoadHookNames().size(), 1u);
  EXPECT_EQ(LoadHookNames()[0], "Game");
  EXPECT_EQ(manager->initializeCalls, 1);
  EXPECT_EQ(manager->clientAllocator, &TheKavistoApi().GetPools());
  EXPECT_EQ(manager->middlewareAllocator, &TheKavistoApi().GetPools());
  EXPECT_EQ(manager->middleware, nullptr);
  EXPECT_TRUE(manager->usageMode);

  // A second call initialises again without a new look-up.
  ASSERT_NE(GetApi("Game", 9, 0, 0, false), nullptr);
  EXPECT_EQ(LookupNames().size(), 1u);
  EXPECT_EQ(manager->initializeCalls, 2);
  EXPECT_FALSE(manager->usageMode);
}

// A failed look-up is not remembered: the second call looks again and succeeds, giving two
// look-ups. The load hook still runs only once.
TEST_F(ApiTest, MissingDeviceLayerIsLookedUpAgain) {
  SetCurrentFakeManager(nullptr);
  EXPECT_EQ(GetApi("Game", 9, 0, 0, false), nullptr);
  SetCurrentFakeManager(manager);
  EXPECT_NE(GetApi("Game", 9, 0, 0, false), nullptr);
  EXPECT_EQ(LookupNames().size(), 2u);
  EXPECT_EQ(LoadHookNames().size(), 1u);
}

TEST_F(ApiTest, FailedDeviceLayerInitialisationGivesNull) {
  manager->initializeResult = false;
  EXPECT_EQ(GetApi("Game", 9, 0, 0, false), nullptr);
  // Frames keep retrying without a device context.
  TheKavistoApi().Update();
  TheKavistoApi().Update();
  EXPECT_FALSE(TheKavistoApi().IsInitialized());
  // One attempt came from GetApi and one from each of the two updates.
  EXPECT_EQ(manager->initializeCalls, 3);
}

// Answers 0 to everything, since only the address of this host matters to the test.
class HostMiddleware final : public IHostMiddlewareService {
 public:
  int GetDisplayInfo(TrackerInfo*, int*) override { return 0; }
  int SendStatistics(const char*, const char*, int*) override { return 0; }
  int Reconnect(int*) override { return 0; }
};

// The device layer is given the wrapper, never the host itself. A later GetApi without a host
// initialises the manager with no middleware again.
TEST_F(ApiTest, HostMiddlewareReachesTheDeviceLayerThroughTheWrapper) {
  HostMiddleware host;
  ASSERT_NE(GetApiInternal("Game", 9, 0, 0, &host, nullptr, false), nullptr);
  EXPECT_EQ(manager->middleware, &TheMiddlewareWrapper());
  EXPECT_EQ(TheMiddlewareWrapper().GetHost(), &host);
  ASSERT_NE(GetApi("Game", 9, 0, 0, false), nullptr);
  EXPECT_EQ(manager->middleware, nullptr);
}

// Components come up on demand, and IsInitialized turns true only once the required ones are up.
// GetFeatures alone is not enough, and GetStatistics brings in the rest.
TEST_F(ApiTest, GettersInitialiseWhatTheyNeed) {
  IOvrenKavistoApi* api = GetApi("Game", 9, 0, 0, false);
  ASSERT_NE(api, nullptr);
  EXPECT_FALSE(api->IsInitialized());
  api->GetFilters();  // not part of the condition
  EXPECT_FALSE(api->IsInitialized());
  api->GetFeatures();
  EXPECT_FALSE(api->IsInitialized());
  api->GetStatistics();  // also initialises the streams and the tracker controller
  EXPECT_TRUE(api->IsInitialized());
  IFeatures* features = api->GetFeatures();
  EXPECT_NE(features->GetExtendedView(), nullptr);
  TuningValue* values = nullptr;
  // The table may be empty, so a count of 0 passes, but the pointer must be set even then.
  EXPECT_GE(static_cast<IInternalOvrenKavistoApi*>(api)->GetTuningValues(&values), 0);
  EXPECT_NE(values, nullptr);
}

TEST_F(ApiTest, UpdateDrivesTheStreamsWithTheFrameTime) {
  IOvrenKavistoApi* api = GetApi("Game", 9, 0, 0, false);
  ASSERT_NE(api, nullptr);
  // Extended view reads head poses every frame while head tracking is on;
  // off, only this test asks for them.
  ExtendedViewSettings settings;
  settings.HeadTracking.Enabled = false;
  api->GetFeatures()->GetExtendedView()->UpdateSettings(settings);
  api->Update();
  EXPECT_TRUE(api->IsInitialized());
  manager->finder.AddDevice(DeviceState::GazeAndHead, 0xFF, Rect{0, 0, 1920, 1080}, "ovren-qlp://one");
  ASSERT_TRUE(api->GetTrackerController()->TrackWindow(ToHandle(1)));
  // An X of 0.25 on the 1920 pixel screen is pixel 480, the middle of the 960 pixel window, so the
  // mapped value expected below is 0.
  manager->context.gaze.Push(Gaze(1, 0.25f, 0.5f));
  api->Update();  // the features take the frame's gaze inside Update
  const HeadPose* poses = nullptr;
  // Reading the poses is what makes the head subscription appear; the poses themselves are not
  // used.
  api->GetStreamsProvider()->GetHeadPoses(&poses);
  EXPECT_NE(manager->device.subscription & kHeadBit, 0u);
  GazePoint gaze;
  ASSERT_TRUE(api->GetStreamsProvider()->GetLatestGazePoint(gaze));
  EXPECT_FLOAT_EQ(gaze.X, 0.0f);  // mapped into the tracked window

  // The subscription outlasts its last read for a while: it is still there after 4.0 and gone
  // after 4.0 + 1.5 = 5.5. The updates in between must not read head poses, or the wait would
  // start over.
  AdvanceFakeCounter(4.0);
  api->Update();
  EXPECT_NE(manager->device.subscription & kHeadBit, 0u);
  AdvanceFakeCounter(1.5);
  api->Update();
  EXPECT_EQ(manager->device.subscription & kHeadBit, 0u);
}

// Shutdown takes effect once, and a second call does nothing. The API object stays usable
// afterwards: its getters return working objects that report no data, and the next Update
// initialises the manager again without GetApi.
TEST_F(ApiTest, ShutdownPostsStoppedOnceAndTheNextUpdateInitialisesAgain) {
  IOvrenKavistoApi* api = GetApi("Game", 9, 0, 0, false);
  ASSERT_NE(api, nullptr);
  api->Update();
  ASSERT_TRUE(api->IsInitialized());
  const int initializeCalls = manager->initializeCalls;

  api->Shutdown();
  EXPECT_FALSE(api->IsInitialized());
  EXPECT_EQ(manager->shutdownCalls, 1);
  int stopped = 0;
  // The mailbox keeps each posted pair, so counting matches would reveal a duplicate message as
  // well as a missing one.
  for (const auto& pair : manager->mailbox.posted) {
    if (pair == std::make_pair(std::string("Game"), std::string("stopped"))) ++stopped;
  }
  EXPECT_EQ(stopped, 1);

  // Getters after the shutdown reach no device manager.
  const GazePoint* points = nullptr;
  EXPECT_EQ(api->GetStreamsProvider()->GetGazePoints(&points), 0u);
  EXPECT_FALSE(api->GetTrackerController()->IsConnected());
  api->Shutdown();  // nothing left to shut down
  EXPECT_EQ(manager->shutdownCalls, 1);

  api->Update();
  EXPECT_TRUE(api->IsInitialized());
  EXPECT_EQ(manager->initializeCalls, initializeCalls + 1);
  EXPECT_EQ(LookupNames().size(), 1u);  // the link kept its device manager
}

// A game ends its session and starts another in the same process: the second
// session starts the device thread again on the device the first had
// selected. trackAgain: the game repeats its Track call; else frames alone
// bring it back (the window is checked once a second).
void TwoSessions(FakeDeviceManager* manager, bool trackAgain) {
  const Rectangle screen{0, 0, 1920, 1080};
  manager->finder.AddDevice(DeviceState::GazeAndHead, 0xFF, Rect{0, 0, 1920, 1080}, "ovren-qlp://one");
  IOvrenKavistoApi* api = GetApi("Game", 9, 0, 0, false);
  ASSERT_NE(api, nullptr);
  // The two variants track in different ways: a fixed rectangle when the game repeats its call, a
  // window when the updates have to restore tracking.
  auto track = [&] {
    return trackAgain ? api->GetTrackerController()->TrackRectangle(screen)
                      : api->GetTrackerController()->TrackWindow(ToHandle(1));
  };
  ASSERT_TRUE(track());
  api->Update();
  ASSERT_TRUE(api->GetTrackerController()->IsConnected());

  api->Shutdown();
  ASSERT_EQ(GetApi("Game", 9, 0, 0, false), api);
  if (trackAgain) {
    EXPECT_TRUE(track());
  }
  // Three frames of 0.6 add up to 1.8, enough to pass the once-a-second window check that the
  // variant without a second Track call depends on.
  for (int frame = 0; frame < 3; ++frame) {
    AdvanceFakeCounter(0.6);
    api->Update();
  }
  EXPECT_TRUE(api->GetTrackerController()->IsConnected());
  // Exactly one start per session: a lost restart would leave one, and needless restarts would
  // give more than two.
  ASSERT_EQ(manager->device.starts.size(), 2u);
  EXPECT_EQ(manager->device.starts[1].first, 1u);
}

TEST_F(ApiTest, ASessionAfterShutdownTracksItsRectangleAgain) { TwoSessions(manager, true); }

TEST_F(ApiTest, ASessionAfterShutdownFollowsItsWindowAgain) { TwoSessions(manager, false); }

// Stands in for the operating system with values that the fixture's displays do not have, such as
// window 77 and monitor 5, so the results checked below can be traced to this object.
class HostOs final : public IOperatingSystemAPI {
 public:
  int GetDisplayCount() override { return 3; }
  bool GetActiveWindowDisplayName(char* buffer, uint32_t size) override {
    snprintf(buffer, size, "HOST-DISPLAY");
    return true;
  }
  bool GetMonitorRect(MonitorHandle, ScreenRect& out) override {
    out.Width = 1000;
    out.Height = 1000;
    return true;
  }
  // Half the width of the 1000x1000 monitor, which gives the X scale of 500 / 1000 = 0.5 checked
  // in the test. That value is exact in binary, so plain equality works.
  bool GetWindowClientRect(WindowHandle, ScreenRect& out) override {
    out.Width = 500;
    out.Height = 1000;
    return true;
  }
  bool GetMonitorResolution(MonitorHandle, Dimensions& out) override {
    out.Width = 1000;
    out.Height = 1000;
    return true;
  }
  WindowHandle GetActiveWindow() override {
    ++activeWindowCalls;
    return ToHandle(77);
  }
  MonitorHandle GetMonitor(WindowHandle, const ScreenRect*) override { return ToHandle(5); }
  int activeWindowCalls = 0;
};

TEST_F(ApiTest, HostOperatingSystemApiServesTargetAndStatistics) {
  HostOs os;
  IOvrenKavistoApi* api = GetApiInternal("Host", 9, 0, 0, nullptr, &os, false);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(TheKavistoApi().GetOsApi(), &os);
  api->Update();
  // The scan completes between the two updates, so the second one runs with a finished scan.
  manager->finder.FinishScan();
  api->Update();
  EXPECT_GT(os.activeWindowCalls, 0);
  EXPECT_EQ(TheKavistoApi().GetTarget().GetScale().X, 0.5f);
  bool sawCount = false, sawDisplay = false;
  for (const auto& pair : manager->mailbox.posted) {
    // Statistics arrive under the application name, a # and the statistic's name. If one is posted
    // repeatedly, the last value decides.
    if (pair.first == "Host#DisplayCount") sawCount = pair.second == "3";
    if (pair.first == "Host#DisplayWhereTheGameRuns") sawDisplay = pair.second == "HOST-DISPLAY";
  }
  EXPECT_TRUE(sawCount);
  EXPECT_TRUE(sawDisplay);
}

// The device manager is a static object built after the API object and so
// destroyed before it: the teardown must not reach it afterwards.
bool exitManagerDestroyed = false;

struct ExitManager {
  FakeDeviceManager manager;
  // The body runs before the manager member is destroyed, so the flag is already set when the
  // manager's own destruction begins.
  ~ExitManager() { exitManagerDestroyed = true; }
};

ExitManager& TheExitManager() {
  static ExitManager exitManager;  // built now, so destroyed before the API object
  return exitManager;
}

void ExitIfDestroyed() {
  // _Exit ends the process at once without running further static destructors, and code 3 sets
  // this failure apart from the others.
  if (exitManagerDestroyed) std::_Exit(3);
}

// Uses plain TEST because the fixture's TearDown would release the manager itself and hide the
// exit order. The threadsafe style runs the binary again for the child, so the statics there are
// built in the order this test needs. Code 0 is success, 3 means the manager was shut down after
// its destruction began, and 4 means GetApi gave nothing.
TEST(ApiExitTest, DeviceManagerIsReleasedBeforeItIsDestroyed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExitManager& exitManager = TheExitManager();
        exitManager.manager.onShutdown = &ExitIfDestroyed;
        SetCurrentFakeManager(&exitManager.manager);
        TheCoreApiLink().SetLookupForTesting(&FakeLookup, &FakeLoadHook);
        IOvrenKavistoApi* api = GetApi("Exit", 9, 0, 0, false);
        if (!api) std::_Exit(4);
        api->Update();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace OvrenKavisto
