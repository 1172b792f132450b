/*
 * Drives the device finder against a fake device library, a fake services client and two monitors
 * of 1920 x 1080 that meet at x = 1920. A test registers fake devices, scans, and reads the
 * published records; record 0 is a placeholder, so the first device found has index 1. A later
 * scan appends records and refreshes presence, while known records keep their index. The query
 * tests share one set of five devices and pin down how overlap, rank and index decide between
 * candidates. The last two tests run the scan on its own thread and follow it through state
 * polling and the log of fake calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device_finder.h"
#include "ovren_api_test_fakes/fake_ovren.h"
#include "finder_fixture.h"
#include "logger.h"
#include "statistics.h"
#include "threading.h"

namespace OvrenAPI {
namespace {

using testfix::deviceOn;
using testfix::kMonitor1Id;
using testfix::kMonitor2Id;

// Initialising is separate from scanning so that a test can call start before the finder is
// initialised, or start the background thread without a direct scan first. The inherited SetUp
// must have run, since it creates the api and the middleware client passed here.
class FinderTest : public testfix::LayerTest {
 protected:
  void initialize() { finder.initialize(api, &middleware, &threading, &logger); }
  void scan() {
    initialize();
    finder.scanForDevices();
  }
};

// The three devices take their display from three places: tracker-a from its own display id,
// tracker-b from the services process, and the headset from nowhere.
TEST_F(FinderTest, ScanOfThreeDevices) {
  fake::DeviceSpec a = deviceOn("ovren-hxp://tracker-a", {0, 3, 4, 12}, kMonitor1Id, 520, 290);
  // Four different texts reveal the order of the copy: the record holds text_2, text_3, text_1 and
  // text_4, in that order.
  std::snprintf(a.info.text_1, sizeof(a.info.text_1), "one");
  std::snprintf(a.info.text_2, sizeof(a.info.text_2), "two");
  std::snprintf(a.info.text_3, sizeof(a.info.text_3), "three");
  std::snprintf(a.info.text_4, sizeof(a.info.text_4), "four");
  fake::DeviceSpec b = deviceOn("ovren-qlp://tracker-b", {4}, nullptr);
  fake::DeviceSpec c = deviceOn("ovren-hxp://headset", {10}, nullptr);
  // With neither a display id nor a display area, the headset's record keeps an empty display name
  // and an empty rectangle.
  c.areaResult = OVREN_ERROR_NOT_SUPPORTED;
  fake::addDevice(a);
  fake::addDevice(b);
  fake::addDevice(c);
  ovren_middleware_display_info_t fromService = {};
  std::snprintf(fromService.display_device_name, sizeof(fromService.display_device_name), "\\\\.\\display2");
  fromService.width_mm = 480;
  fromService.height_mm = 270;
  fake::middleware::setDisplayInfo(b.url, OVREN_MIDDLEWARE_ERROR_NO_ERROR, fromService);

  scan();
  // Three devices plus the placeholder at index 0.
  ASSERT_EQ(finder.getDeviceCount(), 4u);

  const DeviceInfo* r0 = finder.getDeviceInfo(0);
  EXPECT_STREQ(r0->deviceName, "NULL Device");
  EXPECT_STREQ(r0->displayName, "NULL");
  EXPECT_STREQ(r0->deviceInformation[0], "NULL");
  EXPECT_STREQ(r0->deviceInformation[3], "0");

  const DeviceInfo* r1 = finder.getDeviceInfo(1);
  EXPECT_EQ(r1->index, 1u);
  EXPECT_EQ(r1->state, 4u);
  // Stream 3 gives 0x01, stream 4 gives 0x02, stream 0 gives 0x18 and stream 12 gives 0x80. The
  // remaining 0x04 comes from having gaze together with a display; a gaze device without a display
  // lacks it in the next test.
  EXPECT_EQ(r1->capabilities, 0x9Fu);  // Presence, Head, GazeOS, Gaze, Foveation, UnfilteredGaze
  EXPECT_STREQ(r1->url, "ovren-hxp://tracker-a");
  EXPECT_STREQ(r1->deviceName, "name of ovren-hxp://tracker-a");
  EXPECT_STREQ(r1->displayName, "\\\\.\\DISPLAY1");
  EXPECT_EQ(r1->displayWidthMm, 520u);
  EXPECT_EQ(r1->displayHeightMm, 290u);
  EXPECT_EQ(r1->displayRect.left, 0);
  EXPECT_EQ(r1->displayRect.right, 1920);
  EXPECT_EQ(r1->displayRect.bottom, 1080);
  EXPECT_STREQ(r1->deviceInformation[0], "two");
  EXPECT_STREQ(r1->deviceInformation[1], "three");
  EXPECT_STREQ(r1->deviceInformation[2], "one");
  EXPECT_STREQ(r1->deviceInformation[3], "four");

  // Display from the services process; the monitor is matched by its name in
  // another letter case. Head pose only: no GazeOS.
  const DeviceInfo* r2 = finder.getDeviceInfo(2);
  EXPECT_EQ(r2->state, 2u);
  EXPECT_EQ(r2->capabilities, 0x02u);
  // The name stays as the service spelled it, although the rectangle was taken from the monitor
  // spelled in capitals.
  EXPECT_STREQ(r2->displayName, "\\\\.\\display2");
  EXPECT_EQ(r2->displayWidthMm, 480u);
  EXPECT_EQ(r2->displayRect.left, 1920);

  const DeviceInfo* r3 = finder.getDeviceInfo(3);
  EXPECT_EQ(r3->state, 5u);
  EXPECT_EQ(r3->capabilities, 0x78u);
  EXPECT_STREQ(r3->displayName, "");
  EXPECT_EQ(r3->displayRect.right, 0);

  for (uint32_t i = 1; i < 4; ++i) EXPECT_TRUE(finder.isDeviceConnected(i)) << i;
  // Index 4 is just past the last record and index 8 is past a full table; both must answer false.
  EXPECT_FALSE(finder.isDeviceConnected(4));
  EXPECT_FALSE(finder.isDeviceConnected(8));
  EXPECT_EQ(fake::liveDevices(), 0);  // every probe destroyed its device
  // The number after the URL is the field of use the device was created with, and a single scan
  // creates the device once.
  EXPECT_EQ(fake::countCalls("create:ovren-hxp://tracker-a:1"), 1u);
}

// None of these devices has a display, so 0x04 stays clear even where streams 0 and 4 are both
// present: 0x18 + 0x02 = 0x1A. Streams 5 and 12 share the bit 0x80, so having both still gives
// 0x98. Stream 10 sets the state to 5 whatever else is offered.
TEST_F(FinderTest, CapabilityBitsPerStreamSet) {
  const struct {
    std::initializer_list<int> streams;
    uint32_t state;
    uint32_t caps;
  } cases[] = {
      {{3}, 1, 0x01},    {{0}, 3, 0x18},  {{5}, 1, 0x80},        {{0, 12, 5}, 3, 0x98},
      {{4, 0}, 4, 0x1A}, {{10}, 5, 0x78}, {{0, 4, 10}, 5, 0x7A},
  };
  int n = 0;
  // Records follow the order of registration, so record i belongs to cases[i - 1]. Seven rows also
  // fill the table; an eighth would get no record.
  for (const auto& c : cases) fake::addDevice(deviceOn("ovren-hxp://d" + std::to_string(n++), c.streams, nullptr));
  scan();
  ASSERT_EQ(finder.getDeviceCount(), 8u);
  for (uint32_t i = 1; i < 8; ++i) {
    EXPECT_EQ(finder.getDeviceInfo(i)->state, cases[i - 1].state) << i;
    EXPECT_EQ(finder.getDeviceInfo(i)->capabilities, cases[i - 1].caps) << i;
  }
}

// Width and height are checked separately: a bad one becomes 0 while the other, and the display
// name, are kept.
TEST_F(FinderTest, DisplaySizeMustBeFiniteAndInRange) {
  fake::DeviceSpec nan = deviceOn("ovren-hxp://nan", {0}, kMonitor1Id);
  // The right corner takes part in the width only, so the height is still 290 - 0 = 290.
  nan.area.top_right_mm.x = std::numeric_limits<float>::quiet_NaN();
  fake::DeviceSpec huge = deviceOn("ovren-hxp://huge", {0}, kMonitor1Id);
  // This is finite but far above any 32-bit count of millimetres, so it has to be rejected before
  // the conversion to an integer.
  huge.area.top_left_mm.y = 1e12f;
  // A width of -300 puts the left corner at x = 150 and the right one at -150. The signed
  // difference is negative and gives 0; a plain distance would have given 300.
  fake::DeviceSpec negative = deviceOn("ovren-hxp://negative", {0}, kMonitor2Id, -300, 200);
  fake::addDevice(nan);
  fake::addDevice(huge);
  fake::addDevice(negative);
  scan();
  EXPECT_EQ(finder.getDeviceInfo(1)->displayWidthMm, 0u);
  EXPECT_EQ(finder.getDeviceInfo(1)->displayHeightMm, 290u);
  EXPECT_STREQ(finder.getDeviceInfo(1)->displayName, "\\\\.\\DISPLAY1");
  EXPECT_EQ(finder.getDeviceInfo(2)->displayHeightMm, 0u);
  EXPECT_EQ(finder.getDeviceInfo(3)->displayWidthMm, 0u);
  EXPECT_EQ(finder.getDeviceInfo(3)->displayHeightMm, 200u);
}

// A device that cannot be created still takes its index, so the devices after it do not move, and
// its URL can still be read.
TEST_F(FinderTest, FailedCreationKeepsTheRecordInStateNone) {
  fake::DeviceSpec broken = deviceOn("ovren-hxp://broken", {0}, kMonitor1Id);
  broken.createResult = OVREN_ERROR_CONNECTION_FAILED;
  fake::addDevice(broken);
  fake::addDevice(deviceOn("ovren-hxp://ok", {0}, kMonitor1Id));
  scan();
  ASSERT_EQ(finder.getDeviceCount(), 3u);
  EXPECT_EQ(finder.getDeviceInfo(1)->state, 0u);
  EXPECT_EQ(finder.getDeviceInfo(1)->index, 1u);
  EXPECT_STREQ(finder.getDeviceInfo(1)->url, "ovren-hxp://broken");
  EXPECT_EQ(finder.getDeviceInfo(2)->state, 3u);
  // A later scan probes only new records.
  fake::addDevice(deviceOn("ovren-hxp://late", {4}, nullptr));
  finder.scanForDevices();
  EXPECT_EQ(finder.getDeviceCount(), 4u);
  // The three creations are broken, ok and late. The failed device is not tried again by the
  // second scan.
  EXPECT_EQ(fake::countCalls("ovren_device_create"), 3u);
}

// The services process absent, full or slow: the record waits unpublished,
// with the records found after it, and the next scan asks again; once the
// answer comes the record is published with its display. An answer that
// names no display publishes the record at once, without one.
TEST_F(FinderTest, DisplayQueryWithoutAnAnswerIsAskedAgainAtTheNextScan) {
  ovren_middleware_display_info_t display = {};
  std::snprintf(display.display_device_name, sizeof(display.display_device_name), "\\\\.\\DISPLAY2");
  display.width_mm = 480;
  display.height_mm = 270;
  // The last column tells whether the first answer leaves the question open. Connection failures
  // and timeouts may pass, so the record waits; the other two errors are final answers.
  const struct {
    const char* name;
    bool noClient;
    ovren_middleware_error_t firstAnswer;
    bool waits;
  } cases[] = {
      {"services process absent", true, OVREN_MIDDLEWARE_ERROR_NO_ERROR, true},
      {"endpoint full or no answer", false, OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, true},
      {"answer too late", false, OVREN_MIDDLEWARE_ERROR_TIMED_OUT, true},
      {"no such display", false, OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE, false},
      {"query not supported", false, OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The finder keeps its records from scan to scan, so the previous row's devices must be
    // dropped before the fakes are set up again.
    finder.shutdown();
    fake::reset();
    fake::middleware::reset();
    // The order matters: the record that waits is found first, which is what holds back the second
    // one although its own display is known.
    fake::addDevice(deviceOn("ovren-qlp://legacy", {0}, nullptr));
    fake::addDevice(deviceOn("ovren-hxp://runtime", {0}, kMonitor1Id));
    if (c.noClient) middleware.destroy();
    fake::middleware::setDisplayInfo("ovren-qlp://legacy", c.firstAnswer, display);
    scan();
    if (!c.waits) {
      ASSERT_EQ(finder.getDeviceCount(), 3u);
      EXPECT_STREQ(finder.getDeviceInfo(1)->displayName, "");
      EXPECT_EQ(finder.getDeviceInfo(1)->displayRect.right, 0);
      EXPECT_EQ(finder.getDeviceInfo(1)->state, 3u);
      continue;
    }
    // A count of 1 is the placeholder alone.
    EXPECT_EQ(finder.getDeviceCount(), 1u) << "published without its display";
    EXPECT_EQ(finder.findDeviceByUrl("ovren-hxp://runtime"), kNoDevice);

    fake::middleware::setDisplayInfo("ovren-qlp://legacy", OVREN_MIDDLEWARE_ERROR_NO_ERROR, display);
    finder.scanForDevices();
    ASSERT_EQ(finder.getDeviceCount(), 3u);
    const DeviceInfo* legacy = finder.getDeviceInfo(1);
    EXPECT_STREQ(legacy->url, "ovren-qlp://legacy");
    EXPECT_STREQ(legacy->displayName, "\\\\.\\DISPLAY2");
    EXPECT_EQ(legacy->displayWidthMm, 480u);
    EXPECT_EQ(legacy->displayRect.left, 1920);
    // Gaze gives 0x18 and the display adds 0x04. The device has been through two scans by now, and
    // bits added up twice would give 0x38 instead.
    EXPECT_EQ(legacy->capabilities, 0x1Cu);  // Gaze, Foveation and GazeOS, once each
    EXPECT_EQ(finder.getDeviceInfo(2)->displayRect.right, 1920);
    const OvrenAPI::Rect screen2 = {1920, 0, 3840, 1080};
    EXPECT_EQ(finder.findDeviceForRect(&screen2), 1u);
    // Once published, a record is never probed again.
    const size_t creations = fake::countCalls("ovren_device_create");
    finder.scanForDevices();
    EXPECT_EQ(fake::countCalls("ovren_device_create"), creations);
    // This row destroyed the client. The next rows need one again, so that their result comes from
    // the configured answer and not from a missing client.
    if (c.noClient) {
      int32_t status = 0;
      middleware.create(nullptr, &status, &logger);
    }
  }
}

// Publishes the five devices the query tests rely on. Their expected indices depend on the order
// of the calls below, so a new device belongs at the end.
class FinderQueryTest : public FinderTest {
 protected:
  void SetUp() override {
    // The base SetUp resets the fakes, so it has to run before the devices are added.
    FinderTest::SetUp();
    fake::addDevice(deviceOn("ovren-hxp://a", {0}, kMonitor1Id));     // 1: gaze on monitor 1
    fake::addDevice(deviceOn("ovren-hxp://c", {0}, kMonitor1Id));     // 2: gaze on monitor 1
    fake::addDevice(deviceOn("ovren-hxp://b", {4}, kMonitor2Id));     // 3: head pose on monitor 2
    fake::addDevice(deviceOn("ovren-hxp://d", {10}, nullptr));        // 4: wearable, no display
    fake::addDevice(deviceOn("ovren-hxp://e", {0, 4}, kMonitor2Id));  // 5: gaze and head on monitor 2
    scan();
    ASSERT_EQ(finder.getDeviceCount(), 6u);
  }
};

// Rectangles include their left and top edges and exclude right and bottom, so x = 1919 belongs to
// monitor 1 and x = 1920 to monitor 2, with no point on both.
TEST_F(FinderQueryTest, PointRules) {
  const struct {
    Point p;
    uint32_t expected;
  } cases[] = {
      {{0, 0}, 1},  // left and top edges are inside; equal rank: lower index
      {{1919, 1079}, 1},
      {{1920, 0}, 5},          // the right edge of monitor 1 is outside; rank 5 beats rank 3
      {{0, 1080}, kNoDevice},  // the bottom edge is outside
      {{-1, 0}, kNoDevice},
  };
  for (const auto& c : cases) EXPECT_EQ(finder.findDeviceAtPoint(&c.p), c.expected) << c.p.x << "," << c.p.y;
  const Point onTwo = {2000, 10};
  // Devices 3 and 5 both offer head pose on monitor 2, and the higher rank wins. Kind 5 finds
  // nothing here because the wearable has no display that could contain a point.
  EXPECT_EQ(finder.findDeviceByKindAtPoint(2, &onTwo), 5u);
  EXPECT_EQ(finder.findDeviceByKindAtPoint(5, &onTwo), kNoDevice);
  EXPECT_EQ(finder.findDeviceAtPoint(nullptr), kNoDevice);
}

// The larger overlap decides first, then rank, then the lower index. From 1900 to 2100 the
// rectangle covers 20 columns of monitor 1 and 180 of monitor 2, so device 5 wins; from 1000 to
// 1950 it is 920 against 30, so device 1 wins. The whole plane is 4294967294 units wide, which
// overflows a signed 32-bit width, while its overlap with either monitor is an equal 1920 x 1080.
TEST_F(FinderQueryTest, RectangleRules) {
  const struct {
    Rect r;
    uint32_t expected;
  } cases[] = {
      {{10, 10, 100, 100}, 1},                                  // equal overlap and rank: lower index
      {{1820, 0, 2020, 100}, 5},                                // equal overlap on both monitors: higher rank
      {{1900, 0, 2100, 100}, 5},                                // larger overlap wins
      {{1000, 0, 1950, 100}, 1},                                // larger overlap on monitor 1
      {{0, 1080, 100, 1200}, kNoDevice},                        // touching the bottom edge only
      {{1920, 0, 1920, 100}, kNoDevice},                        // empty rectangle
      {{-2147483647, -2147483647, 2147483647, 2147483647}, 5},  // the whole plane: equal overlaps, rank
  };
  for (const auto& c : cases) EXPECT_EQ(finder.findDeviceForRect(&c.r), c.expected) << c.r.left << "," << c.r.right;
  const Rect straddle = {1820, 0, 2020, 100};
  EXPECT_EQ(finder.findDeviceByKindForRect(3, &straddle), 5u);
  EXPECT_EQ(finder.findDeviceByKindForRect(1, &straddle), 5u);
  const Rect onOne = {10, 10, 100, 100};
  // Head pose exists only on monitor 2, and a query by kind does not fall back to a device of
  // another kind.
  EXPECT_EQ(finder.findDeviceByKindForRect(2, &onOne), kNoDevice);
}

// Without a place to compare, rank alone decides. A kind that nothing matches gives index 0 here,
// unlike the point and rectangle queries, which give kNoDevice.
TEST_F(FinderQueryTest, KindRules) {
  EXPECT_EQ(finder.findDeviceByKind(1), 5u);  // rank 5 among desktop devices
  EXPECT_EQ(finder.findDeviceByKind(2), 5u);
  EXPECT_EQ(finder.findDeviceByKind(3), 5u);
  EXPECT_EQ(finder.findDeviceByKind(4), 5u);
  EXPECT_EQ(finder.findDeviceByKind(5), 4u);
  EXPECT_EQ(finder.findDeviceByKind(0), 0u);  // only state 0: the placeholder
  EXPECT_EQ(finder.findDeviceByKind(6), 0u);
}

TEST_F(FinderQueryTest, UrlAndIndexRules) {
  EXPECT_EQ(finder.findDeviceByUrl("OVREN-HXP://C"), 2u);
  EXPECT_EQ(finder.findDeviceByUrl("ovren-hxp://zz"), kNoDevice);
  EXPECT_EQ(finder.findDeviceByUrl(""), kNoDevice);
  EXPECT_EQ(finder.findDeviceByUrl(nullptr), kNoDevice);
  // An overlong text is simply not found.
  EXPECT_EQ(finder.findDeviceByUrl(std::string(256, 'u').c_str()), kNoDevice);
  // An index past the end yields the placeholder record rather than null, so callers can read the
  // result without a check.
  EXPECT_STREQ(finder.getDeviceInfo(6)->deviceName, "NULL Device");
  EXPECT_STREQ(finder.getDeviceInfo(0xFFFFFFFFu)->deviceName, "NULL Device");
  // A known URL in another letter case is a new device to a scan.
  fake::setEnumeratedUrls({"OVREN-HXP://A"});
  // Lookup by URL ignores letter case but the scan compares exactly. The capital spelling
  // therefore becomes record 6, and record 1 counts as absent because its own spelling was not
  // enumerated.
  finder.scanForDevices();
  EXPECT_EQ(finder.getDeviceCount(), 7u);
  EXPECT_FALSE(finder.isDeviceConnected(1));
  EXPECT_TRUE(finder.isDeviceConnected(6));
}

// Nine devices are offered and the table has room for seven besides the placeholder, so t8 and t9
// get no record.
TEST_F(FinderTest, SevenDevicesAtMostAndPresenceOfTheLatestScan) {
  std::vector<std::string> urls;
  for (int i = 1; i <= 9; ++i) urls.push_back("ovren-hxp://t" + std::to_string(i));
  for (const std::string& u : urls) fake::addDevice(deviceOn(u, {0}, nullptr));
  scan();
  ASSERT_EQ(finder.getDeviceCount(), 8u);
  finder.scanForDevices();
  for (uint32_t i = 1; i < 8; ++i) EXPECT_TRUE(finder.isDeviceConnected(i)) << i;
  // These are t2 and t7, which live in records 2 and 7. The other records stay in the table and
  // merely report that they are not connected.
  fake::setEnumeratedUrls({urls[1], urls[6]});
  finder.scanForDevices();
  for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(finder.isDeviceConnected(i), i == 2 || i == 7) << i;
  EXPECT_EQ(finder.getDeviceCount(), 8u);
}

// Starting again in the running mode succeeds with 0, while asking for the other mode is refused
// with 4. State 3 is the single scan, 2 the continuous one and 0 idle.
TEST_F(FinderTest, StartModesAndStates) {
  EXPECT_EQ(finder.start(false), 1u);  // not initialised
  initialize();
  // Holding the enumeration keeps the single scan running, so the checks on state 3 cannot lose a
  // race against its end.
  fake::holdEnumeration(true);
  ASSERT_EQ(finder.start(false), 0u);
  EXPECT_EQ(finder.getState(), 3u);
  EXPECT_EQ(finder.start(true), 4u);
  EXPECT_EQ(finder.start(false), 0u);
  fake::holdEnumeration(false);
  ASSERT_TRUE(fake::waitUntil([&] { return finder.getState() == 0; }));

  ASSERT_EQ(finder.start(true), 0u);
  EXPECT_EQ(finder.getState(), 2u);
  EXPECT_EQ(finder.start(false), 4u);
  EXPECT_EQ(finder.start(true), 0u);
  // The continuous loop scans again every 100 turns.
  ASSERT_TRUE(fake::waitUntil([] { return fake::countCalls("ovren_enumerate_local_device_urls") >= 3; }));
  finder.stop();
  // The thread ends on its own time: right after stop it may still be stopping, state 1, or
  // already idle.
  EXPECT_EQ(finder.getState() == 1u || finder.getState() == 0u, true);
  ASSERT_TRUE(fake::waitUntil([&] { return finder.getState() == 0; }));
  finder.shutdown();
  // Shutdown gives the thread slot back and drops the records, leaving the placeholder.
  EXPECT_EQ(threading.inUseMask(), 0u);
  EXPECT_EQ(finder.getDeviceCount(), 1u);
}

// Measures the pace by counting sleeps in the call log, so the result does not depend on how fast
// the machine runs.
TEST_F(FinderTest, ContinuousScansArePacedByOneHundredTicks) {
  initialize();
  ASSERT_EQ(finder.start(true), 0u);
  ASSERT_TRUE(fake::waitUntil([] { return fake::countCalls("ovren_enumerate_local_device_urls") >= 3; }));
  finder.stop();
  ASSERT_TRUE(fake::waitUntil([&] { return finder.getState() == 0; }));
  // Between two scans: 99 sleeps of 100 ms.
  const std::vector<std::string> c = fake::calls();
  // A value of -1 means that no scan has been seen yet; sleeps before the first scan belong to no
  // gap.
  int sleeps = -1;
  std::vector<int> gaps;
  for (const std::string& call : c) {
    if (call == "ovren_enumerate_local_device_urls") {
      // A gap counts once a following scan closes it. Sleeps after the last scan are left out,
      // since stop may have cut that wait short.
      if (sleeps >= 0) gaps.push_back(sleeps);
      sleeps = 0;
    } else if (call == "sleep:100" && sleeps >= 0) {
      ++sleeps;
    }
  }
  // Three or more scans leave at least two closed gaps; without this check an empty list would
  // pass the loop below.
  ASSERT_GE(gaps.size(), 2u);
  for (int g : gaps) EXPECT_EQ(g, 99);
}

}  // namespace
}  // namespace OvrenAPI
