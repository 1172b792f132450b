/*
 * Follows a name and value pair from a mailbox with room for one to the middleware: post fills it,
 * dispatch hands the pair to a service, and the service's result and status decide whether it
 * leaves or waits for a later dispatch. The first five tests script the service; the last three
 * use the real one over a fake middleware. Time is a virtual clock, installed before each test and
 * removed after it, so that minutes of waiting pass by stepping it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovren_api_test_fakes/fake_ovren.h"
#include "logger.h"
#include "statistics.h"

namespace OvrenAPI {
namespace {

// A middleware service whose answers the test scripts.
class ScriptedService : public IMiddlewareService {
 public:
  // Answers 3, as the real service does without a client, and leaves the device info untouched.
  int32_t getDisplayInfo(DeviceInfo&, int32_t* status) override {
    *status = 0;
    return 3;
  }
  int32_t sendStatistics(const char* name, const char* value, int32_t* status) override {
    // Recorded before the answer is given, so refused and repeated sends are listed as well.
    sent.emplace_back(std::string(name) + "=" + value);
    *status = nextStatus;
    return nextResult;
  }
  int32_t reconnect(int32_t* status) override {
    *status = 0;
    // Keeps the virtual time of the call, from which the tests work out the spacing as well as the
    // count.
    reconnects.push_back(fake::virtualNowMs());
    return 0;
  }
  int32_t nextResult = 0;
  int32_t nextStatus = 0;
  std::vector<std::string> sent;
  std::vector<uint64_t> reconnects;
};

class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::installVirtualClock();
    // The fake is reached through free functions, so its state is not tied to a fixture; later
    // checks compare its counts with absolute numbers and need a fresh start.
    fake::middleware::reset();
  }
  void TearDown() override { fake::removeVirtualClock(); }
  OvrenStatisticsMessageHandler mailbox;
  ScriptedService service;
};

TEST_F(StatisticsTest, PostHoldsOnePairAndTruncates) {
  EXPECT_TRUE(mailbox.isFree());
  const std::string longName(300, 'n');
  // The overlong name is accepted and cut: of 300 characters 255 arrive.
  ASSERT_TRUE(mailbox.post(longName.c_str(), "v1"));
  EXPECT_FALSE(mailbox.isFree());
  // A second post is refused while the first pair waits, and the pair sent below is still the
  // first.
  EXPECT_FALSE(mailbox.post("other", "v2"));
  mailbox.dispatch(&service);
  ASSERT_EQ(service.sent.size(), 1u);
  EXPECT_EQ(service.sent[0], std::string(255, 'n') + "=v1");
  EXPECT_TRUE(mailbox.isFree());
}

// Result 1 is a failed send, for which the status decides: a refusal that would repeat drops the
// pair, a connection failure keeps it. Results 2 and 3 keep it with status 0.
TEST_F(StatisticsTest, KeepAndDropRules) {
  const struct {
    int32_t result;
    int32_t status;
    bool keptAfter;
  } cases[] = {
      {0, 0, false},                                         // sent
      {1, OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED, false},      // never accepted: dropped
      {1, OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, false},  // never accepted: dropped
      {1, OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, true},   // may pass later
      {2, 0, true},                                          // busy
      {3, 0, true},                                          // no client
  };
  for (const auto& c : cases) {
    // A new mailbox for each row, since a pair kept by one row would make the next post fail.
    OvrenStatisticsMessageHandler box;
    ASSERT_TRUE(box.post("name", "value"));
    service.nextResult = c.result;
    service.nextStatus = c.status;
    box.dispatch(&service);
    EXPECT_EQ(box.isFree(), !c.keptAfter) << c.result << "/" << c.status;
  }
}

TEST_F(StatisticsTest, NothingPostedSendsNothing) {
  // The service lists failed sends too, so an empty list shows that it was not called at all.
  mailbox.dispatch(&service);
  EXPECT_TRUE(service.sent.empty());
}

// Reconnections wait 1, 2, 4 ... 128 s after the previous one and stop after
// eight without a success in between.
TEST_F(StatisticsTest, BackOffDoublesAndStopsAfterEight) {
  // Sends go on failing although reconnect answers 0, so a reconnection that reports success does
  // not restart the series by itself.
  service.nextResult = 3;
  ASSERT_TRUE(mailbox.post("KVO Heart Beat", "x"));
  const uint64_t start = fake::virtualNowMs();
  // The eight waits add up to 255 s. A ninth of 256 s would end at 511 s, well inside the 600 s
  // run, so its absence shows the stop.
  for (int turn = 0; turn < 6000; ++turn) {  // ten minutes in 100 ms turns
    mailbox.dispatch(&service);
    fake::advanceVirtualMs(100);
  }
  ASSERT_EQ(service.reconnects.size(), 8u);
  uint64_t previous = start;
  for (size_t i = 0; i < service.reconnects.size(); ++i) {
    // Exact equality works because every wait is a multiple of the 100 ms step: 1000 ms for i = 0,
    // 128000 ms for i = 7.
    EXPECT_EQ(service.reconnects[i] - previous, (1000u << i)) << "reconnection " << i;
    previous = service.reconnects[i];
  }
  // The pair stays in the mailbox even after the reconnections have run out.
  EXPECT_FALSE(mailbox.isFree());
}

TEST_F(StatisticsTest, SuccessAfterReconnectionStartsTheSeriesAgain) {
  service.nextResult = 3;
  ASSERT_TRUE(mailbox.post("a", "b"));
  // The first failure only starts the 1 s wait; the dispatch after it reconnects.
  mailbox.dispatch(&service);
  fake::advanceVirtualMs(1000);
  mailbox.dispatch(&service);
  ASSERT_EQ(service.reconnects.size(), 1u);
  service.nextResult = 0;
  // This successful send frees the mailbox and also resets the wait. Without the reset the next
  // one would last 2 s and the final count would stay at 1.
  mailbox.dispatch(&service);
  EXPECT_TRUE(mailbox.isFree());
  service.nextResult = 3;
  ASSERT_TRUE(mailbox.post("c", "d"));
  mailbox.dispatch(&service);
  fake::advanceVirtualMs(1000);
  mailbox.dispatch(&service);
  EXPECT_EQ(service.reconnects.size(), 2u);  // again after 1 s, not 2 s
}

TEST_F(StatisticsTest, ServiceReportsAFailedSend) {
  MiddlewareService mw;
  int32_t status = -1;
  ASSERT_EQ(mw.create(nullptr, &status, nullptr), 0);
  // The result holds until it is set again, so it serves both the direct send and the dispatch
  // below.
  fake::middleware::setSendResult(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(mw.sendStatistics("n", "v", &status), 1);
  EXPECT_EQ(status, OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED);

  ASSERT_TRUE(mailbox.post("n", "v"));
  mailbox.dispatch(&mw);
  EXPECT_FALSE(mailbox.isFree());  // kept for a later turn
  fake::middleware::setSendResult(OVREN_MIDDLEWARE_ERROR_NO_ERROR);
  mailbox.dispatch(&mw);
  EXPECT_TRUE(mailbox.isFree());
  EXPECT_EQ(mw.sendStatistics("n", "v", &status), 0);
  EXPECT_EQ(mw.destroy(), 0);
}

TEST_F(StatisticsTest, ReconnectWithoutClientCreatesIt) {
  OvrenLogger logger;
  logger.setDebugOutput(false, 0, 0);
  MiddlewareService mw;
  int32_t status = 0;
  fake::middleware::setCreateResult(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED);
  // A failed create leaves no client behind, which is the state that reconnect has to cope with
  // next.
  EXPECT_EQ(mw.create(nullptr, &status, &logger), 1);
  EXPECT_EQ(status, OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED);
  EXPECT_FALSE(mw.hasClient());
  EXPECT_EQ(mw.reconnect(&status), 1);  // still not up
  fake::middleware::setCreateResult(OVREN_MIDDLEWARE_ERROR_NO_ERROR);
  EXPECT_EQ(mw.reconnect(&status), 0);
  EXPECT_TRUE(mw.hasClient());
  EXPECT_EQ(fake::middleware::live(), 1);
  EXPECT_EQ(mw.reconnect(&status), 0);  // destroy and create
  EXPECT_EQ(fake::middleware::live(), 1);
  // One destroy in total: the two reconnections made without a client had nothing to destroy.
  EXPECT_EQ(fake::middleware::destroys(), 1);
  EXPECT_EQ(mw.destroy(), 0);
  EXPECT_EQ(fake::middleware::live(), 0);
}

TEST_F(StatisticsTest, ServiceWithoutClientAndDisplayInfo) {
  MiddlewareService mw;
  // Starts at a value that is not expected back, so the 0 checked below shows that the call wrote
  // it.
  int32_t status = 5;
  DeviceInfo info = {};
  std::snprintf(info.url, sizeof(info.url), "ovren-hxp://A");
  EXPECT_EQ(mw.sendStatistics("n", "v", &status), 3);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mw.getDisplayInfo(info, &status), 3);
  ASSERT_EQ(mw.create(nullptr, &status, nullptr), 0);
  ovren_middleware_display_info_t answer = {};
  std::snprintf(answer.display_device_name, sizeof(answer.display_device_name), "\\\\.\\DISPLAY2");
  answer.width_mm = 510;
  answer.height_mm = 290;
  // The answer is tied to this one URL; asking for another further down gives result 1 with
  // NOT_AVAILABLE.
  fake::middleware::setDisplayInfo("ovren-hxp://A", OVREN_MIDDLEWARE_ERROR_NO_ERROR, answer);
  EXPECT_EQ(mw.getDisplayInfo(info, &status), 0);
  EXPECT_STREQ(info.displayName, "\\\\.\\DISPLAY2");
  EXPECT_EQ(info.displayWidthMm, 510u);
  EXPECT_EQ(info.displayHeightMm, 290u);
  std::snprintf(info.url, sizeof(info.url), "ovren-hxp://B");
  EXPECT_EQ(mw.getDisplayInfo(info, &status), 1);
  EXPECT_EQ(status, OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE);
  mw.destroy();
}

}  // namespace
}  // namespace OvrenAPI
