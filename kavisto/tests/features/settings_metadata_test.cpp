/*
 * Checks the descriptive table that ExtendedViewSettingsMetadata lays over an ExtendedViewSettings
 * record. The first tests compare its entries with expected names, kinds, descriptions and target
 * addresses, the next read defaults and ranges through those addresses, and the last ones change
 * values and call Validate. The metadata points into the record instead of holding values, so the
 * record must outlive it. Validate answers true when it had to clamp something and false when it
 * left every value as it was.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavisto/settings_metadata.h"
#include "kavisto/types.h"

namespace OvrenKavisto {
namespace {

// One expected entry. Its position in the table is part of the expectation, because the test
// compares by index.
struct KeyRow {
  const char* name;
  SettingKind kind;
  const char* description;
};

// The order is fixed: 0 to 6 are the single head tracking settings, 7 to 18 the twelve axis
// groups, 19 to 23 the gaze and head mix, 24 to 26 the camera boost. Other tests below use these
// indices as plain numbers, so inserting a row means renumbering them too.
const KeyRow kKeys[27] = {
    {"HeadTracking.Enabled", SettingKindBool, "Disable to turn off head tracking"},
    {"HeadTracking.AutoReset", SettingKindBool,
     "Subtly adapt the Extended View to small changes in user head pose while playing"},
    {"HeadTracking.RotationResponsiveness", SettingKindFloat, "The responsiveness of head rotation input"},
    {"HeadTracking.RotationRollEnabled", SettingKindBool, "Enable the Rotation roll-component of Extended View"},
    {"HeadTracking.PositionEnabled", SettingKindBool, "Enable the Position X-, Y-, Z-components of Extended View"},
    {"HeadTracking.RelativeHeadPositionEnabled", SettingKindBool, "Enable rotating Extended View Position by Rotation"},
    {"HeadTracking.RotateAxisSettingsWithHead", SettingKindBool,
     "Enable rotating Extended View Position AxisSettings by Rotation"},
    {"HeadTracking.Tracking.YawRightDegrees", SettingKindAxisGroup, "Yaw right (+) head rotation axis"},
    {"HeadTracking.YawLeftDegrees", SettingKindAxisGroup, "Yaw left (-) head rotation axis"},
    {"HeadTracking.PitchUpDegrees", SettingKindAxisGroup, "Pitch up (+) head rotation axis"},
    {"HeadTracking.PitchDownDegrees", SettingKindAxisGroup, "Pitch down (-) head rotation axis"},
    {"HeadTracking.RollRightDegrees", SettingKindAxisGroup, "Roll right (+) head rotation axis"},
    {"HeadTracking.RollLeftDegrees", SettingKindAxisGroup, "Roll left (-) head rotation axis"},
    {"HeadTracking.XRightMm", SettingKindAxisGroup, "X right (+) head position axis"},
    {"HeadTracking.XLeftMm", SettingKindAxisGroup, "X left (-) head position axis"},
    {"HeadTracking.YUpMm", SettingKindAxisGroup, "Y up (+) head position axis"},
    {"HeadTracking.YDownMm", SettingKindAxisGroup, "Y down (-) head position axis"},
    {"HeadTracking.ZBackMm", SettingKindAxisGroup, "Z back (+) head position axis"},
    {"HeadTracking.ZForwardMm", SettingKindAxisGroup, "Z forward (-) head position axis"},
    {"GazeHeadMix.Enabled", SettingKindBool, "Enable Gaze Head Mix"},
    {"GazeHeadMix.GazeResponsiveness", SettingKindFloat, "The responsiveness of gaze input"},
    {"GazeHeadMix.GazeYawLimitDegrees", SettingKindFloat, "Adjust the maximum yielded yaw angles from gaze input"},
    {"GazeHeadMix.GazePitchUpLimitDegrees", SettingKindFloat,
     "Adjust the maximum yielded pitch up angles from gaze input"},
    {"GazeHeadMix.GazePitchDownLimitDegrees", SettingKindFloat,
     "Adjust the maximum yielded pitch down angles from gaze input"},
    {"CameraBoost.Enabled", SettingKindBool, "Enable Camera Boost"},
    {"CameraBoost.GazeDeadZone", SettingKindFloat, "Gaze Dead Zone"},
    {"CameraBoost.Boost", SettingKindFloat, "Camera Boost"},
};

TEST(SettingsMetadata, KeysKindsAndDescriptionsInOrder) {
  ExtendedViewSettings settings;
  ExtendedViewSettingsMetadata meta(settings);
  for (int i = 0; i < 27; ++i) {
    SCOPED_TRACE(i);
    // Compares the text, not the pointers, since equal literals in two translation units may have
    // different addresses.
    EXPECT_STREQ(meta.entries[i].name, kKeys[i].name);
    EXPECT_EQ(meta.entries[i].kind, kKeys[i].kind);
    EXPECT_STREQ(meta.entries[i].description, kKeys[i].description);
  }
}

TEST(SettingsMetadata, EntriesPointAtTheirSettings) {
  ExtendedViewSettings s;
  ExtendedViewSettingsMetadata meta(s);
  // Samples from each of the three groups, compared by address: two settings with equal values
  // would otherwise hide a swapped pointer.
  EXPECT_EQ(meta.entries[0].setting, &s.HeadTracking.Enabled);
  EXPECT_EQ(meta.entries[2].setting, &s.HeadTracking.RotationResponsiveness);
  EXPECT_EQ(meta.entries[6].setting, &s.HeadTracking.RotateAxisSettingsWithHead);
  EXPECT_EQ(meta.entries[23].setting, &s.GazeHeadMix.GazePitchDownLimitDegrees);
  EXPECT_EQ(meta.entries[26].setting, &s.CameraBoost.Boost);
  // Listed in the order of entries 7 to 18, which is also the order of meta.axes.
  const AxisSettings* axes[12] = {
      &s.HeadTracking.YawRightDegrees,  &s.HeadTracking.YawLeftDegrees,   &s.HeadTracking.PitchUpDegrees,
      &s.HeadTracking.PitchDownDegrees, &s.HeadTracking.RollRightDegrees, &s.HeadTracking.RollLeftDegrees,
      &s.HeadTracking.XRightMm,         &s.HeadTracking.XLeftMm,          &s.HeadTracking.YUpMm,
      &s.HeadTracking.YDownMm,          &s.HeadTracking.ZBackMm,          &s.HeadTracking.ZForwardMm};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    // A group entry leads to its AxisSettingsMetadata, not straight to the AxisSettings; the next
    // line follows the second step to the record. For i = 2, entry 9 points to meta.axes[2], whose
    // axis is PitchUpDegrees.
    EXPECT_EQ(meta.entries[7 + i].setting, &meta.axes[i]);
    EXPECT_EQ(meta.axes[i].axis, axes[i]);
    // The first and last of the five members pin both ends of the member list for each axis.
    EXPECT_EQ(meta.axes[i].entries[0].setting, &axes[i]->Limit);
    EXPECT_EQ(meta.axes[i].entries[4].setting, &axes[i]->DeadZoneNorm);
  }
}

TEST(SettingsMetadata, AxisMemberNamesAndDescriptions) {
  ExtendedViewSettings s;
  ExtendedViewSettingsMetadata meta(s);
  const char* names[5] = {"Limit", "SensitivityScaling", "SCurveStrengthNorm", "SCurveMidPointNorm", "DeadZoneNorm"};
  const char* texts[5] = {"Defines the limit of the axis, in degrees or millimeters",
                          "A sensitivity scaling of the head pose input",
                          "A normalized value that defines how much the curve bends",
                          "A normalized value defining the mid-point of the curve",
                          "A normalized value defining the start point of the axis curve"};
  // The five members carry the same names and texts on every axis, so one pair of lists serves all
  // of them.
  for (const AxisSettingsMetadata& axis : meta.axes) {
    for (int m = 0; m < 5; ++m) {
      EXPECT_STREQ(axis.entries[m].name, names[m]);
      EXPECT_STREQ(axis.entries[m].description, texts[m]);
      EXPECT_EQ(axis.entries[m].kind, SettingKindFloat);
    }
  }
}

// Every value through the metadata: the defaults and ranges of one record.
struct Expect {
  float value, min, max;
};

TEST(SettingsMetadata, DefaultRecordMatchesTheTables) {
  ExtendedViewSettings s;
  ExtendedViewSettingsMetadata meta(s);
  // Each row is default, minimum, maximum. Axes in the negative direction keep negative limits
  // with zero as their maximum, so yaw left starts at -180 within -180 to 0.
  const float limits[12][3] = {{180, 0, 180}, {-180, -180, 0}, {90, 0, 90},   {-90, -90, 0},
                               {90, 0, 90},   {-90, -90, 0},   {300, 0, 500}, {-300, -500, 0},
                               {300, 0, 500}, {-300, -500, 0}, {300, 0, 500}, {-300, -500, 0}};
  // The first four axes, yaw and pitch, start with a scaling of 2; roll and the positions start
  // with 1.
  const float sensitivity[12] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const AxisSettings& a = *meta.axes[i].axis;
    // Exact comparison is fine here: whole numbers and halves are represented exactly in a float.
    EXPECT_EQ(a.Limit.Value, limits[i][0]);
    EXPECT_EQ(a.Limit.Metadata.Default, limits[i][0]);
    EXPECT_EQ(a.Limit.Metadata.Range.Min, limits[i][1]);
    EXPECT_EQ(a.Limit.Metadata.Range.Max, limits[i][2]);
    EXPECT_EQ(a.SensitivityScaling.Value, sensitivity[i]);
    EXPECT_EQ(a.SensitivityScaling.Metadata.Range.Max, 12.0f);
    EXPECT_EQ(a.SCurveStrengthNorm.Value, 0.0f);
    EXPECT_EQ(a.SCurveMidPointNorm.Value, 0.5f);
    EXPECT_EQ(a.DeadZoneNorm.Value, 0.0f);
  }
  const bool flags[] = {true, true, false, false, true, false};  // entries 0, 1, 3, 4, 5, 6
  const int flagEntries[] = {0, 1, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(static_cast<Setting<bool>*>(meta.entries[flagEntries[i]].setting)->Value, flags[i]) << i;
  EXPECT_FALSE(s.GazeHeadMix.Enabled.Value);
  EXPECT_TRUE(s.CameraBoost.Enabled.Value);
  // The float entries outside the axis groups, named by their index in meta.entries, with value,
  // minimum and maximum.
  const struct {
    int entry;
    Expect e;
  } floats[] = {{2, {1.0f, 0, 1}}, {20, {0.5f, 0, 1}},     {21, {0, 0, 180}}, {22, {0, 0, 90}},
                {23, {0, -90, 0}}, {25, {0.5f, 0, 0.75f}}, {26, {1.5f, 0, 2}}};
  for (const auto& f : floats) {
    SCOPED_TRACE(f.entry);
    // The cast is valid only because these indices have SettingKindFloat in kKeys; an index of
    // another kind would be read as the wrong type.
    const auto* setting = static_cast<Setting<float>*>(meta.entries[f.entry].setting);
    EXPECT_EQ(setting->Value, f.e.value);
    EXPECT_EQ(setting->Metadata.Range.Min, f.e.min);
    EXPECT_EQ(setting->Metadata.Range.Max, f.e.max);
  }
}

// Every float value of a record, in metadata order.
std::vector<float> FloatValues(ExtendedViewSettings& s) {
  // Built anew on each call, so the result reflects the record as it is now and does not depend on
  // a caller's metadata object.
  ExtendedViewSettingsMetadata meta(s);
  std::vector<float> values;
  for (const SettingMetadataEntry& e : meta.entries) {
    if (e.kind == SettingKindFloat) values.push_back(static_cast<Setting<float>*>(e.setting)->Value);
    // A group holds no value of its own, so its member entries are read instead. With the 7 single
    // floats and 12 groups of 5 members, the list has 67 values.
    if (e.kind == SettingKindAxisGroup)
      for (const SettingMetadataEntry& m : static_cast<AxisSettingsMetadata*>(e.setting)->entries)
        values.push_back(static_cast<Setting<float>*>(m.setting)->Value);
  }
  return values;
}

TEST(SettingsMetadata, ValidateInRangeChangesNothing) {
  ExtendedViewSettings s;
  s.HeadTracking.XRightMm.Limit = 500.0f;  // at the edge of its range
  s.GazeHeadMix.GazePitchDownLimitDegrees = -90.0f;
  // Taken before Validate so that a change to any float shows, not just to the two set above.
  const std::vector<float> before = FloatValues(s);
  ExtendedViewSettingsMetadata meta(s);
  // Both ends of a range belong to it: 500 and -90 are kept and do not count as clamped.
  EXPECT_FALSE(meta.Validate());
  EXPECT_EQ(FloatValues(s), before);
}

TEST(SettingsMetadata, ValidateClampsEveryValueInOnePass) {
  ExtendedViewSettings s;
  // Built before the values are changed, so the test also shows that Validate reads the record at
  // the time of the call.
  ExtendedViewSettingsMetadata meta(s);
  // Assignment stores the number without clamping it; otherwise Validate would find nothing to
  // correct below.
  s.HeadTracking.YawRightDegrees.Limit = 200.0f;
  s.CameraBoost.Boost = 3.0f;
  s.HeadTracking.ZForwardMm.DeadZoneNorm = -1.0f;
  s.HeadTracking.Enabled = false;
  // The three bad values sit in entries 7, 18 and 26. Validate must go on after the first
  // correction, or the later two would stay out of range.
  EXPECT_TRUE(meta.Validate());
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.Limit.Value, 180.0f);
  EXPECT_EQ(s.CameraBoost.Boost.Value, 2.0f);
  EXPECT_EQ(s.HeadTracking.ZForwardMm.DeadZoneNorm.Value, 0.0f);
  EXPECT_FALSE(s.HeadTracking.Enabled.Value);  // booleans are never touched
  // Neighbours that were in range keep their defaults.
  EXPECT_EQ(s.HeadTracking.YawLeftDegrees.Limit.Value, -180.0f);
  EXPECT_EQ(s.CameraBoost.GazeDeadZone.Value, 0.5f);
  // A second pass finds everything in range, so clamping settles after one call.
  EXPECT_FALSE(meta.Validate());
}

TEST(SettingsMetadata, IntEntriesValidateThroughTheirClamp) {
  // The constructor takes 5 as it is although the range ends at 3, which leaves the clamp to
  // Validate.
  Setting<int> value(5, Range<int>(0, 3));
  // Put together by hand because none of the 27 keys has the int kind, so this branch is not
  // reached through the record.
  SettingMetadataEntry entry{"Int", "An int", SettingKindInt, &value};
  EXPECT_TRUE(entry.Validate());
  EXPECT_EQ(value.Value, 3);
  EXPECT_FALSE(entry.Validate());
}

TEST(SettingsMetadata, NaNValueStaysAndDoesNotCountAsClamped) {
  ExtendedViewSettings s;
  ExtendedViewSettingsMetadata meta(s);
  // NaN compares false with both bounds, so neither the lower nor the upper limit applies and the
  // value is left in place.
  s.CameraBoost.Boost = std::nanf("");
  EXPECT_FALSE(meta.Validate());
  // Needs isnan, since NaN is not equal even to itself.
  EXPECT_TRUE(std::isnan(s.CameraBoost.Boost.Value));
}

}  // namespace
}  // namespace OvrenKavisto
