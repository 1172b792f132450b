/*
 * Combines head pose and gaze into one camera transformation per frame. Update smooths the newest
 * samples, calibrates the head pose, fades out stale input, applies the axis curves and the camera
 * boost, and then slows the result near its limits. Head and gaze rotation are limited separately
 * and added afterwards. A last stage blends the output for pausing and resuming. GetTransformation
 * only hands out what the latest Update stored, and Initialize must have supplied a timer before
 * Update does anything.
 */
#include "kavisto/extended_view.h"

#include <cmath>
#include <limits>

#include "kavisto/axis_curve.h"
#include "kavisto/math.h"
#include "features/pose_vectors.h"

namespace OvrenKavisto {

using namespace Math;

namespace {

constexpr float ReferenceFrameRate = 60.0f;
// Longer than the initial transition time, so a new object starts with its unpause blend already
// finished.
constexpr float NoTransition = 9999.0f;
// ±0.5 radian, in degrees: the span of the shaped rotation smoothing.
constexpr float RotationSmoothingRange = 57.295776f;
constexpr float PositionSmoothingRange = 100.0f;
// For a rotation limit of 40 the zone starts at 30, since the margin of 10 is narrower than 30
// percent of the limit. For a limit of 20 it starts at 14.
constexpr float SoftZoneFraction = 0.7f;
constexpr float PositionSoftMargin = 300.0f;
constexpr float PositionMaxSpeed = 1000.0f;
constexpr float RotationSoftMargin = 10.0f;
constexpr float RotationMaxSpeed = 57.295776f;
// Transitions this short finish at once, which also keeps zero out of the divisor.
constexpr float MinTransitionSeconds = 0.0001f;

Transformation MakeTransformation(const Vector3d& rotation, const Vector3d& position) {
  Transformation t;
  t.Rotation = ToRotation(rotation);
  t.Position = ToPosition(position);
  return t;
}

template <typename Shape>
float ShapedStep(Shape f, float d, float range) {
  // The shape function sees only magnitudes from 0 to 1, and the sign is put back afterwards. With
  // an exponent of 1.75 and a range of 57.3, a difference of 28.65 gives 0.297 * 57.3, about 17,
  // so small differences are followed much more slowly than large ones.
  const float s = d < 0.0f ? -1.0f : 1.0f;
  return s * f(Clamp(std::fabs(d) / range, 0.0f, 1.0f)) * range;
}

// Slows movement toward a limit once inside its soft zone, which starts at k
// of the limit but at most margin before it. Movement away is never slowed.
float SoftLimitStep(float k, float margin, float limPos, float limNeg, float maxSpeed, float current, float target,
                    float dt) {
  const bool positive = target >= 0.0f;
  const float lim = positive ? limPos : limNeg;
  const float soft = positive ? std::max(lim * k, lim - margin) : std::min(lim * k, lim + margin);
  // The negated comparisons also catch NaN. A limit of 0 makes lim equal soft, which would divide
  // by zero below, so the target passes through unchanged.
  if (!(dt > 0.0f) || !(std::fabs(lim - soft) > kEpsilon) || !(std::fabs(target - current) > kEpsilon)) return target;
  const bool negativeSide = soft > lim;
  // Numerator and denominator change sign together on the negative side, so both fractions run
  // from 0 at the start of the zone to 1 at the limit on either side.
  const float tT = Clamp((target - soft) / (lim - soft), 0.0f, 1.0f);
  const float tC = Clamp((current - soft) / (lim - soft), 0.0f, 1.0f);
  if (!(tT > 0.0f)) return target;
  if (!(tC > 0.0f)) {
    // Only the part of the frame spent inside the zone is limited.
    dt = dt - dt * Clamp((soft - current) / (target - current), 0.0f, 1.0f);
    current = soft;
  }
  const float speed = (target - current) / dt;
  // The allowed speed falls linearly to 0 at the limit. In a zone from 30 to 40 with a maximum of
  // 57.3 per second, 28.6 is left at 35.
  const float allowed = maxSpeed * (1.0f - tC);
  if (!negativeSide) {
    // Movement back toward zero has a negative speed here, so it can't exceed the allowed one and
    // goes straight to the target.
    if (speed > allowed) return std::min(current + allowed * dt, lim);
  } else {
    if (-allowed > speed) return std::max(current - allowed * dt, lim);
  }
  return target;
}

Vector3d SoftLimitStep3(float k, float margin, const Vector3d& limPos, const Vector3d& limNeg, float maxSpeed,
                        const Vector3d& current, const Vector3d& target, float dt) {
  return Vector3d{SoftLimitStep(k, margin, limPos.X, limNeg.X, maxSpeed, current.X, target.X, dt),
                  SoftLimitStep(k, margin, limPos.Y, limNeg.Y, maxSpeed, current.Y, target.Y, dt),
                  SoftLimitStep(k, margin, limPos.Z, limNeg.Z, maxSpeed, current.Z, target.Z, dt)};
}

// The angle is in radians. X = 1 turned by a quarter circle becomes Z = -1, and Y is left alone.
Vector3d RotateAboutVertical(const Vector3d& v, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return Vector3d{v.X * c + v.Z * s, v.Y, v.Z * c - v.X * s};
}

// The curve through which the gaze offset follows the smoothed gaze.
const AxisSettings& GazeOffsetCurve() {
  // Built on the first call and shared by all instances afterwards.
  static const AxisSettings curve(
      Setting<float>(1.0f, Range<float>(0.0f, 1.0f)), Setting<float>(1.0f, Range<float>(0.0f, 1.0f)),
      Setting<float>(0.3125f, Range<float>(0.0f, 1.0f)), Setting<float>(0.8f, Range<float>(0.0f, 1.0f)),
      Setting<float>(0.0f, Range<float>(0.0f, 1.0f)));
  return curve;
}

// (a - b) * 1000000 / perSecond without overflowing, saturated to int64.
int64_t ElapsedMicroseconds(int64_t now, int64_t then, int64_t perSecond) {
  if (perSecond <= 0) return 0;
  // At 10,000,000 ticks per second, 25,000,000 ticks give 2,500,000. The product is formed in 128
  // bits because in 64 it would overflow after less than 11 days of ticks at that rate.
  const __int128 us = (static_cast<__int128>(now) - static_cast<__int128>(then)) * 1000000 / perSecond;
  if (us > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (us < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(us);
}

}  // namespace

ExtendedViewFeature::ExtendedViewFeature()
    : settings(),
      settingsMetadata(settings),
      initialized(false),
      timer(nullptr),
      trackedTarget(nullptr),
      frameFactor(1.0f),
      latestHeadPose(),
      lastHeadPoseTicks(0),
      latestGazePoint(),
      headPoseFilterEnabled(false),
      headPoseFilter(),
      smoothedHeadPose(),
      smoothedGazePoint(),
      gazeOffset(0.0f, 0.0f),
      calibration(),
      currentHeadPose(),
      cameraBoost(),
      headFactor(1.0f),
      gazeFactor(1.0f),
      positionState(),
      rotationState(),
      gazeState(),
      paused(false),
      pausing(false),
      pauseElapsed(NoTransition),
      unpauseElapsed(NoTransition),
      pausedTransformation(),
      outputTransformation(),
      referenceFrameRate(ReferenceFrameRate),
      headTimeoutUs(5000000),
      headFadeUs(2000000),
      gazeTimeoutUs(1000000),
      gazeFadeUs(1000000),
      transitionSeconds(0.2f) {}

ExtendedViewFeature::~ExtendedViewFeature() = default;

// Both pointers are kept for later Update calls, so the objects must stay alive as long as those
// go on. Without a target the camera boost assumes a 16:9 window.
void ExtendedViewFeature::Initialize(ITimer* frameTimer, TrackedTarget* target) {
  timer = frameTimer;
  trackedTarget = target;
  initialized = true;
}

// Not a plain getter: each call also tells the calibration that the transformation was requested.
Transformation ExtendedViewFeature::GetTransformation() {
  calibration.MarkTransformationRequested();
  return outputTransformation;
}

bool ExtendedViewFeature::UpdateSettings(const ExtendedViewSettings& s) {
  settings = s;
  // The settings are already replaced when validation runs, and the result is the negated outcome
  // of Validate.
  return !settingsMetadata.Validate();
}

void ExtendedViewFeature::ResetDefaultHeadPose() {
  calibration.SetDefault(latestHeadPose);
  // The smoothed pose jumps along with the new default; otherwise the view would glide there over
  // the next frames. With the head pose filter on, the next Update replaces this value with the
  // filter's output.
  smoothedHeadPose = latestHeadPose;
}

// A smooth pause lets Update fade the view to the centre over the given seconds, while an
// immediate one freezes the view where it is. A call during a running or finished pause is
// ignored, so it can't restart the fade.
void ExtendedViewFeature::Pause(bool smooth, float seconds) {
  if (IsPaused()) return;
  if (smooth) {
    pauseElapsed = 0.0f;
    pausing = true;
    transitionSeconds = seconds;
  } else {
    paused = true;
    pausing = false;
    pausedTransformation = outputTransformation;
  }
}

// Starts the blend from the held transformation to the live one. This also works halfway through a
// smooth pause, since Update stores each faded step as the held transformation.
void ExtendedViewFeature::UnPause(float seconds) {
  if (!IsPaused()) return;
  paused = false;
  pausing = false;
  unpauseElapsed = 0.0f;
  transitionSeconds = seconds;
}

bool ExtendedViewFeature::IsPaused() { return paused || pausing; }

void ExtendedViewFeature::GetSettings(ExtendedViewSettings& out) { out = settings; }

bool ExtendedViewFeature::IsHeadPoseFilterEnabled() { return headPoseFilterEnabled; }

void ExtendedViewFeature::SetHeadPoseFilterEnabled(bool enabled) { headPoseFilterEnabled = enabled; }

float ExtendedViewFeature::GetHeadRotationFilterStrength() { return headPoseFilter.GetRotationStrength(); }

void ExtendedViewFeature::SetHeadRotationFilterStrength(float s) { headPoseFilter.SetRotationStrength(s); }

float ExtendedViewFeature::GetHeadPositionFilterStrength() { return headPoseFilter.GetPositionStrength(); }

void ExtendedViewFeature::SetHeadPositionFilterStrength(float s) { headPoseFilter.SetPositionStrength(s); }

const ExtendedViewSettingsMetadata* ExtendedViewFeature::GetSettingsMetadata() { return &settingsMetadata; }

float ExtendedViewFeature::FadeFactor(float factor, int64_t lastTicks, float dt, int64_t timeoutUs,
                                      int64_t fadeUs) const {
  const int64_t elapsedUs = ElapsedMicroseconds(timer->GetCurrentTicks(), lastTicks, timer->GetTicksPerSecond());
  // The factor falls by this step once the input is older than the timeout and rises by it
  // otherwise. With a fade of 2 seconds and dt 0.1 the step is 0.05, so 20 such frames lead from 1
  // to 0. lastTicks is in timer ticks, whereas both durations are in microseconds.
  float step = dt * 1000000.0f / static_cast<float>(fadeUs);
  if (elapsedUs > timeoutUs) step = -step;
  return Clamp(factor + step, 0.0f, 1.0f);
}

void ExtendedViewFeature::SmoothHeadPose(const HeadTrackingSettings& s) {
  // A responsiveness of 0.5 gives a gain of about 0.18. It affects rotation only; the position
  // gains below are fixed per axis.
  const float k = Clamp(std::pow(s.RotationResponsiveness.Value, 2.5f), 0.0f, 1.0f);
  const auto rotationShape = [](float x) { return std::pow(x, 1.75f); };
  const auto positionShape = [](float x) { return std::pow(x, 1.9f); };
  Rotation& r = smoothedHeadPose.Rotation;
  const Rotation& rt = latestHeadPose.Rotation;
  r.Yaw += ShapedStep(rotationShape, rt.Yaw - r.Yaw, RotationSmoothingRange) * k * frameFactor;
  r.Pitch += ShapedStep(rotationShape, rt.Pitch - r.Pitch, RotationSmoothingRange) * k * frameFactor;
  r.Roll += ShapedStep(rotationShape, rt.Roll - r.Roll, RotationSmoothingRange) * k * frameFactor;
  Position& p = smoothedHeadPose.Position;
  const Position& pt = latestHeadPose.Position;
  p.X += ShapedStep(positionShape, pt.X - p.X, PositionSmoothingRange) * 1.0f * frameFactor;
  p.Y += ShapedStep(positionShape, pt.Y - p.Y, PositionSmoothingRange) * 0.7f * frameFactor;
  p.Z += ShapedStep(positionShape, pt.Z - p.Z, PositionSmoothingRange) * 0.5f * frameFactor;
}

void ExtendedViewFeature::Update(const GazePoint* gazePoints, int gazeCount, const HeadPose* headPoses, int headCount,
                                 float dt) {
  if (!initialized || !timer) return;
  if (!gazePoints) gazeCount = 0;
  if (!headPoses) headCount = 0;
  const ExtendedViewSettings S = settings;
  const HeadTrackingSettings& h = S.HeadTracking;
  const GazeHeadMixSettings& g = S.GazeHeadMix;
  const int64_t now = timer->GetCurrentTicks();

  // Smoothing gains are meant for 1/60 second. A frame of half that length gets half the step, and
  // a longer one counts as a single step, which keeps the smoothing from overshooting.
  frameFactor = Clamp(dt * referenceFrameRate, 0.0f, 1.0f);
  if (gazeCount > 0) {
    latestGazePoint = gazePoints[gazeCount - 1];
    // Overwritten with timer ticks despite the field's name, because FadeFactor compares it with
    // the timer's current ticks.
    latestGazePoint.TimeStampMicroSeconds = now;
  }
  if (headCount > 0) {
    latestHeadPose = headPoses[headCount - 1];
    lastHeadPoseTicks = now;
  }

  if (headPoseFilterEnabled) {
    headPoseFilter.Update(dt, headPoses, headCount);
    smoothedHeadPose = headPoseFilter.GetOutput();
  } else {
    SmoothHeadPose(h);
  }

  const float kg = Clamp(std::pow(g.GazeResponsiveness.Value, 2.5f), 0.0f, 1.0f);
  smoothedGazePoint.X += (latestGazePoint.X - smoothedGazePoint.X) * kg * frameFactor;
  smoothedGazePoint.Y += (latestGazePoint.Y - smoothedGazePoint.Y) * kg * frameFactor;

  // The offset follows the gaze at most one gaze unit per second.
  const Vector2d toGaze = Vector2d(smoothedGazePoint.X, smoothedGazePoint.Y) - gazeOffset;
  const float distance = toGaze.Length();
  gazeOffset += Normalize(toGaze) * (AxisCurve(distance, GazeOffsetCurve()) * Clamp(dt, 0.0f, 1.0f));

  // Calibration rests during a pause and its fade, while smoothing and limiting go on, so resuming
  // starts from current values.
  if (!pausing && !paused) {
    HeadPositionCalibrationSettings cs;
    cs.enabled = h.AutoReset.Value;
    cs.centreGazeRadius = 0.35f;
    cs.centreRotationLimit = 10.0f;
    cs.maxPositionOffset = 5.0f;
    cs.maxRotationOffset = 15.0f;
    cs.centredWeight = 1.0f;
    // Divided by the largest sensitivity, so that a correction amplified by the axis doesn't move
    // the view faster. A sensitivity of 2 halves the speed to 0.05, and values below 1 never raise
    // it.
    cs.positionSpeed = 0.1f / std::max({1.0f, h.XRightMm.SensitivityScaling.Value, h.YUpMm.SensitivityScaling.Value,
                                        h.ZForwardMm.SensitivityScaling.Value});
    cs.rotationSpeed =
        0.57f / std::max({1.0f, h.YawRightDegrees.SensitivityScaling.Value, h.PitchUpDegrees.SensitivityScaling.Value,
                          h.RollRightDegrees.SensitivityScaling.Value});
    calibration.Update(cs, gazePoints, gazeCount, headPoses, headCount, dt);
  }

  // Calibration works on a copy; applied to smoothedHeadPose itself it would feed back into the
  // next frame's smoothing.
  currentHeadPose = smoothedHeadPose;
  currentHeadPose.TimeStampMicroSeconds = now;
  calibration.ApplyTo(currentHeadPose);

  // Fading comes before the axis curves, so a lost head pose returns to the centre through the
  // same curves as a real movement.
  headFactor = FadeFactor(headFactor, lastHeadPoseTicks, dt, headTimeoutUs, headFadeUs);
  Vector3d position = ToVector(currentHeadPose.Position) * headFactor;
  Vector3d rotation = ToVector(currentHeadPose.Rotation) * headFactor;

  gazeFactor = FadeFactor(gazeFactor, latestGazePoint.TimeStampMicroSeconds, dt, gazeTimeoutUs, gazeFadeUs);
  Vector3d gaze = Vector3d{gazeOffset.X, gazeOffset.Y, 0.0f} * gazeFactor;

  if (!h.PositionEnabled.Value) position = Vector3d{};
  if (!h.RotationRollEnabled.Value) rotation.Z = 0.0f;

  rotation.X = ApplyAxisPair(rotation.X, h.YawRightDegrees, h.YawLeftDegrees);
  rotation.Y = ApplyAxisPair(rotation.Y, h.PitchUpDegrees, h.PitchDownDegrees);
  rotation.Z = ApplyAxisPair(rotation.Z, h.RollRightDegrees, h.RollLeftDegrees);

  // The boost is computed from the rotation without earlier boost, or it would feed on itself. Its
  // sum with the rotation can pass the axis limit, and the soft limit further down holds it back.
  cameraBoost.Update(S.CameraBoost, trackedTarget, Vector2d(latestGazePoint.X, latestGazePoint.Y), rotation, dt);
  rotation += cameraBoost.GetBoost();

  const bool relative = h.RelativeHeadPositionEnabled.Value;
  const bool rotateAxes = h.RotateAxisSettingsWithHead.Value;
  // Needs the finished yaw, which is why rotation is handled before position. Turning the position
  // here, ahead of its curves, keeps the position limits fixed in space; the other mode turns it
  // after limiting, so the limits turn with the head.
  if (relative && !rotateAxes) position = RotateAboutVertical(position, -Radians(rotation.X));

  position.X = ApplyAxisPair(position.X, h.XRightMm, h.XLeftMm);
  position.Y = ApplyAxisPair(position.Y, h.YUpMm, h.YDownMm);
  position.Z = ApplyAxisPair(position.Z, h.ZBackMm, h.ZForwardMm);

  // Scales the gaze offset to degrees: an offset of -0.5 with a pitch-down limit of -20 gives -10.
  gaze.X *= g.GazeYawLimitDegrees.Value;
  // The pitch-down limit is zero or negative.
  gaze.Y *= gaze.Y >= 0.0f ? g.GazePitchUpLimitDegrees.Value : -g.GazePitchDownLimitDegrees.Value;

  // Each state is both the result of this frame and the starting point of the next, from which the
  // speed is measured.
  positionState = SoftLimitStep3(
      SoftZoneFraction, PositionSoftMargin, Vector3d{h.XRightMm.Limit, h.YUpMm.Limit, h.ZBackMm.Limit},
      Vector3d{h.XLeftMm.Limit, h.YDownMm.Limit, h.ZForwardMm.Limit}, PositionMaxSpeed, positionState, position, dt);
  rotationState = SoftLimitStep3(SoftZoneFraction, RotationSoftMargin,
                                 Vector3d{h.YawRightDegrees.Limit, h.PitchUpDegrees.Limit, h.RollRightDegrees.Limit},
                                 Vector3d{h.YawLeftDegrees.Limit, h.PitchDownDegrees.Limit, h.RollLeftDegrees.Limit},
                                 RotationMaxSpeed, rotationState, rotation, dt);
  Vector3d outPosition = positionState;
  Vector3d outRotation = rotationState;

  if (g.Enabled.Value) {
    const float yawLimit = g.GazeYawLimitDegrees.Value;
    gazeState = SoftLimitStep3(
        SoftZoneFraction, RotationSoftMargin, Vector3d{yawLimit, g.GazePitchUpLimitDegrees.Value, 0.0f},
        Vector3d{-yawLimit, g.GazePitchDownLimitDegrees.Value, 0.0f}, RotationMaxSpeed, gazeState, gaze, dt);
    // Added after both parts were limited, so the total yaw can reach the sum of the head and gaze
    // limits.
    outRotation += gazeState;
  }

  if (relative && rotateAxes) outPosition = RotateAboutVertical(outPosition, -Radians(rotationState.X));

  if (pausing) {
    const float t = transitionSeconds > MinTransitionSeconds ? pauseElapsed / transitionSeconds : 1.0f;
    if (t < 1.0f) {
      const float s = SmoothStep(t);
      // The live view is faded, not a frozen one, so head movement still shows while the pause
      // sets in.
      pausedTransformation = MakeTransformation(outRotation * (1.0f - s), outPosition * (1.0f - s));
      outputTransformation = pausedTransformation;
      pauseElapsed += dt;
    } else {
      // From here on neither branch runs, and the output stays centred until UnPause.
      pausedTransformation = Transformation();
      outputTransformation = Transformation();
      paused = true;
      pausing = false;
    }
  } else if (!paused) {
    const float t = transitionSeconds > MinTransitionSeconds ? unpauseElapsed / transitionSeconds : 1.0f;
    if (t < 1.0f) {
      const float s = 1.0f - SmoothStep(t);
      const Vector3d heldRotation = ToVector(pausedTransformation.Rotation);
      const Vector3d heldPosition = ToVector(pausedTransformation.Position);
      outputTransformation =
          MakeTransformation(outRotation * (1.0f - s) + heldRotation * s, outPosition * (1.0f - s) + heldPosition * s);
      // Advanced after use, so the first frame of the blend still shows the held transformation.
      unpauseElapsed += dt;
    } else {
      outputTransformation = MakeTransformation(outRotation, outPosition);
    }
  }
}

}  // namespace OvrenKavisto
