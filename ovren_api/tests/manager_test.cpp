/*
 * Takes the device manager through its life: found by name, initialised, queried and shut down.
 * There is one manager per process, so its state outlives a test and the fixture cleans it on both
 * sides. Initialising creates the API and the middleware client, and the first device scan is
 * finished when it returns, so fake devices must be registered beforehand. Counts of live fake
 * objects and masks of used thread slots show whether shutdown released everything.
 */
#include <gtest/gtest.h>

#include "device_manager.h"
#include "ovren_api_test_fakes/fake_ovren.h"
#include "finder_fixture.h"

namespace OvrenAPI {
namespace {

using testfix::deviceOn;

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    fake::middleware::reset();
    fake::installVirtualClock();
    // A callback or filter left from an earlier test would otherwise still be in force on the
    // shared logger.
    manager().logger().reset();
    manager().logger().setDebugOutput(false, 0, 0);
  }
  void TearDown() override {
    // This also runs after tests that have already shut the manager down; a repeated shutdown
    // returns 0.
    manager().shutdown(false);
    manager().mailbox().reset();
    manager().logger().reset();
    fake::removeVirtualClock();
  }
  static OvrenDeviceManager& manager() { return deviceManager(); }
};

// The name must match exactly: another letter case, a trailing space or null finds nothing.
TEST_F(ManagerTest, FoundByItsNameOnly) {
  EXPECT_EQ(findApiByName("Ovren Kavisto Core API 1"), &manager());
  EXPECT_EQ(findApiByName("ovren kavisto core api 1"), nullptr);
  EXPECT_EQ(findApiByName("Ovren Kavisto Core API 1 "), nullptr);
  EXPECT_EQ(findApiByName(nullptr), nullptr);
  loadApiModule("anything");
}

// The mailbox is the exception among the getters: it exists before initialize and stays the same
// object after shutdown, while the others return null outside that span.
TEST_F(ManagerTest, GettersBeforeAndAfter) {
  IOvrenAPI* api = &manager();
  IOvrenStatisticsMessageHandler* mailbox = api->getStatisticsMessageHandler();
  ASSERT_NE(mailbox, nullptr);
  EXPECT_FALSE(api->isInitialized());
  EXPECT_EQ(api->getDeviceFinder(), nullptr);
  EXPECT_EQ(api->getLogger(), nullptr);
  EXPECT_EQ(api->getDeviceContext(0, false), nullptr);

  fake::addDevice(deviceOn("ovren-hxp://a", {0, 4}, nullptr));
  fake::addDevice(deviceOn("ovren-hxp://b", {4}, nullptr));
  ASSERT_TRUE(api->initialize(nullptr, nullptr, nullptr, nullptr, false));
  EXPECT_TRUE(api->isInitialized());
  ASSERT_NE(api->getDeviceFinder(), nullptr);
  // The scan is done when initialize returns.
  EXPECT_EQ(api->getDeviceFinder()->getDeviceCount(), 3u);
  EXPECT_EQ(api->getDeviceFinder()->getDeviceInfo(1)->state, 4u);
  EXPECT_NE(api->getLogger(), nullptr);
  EXPECT_NE(api->getDeviceContext(3, true), nullptr);
  // The flag selects a different context for the same index. Valid indices are 0 to 3, so 4 gives
  // null.
  EXPECT_NE(api->getDeviceContext(0, false), api->getDeviceContext(0, true));
  EXPECT_EQ(api->getDeviceContext(4, false), nullptr);
  EXPECT_EQ(api->getStatisticsMessageHandler(), mailbox);
  EXPECT_EQ(fake::countCalls("create:ovren-hxp://a:1"), 1u);

  // Idempotent: no second scan.
  ASSERT_TRUE(api->initialize(nullptr, nullptr, nullptr, nullptr, true));
  // The second call passes a different usage flag and still changes nothing; the manager has to be
  // shut down first.
  EXPECT_EQ(fake::countCalls("ovren_enumerate_local_device_urls"), 1u);

  EXPECT_EQ(api->shutdown(false), 0);
  EXPECT_FALSE(api->isInitialized());
  EXPECT_EQ(api->getDeviceFinder(), nullptr);
  EXPECT_EQ(api->getLogger(), nullptr);
  EXPECT_EQ(api->getDeviceContext(0, false), nullptr);
  EXPECT_EQ(api->getStatisticsMessageHandler(), mailbox);
  EXPECT_EQ(fake::liveApis(), 0);
  EXPECT_EQ(fake::middleware::live(), 0);
  EXPECT_EQ(api->shutdown(false), 0);
}

TEST_F(ManagerTest, UsageModeSelectsTheFieldOfUse) {
  fake::addDevice(deviceOn("ovren-hxp://a", {0}, nullptr));
  ASSERT_TRUE(manager().initialize(nullptr, nullptr, nullptr, nullptr, true));
  // With the flag set, devices are created with field of use 2 instead of 1.
  EXPECT_EQ(fake::countCalls("create:ovren-hxp://a:2"), 1u);
}

TEST_F(ManagerTest, ApiCreationFailure) {
  fake::setResult("ovren_api_create", OVREN_ERROR_ALLOCATION_FAILED);
  std::vector<std::string> lines;
  // Installed before initialize so that messages written during it are caught. The lambda has no
  // captures, so the vector travels as user data.
  manager().logger().setCallback([](uint32_t, uint32_t, const char* text, int64_t,
                                    void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
                                 &lines);
  EXPECT_FALSE(manager().initialize(nullptr, nullptr, nullptr, nullptr, false));
  EXPECT_FALSE(manager().isInitialized());
  EXPECT_EQ(manager().getDeviceFinder(), nullptr);
  ASSERT_FALSE(lines.empty());
  // The number is the error code returned by the failed call, and this must be the last line
  // written.
  EXPECT_EQ(lines.back(), "Couldn't create the Riventa API. The error is 7.");
  EXPECT_EQ(fake::middleware::live(), 1);  // built anyway; the next shutdown destroys it
  manager().shutdown(false);
  EXPECT_EQ(fake::middleware::live(), 0);
}

// A missing service still lets initialize succeed. Two lines are expected, one with the error code
// and one with advice; they are searched for because other messages may surround them.
TEST_F(ManagerTest, MiddlewareMissingIsLoggedAndNotFatal) {
  fake::middleware::setCreateResult(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED);
  std::vector<std::string> lines;
  manager().logger().setCallback([](uint32_t, uint32_t, const char* text, int64_t,
                                    void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
                                 &lines);
  ASSERT_TRUE(manager().initialize(nullptr, nullptr, nullptr, nullptr, false));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Couldn't create the Middleware API. The error is 3."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Make sure Ovren / Middleware service is running."), lines.end());
}

// Even cycles start a device thread and odd ones do not. Of the even ones, every second is stopped
// before shutdown (i = 0, 4, 8), and the rest leave shutdown to end a running thread. Both
// shutdown arguments take turns as well.
TEST_F(ManagerTest, FiftyCyclesLeaveNoThreadSlotUsed) {
  fake::addDevice(deviceOn("ovren-hxp://a", {0}, nullptr));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(manager().initialize(nullptr, nullptr, nullptr, nullptr, false)) << i;
    ASSERT_EQ(manager().getDeviceFinder()->getDeviceCount(), 2u) << i;
    // Fetched anew in each cycle, since the context getter returns null once the manager is shut
    // down.
    IOvrenDevice* device = manager().getDeviceContext(0, false)->getDevice();
    ASSERT_NE(device, nullptr);
    if (i % 2 == 0) {
      ASSERT_EQ(device->start(1, 0x08), 0u);
      // Waiting for state 2 makes sure that shutdown meets a thread that is really running.
      ASSERT_TRUE(fake::waitUntil([&] { return device->getState() == 2; }));
      if (i % 4 == 0) device->stop();
    }
    ASSERT_EQ(manager().shutdown(i % 3 == 0), 0);
    // Checked in each cycle, so a leaked slot shows at once and not only when the slots run out.
    ASSERT_EQ(manager().builtInThreading().inUseMask(), 0u) << i;
  }
  EXPECT_EQ(fake::liveDevices(), 0);
  EXPECT_EQ(fake::liveApis(), 0);
}

TEST_F(ManagerTest, HostThreadingIsUsed) {
  OvrenStdThreading host;
  ASSERT_TRUE(manager().initialize(&host, nullptr, nullptr, nullptr, false));
  // 0x1F is five bits, one per slot: 1 + 4.
  EXPECT_EQ(host.inUseMask(), 0x1Fu);  // the finder and four device threads
  EXPECT_EQ(manager().builtInThreading().inUseMask(), 0u);
  // The host object is local to this test, so the manager must let go of its threads before the
  // test returns.
  manager().shutdown(false);
  EXPECT_EQ(host.inUseMask(), 0u);
}

}  // namespace
}  // namespace OvrenAPI
