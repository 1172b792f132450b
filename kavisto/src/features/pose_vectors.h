// Head poses as vectors, for the features' vector arithmetic: rotation as
// (yaw, pitch, roll) and position as (x, y, z).
#pragma once

#include "kavisto/types.h"

namespace OvrenKavisto {

inline Vector3d ToVector(const Rotation& r) { return Vector3d{r.Yaw, r.Pitch, r.Roll}; }
inline Vector3d ToVector(const Position& p) { return Vector3d{p.X, p.Y, p.Z}; }
inline Rotation ToRotation(const Vector3d& v) { return Rotation{v.X, v.Y, v.Z}; }
inline Position ToPosition(const Vector3d& v) { return Position{v.X, v.Y, v.Z}; }

}  // namespace OvrenKavisto
