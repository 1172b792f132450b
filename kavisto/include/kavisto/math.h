// Scalar helpers and vector arithmetic shared by every game feature. All
// single precision.
#ifndef KAVISTO_MATH_H
#define KAVISTO_MATH_H

#include <algorithm>
#include <cmath>

#include "kavisto/types.h"

namespace OvrenKavisto {
namespace Math {

constexpr float kPi = 3.1415927f;
// For tests against zero.
constexpr float kEpsilon = 1.1920929e-7f;
// Vectors this short or shorter are left alone by Normalize; also the floor of
// divisors that must not reach zero.
constexpr float kTinyLength = 1.52587890625e-05f;  // 2^-16
constexpr float kRadiansToDegrees = 360.0f / (2.0f * kPi);
constexpr float kDegreesToRadians = (2.0f * kPi) / 360.0f;

inline float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
inline float Ramp(float v, float a, float b) { return Clamp((v - a) / (b - a), 0.0f, 1.0f); }
inline float Lerp(float a, float b, float t) { return a * (1.0f - t) + b * t; }
inline float SmoothStep(float t) { return (3.0f - 2.0f * t) * t * t; }
inline float SmootherStep(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * t * t * t; }
inline float Degrees(float radians) { return radians * kRadiansToDegrees; }
inline float Radians(float degrees) { return degrees * kDegreesToRadians; }

}  // namespace Math

// Vector2d (scaling and length are members of the public type)
inline Vector2d operator+(const Vector2d& a, const Vector2d& b) { return Vector2d(a.X + b.X, a.Y + b.Y); }
inline Vector2d operator-(const Vector2d& a, const Vector2d& b) { return Vector2d(a.X - b.X, a.Y - b.Y); }
inline Vector2d& operator+=(Vector2d& a, const Vector2d& b) {
  a.X += b.X;
  a.Y += b.Y;
  return a;
}
inline Vector2d& operator-=(Vector2d& a, const Vector2d& b) {
  a.X -= b.X;
  a.Y -= b.Y;
  return a;
}
namespace Math {
inline float Length(const Vector2d& v) { return v.Length(); }
inline float Distance(const Vector2d& a, const Vector2d& b) { return (a - b).Length(); }
inline Vector2d Normalize(const Vector2d& v) {
  const float length = v.Length();
  return length > kTinyLength ? v * (1.0f / length) : v;
}

}  // namespace Math

// Vector3d
inline Vector3d operator+(const Vector3d& a, const Vector3d& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
inline Vector3d operator-(const Vector3d& a, const Vector3d& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
inline Vector3d operator*(const Vector3d& v, float s) { return {v.X * s, v.Y * s, v.Z * s}; }
inline Vector3d operator*(float s, const Vector3d& v) { return v * s; }
inline Vector3d& operator+=(Vector3d& a, const Vector3d& b) {
  a = a + b;
  return a;
}
inline Vector3d& operator-=(Vector3d& a, const Vector3d& b) {
  a = a - b;
  return a;
}
inline Vector3d& operator*=(Vector3d& v, float s) {
  v = v * s;
  return v;
}
namespace Math {
inline float Dot(const Vector3d& a, const Vector3d& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
inline float Length(const Vector3d& v) { return std::sqrt(Dot(v, v)); }
inline float Distance(const Vector3d& a, const Vector3d& b) { return Length(a - b); }
inline Vector3d Normalize(const Vector3d& v) {
  const float length = Length(v);
  return length > kTinyLength ? v * (1.0f / length) : v;
}

}  // namespace Math
}  // namespace OvrenKavisto

#endif  // KAVISTO_MATH_H
