// Stands in for the legacy platform module's table until the module defines
// it (see ../CMakeLists.txt).
#include "core/legacy_qlp/platmod.h"

extern "C" bool property_has_own_subscription(hxp_property_enum_t property) {
  switch (property) {
    case HXP_PROPERTY_ENUM_USER_PRESENCE:
    case HXP_PROPERTY_ENUM_FACE_ID_STATE:
    case HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS:
    case HXP_PROPERTY_ENUM_FIELD_OF_USE:
    case HXP_PROPERTY_ENUM_DISPLAY_ID:
    case HXP_PROPERTY_ENUM_PRESENCE:
    case HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL:
      return true;
    default:
      return false;
  }
}
