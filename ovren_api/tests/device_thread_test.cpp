/*
 * Runs the device thread against a fake device library and checks what it delivers, how it
 * recovers and how it stops. Most tests add devices, let the finder scan them, start the thread by
 * device index and stream mask, queue samples for the fake to deliver, and then read the streams
 * of the two contexts. Because the loop runs on its own thread, tests wait for a state, a call
 * count or the sample known to come last before they compare. The later tests use the gaze mapper
 * and a linked pair of contexts directly, without a running thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_finder.h"
#include "device_thread.h"
#include "ovren_api_test_fakes/fake_ovren.h"
#include "finder_fixture.h"
#include "logger.h"
#include "statistics.h"
#include "threading.h"

namespace OvrenAPI {
namespace {

using testfix::deviceOn;
using testfix::kMonitor1Id;

// Holds the thread that passes through it until opened.
class Gate {
 public:
  void passThrough() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    // Waiting releases the mutex, so open can get in. The predicate also covers a gate opened
    // before the thread arrives, which then passes without a wait.
    changed_.wait(lock, [&] { return open_; });
  }
  bool waitReached() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Bounded, so that a device thread that never reaches the gate fails the test and does not
    // hang it.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reached_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// Bits of the stream mask taken by start and subscribe; they combine, so kGaze | kFoveation is
// 0x18.
constexpr uint32_t kPresence = 0x01, kHead = 0x02, kGazeOS = 0x04, kGaze = 0x08, kFoveation = 0x10, kEyeInfo = 0x20,
                   kHMD = 0x40, kUnfiltered = 0x80;

class DeviceThreadTest : public testfix::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    logger.setCallback(&DeviceThreadTest::onLog, this, TRACE, 0xFFFFFFFFu);
  }
  void TearDown() override {
    // Must come before the base tear-down, as the running loop still uses the finder, the API and
    // the logger, whose callback points at this fixture.
    thread.shutdown(false);
    LayerTest::TearDown();
  }
  static void onLog(uint32_t, uint32_t, const char* text, int64_t, void* self) {
    auto* t = static_cast<DeviceThreadTest*>(self);
    // Lines arrive from the device thread while the test thread counts them in logged.
    std::lock_guard<std::mutex> lock(t->logMutex);
    t->logLines.push_back(text);
  }
  size_t logged(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    size_t n = 0;
    // Compares whole lines, so a test has to give the exact text, padding included.
    for (const std::string& l : logLines) n += l == line ? 1 : 0;
    return n;
  }
  // Scans the given devices and wires the device thread.
  void setUpDevices(const std::vector<fake::DeviceSpec>& devices) {
    // The devices must exist before the scan, and the scan must be done before a start, which
    // picks a device by its index: 1 is the first one and 0 the placeholder without a device.
    for (const auto& d : devices) fake::addDevice(d);
    finder.initialize(api, &middleware, &threading, &logger);
    finder.scanForDevices();
    thread.init(api, &threading, &finder, &mailbox, &logger, &middleware);
  }
  void startAndWaitConnected(uint32_t index, uint32_t mask) {
    ASSERT_EQ(thread.start(index, mask), 0u);
    // State 2 alone is not enough, since the placeholder reaches it with no device open; the live
    // device count tells the two apart.
    ASSERT_TRUE(fake::waitUntil([&] { return thread.getState() == 2 && fake::liveDevices() == 1; }));
    // One full turn later the subscriptions are in place.
    const size_t waits = fake::countCalls("ovren_wait_for_callbacks");
    ASSERT_TRUE(fake::waitUntil([&] { return fake::countCalls("ovren_wait_for_callbacks") > waits; }));
  }
  template <typename Stream, typename Record>
  std::vector<Record> drain(Stream* stream) {
    std::vector<Record> out;
    Record r;
    while (stream->pop(r)) out.push_back(r);
    return out;
  }
  // Collects from a stream until it has given n samples (or the deadline).
  template <typename Stream, typename Record>
  std::vector<Record> collect(Stream* stream, size_t n) {
    std::vector<Record> out;
    // The predicate itself takes the samples, so what one poll finds is kept for the next. As each
    // poll empties the stream, the result can hold more than n.
    EXPECT_TRUE(fake::waitUntil([&] {
      Record r;
      while (stream->pop(r)) out.push_back(r);
      return out.size() >= n;
    }));
    return out;
  }
  // Waits until the gaze stream of context 0 yields a sample.
  OvrenGaze nextGaze() {
    OvrenGaze g = {};
    // Takes one sample and leaves later ones in the stream, so repeated calls walk through it in
    // order. On a timeout the test is marked failed and a zeroed sample is returned.
    EXPECT_TRUE(fake::waitUntil([&] { return thread.context(false).getGazeStream()->pop(g); }));
    return g;
  }

  OvrenStatisticsMessageHandler mailbox;
  OvrenDeviceThread thread;
  std::mutex logMutex;
  std::vector<std::string> logLines;
};

TEST_F(DeviceThreadTest, SamplesReachBothContexts) {
  setUpDevices({deviceOn("ovren-hxp://a", {0, 3, 4}, kMonitor1Id)});
  startAndWaitConnected(1, kGaze | kHead | kPresence);
  EXPECT_EQ(thread.getSubscription(), kGaze | kHead | kPresence);
  EXPECT_STREQ(thread.getDeviceInfo()->url, "ovren-hxp://a");

  fake::queueSample([](const fake::Subscribers& s) {
    ovren_head_pose_t h = {};
    h.timestamp_us = 20;
    // One validity value covers the three position axes, while each rotation axis has its own;
    // here just the y rotation is valid.
    h.position_validity = 1;
    h.position_xyz[0] = 1;
    h.position_xyz[1] = 2;
    h.position_xyz[2] = 3;
    h.rotation_validity_xyz[1] = 1;
    h.rotation_xyz[1] = 0.5f;
    s.head(&h, s.headUser);
    s.presence(OVREN_USER_PRESENCE_STATUS_PRESENT, 30, s.presenceUser);
  });
  fake::queueGaze(10, 1, 0.25f, 0.75f);
  // The second context is served last: once it has the gaze sample, all is in.
  auto second = collect<IOvrenStreamGaze, OvrenGaze>(thread.context(true).getGazeStream(), 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].timestampUs, 10);
  const OvrenGaze g = nextGaze();
  EXPECT_EQ(g.timestampUs, 10);
  EXPECT_FLOAT_EQ(g.x, 0.25f);
  EXPECT_FLOAT_EQ(g.y, 0.75f);
  for (bool which : {false, true}) {
    auto heads = drain<IOvrenStreamHead, OvrenHead>(thread.context(which).getHeadStream());
    ASSERT_EQ(heads.size(), 1u);
    // Bits 1, 2 and 4 are position x, y and z, and the rotation axes follow them, so rotation y is
    // 16. The unset rotation x must read 0.
    EXPECT_EQ(heads[0].validity, 1u | 2u | 4u | 16u);
    EXPECT_FLOAT_EQ(heads[0].position[2], 3.0f);
    EXPECT_FLOAT_EQ(heads[0].rotation[1], 0.5f);
    EXPECT_EQ(heads[0].rotation[0], 0.0f);
    auto presence = drain<IOvrenStreamPresence, OvrenPresence>(thread.context(which).getPresenceStream());
    ASSERT_EQ(presence.size(), 1u);
    EXPECT_EQ(presence[0].status, 1u);
    EXPECT_EQ(presence[0].timestampUs, 30);
  }
  // Not asked for: no foveation, no pixel gaze.
  EXPECT_TRUE((drain<IOvrenStreamFoveation, OvrenFoveation>(thread.context(false).getFoveationStream()).empty()));
  EXPECT_TRUE((drain<IOvrenStreamGazeOS, OvrenGazeOS>(thread.context(false).getGazeOSStream()).empty()));
  EXPECT_EQ(thread.context(false).getDevice(), &thread);
}

TEST_F(DeviceThreadTest, GazePointCheckRejectsOutOfRangeAndInvalid) {
  setUpDevices({deviceOn("ovren-hxp://a", {0}, kMonitor1Id)});
  startAndWaitConnected(1, kGaze | kFoveation | kGazeOS);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    int32_t validity;
    float x, y;
  } rejected[] = {{1, 1.25f, 0.5f}, {1, -0.25f, 0.5f}, {1, 0.5f, 1.25f}, {1, nan, 0.5f},
                  {1, 0.5f, inf},   {0, 0.5f, 0.5f},   {2, 0.5f, 0.5f}};
  int64_t ts = 1;
  for (const auto& r : rejected) fake::queueGaze(ts++, r.validity, r.x, r.y);
  fake::queueGaze(100, 1, 1.2f, 0.5f);  // just inside
  fake::queueGaze(101, 1, 0.5f, 0.25f);
  // Pixel gaze of the second context is pushed last.
  EXPECT_EQ((collect<IOvrenStreamGazeOS, OvrenGazeOS>(thread.context(true).getGazeOSStream(), 2).size()), 2u);
  // The rejected samples carry timestamps 1 to 7 and were queued first, so getting 100 here shows
  // that none of them entered the stream.
  EXPECT_EQ(nextGaze().timestampUs, 100);
  EXPECT_EQ(nextGaze().timestampUs, 101);
  auto fov = drain<IOvrenStreamFoveation, OvrenFoveation>(thread.context(false).getFoveationStream());
  ASSERT_EQ(fov.size(), 2u);
  EXPECT_FLOAT_EQ(fov[1].combined.y, 0.25f);
  // Pixels over the device's monitor (0, 0, 1920, 1080).
  auto os = drain<IOvrenStreamGazeOS, OvrenGazeOS>(thread.context(false).getGazeOSStream());
  ASSERT_EQ(os.size(), 2u);
  // 1.2 * 1920 = 2304: a point slightly off the screen is passed on and not clamped to the
  // monitor. The second sample gives 0.5 * 1920 = 960 and 0.25 * 1080 = 270.
  EXPECT_EQ(os[0].x, 2304);
  EXPECT_EQ(os[1].x, 960);
  EXPECT_EQ(os[1].y, 270);
}

TEST_F(DeviceThreadTest, PresenceAndHeadConversion) {
  setUpDevices({deviceOn("ovren-hxp://a", {3, 4}, nullptr)});
  startAndWaitConnected(1, kHead | kPresence);
  fake::queueSample([](const fake::Subscribers& s) {
    s.presence(OVREN_USER_PRESENCE_STATUS_AWAY, 1, s.presenceUser);
    s.presence(OVREN_USER_PRESENCE_STATUS_UNKNOWN, 2, s.presenceUser);
    // A status outside the known values has to come out as 0, the same as unknown.
    s.presence(static_cast<ovren_user_presence_status_t>(7), 3, s.presenceUser);
    ovren_head_pose_t invalid = {};
    invalid.position_validity = 0;
    invalid.position_xyz[0] = 5;
    s.head(&invalid, s.headUser);
    ovren_head_pose_t nanPosition = {};
    nanPosition.timestamp_us = 8;
    nanPosition.position_validity = 1;
    nanPosition.position_xyz[0] = std::numeric_limits<float>::quiet_NaN();
    nanPosition.position_xyz[1] = 4;
    s.head(&nanPosition, s.headUser);
    // Sent after both head samples, so waiting for four statuses below also makes sure the heads
    // have been handled.
    s.presence(OVREN_USER_PRESENCE_STATUS_PRESENT, 4, s.presenceUser);
  });
  std::vector<OvrenPresence> p;
  ASSERT_TRUE(fake::waitUntil([&] {
    OvrenPresence r;
    while (thread.context(false).getPresenceStream()->pop(r)) p.push_back(r);
    return p.size() >= 4;
  }));
  EXPECT_EQ(p[0].status, 2u);
  EXPECT_EQ(p[1].status, 0u);
  EXPECT_EQ(p[2].status, 0u);
  EXPECT_EQ(p[3].status, 1u);
  auto heads = drain<IOvrenStreamHead, OvrenHead>(thread.context(false).getHeadStream());
  // The pose without any valid part is dropped whole, whereas the one with a NaN keeps its usable
  // axes.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].timestampUs, 8);
  EXPECT_EQ(heads[0].validity, 2u | 4u);  // y and z; the NaN x is left out
  EXPECT_EQ(heads[0].position[0], 0.0f);
}

TEST_F(DeviceThreadTest, UnfilteredFromGazeDataWhenResponsiveIsRefused) {
  // Set before the thread starts, so the first subscription already meets the refusal and the loop
  // has to turn to the gaze data stream.
  fake::setResult("ovren_responsive_gaze_point_subscribe", OVREN_ERROR_NOT_SUPPORTED);
  setUpDevices({deviceOn("ovren-hxp://a", {0, 5}, nullptr)});
  startAndWaitConnected(1, kUnfiltered);
  EXPECT_EQ(fake::countCalls("ovren_gaze_data_subscribe"), 1u);
  auto eyes = [](int32_t lv, float lx, float ly, int32_t rv, float rx, float ry, int64_t ts) {
    // Captures by value, because the sample runs later on the device thread, when the arguments of
    // this call are gone.
    fake::queueSample([=](const fake::Subscribers& s) {
      ovren_gaze_data_t d = {};
      d.timestamp_us = ts;
      d.left.group_3_validity = lv;
      d.left.position_xy[0] = lx;
      d.left.position_xy[1] = ly;
      d.right.group_3_validity = rv;
      d.right.position_xy[0] = rx;
      d.right.position_xy[1] = ry;
      s.gazeData(&d, s.gazeDataUser);
    });
  };
  eyes(0, 0, 0, 1, 0.3f, 0.4f, 1);        // second eye alone: its point
  eyes(1, 1.5f, 0.5f, 1, 1.5f, 0.5f, 2);  // outside the gaze-point range: dropped
  eyes(0, 0, 0, 0, 0, 0, 3);              // neither eye: dropped
  eyes(1, 0.2f, 0.2f, 1, 0.4f, 0.6f, 4);  // mean of both
  std::vector<OvrenUnfilteredGaze> u;
  ASSERT_TRUE(fake::waitUntil([&] {
    OvrenUnfilteredGaze r;
    while (thread.context(true).getUnfilteredGazeStream()->pop(r)) u.push_back(r);
    return u.size() >= 2;
  }));
  // Sample 4 was queued last, so its arrival with a count of two shows that 2 and 3 were dropped.
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].timestampUs, 1);
  EXPECT_FLOAT_EQ(u[0].x, 0.3f);
  EXPECT_FLOAT_EQ(u[0].y, 0.4f);
  EXPECT_EQ(u[0].valid, 1);
  EXPECT_EQ(u[1].timestampUs, 4);
  // (0.2 + 0.4) / 2 = 0.3 and (0.2 + 0.6) / 2 = 0.4. That is the same point as sample 1, so the
  // timestamps are what tells them apart.
  EXPECT_FLOAT_EQ(u[1].x, 0.3f);
  EXPECT_FLOAT_EQ(u[1].y, 0.4f);
}

TEST_F(DeviceThreadTest, LostConnectionReconnectsAtOnceThenEveryHundredTicks) {
  setUpDevices({deviceOn("ovren-hxp://a", {0}, nullptr)});
  startAndWaitConnected(1, kGaze);
  // Has to be set before the connection is lost, or the immediate first attempt could succeed.
  // This result stays until it is changed, while the queued one below is used up by a single
  // process call.
  fake::setResult("ovren_device_reconnect", OVREN_ERROR_CONNECTION_FAILED);
  fake::queueResults("ovren_device_process_callbacks", {OVREN_ERROR_CONNECTION_FAILED});
  ASSERT_TRUE(fake::waitUntil([] { return fake::countCalls("ovren_device_reconnect") >= 3; }));
  EXPECT_EQ(thread.getState(), 4u);
  EXPECT_EQ(logged("Lost connection to device"), 1u);
  EXPECT_GE(logged("Reconnecting to device after timeout..."), 3u);

  const std::vector<std::string> c = fake::calls();
  size_t lost = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    // No process call is made while the connection is down, so the last one in the list marks the
    // moment of the loss.
    if (c[i] == "ovren_device_process_callbacks") lost = i;  // the last process call failed
  }
  std::vector<int> sleepsBefore;
  int sleeps = 0;
  // Counts the ticks before each attempt and starts again at 0 after it, which gives 0, 100, 100
  // for the first three.
  for (size_t i = lost + 1; i < c.size(); ++i) {
    if (c[i] == "sleep:100") ++sleeps;
    if (c[i] == "ovren_device_reconnect") {
      sleepsBefore.push_back(sleeps);
      sleeps = 0;
    }
  }
  ASSERT_GE(sleepsBefore.size(), 3u);
  EXPECT_EQ(sleepsBefore[0], 0);  // at once
  EXPECT_EQ(sleepsBefore[1], 100);
  EXPECT_EQ(sleepsBefore[2], 100);
  EXPECT_EQ(fake::liveDevices(), 1);  // the device stays open

  fake::setResult("ovren_device_reconnect", OVREN_ERROR_NO_ERROR);
  ASSERT_TRUE(fake::waitUntil([&] { return thread.getState() == 2; }));
  EXPECT_EQ(logged("....device reconnection successful"), 1u);
  // The clearing belongs to a successful reconnection: several attempts have failed by now, yet
  // the count is 1.
  EXPECT_EQ(fake::countCalls("ovren_device_clear_callback_buffers"), 1u);
  // A sample has to get through as well, which shows more than the state that the device works
  // again.
  fake::queueGaze(5, 1, 0.5f, 0.5f);
  EXPECT_EQ(nextGaze().timestampUs, 5);
}

TEST_F(DeviceThreadTest, FailedCreationIsRetriedEveryHundredTicks) {
  setUpDevices({deviceOn("ovren-hxp://a", {0}, nullptr)});
  // Set after the scan, whose own probe also creates the device and has to succeed for the finder
  // to list it.
  fake::setResult("ovren_device_create", OVREN_ERROR_CONNECTION_FAILED);
  ASSERT_EQ(thread.start(1, kGaze), 0u);
  // The scan's probe is one of the three calls, so the loop itself has tried at least twice.
  ASSERT_TRUE(fake::waitUntil([] { return fake::countCalls("ovren_device_create") >= 3; }));
  EXPECT_EQ(thread.getState(), 4u);
  fake::setResult("ovren_device_create", OVREN_ERROR_NO_ERROR);
  ASSERT_TRUE(fake::waitUntil([&] { return thread.getState() == 2 && fake::liveDevices() == 1; }));
}

TEST_F(DeviceThreadTest, FailingWaitDoesNotSpin) {
  setUpDevices({deviceOn("ovren-hxp://a", {0}, nullptr)});
  startAndWaitConnected(1, kGaze);
  const size_t sleepsBefore = fake::countCalls("sleep:100");
  const size_t processBefore = fake::countCalls("ovren_device_process_callbacks");
  fake::setResult("ovren_wait_for_callbacks", OVREN_ERROR_INTERNAL);
  const size_t waitsBefore = fake::countCalls("ovren_wait_for_callbacks");
  ASSERT_TRUE(fake::waitUntil([&] { return fake::countCalls("ovren_wait_for_callbacks") >= waitsBefore + 20; }));
  const size_t waits = fake::countCalls("ovren_wait_for_callbacks") - waitsBefore;
  const size_t sleeps = fake::countCalls("sleep:100") - sleepsBefore;
  // Waits are counted first and sleeps second, so a tick in between can just help. The 1 allows
  // for a wait that has failed but whose tick has not been recorded yet.
  EXPECT_GE(sleeps + 1, waits);  // one tick per failed wait
  // One process call may still come from a turn whose wait succeeded before the failure was set;
  // after that a failed wait must skip processing.
  EXPECT_LE(fake::countCalls("ovren_device_process_callbacks") - processBefore, 1u);
}

TEST_F(DeviceThreadTest, SwitchingDevicesConnectsTheNewOneAtOnce) {
  setUpDevices({deviceOn("ovren-hxp://a", {0}, nullptr), deviceOn("ovren-hxp://b", {0}, nullptr)});
  // The first device never comes up: the loop is inside its 100-tick pause.
  fake::DeviceSpec none;
  fake::setResult("ovren_device_create", OVREN_ERROR_CONNECTION_FAILED);
  ASSERT_EQ(thread.start(1, kGaze), 0u);
  ASSERT_TRUE(fake::waitUntil([] { return fake::countCalls("ovren_device_create") >= 1; }));
  fake::setResult("ovren_device_create", OVREN_ERROR_NO_ERROR);
  const size_t sleepsAtSwitch = fake::countCalls("sleep:100");
  ASSERT_EQ(thread.start(2, kGaze), 0u);
  ASSERT_TRUE(fake::waitUntil([&] { return thread.getState() == 2 && fake::liveDevices() == 1; }));
  // Waiting out the pause of the first device could take up to 100 ticks, so fewer than 5 shows
  // that the switch cut it short.
  EXPECT_LT(fake::countCalls("sleep:100") - sleepsAtSwitch, 5u);
  EXPECT_GE(fake::countCalls("create:ovren-hxp://b:1"), 1u);
  EXPECT_STREQ(thread.getDeviceInfo()->url, "ovren-hxp://b");
}

TEST_F(DeviceThreadTest, DroppingADeviceReconnectsTheMiddleware) {
  setUpDevices({deviceOn("ovren-hxp://a", {0}, nullptr), deviceOn("ovren-hxp://b", {0}, nullptr)});
  startAndWaitConnected(1, kGaze);
  // Taken after the first device is connected, so the difference checked below is due to the
  // switch alone.
  const int before = fake::middleware::attempts();
  ASSERT_EQ(thread.start(2, kGaze), 0u);
  ASSERT_TRUE(fake::waitUntil([&] { return thread.getState() == 2 && fake::liveDevices() == 1; }));
  EXPECT_EQ(fake::middleware::attempts(), before + 1);
  EXPECT_EQ(fake::countCalls("ovren_gaze_point_unsubscribe"), 1u);
}

TEST_F(DeviceThreadTest, PlaceholderRunsWithoutDevice) {
  setUpDevices({deviceOn("ovren-hxp://a", {0}, nullptr)});
  // Index 0 with an empty mask runs the loop with no device: it counts as connected and passes its
  // turns in ticks.
  ASSERT_EQ(thread.start(0, 0), 0u);
  ASSERT_TRUE(fake::waitUntil([] { return fake::countCalls("sleep:100") >= 5; }));
  EXPECT_EQ(thread.getState(), 2u);
  EXPECT_EQ(fake::countCalls("ovren_device_create"), 1u);  // the scan's probe only
  thread.stop();
  // stop just asks the loop to end, so state 0 has to be waited for.
  ASSERT_TRUE(fake::waitUntil([&] { return thread.getState() == 0; }));
}

TEST_F(DeviceThreadTest, StartAndSubscribeChecks) {
  // Before init: no finder.
  EXPECT_EQ(thread.start(1, kGaze), 1u);
  EXPECT_EQ(thread.subscribe(kGaze), 1u);
  EXPECT_STREQ(thread.getDeviceInfo()->deviceName, "NULL Device");
  setUpDevices({deviceOn("ovren-hxp://a", {0}, nullptr)});
  EXPECT_EQ(thread.start(2, 0), 5u);
  EXPECT_EQ(thread.start(1, kHead), 6u);
  startAndWaitConnected(1, kGaze);
  EXPECT_EQ(thread.subscribe(kGaze | kHead), 6u);
  // A refused mask changes nothing: the streams it shares with the old one stay subscribed and
  // none is added.
  EXPECT_EQ(thread.getSubscription(), kGaze);
  EXPECT_EQ(thread.subscribe(kGaze | kFoveation), 0u);
  EXPECT_EQ(thread.getSubscription(), kGaze | kFoveation);
  // 0x18 is 0x08 for gaze plus 0x10 for foveation. The refused request must not have logged this
  // line.
  EXPECT_EQ(logged("OvrenDeviceThread::subscribe                 subscribing to 0x18"), 1u);

  // Held inside a process step, the device thread cannot finish stopping:
  // a start meanwhile is refused, and once it has stopped a start works.
  auto gate = std::make_shared<Gate>();
  // Opened however the test ends, so a failed check leaves no thread held.
  struct OpenAtEnd {
    // Declared after the gate pointer and destroyed before TearDown runs, whose shutdown would
    // otherwise wait for a thread still held. The queued sample shares the gate too, so the gate
    // outlives this test body if it has to.
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->open(); }
  } openAtEnd{gate};
  fake::queueSample([gate](const fake::Subscribers&) { gate->passThrough(); });
  ASSERT_TRUE(gate->waitReached());
  thread.stop();
  // stop returned although the thread is still held in the sample, so the state is 1, stopping,
  // and not yet 0.
  EXPECT_EQ(thread.getState(), 1u);
  EXPECT_EQ(thread.start(1, kGaze), 4u);
  gate->open();
  ASSERT_TRUE(fake::waitUntil([&] { return thread.getState() == 0u; }));
  EXPECT_EQ(thread.start(1, kGaze), 0u);
}

TEST_F(DeviceThreadTest, ShutdownKeepsOrEmptiesTheStreams) {
  setUpDevices({deviceOn("ovren-hxp://a", {0}, nullptr)});
  startAndWaitConnected(1, kGaze);
  fake::queueGaze(1, 1, 0.5f, 0.5f);
  fake::queueGaze(2, 1, 0.5f, 0.5f);
  ASSERT_TRUE(fake::waitUntil([] { return fake::countCalls("ovren_gaze_point_subscribe") == 1; }));
  ASSERT_EQ(nextGaze().timestampUs, 1);
  // Sample 2 arrives with the same process step; the second context holds both.
  thread.shutdown(true);
  EXPECT_EQ(thread.context(false).getDevice(), nullptr);
  OvrenGaze g;
  // The two contexts have separate streams: taking sample 1 from the first one left it in the
  // second.
  ASSERT_TRUE(thread.context(true).getGazeStream()->pop(g));
  EXPECT_EQ(g.timestampUs, 1);
  EXPECT_EQ(fake::liveDevices(), 0);
  // acquireThread hands out the lowest free bit, so the finder holds bit 0. A thread object the
  // device thread failed to give back would leave a further bit set.
  EXPECT_EQ(threading.inUseMask(), 1u);  // the finder's thread object only

  // shutdown unlinked the contexts, so init is needed again before the next start.
  thread.init(api, &threading, &finder, &mailbox, &logger, &middleware);
  startAndWaitConnected(1, kGaze);
  ASSERT_EQ(nextGaze().timestampUs, 2);  // kept across the shutdown
  ASSERT_TRUE(thread.context(true).getGazeStream()->pop(g));
  EXPECT_EQ(g.timestampUs, 2);
  fake::queueGaze(3, 1, 0.5f, 0.5f);
  const size_t steps = fake::countCalls("ovren_device_process_callbacks");
  // Two more process calls must begin, which means that at least one whole step has run since
  // sample 3 was queued.
  ASSERT_TRUE(fake::waitUntil([&] { return fake::countCalls("ovren_device_process_callbacks") > steps + 1; }));
  thread.shutdown(false);  // drops sample 3 untaken
  EXPECT_FALSE(thread.context(true).getGazeStream()->pop(g));
  EXPECT_FALSE(thread.context(false).getGazeStream()->pop(g));
}

TEST_F(DeviceThreadTest, StatisticsAreForwardedByTheLoop) {
  setUpDevices({deviceOn("ovren-hxp://a", {0}, nullptr)});
  // Posted before the loop exists, so the pair waits in the mailbox until the first dispatch picks
  // it up.
  ASSERT_TRUE(mailbox.post("KVO Heart Beat", "app#Present:1.000000#0.500000"));
  // The placeholder is enough here: forwarding statistics does not depend on an open device.
  ASSERT_EQ(thread.start(0, 0), 0u);
  ASSERT_TRUE(fake::waitUntil([&] { return mailbox.isFree(); }));
  const auto sent = fake::middleware::sent();
  // The slot is free again and the pair was sent once, so later turns of the loop do not repeat
  // it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "KVO Heart Beat");
}

TEST_F(DeviceThreadTest, PausedDeviceIsNotEnabled) {
  fake::DeviceSpec paused = deviceOn("ovren-hxp://a", {0}, nullptr);
  paused.paused = 1;
  setUpDevices({paused});
  // The pause is learned by connecting, so before the start the device still counts as enabled.
  EXPECT_TRUE(thread.isEnabled());
  startAndWaitConnected(1, kGaze);
  EXPECT_FALSE(thread.isEnabled());
  EXPECT_EQ(fake::countCalls("ovren_notifications_subscribe"), 1u);
  fake::queueSample([](const fake::Subscribers& s) {
    ovren_notification_t n = {};
    n.type = OVREN_NOTIFICATION_TYPE_DEVICE_PAUSED;
    n.value_type = OVREN_NOTIFICATION_VALUE_TYPE_STATE;
    // State 0 in a pause notification means the pause is over.
    n.value.state = 0;
    s.notifications(&n, s.notificationsUser);
  });
  ASSERT_TRUE(fake::waitUntil([&] { return thread.isEnabled(); }));
}

ovren_wearable_advanced_data_t straightAhead(int64_t ts, bool left, bool right) {
  // Zeroed first, so an eye that is not asked for keeps validity 0; a valid eye gets the direction
  // (0, 0, 1).
  ovren_wearable_advanced_data_t d = {};
  d.timestamp_us = ts;
  if (left) {
    d.left.group_2_validity = 1;
    d.left.group_2_xyz[2] = 1.0f;
  }
  if (right) {
    d.right.group_2_validity = 1;
    d.right.group_2_xyz[2] = 1.0f;
  }
  return d;
}

TEST_F(DeviceThreadTest, WearableStraightAheadThroughTheMapper) {
  setUpDevices({deviceOn("ovren-hxp://vr", {10}, nullptr)});
  startAndWaitConnected(1, kGaze | kFoveation | kEyeInfo | kHMD);
  fake::queueSample([](const fake::Subscribers& s) {
    const ovren_wearable_advanced_data_t none = {};
    s.wearable(&none, s.wearableUser);  // nothing valid: dropped
    const ovren_wearable_advanced_data_t d = straightAhead(77, true, true);
    s.wearable(&d, s.wearableUser);
  });
  // Eye information of the second context is pushed last.
  EXPECT_EQ((collect<IOvrenStreamEyeInfo, OvrenEyeInfo>(thread.context(true).getEyeInfoStream(), 1).size()), 1u);
  const OvrenGaze g = nextGaze();
  EXPECT_EQ(g.timestampUs, 77);
  EXPECT_NEAR(g.x, 0.5f, 1e-6);
  EXPECT_NEAR(g.y, 0.5f, 1e-6);
  auto fov = drain<IOvrenStreamFoveation, OvrenFoveation>(thread.context(false).getFoveationStream());
  // Exactly one sample, although two were queued: the one with nothing valid reached no stream.
  ASSERT_EQ(fov.size(), 1u);
  // The eyes sit half of offsetFactor to either side of the middle: 0.5 - 0.0656644 / 2 = 0.467168
  // and 0.5 + 0.0328322 = 0.532832, with the mean back at 0.5.
  EXPECT_NEAR(fov[0].first.x, 0.467168f, 1e-5);
  EXPECT_NEAR(fov[0].first.y, 0.5f, 1e-6);
  EXPECT_NEAR(fov[0].second.x, 0.532832f, 1e-5);
  EXPECT_NEAR(fov[0].combined.x, 0.5f, 1e-6);
  auto hmd = drain<IOvrenStreamHMD, OvrenHMD>(thread.context(false).getHMDStream());
  ASSERT_EQ(hmd.size(), 1u);
  // 0x02 is the direction flag of the first eye and 0x40 the same flag five bits higher, for the
  // second.
  EXPECT_EQ(hmd[0].validity, 0x02u | 0x40u);
  auto info = drain<IOvrenStreamEyeInfo, OvrenEyeInfo>(thread.context(false).getEyeInfoStream());
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NEAR(info[0].combined[2], 1.0f, 1e-6);
}

TEST(HMDGazeMapper, DerivedConstants) {
  HMDGazeMapper m;
  // A new mapper has these values before any sample. The expected points in the other tests are
  // built from them, so a change here moves those too.
  EXPECT_NEAR(m.offsetFactor, 0.0656644f, 1e-6);
  EXPECT_NEAR(m.scaleX, 0.746186f, 1e-5);
  EXPECT_NEAR(m.scaleY, 0.671568f, 1e-5);
}

TEST(HMDGazeMapper, OneEyeUsesTheLastDelta) {
  HMDGazeMapper m;
  OvrenHMD hmd = {};
  hmd.validity = kHmdEyeDirection;
  hmd.first.direction[2] = 1.0f;
  ASSERT_TRUE(m.process(hmd));
  // No two-eyed sample has come yet, so the delta is zero: the missing eye gets the same
  // direction, and the points differ by offsetFactor in x alone.
  EXPECT_NEAR(m.points[1][0] - m.points[0][0], m.offsetFactor, 1e-6);
  EXPECT_NEAR(m.points[0][1], m.points[1][1], 1e-6);
  OvrenHMD none = {};
  none.validity = kHmdEyeOrigin;
  // An origin without a direction cannot be projected, so process reports that it has no result.
  EXPECT_FALSE(m.process(none));

  // Two eyes set the delta between their projections (x mirrored): (0.1, 0.05).
  OvrenHMD both = {};
  both.validity = kHmdEyeDirection | (kHmdEyeDirection << kHmdSecondEyeShift);
  both.first.direction[2] = 1.0f;
  both.second.direction[0] = -0.1f;
  both.second.direction[1] = 0.05f;
  both.second.direction[2] = 1.0f;
  ASSERT_TRUE(m.process(both));
  // One eye alone places the other by that delta.
  OvrenHMD first = {};
  first.validity = kHmdEyeDirection;
  first.first.direction[0] = 0.2f;
  first.first.direction[2] = 1.0f;
  ASSERT_TRUE(m.process(first));
  // The first eye projects to x = -0.2 after mirroring; adding the delta 0.1 puts the second at
  // -0.1. The point is 0.5 + (-0.0746186 + 0.0656644) / 2, about 0.49552.
  EXPECT_NEAR(m.points[1][0], 0.5f + (-0.1f * m.scaleX + m.offsetFactor) * 0.5f, 1e-6);
  // y counts downwards in the points, so a direction of 0.05 upwards gives a value below 0.5,
  // about 0.48321.
  EXPECT_NEAR(m.points[1][1], 0.5f - 0.05f * m.scaleY * 0.5f, 1e-6);
  // The rebuilt direction (-0.1, 0.05, 1) is scaled to length 1, hence the division.
  const float norm = std::sqrt(0.1f * 0.1f + 0.05f * 0.05f + 1.0f);
  EXPECT_NEAR(m.directions[1][0], -0.1f / norm, 1e-6);
  EXPECT_NEAR(m.directions[1][1], 0.05f / norm, 1e-6);
  OvrenHMD second = {};
  second.validity = kHmdEyeDirection << kHmdSecondEyeShift;
  second.second.direction[2] = 1.0f;
  ASSERT_TRUE(m.process(second));
  // In the other direction the delta is subtracted: 0 - 0.1 = -0.1 in x and 0 - 0.05 in y. The
  // one-eyed sample before this has left the delta as it was.
  EXPECT_NEAR(m.points[0][0], 0.5f + (-0.1f * m.scaleX - m.offsetFactor) * 0.5f, 1e-6);
  EXPECT_NEAR(m.points[0][1], 0.5f + 0.05f * m.scaleY * 0.5f, 1e-6);
}

// Two eyes looking the same way: the combined direction looks that way too.
TEST(HMDGazeMapper, CombinedDirectionProjectsToTheMean) {
  HMDGazeMapper m;
  OvrenHMD hmd = {};
  hmd.validity = kHmdEyeDirection | (kHmdEyeDirection << kHmdSecondEyeShift);
  const float d[3] = {0.2f, -0.1f, 1.0f};
  for (int k = 0; k < 3; ++k) {
    hmd.first.direction[k] = d[k];
    hmd.second.direction[k] = d[k];
  }
  ASSERT_TRUE(m.process(hmd));
  const float* c = m.directions[2];
  // Dividing by z undoes the scaling to length 1, so the ratios can be compared with the input:
  // 0.2 becomes -0.2 and -0.1 stays.
  EXPECT_NEAR(c[0] / c[2], -0.2f, 1e-5);  // x is mirrored
  EXPECT_NEAR(c[1] / c[2], -0.1f, 1e-5);
  EXPECT_NEAR(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), 1.0f, 1e-5);
}

TEST(HMDGazeMapper, ScalarsFromScalar2) {
  HMDGazeMapper m;
  OvrenHMD hmd = {};
  hmd.validity = kHmdEyeScalar2 | (kHmdEyeScalar2 << kHmdSecondEyeShift);
  hmd.first.scalar2 = 2.0f;
  hmd.second.scalar2 = 3.0f;
  // Without a direction there is no point and the result is false, yet the scalars are still
  // updated.
  EXPECT_FALSE(m.process(hmd));
  EXPECT_EQ(m.scalars[0], 2.0f);
  EXPECT_EQ(m.scalars[1], 3.0f);
  // The combined value is 3 here, not the mean of 2.5.
  EXPECT_EQ(m.scalars[2], 3.0f);
  OvrenHMD none = {};
  m.process(none);
  EXPECT_EQ(m.scalars[0], 3.0f);  // all take the previous combined value
}

TEST(DeviceContexts, MessagingAndScratchBetweenLinkedContexts) {
  OvrenDeviceThread thread;
  OvrenDeviceContext& a = thread.context(false);
  OvrenDeviceContext& b = thread.context(true);
  // Unlinked: a context reads back its own messages.
  EXPECT_EQ(a.getDevice(), nullptr);
  // With no partner linked, the message goes into the context's own queue.
  ASSERT_TRUE(a.getMessaging()->post(5));
  uint64_t m = 0;
  ASSERT_TRUE(a.getMessaging()->pop(m));
  EXPECT_EQ(m, 5u);
  OvrenGaze g;
  EXPECT_FALSE(a.getGazeStream()->pop(g));

  a.link(&thread, b);
  b.link(&thread, a);
  for (uint64_t i = 1; i <= 3; ++i) ASSERT_TRUE(a.getMessaging()->post(i));
  // Once linked, a message goes to the partner, so the sender finds nothing in its own queue.
  EXPECT_FALSE(a.getMessaging()->pop(m));
  for (uint64_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(b.getMessaging()->pop(m));
    EXPECT_EQ(m, i);
  }
  EXPECT_FALSE(b.getMessaging()->pop(m));

  std::snprintf(a.getScratch()->getWriteBuffer(), kScratchTextSize, "hello partner");
  a.getScratch()->publish();
  EXPECT_STREQ(b.getScratch()->fetchAndRead(), "hello partner");
  // The text has been taken, so a second fetch reports nothing new, but the read buffer keeps it.
  EXPECT_FALSE(b.getScratch()->fetch());
  EXPECT_STREQ(b.getScratch()->getReadBuffer(), "hello partner");
  // The writer does not get its own text back, as each direction has its own buffer.
  EXPECT_FALSE(a.getScratch()->fetch());
  a.unlink(false);
  b.unlink(false);
}

}  // namespace
}  // namespace OvrenAPI
