// The plain functions of the test double, whose tracker access layer is the
// in-memory one: they obtain its one API object through its own file. Object
// selection through them is tested on the real library (tests/integration).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kavisto_fakes/fake_tracker_access.h"
#include "kavisto/flat_api.h"

// These five are defined in the test double itself. C linkage leaves argument types out of the
// symbol names, so a signature changed on one side only would still link; keep both sides in step
// by hand.
extern "C" KavistoFakes::FakeDeviceManager* TestDoubleDeviceManager();
// Registers the name with this value on first use. Once the name exists, the stored value comes
// back and the argument is ignored, which lets the tests read a value by passing a different one.
extern "C" float TestDoubleTuningValue(const char* name, float value);
extern "C" bool TestDoubleUseOneDisplay();
extern "C" uint32_t TestDoubleAddTracker(const char* url);
extern "C" void TestDoubleAdvanceSeconds(double seconds);

namespace {

// Looks through the mailbox's whole record, so an old entry satisfies it as well as a new one. A
// test that must prove a fresh post clears the mailbox first.
bool Posted(const std::string& name, const std::string& value) {
  for (const auto& pair : TestDoubleDeviceManager()->mailbox.posted)
    if (pair.first == name && pair.second == value) return true;
  return false;
}

// One process, one API object: the cases run in order as one story.
TEST(FlatApiTestDouble, ObtainsTheApiAsKvoCApiThenUnderTheGamesName) {
  Update();  // the first plain call obtains the API object
  EXPECT_TRUE(IsApiInitialized());
  // No application name has been set yet, so the stop is posted under the default name checked
  // below.
  Shutdown();
  EXPECT_TRUE(Posted("KVO C API", "stopped"));
  EXPECT_FALSE(IsApiInitialized());

  // Set while no API object is up; the object that the next Update obtains posts its stop under
  // this name.
  SetApplicationName("Racer");
  Update();
  EXPECT_TRUE(IsApiInitialized());
  Shutdown();
  EXPECT_TRUE(Posted("Racer", "stopped"));
  // Leaves an initialised object behind for the cases that follow.
  Update();
}

TEST(FlatApiTestDouble, ExtendedViewSettingsRoundTripWholeAndClamp) {
  KvoExtendedViewSettings s;
  // Zeroed so that the 180 expected below can only come from the getter.
  std::memset(&s, 0, sizeof s);
  GetExtendedViewSettings(&s);
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.Limit.Value, 180.0f);
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.Limit.Max, 180.0f);  // ranges come along
  // 200 lies inside the caller's own maximum of 500 but above the library's 180. The update
  // therefore returns false, and reading back gives 180 for both the value and the maximum.
  s.HeadTracking.YawRightDegrees.Limit.Value = 200.0f;
  s.HeadTracking.YawRightDegrees.Limit.Max = 500.0f;  // the caller's range is not taken
  EXPECT_FALSE(UpdateExtendedViewSettings(&s));
  GetExtendedViewSettings(&s);
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.Limit.Value, 180.0f);
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.Limit.Max, 180.0f);
  // 90 is within the range, so nothing is clamped and the update returns true.
  s.HeadTracking.YawRightDegrees.Limit.Value = 90.0f;
  EXPECT_TRUE(UpdateExtendedViewSettings(&s));
}

TEST(FlatApiTestDouble, PauseReachesTheExtendedView) {
  EXPECT_FALSE(ExtendedViewIsPaused());
  ExtendedViewPause(false, 0.0f);
  EXPECT_TRUE(ExtendedViewIsPaused());
  ExtendedViewUnPause(0.0f);
  EXPECT_FALSE(ExtendedViewIsPaused());
  KvoTransformation t;
  // The fill makes Yaw non-zero beforehand, so the zero expected below has to be written by the
  // call.
  std::memset(&t, 0x5a, sizeof t);
  GetExtendedViewTransformation(&t);
  EXPECT_EQ(t.Rotation.Yaw, 0.0f);
}

TEST(FlatApiTestDouble, FiltersAndTrackerReachTheirObjects) {
  KvoAimAtGazeFilterSettings aim = {true, 0.25f};
  SetAimAtGazeFilterSettings(aim);
  // Starts with the opposite flag and another radius, so a getter that wrote nothing would fail
  // both checks.
  KvoAimAtGazeFilterSettings back = {false, 0.0f};
  GetAimAtGazeFilterSettings(&back);
  EXPECT_TRUE(back.Enabled);
  EXPECT_EQ(back.Radius, 0.25f);
  KvoResponsiveFilterSettings responsive = {true, 0.75f, 0.2f};
  SetResponsiveFilterSettings(&responsive);
  KvoResponsiveFilterSettings responsiveBack = {};
  GetResponsiveFilterSettings(&responsiveBack);
  EXPECT_EQ(responsiveBack.Responsiveness, 0.75f);
  EXPECT_STREQ(GetStatisticsLiteral(5), "stopped");
  // A left edge of -1 lies outside the display area that starts at 0, and the rectangle is
  // refused.
  const KvoRectangle negative = {-1, 0, 10, 10};
  EXPECT_FALSE(TrackRectangle(&negative));
  // Setting a name that was never registered must not add it. The loop below also passes on an
  // empty table, where count is 0.
  SetTuningValue("not in the table", 1.0f);
  KvoTuningValue* values = nullptr;
  const int count = GetTuningValues(&values);
  for (int i = 0; i < count; ++i) EXPECT_STRNE(values[i].Name, "not in the table");
}

TEST(FlatApiTestDouble, SetTuningValueChangesTheExactNameOnly) {
  // Registers the value at 0.25, within the double's fixed range of 0 to 1. The later calls pass
  // 0, so a lost entry would show up as 0 and not as the stored value.
  ASSERT_EQ(TestDoubleTuningValue("Aim.Assist", 0.25f), 0.25f);
  SetTuningValue("aim.assist", 0.5f);  // other letter case: no match
  EXPECT_EQ(TestDoubleTuningValue("Aim.Assist", 0.0f), 0.25f);
  SetTuningValue("Aim.Assist", 0.75f);
  EXPECT_EQ(TestDoubleTuningValue("Aim.Assist", 0.0f), 0.75f);
  KvoTuningValue* values = nullptr;
  // Exactly one entry: neither the unknown name of the case before nor the lower-case spelling
  // above was added. Registering another value in an earlier case would break this count and the
  // index below.
  ASSERT_EQ(GetTuningValues(&values), 1);
  EXPECT_STREQ(values[0].Name, "Aim.Assist");
  EXPECT_EQ(values[0].Value, 0.75f);
}

// Turns one of the fake display's window numbers into the pointer-shaped handle that TrackWindow
// takes. No window object stands behind it, so it must not be dereferenced.
void* Window(uint64_t handle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(handle)); }

// One frame of the game: the clock moves by a 60th of a second first.
void Frame() {
  // Needs the fake counter that TestDoubleUseOneDisplay installs, so Frame is called only in rows
  // after the one that does so.
  TestDoubleAdvanceSeconds(1.0 / 60.0);
  Update();
}

// Two seconds of frames, each with a head pose turned by 0.3 rad.
void TurnedHeadFrames(KavistoFakes::FakeDeviceManager* manager, int64_t firstTimestamp) {
  for (int i = 0; i < 120; ++i) {
    OvrenAPI::OvrenHead head = {};
    // Timestamps rise by one microsecond a frame, although the clock moves by a 60th of a second.
    // A start of 100 gives 100 to 219, so a second run has to start above that to keep them
    // rising.
    head.timestampUs = firstTimestamp + i;
    head.validity = 63;
    head.position[2] = 600.0f;
    head.rotation[1] = 0.3f;
    // The pose is pushed before the frame, so that the Update inside it finds the pose waiting.
    manager->context.head.Push(head);
    Frame();
  }
}

// Ignores the value, so a wait can end as soon as the name shows up and a wrong value is then
// reported by Posted.
bool HasPairWithName(const std::string& name) {
  for (const auto& pair : TestDoubleDeviceManager()->mailbox.posted)
    if (pair.first == name) return true;
  return false;
}

// Every plain function, each row calling one against the working API object
// over the in-memory tracker access layer and checking that it reached its
// object. The rows run in order: later ones build on earlier ones.
TEST(FlatApiTestDouble, EveryPlainFunctionReachesItsObject) {
  KavistoFakes::FakeDeviceManager* manager = TestDoubleDeviceManager();
  constexpr const char* kUrl = "ovren-qlp://table";
  constexpr const char* kOtherUrl = "ovren-qlp://other";
  // Filled in by the first row and used by later ones as record indices. If that row fails early,
  // they keep kNoDevice and the rows that index with them fail too.
  uint32_t tracker = OvrenAPI::kNoDevice;
  uint32_t other = OvrenAPI::kNoDevice;
  // The device's subscription is a mask with one bit for each stream number; these pick out the
  // two streams followed below.
  const KvoStreamFlags kHeadBit = 1u << KVO_STREAM_HEAD;
  const KvoStreamFlags kHmdBit = 1u << KVO_STREAM_HMD;
  KvoExtendedViewSettings settings;
  // Shared by the settings rows: one row loads the defaults, and later rows change the same record
  // step by step.
  std::memset(&settings, 0, sizeof settings);
  // The lambdas capture by reference, so what one row writes to the shared variables is seen by
  // the rows after it. Moving a row can therefore break others.
  const struct Row {
    const char* name;
    std::function<void()> run;
  } rows[] = {
      {"SetApplicationName",
       [&] {
         SetApplicationName("Table");
         Update();
         // Display and counter are replaced before the Shutdown below, so the object obtained by
         // the next row starts with both in place.
         ASSERT_TRUE(TestDoubleUseOneDisplay());
         // Two trackers on the one display: the first is chosen for it.
         tracker = TestDoubleAddTracker(kUrl);
         other = TestDoubleAddTracker(kOtherUrl);
         Shutdown();
         EXPECT_TRUE(Posted("Table", "stopped"));
       }},
      {"Update",
       [&] {
         EXPECT_FALSE(IsApiInitialized());
         Update();  // initialises the object again
         EXPECT_TRUE(IsApiInitialized());
       }},
      {"IsApiInitialized", [&] { EXPECT_TRUE(IsApiInitialized()); }},
      {"UpdateTrackerInfos",
       [&] {
         // Ends a scan that may still be running, so that the start counted below belongs to
         // UpdateTrackerInfos alone.
         manager->finder.FinishScan();
         const size_t starts = manager->finder.startCalls.size();
         UpdateTrackerInfos();
         ASSERT_EQ(manager->finder.startCalls.size(), starts + 1);
         EXPECT_FALSE(manager->finder.startCalls.back());  // one scan
         // Completes the new scan before the next rows read the tracker list.
         manager->finder.FinishScan();
       }},
      {"GetTrackerInfos",
       [&] {
         const KvoTrackerInfo* infos = nullptr;
         int count = 0;
         // Every found tracker, without the placeholder record 0.
         ASSERT_TRUE(GetTrackerInfos(&infos, &count));
         ASSERT_EQ(count, static_cast<int>(manager->finder.records.size()) - 1);
         // Guards the indexing below, which would otherwise read past the array. Record numbers
         // start at 1 here because record 0 is left out: with three records the count is 2, and
         // record 2 is found at infos[1].
         ASSERT_GE(count, static_cast<int>(other));
         EXPECT_STREQ(infos[tracker - 1].Url, kUrl);
         EXPECT_STREQ(infos[other - 1].Url, kOtherUrl);
       }},
      {"GetTrackerInfoByUrl",
       [&] {
         KvoTrackerInfo info;
         ASSERT_TRUE(GetTrackerInfoByUrl(kUrl, &info));
         EXPECT_STREQ(info.Url, kUrl);
         EXPECT_FALSE(GetTrackerInfoByUrl("ovren-qlp://nowhere", &info));
       }},
      {"TrackWindow",
       [&] {
         ASSERT_TRUE(TrackWindow(Window(1)));
         // Must stop the row when no start was recorded, since back() on an empty list is
         // undefined.
         ASSERT_FALSE(manager->device.starts.empty());
         // Each recorded start begins with the record index of its device, which shows which of
         // the two trackers was chosen.
         EXPECT_EQ(manager->device.starts.back().first, tracker);
       }},
      {"IsConnected", [&] { EXPECT_TRUE(IsConnected()); }},
      {"IsDeviceEnabled",
       [&] {
         EXPECT_TRUE(IsDeviceEnabled());
         // Changes the fake device directly to show that the answer follows the device's state. It
         // is switched back at the end for the rows that still track with it.
         manager->device.enabled = false;
         EXPECT_FALSE(IsDeviceEnabled());
         manager->device.enabled = true;
       }},
      {"GetTrackerInfo",
       [&] {
         KvoTrackerInfo info;
         ASSERT_TRUE(GetTrackerInfo(&info));
         // No URL is passed: the answer describes the tracker that TrackWindow chose in the row
         // before.
         EXPECT_STREQ(info.Url, kUrl);
       }},
      {"IsStreamSupported",
       [&] {
         const KvoStreamFlags gaze = 1u << KVO_STREAM_GAZE;
         // Takes a mask of stream bits and not a stream number, hence the shift above.
         EXPECT_TRUE(IsStreamSupported(&gaze));
       }},
      {"IsPresent",
       [&] {
         manager->context.presence.Push(OvrenAPI::OvrenPresence{1, 0, 2});
         // Asked before a frame has run, so the answer is still false although a sample has been
         // pushed.
         EXPECT_FALSE(IsPresent());
         Frame();
         manager->context.presence.Push(OvrenAPI::OvrenPresence{2, 0, 1});
         EXPECT_TRUE(IsPresent());
       }},
      {"GetGazePoints",
       [&] {
         // Gaze is given as a fraction of the display: 0.25 of 1920 is pixel 480, half of the
         // window's 960. Gaze points have their origin in the window's centre, so X comes out as
         // 0.
         manager->context.gaze.Push(OvrenAPI::OvrenGaze{10, 0.25f, 0.5f});
         Frame();
         const KvoGazePoint* points = nullptr;
         // One sample was pushed before the frame, so exactly one point is new.
         ASSERT_EQ(GetGazePoints(&points), 1u);
         EXPECT_EQ(points[0].TimeStampMicroSeconds, 10);
         EXPECT_FLOAT_EQ(points[0].X, 0.0f);  // the middle of the window's left half
       }},
      {"GetLatestGazePoint",
       [&] {
         KvoGazePoint latest;
         ASSERT_TRUE(GetLatestGazePoint(&latest));
         // Nothing was pushed or updated since the last row; the latest point stays readable after
         // its frame.
         EXPECT_EQ(latest.TimeStampMicroSeconds, 10);
       }},
      {"ConvertGazePoint",
       [&] {
         // The window is 960x1080 pixels.
         const KvoGazePoint in = {5, 0.5f, 1.0f};
         KvoGazePoint out = {};
         // Normalised values run from 0 to 1 across the window, unlike the centred ones above: 0.5
         // of 960 is 480, and 1.0 of 1080 is 1080.
         ConvertGazePoint(&in, &out, KVO_UNIT_NORMALIZED, KVO_UNIT_PIXELS);
         EXPECT_FLOAT_EQ(out.X, 480.0f);
         EXPECT_FLOAT_EQ(out.Y, 1080.0f);
       }},
      {"GetHeadPoses",
       [&] {
         OvrenAPI::OvrenHead head = {};
         head.timestampUs = 20;
         head.validity = 63;
         head.position[2] = 600.0f;
         manager->context.head.Push(head);
         Frame();
         const KvoHeadPose* poses = nullptr;
         ASSERT_EQ(GetHeadPoses(&poses), 1u);
         EXPECT_EQ(poses[0].TimeStampMicroSeconds, 20);
         EXPECT_EQ(poses[0].Position.Z, 600.0f);
         // The head stream is part of the device's subscription once poses have been asked for.
         EXPECT_NE(manager->device.subscription & kHeadBit, 0u);
       }},
      {"GetLatestHeadPose",
       [&] {
         KvoHeadPose pose;
         ASSERT_TRUE(GetLatestHeadPose(&pose));
         EXPECT_EQ(pose.TimeStampMicroSeconds, 20);
       }},
      {"GetHMDGaze",
       [&] {
         OvrenAPI::OvrenHMD hmd = {};
         hmd.timestampUs = 30;
         hmd.validity = 0x0F | (0x0F << 5);
         manager->context.hmd.Push(hmd);
         Frame();
         const KvoHMDGaze* gaze = nullptr;
         ASSERT_EQ(GetHMDGaze(&gaze), 1u);
         EXPECT_EQ(gaze[0].TimeStampMicroSeconds, 30);
         // The two rows on automatic unsubscribing build on this bit being set.
         EXPECT_NE(manager->device.subscription & kHmdBit, 0u);
       }},
      {"GetLatestHMDGaze",
       [&] {
         KvoHMDGaze latest;
         ASSERT_TRUE(GetLatestHMDGaze(&latest));
         EXPECT_EQ(latest.TimeStampMicroSeconds, 30);
       }},
      {"SetAutoUnsubscribe",
       [&] {
         // Nothing asks for the HMD stream any more: after a second it goes.
         SetAutoUnsubscribe(KVO_STREAM_HMD, 1.0f);
         // 66 frames are 1.1 seconds, a little more than the one second allowed. The loop ends
         // early once the bit is gone, and the bound keeps a failure from hanging the test.
         for (int i = 0; i < 66 && (manager->device.subscription & kHmdBit) != 0; ++i) Frame();
         EXPECT_EQ(manager->device.subscription & kHmdBit, 0u);
       }},
      {"UnsetAutoUnsubscribe",
       [&] {
         UnsetAutoUnsubscribe(KVO_STREAM_HMD);
         const KvoHMDGaze* gaze = nullptr;
         // Called only for its side effect: the row before let the stream go, and asking for it
         // subscribes again. The gaze it returns is not looked at.
         GetHMDGaze(&gaze);
         // Ten times the span after which the stream was dropped before, so a timeout still in
         // force would show.
         for (int i = 0; i < 600; ++i) Frame();  // ten seconds unasked
         EXPECT_NE(manager->device.subscription & kHmdBit, 0u);
       }},
      {"SetAimAtGazeFilterSettings",
       [&] {
         SetAimAtGazeFilterSettings(KvoAimAtGazeFilterSettings{true, 0.1f});
       }},
      {"GetAimAtGazeFilterSettings",
       [&] {
         KvoAimAtGazeFilterSettings back = {false, 0.0f};
         GetAimAtGazeFilterSettings(&back);
         EXPECT_TRUE(back.Enabled);
         // Exact comparison works because the same float is stored and handed back without
         // arithmetic.
         EXPECT_EQ(back.Radius, 0.1f);
       }},
      {"SetResponsiveFilterSettings",
       [&] {
         const KvoResponsiveFilterSettings responsive = {true, 0.5f, 0.1f};
         SetResponsiveFilterSettings(&responsive);
       }},
      {"GetResponsiveFilterSettings",
       [&] {
         KvoResponsiveFilterSettings back = {};
         GetResponsiveFilterSettings(&back);
         EXPECT_TRUE(back.Enabled);
         EXPECT_EQ(back.DampingRadius, 0.1f);
       }},
      {"GetAimAtGazeFilterGazePoint",
       [&] {
         // The same position as in the GetGazePoints row, so X is 0 again. The new timestamp, 40,
         // is what the next row looks for.
         manager->context.gaze.Push(OvrenAPI::OvrenGaze{40, 0.25f, 0.5f});
         Frame();
         KvoGazePoint point = {};
         float confidence = 0.0f;
         GetAimAtGazeFilterGazePoint(&point, &confidence);
         EXPECT_FLOAT_EQ(point.X, 0.0f);
         EXPECT_GT(confidence, 0.0f);
       }},
      {"GetResponsiveFilterGazePoint",
       [&] {
         KvoGazePoint point = {};
         GetResponsiveFilterGazePoint(&point);
         // Pushes nothing itself: 40 is the timestamp of the sample from the row before.
         EXPECT_EQ(point.TimeStampMicroSeconds, 40);
       }},
      {"StopTracking",
       [&] {
         // Counted beforehand because earlier steps may have stopped the device too; only the
         // difference belongs to this call.
         const int stops = manager->device.stops;
         StopTracking();
         EXPECT_EQ(manager->device.stops, stops + 1);
         EXPECT_FALSE(IsConnected());
       }},
      {"TrackHMD", [&] { EXPECT_FALSE(TrackHMD()); }},  // no wearable tracker
      {"TrackRectangle",
       [&] {
         const KvoRectangle rectangle = {0, 0, 100, 100};
         ASSERT_TRUE(TrackRectangle(&rectangle));
         // The rectangle lies on the one display, so the choice falls on the first tracker again.
         EXPECT_EQ(manager->device.starts.back().first, tracker);
       }},
      {"TrackTracker",
       [&] {
         ASSERT_TRUE(TrackTracker(kOtherUrl));
         // The URL overrides the choice by display, which would have been the first tracker.
         EXPECT_EQ(manager->device.starts.back().first, other);
       }},
      {"SetFeatureList",
       [&] {
         // The numbers are the ids that the later rows pass to switch a feature. The third field
         // is the state reported by SendFeaturesState.
         const KvoFeatureEntry list[] = {{1, "ExtendedView", true}, {2, "AimAtGaze", false}};
         SetFeatureList(list, 2);
         // Emptied so that the next row finds only what it posts itself.
         manager->mailbox.posted.clear();
       }},
      {"SendFeaturesState",
       [&] {
         SendFeaturesState();
         // Entries are named by application and feature, joined with '#'; "Table" was set in the
         // first row.
         EXPECT_TRUE(Posted("Table#ExtendedView", "Enabled"));
         EXPECT_TRUE(Posted("Table#AimAtGaze", "Disabled"));
       }},
      {"SendFeatureEnabled",
       [&] {
         // Id 2 is AimAtGaze, listed as disabled, so this reports a change.
         SendFeatureEnabled(2);
         EXPECT_TRUE(Posted("Table#AimAtGaze", "Changed to enabled"));
       }},
      {"SendFeatureDisabled",
       [&] {
         SendFeatureDisabled(1);
         EXPECT_TRUE(Posted("Table#ExtendedView", "Changed to disabled"));
       }},
      {"SendStatistics",
       [&] {
         EXPECT_TRUE(SendStatistics("Table#Laps", "3"));
         // The statistic may be posted some frames after it was accepted. Up to ten frames are
         // allowed, and the loop stops as soon as the name appears.
         for (int i = 0; i < 10 && !HasPairWithName("Table#Laps"); ++i) Frame();
         EXPECT_TRUE(Posted("Table#Laps", "3"));
       }},
      {"GetStatisticsLiteral", [&] { EXPECT_STREQ(GetStatisticsLiteral(5), "stopped"); }},
      {"GetDefaultExtendedViewSettings",
       [&] {
         // Has to fill the record before the next row passes it on: until now it is all zero.
         GetDefaultExtendedViewSettings(&settings);
         EXPECT_TRUE(settings.HeadTracking.Enabled.Value);
       }},
      {"UpdateExtendedViewSettings",
       [&] {
         settings.HeadTracking.YawRightDegrees.Limit.Value = 45.0f;
         // True because 45 and the untouched defaults are all within their ranges.
         EXPECT_TRUE(UpdateExtendedViewSettings(&settings));
       }},
      {"GetExtendedViewSettings",
       [&] {
         KvoExtendedViewSettings back;
         GetExtendedViewSettings(&back);
         EXPECT_EQ(back.HeadTracking.YawRightDegrees.Limit.Value, 45.0f);
       }},
      {"GetExtendedViewTransformation",
       [&] {
         // The head turned: the view follows it.
         TurnedHeadFrames(manager, 100);
         KvoTransformation t = {};
         GetExtendedViewTransformation(&t);
         // Only the size of the turn is checked; its direction is left open.
         EXPECT_GT(std::abs(t.Rotation.Yaw), 1.0f);
       }},
      {"ResetExtendedViewDefaultHeadPose",
       [&] {
         // The turned head becomes the centre: the view comes back.
         ResetExtendedViewDefaultHeadPose();
         // The head is turned just as far as before, so a yaw near 0 proves that the centre has
         // moved. Starting at 300 keeps the timestamps above the last one used, 219.
         TurnedHeadFrames(manager, 300);
         KvoTransformation t = {};
         GetExtendedViewTransformation(&t);
         EXPECT_LT(std::abs(t.Rotation.Yaw), 0.1f);
       }},
      {"ExtendedViewPause",
       [&] {
         // Leaves the view paused, which the next two rows rely on.
         ExtendedViewPause(false, 0.0f);
         EXPECT_TRUE(ExtendedViewIsPaused());
       }},
      {"ExtendedViewIsPaused", [&] { EXPECT_TRUE(ExtendedViewIsPaused()); }},
      {"ExtendedViewUnPause",
       [&] {
         ExtendedViewUnPause(0.0f);
         EXPECT_FALSE(ExtendedViewIsPaused());
       }},
      {"GetTuningValues",
       [&] {
         // A newly registered value goes to the end of the table, so it is looked up at count - 1.
         // The count itself depends on what earlier cases registered: 2 after the Aim.Assist case,
         // 1 when this test runs alone.
         TestDoubleTuningValue("Table.Value", 0.25f);
         KvoTuningValue* values = nullptr;
         const int count = GetTuningValues(&values);
         ASSERT_GE(count, 1);
         EXPECT_STREQ(values[count - 1].Name, "Table.Value");
         EXPECT_EQ(values[count - 1].Value, 0.25f);
       }},
      {"SetTuningValue",
       [&] {
         SetTuningValue("Table.Value", 0.5f);
         // Passing 0 shows that 0.5 is the stored value and not the argument handed back.
         EXPECT_EQ(TestDoubleTuningValue("Table.Value", 0.0f), 0.5f);
       }},
      // The curve and help functions need no API object; their values are
      // checked case by case in the statically linked program's tests.
      {"PlotCurvePoints",
       [&] {
         KvoExtendedViewSettings defaults;
         GetDefaultExtendedViewSettings(&defaults);
         defaults.HeadTracking.YawRightDegrees.SCurveStrengthNorm.Value = 1.0f;
         KvoVector2d points[5];
         // Returns the number of points written, and the array must have room for as many as are
         // asked for. Even at full curve strength the last one ends at (1, 1).
         ASSERT_EQ(PlotCurvePoints(points, 5, &defaults.HeadTracking.YawRightDegrees), 5);
         EXPECT_EQ(points[4].X, 1.0f);
         EXPECT_EQ(points[4].Y, 1.0f);
       }},
      {"SetHeadAllRotationAxisSettingsLimitNormalized",
       [&] {
         // Loads the defaults afresh, which drops the limit of 45 set earlier. Half of the 180
         // degree range then gives 90.
         GetDefaultExtendedViewSettings(&settings);
         SetHeadAllRotationAxisSettingsLimitNormalized(&settings.HeadTracking, 0.5f);
         EXPECT_FLOAT_EQ(settings.HeadTracking.YawRightDegrees.Limit.Value, 90.0f);
       }},
      {"SetHeadAllPositionAxisSettingsLimitNormalized",
       [&] {
         SetHeadAllPositionAxisSettingsLimitNormalized(&settings.HeadTracking, 1.0f);
         // The forward limit is negative, so a positive factor of 1.0 has to give -500 and not
         // 500.
         EXPECT_EQ(settings.HeadTracking.ZForwardMm.Limit.Value, -500.0f);
       }},
      {"SetHeadAllPositionAxisSettingsSensitivity",
       [&] {
         SetHeadAllPositionAxisSettingsSensitivity(&settings.HeadTracking, 3.0f);
         // One axis is read back as a sample of those the call sets.
         EXPECT_EQ(settings.HeadTracking.YDownMm.SensitivityScaling.Value, 3.0f);
       }},
      {"SetHeadAllRotationAxisSettingsSensitivity",
       [&] {
         SetHeadAllRotationAxisSettingsSensitivity(&settings.HeadTracking, 4.0f);
         EXPECT_EQ(settings.HeadTracking.PitchUpDegrees.SensitivityScaling.Value, 4.0f);
       }},
      {"SetCenterStabilization",
       [&] {
         SetCenterStabilization(&settings.HeadTracking, 1.0f);
         EXPECT_FLOAT_EQ(settings.HeadTracking.PitchUpDegrees.DeadZoneNorm.Value, 0.05f);
       }},
      {"SetEyeHeadTrackingRatio",
       [&] {
         SetEyeHeadTrackingRatio(&settings.GazeHeadMix, &settings.HeadTracking, 0.0f);
         // A ratio of 0 switches the mixing of gaze and head off.
         EXPECT_FALSE(settings.GazeHeadMix.Enabled.Value);
         EXPECT_FLOAT_EQ(settings.GazeHeadMix.GazeYawLimitDegrees.Value, 90.0f);
       }},
      {"SetCameraMaxAngleYaw",
       [&] {
         SetCameraMaxAngleYaw(&settings.GazeHeadMix, &settings.HeadTracking, 60.0f);
         EXPECT_FLOAT_EQ(settings.GazeHeadMix.GazeYawLimitDegrees.Value, 60.0f);
       }},
      {"SetCameraMaxAnglePitchUp",
       [&] {
         // Head and gaze are given 30 degrees each, so the result does not depend on earlier rows.
         // The new total of 80 is shared in the old proportion: 80 * 30 / 60 = 40 for the head.
         settings.HeadTracking.PitchUpDegrees.Limit.Value = 30.0f;
         settings.GazeHeadMix.GazePitchUpLimitDegrees.Value = 30.0f;
         SetCameraMaxAnglePitchUp(&settings.GazeHeadMix, &settings.HeadTracking, 80.0f);
         EXPECT_FLOAT_EQ(settings.HeadTracking.PitchUpDegrees.Limit.Value, 40.0f);
       }},
      {"SetCameraMaxAnglePitchDown",
       [&] {
         // Unequal shares tell proportional sharing from an even split: of -40 in total the head
         // has -30, so of -80 it gets -80 * 30 / 40 = -60, where an even split would give -40.
         settings.HeadTracking.PitchDownDegrees.Limit.Value = -30.0f;
         settings.GazeHeadMix.GazePitchDownLimitDegrees.Value = -10.0f;
         SetCameraMaxAnglePitchDown(&settings.GazeHeadMix, &settings.HeadTracking, -80.0f);
         EXPECT_FLOAT_EQ(settings.HeadTracking.PitchDownDegrees.Limit.Value, -60.0f);
       }},
      {"Shutdown",
       [&] {
         // Cleared so that only this Shutdown can supply the entry checked below.
         manager->mailbox.posted.clear();
         Shutdown();
         EXPECT_TRUE(Posted("Table", "stopped"));
         EXPECT_FALSE(IsApiInitialized());
       }},
  };
  for (const Row& row : rows) {
    // Adds the row's name to failure messages, since the checks sit in lambdas that look alike in
    // a report.
    SCOPED_TRACE(row.name);
    // A failed ASSERT leaves only its own lambda, so the remaining rows still run and may fail as
    // a consequence. Look at the first failing row first.
    row.run();
  }
}

}  // namespace
