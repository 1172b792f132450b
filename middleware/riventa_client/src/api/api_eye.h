/* The public eye choice and the runtime's numbering of the same choices. */
#ifndef OVREN_API_API_EYE_H
#define OVREN_API_API_EYE_H

#include <stdint.h>

#include "hxp/hxp_enums.h"
#include "ovren/ovren_config.h"

/* False for a value outside the three choices. */
inline bool eye_to_hxp(ovren_enabled_eye_t eye, uint32_t* hxp) {
  switch (eye) {
    case OVREN_ENABLED_EYE_LEFT:
      *hxp = HXP_EYE_ENUM_LEFT;
      return true;
    case OVREN_ENABLED_EYE_RIGHT:
      *hxp = HXP_EYE_ENUM_RIGHT;
      return true;
    case OVREN_ENABLED_EYE_BOTH:
      *hxp = HXP_EYE_ENUM_BOTH;
      return true;
    default:
      return false;
  }
}

inline bool eye_from_hxp(uint32_t hxp, ovren_enabled_eye_t* eye) {
  switch (hxp) {
    case HXP_EYE_ENUM_BOTH:
      *eye = OVREN_ENABLED_EYE_BOTH;
      return true;
    case HXP_EYE_ENUM_LEFT:
      *eye = OVREN_ENABLED_EYE_LEFT;
      return true;
    case HXP_EYE_ENUM_RIGHT:
      *eye = OVREN_ENABLED_EYE_RIGHT;
      return true;
    default:
      return false;
  }
}

#endif
