/*
 * Turns property values from the HXP client into calls of the user's callbacks. A value has two
 * routes: the callback registered for that one property, whose parameters depend on the property,
 * and the shared notifications callback, which takes a tagged record.
 * dispatch_property_notification picks the routes, with the property's own callback first. On both
 * routes the value is converted before the callback lock is taken, and the lock is then held while
 * the user's code runs. A property that has no form for a route is passed over there without an
 * error.
 */
#include <string.h>

#include "core/internal_device.h"
#include "ovren/ovren_config.h"
#include "ovren/ovren_internal_streams.h"
#include "ovren/ovren_streams.h"
#include "platform/text.h"

namespace {

// Looks at the stored byte instead of the bool, because a bool holding anything but 0 or 1 is
// undefined to read. A byte of 2 gives true here.
bool flag_of(const bool& value) {
  uint8_t byte;
  memcpy(&byte, &value, 1);
  return byte != 0;
}

// 0, 1 and 2 pass unchanged; a larger status, such as 3, becomes 0.
int32_t status_value(uint32_t status) { return status <= 2 ? static_cast<int32_t>(status) : 0; }

// 0, 1 and anything above 3 are reported as unknown.
ovren_user_presence_status_t presence_status(uint32_t status) {
  switch (status) {
    case 2:
      return OVREN_USER_PRESENCE_STATUS_AWAY;
    case 3:
      return OVREN_USER_PRESENCE_STATUS_PRESENT;
    default:
      return OVREN_USER_PRESENCE_STATUS_UNKNOWN;
  }
}

// The known states 2 to 5 move down by one, so 2 gives 1 and 5 gives 4. Anything outside, such as
// 1 or 6, gives 0.
int32_t face_id_state(uint32_t state) { return (state >= 2 && state <= 5) ? static_cast<int32_t>(state - 1) : 0; }

// An eye value that is neither left nor right counts as both.
int32_t enabled_eye(uint32_t eye) {
  if (eye == HXP_EYE_ENUM_LEFT) return OVREN_ENABLED_EYE_LEFT;
  if (eye == HXP_EYE_ENUM_RIGHT) return OVREN_ENABLED_EYE_RIGHT;
  return OVREN_ENABLED_EYE_BOTH;
}

// Calls the property's own callback, cast to its real type, under the
// callback lock.
template <typename... Args>
void call_own(ovren_device_t* device, uint32_t property, Args... args) {
  sif_scoped_lock lock(device->callback_lock);
  const device_property_slot_t& slot = device->callbacks.properties[property];
  // The table stores one generic pointer type for all properties, so the cast must restore the
  // exact type the callback was registered with.
  if (slot.callback) reinterpret_cast<void (*)(Args..., void*)>(slot.callback)(args..., slot.user_data);
}

void own_callback(const hxp_property_t& value, ovren_device_t* device) {
  const hxp_property_union_t& v = value.property_union;
  uint32_t property = value.property_enum;
  switch (property) {
    case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      // The template arguments are written out here and below because they form the parameter list
      // of that cast. Left to deduction, &state further down would give a pointer to non-const and
      // so another function type.
      call_own<float>(device, property, v.advanced_gaze_output_frequency);
      break;
    case HXP_PROPERTY_ENUM_USER_PRESENCE:
      // The timestamp gets the clock offset of the current pass: a device time of 5000 us with an
      // offset of -200 us is handed over as 4800 us.
      call_own<ovren_user_presence_status_t, int64_t>(device, property, presence_status(v.user_presence.status),
                                                      device_system_time(device, v.user_presence.timestamp_us));
      break;
    case HXP_PROPERTY_ENUM_FACE_ID_STATE: {
      // The records and texts passed by pointer in these cases are locals, so a user callback that
      // needs them later has to copy them.
      ovren_face_id_state_t state{face_id_state(v.face_id_state.state), v.face_id_state.value};
      call_own<const ovren_face_id_state_t*>(device, property, &state);
      break;
    }
    case HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS: {
      ovren_face_id_parameters_t parameters{v.face_id_parameters};
      call_own<const ovren_face_id_parameters_t*>(device, property, &parameters);
      break;
    }
    case HXP_PROPERTY_ENUM_FIELD_OF_USE:
      // Every value other than 2, including 0, is reported as interactive.
      call_own<int32_t>(device, property,
                        v.field_of_use == 2 ? OVREN_FIELD_OF_USE_ANALYTICAL : OVREN_FIELD_OF_USE_INTERACTIVE);
      break;
    case HXP_PROPERTY_ENUM_DISPLAY_ID: {
      char text[HXP_TEXT_SIZE];
      platform_text_copy_zeroed(text, sizeof text, v.display_id);
      call_own<const char*>(device, property, text);
      break;
    }
    case HXP_PROPERTY_ENUM_PRESENCE:
    case HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL: {
      // Both properties carry a timed status, so ambient light reaches its callback in the same
      // record type as presence.
      const hxp_timed_status_t& status = property == HXP_PROPERTY_ENUM_PRESENCE ? v.presence : v.ambient_light_level;
      ovren_presence_data_t data{device_system_time(device, status.timestamp_us), status_value(status.status)};
      call_own<const ovren_presence_data_t*>(device, property, &data);
      break;
    }
    case HXP_PROPERTY_ENUM_FAULTS:
    case HXP_PROPERTY_ENUM_WARNINGS: {
      char text[HXP_LONG_TEXT_SIZE];
      platform_text_copy_zeroed(text, sizeof text, property == HXP_PROPERTY_ENUM_FAULTS ? v.faults : v.warnings);
      call_own<const char*>(device, property, text);
      break;
    }
    default:
      break;
  }
}

// Fills the tagged record of a property that has one; false for the others.
bool build_notification(const hxp_property_t& value, ovren_notification_t* out) {
  const hxp_property_union_t& v = value.property_union;
  // Clears the whole record, so bytes that the chosen value type does not use are zero and not
  // left over from the stack.
  memset(out, 0, sizeof *out);
  // Takes the flag by reference, since a copy would already read the bool before flag_of can look
  // at its byte.
  auto state = [out](int32_t type, const bool& flag) {
    out->type = type;
    out->value_type = OVREN_NOTIFICATION_VALUE_TYPE_STATE;
    out->value.state = flag_of(flag) ? 1 : 0;
  };
  auto text = [out](int32_t type, const char* source) {
    out->type = type;
    out->value_type = OVREN_NOTIFICATION_VALUE_TYPE_STRING;
    platform_text_copy_zeroed(out->value.string, sizeof out->value.string, source);
  };
  switch (value.property_enum) {
    case HXP_PROPERTY_ENUM_DISPLAY_AREA:
      out->type = OVREN_NOTIFICATION_TYPE_DISPLAY_AREA;
      out->value_type = OVREN_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA;
      out->value.display_area.top_left_mm = {v.display_area.top_left_mm.x, v.display_area.top_left_mm.y,
                                             v.display_area.top_left_mm.z};
      out->value.display_area.top_right_mm = {v.display_area.top_right_mm.x, v.display_area.top_right_mm.y,
                                              v.display_area.top_right_mm.z};
      out->value.display_area.bottom_left_mm = {v.display_area.bottom_left_mm.x, v.display_area.bottom_left_mm.y,
                                                v.display_area.bottom_left_mm.z};
      return true;
    case HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE:
      state(OVREN_NOTIFICATION_TYPE_POWER_SAVE, v.power_save_active);
      return true;
    case HXP_PROPERTY_ENUM_DEVICE_PAUSED:
      state(OVREN_NOTIFICATION_TYPE_DEVICE_PAUSED, v.device_paused);
      return true;
    case HXP_PROPERTY_ENUM_EXCLUSIVE_MODE:
      state(OVREN_NOTIFICATION_TYPE_EXCLUSIVE_MODE, v.exclusive_mode);
      return true;
    case HXP_PROPERTY_ENUM_CALIBRATION_ID:
      out->type = OVREN_NOTIFICATION_TYPE_CALIBRATION_ID;
      out->value_type = OVREN_NOTIFICATION_VALUE_TYPE_UINT32;
      out->value.uint_value = v.calibration_id;
      return true;
    case HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE:
      state(OVREN_NOTIFICATION_TYPE_CALIBRATION_ACTIVE, v.calibration_active);
      return true;
    // Output frequency, faults and warnings also have a callback of their own, so one value of
    // these can call the user twice, once on each route.
    case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      out->type = OVREN_NOTIFICATION_TYPE_OUTPUT_FREQUENCY;
      out->value_type = OVREN_NOTIFICATION_VALUE_TYPE_FLOAT;
      out->value.float_value = v.advanced_gaze_output_frequency;
      return true;
    case HXP_PROPERTY_ENUM_ENABLED_EYE:
      out->type = OVREN_NOTIFICATION_TYPE_ENABLED_EYE;
      out->value_type = OVREN_NOTIFICATION_VALUE_TYPE_ENABLED_EYE;
      out->value.enabled_eye = enabled_eye(v.enabled_eye);
      return true;
    case HXP_PROPERTY_ENUM_FAULTS:
      text(OVREN_NOTIFICATION_TYPE_FAULTS, v.faults);
      return true;
    case HXP_PROPERTY_ENUM_WARNINGS:
      text(OVREN_NOTIFICATION_TYPE_WARNINGS, v.warnings);
      return true;
    default:
      return false;
  }
}

// Has to name the same properties as the switch in own_callback: one missing here is never handed
// to it, and one missing there ends in its default case without a call.
bool has_own_callback(uint32_t property) {
  switch (property) {
    case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
    case HXP_PROPERTY_ENUM_USER_PRESENCE:
    case HXP_PROPERTY_ENUM_FACE_ID_STATE:
    case HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS:
    case HXP_PROPERTY_ENUM_FIELD_OF_USE:
    case HXP_PROPERTY_ENUM_DISPLAY_ID:
    case HXP_PROPERTY_ENUM_PRESENCE:
    case HXP_PROPERTY_ENUM_FAULTS:
    case HXP_PROPERTY_ENUM_WARNINGS:
    case HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void dispatch_property_notification(const hxp_property_t* value, bool own, bool notifications, ovren_device_t* device) {
  // The range test also protects call_own, which uses the property as an index into the slot
  // table.
  if (!value || !device || value->property_enum >= HXP_PROPERTYCOUNT) return;
  if (has_own_callback(value->property_enum) && own) own_callback(*value, device);
  if (!notifications) return;
  ovren_notification_t notification;
  // Properties without a tagged record, such as the display id, stop here.
  if (!build_notification(*value, &notification)) return;
  // Taken anew for this route: call_own has already released it, so the table may change between
  // the two calls.
  sif_scoped_lock lock(device->callback_lock);
  const device_notifications_slot_t& slot = device->callbacks.notifications;
  if (slot.callback) slot.callback(&notification, slot.user_data);
}

void device_property_notification_callback(const hxp_property_t* value, void* device) {
  // A live value does not say which listener it is for, unlike a buffered initial value, so both
  // routes are tried and an empty slot is simply skipped.
  dispatch_property_notification(value, true, true, static_cast<ovren_device_t*>(device));
}
