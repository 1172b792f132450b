// Edge-preserving smoothing of head poses, and the interpolator that turns a
// tracker-rate sample stream into a value that moves on every game frame.
#pragma once

#include <cstdint>

#include "kavisto/types.h"

namespace OvrenKavisto {

class ExponentialAverage {
 public:
  explicit ExponentialAverage(int32_t n);
  void Reset();
  void Add(float x);
  float Mean() const { return mean; }

 private:
  int32_t n;
  float weightSum;
  float decay;
  float weightedSum;
  float mean;
};

// Replays a stream one sample late, interpolating between the last two samples
// over the average sample interval.
class SampleInterpolator {
 public:
  SampleInterpolator();
  void Update(float dt, const Vector3d& sample);
  void Coast(float dt);
  Vector3d Value() const;

 private:
  Vector3d current;
  Vector3d previous;
  uint32_t sampleCount;
  float elapsed;
  ExponentialAverage intervalAverage;
  Vector3d value;
};

class HeadPoseFilter {
 public:
  static constexpr int HistorySize = 200;

  HeadPoseFilter();

  void Update(float dt, const HeadPose* poses, int count);
  const HeadPose& GetOutput() const { return output; }

  void SetPositionStrength(float s);
  void SetRotationStrength(float s);
  float GetPositionStrength() const { return positionStrength; }
  float GetRotationStrength() const { return rotationStrength; }

 private:
  float positionStrength;
  float positionAgeMinMs;
  float positionAgeMaxMs;
  float positionDistanceMin;
  float positionDistanceMax;
  float rotationStrength;
  float rotationAgeMinMs;
  float rotationAgeMaxMs;
  float rotationDistanceMin;
  float rotationDistanceMax;
  Vector3d positionHistory[HistorySize];
  Vector3d rotationHistory[HistorySize];
  int64_t timeHistory[HistorySize];
  uint64_t newestIndex;
  SampleInterpolator positionInterpolator;
  SampleInterpolator rotationInterpolator;
  HeadPose output;
};

}  // namespace OvrenKavisto
