// The user's centre head pose: found once when extended view starts being
// used, then drifting slowly toward the current pose when auto-reset is on.
#pragma once

#include <cstdint>

#include "kavisto/types.h"

namespace OvrenKavisto {

class MovingStatistics2d {
 public:
  explicit MovingStatistics2d(int32_t n);
  void Add(Vector2d v);
  void Clear();
  Vector2d Mean() const { return mean; }
  Vector2d Deviation() const { return deviation; }

 private:
  int32_t n;
  float weightSum;
  float decay;
  Vector2d sum;
  Vector2d sumOfSquares;
  Vector2d mean;
  Vector2d deviation;
};

struct HeadPositionCalibrationSettings {
  bool enabled;
  float centreGazeRadius;
  float centreRotationLimit;
  // Ten times this is the allowed drift from the default position, in mm.
  float maxPositionOffset;
  float maxRotationOffset;
  float centredWeight;
  float positionSpeed;
  float rotationSpeed;
};

class HeadPositionCalibration {
 public:
  HeadPositionCalibration();

  void Update(const HeadPositionCalibrationSettings& s, const GazePoint* gaze, int gazeCount, const HeadPose* poses,
              int poseCount, float dt);
  void ApplyTo(HeadPose& pose) const;
  void SetDefault(const HeadPose& pose);
  void MarkTransformationRequested() { transformationRequested = true; }

  bool IsInitialCalibrationPending() const { return initialCalibrationPending; }
  Vector3d CentrePosition() const { return centrePosition; }
  Vector3d CentreRotation() const { return centreRotation; }
  Vector3d DefaultPosition() const { return defaultPosition; }
  Vector3d DefaultRotation() const { return defaultRotation; }

 private:
  Vector3d defaultPosition;
  Vector3d centrePosition;
  Vector3d defaultRotation;
  Vector3d centreRotation;
  GazePoint latestGazePoint;
  HeadPose latestHeadPose;
  float gazeXScale;
  bool initialCalibrationPending;
  bool transformationRequested;
  float secondsWithoutHeadPose;
  float initialSeconds;
  MovingStatistics2d headStatistics;
};

}  // namespace OvrenKavisto
