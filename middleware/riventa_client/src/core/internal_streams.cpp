/*
 * Translates between the client API's stream ids and records and those of the HXP runtime, and
 * tells which streams, properties and commands a connected device offers. Capability tests read
 * the lists in the device's connect_answer, or ask the legacy backend for devices that use it.
 * Subscribing starts a stream on the runtime client and stores the callback in a slot of the
 * device. Packages later arrive at device_stream_callback or device_compound_stream_callback,
 * which pick the union member by id, build a zeroed record and hand it to the slot's callback. The
 * slots are shared between subscribing and delivery, so they are checked, filled, cleared and
 * called under the device's callback_lock.
 */
#include <string.h>

#include "core/error_log.h"
#include "core/internal_device.h"
#include "core/internal_legacy.h"
#include "ovren/ovren_internal_streams.h"
#include "ovren/ovren_wearable.h"

namespace {

/* ---- id maps ---- */

struct stream_map_t {
  // Holds a public or an internal stream id, depending on the table; the two kinds are never
  // looked up in the same table.
  int32_t from;
  uint32_t to;
};

// OVREN_STREAM_USER_PRESENCE has no row because newer devices report presence as a notifiable
// property; device_stream_supported handles it before it looks here.
const stream_map_t kPublicStreams[] = {
    {OVREN_STREAM_GAZE_POINT, HXP_STREAM_ENUM_GAZE_POINT},
    {OVREN_STREAM_GAZE_ORIGIN, HXP_STREAM_ENUM_GAZE_ORIGIN},
    {OVREN_STREAM_EYE_POSITION_NORMALIZED, HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED},
    {OVREN_STREAM_HEAD_POSE, HXP_STREAM_ENUM_HEADPOSE},
    {OVREN_STREAM_GAZE_DATA, HXP_STREAM_ENUM_ADVANCED_GAZE},
    {OVREN_STREAM_DIAGNOSTICS_IMAGE, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE},
    {OVREN_STREAM_WEARABLE_FOVEATED_GAZE, HXP_STREAM_ENUM_WEARABLE_FOVEATED},
    {OVREN_STREAM_RESPONSIVE_GAZE_POINT, HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT},
};

// These streams are started through the compound calls and use the compounds slot array, so their
// HXP ids must not be mixed with the plain stream ids above.
const stream_map_t kPublicCompounds[] = {
    {OVREN_STREAM_USER_POSITION_GUIDE, HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ},
    {OVREN_STREAM_WEARABLE_CONSUMER, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER},
    {OVREN_STREAM_WEARABLE_ADVANCED, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED},
};

// The two LEGACY internal ids have no row here, so looking them up gives 0;
// legacy_internal_stream_supported answers for them instead.
const stream_map_t kInternalStreams[] = {
    {OVREN_INTERNAL_STREAM_CUSTOM, HXP_STREAM_ENUM_CUSTOM},
    {OVREN_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_ROTATION, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION},
    {OVREN_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_POSITION, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION},
    {OVREN_INTERNAL_STREAM_MULTIPLE_FACES, HXP_STREAM_ENUM_MULTIPLE_FACES},
    {OVREN_INTERNAL_STREAM_IMAGE_COLLECTION, HXP_STREAM_ENUM_IMAGE_COLLECTION},
    {OVREN_INTERNAL_STREAM_WEARABLE_LIMITED_IMAGE, HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE},
    {OVREN_INTERNAL_STREAM_SECONDARY_CAMERA_IMAGE, HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE},
    {OVREN_INTERNAL_STREAM_PROXIMITY_DATA_COLLECTION, HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION},
    {OVREN_INTERNAL_STREAM_WEARABLE_ENTRANCE_PUPIL_POSITION, HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION},
    {OVREN_INTERNAL_STREAM_PRIMARY_CAMERA_IMAGE, HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE},
    {OVREN_INTERNAL_STREAM_WEARABLE_DIAGNOSTICS_IMAGE, HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE},
    {OVREN_INTERNAL_STREAM_WEARABLE_IMAGE, HXP_STREAM_ENUM_WEARABLE_IMAGE},
};

// Linear search in which the first matching row wins. An id without a row gives 0, which the rest
// of the code treats as no stream: the support tests refuse it and subscribe_slot rejects it as an
// invalid parameter. A real HXP id of 0 therefore could not be mapped.
template <size_t N>
uint32_t map_id(const stream_map_t (&table)[N], int32_t from) {
  for (const stream_map_t& entry : table) {
    if (entry.from == from) return entry.to;
  }
  return 0;
}

/* ---- capability lists ---- */

template <size_t N>
bool listed(const uint32_t (&values)[N], int32_t count, uint32_t id) {
  // The count comes from the runtime's answer and is not taken at face value: a negative one means
  // an empty list, and one above the array size is cut to N. With a 32-entry array, a count of 40
  // reads 32 entries and a count of 3 reads three.
  if (count < 0) return false;
  size_t n = static_cast<size_t>(count) < N ? static_cast<size_t>(count) : N;
  for (size_t i = 0; i < n; ++i) {
    if (values[i] == id) return true;
  }
  return false;
}

// Property ids index the device's slot tables, so an id the runtime lists
// beyond them is never offered.
bool property_listed(const hxp_property_list_t& list, uint32_t property) {
  return property < HXP_PROPERTYCOUNT && listed(list.values, list.count, property);
}

// Module stream types the legacy capability tests ask for.
constexpr uint32_t kModuleGaze = 1;
constexpr uint32_t kModuleInternal0 = 2;
constexpr uint32_t kModuleInternal1 = 3;
constexpr uint32_t kModulePresence = 4;
constexpr uint32_t kModuleWearable = 5;
constexpr uint32_t kModuleCustom = 7;
constexpr uint32_t kModuleDiagnosticsImage = 8;
constexpr uint32_t kModuleSyncport = 9;
constexpr uint32_t kModuleHeadPose = 10;
constexpr uint32_t kModuleImageCollection = 11;
constexpr uint32_t kModuleCustomAlternative = 12;
// Marks a stream without a legacy module; legacy_stream_supported then answers false without
// asking the backend.
constexpr uint32_t kModuleNone = 0;

// Several public streams share one module: the five gaze and eye streams map to kModuleGaze, so a
// legacy device supports them together or not at all. Streams that fall to the default, such as
// OVREN_STREAM_WEARABLE_ADVANCED, count as unsupported there.
uint32_t legacy_module_stream(int32_t stream) {
  switch (stream) {
    case OVREN_STREAM_GAZE_POINT:
    case OVREN_STREAM_GAZE_ORIGIN:
    case OVREN_STREAM_EYE_POSITION_NORMALIZED:
    case OVREN_STREAM_GAZE_DATA:
    case OVREN_STREAM_RESPONSIVE_GAZE_POINT:
      return kModuleGaze;
    case OVREN_STREAM_USER_PRESENCE:
      return kModulePresence;
    case OVREN_STREAM_HEAD_POSE:
      return kModuleHeadPose;
    case OVREN_STREAM_DIGITAL_SYNCPORT:
      return kModuleSyncport;
    case OVREN_STREAM_DIAGNOSTICS_IMAGE:
      return kModuleDiagnosticsImage;
    case OVREN_STREAM_WEARABLE_CONSUMER:
      return kModuleWearable;
    default:
      return kModuleNone;
  }
}

/* ---- forwarding ---- */

ovren_device_t* as_device(void* context) { return static_cast<ovren_device_t*>(context); }

// Validity and flag bytes are read as the bytes they are: a runtime may send
// any value.
uint8_t raw_byte(const bool& flag) {
  // Loading a bool whose byte is neither 0 nor 1 is undefined in C++, so the byte is copied out
  // without evaluating the flag. The parameter must stay a reference, since passing by value would
  // load the bool at the call.
  uint8_t value;
  memcpy(&value, &flag, 1);
  return value;
}

// Folds any nonzero byte to 1, so a byte of 2 or 255 reaches the subscriber as 1.
int32_t validity_from_bool(const bool& flag) { return raw_byte(flag) != 0 ? 1 : 0; }

// Gives the float's bit pattern, not its rounded value: 1.0f becomes 0x3F800000. A subscriber has
// to reinterpret the field as a float to get the number back.
uint32_t bits_of(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

void copy3(float* out, const hxp_point3_t& p) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

void copy2(float* out, const hxp_point2_t& p) {
  out[0] = p.x;
  out[1] = p.y;
}

// Makes a runtime count fit for indexing a fixed array. With a capacity of 4, a count of -1 gives
// 0, 3 stays 3 and 9 gives 4; entries past the capacity are dropped without an error.
uint32_t clamp_count(int32_t count, uint32_t capacity) {
  if (count < 0) return 0;
  return static_cast<uint32_t>(count) < capacity ? static_cast<uint32_t>(count) : capacity;
}

// Calls the slot's callback with the record under the callback lock; with
// a started id, only when the slot was started on that id.
template <typename Record>
void deliver(ovren_device_t* device, const device_stream_slot_t& slot, const Record& record, uint32_t started_id = 0) {
  // The lock is held while the callback runs, so another thread that unsubscribes waits until the
  // call has returned. A slow callback holds up every subscribe, unsubscribe and delivery on the
  // same device.
  sif_scoped_lock lock(device->callback_lock);
  // The started id keeps a slot from being fed by the wrong source. A consumer slot started on its
  // own compound has a different id from WEARABLE, so a WEARABLE package passes it by.
  if (!slot.callback || (started_id != 0 && slot.id != started_id)) return;
  // Slots store a generic function pointer, which is cast back to the type that takes this record.
  // The Record type chosen by the forwarder must match what the subscriber of that slot
  // registered, as nothing checks it at run time.
  reinterpret_cast<void (*)(const Record*, void*)>(slot.callback)(&record, slot.user_data);
}

// Lets a forwarder skip building a record nobody wants. The answer can be out of date as soon as
// the lock is released, so deliver tests the callback again before it calls.
bool slot_has_callback(ovren_device_t* device, const device_stream_slot_t& slot) {
  sif_scoped_lock lock(device->callback_lock);
  return slot.callback != nullptr;
}

// Works for any record with these field names: gaze origin, normalized eye position and the user
// position guide. Coordinates are copied even when the eye is marked invalid, so a reader must
// look at the validity first.
template <typename Eyes>
void fill_eyes(ovren_device_t* device, const hxp_stream_eyes_t& p, Eyes* r) {
  r->timestamp_us = device_system_time(device, p.timestamp_us);
  r->left_validity = validity_from_bool(p.left_validity);
  copy3(r->left_xyz, p.left);
  r->right_validity = validity_from_bool(p.right_validity);
  copy3(r->right_xyz, p.right);
}

// Custom streams have their own slot array, searched by custom_stream_id, because many of them
// arrive under the single HXP id CUSTOM. The lock covers both the search and the call, so the
// matched slot cannot be changed in between.
void forward_custom_stream(ovren_device_t* device, const hxp_stream_custom_t& p) {
  ovren_custom_stream_data_t record{};
  record.custom_stream_id = p.custom_stream_id;
  // Only the size and the pointer are handed on; the payload itself stays in the runtime's
  // package.
  record.data_size = p.payload.size;
  record.data = p.payload.data;
  sif_scoped_lock lock(device->callback_lock);
  int32_t used = device->callbacks.custom_stream_count;
  // Bounds the search by the array size even if the stored count is larger; a negative count makes
  // the loop run zero times.
  if (used > DEVICE_CUSTOM_STREAM_SLOTS) used = DEVICE_CUSTOM_STREAM_SLOTS;
  for (int32_t i = 0; i < used; ++i) {
    const device_custom_stream_slot_t& slot = device->callbacks.custom_streams[i];
    if (slot.custom_stream_id != p.custom_stream_id) continue;
    if (slot.callback) {
      reinterpret_cast<void (*)(const ovren_custom_stream_data_t*, void*)>(slot.callback)(&record, slot.user_data);
    }
    // The first slot with this id ends the search, even when its callback is null, so at most one
    // callback gets the package.
    return;
  }
}

void forward_head_pose_stream(ovren_device_t* device, const hxp_stream_headpose_t& p) {
  ovren_head_pose_t record{};
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  record.position_validity = validity_from_bool(p.position_validity);
  // Values marked invalid are left at the zeros the record started with, instead of passing on
  // whatever the runtime sent. Rotation is decided axis by axis, so one axis can be zeroed while
  // the other two carry data.
  if (record.position_validity) copy3(record.position_xyz, p.position);
  for (int axis = 0; axis < 3; ++axis) {
    record.rotation_validity_xyz[axis] = validity_from_bool(p.rotation_validity[axis]);
    if (record.rotation_validity_xyz[axis]) record.rotation_xyz[axis] = p.rotation[axis];
  }
  deliver(device, device->callbacks.streams[HXP_STREAM_ENUM_HEADPOSE], record);
}

// Serves the plain and the responsive gaze point, which share a payload layout; the stream id only
// selects the slot.
void forward_gaze_point(ovren_device_t* device, const hxp_stream_gaze_point_t& p, uint32_t stream) {
  ovren_gaze_point_t record{};
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  record.validity = validity_from_bool(p.validity);
  copy2(record.position_xy, p.position);
  deliver(device, device->callbacks.streams[stream], record);
}

void forward_gaze_data_stream(ovren_device_t* device, const hxp_stream_advanced_gaze_t& p) {
  ovren_gaze_data_t record{};
  // The record carries both clocks: the device's own timestamp unchanged, and the same instant put
  // through device_system_time.
  record.device_timestamp_us = p.timestamp_us;
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  // One conversion for both eyes, so left and right cannot drift apart. The point between groups 3
  // and 4 is copied without a validity of its own.
  auto eye = [](const hxp_advanced_gaze_eye_t& in, ovren_gaze_data_eye_t* out) {
    out->group_1_validity = validity_from_bool(in.validity_1);
    copy3(out->group_1_xyz, in.vector_1);
    out->group_2_validity = validity_from_bool(in.validity_2);
    copy3(out->group_2_xyz, in.vector_2);
    out->group_3_validity = validity_from_bool(in.validity_3);
    copy3(out->group_3_xyz, in.vector_3);
    copy2(out->position_xy, in.point);
    out->group_4_validity = validity_from_bool(in.validity_4);
    copy3(out->group_4_xyz, in.vector_4);
    out->group_5_validity = validity_from_bool(in.validity_5);
    // Handed on as raw bits, see bits_of, while the vectors above are copied as floats.
    out->group_5_value = bits_of(in.value_5);
  };
  eye(p.left, &record.left);
  eye(p.right, &record.right);
  deliver(device, device->callbacks.streams[HXP_STREAM_ENUM_ADVANCED_GAZE], record);
}

void forward_image_collection_stream(ovren_device_t* device, const hxp_stream_image_collection_t& p) {
  const device_stream_slot_t& slot = device->callbacks.streams[HXP_STREAM_ENUM_IMAGE_COLLECTION];
  // The casts let a single upper bound catch negative counts as well: -1 becomes 4294967295 and
  // fails the test below.
  uint32_t first_count = static_cast<uint32_t>(p.first_count);
  uint32_t second_count = static_cast<uint32_t>(p.second_count);
  // An oversized count rejects the whole package rather than being clamped as in the other
  // forwarders. The test comes before the subscriber check, so the error is logged even when
  // nobody listens.
  if (first_count > OVREN_IMAGE_COLLECTION_FIRST_CAPACITY || second_count > OVREN_IMAGE_COLLECTION_SECOND_CAPACITY) {
    log_api_error(device->api, OVREN_ERROR_INTERNAL, __FILE__, "forward_image_collection_stream", __LINE__);
    return;
  }
  if (!slot_has_callback(device, slot)) return;
  ovren_image_collection_t record{};
  record.device_timestamp_us = p.timestamp_us;
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  memcpy(record.values_1, p.values_1, sizeof record.values_1);
  record.first_count = first_count;
  for (uint32_t i = 0; i < first_count; ++i) {
    // The copy below takes its length from the destination element, so this must hold for it to
    // read exactly one source row. A change to either layout then stops the build instead of
    // shifting fields.
    static_assert(sizeof(ovren_image_collection_first_t) == sizeof(p.first[0]), "nine 32-bit words");
    memcpy(&record.first[i], p.first[i], sizeof record.first[i]);
  }
  memcpy(record.values_2, p.values_2, sizeof record.values_2);
  record.second_count = second_count;
  for (uint32_t i = 0; i < second_count; ++i) {
    static_assert(sizeof(ovren_image_collection_second_t) == sizeof(p.second[0]), "four 32-bit words");
    memcpy(&record.second[i], p.second[i], sizeof record.second[i]);
  }
  record.image_size = p.image.size;
  // The record holds the address of the image in the runtime's package, not a copy of the pixels.
  record.image_data = reinterpret_cast<uintptr_t>(p.image.data);
  deliver(device, slot, record);
}

// Shared by the low-frequency head position and head rotation streams; the caller's stream id
// decides which slot receives the vector.
void forward_head_vector(ovren_device_t* device, const hxp_stream_vector_t& p, uint32_t stream) {
  ovren_head_vector_t record{};
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  record.validity = validity_from_bool(p.validity);
  copy3(record.xyz, p.vector);
  deliver(device, device->callbacks.streams[stream], record);
}

void forward_multiple_faces_stream(ovren_device_t* device, const hxp_stream_multiple_faces_t& p) {
  const device_stream_slot_t& slot = device->callbacks.streams[HXP_STREAM_ENUM_MULTIPLE_FACES];
  if (!slot_has_callback(device, slot)) return;
  ovren_multiple_faces_t record{};
  record.device_timestamp_us = p.timestamp_us;
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  record.validity = validity_from_bool(p.validity);
  // face_count reports the clamped number, so a subscriber that loops up to it stays within the
  // faces that were really copied; later entries remain zero.
  uint32_t count = clamp_count(p.face_count, OVREN_MULTIPLE_FACES_CAPACITY);
  record.face_count = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    memcpy(record.faces[i].values, p.faces[i].values, sizeof record.faces[i].values);
    record.faces[i].value = p.faces[i].value;
    // Kinds 0 to 2 pass through and anything higher becomes 0, so a subscriber never sees a value
    // outside that range: 2 stays 2, 3 gives 0.
    record.faces[i].kind = p.faces[i].kind <= 2 ? static_cast<int32_t>(p.faces[i].kind) : 0;
  }
  deliver(device, slot, record);
}

// The package holds an array of two images, which the record spreads into first and second fields.
// As with other images, sizes and addresses are passed on without copying the pixels.
void forward_wearable_limited_image_stream(ovren_device_t* device, const hxp_stream_wearable_limited_image_t& p) {
  ovren_wearable_limited_image_t record{};
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  record.value = p.value;
  record.first_value_1 = p.images[0].value_1;
  record.first_value_2 = p.images[0].value_2;
  record.first_size = p.images[0].image.size;
  record.first_data = reinterpret_cast<uintptr_t>(p.images[0].image.data);
  record.second_value_1 = p.images[1].value_1;
  record.second_value_2 = p.images[1].value_2;
  record.second_size = p.images[1].image.size;
  record.second_data = reinterpret_cast<uintptr_t>(p.images[1].image.data);
  deliver(device, device->callbacks.streams[HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE], record);
}

void forward_wearable_foveated_gaze_stream(ovren_device_t* device, const hxp_stream_wearable_foveated_t& p) {
  ovren_wearable_foveated_gaze_t record{};
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  // States above 2 are reported as 0, the same rule as for the kind of a face.
  record.tracking_state = p.tracking_state <= 2 ? static_cast<int32_t>(p.tracking_state) : 0;
  copy3(record.xyz, p.vector_3);
  deliver(device, device->callbacks.streams[HXP_STREAM_ENUM_WEARABLE_FOVEATED], record);
}

void forward_diagnostics_image_stream(ovren_device_t* device, const hxp_stream_diagnostics_image_t& p) {
  ovren_diagnostics_image_t record{};
  record.device_timestamp_us = p.timestamp_us;
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  record.value_a = p.value_a;
  record.value_b = p.value_b;
  // The stored count is the clamped one and also bounds the copy loop, so it matches the number of
  // regions filled in.
  record.region_count = clamp_count(p.region_count, OVREN_DIAGNOSTICS_IMAGE_REGIONS);
  for (uint32_t i = 0; i < record.region_count; ++i) {
    static_assert(sizeof record.regions[0] == sizeof p.regions[0], "seven 32-bit words");
    memcpy(record.regions[i], &p.regions[i], sizeof record.regions[i]);
  }
  // The runtime counts kinds from 1 and the record from 0: 1, 2 and 3 become 0, 1 and 2. A kind of
  // 0 or above 3 also gives 0, so it cannot be told apart from kind 1.
  record.kind = (p.kind >= 1 && p.kind <= 3) ? static_cast<int32_t>(p.kind - 1) : 0;
  record.image_size = p.image.size;
  record.image_data = reinterpret_cast<uintptr_t>(p.image.data);
  deliver(device, device->callbacks.streams[HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE], record);
}

// Primary and secondary camera images share this layout. Fields 5 and 6 carry the image's size and
// address, the first four the package's values in order.
void forward_camera_image(ovren_device_t* device, const hxp_stream_camera_image_t& p, uint32_t stream) {
  ovren_camera_image_t record{};
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  record.field_1 = p.values[0];
  record.field_2 = p.values[1];
  record.field_3 = p.values[2];
  record.field_4 = p.values[3];
  record.field_5 = p.image.size;
  record.field_6 = reinterpret_cast<uintptr_t>(p.image.data);
  deliver(device, device->callbacks.streams[stream], record);
}

void forward_proximity_data_collection_stream(ovren_device_t* device, const hxp_stream_proximity_t& p) {
  ovren_proximity_data_t record{};
  record.device_timestamp_us = p.timestamp_us;
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  memcpy(record.values, p.values, sizeof record.values);
  deliver(device, device->callbacks.streams[HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION], record);
}

void forward_wearable_entrance_pupil_position_stream(ovren_device_t* device, const hxp_stream_eyes_t& p) {
  ovren_entrance_pupil_position_t record{};
  record.device_timestamp_us = p.timestamp_us;
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  // Unlike the other eye records, this one passes the validity byte on unchanged: a 2 stays 2
  // here, where validity_from_bool would give 1.
  record.left_validity = raw_byte(p.left_validity);
  copy3(record.left_xyz, p.left);
  record.right_validity = raw_byte(p.right_validity);
  copy3(record.right_xyz, p.right);
  deliver(device, device->callbacks.streams[HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION], record);
}

void forward_wearable_image(ovren_device_t* device, const hxp_stream_wearable_image_t& p, uint32_t stream) {
  ovren_wearable_image_t record{};
  record.device_timestamp_us = p.timestamp_us;
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  record.value_a = p.value_a;
  record.value_b = p.value_b;
  // Extra elements are dropped and a negative count gives none, while the image itself is still
  // delivered.
  record.element_count = clamp_count(p.element_count, OVREN_WEARABLE_IMAGE_ELEMENTS);
  for (uint32_t i = 0; i < record.element_count; ++i) {
    memcpy(record.elements[i], p.elements[i], sizeof record.elements[i]);
  }
  record.image_size = p.image.size;
  record.image_data = reinterpret_cast<uintptr_t>(p.image.data);
  deliver(device, device->callbacks.streams[stream], record);
}

/* ---- compounds ---- */

void fill_combined(ovren_wearable_combined_t* out, const bool& validity_8, const hxp_point3_t& group_8,
                   const bool& validity_9, const hxp_point3_t& group_9, const bool& validity_10, float value_10,
                   const bool& flag_11, const bool& flag_12) {
  // The flags come in as references so that their bytes reach raw_byte without being loaded as
  // bool. Callers pass nine values by position, and neighbouring ones share types, so a swapped
  // pair would still compile.
  out->group_8_validity = validity_from_bool(validity_8);
  copy3(out->group_8_xyz, group_8);
  out->group_9_validity = validity_from_bool(validity_9);
  copy3(out->group_9_xyz, group_9);
  out->group_10_validity = validity_from_bool(validity_10);
  out->group_10_value = bits_of(value_10);
  out->flag_11 = validity_from_bool(flag_11);
  out->flag_12 = validity_from_bool(flag_12);
}

// Groups 4 to 7 of the WEARABLE eye stand alike in the consumer and advanced
// records.
template <typename Out>
void wearable_groups_4_to_7(const hxp_wearable_eye_t& in, Out* out) {
  // The numbering shifts between the two sides: input groups 5 and 6 fill output groups 4 and 5,
  // and input group 4 ends up in the two flags.
  out->group_4_validity = validity_from_bool(in.validity_5);
  copy2(out->group_4_xy, in.point_5);
  out->group_5_validity = validity_from_bool(in.validity_6);
  copy2(out->group_5_xy, in.point_6);
  out->flag_6 = validity_from_bool(in.validity_4);
  // Turns a number into a flag: a value_4 of exactly 0.0 gives 1, while 0.3 gives 0. It does not
  // depend on validity_4, which is reported separately as flag_6.
  out->flag_7 = in.value_4 == 0.0f ? 1 : 0;
}

// Groups 1 to 3 stand alike in the WEARABLE and WEARABLE_ADVANCED eyes.
template <typename Eye>
void advanced_groups_1_to_3(const Eye& in, ovren_wearable_advanced_eye_t* out) {
  out->group_1_validity = validity_from_bool(in.validity_1);
  copy3(out->group_1_xyz, in.vector_1);
  out->group_2_validity = validity_from_bool(in.validity_2);
  copy3(out->group_2_xyz, in.vector_2);
  out->group_3_validity = validity_from_bool(in.validity_3);
  out->group_3_value = in.value_3;
}

// Together the two helpers fill groups 1 to 5 and both flags; they write separate fields, so their
// order does not matter.
void wearable_advanced_eye(const hxp_wearable_eye_t& in, ovren_wearable_advanced_eye_t* out) {
  advanced_groups_1_to_3(in, out);
  wearable_groups_4_to_7(in, out);
}

// The WEARABLE compound feeds the consumer and advanced slots that were
// started on it (the fallback of runtimes without the two compounds).
void forward_wearable_compound(ovren_device_t* device, const hxp_compound_wearable_t& p) {
  const uint32_t wearable = HXP_COMPOUND_STREAM_ENUM_WEARABLE;
  const device_stream_slot_t& consumer_slot = device->callbacks.compounds[HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER];
  const device_stream_slot_t& advanced_slot = device->callbacks.compounds[HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED];
  // Each slot is handled on its own, so one WEARABLE package can serve both subscribers, one of
  // them or neither.
  if (slot_has_callback(device, consumer_slot)) {
    ovren_wearable_consumer_data_t record{};
    record.timestamp_us = device_system_time(device, p.timestamp_us);
    wearable_groups_4_to_7(p.left, &record.left);
    wearable_groups_4_to_7(p.right, &record.right);
    // In this compound flag_1 is the validity that belongs to value, and flag_2 and flag_3 become
    // flag_11 and flag_12. In the consumer and advanced compounds the names are shifted by one.
    fill_combined(&record.combined, p.combined_validity_1, p.combined_1, p.combined_validity_2, p.combined_2, p.flag_1,
                  p.value, p.flag_2, p.flag_3);
    // Passing the WEARABLE id leaves out a slot that was started on its own compound, which gets
    // its data from that compound's packages.
    deliver(device, consumer_slot, record, wearable);
  }
  if (slot_has_callback(device, advanced_slot)) {
    ovren_wearable_advanced_data_t record{};
    record.device_timestamp_us = p.timestamp_us;
    record.timestamp_us = device_system_time(device, p.timestamp_us);
    wearable_advanced_eye(p.left, &record.left);
    wearable_advanced_eye(p.right, &record.right);
    fill_combined(&record.combined, p.combined_validity_1, p.combined_1, p.combined_validity_2, p.combined_2, p.flag_1,
                  p.value, p.flag_2, p.flag_3);
    deliver(device, advanced_slot, record, wearable);
  }
}

// The consumer and advanced compounds lay out both eyes and the combined
// groups alike; only the eye records differ.
template <typename Compound, typename Eye, typename Record>
void deliver_wearable_compound(ovren_device_t* device, uint32_t compound, const Compound& p, Eye eye, Record* record) {
  // The caller must have set the timestamps already, because this function ends by delivering the
  // record.
  eye(p.left, &record->left);
  eye(p.right, &record->right);
  fill_combined(&record->combined, p.validity_1, p.vector_1, p.validity_2, p.vector_2, p.validity_3, p.value_3,
                p.flag_1, p.flag_2);
  deliver(device, device->callbacks.compounds[compound], *record);
}

void forward_wearable_consumer_compound(ovren_device_t* device, const hxp_compound_wearable_consumer_t& p) {
  ovren_wearable_consumer_data_t record{};
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  // The consumer eye already uses flags for both last fields, so flag_7 is copied here rather than
  // worked out from a value as in wearable_groups_4_to_7.
  auto eye = [](const hxp_consumer_eye_t& in, ovren_wearable_consumer_eye_t* out) {
    out->group_4_validity = validity_from_bool(in.validity_1);
    copy2(out->group_4_xy, in.point_1);
    out->group_5_validity = validity_from_bool(in.validity_2);
    copy2(out->group_5_xy, in.point_2);
    out->flag_6 = validity_from_bool(in.flag_1);
    out->flag_7 = validity_from_bool(in.flag_2);
  };
  deliver_wearable_compound(device, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, p, eye, &record);
}

void forward_wearable_advanced_compound(ovren_device_t* device, const hxp_compound_wearable_advanced_t& p) {
  ovren_wearable_advanced_data_t record{};
  record.device_timestamp_us = p.timestamp_us;
  record.timestamp_us = device_system_time(device, p.timestamp_us);
  auto eye = [](const hxp_advanced_eye_t& in, ovren_wearable_advanced_eye_t* out) {
    advanced_groups_1_to_3(in, out);
    out->group_4_validity = validity_from_bool(in.validity_4);
    copy2(out->group_4_xy, in.point_4);
    out->group_5_validity = validity_from_bool(in.validity_5);
    copy2(out->group_5_xy, in.point_5);
    out->flag_6 = validity_from_bool(in.flag_1);
    out->flag_7 = validity_from_bool(in.flag_2);
  };
  deliver_wearable_compound(device, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED, p, eye, &record);
}

}  // namespace

/* ---- id maps ---- */

uint32_t public_stream_to_hxp_stream(int32_t stream) { return map_id(kPublicStreams, stream); }
uint32_t internal_stream_to_hxp_stream(int32_t internal_stream) { return map_id(kInternalStreams, internal_stream); }
uint32_t public_stream_to_hxp_compound(int32_t stream) { return map_id(kPublicCompounds, stream); }

/* ---- capability tests ---- */

bool device_property_readable(const ovren_device_t* device, uint32_t hxp_property) {
  return property_listed(device->connect_answer.readable_properties, hxp_property);
}

bool device_property_writable(const ovren_device_t* device, uint32_t hxp_property) {
  return property_listed(device->connect_answer.writable_properties, hxp_property);
}

bool device_property_notifiable(const ovren_device_t* device, uint32_t hxp_property) {
  // On a legacy device presence is offered as a module stream, so the property list is not
  // consulted for it. Other properties still go through the list below.
  if (device_is_legacy(device) && hxp_property == HXP_PROPERTY_ENUM_USER_PRESENCE) {
    return legacy_backend_stream_supported(device, kModulePresence);
  }
  return property_listed(device->connect_answer.notifiable_properties, hxp_property);
}

bool device_property_enumerable(const ovren_device_t* device, uint32_t hxp_property) {
  return property_listed(device->connect_answer.enumerable_properties, hxp_property);
}

bool device_command_supported(const ovren_device_t* device, uint32_t hxp_command) {
  const hxp_command_list_t& list = device->connect_answer.supported_commands;
  // Commands have no upper id bound here, unlike properties; being in the list is enough.
  return listed(list.values, list.count, hxp_command);
}

bool device_compound_supported(const ovren_device_t* device, uint32_t hxp_compound) {
  // Public ids that are not compounds map to 0, so device_stream_supported can pass the mapped id
  // without a check of its own. The test also keeps 0 from matching a zeroed list entry.
  if (hxp_compound == 0) return false;
  const hxp_compound_stream_list_t& list = device->connect_answer.supported_compound_streams;
  // The entries are structs rather than bare ids, so listed cannot search them; the same clamping
  // of the count is done here, with a negative count read as 0.
  int32_t n =
      list.count < 0 ? 0 : (list.count > HXP_COMPOUND_STREAM_CAPACITY ? HXP_COMPOUND_STREAM_CAPACITY : list.count);
  for (int32_t i = 0; i < n; ++i) {
    if (list.entries[i].compound_stream == hxp_compound) return true;
  }
  return false;
}

bool device_stream_supported(const ovren_device_t* device, int32_t stream) {
  // Legacy devices are answered wholly by the backend and never reach the lists below.
  if (device_is_legacy(device)) return legacy_stream_supported(device, stream);
  if (stream == OVREN_STREAM_USER_PRESENCE) {
    return device_property_notifiable(device, HXP_PROPERTY_ENUM_USER_PRESENCE);
  }
  uint32_t hxp_stream = public_stream_to_hxp_stream(stream);
  const hxp_stream_list_t& list = device->connect_answer.supported_streams;
  // A stream counts as supported if the device lists it directly, or as a compound in the next
  // test. An unmapped id must not be searched for, since 0 could match an empty entry.
  if (hxp_stream != 0 && listed(list.values, list.count, hxp_stream)) return true;
  if (device_compound_supported(device, public_stream_to_hxp_compound(stream))) return true;
  if (stream == OVREN_STREAM_WEARABLE_CONSUMER || stream == OVREN_STREAM_WEARABLE_ADVANCED) {
    // Both wearable streams can also be fed from the older WEARABLE compound, see
    // forward_wearable_compound, so a device that lists only that one still supports them.
    return device_compound_supported(device, HXP_COMPOUND_STREAM_ENUM_WEARABLE);
  }
  return false;
}

bool device_internal_stream_supported(const ovren_device_t* device, int32_t internal_stream) {
  if (device_is_legacy(device)) return legacy_internal_stream_supported(device, internal_stream);
  uint32_t hxp_stream = internal_stream_to_hxp_stream(internal_stream);
  const hxp_stream_list_t& list = device->connect_answer.supported_streams;
  return hxp_stream != 0 && listed(list.values, list.count, hxp_stream);
}

bool legacy_stream_supported(const ovren_device_t* device, int32_t stream) {
  uint32_t type = legacy_module_stream(stream);
  return type != kModuleNone && legacy_backend_stream_supported(device, type);
}

bool legacy_internal_stream_supported(const ovren_device_t* device, int32_t internal_stream) {
  switch (internal_stream) {
    case OVREN_INTERNAL_STREAM_LEGACY_0:
      return legacy_backend_stream_supported(device, kModuleInternal0);
    case OVREN_INTERNAL_STREAM_LEGACY_1:
      return legacy_backend_stream_supported(device, kModuleInternal1);
    case OVREN_INTERNAL_STREAM_CUSTOM:
      // Two module types can carry custom streams and either is enough; the second is asked only
      // when the first is not supported.
      return legacy_backend_stream_supported(device, kModuleCustom) ||
             legacy_backend_stream_supported(device, kModuleCustomAlternative);
    case OVREN_INTERNAL_STREAM_IMAGE_COLLECTION:
      return legacy_backend_stream_supported(device, kModuleImageCollection);
    default:
      return false;
  }
}

/* ---- subscriptions ---- */

namespace {

// Shared by plain and compound streams, which differ in slot array, start function and logging.
// The name is that of the public function, so log entries point to it rather than to this helper.
ovren_error_t subscribe_slot(ovren_device_t* device, device_stream_slot_t* slots, uint32_t slot_count, uint32_t id,
                             ovren_generic_callback_t callback, void* user_data,
                             hxp_error_enum_t (*start)(hxp_client_t*, uint32_t), bool log_connection_failure,
                             const char* name) {
  // Checked before the slot is touched, since id is used directly as an index: 0 is the unmapped
  // id and slot_count is one past the end.
  if (id == 0 || id >= slot_count) return OVREN_ERROR_INVALID_PARAMETER;
  // Held from the check to the filling of the slot, so two threads cannot both find it empty. A
  // package that arrives on another thread during the start waits in deliver until the callback is
  // stored.
  sif_scoped_lock lock(device->callback_lock);
  device_stream_slot_t& slot = slots[id];
  if (slot.callback) return log_device_error(device, OVREN_ERROR_ALREADY_SUBSCRIBED, __FILE__, name, __LINE__);
  ovren_error_t error = hxp_error_to_ovren_error(start(device->client, id));
  if (error == OVREN_ERROR_CONNECTION_FAILED) {
    // Kept for the next reconnect, which starts every filled slot.
    if (log_connection_failure) log_device_error(device, error, __FILE__, name, __LINE__);
    // The caller is told that the subscription succeeded although no data flows until the
    // connection is back. Any other error leaves the slot empty, so the caller can try again.
    error = OVREN_ERROR_NO_ERROR;
  }
  if (error == OVREN_ERROR_NO_ERROR) {
    slot.callback = callback;
    slot.user_data = user_data;
    slot.id = id;
  }
  return log_device_error(device, error, __FILE__, name, __LINE__);
}

ovren_error_t unsubscribe_slot(ovren_device_t* device, device_stream_slot_t* slots, uint32_t slot_count, uint32_t id,
                               hxp_error_enum_t (*stop)(hxp_client_t*, uint32_t), bool log_connection_failure,
                               const char* name) {
  if (id == 0 || id >= slot_count) return OVREN_ERROR_INVALID_PARAMETER;
  sif_scoped_lock lock(device->callback_lock);
  device_stream_slot_t& slot = slots[id];
  if (!slot.callback) return log_device_error(device, OVREN_ERROR_NOT_SUBSCRIBED, __FILE__, name, __LINE__);
  // A slot may have been started on another id than its index, such as a consumer slot on
  // WEARABLE, and the runtime has to be told to stop that one. Read it before the slot is cleared.
  uint32_t started = slot.id ? slot.id : id;
  // Cleared before the stop call, so the callback is gone whatever the runtime answers; a failed
  // stop does not bring the subscription back.
  memset(&slot, 0, sizeof slot);
  ovren_error_t error = hxp_error_to_ovren_error(stop(device->client, started));
  if (error == OVREN_ERROR_CONNECTION_FAILED) {
    if (log_connection_failure) log_device_error(device, error, __FILE__, name, __LINE__);
    // With the connection lost there is nothing left to stop, and the empty slot will not be
    // started again on reconnect, so the caller sees success.
    error = OVREN_ERROR_NO_ERROR;
  }
  return log_device_error(device, error, __FILE__, name, __LINE__);
}

}  // namespace

ovren_error_t device_stream_subscribe(ovren_device_t* device, uint32_t hxp_stream, ovren_generic_callback_t callback,
                                      void* user_data) {
  // HXP_STREAMCOUNT must match the size of the streams array, as it is the only bound on the
  // index. True asks for lost connections to be logged; the compound variants pass false.
  return subscribe_slot(device, device->callbacks.streams, HXP_STREAMCOUNT, hxp_stream, callback, user_data,
                        hxp_client_stream_start, true, "device_stream_subscribe");
}

ovren_error_t device_stream_unsubscribe(ovren_device_t* device, uint32_t hxp_stream) {
  return unsubscribe_slot(device, device->callbacks.streams, HXP_STREAMCOUNT, hxp_stream, hxp_client_stream_stop, true,
                          "device_stream_unsubscribe");
}

ovren_error_t device_compound_stream_subscribe(ovren_device_t* device, uint32_t hxp_compound,
                                               ovren_generic_callback_t callback, void* user_data) {
  return subscribe_slot(device, device->callbacks.compounds, HXP_COMPOUNDSTREAMCOUNT, hxp_compound, callback, user_data,
                        hxp_client_compound_stream_start, false, "device_compound_stream_subscribe");
}

ovren_error_t device_compound_stream_unsubscribe(ovren_device_t* device, uint32_t hxp_compound) {
  return unsubscribe_slot(device, device->callbacks.compounds, HXP_COMPOUNDSTREAMCOUNT, hxp_compound,
                          hxp_client_compound_stream_stop, false, "device_compound_stream_unsubscribe");
}

/* ---- package callbacks ---- */

void device_stream_callback(uint32_t hxp_stream, const hxp_stream_union_t* package, void* context) {
  ovren_device_t* device = as_device(context);
  // The context is the device pointer; without it or a package there is nothing to forward, and
  // the call is dropped silently.
  if (!device || !package) return;
  // The id tells which union member is filled, so each case must read the member that belongs to
  // it; another one would misread the bytes. Ids without a case are ignored, which lets a runtime
  // send streams this code does not know.
  switch (hxp_stream) {
    case HXP_STREAM_ENUM_CUSTOM:
      forward_custom_stream(device, package->custom);
      break;
    case HXP_STREAM_ENUM_HEADPOSE:
      forward_head_pose_stream(device, package->headpose);
      break;
    case HXP_STREAM_ENUM_GAZE_POINT:
    case HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT:
      forward_gaze_point(device, package->gaze_point, hxp_stream);
      break;
    case HXP_STREAM_ENUM_GAZE_ORIGIN: {
      ovren_gaze_origin_t record{};
      fill_eyes(device, package->eyes, &record);
      // The id can index the slot array directly because the case label has already fixed its
      // value.
      deliver(device, device->callbacks.streams[hxp_stream], record);
      break;
    }
    case HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED: {
      ovren_eye_position_normalized_t record{};
      fill_eyes(device, package->eyes, &record);
      deliver(device, device->callbacks.streams[hxp_stream], record);
      break;
    }
    case HXP_STREAM_ENUM_ADVANCED_GAZE:
      forward_gaze_data_stream(device, package->advanced_gaze);
      break;
    case HXP_STREAM_ENUM_IMAGE_COLLECTION:
      forward_image_collection_stream(device, package->image_collection);
      break;
    case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION:
    case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION:
      forward_head_vector(device, package->vector, hxp_stream);
      break;
    case HXP_STREAM_ENUM_MULTIPLE_FACES:
      forward_multiple_faces_stream(device, package->multiple_faces);
      break;
    case HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
      forward_wearable_limited_image_stream(device, package->wearable_limited_image);
      break;
    case HXP_STREAM_ENUM_WEARABLE_FOVEATED:
      forward_wearable_foveated_gaze_stream(device, package->wearable_foveated);
      break;
    case HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE:
      forward_diagnostics_image_stream(device, package->diagnostics_image);
      break;
    case HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
    case HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
      forward_camera_image(device, package->camera_image, hxp_stream);
      break;
    case HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION:
      forward_proximity_data_collection_stream(device, package->proximity);
      break;
    case HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION:
      forward_wearable_entrance_pupil_position_stream(device, package->eyes);
      break;
    case HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
    case HXP_STREAM_ENUM_WEARABLE_IMAGE:
      forward_wearable_image(device, package->wearable_image, hxp_stream);
      break;
    default:
      break;
  }
}

void device_compound_stream_callback(uint32_t hxp_compound, const hxp_compound_stream_union_t* package, void* context) {
  ovren_device_t* device = as_device(context);
  if (!device || !package) return;
  switch (hxp_compound) {
    case HXP_COMPOUND_STREAM_ENUM_WEARABLE:
      forward_wearable_compound(device, package->wearable);
      break;
    case HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ: {
      ovren_user_position_guide_t record{};
      // The guide uses the same two-eye layout as the gaze origin, so fill_eyes serves it too;
      // only the slot array differs.
      fill_eyes(device, package->user_position_guide_xyz, &record);
      deliver(device, device->callbacks.compounds[hxp_compound], record);
      break;
    }
    case HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER:
      forward_wearable_consumer_compound(device, package->wearable_consumer);
      break;
    case HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED:
      forward_wearable_advanced_compound(device, package->wearable_advanced);
      break;
    default:
      break;
  }
}
