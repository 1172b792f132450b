// A program that reaches the layer only by its interface name, as the
// game-facing library does: the objects built at load must be whole whatever
// order the linker put them in.
#include <gtest/gtest.h>

#include "ovren_api_test_fakes/fake_ovren.h"
#include "ovren_api/ovren_api.h"

namespace OvrenAPI {
namespace {

TEST(LayerAtLoad, PlaceholderRecordIsWholeOnTheFirstInitialize) {
  fake::reset();
  fake::middleware::reset();
  fake::installVirtualClock();
  IOvrenAPI* api = findApiByName("Ovren Kavisto Core API 1");
  ASSERT_NE(api, nullptr);
  ASSERT_TRUE(api->initialize(nullptr, nullptr, nullptr, nullptr, false));
  const DeviceInfo* record = api->getDeviceFinder()->getDeviceInfo(0);
  EXPECT_STREQ(record->deviceName, "NULL Device");
  EXPECT_STREQ(record->displayName, "NULL");
  EXPECT_STREQ(record->deviceInformation[0], "NULL");
  EXPECT_STREQ(record->deviceInformation[3], "0");
  // A device thread on the placeholder sees the same record.
  EXPECT_STREQ(api->getDeviceContext(0, false)->getDevice()->getDeviceInfo()->deviceName, "NULL Device");
  api->getLogger()->log(TRACE, "quiet");
  EXPECT_EQ(api->shutdown(false), 0);
  fake::removeVirtualClock();
}

}  // namespace
}  // namespace OvrenAPI
