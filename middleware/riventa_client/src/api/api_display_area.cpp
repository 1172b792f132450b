/*
 * Computes three corners of a display, in millimetres, from its size and the way the tracker is
 * mounted. An upright rectangle is shifted, tilted about the x axis and shifted again, with each
 * helper changing a point in place.
 */
#include <math.h>

#include "api/api_common.h"
#include "ovren/ovren_config.h"

namespace {

void subtract(ovren_point3_t* p, const float offset[3]) {
  p->x -= offset[0];
  p->y -= offset[1];
  p->z -= offset[2];
}

void add(ovren_point3_t* p, const float offset[3]) {
  p->x += offset[0];
  p->y += offset[1];
  p->z += offset[2];
}

// Both results are computed before either is stored, because z still needs the old y. At 90
// degrees a point (0, 300, 0) ends at (0, 0, 300).
void rotate_about_x(ovren_point3_t* p, float cos_a, float sin_a) {
  float y = p->y * cos_a - p->z * sin_a;
  float z = p->y * sin_a + p->z * cos_a;
  p->y = y;
  p->z = z;
}

}  // namespace

extern "C" ovren_error_t ovren_calculate_display_area_basic(ovren_api_t* api, float width_mm, float height_mm,
                                                            float offset_x_mm,
                                                            const ovren_geometry_mounting_t* geometry,
                                                            ovren_display_area_t* display_area) {
  if (!api) return OVREN_ERROR_INVALID_PARAMETER;
  if (!geometry || !display_area) return API_LOG(api, OVREN_ERROR_INVALID_PARAMETER);

  // The display stands on the origin, its bottom edge centred there.
  float left = -width_mm / 2.0f;
  float right = width_mm / 2.0f;
  ovren_point3_t* corners[3] = {&display_area->top_left_mm, &display_area->top_right_mm, &display_area->bottom_left_mm};
  *corners[0] = ovren_point3_t{left, height_mm, 0.0f};
  *corners[1] = ovren_point3_t{right, height_mm, 0.0f};
  *corners[2] = ovren_point3_t{left, 0.0f, 0.0f};

  // The factor is pi / 180, turning degrees into radians.
  double angle = static_cast<double>(geometry->tilt_deg) * 0.017453292519943295;
  float cos_a = static_cast<float>(cos(angle));
  float sin_a = static_cast<float>(sin(angle));
  for (ovren_point3_t* p : corners) {
    // These offsets must precede the rotation, which turns about the origin.
    subtract(p, geometry->offset_before_tilt_mm);
    p->x -= offset_x_mm;
    rotate_about_x(p, cos_a, sin_a);
    add(p, geometry->offset_after_tilt_mm);
  }
  return OVREN_ERROR_NO_ERROR;
}
