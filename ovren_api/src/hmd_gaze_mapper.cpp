/*
 * Turns each eye's direction into a point on a virtual plane by dividing x and y by z, then scales
 * and shifts it with the factors reset() derived. When one eye is missing, its projection is
 * estimated from the other using the last offset seen with both eyes. Results stay in the object
 * between calls, so a frame without a usable direction leaves the previous points and directions
 * in place.
 */
#include "hmd_gaze_mapper.h"

#include <cmath>

namespace OvrenAPI {

namespace {
constexpr float kPi = 3.1415927f;
// Bounds both the squared length, where it means a length of 2^-8, and the forward component of a
// unit vector.
constexpr float kTiny = 1.5258789e-5f;  // 2^-16

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void normalise(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 0.0f) {
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
  }
}
}  // namespace

// With these constants halfWidth is about 750 * 1.428 - 66 = 1005, giving offsetFactor 0.066,
// scaleX 0.746 and scaleY 0.672. eyeDelta is not touched.
void HMDGazeMapper::reset() {
  eyeOffset = 66.0f;
  fieldOfViewDeg = 110.0f;
  planeDistance = 750.0f;
  verticalScale = 0.9f;
  const float halfWidth = planeDistance * std::tan(fieldOfViewDeg / 2.0f * kPi / 180.0f) - eyeOffset;
  offsetFactor = eyeOffset / halfWidth;
  scaleX = planeDistance / halfWidth;
  scaleY = scaleX * verticalScale;
}

bool HMDGazeMapper::process(const OvrenHMD& hmd) {
  const uint32_t eyeBits[2] = {kHmdEyeDirection, kHmdEyeDirection << kHmdSecondEyeShift};
  const HMDEye* eyes[2] = {&hmd.first, &hmd.second};
  uint32_t mask = hmd.validity & (eyeBits[0] | eyeBits[1]);
  float p[2][2] = {};
  float d[2][3] = {};
  for (int e = 0; e < 2; ++e) {
    if ((mask & eyeBits[e]) == 0) continue;
    // The bit is cleared first and set again only after all checks pass, so a rejected eye is
    // treated just like a missing one.
    mask &= ~eyeBits[e];
    float v[3] = {eyes[e]->direction[0], eyes[e]->direction[1], eyes[e]->direction[2]};
    if (!finite3(v)) continue;
    v[0] = -v[0];
    if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] < kTiny) continue;
    normalise(v);
    if (v[2] < kTiny) continue;
    p[e][0] = v[0] / v[2];
    p[e][1] = v[1] / v[2];
    d[e][0] = v[0];
    d[e][1] = v[1];
    d[e][2] = v[2];
    mask |= eyeBits[e];
  }

  if (mask != 0) {
    const bool first = (mask & eyeBits[0]) != 0;
    const bool second = (mask & eyeBits[1]) != 0;
    if (first && !second) {
      // eyeDelta starts at zero, so until both eyes have been seen together the missing eye copies
      // the other's projection.
      p[1][0] = p[0][0] + eyeDelta[0];
      p[1][1] = p[0][1] + eyeDelta[1];
      d[1][0] = p[1][0];
      d[1][1] = p[1][1];
      d[1][2] = 1.0f;
      normalise(d[1]);
    } else if (second && !first) {
      p[0][0] = p[1][0] - eyeDelta[0];
      p[0][1] = p[1][1] - eyeDelta[1];
      d[0][0] = p[0][0];
      d[0][1] = p[0][1];
      d[0][2] = 1.0f;
      normalise(d[0]);
    } else {
      eyeDelta[0] = p[1][0] - p[0][0];
      eyeDelta[1] = p[1][1] - p[0][1];
    }
    // Looking straight ahead, p = (0, 0) gives x of about 0.467 here and 0.533 for the second eye,
    // so the combined point is (0.5, 0.5). y is subtracted because it grows downwards.
    points[0][0] = 0.5f + (p[0][0] * scaleX - offsetFactor) * 0.5f;
    points[0][1] = 0.5f - p[0][1] * scaleY * 0.5f;
    points[1][0] = 0.5f + (p[1][0] * scaleX + offsetFactor) * 0.5f;
    points[1][1] = 0.5f - p[1][1] * scaleY * 0.5f;
    points[2][0] = (points[0][0] + points[1][0]) * 0.5f;
    points[2][1] = (points[0][1] + points[1][1]) * 0.5f;
    for (int k = 0; k < 3; ++k) {
      directions[0][k] = d[0][k];
      directions[1][k] = d[1][k];
    }
    // Its projection (x/z, y/z) is the mean of the two eyes' projections.
    directions[2][0] = d[0][2] * d[1][0] + d[1][2] * d[0][0];
    directions[2][1] = d[0][2] * d[1][1] + d[1][2] * d[0][1];
    directions[2][2] = 2.0f * d[0][2] * d[1][2];
    // Both z components are positive here, so the sum vector cannot be zero.
    normalise(directions[2]);
  }

  const float previous = scalars[2];
  // Without a usable scalar from either eye, all three take the previous combined value.
  scalars[0] = scalars[1] = scalars[2] = previous;
  const uint32_t scalarBits[2] = {kHmdEyeScalar2, kHmdEyeScalar2 << kHmdSecondEyeShift};
  bool have[2] = {false, false};
  float value[2] = {0.0f, 0.0f};
  for (int e = 0; e < 2; ++e) {
    if ((hmd.validity & scalarBits[e]) != 0 && std::isfinite(eyes[e]->scalar2)) {
      have[e] = true;
      value[e] = eyes[e]->scalar2;
    }
  }
  if (have[0] && !have[1]) {
    scalars[0] = scalars[1] = scalars[2] = value[0];
  } else if (have[1] && !have[0]) {
    scalars[0] = scalars[1] = scalars[2] = value[1];
  } else if (have[0] && have[1]) {
    scalars[0] = value[0];
    scalars[1] = value[1];
    scalars[2] = value[0] > value[1] ? value[0] : value[1];
  }
  return mask != 0;
}

}  // namespace OvrenAPI
