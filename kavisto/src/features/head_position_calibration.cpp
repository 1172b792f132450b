/*
 * Keeps the neutral head pose that ApplyTo subtracts from a pose. At first Update measures where
 * the head rests and blends the centre over to that place; afterwards the centre drifts slowly
 * toward the head, within a set distance of the default. SetDefault ends the first phase at once.
 * Update must run with fresh poses for the centre to follow.
 */
#include "kavisto/head_position_calibration.h"

#include <algorithm>
#include <cmath>

#include "kavisto/math.h"
#include "features/pose_vectors.h"

namespace OvrenKavisto {

using namespace Math;

namespace {

constexpr int32_t HeadStatisticsLength = 30;
constexpr float MeasureSeconds = 1.0f;
constexpr float BlendSeconds = 1.0f;

// Moves centre toward target by at most step, then keeps it within maxOffset
// of home.
void Drift(Vector3d& centre, const Vector3d& home, const Vector3d& target, float step, float maxOffset) {
  const Vector3d d = target - centre;
  if (step > Length(d)) {
    centre = target;
  } else {
    centre = centre + Normalize(d) * step;
  }
  const Vector3d offset = centre - home;
  if (Length(offset) > maxOffset) centre = home + Normalize(offset) * maxOffset;
}

}  // namespace

MovingStatistics2d::MovingStatistics2d(int32_t length)
    : n(0),
      weightSum(0.0f),
      decay(0.0f),
      sum(0.0f, 0.0f),
      sumOfSquares(0.0f, 0.0f),
      mean(0.0f, 0.0f),
      deviation(0.0f, 0.0f) {
  n = std::max<int32_t>(length, 1);
  decay = static_cast<float>(n - 1) / static_cast<float>(n);
}

void MovingStatistics2d::Add(Vector2d v) {
  weightSum = weightSum * decay + 1.0f;
  sum = sum * decay + v;
  sumOfSquares = sumOfSquares * decay + Vector2d(v.X * v.X, v.Y * v.Y);
  mean = sum * (1.0f / weightSum);
  // The deviation is the root of the mean square less the squared mean. Rounding can push that
  // difference slightly below zero, and fabs keeps the root from becoming NaN.
  deviation.X = std::sqrt(std::fabs(sumOfSquares.X / weightSum - mean.X * mean.X));
  deviation.Y = std::sqrt(std::fabs(sumOfSquares.Y / weightSum - mean.Y * mean.Y));
}

void MovingStatistics2d::Clear() {
  // The length and decay stay, so measuring restarts with the same smoothing.
  weightSum = 0.0f;
  sum = Vector2d(0.0f, 0.0f);
  sumOfSquares = Vector2d(0.0f, 0.0f);
  mean = Vector2d(0.0f, 0.0f);
  deviation = Vector2d(0.0f, 0.0f);
}

HeadPositionCalibration::HeadPositionCalibration()
    : defaultPosition{0.0f, 0.0f, 65.0f},
      centrePosition{0.0f, 0.0f, 65.0f},
      defaultRotation{0.0f, 0.0f, 0.0f},
      centreRotation{0.0f, 0.0f, 0.0f},
      latestGazePoint(),
      latestHeadPose(),
      gazeXScale(1.0f),
      initialCalibrationPending(true),
      transformationRequested(false),
      secondsWithoutHeadPose(100.0f),
      initialSeconds(0.0f),
      headStatistics(HeadStatisticsLength) {}

void HeadPositionCalibration::ApplyTo(HeadPose& pose) const {
  auto& r = pose.Rotation;
  // Yaw, pitch and roll sit in X, Y and Z of the centre, the order ToVector has to produce as
  // well.
  r.Yaw -= centreRotation.X;
  r.Pitch -= centreRotation.Y;
  r.Roll -= centreRotation.Z;
  auto& p = pose.Position;
  p.X -= centrePosition.X;
  p.Y -= centrePosition.Y;
  p.Z -= centrePosition.Z;
}

void HeadPositionCalibration::SetDefault(const HeadPose& pose) {
  centrePosition = ToVector(pose.Position);
  defaultPosition = centrePosition;
  centreRotation = ToVector(pose.Rotation);
  defaultRotation = centreRotation;
  initialCalibrationPending = false;
}

void HeadPositionCalibration::Update(const HeadPositionCalibrationSettings& s, const GazePoint* gaze, int gazeCount,
                                     const HeadPose* poses, int poseCount, float dt) {
  if (gaze && gazeCount > 0) latestGazePoint = gaze[gazeCount - 1];
  if (!poses || poseCount < 1) {
    // Also keeps the loop below from reading a null array.
    poseCount = 0;
    secondsWithoutHeadPose += dt;
  } else {
    latestHeadPose = poses[poseCount - 1];
    secondsWithoutHeadPose = 0.0f;
  }
  const Vector3d head = ToVector(latestHeadPose.Position);

  if (initialCalibrationPending) {
    // Until the measurement is done the centre follows the head, so height and depth come out as
    // zero.
    centrePosition.Y = head.Y;
    centrePosition.Z = head.Z;
    // The clock waits until a transformation is wanted and a stamped pose has arrived.
    if (transformationRequested && latestHeadPose.TimeStampMicroSeconds != 0) initialSeconds += dt;
    if (initialSeconds < MeasureSeconds) {
      for (int i = 0; i < poseCount; ++i) {
        const auto& p = poses[i].Position;
        // Depth goes into X and height into Y, so the limits of 25 and 20 below apply in that
        // order.
        headStatistics.Add(Vector2d(p.Z, p.Y));
      }
      const Vector2d deviation = headStatistics.Deviation();
      if (secondsWithoutHeadPose > 0.3f || deviation.X > 25.0f || deviation.Y > 20.0f) headStatistics.Clear();
    } else {
      Vector2d zy = headStatistics.Mean();
      const bool plausible = zy.X >= 250.0f && zy.X <= 1000.0f && zy.Y >= -100.0f && zy.Y <= 500.0f;
      // One bad value replaces the pair: a mean of (200, 100) becomes (650, 150).
      if (!plausible) zy = Vector2d(650.0f, 150.0f);
      // Clamped so that one long frame cannot overshoot the blend.
      const float t = SmoothStep(Clamp((initialSeconds - MeasureSeconds) / BlendSeconds, 0.0f, 1.0f));
      // At 1.5 seconds t is 0.5, so a head at 600 with a mean of 700 gives 650.
      centrePosition.Z = Lerp(head.Z, zy.X, t);
      centrePosition.Y = Lerp(head.Y, zy.Y, t);
      initialCalibrationPending = initialSeconds < MeasureSeconds + BlendSeconds;
    }
    // The drift below measures its allowed distance from this default, so it has to follow the
    // calibrated centre.
    defaultPosition = centrePosition;
    return;
  }

  const Rotation& r = latestHeadPose.Rotation;
  const Vector2d g(latestGazePoint.X * gazeXScale, latestGazePoint.Y);
  const bool centred = Length(g) < s.centreGazeRadius && std::fabs(r.Yaw) < s.centreRotationLimit &&
                       std::fabs(r.Pitch) < s.centreRotationLimit && std::fabs(r.Roll) < s.centreRotationLimit;
  const float w = centred ? s.centredWeight : 1.0f;

  const float maxPositionOffset = s.maxPositionOffset * 10.0f;
  if (maxPositionOffset <= kEpsilon || s.positionSpeed <= kEpsilon) {
    centrePosition = defaultPosition;
  } else {
    // Disabled means a step of zero: the centre stays put, yet Drift still holds it within the
    // maximum offset. The step scales with dt, so the speed does not depend on the frame rate.
    const float step = s.enabled ? s.positionSpeed * w * dt : 0.0f;
    Drift(centrePosition, defaultPosition, head, step, maxPositionOffset);
  }

  if (s.maxRotationOffset <= kEpsilon || s.rotationSpeed <= kEpsilon) {
    centreRotation = defaultRotation;
  } else {
    const float step = s.enabled ? s.rotationSpeed * w * dt : 0.0f;
    Drift(centreRotation, defaultRotation, ToVector(latestHeadPose.Rotation), step, s.maxRotationOffset);
  }
}

}  // namespace OvrenKavisto
