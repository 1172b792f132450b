/*
 * Supplies the default values and ranges of the head tracking, camera boost and gaze mixing
 * settings, and checks at compile time that the game's stream numbers match the device layer's.
 * Small helpers pair each default with its range, and the constructors are built from them.
 */
#include "kavisto/types.h"

#include "kavisto/interfaces.h"
#include "ovren_api/ovren_api.h"

namespace OvrenKavisto {

// The game-facing numbering of streams is the device layer's.
#define KAVISTO_SAME_STREAM(name)                                                                               \
  static_assert(static_cast<uint32_t>(StreamType::name) == static_cast<uint32_t>(OvrenAPI::StreamType::name),   \
                "StreamType::" #name);                                                                          \
  static_assert(static_cast<uint32_t>(StreamFlags::name) == static_cast<uint32_t>(OvrenAPI::StreamFlags::name), \
                "StreamFlags::" #name)
// A stream whose number or flag differs between the two enums stops the build with its name in the
// message. A stream added later is checked only if it gets its own line here.
KAVISTO_SAME_STREAM(Presence);
KAVISTO_SAME_STREAM(Head);
KAVISTO_SAME_STREAM(GazeOS);
KAVISTO_SAME_STREAM(Gaze);
KAVISTO_SAME_STREAM(Foveation);
KAVISTO_SAME_STREAM(EyeInfo);
KAVISTO_SAME_STREAM(HMD);
KAVISTO_SAME_STREAM(UnfilteredGaze);
#undef KAVISTO_SAME_STREAM

// Explicit instantiation compiles all members of these templates for the listed types, so an error
// shows here even in a member nobody calls.
template struct Range<bool>;
template struct Range<int>;
template struct Range<float>;
template struct SettingMetadata<bool>;
template struct SettingMetadata<float>;
template struct Setting<bool>;
template struct Setting<int>;
template struct Setting<float>;

namespace {

Setting<bool> Flag(bool value) { return Setting<bool>(value, Range<bool>(false, true)); }

// The default comes first, then the range, and nothing here checks that it lies between min and
// max.
Setting<float> Value(float value, float min, float max) { return Setting<float>(value, Range<float>(min, max)); }

// The limit and sensitivity vary by axis, while the curve and dead zone start the same for all:
// strength 0, midpoint 0.5 and dead zone 0, each in 0 to 1. Sensitivity ranges from 0 to 12.
AxisSettings Axis(float limit, float limitMin, float limitMax, float sensitivity) {
  return AxisSettings(Value(limit, limitMin, limitMax), Value(sensitivity, 0.0f, 12.0f), Value(0.0f, 0.0f, 1.0f),
                      Value(0.5f, 0.0f, 1.0f), Value(0.0f, 0.0f, 1.0f));
}

}  // namespace

// The five parameters share one type, so the compiler won't notice two swapped arguments; callers
// must keep this order.
AxisSettings::AxisSettings(const Setting<float>& limit, const Setting<float>& sensitivityScaling,
                           const Setting<float>& sCurveStrengthNorm, const Setting<float>& sCurveMidPointNorm,
                           const Setting<float>& deadZoneNorm)
    : Limit(limit),
      SensitivityScaling(sensitivityScaling),
      SCurveStrengthNorm(sCurveStrengthNorm),
      SCurveMidPointNorm(sCurveMidPointNorm),
      DeadZoneNorm(deadZoneNorm) {}

// Opposite directions have separate axes, and left, down and forward carry negative limits. Their
// ranges therefore run from the negative extreme up to 0: YawLeftDegrees starts at -180 in -180 to
// 0. The angle limits start at their extremes, but the position limits start at 300 mm of a
// possible 500.
HeadTrackingSettings::HeadTrackingSettings()
    : Enabled(Flag(true)),
      AutoReset(Flag(true)),
      RotationResponsiveness(Value(1.0f, 0.0f, 1.0f)),
      RotationRollEnabled(Flag(false)),
      PositionEnabled(Flag(false)),
      RelativeHeadPositionEnabled(Flag(true)),
      RotateAxisSettingsWithHead(Flag(false)),
      YawRightDegrees(Axis(180.0f, 0.0f, 180.0f, 2.0f)),
      YawLeftDegrees(Axis(-180.0f, -180.0f, 0.0f, 2.0f)),
      PitchUpDegrees(Axis(90.0f, 0.0f, 90.0f, 2.0f)),
      PitchDownDegrees(Axis(-90.0f, -90.0f, 0.0f, 2.0f)),
      RollRightDegrees(Axis(90.0f, 0.0f, 90.0f, 1.0f)),
      RollLeftDegrees(Axis(-90.0f, -90.0f, 0.0f, 1.0f)),
      XRightMm(Axis(300.0f, 0.0f, 500.0f, 1.0f)),
      XLeftMm(Axis(-300.0f, -500.0f, 0.0f, 1.0f)),
      YUpMm(Axis(300.0f, 0.0f, 500.0f, 1.0f)),
      YDownMm(Axis(-300.0f, -500.0f, 0.0f, 1.0f)),
      ZBackMm(Axis(300.0f, 0.0f, 500.0f, 1.0f)),
      ZForwardMm(Axis(-300.0f, -500.0f, 0.0f, 1.0f)) {}

CameraBoostSettings::CameraBoostSettings()
    : Enabled(Flag(true)), GazeDeadZone(Value(0.5f, 0.0f, 0.75f)), Boost(Value(1.5f, 0.0f, 2.0f)) {}

// The limits start at 0 and mixing starts off. The downward pitch limit is negative, so its 0 is
// the top of its range, not the bottom.
GazeHeadMixSettings::GazeHeadMixSettings()
    : Enabled(Flag(false)),
      GazeResponsiveness(Value(0.5f, 0.0f, 1.0f)),
      GazeYawLimitDegrees(Value(0.0f, 0.0f, 180.0f)),
      GazePitchUpLimitDegrees(Value(0.0f, 0.0f, 90.0f)),
      GazePitchDownLimitDegrees(Value(0.0f, -90.0f, 0.0f)) {}

// Sets nothing itself; the members take the values from their own constructors or initializers.
ExtendedViewSettings::ExtendedViewSettings() = default;

}  // namespace OvrenKavisto
