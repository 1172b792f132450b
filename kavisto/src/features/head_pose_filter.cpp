/*
 * Smooths head poses in two stages. Each new pose enters a ring buffer, and recent samples close
 * to the newest one in time and distance are averaged with it, for position and rotation apart.
 * The averages then feed two interpolators, which glide from one to the next during updates that
 * bring no pose. The strength setters scale the time and distance windows, and thereby how much is
 * averaged.
 */
#include "kavisto/head_pose_filter.h"

#include <algorithm>

#include "kavisto/math.h"
#include "features/pose_vectors.h"

namespace OvrenKavisto {

using namespace Math;

namespace {

// Serves both as the averaging length and as the number of samples needed before gaps are judged.
constexpr int IntervalAverageLength = 20;
// Rotation distances are scaled by this before the distance window applies.
constexpr float RotationDistanceFactor = 57.295776f;

// Linear from 0 at s = 0 to 1 at s = 0.5, growing quadratically toward k above.
float StrengthGain(float s, float k) {
  const float v = 2.0f * s;
  if (k < 2.0f) k = 2.0f;
  if (v < 1.0f) return v;
  // At s = 1 the result is k itself: with k = 7, v is 2 and 2 + 5 * 1 * 1 = 7. At s = 0.5 it is 1,
  // which leaves the base windows unchanged.
  return v + (k - 2.0f) * (v - 1.0f) * (v - 1.0f);
}

float Weight(float age, float ageMin, float ageMax, float distance, float distanceMin, float distanceMax) {
  // The factors are multiplied, so an old sample fades out however near it is, and a distant one
  // however recent. The windows must not be empty; Update checks that first.
  return (1.0f - SmootherStep(Ramp(age, ageMin, ageMax))) *
         (1.0f - SmootherStep(Ramp(distance, distanceMin, distanceMax)));
}

}  // namespace

ExponentialAverage::ExponentialAverage(int32_t length) {
  // Has to come first, since it also overwrites the length and decay set below. A length of 20
  // gives a decay of 0.95, a length of 1 gives 0.
  Reset();
  n = std::max<int32_t>(length, 1);
  decay = static_cast<float>(n - 1) / static_cast<float>(n);
}

void ExponentialAverage::Reset() {
  n = 1;
  weightSum = 0.0f;
  decay = 0.0f;
  weightedSum = 0.0f;
  mean = 0.0f;
}

void ExponentialAverage::Add(float x) {
  weightSum = weightSum * decay + 1.0f;
  weightedSum = weightedSum * decay + x;
  // Dividing by the summed weights makes the mean right from the first sample on. With decay 0.95,
  // adding 10 and then 20 gives 29.5 / 1.95, about 15.1.
  mean = weightedSum / weightSum;
}

SampleInterpolator::SampleInterpolator()
    : current(), previous(), sampleCount(0), elapsed(0.0f), intervalAverage(IntervalAverageLength), value() {}

void SampleInterpolator::Update(float dt, const Vector3d& sample) {
  if (sampleCount > 0) {
    const float interval = elapsed + dt;
    // Once the average has settled, long gaps stay out of it.
    const bool gap =
        sampleCount >= static_cast<uint32_t>(IntervalAverageLength) && interval >= 5.0f * intervalAverage.Mean();
    if (!gap) intervalAverage.Add(interval);
  }
  // The old sample must be saved before it is overwritten. The output restarts there and Coast
  // moves it on, so it trails the input by about one interval.
  previous = current;
  value = previous;
  current = sample;
  ++sampleCount;
  elapsed = 0.0f;
}

void SampleInterpolator::Coast(float dt) {
  elapsed += dt;
  const float mean = intervalAverage.Mean();
  if (sampleCount >= 2 && mean > kEpsilon) {
    // Clamped so that the output stops at the current sample instead of running past it. Halfway
    // through the mean interval t is 0.5.
    const float t = Clamp(elapsed / mean, 0.0f, 1.0f);
    value = previous * (1.0f - t) + current * t;
  }
}

// With a single sample there is no real previous one to blend from.
Vector3d SampleInterpolator::Value() const { return sampleCount < 2 ? current : value; }

HeadPoseFilter::HeadPoseFilter()
    : positionStrength(0.5f),
      positionAgeMinMs(120.0f),
      positionAgeMaxMs(660.0f),
      positionDistanceMin(4.0f),
      positionDistanceMax(35.0f),
      rotationStrength(0.5f),
      rotationAgeMinMs(80.0f),
      rotationAgeMaxMs(320.0f),
      rotationDistanceMin(0.7f),
      rotationDistanceMax(6.0f),
      positionHistory(),
      rotationHistory(),
      timeHistory(),
      newestIndex(0),
      output() {}

void HeadPoseFilter::SetPositionStrength(float s) {
  positionStrength = s;
  // Strength 1 stretches the ages to 300 and 1650 ms and the distances to 28 and 245. Strength 0
  // shrinks all four to zero, which makes Update skip the averaging.
  positionAgeMinMs = 120.0f * StrengthGain(s, 2.5f);
  positionAgeMaxMs = 660.0f * StrengthGain(s, 2.5f);
  positionDistanceMin = 4.0f * StrengthGain(s, 7.0f);
  positionDistanceMax = 35.0f * StrengthGain(s, 7.0f);
}

void HeadPoseFilter::SetRotationStrength(float s) {
  rotationStrength = s;
  rotationAgeMinMs = 80.0f * StrengthGain(s, 3.0f);
  rotationAgeMaxMs = 320.0f * StrengthGain(s, 3.0f);
  rotationDistanceMin = 0.7f * StrengthGain(s, 10.0f);
  rotationDistanceMax = 6.0f * StrengthGain(s, 10.0f);
}

void HeadPoseFilter::Update(float dt, const HeadPose* poses, int count) {
  if (count <= 0 || !poses) {
    positionInterpolator.Coast(dt);
    rotationInterpolator.Coast(dt);
  } else {
    for (int i = 0; i < count; ++i) {
      newestIndex = (newestIndex + 1) % HistorySize;
      const HeadPose& p = poses[i];
      positionHistory[newestIndex] = ToVector(p.Position);
      rotationHistory[newestIndex] = ToVector(p.Rotation);
      timeHistory[newestIndex] = poses[i].TimeStampMicroSeconds;
    }
    const Vector3d newestPosition = positionHistory[newestIndex];
    const Vector3d newestRotation = rotationHistory[newestIndex];
    const bool positionOn =
        positionAgeMaxMs - positionAgeMinMs > kEpsilon && positionDistanceMax - positionDistanceMin > kEpsilon;
    const bool rotationOn =
        rotationAgeMaxMs - rotationAgeMinMs > kEpsilon && rotationDistanceMax - rotationDistanceMin > kEpsilon;
    if (!positionOn && !rotationOn) {
      positionInterpolator.Update(dt, newestPosition);
      rotationInterpolator.Update(dt, newestRotation);
    } else {
      // Offsets from the newest sample are summed, so that a still head
      // comes out exactly as it went in.
      Vector3d positionSum;
      Vector3d rotationSum;
      // The newest sample counts with weight 1 and offset zero. One older sample 4 away with full
      // weight therefore moves the result by 4 / 2 = 2.
      float positionWeight = 1.0f;
      float rotationWeight = 1.0f;
      const float maxAge = std::max(positionAgeMaxMs, rotationAgeMaxMs);
      const int64_t newestTime = timeHistory[newestIndex];
      const uint64_t start = newestIndex;
      // Walks back from the newest entry and ends after one round; adding HistorySize first keeps
      // the unsigned index from wrapping below zero.
      for (uint64_t i = (start + HistorySize - 1) % HistorySize; i != start; i = (i + HistorySize - 1) % HistorySize) {
        // Unsigned, so an entry stamped after the newest counts as very old.
        const uint64_t ageUs = static_cast<uint64_t>(newestTime) - static_cast<uint64_t>(timeHistory[i]);
        const float ageMs = static_cast<float>(ageUs) / 1000.0f;
        if (ageMs >= maxAge) break;
        if (positionOn && ageMs < positionAgeMaxMs) {
          const float d = Distance(positionHistory[i], newestPosition);
          const float w =
              Weight(ageMs, positionAgeMinMs, positionAgeMaxMs, d, positionDistanceMin, positionDistanceMax);
          positionSum += (positionHistory[i] - newestPosition) * w;
          positionWeight += w;
        }
        if (rotationOn && ageMs < rotationAgeMaxMs) {
          const float d = Distance(rotationHistory[i], newestRotation) * RotationDistanceFactor;
          const float w =
              Weight(ageMs, rotationAgeMinMs, rotationAgeMaxMs, d, rotationDistanceMin, rotationDistanceMax);
          rotationSum += (rotationHistory[i] - newestRotation) * w;
          rotationWeight += w;
        }
      }
      positionInterpolator.Update(dt, newestPosition + positionSum * (1.0f / std::max(positionWeight, kEpsilon)));
      rotationInterpolator.Update(dt, newestRotation + rotationSum * (1.0f / std::max(rotationWeight, kEpsilon)));
    }
  }
  output.Rotation = ToRotation(rotationInterpolator.Value());
  output.Position = ToPosition(positionInterpolator.Value());
  // While coasting this stays the time of the last real sample, although the pose still moves.
  output.TimeStampMicroSeconds = timeHistory[newestIndex];
}

}  // namespace OvrenKavisto
