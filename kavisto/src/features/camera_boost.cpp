/*
 * Builds up extra camera rotation while the head turns toward the point the user is looking at.
 * Update first smooths the gaze into a fixation point, then compares the new rotation with the one
 * from the previous call. A growing rotation adds to the boost, a shrinking one scales it down,
 * and disabling clears it. The state carries over between calls, so Update has to run once per
 * frame before the boost is read.
 */
#include "kavisto/camera_boost.h"

#include <cmath>

#include "kavisto/math.h"
#include "core/tracked_target.h"

namespace OvrenKavisto {

using namespace Math;

namespace {

constexpr float Aspect16x9 = 1.7777778f;
constexpr float VerticalFovDegrees = 50.0f;

}  // namespace

CameraBoost::CameraBoost()
    : smoothedGaze(0.0f, 0.0f),
      fixationGaze(0.0f, 0.0f),
      boost{0.0f, 0.0f, 0.0f},
      lastRotation{0.0f, 0.0f, 0.0f},
      gazeRate(30.0f) {}

void CameraBoost::Update(const CameraBoostSettings& settings, const TrackedTarget* target, const Vector2d& gaze,
                         const Vector3d& rotation, float dt) {
  const float r = gazeRate * dt;
  // At 60 frames per second r is 0.5 and k is 0.375; the clamp stops long frames from overshooting
  // the gaze.
  const float k = Clamp(0.75f * r, 0.0f, 1.0f);
  const Vector2d prev = smoothedGaze;
  smoothedGaze = smoothedGaze * (1.0f - k) + gaze * k;
  // Only a gaze that holds still moves the fixation point.
  if (0.3f * r > Length(smoothedGaze - prev)) fixationGaze = smoothedGaze;

  const Vector3d rot{rotation.X, rotation.Y, 0.0f};
  const Vector3d delta = rot - lastRotation;
  const float rotLength = Length(rot);
  const float lastLength = Length(lastRotation);

  if (settings.Enabled.Value && rotLength >= lastLength) {
    const Vector2d size = target ? target->GetWindowSizePixels() : Vector2d(0.0f, 0.0f);
    const float aspect = size.Y > 0.0f ? size.X / size.Y : Aspect16x9;
    const float vfov = Radians(VerticalFovDegrees);
    const float hfov = vfov * aspect;
    const Vector3d gazeAngles{Degrees(std::atan(fixationGaze.X * std::tan(hfov / 2.0f))),
                              Degrees(std::atan(fixationGaze.Y * std::tan(vfov / 2.0f))), 0.0f};
    const float gazeLength = Length(gazeAngles);
    if (gazeLength > kTinyLength) {
      const Vector3d dir = gazeAngles * (1.0f / gazeLength);
      // Head movement away from the gaze adds nothing, because its negative projection is cut to
      // 0.
      const float toward = std::max(Dot(delta, dir), 0.0f);
      Vector2d g = fixationGaze;
      if (aspect > Aspect16x9) {
        g.X *= aspect / Aspect16x9;
      } else {
        g.Y *= Aspect16x9 / aspect;
      }
      const float deadZone = settings.GazeDeadZone.Value;
      const float edge = Clamp((Length(g) - deadZone) / (0.8f - deadZone), 0.0f, 1.0f);
      boost = boost + Normalize(delta) * (toward * edge * settings.Boost.Value);
    }
  } else if (!settings.Enabled.Value) {
    boost = Vector3d{0.0f, 0.0f, 0.0f};
  } else if (lastLength > 0.0f) {
    // Returning toward the centre: the extra rotation shrinks in proportion.
    boost = boost * (rotLength / lastLength);
  }
  // Stored even while disabled, so that enabling the boost later doesn't see one large delta.
  lastRotation = rot;
}

}  // namespace OvrenKavisto
