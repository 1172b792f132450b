/*
 * Provides the public entry points for stream subscriptions and runs the one subscription that
 * spans many properties. The simple pairs each tie a callback type to one stream, property or
 * compound id. The notifications pair instead walks the runtime's list of notifiable properties
 * and starts or stops a listener for each one covered, while a single slot on the device holds the
 * callback. Both notification functions refuse to run inside a callback and take api_lock before
 * callback_lock, an order new code must keep.
 */
#include "api/api_common.h"
#include "api/api_device_support.h"
#include "core/internal.h"
#include "core/internal_device.h"
#include "ovren/ovren_advanced.h"
#include "ovren/ovren_internal_streams.h"
#include "ovren/ovren_streams.h"
#include "platmod_qlp.h"

namespace {

// Start, rollback and stop share this test, so they act on the same subset of the list; a listener
// started under one rule and stopped under another would be left running.
bool notifications_cover(uint32_t property) {
  return property != HXP_PROPERTY_ENUM_INVALID &&
         !property_has_own_subscription(static_cast<hxp_property_enum_t>(property));
}

// Stops listener kind 0 of every covered property listed before end.
void stop_notifications_before(ovren_device_t* device, int32_t end) {
  // The list's own count is not consulted here, so end must already lie within the clamped count.
  // Stop results are dropped because the caller is already returning the error that led here.
  const hxp_property_list_t& list = device->connect_answer.notifiable_properties;
  for (int32_t i = 0; i < end; ++i) {
    if (notifications_cover(list.values[i])) {
      ovren_property_notification_stop(device, list.values[i], LISTENER_NOTIFICATIONS);
    }
  }
}

}  // namespace

extern "C" {

// The third argument picks the family of subscription functions and the fourth is an id of that
// family. User presence therefore takes a property id, and the camera images take internal stream
// ids.
SUBSCRIPTION_PAIR(gaze_point, ovren_gaze_point_callback_t, ovren_stream, OVREN_STREAM_GAZE_POINT)
SUBSCRIPTION_PAIR(gaze_origin, ovren_gaze_origin_callback_t, ovren_stream, OVREN_STREAM_GAZE_ORIGIN)
SUBSCRIPTION_PAIR(eye_position_normalized, ovren_eye_position_normalized_callback_t, ovren_stream,
                  OVREN_STREAM_EYE_POSITION_NORMALIZED)
SUBSCRIPTION_PAIR(head_pose, ovren_head_pose_callback_t, ovren_stream, OVREN_STREAM_HEAD_POSE)
SUBSCRIPTION_PAIR(gaze_data, ovren_gaze_data_callback_t, ovren_stream, OVREN_STREAM_GAZE_DATA)
SUBSCRIPTION_PAIR(responsive_gaze_point, ovren_gaze_point_callback_t, ovren_stream, OVREN_STREAM_RESPONSIVE_GAZE_POINT)
SUBSCRIPTION_PAIR(user_presence, ovren_user_presence_callback_t, ovren_property, HXP_PROPERTY_ENUM_USER_PRESENCE)
SUBSCRIPTION_PAIR(user_position_guide, ovren_user_position_guide_callback_t, ovren_compound_stream,
                  OVREN_STREAM_USER_POSITION_GUIDE)
SUBSCRIPTION_PAIR(primary_camera_image, ovren_camera_image_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_PRIMARY_CAMERA_IMAGE)
SUBSCRIPTION_PAIR(secondary_camera_image, ovren_camera_image_callback_t, ovren_internal_stream,
                  OVREN_INTERNAL_STREAM_SECONDARY_CAMERA_IMAGE)

ovren_error_t ovren_notifications_subscribe(ovren_device_t* device, ovren_notifications_callback_t callback,
                                            void* user_data) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (!callback) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  sif_scoped_lock api_lock(device->api_lock);
  sif_scoped_lock callback_lock(device->callback_lock);
  // The slot is tested and filled under one hold of callback_lock, so two callers cannot both find
  // it empty.
  if (device->callbacks.notifications.callback) return DEVICE_LOG(device, OVREN_ERROR_ALREADY_SUBSCRIBED);

  platmod_t* module = device->platform_module;
  if (module) {
    // The module goes first: if it refuses, no listener has been started and there is nothing to
    // undo.
    ovren_error_t handed = platmod_qlp_notifications_subscribe(module, callback, user_data);
    if (handed != OVREN_ERROR_NO_ERROR) {
      DEVICE_LOG(device, handed);
      return DEVICE_LOG(device, handed);
    }
  }

  // The module calls the stored callback itself on legacy devices, so their
  // starts buffer no initial value.
  const hxp_property_list_t& list = device->connect_answer.notifiable_properties;
  int32_t count = clamp_count<int32_t>(list.count, HXP_PROPERTYCOUNT);
  for (int32_t i = 0; i < count; ++i) {
    if (!notifications_cover(list.values[i])) continue;
    ovren_error_t started =
        ovren_property_notification_start(device, list.values[i], LISTENER_NOTIFICATIONS, module != nullptr);
    // An unreachable runtime keeps the listener flag set, so the next
    // reconnection starts it: nothing is rolled back and the rest go on.
    if (started == OVREN_ERROR_NO_ERROR || started == OVREN_ERROR_CONNECTION_FAILED) continue;
    if (module) {
      DEVICE_LOG(device, platmod_qlp_notifications_unsubscribe(module));
    }
    // With a failure at index 3, the covered entries among 0, 1 and 2 are stopped; entry 3 never
    // started.
    stop_notifications_before(device, i);
    // The property came from the runtime's own notifiable list, so "not supported" contradicts
    // that list and is reported as an internal error.
    return DEVICE_LOG(device, started == OVREN_ERROR_NOT_SUPPORTED ? OVREN_ERROR_INTERNAL : started);
  }
  // Filled last, so a failed run leaves the slot empty and a later attempt is not refused as
  // already subscribed.
  device->callbacks.notifications.callback = callback;
  device->callbacks.notifications.user_data = user_data;
  return OVREN_ERROR_NO_ERROR;
}

ovren_error_t ovren_notifications_unsubscribe(ovren_device_t* device) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  sif_scoped_lock api_lock(device->api_lock);
  if (device->platform_module) platmod_qlp_notifications_unsubscribe(device->platform_module);
  sif_scoped_lock callback_lock(device->callback_lock);
  if (!device->callbacks.notifications.callback) return DEVICE_LOG(device, OVREN_ERROR_NOT_SUBSCRIBED);
  device->callbacks.notifications.callback = nullptr;
  device->callbacks.notifications.user_data = nullptr;

  const hxp_property_list_t& list = device->connect_answer.notifiable_properties;
  int32_t count = clamp_count<int32_t>(list.count, HXP_PROPERTYCOUNT);
  for (int32_t i = 0; i < count; ++i) {
    if (!notifications_cover(list.values[i])) continue;
    // A lost connection is logged but does not change the result, since the callback is already
    // gone from the slot.
    if (ovren_property_notification_stop(device, list.values[i], LISTENER_NOTIFICATIONS) ==
        OVREN_ERROR_CONNECTION_FAILED) {
      DEVICE_LOG(device, OVREN_ERROR_CONNECTION_FAILED);
    }
  }
  return OVREN_ERROR_NO_ERROR;
}

}  // extern "C"
