// The response curve through which every extended-view axis maps head
// movement to camera movement.
#pragma once

#include "kavisto/types.h"

namespace OvrenKavisto {

// The normalised curve: dead zone, then an S through (m, m); input and output
// in [0, 1].
float AxisCurve(float x, const AxisSettings& axis);

// One signed head value mapped to a camera value with the axis of its sign
// (zero takes the negative axis).
float ApplyAxisPair(float v, const AxisSettings& positive, const AxisSettings& negative);

}  // namespace OvrenKavisto
