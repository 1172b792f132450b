// Projects the two eye directions of a head-mounted display onto a virtual
// view plane to derive gaze points, foveation points and eye directions.
#ifndef OVREN_API_SRC_HMD_GAZE_MAPPER_H
#define OVREN_API_SRC_HMD_GAZE_MAPPER_H

#include "ovren_api/ovren_api.h"

namespace OvrenAPI {

class HMDGazeMapper {
 public:
  HMDGazeMapper() { reset(); }

  // Sets the constants and the factors derived from them; the last results
  // stay.
  void reset();

  // True when at least one eye yielded a direction.
  bool process(const OvrenHMD& hmd);

  float eyeOffset;
  float fieldOfViewDeg;
  float planeDistance;
  float verticalScale;
  float offsetFactor;
  float scaleX;
  float scaleY;
  float eyeDelta[2] = {0.0f, 0.0f};
  float points[3][2] = {};      // first, second, combined
  float directions[3][3] = {};  // first, second, combined
  float scalars[3] = {};        // first, second, combined
};

}  // namespace OvrenAPI

#endif
