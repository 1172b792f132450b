/*
 * Gets and sets device settings, nearly all of them properties on the wire. A setter fills one
 * member of a zeroed property union and passes it to ovren_property_set; a getter names a receiver
 * that converts the wire value into the caller's variable. Two calls differ: the mounting geometry
 * comes from the answer stored at connect, and the frequency list is enumerated by this file
 * itself under the API lock. Both must do their own callback check and locking.
 */
#include <math.h>
#include <string.h>

#include "api/api_common.h"
#include "api/api_eye.h"
#include "core/internal.h"
#include "core/internal_device.h"
#include "hxp_client/hxp_client.h"
#include "ovren/ovren_config.h"
#include "platform/text.h"

namespace {

// The display area is copied as one block in both directions. This catches a difference in size
// only; a reordered member would still compile, so the order has to be kept by hand.
static_assert(sizeof(ovren_display_area_t) == sizeof(hxp_display_area_t), "nine floats in the same order");

// Starts from both, so any wire value other than left or right reads as both and the getter does
// not fail on an unknown one.
void enabled_eye_receiver(const hxp_property_union_t* value, void* out) {
  ovren_enabled_eye_t eye = OVREN_ENABLED_EYE_BOTH;
  if (value->enabled_eye == HXP_EYE_ENUM_LEFT) eye = OVREN_ENABLED_EYE_LEFT;
  if (value->enabled_eye == HXP_EYE_ENUM_RIGHT) eye = OVREN_ENABLED_EYE_RIGHT;
  *static_cast<ovren_enabled_eye_t*>(out) = eye;
}

void display_area_receiver(const hxp_property_union_t* value, void* out) {
  memcpy(out, &value->display_area, sizeof(ovren_display_area_t));
}

// Writes on the assumption that the caller's buffer holds OVREN_DEVICE_NAME_SIZE bytes; the public
// call takes no size that could be checked.
void device_name_receiver(const hxp_property_union_t* value, void* out) {
  platform_text_copy_zeroed(static_cast<char*>(out), OVREN_DEVICE_NAME_SIZE, value->device_name);
}

void display_id_receiver(const hxp_property_union_t* value, void* out) {
  platform_text_copy_zeroed(static_cast<char*>(out), OVREN_DISPLAY_ID_SIZE, value->display_id);
}

void output_frequency_receiver(const hxp_property_union_t* value, void* out) {
  *static_cast<float*>(out) = value->advanced_gaze_output_frequency;
}

// Takes the user's receiver and user_data through the one context pointer of the enumeration.
struct frequencies_context {
  ovren_output_frequency_receiver_t receiver;
  void* user_data;
};

// The enumeration hands out 32-bit words that hold the bits of a float, so they are copied, not
// converted. For 60 Hz the word is 0x42700000; a numeric cast would report 1114636288.
void output_frequencies_receiver(const uint32_t* entry, void* context) {
  auto* c = static_cast<frequencies_context*>(context);
  float frequency;
  memcpy(&frequency, entry, sizeof frequency);
  c->receiver(frequency, c->user_data);
}

// Writes a text property; longer texts are cut to 255 characters.
ovren_error_t set_text(ovren_device_t* device, uint32_t property, const char* text) {
  hxp_property_union_t value;
  memset(&value, 0, sizeof value);
  // One size serves both targets of the copy below, which holds only while the two arrays are
  // equally long.
  static_assert(sizeof value.device_name == HXP_TEXT_SIZE && sizeof value.display_id == HXP_TEXT_SIZE,
                "both texts hold 255 characters");
  // Every property other than the device name is written to display_id, so a third text property
  // needs a branch of its own here.
  platform_text_copy_zeroed(property == HXP_PROPERTY_ENUM_DEVICE_NAME ? value.device_name : value.display_id,
                            HXP_TEXT_SIZE, text);
  return ovren_property_set(device, property, &value);
}

// The device must not be null: it is dereferenced for the callback check, and the public call has
// tested it by then.
ovren_error_t enumerate_frequencies(ovren_device_t* device, ovren_output_frequency_receiver_t receiver,
                                    void* user_data) {
  if (!receiver) return OVREN_ERROR_INVALID_PARAMETER;
  // Asked before the lock is requested, so a receiver that calls back into the api gets an error
  // at once instead of asking for a lock that its own thread holds.
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  uint32_t property = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  // Covers both the check for support and the enumeration, so the answer cannot go stale between
  // them. The guard declared further down is destroyed first, while the lock is still held.
  sif_scoped_lock lock(device->api_lock);
  if (!device_property_enumerable(device, property)) return OVREN_ERROR_NOT_SUPPORTED;
  frequencies_context context{receiver, user_data};
  // The receiver is user code run while this thread holds the API lock: it
  // must not re-enter the api.
  callback_scope_guard guard(device->api);
  return hxp_error_to_ovren_error(
      hxp_client_property_enumerate(device->client, property, &output_frequencies_receiver, &context));
}

// Sends nothing to the device: it copies what the connect answer left in the device object. The
// lock keeps that record from changing halfway through the copy.
ovren_error_t geometry_mounting(ovren_device_t* device, ovren_geometry_mounting_t* geometry) {
  if (!geometry) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  sif_scoped_lock lock(device->api_lock);
  const hxp_geometry_mounting_t& stored = device->connect_answer.geometry_mounting;
  geometry->int_value = stored.int_value;
  geometry->float_value = stored.float_value;
  geometry->tilt_deg = stored.tilt_deg;
  // The members are gathered by name into plain arrays of x, y, z, so the copy does not rely on
  // how the wire type lays out its vector.
  const float before[3] = {stored.offset_before_tilt_mm.x, stored.offset_before_tilt_mm.y,
                           stored.offset_before_tilt_mm.z};
  const float after[3] = {stored.offset_after_tilt_mm.x, stored.offset_after_tilt_mm.y, stored.offset_after_tilt_mm.z};
  memcpy(geometry->offset_before_tilt_mm, before, sizeof before);
  memcpy(geometry->offset_after_tilt_mm, after, sizeof after);
  return OVREN_ERROR_NO_ERROR;
}

}  // namespace

extern "C" {

// An eye without a wire value is refused here and never reaches the device.
ovren_error_t ovren_set_enabled_eye(ovren_device_t* device, ovren_enabled_eye_t enabled_eye) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  hxp_property_union_t value;
  memset(&value, 0, sizeof value);
  if (!eye_to_hxp(enabled_eye, &value.enabled_eye)) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  return DEVICE_LOG(device, ovren_property_set(device, HXP_PROPERTY_ENUM_ENABLED_EYE, &value));
}

ovren_error_t ovren_get_enabled_eye(ovren_device_t* device, ovren_enabled_eye_t* enabled_eye) {
  return DEVICE_LOG(device,
                    ovren_property_get(device, HXP_PROPERTY_ENUM_ENABLED_EYE, &enabled_eye_receiver, enabled_eye));
}

// The null test cannot be left to DEVICE_LOG: its argument, the call to geometry_mounting, is
// evaluated first and would dereference the device.
ovren_error_t ovren_get_geometry_mounting(ovren_device_t* device, ovren_geometry_mounting_t* geometry) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, geometry_mounting(device, geometry));
}

ovren_error_t ovren_get_display_area(ovren_device_t* device, ovren_display_area_t* display_area) {
  return DEVICE_LOG(device,
                    ovren_property_get(device, HXP_PROPERTY_ENUM_DISPLAY_AREA, &display_area_receiver, display_area));
}

// The nine floats are passed on as given, with no check that they describe a sensible area.
ovren_error_t ovren_set_display_area(ovren_device_t* device, const ovren_display_area_t* display_area) {
  if (!display_area) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_property_union_t value;
  memset(&value, 0, sizeof value);
  memcpy(&value.display_area, display_area, sizeof *display_area);
  return DEVICE_LOG(device, ovren_property_set(device, HXP_PROPERTY_ENUM_DISPLAY_AREA, &value));
}

ovren_error_t ovren_get_device_name(ovren_device_t* device, char* name) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_DEVICE_NAME, &device_name_receiver, name));
}

// Only a null name is refused; an empty one is written like any other text.
ovren_error_t ovren_set_device_name(ovren_device_t* device, const char* name) {
  if (!name) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  return DEVICE_LOG(device, set_text(device, HXP_PROPERTY_ENUM_DEVICE_NAME, name));
}

// The receiver is called once for each frequency, before this call returns, and must not call the
// api. Its null check is in the helper, where the error still comes back through the log.
ovren_error_t ovren_enumerate_output_frequencies(ovren_device_t* device, ovren_output_frequency_receiver_t receiver,
                                                 void* user_data) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, enumerate_frequencies(device, receiver, user_data));
}

// Zero passes the test, while infinities, NaN and negative numbers do not. Whether the device
// offers the frequency is not checked here.
ovren_error_t ovren_set_output_frequency(ovren_device_t* device, float frequency_hz) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  // NaN fails every comparison, so a sign test alone would let it through.
  if (!isfinite(frequency_hz) || frequency_hz < 0.0f) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_property_union_t value;
  memset(&value, 0, sizeof value);
  value.advanced_gaze_output_frequency = frequency_hz;
  return DEVICE_LOG(device, ovren_property_set(device, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, &value));
}

ovren_error_t ovren_get_output_frequency(ovren_device_t* device, float* frequency_hz) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                               &output_frequency_receiver, frequency_hz));
}

// The callback is cast to the common type that the core stores, so nothing after this point checks
// its signature; the property id has to belong to ovren_output_frequency_callback_t.
ovren_error_t ovren_output_frequency_subscribe(ovren_device_t* device, ovren_output_frequency_callback_t callback,
                                               void* user_data) {
  return DEVICE_LOG(device, ovren_property_subscribe(device, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                                     ovren_callback_cast(callback), user_data));
}

ovren_error_t ovren_output_frequency_unsubscribe(ovren_device_t* device) {
  return DEVICE_LOG(device, ovren_property_unsubscribe(device, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY));
}

// display_id must have room for OVREN_DISPLAY_ID_SIZE bytes, the size the receiver passes to the
// copy.
ovren_error_t ovren_get_display_id(ovren_device_t* device, char* display_id) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_DISPLAY_ID, &display_id_receiver, display_id));
}

ovren_error_t ovren_set_display_id(ovren_device_t* device, const char* display_id) {
  if (!display_id) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  return DEVICE_LOG(device, set_text(device, HXP_PROPERTY_ENUM_DISPLAY_ID, display_id));
}

ovren_error_t ovren_display_id_subscribe(ovren_device_t* device, ovren_display_id_callback_t callback,
                                         void* user_data) {
  return DEVICE_LOG(
      device, ovren_property_subscribe(device, HXP_PROPERTY_ENUM_DISPLAY_ID, ovren_callback_cast(callback), user_data));
}

// Must name the same property as the subscribe call, since device and property are all that
// identify the subscription.
ovren_error_t ovren_display_id_unsubscribe(ovren_device_t* device) {
  return DEVICE_LOG(device, ovren_property_unsubscribe(device, HXP_PROPERTY_ENUM_DISPLAY_ID));
}

}  // extern "C"
