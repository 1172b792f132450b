/*
 * Drives Statistics frame by frame against a fake device manager and compares the name and value
 * pairs that reach the fake mailbox. SetUp links the target, streams provider and controller to
 * one shared manager; Start then initialises Statistics and completes the device scan this asks
 * for, because the environment report waits for that scan. A pair goes straight to the mailbox
 * when it is free and into a queue when it is busy, and Update empties the queue by one pair a
 * call. Tests concerned with later pairs first run a few updates and clear the mailbox.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/os_api.h"
#include "core/statistics.h"
#include "core/streams_provider.h"
#include "core/tracked_target.h"
#include "core/tracker_controller.h"
#include "kavisto_fakes/fake_display.h"
#include "kavisto_fakes/fake_tracker_access.h"

namespace OvrenKavisto {
namespace {

using namespace KavistoFakes;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Members are destroyed in reverse order of declaration, so statistics goes before the manager,
// streams and controller it was given pointers to, and the display table outlives them all.
class StatisticsTest : public ::testing::Test {
 protected:
  // The manager has to be initialised before the controller is bound to it: a controller bound to
  // an uninitialised manager stays uninitialised itself.
  void SetUp() override {
    ASSERT_TRUE(displays.ok);
    ASSERT_TRUE(manager.initialize(nullptr, nullptr, nullptr, nullptr, false));
    target.SetOsApi(&os);
    streams.Initialize(&manager.context, &target);
    controller.Initialize(&manager, &target, &streams);
  }

  // Kept out of SetUp so that a test can add trackers, swap the displays or call Statistics
  // uninitialised beforehand.
  void Start(const char* name = "Racer") {
    statistics.Initialize(name, &manager, &streams, &controller, &os);
    manager.finder.FinishScan();  // the scan the initialisation asked for
  }

  // Window 1 starts at x 2000, past the edge at 1920, so the active window lies on the second
  // display and the report names DISPLAY2.
  ScopedDisplays displays{
      {Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080), Monitor(20, 2, {1920, 0, 3840, 1080}, 1920, 1080)},
      {Window(1, {2000, 0, 2500, 500})},
      1};
  OSWindowsAPI os;
  TrackedTarget target;
  FakeDeviceManager manager;
  StreamsProvider streams;
  TrackerController controller;
  Statistics statistics;
};

TEST_F(StatisticsTest, EnvironmentReportOnTheFirstFrameWithTrackerDescriptions) {
  // The mask 0x0B sets bits 0, 1 and 3 for presence, head and gaze; 0x08 below sets gaze alone.
  manager.finder.AddDevice(DeviceState::GazeAndHead, 0x0B, Rect{0, 0, 1920, 1080}, "ovren-qlp://one");
  manager.finder.AddDevice(DeviceState::Gaze, 0x08, Rect{1920, 0, 3840, 1080}, "ovren-qlp://two");
  // Record 0 is the placeholder, so record 2 is the second tracker. Index 11 is the digit that
  // ends the display name, after four prefix characters and the seven of DISPLAY.
  manager.finder.records[2].displayName[11] = '2';
  statistics.Initialize("Racer", &manager, &streams, &controller, &os);
  ASSERT_EQ(manager.finder.startCalls.size(), 1u);  // a single scan for the descriptions
  EXPECT_FALSE(manager.finder.startCalls[0]);
  statistics.Update(0.016f);  // scan still running: no report yet
  EXPECT_TRUE(manager.mailbox.posted.empty());

  manager.finder.FinishScan();
  // Ten updates are twice the number of expected pairs, so a report sent a second time would show
  // up as extra entries.
  for (int i = 0; i < 10; ++i) statistics.Update(0.016f);
  // Order matters in this comparison. The tracker pairs share one name and differ in the value,
  // which joins serial number and display name with a hash sign. The last pair comes from the
  // active window, not from a tracker.
  const Pairs expected = {
      {"Racer", "started"},
      {"Racer#DisplayCount", "2"},
      {"Racer#EyetrackerInfo", "SERIAL-1#\\\\.\\DISPLAY1"},
      {"Racer#EyetrackerInfo", "SERIAL-2#\\\\.\\DISPLAY2"},
      {"Racer#DisplayWhereTheGameRuns", "\\\\.\\DISPLAY2"},
  };
  EXPECT_EQ(manager.mailbox.posted, expected);
}

TEST_F(StatisticsTest, ReportWithoutTrackersOrActiveWindow) {
  // With no active window the display name lookup fails and its pair is left out instead of being
  // sent empty; without trackers there are no tracker pairs either.
  ASSERT_TRUE(SetDisplays({Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080)}, {}, 0));
  Start();
  for (int i = 0; i < 5; ++i) statistics.Update(0.016f);
  const Pairs expected = {{"Racer", "started"}, {"Racer#DisplayCount", "1"}};
  EXPECT_EQ(manager.mailbox.posted, expected);
}

// The queue holds 32 pairs and gives up its oldest ones when full. The environment report goes in
// first, then m0 to m39, so the report and m0 to m7 are pushed out and m8 to m39 remain.
TEST_F(StatisticsTest, FortyPairsAgainstABusyMailboxLeaveAsTheLastThirtyTwoOneAFrame) {
  Start();
  manager.mailbox.busy = true;
  statistics.Update(0.016f);  // the environment report queues too
  for (int i = 0; i < 40; ++i) {
    // The call still returns true when taking the new pair costs an older one, so the result does
    // not promise delivery.
    EXPECT_TRUE(statistics.SendStatistics(("m" + std::to_string(i)).c_str(), std::to_string(i).c_str()));
  }
  manager.mailbox.busy = false;
  for (int frame = 1; frame <= 32; ++frame) {
    statistics.Update(0.016f);
    ASSERT_EQ(manager.mailbox.posted.size(), static_cast<size_t>(frame));
  }
  // The 33rd update finds the queue empty and posts nothing.
  statistics.Update(0.016f);
  ASSERT_EQ(manager.mailbox.posted.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    // Of 40 pairs the last 32 survive, so the first one left has index 40 - 32 = 8.
    EXPECT_EQ(manager.mailbox.posted[i].first, "m" + std::to_string(i + 8));
    EXPECT_EQ(manager.mailbox.posted[i].second, std::to_string(i + 8));
  }
}

TEST_F(StatisticsTest, QueuedTextsAreCutAt255Characters) {
  Start();
  manager.mailbox.busy = true;
  const std::string longName(300, 'n');
  // Queued before the first Update, and therefore ahead of the environment report, which is why
  // front() finds it below.
  statistics.SendStatistics(longName.c_str(), "v");
  // Let the environment report through first, then the long pair.
  manager.mailbox.busy = false;
  for (int i = 0; i < 10; ++i) statistics.Update(0.016f);
  ASSERT_FALSE(manager.mailbox.posted.empty());
  EXPECT_EQ(manager.mailbox.posted.front().first, std::string(255, 'n'));
}

// 2400 frames of 0.25 s make 600 s, and 0.25 is exact in binary, so the sums carry no rounding
// error and the text can be compared literally. The value gives the present time, then the total
// time.
TEST_F(StatisticsTest, HeartBeatAfterSixHundredSecondsOfFrames) {
  manager.finder.AddDevice(DeviceState::GazeAndHead, 0x0B, Rect{0, 0, 3840, 1080}, "ovren-qlp://one");
  Start();
  ASSERT_TRUE(controller.TrackTracker("ovren-qlp://one"));
  // 600 s in frames of 0.25 s; the user is away for the second half.
  for (int i = 0; i < 2400; ++i) {
    // The third field, 2, means the user is away. Frames 0 to 1199 have counted as present by now,
    // which is 1200 * 0.25 = 300 s.
    if (i == 1200) manager.context.presence.Push(OvrenPresence{1, 0, 2});
    statistics.Update(0.25f);
  }
  ASSERT_FALSE(manager.mailbox.posted.empty());
  const auto& last = manager.mailbox.posted.back();
  EXPECT_EQ(last.first, "KVO Heart Beat");
  EXPECT_EQ(last.second, "Racer#Present:300.000000#600.000000");
  const size_t count = manager.mailbox.posted.size();
  statistics.Update(0.25f);
  EXPECT_EQ(manager.mailbox.posted.size(), count);  // counters restarted
}

TEST_F(StatisticsTest, FeaturePairs) {
  Start();
  for (int i = 0; i < 5; ++i) statistics.Update(0.016f);
  manager.mailbox.posted.clear();

  // Covers two odd entries: an id that occurs twice and a null name, which is sent as an empty
  // text after the hash sign.
  const FeatureEntry list[] = {{1, "ExtendedView", true}, {2, nullptr, false}, {1, "AimAtGaze", false}};
  statistics.SetFeatureList(list, 3);
  statistics.SendFeaturesState();
  statistics.SendFeatureEnabled(1);  // the last entry with the id counts
  statistics.SendFeatureDisabled(77);
  statistics.SendFeaturesState();
  // The first state call gives three pairs in list order, the change of id 1 one, the unknown id
  // 77 none, and the second state call three again. In those AimAtGaze has become enabled, so the
  // change was stored as well as announced.
  const Pairs expected = {
      {"Racer#ExtendedView", "Enabled"}, {"Racer#", "Disabled"},
      {"Racer#AimAtGaze", "Disabled"},   {"Racer#AimAtGaze", "Changed to enabled"},
      {"Racer#ExtendedView", "Enabled"}, {"Racer#", "Disabled"},
      {"Racer#AimAtGaze", "Enabled"},
  };
  EXPECT_EQ(manager.mailbox.posted, expected);

  statistics.SetFeatureList(list, 0);  // refused: the list stays
  manager.mailbox.posted.clear();
  // Entry 2 is already disabled, yet the change is still announced: the call does not compare it
  // with the stored state.
  statistics.SendFeatureDisabled(2);
  ASSERT_EQ(manager.mailbox.posted.size(), 1u);
  EXPECT_EQ(manager.mailbox.posted[0].second, "Changed to disabled");

  // The list keeps 64 entries. The entry at index 69 has an id of its own, so looking for that id
  // tells whether the tail was cut off.
  std::vector<FeatureEntry> many(70, FeatureEntry{9, "CleanUI", true});
  many[69].Id = 70;
  statistics.SetFeatureList(many.data(), 70);
  manager.mailbox.posted.clear();
  statistics.SendFeatureEnabled(70);  // the 70th was not kept
  EXPECT_TRUE(manager.mailbox.posted.empty());
  statistics.SendFeaturesState();
  // 64 and not 67: the new list replaces the earlier three entries.
  EXPECT_EQ(manager.mailbox.posted.size(), 64u);
}

// The switch acts at the moment of posting. With a free mailbox the pair is lost although the call
// returns true; with a busy one it enters the queue, which Update leaves alone until statistics
// are enabled again.
TEST_F(StatisticsTest, DisabledStatisticsDropDirectPairsAndHoldQueuedOnes) {
  Start();
  for (int i = 0; i < 5; ++i) statistics.Update(0.016f);
  manager.mailbox.posted.clear();
  statistics.DisableStatistics();
  EXPECT_TRUE(statistics.SendStatistics("dropped", "1"));
  EXPECT_TRUE(manager.mailbox.posted.empty());
  manager.mailbox.busy = true;
  statistics.SendStatistics("held", "2");
  manager.mailbox.busy = false;
  statistics.Update(0.016f);
  EXPECT_TRUE(manager.mailbox.posted.empty());
  statistics.EnableStatistics();
  statistics.Update(0.016f);
  const Pairs expected = {{"held", "2"}};
  EXPECT_EQ(manager.mailbox.posted, expected);
}

// Index 36 is the last one that gives a text. Beyond either end the answer is an empty string and
// not null, so the result can go directly into string functions. The lookup works without Start.
TEST_F(StatisticsTest, LiteralTable) {
  EXPECT_STREQ(statistics.GetStatisticsLiteral(0), "Enabled");
  EXPECT_STREQ(statistics.GetStatisticsLiteral(5), "stopped");
  EXPECT_STREQ(statistics.GetStatisticsLiteral(19), "ExtendedView");
  EXPECT_STREQ(statistics.GetStatisticsLiteral(33), "CenterAtGaze");
  EXPECT_STREQ(statistics.GetStatisticsLiteral(36), "DisplayWhereTheGameRuns");
  EXPECT_STREQ(statistics.GetStatisticsLiteral(37), "");
  EXPECT_STREQ(statistics.GetStatisticsLiteral(-1), "");
}

TEST_F(StatisticsTest, NothingBeforeInitialisation) {
  EXPECT_FALSE(statistics.SendStatistics("a", "b"));
  // 700 s is past the 600 s heart beat interval, so a running instance would have something to
  // send.
  statistics.Update(700.0f);
  EXPECT_TRUE(manager.mailbox.posted.empty());
  Start();
  EXPECT_FALSE(statistics.SendStatistics(nullptr, "b"));
}

}  // namespace
}  // namespace OvrenKavisto
