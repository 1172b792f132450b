/*
 * Checks the wrapper that forwards device-layer calls to a host's middleware service, and the
 * table of named tuning values. Host records its arguments and answers with distinct numbers, so a
 * test can tell which results come through and which are replaced. The tuning table is shared by
 * the whole process, so its test resets it before and after use.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/middleware_wrapper.h"
#include "core/tuning_values.h"
#include "kavisto_fakes/fake_tracker_access.h"

namespace OvrenKavisto {
namespace {

using namespace KavistoFakes;

class Host final : public IHostMiddlewareService {
 public:
  int GetDisplayInfo(TrackerInfo* tracker, int* status) override {
    seenUrl = tracker->Url;
    seenType = tracker->Type;
    tracker->DisplaySizeMm.Width = 600;
    tracker->DisplaySizeMm.Height = 340;
    // These two switches let a test replace the display name or set it to null; with neither, the
    // name stays as the wrapper passed it in.
    if (newName) tracker->DisplayName = newName;
    if (clearName) tracker->DisplayName = nullptr;
    if (status) *status = 0;
    return 17;
  }
  int SendStatistics(const char* name, const char* value, int* status) override {
    lastName = name;
    lastValue = value;
    if (status) *status = 5;
    return 1;
  }
  int Reconnect(int* status) override {
    if (status) *status = 2;
    return 4;
  }
  const char* newName = nullptr;
  bool clearName = false;
  std::string seenUrl;
  TrackerType seenType = TrackerType::None;
  std::string lastName, lastValue;
};

TEST(MiddlewareWrapperTest, DisplayInfoCopiesTheSizeAndAnyNewName) {
  Host host;
  MiddlewareWrapper wrapper;
  ASSERT_TRUE(wrapper.SetHost(&host));
  // Binding null is refused and keeps the host that was bound before.
  EXPECT_FALSE(wrapper.SetHost(nullptr));
  EXPECT_EQ(wrapper.GetHost(), &host);

  DeviceInfo record = MakeDeviceInfo(1, DeviceState::Wearable, 0x40, Rect{0, 0, 10, 10}, "ovren-hxp://x");
  int32_t status = -1;
  // The host returned 17, but the wrapper reports 0, so the host's return value is not passed on
  // here.
  EXPECT_EQ(wrapper.getDisplayInfo(record, &status), 0);
  EXPECT_EQ(host.seenUrl, "ovren-hxp://x");
  EXPECT_EQ(host.seenType, TrackerType::Wearable);
  EXPECT_EQ(record.displayWidthMm, 600u);
  EXPECT_EQ(record.displayHeightMm, 340u);
  EXPECT_STREQ(record.displayName, "\\\\.\\DISPLAY1");  // left pointing at the record itself

  // A null name from the host counts as no new name, and the record keeps the one it had.
  host.clearName = true;
  EXPECT_EQ(wrapper.getDisplayInfo(record, &status), 0);
  EXPECT_STREQ(record.displayName, "\\\\.\\DISPLAY1");

  host.clearName = false;
  // Only 63 characters fit in the record, so a name of 80 is cut rather than rejected.
  const std::string longName(80, 'D');
  host.newName = longName.c_str();
  EXPECT_EQ(wrapper.getDisplayInfo(record, &status), 0);
  EXPECT_EQ(std::string(record.displayName), std::string(63, 'D'));
}

// Unlike display information, these two calls hand back the host's return value and status
// unchanged.
TEST(MiddlewareWrapperTest, StatisticsAndReconnectPassThrough) {
  Host host;
  MiddlewareWrapper wrapper;
  int32_t status = 0;
  EXPECT_EQ(wrapper.sendStatistics("a", "b", &status), kMiddlewareNoClient);  // no host bound yet
  wrapper.SetHost(&host);
  EXPECT_EQ(wrapper.sendStatistics("a", "b", &status), 1);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(host.lastName, "a");
  EXPECT_EQ(wrapper.reconnect(&status), 4);
  EXPECT_EQ(status, 2);
}

// A null host yields a null result, which tells the caller to use no middleware, but it does not
// unbind the host set earlier.
TEST(MiddlewareWrapperTest, BindingAHost) {
  EXPECT_EQ(BindHostMiddleware(nullptr), nullptr);
  Host host;
  EXPECT_EQ(BindHostMiddleware(&host), &TheMiddlewareWrapper());
  EXPECT_EQ(TheMiddlewareWrapper().GetHost(), &host);
  EXPECT_EQ(BindHostMiddleware(nullptr), nullptr);
  EXPECT_EQ(TheMiddlewareWrapper().GetHost(), &host);  // stays in place
}

TEST(TuningValuesTest, GetOrAddFindsByNameWithoutLetterCase) {
  ResetTuningValuesForTesting();
  TuningValue* table = nullptr;
  EXPECT_EQ(GetTuningValues(&table), 0);
  EXPECT_NE(table, nullptr);

  EXPECT_EQ(GetOrAddTuningValue("Aim.Speed", 0.0f, 10.0f, 3.0f), 3.0f);
  // The entry already exists in other letter case, so the default of 8 is ignored and the stored 3
  // is returned.
  EXPECT_EQ(GetOrAddTuningValue("AIM.SPEED", 0.0f, 10.0f, 8.0f), 3.0f);
  EXPECT_EQ(GetTuningValues(&table), 1);
  EXPECT_STREQ(table[0].Name, "Aim.Speed");
  EXPECT_EQ(table[0].Max, 10.0f);
  table[0].Value = 4.5f;  // the game changes it
  EXPECT_EQ(GetOrAddTuningValue("aim.speed", 0.0f, 10.0f, 8.0f), 4.5f);
  EXPECT_EQ(FindTuningValue("Aim.Speed"), &table[0]);
  // A leading part of a name is not a match.
  EXPECT_EQ(FindTuningValue("Aim"), nullptr);

  // Starts at 1 because Aim.Speed already takes one slot, so the loop fills the table exactly.
  for (int i = 1; i < kTuningValueCapacity; ++i) GetOrAddTuningValue(("v" + std::to_string(i)).c_str(), 0, 1, 0.5f);
  EXPECT_EQ(GetTuningValues(&table), kTuningValueCapacity);
  // With the table full, the caller gets its own default back and nothing is stored.
  EXPECT_EQ(GetOrAddTuningValue("overflow", 0, 1, 0.75f), 0.75f);
  EXPECT_EQ(GetTuningValues(&table), kTuningValueCapacity);
  EXPECT_EQ(FindTuningValue("overflow"), nullptr);

  ResetTuningValuesForTesting();
  const std::string longName(70, 'x');
  GetOrAddTuningValue(longName.c_str(), 0, 1, 0.25f);
  EXPECT_EQ(std::string(table[0].Name), std::string(63, 'x'));
  // The stored name was cut to 63 characters, yet asking with all 70 finds it: the result is the
  // first value, 0.25, and the count stays at 1.
  EXPECT_EQ(GetOrAddTuningValue(longName.c_str(), 0, 1, 0.9f), 0.25f);
  EXPECT_EQ(GetTuningValues(&table), 1);
  ResetTuningValuesForTesting();
}

}  // namespace
}  // namespace OvrenKavisto
