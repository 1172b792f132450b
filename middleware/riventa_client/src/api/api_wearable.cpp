/*
 * Serves the wearable data subscriptions and the lens configuration calls of the public interface.
 * Consumer and advanced data share one pair of helpers, which use the data's own compound stream
 * or, on a runtime that lacks it, a combined compound feeding both. Each data keeps its callback
 * in the slot of its own compound, and the id stored there records which compound was really
 * started, so that unsubscribing can follow the same road. Foveated gaze is an ordinary stream,
 * and the lens calls copy plain float records to and from runtime property values.
 */
#include <string.h>

#include "api/api_common.h"
#include "core/internal.h"
#include "core/internal_device.h"
#include "hxp_client/hxp_client.h"
#include "ovren/ovren_wearable.h"

namespace {

constexpr uint32_t kCombined = HXP_COMPOUND_STREAM_ENUM_WEARABLE;

// The consumer and the advanced data, each with its own compound and the
// other's.
struct wearable_kind {
  // Used on the ordinary road, where the core's compound functions take a stream rather than a
  // compound id.
  ovren_stream_t stream;
  // Index of this data's slot, even when the combined compound is what runs.
  uint32_t compound;
  // Index of the slot to look at before the combined compound may be stopped.
  uint32_t other_compound;
};

constexpr wearable_kind kConsumer{OVREN_STREAM_WEARABLE_CONSUMER, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER,
                                  HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED};
constexpr wearable_kind kAdvanced{OVREN_STREAM_WEARABLE_ADVANCED, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED,
                                  HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER};

// A runtime without the data's own compound but with the combined one serves
// the data from the combined compound.
bool falls_back(const ovren_device_t* device, const wearable_kind& kind) {
  // Both tests matter: a runtime with neither compound does not fall back, and the request takes
  // the ordinary road.
  return !device_compound_supported(device, kind.compound) && device_compound_supported(device, kCombined);
}

// The device must be non-null, which the public wrappers check. Only the fallback road is handled
// here; the other is left whole to the core's compound subscription, including its checks of
// callback and slot.
ovren_error_t wearable_subscribe(ovren_device_t* device, const wearable_kind& kind, ovren_generic_callback_t callback,
                                 void* user_data) {
  if (!falls_back(device, kind)) return ovren_compound_stream_subscribe(device, kind.stream, callback, user_data);
  if (!callback) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  sif_scoped_lock api_lock(device->api_lock);
  sif_scoped_lock callback_lock(device->callback_lock);
  device_stream_slot_t& slot = device->callbacks.compounds[kind.compound];
  if (slot.callback) return OVREN_ERROR_ALREADY_SUBSCRIBED;
  // The other data may already run the combined compound; an unreachable
  // runtime gets it started by the next reconnection.
  uint32_t started = hxp_client_compound_stream_start(device->client, kCombined);
  // Both codes count as success, because the slot must be filled in either case for the data to be
  // delivered once the combined compound runs.
  if (started == HXP_ERROR_ENUM_CONNECTION_FAILED || started == HXP_ERROR_ENUM_ALREADY_SUBSCRIBED) {
    started = HXP_ERROR_ENUM_NO_ERROR;
  }
  // The slot sits under the data's own compound but carries the combined id, which
  // wearable_unsubscribe later reads. Any other error leaves it empty, so the caller can try
  // again.
  if (started == HXP_ERROR_ENUM_NO_ERROR) slot = device_stream_slot_t{callback, user_data, kCombined};
  return hxp_error_to_ovren_error(started);
}

// The road of an unsubscription is the one its slot was started on, whatever
// the runtime offers now; the combined compound stops only when no slot is
// served from it any more.
ovren_error_t wearable_unsubscribe(ovren_device_t* device, const wearable_kind& kind) {
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  // Held across both short holds of callback_lock below, so a subscription made through
  // wearable_subscribe's fallback cannot change the slot between reading its id and clearing it.
  sif_scoped_lock api_lock(device->api_lock);
  uint32_t started_id;
  {
    sif_scoped_lock callback_lock(device->callback_lock);
    started_id = device->callbacks.compounds[kind.compound].id;
  }
  // An id of 0 means the slot is empty, and then the runtime's present offer picks the road that
  // reports it. If consumer data was started on the combined compound and a later runtime offers
  // its own, the stored id still leads to the combined one.
  bool combined = started_id == kCombined || (started_id == 0 && falls_back(device, kind));
  if (!combined) return ovren_compound_stream_unsubscribe(device, kind.stream);

  sif_scoped_lock callback_lock(device->callback_lock);
  device_stream_slot_t& slot = device->callbacks.compounds[kind.compound];
  if (!slot.callback) return OVREN_ERROR_NOT_SUBSCRIBED;
  // Cleared before the other slot is examined, and it stays cleared even if the stop below fails.
  slot = device_stream_slot_t{nullptr, nullptr, 0};
  const device_stream_slot_t& other = device->callbacks.compounds[kind.other_compound];
  // With both data on the combined compound, the first to unsubscribe returns here and leaves it
  // running; the second finds this slot empty and stops it.
  if (other.callback && other.id == kCombined) return OVREN_ERROR_NO_ERROR;
  uint32_t stopped = hxp_client_compound_stream_stop(device->client, kCombined);
  // An unreachable runtime counts as success, since the slot is already empty.
  return stopped == HXP_ERROR_ENUM_CONNECTION_FAILED ? OVREN_ERROR_NO_ERROR : hxp_error_to_ovren_error(stopped);
}

// The receiver handed to ovren_property_get for both lens records. It copies from the first byte
// of the value, which works because members of a union start at offset 0. The assertion limits it
// to the two lens sizes; a record with capped arrays needs a converter that clamps its count
// instead.
template <typename Record>
void copy_receiver(const hxp_property_union_t* value, void* out) {
  static_assert(
      sizeof(Record) == sizeof(hxp_lens_configuration_t) || sizeof(Record) == sizeof(hxp_lens_configuration_extended_t),
      "lens records are plain floats");
  memcpy(out, value, sizeof(Record));
}

// The device must be non-null. On an error writable is left untouched; otherwise it becomes
// exactly 0 or 1.
ovren_error_t lens_writable(ovren_device_t* device, uint32_t property, int32_t* writable) {
  if (!writable) return OVREN_ERROR_INVALID_PARAMETER;
  if (internal_is_in_callback(device->api)) return OVREN_ERROR_CALLBACK_IN_PROGRESS;
  sif_scoped_lock lock(device->api_lock);
  *writable = device_property_writable(device, property) ? 1 : 0;
  return OVREN_ERROR_NO_ERROR;
}

}  // namespace

// The setters copy by the public record's size into the runtime's member, so a size mismatch would
// overrun it or fill it only in part. Only sizes are compared here: the order of the floats must
// be kept equal by hand.
static_assert(sizeof(ovren_lens_configuration_t) == sizeof(hxp_lens_configuration_t), "six floats");
static_assert(sizeof(ovren_lens_configuration_extended_t) == sizeof(hxp_lens_configuration_extended_t),
              "twelve floats");

extern "C" {

ovren_error_t ovren_wearable_consumer_data_subscribe(ovren_device_t* device,
                                                     ovren_wearable_consumer_data_callback_t callback,
                                                     void* user_data) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  // The typed callback is stored in a generic form, so the slot layout is the same for both data.
  return DEVICE_LOG(device, wearable_subscribe(device, kConsumer, ovren_callback_cast(callback), user_data));
}

ovren_error_t ovren_wearable_consumer_data_unsubscribe(ovren_device_t* device) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, wearable_unsubscribe(device, kConsumer));
}

ovren_error_t ovren_wearable_advanced_data_subscribe(ovren_device_t* device,
                                                     ovren_wearable_advanced_data_callback_t callback,
                                                     void* user_data) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, wearable_subscribe(device, kAdvanced, ovren_callback_cast(callback), user_data));
}

ovren_error_t ovren_wearable_advanced_data_unsubscribe(ovren_device_t* device) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, wearable_unsubscribe(device, kAdvanced));
}

ovren_error_t ovren_wearable_foveated_gaze_subscribe(ovren_device_t* device,
                                                     ovren_wearable_foveated_gaze_callback_t callback,
                                                     void* user_data) {
  // There is no combined fallback for this stream, so it bypasses wearable_subscribe.
  return DEVICE_LOG(device, ovren_stream_subscribe(device, OVREN_STREAM_WEARABLE_FOVEATED_GAZE,
                                                   ovren_callback_cast(callback), user_data));
}

ovren_error_t ovren_wearable_foveated_gaze_unsubscribe(ovren_device_t* device) {
  return DEVICE_LOG(device, ovren_stream_unsubscribe(device, OVREN_STREAM_WEARABLE_FOVEATED_GAZE));
}

ovren_error_t ovren_get_lens_configuration(ovren_device_t* device, ovren_lens_configuration_t* configuration) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_LENS_CONFIGURATION,
                                               &copy_receiver<ovren_lens_configuration_t>, configuration));
}

ovren_error_t ovren_set_lens_configuration(ovren_device_t* device, const ovren_lens_configuration_t* configuration) {
  // Checked before the copy below, which reads through the pointer.
  if (!configuration) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_property_union_t value;
  // The lens record may fill only part of the value; zeroing first keeps leftover stack bytes out
  // of what is handed to the core.
  memset(&value, 0, sizeof value);
  memcpy(&value.lens_configuration, configuration, sizeof *configuration);
  return DEVICE_LOG(device, ovren_property_set(device, HXP_PROPERTY_ENUM_LENS_CONFIGURATION, &value));
}

ovren_error_t ovren_lens_configuration_writable(ovren_device_t* device, int32_t* writable) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, lens_writable(device, HXP_PROPERTY_ENUM_LENS_CONFIGURATION, writable));
}

ovren_error_t ovren_get_lens_configuration_extended(ovren_device_t* device,
                                                    ovren_lens_configuration_extended_t* configuration) {
  return DEVICE_LOG(device, ovren_property_get(device, HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED,
                                               &copy_receiver<ovren_lens_configuration_extended_t>, configuration));
}

ovren_error_t ovren_set_lens_configuration_extended(ovren_device_t* device,
                                                    const ovren_lens_configuration_extended_t* configuration) {
  if (!configuration) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  hxp_property_union_t value;
  // Zeroed for the same reason as in the six-float setter.
  memset(&value, 0, sizeof value);
  memcpy(&value.lens_configuration_extended, configuration, sizeof *configuration);
  return DEVICE_LOG(device, ovren_property_set(device, HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, &value));
}

ovren_error_t ovren_lens_configuration_extended_writable(ovren_device_t* device, int32_t* writable) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  return DEVICE_LOG(device, lens_writable(device, HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, writable));
}

}  // extern "C"
