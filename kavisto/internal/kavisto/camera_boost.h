// Extra camera rotation toward where the user looks near the screen's edge,
// growing while the head turns that way and melting as it turns back.
#pragma once

#include "kavisto/types.h"

namespace OvrenKavisto {

class TrackedTarget;

class CameraBoost {
 public:
  CameraBoost();

  void Update(const CameraBoostSettings& settings, const TrackedTarget* target, const Vector2d& gaze,
              const Vector3d& rotation, float dt);
  Vector3d GetBoost() const { return boost; }
  Vector2d GetFixationGaze() const { return fixationGaze; }

 private:
  Vector2d smoothedGaze;
  Vector2d fixationGaze;
  Vector3d boost;
  Vector3d lastRotation;
  float gazeRate;
};

}  // namespace OvrenKavisto
