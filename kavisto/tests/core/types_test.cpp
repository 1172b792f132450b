/*
 * Checks the library's plain data types and small math helpers: default values, copy and clamp
 * behaviour of settings, flag arithmetic, and byte offsets of records. A setting is treated as a
 * value plus metadata (default and range), and the settings tests check which operations touch
 * which half. The tests share no fixture or state, since each builds its own objects, so they can
 * run in any order. The layout tests compare against fixed numbers and fail as soon as a field is
 * moved, resized or inserted ahead of a checked one.
 */
#include <cmath>
#include <cstddef>
#include <limits>

#include <gtest/gtest.h>

#include "kavisto/kavisto.h"
#include "kavisto/math.h"
#include "ovren_api/ovren_api.h"

namespace OvrenKavisto {
namespace {

TEST(SettingsTest, DefaultExtendedViewSettingsHoldTheDefaults) {
  ExtendedViewSettings s;
  const HeadTrackingSettings& h = s.HeadTracking;
  EXPECT_TRUE(h.Enabled.Value);
  EXPECT_TRUE(h.AutoReset.Value);
  EXPECT_FLOAT_EQ(h.RotationResponsiveness.Value, 1.0f);
  EXPECT_FALSE(h.RotationRollEnabled.Value);
  EXPECT_FALSE(h.PositionEnabled.Value);
  EXPECT_TRUE(h.RelativeHeadPositionEnabled.Value);
  EXPECT_FALSE(h.RotateAxisSettingsWithHead.Value);

  // Limits carry the sign of their direction: the positive side ranges from 0 upwards and the
  // negative side ends at 0. Yaw left, for example, defaults to -180 within [-180, 0]. Position
  // limits start inside their range, at 300 of 500, while rotation limits start at the far end.
  struct AxisCase {
    const AxisSettings* axis;
    float limit, min, max, sensitivity;
  } cases[] = {
      {&h.YawRightDegrees, 180, 0, 180, 2}, {&h.YawLeftDegrees, -180, -180, 0, 2},
      {&h.PitchUpDegrees, 90, 0, 90, 2},    {&h.PitchDownDegrees, -90, -90, 0, 2},
      {&h.RollRightDegrees, 90, 0, 90, 1},  {&h.RollLeftDegrees, -90, -90, 0, 1},
      {&h.XRightMm, 300, 0, 500, 1},        {&h.XLeftMm, -300, -500, 0, 1},
      {&h.YUpMm, 300, 0, 500, 1},           {&h.YDownMm, -300, -500, 0, 1},
      {&h.ZBackMm, 300, 0, 500, 1},         {&h.ZForwardMm, -300, -500, 0, 1},
  };
  for (const AxisCase& c : cases) {
    // Several rows share a limit (90 is both pitch up and roll right), so the trace narrows a
    // failure down to a few axes rather than naming one.
    SCOPED_TRACE(c.limit);
    // Exact comparison works here because whole numbers and 0.5 have exact float representations.
    EXPECT_EQ(c.axis->Limit.Value, c.limit);
    EXPECT_EQ(c.axis->Limit.Metadata.Default, c.limit);
    EXPECT_EQ(c.axis->Limit.Metadata.Range.Min, c.min);
    EXPECT_EQ(c.axis->Limit.Metadata.Range.Max, c.max);
    EXPECT_EQ(c.axis->SensitivityScaling.Value, c.sensitivity);
    EXPECT_EQ(c.axis->SensitivityScaling.Metadata.Range.Max, 12.0f);
    EXPECT_EQ(c.axis->SCurveStrengthNorm.Value, 0.0f);
    EXPECT_EQ(c.axis->SCurveMidPointNorm.Value, 0.5f);
    EXPECT_EQ(c.axis->DeadZoneNorm.Value, 0.0f);
    EXPECT_EQ(c.axis->DeadZoneNorm.Metadata.Range.Max, 1.0f);
  }

  EXPECT_TRUE(s.CameraBoost.Enabled.Value);
  EXPECT_FLOAT_EQ(s.CameraBoost.GazeDeadZone.Value, 0.5f);
  EXPECT_FLOAT_EQ(s.CameraBoost.GazeDeadZone.Metadata.Range.Max, 0.75f);
  EXPECT_FLOAT_EQ(s.CameraBoost.Boost.Value, 1.5f);
  EXPECT_FLOAT_EQ(s.CameraBoost.Boost.Metadata.Range.Max, 2.0f);
  EXPECT_FALSE(s.GazeHeadMix.Enabled.Value);
  EXPECT_FLOAT_EQ(s.GazeHeadMix.GazeResponsiveness.Value, 0.5f);
  EXPECT_FLOAT_EQ(s.GazeHeadMix.GazeYawLimitDegrees.Metadata.Range.Max, 180.0f);
  EXPECT_FLOAT_EQ(s.GazeHeadMix.GazePitchUpLimitDegrees.Metadata.Range.Max, 90.0f);
  EXPECT_FLOAT_EQ(s.GazeHeadMix.GazePitchDownLimitDegrees.Metadata.Range.Min, -90.0f);
}

TEST(SettingsTest, AssignmentCopiesValuesOnlyAndCopyConstructionCopiesAll) {
  ExtendedViewSettings source;
  source.HeadTracking.YawRightDegrees.Limit = 42.0f;
  // Value, maximum and default get three different numbers (42, 50, 7), none equal to the initial
  // 180, so the checks below can tell which parts were carried over.
  source.HeadTracking.YawRightDegrees.Limit.Metadata.Range.Max = 50.0f;
  source.HeadTracking.YawRightDegrees.Limit.Metadata.Default = 7.0f;
  source.CameraBoost.Enabled = false;

  ExtendedViewSettings target;
  // Must stay a separate statement: writing it as an initialiser in the declaration would call the
  // copy constructor instead. Assignment brings over 42 and the disabled boost, while the target
  // keeps its own maximum and default of 180.
  target = source;
  EXPECT_EQ(target.HeadTracking.YawRightDegrees.Limit.Value, 42.0f);
  EXPECT_EQ(target.HeadTracking.YawRightDegrees.Limit.Metadata.Range.Max, 180.0f);
  EXPECT_EQ(target.HeadTracking.YawRightDegrees.Limit.Metadata.Default, 180.0f);
  EXPECT_FALSE(target.CameraBoost.Enabled.Value);

  // Copy construction takes the metadata as well, so the altered 50 and 7 arrive along with 42.
  ExtendedViewSettings copy(source);
  EXPECT_EQ(copy.HeadTracking.YawRightDegrees.Limit.Value, 42.0f);
  EXPECT_EQ(copy.HeadTracking.YawRightDegrees.Limit.Metadata.Range.Max, 50.0f);
  EXPECT_EQ(copy.HeadTracking.YawRightDegrees.Limit.Metadata.Default, 7.0f);
}

TEST(SettingsTest, ClampPullsIntoRange) {
  struct {
    float value;
    float expected;
    bool changed;
  } cases[] = {{2.0f, 1.0f, true}, {0.5f, 0.5f, false}, {-3.0f, 0.0f, true}, {1.0f, 1.0f, false}};
  for (const auto& c : cases) {
    Setting<float> s(0.25f, Range<float>(0.0f, 1.0f));
    s = c.value;
    // Clamp works in place and returns whether it changed the value, so it has to run before Value
    // is read. A value on the bound counts as inside: 1.0 stays and yields false, whereas 2.0
    // becomes 1.0 and yields true.
    EXPECT_EQ(s.Clamp(), c.changed) << c.value;
    EXPECT_EQ(s.Value, c.expected) << c.value;
    EXPECT_EQ(s.Metadata.Default, 0.25f);
  }
  Setting<float> nan(0.0f, Range<float>(0.0f, 1.0f));
  // NaN compares false with both bounds, so it passes through and Clamp reports no change. Code
  // that must exclude NaN needs its own check.
  nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(nan.Clamp());
  EXPECT_TRUE(std::isnan(nan.Value));

  // The constructor keeps an out-of-range value: 5 is still there for Clamp to bring down to 3.
  Setting<int> i(5, Range<int>(0, 3));
  EXPECT_TRUE(i.Clamp());
  EXPECT_EQ(i.Value, 3);
}

TEST(SettingsTest, ConversionYieldsTheValue) {
  Setting<float> s(0.5f, Range<float>(0.0f, 1.0f));
  // The conversion gives a reference to Value itself, so writing through it changes the setting; a
  // converted copy would leave 0.5 behind.
  float& ref = s;
  ref = 0.75f;
  EXPECT_EQ(s.Value, 0.75f);
  const Setting<bool> b(true, Range<bool>(false, true));
  const bool& value = b;
  EXPECT_TRUE(value);
}

TEST(RecordsTest, Defaults) {
  HMDGaze hmd;
  // A fresh record has a nonzero timestamp, so comparing it with zero does not reveal an unfilled
  // record; Validity does start at 0.
  EXPECT_EQ(hmd.TimeStampMicroSeconds, 3735928559LL);
  EXPECT_EQ(hmd.Validity, 0u);
  EXPECT_EQ(hmd.LeftEyeInfo.Scalar, 0.0f);
  EXPECT_EQ(hmd.RightEyeInfo.Origin.X, 0.0f);

  TrackerInfo info;
  EXPECT_EQ(info.Type, TrackerType::None);
  EXPECT_EQ(info.Capabilities, StreamFlags::None);
  EXPECT_EQ(info.Url, nullptr);
  EXPECT_EQ(info.DeviceInformation[3], nullptr);
  EXPECT_FALSE(info.IsAttached);

  TuningValue tuning;
  EXPECT_EQ(tuning.Name[0], '\0');
  EXPECT_EQ(tuning.Min, 0.0f);
  EXPECT_EQ(tuning.Max, 1.0f);
  EXPECT_EQ(tuning.Value, 0.0f);

  BilateralFilterSettings bilateral;
  EXPECT_EQ(bilateral.AgeMax, 600000.0f);
  EXPECT_EQ(bilateral.DistanceMin, 7.0f);
  EXPECT_EQ(bilateral.DistanceMax, 25.0f);
}

TEST(RecordsTest, StreamFlagsOperators) {
  StreamFlags f = StreamFlags::Gaze | StreamFlags::Head;
  f |= ToStreamFlags(StreamType::HMD);
  // Three flags give three separate bits: 0x40 + 0x08 + 0x02 = 0x4A. This also shows that
  // ToStreamFlags yields a mask that combines with the named flags.
  EXPECT_EQ(static_cast<uint32_t>(f), 0x4Au);
  EXPECT_EQ(f & StreamFlags::Presence, StreamFlags::None);
}

TEST(RecordsTest, ObjectSelectionCandidateLayout) {
  // The offsets leave 12 bytes for each bounds vector (8 to 20 to 32) and 64 for each transform
  // (32 to 96 to 160), with no padding at the end.
  EXPECT_EQ(sizeof(ObjectSelectionCandidate), 160u);
  EXPECT_EQ(offsetof(ObjectSelectionCandidate, BoundsCenter), 8u);
  EXPECT_EQ(offsetof(ObjectSelectionCandidate, BoundsExtents), 20u);
  EXPECT_EQ(offsetof(ObjectSelectionCandidate, LocalToWorld), 32u);
  EXPECT_EQ(offsetof(ObjectSelectionCandidate, WorldToLocal), 96u);
}

TEST(MathTest, HelpersAndVectors) {
  EXPECT_EQ(Math::Clamp(2.0f, 0.0f, 1.0f), 1.0f);
  // The position of 5 between 0 and 10 is (5 - 0) / (10 - 0) = 0.5; Lerp below goes the other way,
  // 2 + (4 - 2) * 0.25 = 2.5.
  EXPECT_EQ(Math::Ramp(5.0f, 0.0f, 10.0f), 0.5f);
  EXPECT_EQ(Math::Lerp(2.0f, 4.0f, 0.25f), 2.5f);
  EXPECT_EQ(Math::SmoothStep(0.5f), 0.5f);
  EXPECT_EQ(Math::SmootherStep(1.0f), 1.0f);
  EXPECT_NEAR(Math::Degrees(0.1f), 5.729578f, 1e-5f);

  Vector2d tiny(1e-5f, 0.0f);
  // A vector this short comes back unchanged instead of being scaled to length 1, which avoids
  // dividing by a length near zero.
  EXPECT_EQ(Math::Normalize(tiny).X, 1e-5f);
  Vector2d v(3.0f, 4.0f);
  EXPECT_EQ(v.Length(), 5.0f);
  EXPECT_NEAR(Math::Normalize(v).Y, 0.8f, 1e-6f);
  // The product is taken per component, not as a dot product: Y is 4 * 0.5 = 2.
  EXPECT_EQ((v * Vector2d(2.0f, 0.5f)).Y, 2.0f);
  Vector3d a{1, 2, 2};
  EXPECT_EQ(Math::Length(a), 3.0f);
  EXPECT_EQ(Math::Distance(a, Vector3d{1, 2, 0}), 2.0f);
}

TEST(DeviceRecordsTest, SampleLayouts) {
  using namespace OvrenAPI;
  EXPECT_EQ(offsetof(OvrenUnfilteredGaze, valid), 16u);
  EXPECT_EQ(offsetof(OvrenHMD, first), 16u);
  // The second block starts 40 bytes after the first, so growing the first would shift it.
  EXPECT_EQ(offsetof(OvrenHMD, second), 56u);
  EXPECT_EQ(offsetof(OvrenHead, position), 16u);
  EXPECT_EQ(offsetof(OvrenEyeInfo, scalar), 44u);
  EXPECT_EQ(offsetof(DeviceInfo, url), 36u);
}

}  // namespace
}  // namespace OvrenKavisto
