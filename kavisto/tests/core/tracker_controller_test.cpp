/*
 * Takes TrackerController through its ways of choosing a device, by window, rectangle, URL or HMD,
 * and looks at the record on which the fake device was started. A Track call sets the mode, unless
 * it refuses the rectangle, and tries to select a device at once. If that fails the mode stays,
 * and later frames go on looking, so a device published afterwards is still taken. Index 0 is the
 * placeholder and means that no device is selected. While nothing is connected, Update also keeps
 * the finder scanning.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/os_api.h"
#include "core/streams_provider.h"
#include "core/tracked_target.h"
#include "core/tracker_controller.h"
#include "kavisto_fakes/fake_display.h"
#include "kavisto_fakes/fake_tracker_access.h"

namespace OvrenKavisto {
namespace {

using namespace KavistoFakes;

// Two 1920x1080 displays side by side, a tracker on each (records 1 and 2),
// and window 1 on the first display.
class TrackerControllerTest : public ::testing::Test {
 protected:
  // The trackers are published but none is started, so each test begins unconnected. The returned
  // record indices are kept for comparison with the device's index.
  void SetUp() override {
    ASSERT_TRUE(displays.ok);
    ASSERT_TRUE(manager.initialize(nullptr, nullptr, nullptr, nullptr, false));
    left = manager.finder.AddDevice(DeviceState::GazeAndHead, 0x0B, Rect{0, 0, 1920, 1080}, "ovren-qlp://left");
    right = manager.finder.AddDevice(DeviceState::Gaze, 0x08, Rect{1920, 0, 3840, 1080}, "ovren-qlp://right");
    target.SetOsApi(&os);
    streams.Initialize(&manager.context, &target);
    controller.Initialize(&manager, &target, &streams);
    ASSERT_TRUE(controller.IsInitialized());
  }

  // One frame as the API object runs it.
  void Frame(float dt) {
    // The target refreshes its geometry before the two objects that hold a pointer to it run.
    target.Update();
    streams.Update(dt);
    controller.Update(dt);
  }

  ScopedDisplays displays{
      {Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080), Monitor(20, 2, {1920, 0, 3840, 1080}, 1920, 1080)},
      {Window(1, {100, 100, 900, 700})},
      1};
  OSWindowsAPI os;
  TrackedTarget target;
  FakeDeviceManager manager;
  StreamsProvider streams;
  TrackerController controller;
  uint32_t left = 0;
  uint32_t right = 0;
};

TEST_F(TrackerControllerTest, InvalidRectangleLeavesTheMode) {
  // Puts the controller into another mode first, so that a refused rectangle which changed the
  // mode would be noticed.
  ASSERT_TRUE(controller.TrackWindow(ToHandle(1)));
  ASSERT_EQ(controller.GetMode(), static_cast<uint32_t>(TrackerController::kWindow));
  // One fault each: negative left, negative top, right before left, bottom before top.
  const Rectangle bad[] = {{-1, 0, 100, 100}, {0, -1, 100, 100}, {200, 0, 100, 100}, {0, 200, 100, 100}};
  for (const Rectangle& r : bad) {
    EXPECT_FALSE(controller.TrackRectangle(r));
    EXPECT_EQ(controller.GetMode(), static_cast<uint32_t>(TrackerController::kWindow));
  }
  // Lies between x 1920 and 3840, so the tracker on the second display must be chosen.
  Rectangle onRight{2000, 100, 2500, 600};
  EXPECT_TRUE(controller.TrackRectangle(onRight));
  EXPECT_EQ(controller.GetMode(), static_cast<uint32_t>(TrackerController::kRectangle));
  EXPECT_EQ(manager.device.deviceIndex, right);
}

// A rectangle without area is refused and the tracked rectangle stays, in
// the target's geometry as in the controller.
TEST_F(TrackerControllerTest, RefusedEmptyRectangleKeepsTheTrackedOne) {
  const Rectangle onRight{2000, 100, 2500, 600};
  ASSERT_TRUE(controller.TrackRectangle(onRight));
  // The geometry needs one frame to be worked out before it can serve as the reference. The
  // rectangle is 500 of 1920 units wide.
  Frame(0.016f);
  const Vector2d offset = target.GetOffset();
  const Vector2d scale = target.GetScale();
  const ScreenRect display = target.GetDisplayRect();
  ASSERT_NEAR(scale.X, 500.0f / 1920.0f, 1e-6f);
  // No width, no height, and all zeros.
  const Rectangle empty[] = {{2000, 100, 2000, 600}, {2000, 100, 2500, 100}, {0, 0, 0, 0}};
  for (const Rectangle& r : empty) {
    EXPECT_FALSE(controller.TrackRectangle(r));
    // A frame has to pass before the comparison. A target that had taken the empty rectangle would
    // keep its old values until the next Update and then fall back to window 1 on the first
    // display.
    Frame(0.016f);
    EXPECT_EQ(controller.GetMode(), static_cast<uint32_t>(TrackerController::kRectangle));
    EXPECT_EQ(manager.device.deviceIndex, right);
    EXPECT_EQ(target.GetOffset().X, offset.X);
    EXPECT_EQ(target.GetOffset().Y, offset.Y);
    EXPECT_EQ(target.GetScale().X, scale.X);
    EXPECT_EQ(target.GetScale().Y, scale.Y);
    EXPECT_EQ(target.GetDisplayRect().X, display.X);
    EXPECT_EQ(target.GetDisplayRect().Width, display.Width);
  }
}

TEST_F(TrackerControllerTest, TrackerInfosListTheFoundDevicesWithoutThePlaceholder) {
  // A headset with no display area, to show that it is listed all the same.
  manager.finder.AddDevice(DeviceState::Wearable, 0x40, Rect{0, 0, 0, 0}, "ovren-hxp://hmd");
  const TrackerInfo* infos = nullptr;
  int count = -1;
  ASSERT_TRUE(controller.GetTrackerInfos(&infos, &count));
  ASSERT_EQ(count, 3);
  for (int i = 0; i < count; ++i) EXPECT_STRNE(infos[i].DeviceName, "NULL Device");
  // The list leaves out record 0, so entry i describes record i + 1.
  EXPECT_STREQ(infos[0].Url, "ovren-qlp://left");
  EXPECT_EQ(infos[0].Type, TrackerType::Desktop);
  // These are bits 0, 1 and 3 of the mask 0x0B given in SetUp.
  EXPECT_EQ(infos[0].Capabilities, StreamFlags::Presence | StreamFlags::Head | StreamFlags::Gaze);
  EXPECT_EQ(infos[0].DisplaySizeMm.Width, 527);
  EXPECT_STREQ(infos[0].DeviceInformation[0], "SERIAL-1");
  EXPECT_TRUE(infos[0].IsAttached);
  EXPECT_EQ(infos[2].Type, TrackerType::Wearable);

  // A scan started through UpdateTrackerInfos makes the list provisional.
  controller.UpdateTrackerInfos();
  EXPECT_EQ(manager.finder.state, 3u);
  EXPECT_FALSE(controller.GetTrackerInfos(&infos, &count));
  manager.finder.FinishScan();
  // The end of the scan alone makes the list final again; no further update call is needed.
  EXPECT_TRUE(controller.GetTrackerInfos(&infos, &count));
}

TEST_F(TrackerControllerTest, FinderScansContinuouslyWhileNoDeviceIsConnected) {
  Frame(0.016f);
  ASSERT_EQ(manager.finder.startCalls.size(), 1u);
  // True asks for a continuous scan. It goes on until a device is connected, since one may be
  // plugged in at any time.
  EXPECT_TRUE(manager.finder.startCalls[0]);
  Frame(0.016f);
  EXPECT_EQ(manager.finder.startCalls.size(), 1u);  // already scanning
  ASSERT_TRUE(controller.TrackWindow(ToHandle(1)));
  EXPECT_TRUE(controller.IsConnected());
  // The scan is stopped by the next Update and not by the Track call itself.
  Frame(0.016f);
  EXPECT_EQ(manager.finder.stopCalls, 1);
  EXPECT_EQ(manager.finder.state, 0u);
  // In this state a device is still selected but does not count as connected, so the scan has to
  // start anew.
  manager.device.state = 4;  // reconnecting
  EXPECT_FALSE(controller.IsConnected());
  Frame(0.016f);
  EXPECT_EQ(manager.finder.startCalls.size(), 2u);
}

TEST_F(TrackerControllerTest, WindowMovedToTheOtherDisplayIsFollowedWithinASecond) {
  ASSERT_TRUE(controller.TrackWindow(ToHandle(1)));
  EXPECT_EQ(manager.device.deviceIndex, left);
  // The same displays again, with window 1 moved from x 100 to x 2000, which is on the second one.
  ASSERT_TRUE(
      SetDisplays({Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080), Monitor(20, 2, {1920, 0, 3840, 1080}, 1920, 1080)},
                  {Window(1, {2000, 100, 2800, 700})}, 1));
  float elapsed = 0.0f;
  // The limit of two seconds ends the loop if the switch never happens, and the expectations below
  // then fail.
  while (manager.device.deviceIndex != right && elapsed < 2.0f) {
    Frame(1.0f / 60.0f);
    elapsed += 1.0f / 60.0f;
  }
  EXPECT_EQ(manager.device.deviceIndex, right);
  EXPECT_LE(elapsed, 1.1f);
  // The window's display is looked up about once a second rather than each frame, so a switch that
  // comes too early is as wrong as one that comes late.
  EXPECT_GT(elapsed, 0.9f);
  EXPECT_EQ(controller.GetSelectedDevice(), right);
}

TEST_F(TrackerControllerTest, WindowMovedOffEveryTrackerDropsTheDevice) {
  ASSERT_TRUE(controller.TrackWindow(ToHandle(1)));
  // Adds a third display that has no tracker and puts the window on it.
  ASSERT_TRUE(
      SetDisplays({Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080), Monitor(20, 2, {1920, 0, 3840, 1080}, 1920, 1080),
                   Monitor(30, 3, {3840, 0, 5760, 1080}, 1920, 1080)},
                  {Window(1, {4000, 100, 4800, 700})}, 1));
  // 70 frames are about 1.17 s, enough for the one-second check to run once.
  for (int i = 0; i < 70; ++i) Frame(1.0f / 60.0f);
  ASSERT_FALSE(manager.device.starts.empty());
  // Dropping a device means starting the placeholder, record 0. The former tracker is not kept
  // just because nothing better was found.
  EXPECT_EQ(manager.device.starts.back().first, 0u);
  EXPECT_FALSE(controller.IsConnected());
  EXPECT_EQ(controller.GetSelectedDevice(), 0u);
}

TEST_F(TrackerControllerTest, TrackTrackerByUrl) {
  // A URL of 256 characters is refused for its length, yet the mode has already changed to tracker
  // mode, unlike with a refused rectangle.
  const std::string tooLong(256, 'u');
  EXPECT_FALSE(controller.TrackTracker(tooLong.c_str()));
  EXPECT_EQ(controller.GetMode(), static_cast<uint32_t>(TrackerController::kTracker));
  EXPECT_FALSE(controller.TrackTracker("ovren-qlp://nowhere"));
  // URLs are matched without regard to case.
  EXPECT_TRUE(controller.TrackTracker("OVREN-QLP://RIGHT"));
  EXPECT_EQ(manager.device.deviceIndex, right);
  EXPECT_EQ(manager.device.starts.back().second, 0u);          // streams come one by one later
  // False here means that nothing had to change, not that tracking failed; IsConnected tells the
  // two apart.
  EXPECT_FALSE(controller.TrackTracker("ovren-qlp://right"));  // already selected
}

TEST_F(TrackerControllerTest, TrackHmdSearchesEveryFrameUntilConnected) {
  EXPECT_FALSE(controller.TrackHMD());
  EXPECT_EQ(controller.GetMode(), static_cast<uint32_t>(TrackerController::kHMD));
  Frame(0.016f);
  EXPECT_FALSE(controller.IsConnected());
  // The headset covers no desktop area, so it can be found by its kind but not by overlap with a
  // window or rectangle.
  const uint32_t hmd = manager.finder.AddDevice(DeviceState::Wearable, 0x40, Rect{0, 0, 0, 0}, "ovren-hxp://hmd");
  Frame(0.016f);
  EXPECT_TRUE(controller.IsConnected());
  EXPECT_EQ(manager.device.deviceIndex, hmd);
}

// The finder publishes a record only once its display is known, which may
// be a scan after the game chose its rectangle or URL.
TEST_F(TrackerControllerTest, RectangleAndUrlModesTakeADevicePublishedLater) {
  // Starts at x 4000, beyond both displays and both trackers.
  Rectangle third{4000, 100, 4500, 600};
  // False says that no device matches yet. The rectangle is still remembered, and the frame after
  // the record is added connects to it.
  EXPECT_FALSE(controller.TrackRectangle(third));
  Frame(0.016f);
  EXPECT_FALSE(controller.IsConnected());
  const uint32_t late =
      manager.finder.AddDevice(DeviceState::Gaze, 0x08, Rect{3840, 0, 5760, 1080}, "ovren-qlp://late");
  Frame(0.016f);
  EXPECT_TRUE(controller.IsConnected());
  EXPECT_EQ(manager.device.deviceIndex, late);

  // Drops the device just found, so the search by URL starts unconnected.
  controller.StopTracking();
  EXPECT_FALSE(controller.TrackTracker("ovren-qlp://later"));
  Frame(0.016f);
  EXPECT_FALSE(controller.IsConnected());
  // An empty display area does not matter here, because in this mode the URL alone decides.
  const uint32_t later = manager.finder.AddDevice(DeviceState::Gaze, 0x08, Rect{0, 0, 0, 0}, "ovren-qlp://later");
  Frame(0.016f);
  EXPECT_TRUE(controller.IsConnected());
  EXPECT_EQ(manager.device.deviceIndex, later);
  // The number of starts shows whether a frame selects again: starting the same record twice would
  // leave the index unchanged and go unnoticed.
  const size_t starts = manager.device.starts.size();
  // Nothing new published while connected: no further look-up starts anything.
  for (int i = 0; i < 3; ++i) Frame(0.016f);
  EXPECT_EQ(manager.device.starts.size(), starts);
}

TEST_F(TrackerControllerTest, RectangleModeFallsBackThroughTheKinds) {
  // Nothing overlaps this rectangle; the type search prefers gaze and head.
  Rectangle off{5000, 0, 5100, 100};
  // The rectangle by itself yields no device. The separate call by type then prefers the left
  // tracker, with gaze and head, to the right one, which has gaze alone.
  EXPECT_FALSE(controller.TrackRectangle(off));
  EXPECT_TRUE(controller.SelectDeviceByType());
  EXPECT_EQ(manager.device.deviceIndex, left);
}

TEST_F(TrackerControllerTest, DescribesThePlaceholderWithoutADevice) {
  TrackerInfo info;
  // The call succeeds with nothing selected and describes the placeholder, so its result says
  // nothing about a connection.
  ASSERT_TRUE(controller.GetTrackerInfo(info));
  EXPECT_EQ(info.Type, TrackerType::None);
  EXPECT_EQ(info.Capabilities, StreamFlags::None);
  EXPECT_STREQ(info.DeviceName, "NULL Device");
  EXPECT_FALSE(controller.IsConnected());
  const StreamFlags gaze = StreamFlags::Gaze;
  EXPECT_FALSE(controller.IsStreamSupported(gaze));

  EXPECT_FALSE(controller.GetTrackerInfoByUrl("", info));  // the placeholder's URL
  EXPECT_FALSE(controller.GetTrackerInfoByUrl("ovren-qlp://nowhere", info));
  // A known device that is no longer attached keeps its record. It can still be described, and it
  // can be selected by URL further down.
  manager.finder.connected[right] = false;
  ASSERT_TRUE(controller.GetTrackerInfoByUrl("ovren-qlp://right", info));
  EXPECT_FALSE(info.IsAttached);
  EXPECT_STREQ(info.Url, "ovren-qlp://right");

  ASSERT_TRUE(controller.TrackTracker("ovren-qlp://right"));
  // The right tracker was added with the mask 0x08, so gaze is supported and head is not.
  EXPECT_TRUE(controller.IsStreamSupported(gaze));
  const StreamFlags head = StreamFlags::Head;
  EXPECT_FALSE(controller.IsStreamSupported(head));
  controller.StopTracking();
  EXPECT_EQ(manager.device.stops, 1);
  EXPECT_EQ(controller.GetMode(), static_cast<uint32_t>(TrackerController::kNone));
}

TEST_F(TrackerControllerTest, AnUnlinkedDeviceCountsAsNoDevice) {
  ASSERT_TRUE(controller.TrackWindow(ToHandle(1)));
  // Unlinked after a device was selected, so the controller has a selection but nothing behind it.
  // Queries and selection must answer false.
  manager.context.device = nullptr;
  EXPECT_FALSE(controller.IsConnected());
  EXPECT_FALSE(controller.IsDeviceEnabled());
  TrackerInfo info;
  EXPECT_FALSE(controller.GetTrackerInfo(info));
  const StreamFlags gaze = StreamFlags::Gaze;
  EXPECT_FALSE(controller.IsStreamSupported(gaze));
  EXPECT_FALSE(controller.SelectDefaultDevice());
  controller.StopTracking();
  // No expectation follows: these two calls just have to return without a device. Two seconds is
  // longer than the interval of the window check.
  Frame(2.0f);
}

TEST(TrackerControllerUnboundTest, EveryOperationFailsUntilInitialised) {
  FakeDeviceManager manager;  // not initialised: no finder, no context
  TrackedTarget target;
  StreamsProvider streams;
  TrackerController controller;
  // Binding to a manager that was never initialised leaves the controller uninitialised, although
  // none of the three pointers is null.
  controller.Initialize(&manager, &target, &streams);
  EXPECT_FALSE(controller.IsInitialized());
  EXPECT_FALSE(controller.TrackWindow(ToHandle(1)));
  EXPECT_FALSE(controller.TrackHMD());
  // Starts with a marker address and a count of 5, to show that a failing call clears both
  // outputs, so a caller that ignores the result loops over nothing.
  const TrackerInfo* infos = reinterpret_cast<const TrackerInfo*>(0x1);
  int count = 5;
  EXPECT_FALSE(controller.GetTrackerInfos(&infos, &count));
  EXPECT_EQ(infos, nullptr);
  EXPECT_EQ(count, 0);
  controller.Update(1.0f);
  controller.StopTracking();
}

}  // namespace
}  // namespace OvrenKavisto
