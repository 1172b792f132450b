/*
 * Turns signed head angles and distances into limited camera motion, and writes the settings that
 * shape it. ApplyAxisPair picks the settings for the side the input falls on, divides by that
 * side's limit, runs AxisCurve on the ratio and multiplies by the limit again. PlotCurvePoints
 * samples the same curve as a list of points. The helpers further down change limits and curve
 * values in place. Limits are signed, and the curve only passes input whose sign matches its
 * limit, so a left yaw limit is written as a negative value.
 */
#include "kavisto/axis_curve.h"

#include <cmath>

#include "kavisto/help_functions.h"
#include "kavisto/math.h"

namespace OvrenKavisto {

using namespace Math;

// Two power curves meet at the midpoint m, where both give m, so the result has no jump. With dead
// zone 0, m 0.5 and strength 0.25, e is 2: t = 0.25 gives 0.125 and t = 0.75 gives 0.875. At
// strength 0, e is 1 and t comes back unchanged.
float AxisCurve(float x, const AxisSettings& a) {
  const float dz = Clamp(a.DeadZoneNorm.Value, 0.0f, 1.0f);
  // A dead zone of 1 leaves no input range, and the division below would be by zero.
  if (1.0f - dz <= kEpsilon) return 0.0f;
  const float t = Clamp((x - dz) / (1.0f - dz), 0.0f, 1.0f);
  // Both m and 1 - m are divisors below, so m is held off 0 and 1.
  const float m = Clamp(a.SCurveMidPointNorm.Value, kEpsilon, 1.0f - kEpsilon);
  const float e = 1.0f + 4.0f * Clamp(a.SCurveStrengthNorm.Value, 0.0f, 1.0f);
  if (m > t) return std::pow(t / m, e) * m;
  return 1.0f - std::pow((1.0f - t) / (1.0f - m), e) * (1.0f - m);
}

// With v = -20, sensitivity 1 and limit -40 the curve sees 0.5, and the last product brings the
// minus sign back. If v and the limit differ in sign, the curve sees a negative input and the
// result is 0.
float ApplyAxisPair(float v, const AxisSettings& positive, const AxisSettings& negative) {
  const AxisSettings& a = v > 0.0f ? positive : negative;
  const float limit = a.Limit.Value;
  if (std::fabs(limit) <= kEpsilon) return 0.0f;
  return AxisCurve(v * a.SensitivityScaling.Value / limit, a) * limit;
}

int AxisSettings::PlotCurvePoints(Vector2d* points, int n, bool scaleByLimit) const {
  if (!points || n < 2) return 0;
  const float scale = scaleByLimit ? Limit.Value : 1.0f;
  const float deadZone = DeadZoneNorm.Value;
  const bool hasDeadZone = deadZone > kEpsilon;
  int inner = 0;
  // Without strength the curve is a straight line past the dead zone, so no inner points are
  // needed. With n = 10 and a dead zone of 0.2, inner is 7 and step 0.1: x runs from 0.3 to 0.9,
  // and all 10 points are used.
  if (SCurveStrengthNorm.Value > kEpsilon) {
    inner = hasDeadZone ? n - 3 : n - 2;
    if (inner < 1) inner = 0;
  }
  points[0].X = 0.0f;
  points[0].Y = 0.0f;
  int count = 1;
  if (n >= 3) {
    if (hasDeadZone) {
      points[count].X = deadZone * scale;
      points[count].Y = 0.0f;
      ++count;
    }
    if (inner > 0) {
      const float step = std::fabs(1.0f - deadZone) / static_cast<float>(inner + 1);
      for (int i = 1; i <= inner; ++i) {
        const float x = deadZone + static_cast<float>(i) * step;
        points[count].X = x * scale;
        points[count].Y = AxisCurve(x, *this) * scale;
        ++count;
      }
    }
  }
  points[count].X = scale;
  points[count].Y = scale;
  return count + 1;
}

namespace {

// The positive and negative axis of flag bit i (yaw, pitch, roll, x, y, z).
AxisSettings& PositiveAxis(HeadTrackingSettings& s, int i) {
  AxisSettings* axes[6] = {&s.YawRightDegrees, &s.PitchUpDegrees, &s.RollRightDegrees,
                           &s.XRightMm,        &s.YUpMm,          &s.ZBackMm};
  return *axes[i];
}

AxisSettings& NegativeAxis(HeadTrackingSettings& s, int i) {
  AxisSettings* axes[6] = {&s.YawLeftDegrees, &s.PitchDownDegrees, &s.RollLeftDegrees,
                           &s.XLeftMm,        &s.YDownMm,          &s.ZForwardMm};
  return *axes[i];
}

// Moves the total of a gaze limit and a head limit to maxAngle, keeping the
// head's share. The share comes from the magnitudes so that the pitch-down
// limits, which are zero or negative, split the same way as the others.
void SplitMaxAngle(float& gazeLimit, Setting<float>& headLimit, float maxAngle) {
  const float total = std::fabs(gazeLimit) + std::fabs(headLimit.Value);
  // Gaze 30, head 10 and maxAngle 80 give a share of 0.25, so gaze becomes 60 and head 20. When
  // both limits are about zero there is no ratio to keep and the head takes everything. The
  // results carry the sign of maxAngle.
  const float share = total > kEpsilon ? std::fabs(headLimit.Value) / total : 1.0f;
  gazeLimit = maxAngle * (1.0f - share);
  headLimit = maxAngle * share;
}

}  // namespace

namespace HeadTrackingHelpFunctions {

void SetHeadMultiAxisSettingsValues(HeadTrackingSettings& s, AxisFlags axes, AxisDirectionFlags directions,
                                    Setting<float> AxisSettings::*member, float value, bool normalized) {
  const uint32_t axisBits = static_cast<uint32_t>(axes);
  const uint32_t directionBits = static_cast<uint32_t>(directions);
  for (int i = 0; i < 6; ++i) {
    if ((axisBits & (1u << i)) == 0) continue;
    if (directionBits & 2u) {
      Setting<float>& m = PositiveAxis(s, i).*member;
      m = normalized ? Lerp(m.Metadata.Range.Min, m.Metadata.Range.Max, value) : value;
    }
    if (directionBits & 1u) {
      Setting<float>& m = NegativeAxis(s, i).*member;
      // Max and Min are swapped against the positive side, so a negative range is walked outward
      // from zero: 0.25 in a range of -180 to 0 gives -45, as it gives 45 in 0 to 180.
      m = normalized ? Lerp(m.Metadata.Range.Max, m.Metadata.Range.Min, value) : value;
    }
  }
}

void SetCenterStabilization(HeadTrackingSettings& s, float v) {
  const AxisFlags rotation = AxisFlags::Yaw | AxisFlags::Pitch | AxisFlags::Roll;
  const AxisDirectionFlags both = AxisDirectionFlags::Negative | AxisDirectionFlags::Positive;
  const float d = s.YawRightDegrees.SCurveStrengthNorm.Metadata.Default;
  SetHeadMultiAxisSettingsValues(s, rotation, both, &AxisSettings::SCurveStrengthNorm, d + v * 0.3f, false);
  SetHeadMultiAxisSettingsValues(s, rotation, both, &AxisSettings::SCurveMidPointNorm, 0.5f + v * 0.5f, false);
  // The dead zone stays 0 up to v = 0.3 and then grows linearly to 0.05 at v = 1; v = 0.65 gives
  // 0.025.
  const float deadZone = v > 0.3f ? (v - 0.3f) / 0.7f * 0.05f : 0.0f;
  SetHeadMultiAxisSettingsValues(s, rotation, both, &AxisSettings::DeadZoneNorm, deadZone, false);
}

}  // namespace HeadTrackingHelpFunctions

namespace GazeHeadMixHelpFunctions {

void SetEyeHeadTrackingRatio(GazeHeadMixSettings& g, HeadTrackingSettings& h, float ratio) {
  ratio = Clamp(ratio, 0.0f, 1.0f);
  g.Enabled = ratio > 0.0f;
  // The totals must be taken before the limits are overwritten below. A yaw total of 40 at ratio
  // 0.25 leaves 30 for gaze and 10 for the head, with -10 on the left.
  const float yawTotal = g.GazeYawLimitDegrees.Value + h.YawRightDegrees.Limit.Value;
  const float upTotal = g.GazePitchUpLimitDegrees.Value + h.PitchUpDegrees.Limit.Value;
  const float downTotal = g.GazePitchDownLimitDegrees.Value + h.PitchDownDegrees.Limit.Value;
  g.GazeYawLimitDegrees = yawTotal * (1.0f - ratio);
  g.GazePitchUpLimitDegrees = upTotal * (1.0f - ratio);
  g.GazePitchDownLimitDegrees = downTotal * (1.0f - ratio);
  h.YawRightDegrees.Limit = yawTotal * ratio;
  h.YawLeftDegrees.Limit = -(yawTotal * ratio);
  h.PitchUpDegrees.Limit = upTotal * ratio;
  h.PitchDownDegrees.Limit = downTotal * ratio;
}

void SetCameraMaxAngleYaw(GazeHeadMixSettings& g, HeadTrackingSettings& h, float maxAngle) {
  SplitMaxAngle(g.GazeYawLimitDegrees.Value, h.YawRightDegrees.Limit, maxAngle);
  // Has to follow the split, as it mirrors the new right limit.
  h.YawLeftDegrees.Limit = -h.YawRightDegrees.Limit.Value;
}

void SetCameraMaxAnglePitchUp(GazeHeadMixSettings& g, HeadTrackingSettings& h, float maxAngle) {
  SplitMaxAngle(g.GazePitchUpLimitDegrees.Value, h.PitchUpDegrees.Limit, maxAngle);
}

void SetCameraMaxAnglePitchDown(GazeHeadMixSettings& g, HeadTrackingSettings& h, float maxAngle) {
  SplitMaxAngle(g.GazePitchDownLimitDegrees.Value, h.PitchDownDegrees.Limit, maxAngle);
}

}  // namespace GazeHeadMixHelpFunctions

}  // namespace OvrenKavisto
