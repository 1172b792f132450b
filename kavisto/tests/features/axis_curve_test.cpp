/*
 * Pins down the response curve of a head-tracking axis and the helpers that rewrite axis settings
 * in bulk. Curve builds an AxisSettings from five plain floats. The tests feed it to AxisCurve,
 * which shapes an input in [0, 1], to ApplyAxisPair, which scales and signs that result for two
 * opposite axes, and to PlotCurvePoints, which samples the same curve for drawing. The
 * HelpFunctions tests start from default settings records and check which fields a helper changes
 * and how it shares an angle between head and gaze.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kavisto/axis_curve.h"
#include "kavisto/help_functions.h"
#include "kavisto/types.h"

namespace OvrenKavisto {
namespace {

Setting<float> Unit(float v) { return Setting<float>(v, Range<float>(0.0f, 1.0f)); }

// The limit range spans both signs because an axis for the negative direction carries a negative
// limit, which gives ApplyAxisPair the sign of its output.
AxisSettings Curve(float limit, float sensitivity, float strength, float mid, float deadZone) {
  return AxisSettings(Setting<float>(limit, Range<float>(-500.0f, 500.0f)),
                      Setting<float>(sensitivity, Range<float>(0.0f, 12.0f)), Unit(strength), Unit(mid),
                      Unit(deadZone));
}

struct CurveCase {
  float strength, mid, deadZone, x, expected;
};

TEST(AxisCurve, Table) {
  // Worked row: at full strength with mid point 0.5, x = 0.25 gives 0.5 * (0.25 / 0.5)^5 =
  // 0.015625, and 0.75 mirrors it to 1 - 0.015625.
  const CurveCase cases[] = {
      // identity
      {0, 0.5f, 0, 0.0f, 0.0f},
      {0, 0.5f, 0, 0.3f, 0.3f},
      {0, 0.5f, 0, 1.0f, 1.0f},
      // dead zone 0.2: 0 up to it, then linear to 1
      {0, 0.5f, 0.2f, 0.1f, 0.0f},
      {0, 0.5f, 0.2f, 0.2f, 0.0f},
      {0, 0.5f, 0.2f, 0.6f, 0.5f},
      {0, 0.5f, 0.2f, 1.0f, 1.0f},
      // full strength: exponent 5 around the mid point
      {1, 0.5f, 0, 0.25f, 0.015625f},
      {1, 0.5f, 0, 0.75f, 0.984375f},
      {1, 0.5f, 0, 0.5f, 0.5f},
      // inputs outside [0, 1] saturate
      {0, 0.5f, 0, 2.0f, 1.0f},
      {0, 0.5f, 0, -1.0f, 0.0f},
      // a dead zone of 1 leaves nothing of the curve
      {0, 0.5f, 1.0f, 0.9f, 0.0f},
  };
  for (const CurveCase& c : cases) {
    // Every row runs through one assertion, so the trace is what identifies a failing row.
    SCOPED_TRACE(testing::Message() << c.strength << " " << c.mid << " " << c.deadZone << " " << c.x);
    EXPECT_NEAR(AxisCurve(c.x, Curve(1, 1, c.strength, c.mid, c.deadZone)), c.expected, 1e-6f);
  }
}

// The input is multiplied by the sensitivity and divided by the limit before it is shaped: 30 * 2
// / 180 = 1/3. The shaped value is then multiplied by the signed limit of the chosen axis.
TEST(AxisCurve, ApplyAxisPairChoosesTheSideBySign) {
  AxisSettings right = Curve(180, 2, 0.5f, 0.5f, 0);
  AxisSettings left = Curve(-180, 2, 0.5f, 0.5f, 0);
  EXPECT_NEAR(ApplyAxisPair(-30, right, left), AxisCurve(60.0f / 180.0f, left) * -180.0f, 1e-4f);
  EXPECT_NEAR(ApplyAxisPair(30, right, left), AxisCurve(60.0f / 180.0f, right) * 180.0f, 1e-4f);
  // saturates at the limit once v * sensitivity reaches it
  EXPECT_FLOAT_EQ(ApplyAxisPair(120, right, left), 180.0f);
  // 95 * 2 = 190 is past 180, so the normalised input is cut to 1.
  EXPECT_FLOAT_EQ(ApplyAxisPair(-95, right, left), -180.0f);
}

// A zero limit would be a division by zero when normalising: 0 / 0 for input 0 and 20 / 0 for
// input -10. Both inputs land on the zero-limit axis and must come out as plain 0.
TEST(AxisCurve, ApplyAxisPairZeroUsesTheNegativeAxisAndZeroLimitGivesZero) {
  AxisSettings right = Curve(180, 2, 0, 0.5f, 0);
  AxisSettings zeroLeft = Curve(0, 2, 0, 0.5f, 0);
  EXPECT_EQ(ApplyAxisPair(0, right, zeroLeft), 0.0f);
  EXPECT_EQ(ApplyAxisPair(-10, right, zeroLeft), 0.0f);
  EXPECT_FALSE(std::isnan(ApplyAxisPair(-10, right, zeroLeft)));
}

TEST(PlotCurvePoints, RejectsNullAndTooFewPoints) {
  AxisSettings a = Curve(90, 1, 1, 0.5f, 0.2f);
  Vector2d points[4];
  EXPECT_EQ(a.PlotCurvePoints(nullptr, 10, false), 0);
  EXPECT_EQ(a.PlotCurvePoints(points, 1, false), 0);
}

// With room for two points the dead-zone corner at 0.2 is dropped and the ends remain, here scaled
// by the limit of 90.
TEST(PlotCurvePoints, TwoPointsAreTheEnds) {
  AxisSettings a = Curve(90, 1, 1, 0.5f, 0.2f);
  Vector2d points[2];
  ASSERT_EQ(a.PlotCurvePoints(points, 2, true), 2);
  EXPECT_EQ(points[0].X, 0.0f);
  EXPECT_EQ(points[0].Y, 0.0f);
  EXPECT_EQ(points[1].X, 90.0f);
  EXPECT_EQ(points[1].Y, 90.0f);
}

TEST(PlotCurvePoints, TenPointsWithDeadZoneAndStrength) {
  AxisSettings a = Curve(90, 1, 1, 0.5f, 0.2f);
  Vector2d points[10];
  ASSERT_EQ(a.PlotCurvePoints(points, 10, false), 10);
  EXPECT_EQ(points[0].X, 0.0f);
  EXPECT_EQ(points[0].Y, 0.0f);
  EXPECT_FLOAT_EQ(points[1].X, 0.2f);
  EXPECT_EQ(points[1].Y, 0.0f);
  // The origin and the dead-zone corner take indices 0 and 1 and the end takes 9. The seven points
  // between divide the remaining 0.8 into eight steps of 0.1, so x runs 0.3, 0.4 up to 0.9.
  const float step = 0.8f / 8.0f;
  for (int i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    const float x = 0.2f + i * step;
    EXPECT_FLOAT_EQ(points[1 + i].X, x);
    EXPECT_FLOAT_EQ(points[1 + i].Y, AxisCurve(x, a));
  }
  EXPECT_EQ(points[9].X, 1.0f);
  EXPECT_EQ(points[9].Y, 1.0f);
}

// At strength 0 the origin, the corner and the end describe the whole curve, so 3 is returned
// although 10 were offered. Callers must use the returned count, not the capacity.
TEST(PlotCurvePoints, ScaledByLimitAndStraightCurveHasOnlyCorners) {
  AxisSettings a = Curve(-90, 1, 0, 0.5f, 0.2f);
  Vector2d points[10];
  ASSERT_EQ(a.PlotCurvePoints(points, 10, true), 3);
  EXPECT_FLOAT_EQ(points[1].X, 0.2f * -90.0f);
  EXPECT_EQ(points[2].X, -90.0f);
  EXPECT_EQ(points[2].Y, -90.0f);
  AxisSettings noDeadZone = Curve(90, 1, 0.5f, 0.5f, 0);
  Vector2d three[3];
  ASSERT_EQ(noDeadZone.PlotCurvePoints(three, 3, false), 3);
  // Without a dead zone there is no corner to place, so the middle point falls halfway.
  EXPECT_FLOAT_EQ(three[1].X, 0.5f);
}

// A normalised 0.5 becomes 250 on XRightMm but -250 on XLeftMm and ZForwardMm: the sign comes from
// the axis, not from the caller.
TEST(HelpFunctions, MultiAxisValuesNormalisedRunTowardTheNegativeEnd) {
  HeadTrackingSettings s;
  HeadTrackingHelpFunctions::SetHeadMultiAxisSettingsValues(s, AxisFlags::X | AxisFlags::Y | AxisFlags::Z,
                                                            AxisDirectionFlags::Both, &AxisSettings::Limit, 0.5f, true);
  EXPECT_FLOAT_EQ(s.XRightMm.Limit.Value, 250.0f);
  EXPECT_FLOAT_EQ(s.XLeftMm.Limit.Value, -250.0f);
  EXPECT_FLOAT_EQ(s.ZForwardMm.Limit.Value, -250.0f);
  EXPECT_EQ(s.YawRightDegrees.Limit.Value, 180.0f);  // rotation untouched
  // ranges are kept, values are not clamped
  HeadTrackingHelpFunctions::SetHeadMultiAxisSettingsValues(s, AxisFlags::Yaw, AxisDirectionFlags::Positive,
                                                            &AxisSettings::SensitivityScaling, 20.0f, false);
  EXPECT_EQ(s.YawRightDegrees.SensitivityScaling.Value, 20.0f);
  EXPECT_EQ(s.YawLeftDegrees.SensitivityScaling.Value, 2.0f);
  EXPECT_EQ(s.YawRightDegrees.SensitivityScaling.Metadata.Range.Max, 12.0f);
}

// Strength scales with the amount: 0.3 * 0.3 = 0.09. Applying 1.0 afterwards must give 0.3 and not
// 0.09, so repeated calls do not compound.
TEST(HelpFunctions, CenterStabilization) {
  HeadTrackingSettings s;
  HeadTrackingHelpFunctions::SetCenterStabilization(s, 0.3f);
  EXPECT_EQ(s.PitchDownDegrees.DeadZoneNorm.Value, 0.0f);
  EXPECT_FLOAT_EQ(s.RollLeftDegrees.SCurveStrengthNorm.Value, 0.09f);
  HeadTrackingHelpFunctions::SetCenterStabilization(s, 1.0f);
  for (const AxisSettings* a : {&s.YawRightDegrees, &s.YawLeftDegrees, &s.PitchUpDegrees, &s.PitchDownDegrees,
                                &s.RollRightDegrees, &s.RollLeftDegrees}) {
    EXPECT_FLOAT_EQ(a->DeadZoneNorm.Value, 0.05f);
    EXPECT_FLOAT_EQ(a->SCurveMidPointNorm.Value, 1.0f);
    // from the default strength, not the current one
    EXPECT_FLOAT_EQ(a->SCurveStrengthNorm.Value, 0.3f);
  }
  EXPECT_EQ(s.XRightMm.DeadZoneNorm.Value, 0.0f);
  HeadTrackingHelpFunctions::SetCenterStabilization(s, 0.0f);
  EXPECT_EQ(s.YawRightDegrees.SCurveStrengthNorm.Value, 0.0f);
  EXPECT_EQ(s.YawRightDegrees.SCurveMidPointNorm.Value, 0.5f);
}

// The ratio is the head's share of the summed limits. Yaw sums to 20 + 180 = 200, so 0.25 gives
// the head 50 and the gaze 150. The sum survives each call, which lets the ratio be changed again
// and again.
TEST(HelpFunctions, EyeHeadTrackingRatio) {
  HeadTrackingSettings h;
  GazeHeadMixSettings g;
  g.GazeYawLimitDegrees = 20.0f;
  GazeHeadMixHelpFunctions::SetEyeHeadTrackingRatio(g, h, 0.0f);
  EXPECT_FALSE(g.Enabled.Value);
  EXPECT_FLOAT_EQ(g.GazeYawLimitDegrees.Value, 200.0f);
  EXPECT_FLOAT_EQ(g.GazePitchUpLimitDegrees.Value, 90.0f);
  EXPECT_FLOAT_EQ(g.GazePitchDownLimitDegrees.Value, -90.0f);
  EXPECT_EQ(h.YawRightDegrees.Limit.Value, 0.0f);
  GazeHeadMixHelpFunctions::SetEyeHeadTrackingRatio(g, h, 1.5f);  // as 1
  EXPECT_TRUE(g.Enabled.Value);
  EXPECT_EQ(g.GazeYawLimitDegrees.Value, 0.0f);
  EXPECT_FLOAT_EQ(h.YawRightDegrees.Limit.Value, 200.0f);
  EXPECT_FLOAT_EQ(h.YawLeftDegrees.Limit.Value, -200.0f);
  EXPECT_FLOAT_EQ(h.PitchDownDegrees.Limit.Value, -90.0f);
  GazeHeadMixHelpFunctions::SetEyeHeadTrackingRatio(g, h, 0.25f);
  EXPECT_FLOAT_EQ(g.GazeYawLimitDegrees.Value, 150.0f);
  EXPECT_FLOAT_EQ(h.YawRightDegrees.Limit.Value, 50.0f);
  EXPECT_FLOAT_EQ(h.PitchUpDegrees.Limit.Value, 22.5f);
}

// The head holds 120 of 180 degrees, two thirds, so a new maximum of 90 splits into 60 and 30. Yaw
// also writes the mirrored left axis.
TEST(HelpFunctions, CameraMaxAngleKeepsTheHeadShare) {
  HeadTrackingSettings h;
  GazeHeadMixSettings g;
  g.GazeYawLimitDegrees = 60.0f;
  h.YawRightDegrees.Limit = 120.0f;
  GazeHeadMixHelpFunctions::SetCameraMaxAngleYaw(g, h, 90.0f);
  EXPECT_FLOAT_EQ(h.YawRightDegrees.Limit.Value, 60.0f);
  EXPECT_FLOAT_EQ(h.YawLeftDegrees.Limit.Value, -60.0f);
  EXPECT_FLOAT_EQ(g.GazeYawLimitDegrees.Value, 30.0f);
  // both zero: the head takes the whole angle
  g.GazePitchUpLimitDegrees = 0.0f;
  h.PitchUpDegrees.Limit = 0.0f;
  GazeHeadMixHelpFunctions::SetCameraMaxAnglePitchUp(g, h, 45.0f);
  EXPECT_FLOAT_EQ(h.PitchUpDegrees.Limit.Value, 45.0f);
  EXPECT_EQ(g.GazePitchUpLimitDegrees.Value, 0.0f);
  EXPECT_FLOAT_EQ(h.PitchDownDegrees.Limit.Value, -90.0f);  // no mirrored axis
}

// Both limits are negative here. The shares come from 60 and 30, and -45 splits into -30 and -15
// with the sign kept.
TEST(HelpFunctions, CameraMaxAnglePitchDownSplitsByMagnitudes) {
  HeadTrackingSettings h;
  GazeHeadMixSettings g;
  g.GazePitchDownLimitDegrees = -30.0f;
  h.PitchDownDegrees.Limit = -60.0f;
  GazeHeadMixHelpFunctions::SetCameraMaxAnglePitchDown(g, h, -45.0f);
  EXPECT_FLOAT_EQ(h.PitchDownDegrees.Limit.Value, -30.0f);
  EXPECT_FLOAT_EQ(g.GazePitchDownLimitDegrees.Value, -15.0f);
  EXPECT_FLOAT_EQ(h.PitchUpDegrees.Limit.Value, 90.0f);
}

}  // namespace
}  // namespace OvrenKavisto
