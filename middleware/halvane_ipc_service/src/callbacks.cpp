// The module's subscriber callbacks: each report becomes one pooled HXP
// message on the device's subscription queue.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hxis_callbacks.h"
#include "hxis_device.h"
#include "hxis_device_state.h"
#include "hxis_log.h"
#include "hxis_queues.h"
#include "hxis_subscriptions.h"
#include "hxis_usage.h"
#include "platform/text.h"

// Needs a variable named device in scope, non-null, since it takes both the logger and the line's
// id from it. Fill functions that log therefore name that parameter, and the others leave it out.
#define DLOG(level, ...) HXIS_LOG(&device->logger, (level), device->unique_device_id, __VA_ARGS__)

// Contract of the fill functions below: write payload into message and return true, or return
// false to have the message dropped. The payload is used only during the call, so anything the
// message is to keep must be copied.
template <typename Payload>
using fill_t = bool (*)(device_t* device, hxp_message_t* message, Payload payload);

// The common path of the reports: take a message from the device's pool, let fill write it, then
// queue it and wake the sender. Runs on the thread that called the callback and returns with the
// message queued, cached or given back. Each early exit after the acquire must release the entry,
// or the pool loses it. An empty pool costs this one report and a warning.
template <typename Payload>
static void perform_subscription_callback(device_t* device, bool is_property, fill_t<Payload> fill, Payload payload) {
  if (!device || !fill) return;
  client_message_t entry;
  if (!message_pool_acquire_client_message(&device->message_pool, &entry)) {
    DLOG(HXIS_LEVEL_WARNING, "Failed to allocate message from message pool");
    return;
  }
  if (!fill(device, entry.message, payload)) {
    // The fill may have failed halfway, with a block already attached to the message; the release
    // is what disposes of both.
    message_pool_release_client_message(&device->message_pool, &entry);
    return;
  }
  if (is_property &&
      property_cache_store(&device->property_cache, &entry.message->operation_union.property_notification)) {
    // A first value only waits in the cache for the notification start.
    message_pool_release_client_message(&device->message_pool, &entry);
    return;
  }
  // Queued first and signalled second, so that a sender woken by the event finds the entry. From
  // here on the entry belongs to the queue and must not be touched or released here.
  circular_buffer_write(&device->subscription_queue, &entry);
  device_signal_service_event(device, SERVICE_EVENT_SUBSCRIPTION_SEND);
}

// Marks the message as a stream package of kind id and returns its union for filling. The caller
// must write the member that belongs to id, since the reader can tell the members apart only by
// these two tags.
static hxp_stream_union_t& stream(hxp_message_t* message, uint32_t id) {
  message->operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  message->operation_union.stream_package.stream_enum = id;
  return message->operation_union.stream_package.stream_union;
}

// The same for compound packages, which have an operation and a set of ids of their own: an id
// from the stream enum would be taken for something else here.
static hxp_compound_stream_union_t& compound(hxp_message_t* message, uint32_t id) {
  message->operation_enum = HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE;
  message->operation_union.compound_stream_package.compound_stream_enum = id;
  return message->operation_union.compound_stream_package.compound_stream_union;
}

// The same for property notifications. perform_subscription_callback hands this part of the
// message to the property cache, so property reports have to be built through here.
static hxp_property_union_t& property(hxp_message_t* message, uint32_t id) {
  message->operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  message->operation_union.property_notification.property_enum = id;
  return message->operation_union.property_notification.property_union;
}

// Takes three consecutive floats as x, y and z; in must point to at least three.
static void point3(hxp_point3_t& out, const float* in) { out = {in[0], in[1], in[2]}; }

// Copies module-owned bytes into a block the message owns.
static bool copy_data(device_t* device, const void* data, uint64_t size, const void** out, const char* failed) {
  // The message is sent from the queue after the callback has returned, so it cannot go on
  // pointing at the module's bytes. The block comes from the device's allocator and goes with the
  // message.
  const ovren_custom_alloc_t* alloc = device_allocator(device);
  void* copy = alloc->malloc_func(alloc->mem_context, size);
  // On failure *out stays as it was and the caller returns false, which drops the whole message
  // instead of sending a size without bytes.
  if (!copy) {
    DLOG(HXIS_LEVEL_ERROR, "%s", failed);
    return false;
  }
  std::memcpy(copy, data, size);
  *out = copy;
  return true;
}

// An image's bytes: copied when it has any.
static bool copy_image(device_t* device, hxp_image_blob_t& out, uint64_t size, const void* data,
                       const char* failed = "MEMORY ALLOCATION FAILED") {
  // The size is set even when it is 0; in that case neither the allocator nor data is touched, so
  // data may be null.
  out.size = size;
  return size == 0 || copy_data(device, data, size, &out.data, failed);
}

// ---- streams ----

static void fill_gaze_point(hxp_stream_gaze_point_t& out, const platmod_gaze_point_t* record) {
  // The module's validity is a number, the message's a truth value: 1 is valid, and 0, 2 or
  // anything else is not. The position is copied either way, so a reader has to look at validity
  // first.
  out.timestamp_us = record->timestamp_us;
  out.validity = record->validity == 1;
  out.position = {record->x, record->y};
}

// Shares its name with the helper above. The fill_t parameter of perform_subscription_callback
// selects this overload, because it is the one that returns bool and takes three parameters.
static bool fill_gaze_point(device_t*, hxp_message_t* message, const platmod_gaze_point_t* record) {
  fill_gaze_point(stream(message, HXP_STREAM_ENUM_GAZE_POINT).gaze_point, record);
  return true;
}

// Same record and same union member as the plain gaze point; the stream id alone tells the two
// apart.
static bool fill_responsive_gaze_point(device_t*, hxp_message_t* message, const platmod_gaze_point_t* record) {
  fill_gaze_point(stream(message, HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT).gaze_point, record);
  return true;
}

// Validity words mean valid when they equal 1, or, where any_nonzero is set,
// when they are not 0.
static void fill_eyes(hxp_stream_eyes_t& out, const platmod_gaze_origin_t* record, bool any_nonzero = false) {
  // Each eye has its own validity and both points are copied regardless, so one eye can be valid
  // while the other is not.
  out.timestamp_us = record->timestamp_us;
  out.left_validity = any_nonzero ? record->left_validity != 0 : record->left_validity == 1;
  point3(out.left, record->left_xyz);
  out.right_validity = any_nonzero ? record->right_validity != 0 : record->right_validity == 1;
  point3(out.right, record->right_xyz);
}

// Uses the strict rule of fill_eyes: a validity of 2 counts as invalid here.
static bool fill_gaze_origin(device_t*, hxp_message_t* message, const platmod_gaze_origin_t* record) {
  fill_eyes(stream(message, HXP_STREAM_ENUM_GAZE_ORIGIN).eyes, record);
  return true;
}

// Takes a platmod_gaze_origin_t although its callback is declared with another record name. That
// compiles only while both names mean the same type, since function pointers with different
// parameter types do not convert.
static bool fill_eye_position_normalized(device_t*, hxp_message_t* message, const platmod_gaze_origin_t* record) {
  fill_eyes(stream(message, HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED).eyes, record);
  return true;
}

// Same eye layout again, but sent as a compound package, so it goes through compound() and an id
// of that enum.
static bool fill_user_position_guide(device_t*, hxp_message_t* message, const platmod_user_position_guide_t* record) {
  fill_eyes(compound(message, HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ).user_position_guide_xyz, record);
  return true;
}

static bool fill_wearable_entrance_pupil_position(device_t*, hxp_message_t* message,
                                                  const platmod_wearable_entrance_pupil_position_t* record) {
  // The one user of the loose rule: any validity other than 0 counts as valid, so a 2 passes here
  // and fails in the other eye streams.
  fill_eyes(stream(message, HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION).eyes, record, true);
  return true;
}

// Position and rotation share this record and this union member; the two callers below differ in
// the stream id.
static void fill_head_vector(hxp_stream_vector_t& out, const platmod_low_freq_head_vector_t* record) {
  out.timestamp_us = record->timestamp_us;
  out.validity = record->validity == 1;
  point3(out.vector, record->xyz);
}

static bool fill_low_frequency_head_position(device_t*, hxp_message_t* message,
                                             const platmod_low_freq_head_vector_t* record) {
  fill_head_vector(stream(message, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION).vector, record);
  return true;
}

static bool fill_low_frequency_head_rotation(device_t*, hxp_message_t* message,
                                             const platmod_low_freq_head_vector_t* record) {
  fill_head_vector(stream(message, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION).vector, record);
  return true;
}

static bool fill_proximity_data_collection(device_t*, hxp_message_t* message, const platmod_proximity_data_t* record) {
  auto& out = stream(message, HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION).proximity;
  out.timestamp_us = record->timestamp_us;
  // The length is that of the message's array, so the record's array must be at least as large.
  std::memcpy(out.values, record->values, sizeof out.values);
  return true;
}

// Position has one validity for all three axes, rotation one for each axis. A single bad rotation
// axis thus leaves the other two usable.
static bool fill_head_pose(device_t*, hxp_message_t* message, const platmod_head_pose_t* record) {
  auto& out = stream(message, HXP_STREAM_ENUM_HEADPOSE).headpose;
  out.timestamp_us = record->timestamp_us;
  out.position_validity = record->position_validity == 1;
  // Copied only when valid, unlike the rotation below, whose numbers are copied whatever their
  // validity.
  if (out.position_validity) point3(out.position, record->position_xyz);
  for (int i = 0; i < 3; ++i) {
    out.rotation_validity[i] = record->rotation_validity_xyz[i] == 1;
    out.rotation[i] = record->rotation_xyz[i];
  }
  return true;
}

// The message numbers its slots where the record names them: 1 gaze origin, 2 position in the
// track box, 3 gaze point, 4 eyeball center, 5 pupil diameter. Several slots have the same type,
// so a swapped pair would still compile and silently deliver wrong values.
static void remap_gaze_data_eye(hxp_advanced_gaze_eye_t* hxp_eye, const platmod_advanced_gaze_eye_t* platmod_eye) {
  if (!hxp_eye || !platmod_eye) return;
  hxp_eye->validity_1 = platmod_eye->gaze_origin_validity == 1;
  point3(hxp_eye->vector_1, platmod_eye->gaze_origin);
  hxp_eye->validity_2 = platmod_eye->eye_position_validity == 1;
  point3(hxp_eye->vector_2, platmod_eye->eye_position_in_track_box);
  hxp_eye->validity_3 = platmod_eye->gaze_point_validity == 1;
  point3(hxp_eye->vector_3, platmod_eye->gaze_point_3d);
  // Slot 3 holds the gaze point twice, in 3D as vector_3 and in 2D here; validity_3 covers both.
  hxp_eye->point = {platmod_eye->gaze_point_2d[0], platmod_eye->gaze_point_2d[1]};
  hxp_eye->validity_4 = platmod_eye->eyeball_center_validity == 1;
  point3(hxp_eye->vector_4, platmod_eye->eyeball_center);
  hxp_eye->validity_5 = platmod_eye->pupil_validity == 1;
  hxp_eye->value_5 = platmod_eye->pupil_diameter;
}

// One timestamp serves both eyes; each eye keeps its own set of validities.
static bool fill_advanced_gaze(device_t*, hxp_message_t* message, const platmod_advanced_gaze_t* record) {
  auto& out = stream(message, HXP_STREAM_ENUM_ADVANCED_GAZE).advanced_gaze;
  out.timestamp_us = record->timestamp_us;
  remap_gaze_data_eye(&out.left, &record->left);
  remap_gaze_data_eye(&out.right, &record->right);
  return true;
}

// The slots differ from those of the advanced gaze: 1 and 2 are vectors (origin, direction), 3 and
// 4 single numbers (pupil diameter, openness), 5 and 6 points in the plane. Each has its own
// validity, and values are copied even when it is false.
static void remap_wearable_eye(hxp_wearable_eye_t* hxp_eye, const platmod_wearable_eye_t* platmod_eye) {
  if (!hxp_eye || !platmod_eye) return;
  hxp_eye->validity_1 = platmod_eye->gaze_origin_validity == 1;
  point3(hxp_eye->vector_1, platmod_eye->gaze_origin);
  hxp_eye->validity_2 = platmod_eye->gaze_direction_validity == 1;
  point3(hxp_eye->vector_2, platmod_eye->gaze_direction);
  hxp_eye->validity_3 = platmod_eye->pupil_diameter_validity == 1;
  hxp_eye->value_3 = platmod_eye->pupil_diameter;
  hxp_eye->validity_4 = platmod_eye->eye_openness_validity == 1;
  hxp_eye->value_4 = platmod_eye->eye_openness;
  hxp_eye->validity_5 = platmod_eye->pupil_position_validity == 1;
  hxp_eye->point_5 = {platmod_eye->pupil_position[0], platmod_eye->pupil_position[1]};
  hxp_eye->validity_6 = platmod_eye->further_validity == 1;
  hxp_eye->point_6 = {platmod_eye->further[0], platmod_eye->further[1]};
}

// Shifts by one so that 0 is free for unknown values: 0 becomes 1, 4 becomes 5, and 5 or more
// becomes 0.
static uint32_t remap_tracking_improvement(uint32_t value) { return value <= 4 ? value + 1 : 0; }

// Besides the two eyes it carries a combined origin and direction with validities of their own,
// which do not follow from those of the eyes. This is a fill that can fail without any allocation.
static bool fill_wearable(device_t* device, hxp_message_t* message, const platmod_wearable_data_t* record) {
  auto& out = compound(message, HXP_COMPOUND_STREAM_ENUM_WEARABLE).wearable;
  out.timestamp_us = record->timestamp_us;
  out.values[0] = record->header_1;
  out.values[1] = record->header_2;
  remap_wearable_eye(&out.left, &record->left);
  remap_wearable_eye(&out.right, &record->right);
  out.combined_validity_1 = record->combined_gaze_origin_validity == 1;
  point3(out.combined_1, record->combined_gaze_origin);
  out.combined_validity_2 = record->combined_gaze_direction_validity == 1;
  point3(out.combined_2, record->combined_gaze_direction);
  out.kind_count = static_cast<int32_t>(record->tracking_improvement_count);
  // Must come before the loop, which would otherwise write past kinds. Too many entries drop the
  // whole package; the face, region and image fills cut their lists to the capacity instead.
  if (record->tracking_improvement_count > HXP_WEARABLE_KIND_CAPACITY) {
    DLOG(HXIS_LEVEL_WARNING, "No of tracking improvements are bigger than the array size");
    return false;
  }
  for (uint32_t i = 0; i < record->tracking_improvement_count; ++i)
    out.kinds[i] = remap_tracking_improvement(record->tracking_improvements[i]);
  // The validity and its value sit apart in the message: flag_1 tells whether value holds a
  // convergence.
  out.flag_1 = record->convergence_validity == 1;
  out.value = record->convergence;
  out.flag_2 = record->reserved[0] == 1;
  out.flag_3 = record->reserved[1] == 1;
  return true;
}

// Two rules side by side: the validities must equal 1, while the flags are true for any value but
// 0.
static void remap_wearable_consumer_eye(hxp_consumer_eye_t* hxp_eye,
                                        const platmod_wearable_consumer_eye_t* platmod_eye) {
  if (!hxp_eye || !platmod_eye) return;
  hxp_eye->validity_1 = platmod_eye->validity_1 == 1;
  hxp_eye->point_1 = {platmod_eye->point_1[0], platmod_eye->point_1[1]};
  hxp_eye->validity_2 = platmod_eye->validity_2 == 1;
  hxp_eye->point_2 = {platmod_eye->point_2[0], platmod_eye->point_2[1]};
  hxp_eye->flag_1 = platmod_eye->flag_1 != 0;
  hxp_eye->flag_2 = platmod_eye->flag_2 != 0;
}

// Same two rules as for the consumer eye, over more slots: vectors in 1 and 2, a number in 3,
// points in 4 and 5.
static void remap_wearable_advanced_eye(hxp_advanced_eye_t* hxp_eye,
                                        const platmod_wearable_advanced_eye_t* platmod_eye) {
  if (!hxp_eye || !platmod_eye) return;
  hxp_eye->validity_1 = platmod_eye->validity_1 == 1;
  point3(hxp_eye->vector_1, platmod_eye->vector_1);
  hxp_eye->validity_2 = platmod_eye->validity_2 == 1;
  point3(hxp_eye->vector_2, platmod_eye->vector_2);
  hxp_eye->validity_3 = platmod_eye->validity_3 == 1;
  hxp_eye->value_3 = platmod_eye->value_3;
  hxp_eye->validity_4 = platmod_eye->validity_4 == 1;
  hxp_eye->point_4 = {platmod_eye->point_4[0], platmod_eye->point_4[1]};
  hxp_eye->validity_5 = platmod_eye->validity_5 == 1;
  hxp_eye->point_5 = {platmod_eye->point_5[0], platmod_eye->point_5[1]};
  hxp_eye->flag_1 = platmod_eye->flag_1 != 0;
  hxp_eye->flag_2 = platmod_eye->flag_2 != 0;
}

// The consumer and advanced compounds end alike.
template <typename Compound>
static void fill_wearable_combined(Compound& out, const platmod_wearable_combined_t& in) {
  // Works by member names alone, so both compound types must keep the same names for these fields;
  // renaming one stops the other's instantiation from compiling. The flags here are true only for
  // 1, unlike the flags of the single eyes.
  out.validity_1 = in.validity_1 == 1;
  point3(out.vector_1, in.vector_1);
  out.validity_2 = in.validity_2 == 1;
  point3(out.vector_2, in.vector_2);
  out.validity_3 = in.validity_3 == 1;
  out.value_3 = in.value_3;
  out.flag_1 = in.word_1 == 1;
  out.flag_2 = in.word_2 == 1;
}

// The eyes need a function of their own, since their types differ from the advanced ones; the
// combined part is shared through the template.
static bool fill_wearable_consumer(device_t*, hxp_message_t* message, const platmod_wearable_consumer_t* record) {
  auto& out = compound(message, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER).wearable_consumer;
  out.timestamp_us = record->timestamp_us;
  remap_wearable_consumer_eye(&out.left, &record->left);
  remap_wearable_consumer_eye(&out.right, &record->right);
  fill_wearable_combined(out, record->combined);
  return true;
}

// Built like the consumer compound. Nothing is allocated here, so it cannot fail once a message is
// at hand.
static bool fill_wearable_advanced(device_t*, hxp_message_t* message, const platmod_wearable_advanced_t* record) {
  auto& out = compound(message, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED).wearable_advanced;
  out.timestamp_us = record->timestamp_us;
  remap_wearable_advanced_eye(&out.left, &record->left);
  remap_wearable_advanced_eye(&out.right, &record->right);
  fill_wearable_combined(out, record->combined);
  return true;
}

static bool fill_wearable_foveated(device_t* device, hxp_message_t* message,
                                   const platmod_wearable_foveated_t* record) {
  auto& out = stream(message, HXP_STREAM_ENUM_WEARABLE_FOVEATED).wearable_foveated;
  out.timestamp_us = record->timestamp_us;
  // Checked while still signed, because a cast of -1 would give a huge number. States 0 to 2 keep
  // their value; any other costs a warning, and the vectors still go out.
  if (record->tracking_state >= 0 && record->tracking_state <= 2)
    out.tracking_state = static_cast<uint32_t>(record->tracking_state);
  else
    DLOG(HXIS_LEVEL_WARNING, "Received unknown wearable foveated tracking state ");
  point3(out.vector_1, record->vector_1);
  point3(out.vector_2, record->vector_2);
  point3(out.vector_3, record->vector_3);
  out.value = record->value;
  return true;
}

static bool fill_custom(device_t* device, hxp_message_t* message, const platmod_custom_data_t* record) {
  auto& out = stream(message, HXP_STREAM_ENUM_CUSTOM).custom;
  // The id travels in the package because one callback serves all custom streams; it tells the
  // receiver which of them the bytes belong to.
  out.custom_stream_id = static_cast<uint32_t>(record->value);
  out.payload.size = record->data_size;
  // custom_callback lets a record through only when size and data agree, so a null pointer here
  // means size 0 and there is nothing to copy.
  if (record->data)
    return copy_data(device, record->data, record->data_size, &out.payload.data, "MEMORY ALLOCATION FAILED");
  return true;
}

// Flattens the collection into two blocks of plain values, two bounded lists and the image bytes.
// The lists are cut to the message's capacity, and only the image needs an allocation.
static bool fill_image_collection(device_t* device, hxp_message_t* message, const platmod_image_collection_t* record) {
  auto& out = stream(message, HXP_STREAM_ENUM_IMAGE_COLLECTION).image_collection;
  const tracker_image_collection_t& in = record->collection;
  out.timestamp_us = in.timestamp_us;
  // Gathered in an array first, so that one copy moves them in this order; the order is what gives
  // each number its meaning in values_1.
  const uint32_t first_values[6] = {in.value_2, in.value_3, in.value_4, in.value_5, in.value_6, in.value_7};
  std::memcpy(out.values_1, first_values, sizeof first_values);
  // The count is signed: without the lower bound, -1 would turn into an enormous length in the
  // memcpy below. The upper bound keeps the copy inside out.first.
  int32_t regions = in.region_count < 0 ? 0 : in.region_count;
  if (regions > HXP_IMAGE_COLLECTION_FIRST_CAPACITY) regions = HXP_IMAGE_COLLECTION_FIRST_CAPACITY;
  out.first_count = regions;
  // Guards the raw copy below. It compares sizes only, so a reordering of fields with the same
  // total would still pass.
  static_assert(sizeof(tracker_region_t) == sizeof out.first[0], "a region is nine 32-bit values");
  std::memcpy(out.first, in.regions, sizeof(tracker_region_t) * static_cast<size_t>(regions));
  const uint32_t second_values[5] = {in.value_9, in.value_10, in.value_11, in.value_12, in.value_13};
  std::memcpy(out.values_2, second_values, sizeof second_values);
  // Same two bounds as for the regions, with the capacity of the second list.
  int32_t leds = in.led_conf_count < 0 ? 0 : in.led_conf_count;
  if (leds > HXP_IMAGE_COLLECTION_SECOND_CAPACITY) leds = HXP_IMAGE_COLLECTION_SECOND_CAPACITY;
  out.second_count = leds;
  static_assert(sizeof(tracker_led_conf_t) == sizeof out.second[0], "a LED configuration is four 32-bit values");
  std::memcpy(out.second, in.led_confs, sizeof(tracker_led_conf_t) * static_cast<size_t>(leds));
  out.image.size = in.data_size;
  // As with custom data, the callback has made sure that a null pointer goes with size 0.
  if (record->image_data)
    return copy_data(device, record->image_data, in.data_size, &out.image.data, "MEMORY ALLOCATION FAILED");
  return true;
}

static bool fill_diagnostics_image(device_t* device, hxp_message_t* message,
                                   const platmod_diagnostics_image_t* record) {
  auto& out = stream(message, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE).diagnostics_image;
  out.timestamp_us = record->timestamp_us;
  out.value_a = record->bits_per_pixel;
  out.value_b = record->extra_bits_per_pixel;
  // This count is compared with the upper bound only; the copy and region_count both use the cut
  // value, so the reader never looks at entries that were not written.
  uint32_t count =
      record->image_count > HXP_DIAGNOSTICS_REGION_CAPACITY ? HXP_DIAGNOSTICS_REGION_CAPACITY : record->image_count;
  out.region_count = static_cast<int32_t>(count);
  static_assert(sizeof(platmod_diagnostics_image_entry_t) == sizeof(hxp_diagnostics_region_t), "seven 32-bit values");
  std::memcpy(out.regions, record->images, sizeof(hxp_diagnostics_region_t) * count);
  // Types 0 to 2 become 1 to 3, which leaves 0 for an unknown type. That case is logged, and the
  // image is still sent.
  if (record->image_type <= 2) {
    out.kind = record->image_type + 1;
  } else {
    DLOG(HXIS_LEVEL_WARNING, "Received unknown diagnostics image type");
    out.kind = 0;
  }
  // Last, because it is the one step that can fail; a false from it drops the package.
  return copy_image(device, out.image, record->data_size, record->data);
}

static bool fill_multiple_faces(device_t*, hxp_message_t* message, const platmod_multiple_faces_t* record) {
  auto& out = stream(message, HXP_STREAM_ENUM_MULTIPLE_FACES).multiple_faces;
  out.timestamp_us = record->timestamp_us;
  out.validity = record->validity == 1;
  // The count is signed and the module's: only [0, 64] is copied.
  int32_t count = record->face_count < 0 ? 0 : record->face_count;
  // Together with the line above this maps -5 to 0 and 100 to 64, which keeps the loop inside both
  // arrays.
  if (count > HXP_FACE_CAPACITY) count = HXP_FACE_CAPACITY;
  out.face_count = count;
  for (int32_t i = 0; i < count; ++i) {
    std::memcpy(out.faces[i].values, record->faces[i].values, sizeof out.faces[i].values);
    out.faces[i].value = record->faces[i].value;
    // Kinds keep their number, without the shift used for image types; anything outside 0 to 2
    // becomes 0 and is not logged.
    out.faces[i].kind =
        record->faces[i].kind >= 0 && record->faces[i].kind <= 2 ? static_cast<uint32_t>(record->faces[i].kind) : 0;
  }
  return true;
}

// Shared by the two camera streams, whose messages differ only in id.
static bool fill_camera_image(device_t* device, hxp_message_t* message, const platmod_primary_camera_image_t* record,
                              uint32_t id) {
  auto& out = stream(message, id).camera_image;
  out.timestamp_us = record->timestamp_us;
  std::memcpy(out.values, record->values, sizeof out.values);
  return copy_image(device, out.image, record->data_size, record->data, "MEMORY ALLOCATION FAILED ");
}

static bool fill_primary_camera_image(device_t* device, hxp_message_t* message,
                                      const platmod_primary_camera_image_t* record) {
  return fill_camera_image(device, message, record, HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE);
}

static bool fill_secondary_camera_image(device_t* device, hxp_message_t* message,
                                        const platmod_secondary_camera_image_t* record) {
  // Passes a secondary record where a primary one is expected, so the two record names must stay
  // compatible types.
  return fill_camera_image(device, message, record, HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE);
}

// Shared by the plain and the diagnostics image of wearable devices; both use the same record and
// union member, and id tells them apart.
static bool fill_wearable_image(device_t* device, hxp_message_t* message, const platmod_wearable_image_t* record,
                                uint32_t id) {
  auto& out = stream(message, id).wearable_image;
  out.timestamp_us = record->timestamp_us;
  out.value_a = record->value_a;
  out.value_b = record->value_b;
  // An entry count above the capacity is cut to it; the image itself is sent in full.
  uint32_t count = record->entry_count > HXP_WEARABLE_IMAGE_ELEMENT_CAPACITY ? HXP_WEARABLE_IMAGE_ELEMENT_CAPACITY
                                                                             : record->entry_count;
  out.element_count = static_cast<int32_t>(count);
  // Compares the whole arrays, so it also fails when one side gets more entries than the other.
  // The copy relies on that: the cut count then fits both.
  static_assert(sizeof record->entries == sizeof out.elements, "four entries of five 32-bit values");
  std::memcpy(out.elements, record->entries, sizeof out.elements[0] * count);
  return copy_image(device, out.image, record->data_size, record->data);
}

// Named like a callback but used as a fill function: IMAGE_CALLBACK below wraps it in the function
// that the module gets.
static bool wearable_diagnostics_image_callback_receiver(device_t* device, hxp_message_t* message,
                                                         const platmod_wearable_image_t* record) {
  return fill_wearable_image(device, message, record, HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE);
}

static bool wearable_image_callback_receiver(device_t* device, hxp_message_t* message,
                                             const platmod_wearable_image_t* record) {
  return fill_wearable_image(device, message, record, HXP_STREAM_ENUM_WEARABLE_IMAGE);
}

// A copy made for the first image is freed with the message when the second
// one fails.
static bool fill_wearable_limited_image(device_t* device, hxp_message_t* message,
                                        const platmod_wearable_limited_image_t* record) {
  auto& out = stream(message, HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE).wearable_limited_image;
  out.timestamp_us = record->timestamp_us;
  out.value = record->value;
  // Both images always take part; one with size 0 needs no block and does not stop the other.
  for (int i = 0; i < 2; ++i) {
    const platmod_limited_image_t& in = record->images[i];
    out.images[i].value_1 = in.value_1;
    out.images[i].value_2 = in.value_2;
    if (!copy_image(device, out.images[i].image, in.data_size, in.data)) return false;
  }
  return true;
}

// ---- properties ----

static bool fill_display_area(device_t*, hxp_message_t* message, const platmod_display_area_t* value) {
  // Just three corners travel, each as x, y and z.
  auto& out = property(message, HXP_PROPERTY_ENUM_DISPLAY_AREA).display_area;
  point3(out.top_left_mm, value->top_left_xyz);
  point3(out.top_right_mm, value->top_right_xyz);
  point3(out.bottom_left_mm, value->bottom_left_xyz);
  return true;
}

static bool fill_track_box(device_t*, hxp_message_t* message, const platmod_track_box_t* value) {
  auto& out = property(message, HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE).track_box_combined_gaze;
  static_assert(sizeof(platmod_track_box_t) == sizeof(hxp_track_box_t), "eight corners of three floats");
  // Copies the corners as one block, which depends on both types listing them in the same order;
  // the assertion above can check just the size.
  std::memcpy(&out, value, sizeof out);
  return true;
}

// A macro because the union's member is part of what varies. Only the value 1 gives true, so 2 is
// stored as false.
#define FILL_BOOL(name, id, field)                                      \
  static bool name(device_t*, hxp_message_t* message, uint32_t value) { \
    property(message, id).field = value == 1;                           \
    return true;                                                        \
  }
// Each line makes one fill function; the id and the field must belong together, and the compiler
// cannot check that.
FILL_BOOL(fill_device_paused, HXP_PROPERTY_ENUM_DEVICE_PAUSED, device_paused)
FILL_BOOL(fill_power_save_active, HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, power_save_active)
FILL_BOOL(fill_exclusive_mode, HXP_PROPERTY_ENUM_EXCLUSIVE_MODE, exclusive_mode)
FILL_BOOL(fill_calibration_active, HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE, calibration_active)
#undef FILL_BOOL

static bool fill_calibration_id(device_t*, hxp_message_t* message, uint32_t value) {
  // The number passes through unchanged, with no range check.
  property(message, HXP_PROPERTY_ENUM_CALIBRATION_ID).calibration_id = value;
  return true;
}

static bool fill_output_frequency(device_t*, hxp_message_t* message, uint32_t value) {
  // The module counts in whole numbers, the message in float; values up to 16777216 convert
  // exactly.
  property(message, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY).advanced_gaze_output_frequency =
      static_cast<float>(value);
  return true;
}

static bool fill_enabled_eye(device_t*, hxp_message_t* message, uint32_t value) {
  // Indexed by the module's value: 0 left, 1 right, 2 both. The bound check guards the table, and
  // a larger value is sent as 0.
  static const uint32_t map[3] = {HXP_EYE_ENUM_LEFT, HXP_EYE_ENUM_RIGHT, HXP_EYE_ENUM_BOTH};
  property(message, HXP_PROPERTY_ENUM_ENABLED_EYE).enabled_eye = value < 3 ? map[value] : 0;
  return true;
}

// The module hands the face id state over as two arguments; they travel as
// one payload.
struct face_id_state_payload_t {
  // value still points to the caller's number. That works because perform_subscription_callback
  // calls the fill before it returns, so the pointer is not used after the callback ends.
  uint32_t state;
  const uint32_t* value;
};

static bool fill_face_id_state(device_t*, hxp_message_t* message, const face_id_state_payload_t* payload) {
  auto& out = property(message, HXP_PROPERTY_ENUM_FACE_ID_STATE).face_id_state;
  // States 0 to 4 become 1 to 5, and anything larger becomes 0.
  out.state = payload->state <= 4 ? payload->state + 1 : 0;
  // Read without a check: face_id_state_callback has already turned a null pointer away.
  out.value = *payload->value;
  return true;
}

static bool fill_face_id_parameters(device_t*, hxp_message_t* message, uint32_t value) {
  // Passed through as it came; no value is treated as unknown here.
  property(message, HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS).face_id_parameters = value;
  return true;
}

// Its value does not come from a module callback of the table below but through
// field_of_use_callback, which has external linkage.
static bool fill_field_of_use(device_t*, hxp_message_t* message, uint32_t value) {
  property(message, HXP_PROPERTY_ENUM_FIELD_OF_USE).field_of_use = value;
  return true;
}

static bool fill_user_presence(device_t* device, hxp_message_t* message, const platmod_user_presence_t* record) {
  auto& out = property(message, HXP_PROPERTY_ENUM_USER_PRESENCE).user_presence;
  out.timestamp_us = record->timestamp_us;
  // Statuses 0 to 2 become 1 to 3. An unknown one is logged and sent as 1, the same number as
  // status 0, where most other mappings here fall back to 0.
  if (record->status <= 2) {
    out.status = record->status + 1;
  } else {
    DLOG(HXIS_LEVEL_WARNING, "Received unknown presence status ");
    out.status = 1;
  }
  return true;
}

// Values 0, 1 and 2 are copied; any other is logged and written as 0.
static void fill_timed_status(device_t* device, hxp_timed_status_t& out, int64_t timestamp_us, int32_t value,
                              const char* unknown) {
  out.timestamp_us = timestamp_us;
  if (value >= 0 && value <= 2) {
    out.status = static_cast<uint32_t>(value);
  } else {
    DLOG(HXIS_LEVEL_WARNING, "%s", unknown);
    out.status = 0;
  }
}

// A different property from the user presence above: its status keeps the module's numbers, so 2
// stays 2 here and becomes 3 there.
static bool fill_presence(device_t* device, hxp_message_t* message, const platmod_presence_t* value) {
  fill_timed_status(device, property(message, HXP_PROPERTY_ENUM_PRESENCE).presence, value->timestamp_us, value->status,
                    "Received unknown presence status");
  return true;
}

static bool fill_ambient_light_level(device_t* device, hxp_message_t* message,
                                     const platmod_ambient_light_level_t* value) {
  // Levels follow the same rule as the presence status; just the property id and the warning text
  // differ.
  fill_timed_status(device, property(message, HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL).ambient_light_level,
                    value->timestamp_us, value->level, "Received unknown ambient light level status");
  return true;
}

static bool fill_display_id(device_t*, hxp_message_t* message, const char* text) {
  // The size is that of the destination field and limits the copy. The three text properties do
  // not share one size, so each call has to name the one of its own field.
  platform_text_copy_zeroed(property(message, HXP_PROPERTY_ENUM_DISPLAY_ID).display_id, HXP_TEXT_SIZE, text);
  return true;
}

static bool fill_faults(device_t*, hxp_message_t* message, const char* text) {
  // Faults and warnings use the long text size; each report carries one complete text.
  platform_text_copy_zeroed(property(message, HXP_PROPERTY_ENUM_FAULTS).faults, HXP_LONG_TEXT_SIZE, text);
  return true;
}

static bool fill_warnings(device_t*, hxp_message_t* message, const char* text) {
  platform_text_copy_zeroed(property(message, HXP_PROPERTY_ENUM_WARNINGS).warnings, HXP_LONG_TEXT_SIZE, text);
  return true;
}

// ---- head-pose diagnostics ----

static std::mutex head_pose_mutex;
// One time for the whole process, not one per device: reports of several devices share a single
// interval. It is in the microseconds of the records' timestamps and is read and written under
// head_pose_mutex.
static int64_t head_pose_last_reported = 0;

// Tells the embedder's usage table the current pose as text, at most once an interval. Without a
// table, or with any of its four functions missing, nothing is reported.
static void report_head_pose_diagnostics(device_t* device, const platmod_head_pose_t* record) {
  const hxis_usage_table_t* usage = device->server ? device->server->usage : nullptr;
  if (!usage || !usage->connected || !usage->disconnected || !usage->client_report || !usage->device_report) return;
  {
    std::lock_guard<std::mutex> lock(head_pose_mutex);
    // With an interval of 60 and a last report at 100000000, a record at 159999999 is skipped and
    // one at 160000000 is reported. The interval is widened before the multiplication, because 32
    // bits would overflow from 2148 seconds on.
    if (record->timestamp_us - head_pose_last_reported < static_cast<int64_t>(usage->report_interval) * 1000000) return;
    // Set under the same lock as the test, so that of two threads arriving together one reports.
    // The lock ends before the embedder's functions are called, so a slow one does not hold up
    // other devices.
    head_pose_last_reported = record->timestamp_us;
  }
  char text[512];
  bool position = record->position_validity == 1;
  // An invalid position is reported as "0.000,0.000,0.000" rather than left out, so the text
  // always has three numbers.
  std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f", position ? record->position_xyz[0] : 0.0,
                position ? record->position_xyz[1] : 0.0, position ? record->position_xyz[2] : 0.0);
  usage->device_report(usage->context, "headpose.position", text);
  const uint32_t* valid = record->rotation_validity_xyz;
  // Here each axis stands alone: with only the second one invalid, the text has 0.000 in the
  // middle and real numbers on both sides.
  std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f", valid[0] == 1 ? record->rotation_xyz[0] : 0.0,
                valid[1] == 1 ? record->rotation_xyz[1] : 0.0, valid[2] == 1 ? record->rotation_xyz[2] : 0.0);
  usage->device_report(usage->context, "headpose.rotation", text);
}

// ---- the callbacks handed to the module ----

#define RECORD_CALLBACK(name, record_t, fill, is_property)                                                          \
  static void name(const record_t* record, void* user_data) {                                                       \
    if (record)                                                                                                     \
      perform_subscription_callback<const record_t*>(static_cast<device_t*>(user_data), is_property, fill, record); \
  }
// A stream report goes straight to the queue, since each sample matters only at its own time.
#define STREAM_CALLBACK(name, record_t, fill) RECORD_CALLBACK(name, record_t, fill, false)
// A property report passes the property cache first, which decides whether it is queued now.
#define PROPERTY_CALLBACK(name, record_t, fill) RECORD_CALLBACK(name, record_t, fill, true)
// Each line makes one function with the signature the module expects. The record type is checked
// against the fill function by the compiler, but stream or property is chosen by hand and must
// match the kind of message the fill builds. The text properties use char as their record type, so
// a null text is dropped like a null record.
STREAM_CALLBACK(gaze_point_callback, platmod_gaze_point_t, fill_gaze_point)
STREAM_CALLBACK(responsive_gaze_point_callback, platmod_gaze_point_t, fill_responsive_gaze_point)
STREAM_CALLBACK(gaze_origin_callback, platmod_gaze_origin_t, fill_gaze_origin)
STREAM_CALLBACK(eye_position_normalized_callback, platmod_eye_position_normalized_t, fill_eye_position_normalized)
STREAM_CALLBACK(user_position_guide_callback, platmod_user_position_guide_t, fill_user_position_guide)
STREAM_CALLBACK(wearable_entrance_pupil_position_callback, platmod_wearable_entrance_pupil_position_t,
                fill_wearable_entrance_pupil_position)
STREAM_CALLBACK(low_frequency_head_position_callback, platmod_low_freq_head_vector_t, fill_low_frequency_head_position)
STREAM_CALLBACK(low_frequency_head_rotation_callback, platmod_low_freq_head_vector_t, fill_low_frequency_head_rotation)
STREAM_CALLBACK(proximity_data_collection_callback, platmod_proximity_data_t, fill_proximity_data_collection)
STREAM_CALLBACK(advanced_gaze_callback, platmod_advanced_gaze_t, fill_advanced_gaze)
STREAM_CALLBACK(wearable_callback, platmod_wearable_data_t, fill_wearable)
STREAM_CALLBACK(wearable_consumer_callback, platmod_wearable_consumer_t, fill_wearable_consumer)
STREAM_CALLBACK(wearable_advanced_callback, platmod_wearable_advanced_t, fill_wearable_advanced)
STREAM_CALLBACK(wearable_foveated_callback, platmod_wearable_foveated_t, fill_wearable_foveated)
STREAM_CALLBACK(multiple_faces_callback, platmod_multiple_faces_t, fill_multiple_faces)
PROPERTY_CALLBACK(user_presence_callback, platmod_user_presence_t, fill_user_presence)
PROPERTY_CALLBACK(presence_callback, platmod_presence_t, fill_presence)
PROPERTY_CALLBACK(ambient_light_level_callback, platmod_ambient_light_level_t, fill_ambient_light_level)
PROPERTY_CALLBACK(display_area_callback, platmod_display_area_t, fill_display_area)
PROPERTY_CALLBACK(track_box_callback, platmod_track_box_t, fill_track_box)
PROPERTY_CALLBACK(display_id_callback, char, fill_display_id)
PROPERTY_CALLBACK(faults_callback, char, fill_faults)
PROPERTY_CALLBACK(warnings_callback, char, fill_warnings)
#undef PROPERTY_CALLBACK
#undef STREAM_CALLBACK
#undef RECORD_CALLBACK

// Image records whose size announces data they do not carry would copy from
// nothing: dropped like the custom data.
#define IMAGE_CALLBACK(name, record_t, fill)                                                                \
  static void name(const record_t* record, void* user_data) {                                               \
    if (!record || (record->data_size > 0 && !record->data)) return;                                        \
    perform_subscription_callback<const record_t*>(static_cast<device_t*>(user_data), false, fill, record); \
  }
IMAGE_CALLBACK(diagnostics_image_callback, platmod_diagnostics_image_t, fill_diagnostics_image)
IMAGE_CALLBACK(primary_camera_image_callback, platmod_primary_camera_image_t, fill_primary_camera_image)
IMAGE_CALLBACK(secondary_camera_image_callback, platmod_secondary_camera_image_t, fill_secondary_camera_image)
IMAGE_CALLBACK(wearable_diagnostics_image_callback, platmod_wearable_image_t,
               wearable_diagnostics_image_callback_receiver)
IMAGE_CALLBACK(wearable_image_callback, platmod_wearable_image_t, wearable_image_callback_receiver)
#undef IMAGE_CALLBACK

static void wearable_limited_image_callback(const platmod_wearable_limited_image_t* record, void* user_data) {
  if (!record) return;
  // Both images are checked before a message is taken from the pool; one bad image drops the pair.
  for (const platmod_limited_image_t& image : record->images)
    if (image.data_size > 0 && !image.data) return;
  perform_subscription_callback<const platmod_wearable_limited_image_t*>(static_cast<device_t*>(user_data), false,
                                                                         fill_wearable_limited_image, record);
}

static void head_pose_callback(const platmod_head_pose_t* record, void* user_data) {
  auto* device = static_cast<device_t*>(user_data);
  // device is tested here, although the common path does so too, because the diagnostics below
  // read it.
  if (!record || !device) return;
  perform_subscription_callback<const platmod_head_pose_t*>(device, false, fill_head_pose, record);
  // Runs for each pose, even when the package was dropped for lack of a message; the interval
  // inside limits the reports.
  report_head_pose_diagnostics(device, record);
}

static void custom_callback(const platmod_custom_data_t* record, void* user_data) {
  // Stricter than the image callbacks: data with size 0 is dropped too. fill_custom decides by the
  // pointer and would ask for a block of 0 bytes, while copy_image decides by the size.
  if (!record || (record->data_size > 0) != (record->data != nullptr)) return;
  perform_subscription_callback<const platmod_custom_data_t*>(static_cast<device_t*>(user_data), false, fill_custom,
                                                              record);
}

static void image_collection_callback(const platmod_image_collection_t* record, void* user_data) {
  // Same two-way test, for the same reason: fill_image_collection also goes by the pointer. The
  // size is in the nested collection, the bytes are in the outer record.
  if (!record || (record->collection.data_size > 0) != (record->image_data != nullptr)) return;
  perform_subscription_callback<const platmod_image_collection_t*>(static_cast<device_t*>(user_data), false,
                                                                   fill_image_collection, record);
}

// For properties that are a single number. It arrives by value, so there is no null record to turn
// away; a null device is caught in the common path.
#define U32_CALLBACK(name, fill)                                                                   \
  static void name(uint32_t value, void* user_data) {                                              \
    perform_subscription_callback<uint32_t>(static_cast<device_t*>(user_data), true, fill, value); \
  }
// Each of these is a property and may therefore end in the cache instead of the queue.
U32_CALLBACK(device_paused_callback, fill_device_paused)
U32_CALLBACK(power_save_active_callback, fill_power_save_active)
U32_CALLBACK(exclusive_mode_callback, fill_exclusive_mode)
U32_CALLBACK(calibration_active_callback, fill_calibration_active)
U32_CALLBACK(calibration_id_callback, fill_calibration_id)
U32_CALLBACK(advanced_gaze_output_frequency_callback, fill_output_frequency)
U32_CALLBACK(enabled_eye_callback, fill_enabled_eye)
U32_CALLBACK(face_id_parameters_callback, fill_face_id_parameters)
#undef U32_CALLBACK

static void face_id_state_callback(uint32_t state, const uint32_t* value, void* user_data) {
  if (!value) return;
  // Lives on this stack frame, which is enough because the fill runs before the call below
  // returns.
  const face_id_state_payload_t payload = {state, value};
  perform_subscription_callback<const face_id_state_payload_t*>(static_cast<device_t*>(user_data), true,
                                                                fill_face_id_state, &payload);
}

// Takes the device directly instead of a user_data pointer, since the service itself calls it:
// field of use is subscribed through the device, not through the module.
void field_of_use_callback(device_t* device, uint32_t value) {
  perform_subscription_callback<uint32_t>(device, true, fill_field_of_use, value);
}

// ---- module subscriptions ----

uint32_t callbacks_module_subscribe(device_t* device, uint32_t type, uint32_t id) {
  // Links one subscription of the device to the module function that serves it. device goes along
  // as user data and every callback casts it back, so it must live until the matching unsubscribe.
  // The module's result is returned as it is, and an id without a case gives
  // PLATMOD_ERROR_NOT_SUPPORTED. A new id needs a case here and one in
  // callbacks_module_unsubscribe.
  platmod_t* m = device_platmod(device);
  uint64_t d = device_state_get_platmod_device(&device->state);
  switch (type) {
    // Ids are unique only within their type: the same number can name a stream, a property and a
    // compound stream, so the type must be looked at first.
    case SUBSCRIPTION_TYPE_STREAM:
      switch (id) {
        case HXP_STREAM_ENUM_HEADPOSE:
          return platmod_stream_head_pose_subscribe(m, d, head_pose_callback, device);
        case HXP_STREAM_ENUM_GAZE_POINT:
          return platmod_stream_gaze_point_subscribe(m, d, gaze_point_callback, device);
        case HXP_STREAM_ENUM_GAZE_ORIGIN:
          return platmod_stream_gaze_origin_subscribe(m, d, gaze_origin_callback, device);
        case HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED:
          return platmod_stream_eye_position_normalized_subscribe(m, d, eye_position_normalized_callback, device);
        case HXP_STREAM_ENUM_ADVANCED_GAZE:
          return platmod_stream_advanced_gaze_subscribe(m, d, advanced_gaze_callback, device);
        case HXP_STREAM_ENUM_IMAGE_COLLECTION:
          return platmod_stream_image_collection_subscribe(m, d, image_collection_callback, device);
        case HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE:
          return platmod_stream_diagnostics_image_subscribe(m, d, diagnostics_image_callback, device);
        case HXP_STREAM_ENUM_MULTIPLE_FACES:
          return platmod_stream_multiple_faces_subscribe(m, d, multiple_faces_callback, device);
        case HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
          return platmod_stream_primary_camera_image_subscribe(m, d, primary_camera_image_callback, device);
        case HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
          return platmod_stream_secondary_camera_image_subscribe(m, d, secondary_camera_image_callback, device);
        case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION:
          return platmod_stream_low_freq_head_position_subscribe(m, d, low_frequency_head_position_callback, device);
        case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION:
          return platmod_stream_low_freq_head_rotation_subscribe(m, d, low_frequency_head_rotation_callback, device);
        case HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
          return platmod_stream_wearable_limited_image_subscribe(m, d, wearable_limited_image_callback, device);
        case HXP_STREAM_ENUM_WEARABLE_FOVEATED:
          return platmod_stream_wearable_foveated_gaze_subscribe(m, d, wearable_foveated_callback, device);
        case HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION:
          return platmod_stream_proximity_data_collection_subscribe(m, d, proximity_data_collection_callback, device);
        case HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION:
          return platmod_stream_wearable_entrance_pupil_position_subscribe(
              m, d, wearable_entrance_pupil_position_callback, device);
        case HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT:
          return platmod_stream_responsive_gaze_point_subscribe(m, d, responsive_gaze_point_callback, device);
        case HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
          return platmod_stream_wearable_diagnostics_image_subscribe(m, d, wearable_diagnostics_image_callback, device);
        case HXP_STREAM_ENUM_WEARABLE_IMAGE:
          return platmod_stream_wearable_image_subscribe(m, d, wearable_image_callback, device);
        default:
          return PLATMOD_ERROR_NOT_SUPPORTED;
      }
    case SUBSCRIPTION_TYPE_PROPERTY:
      switch (id) {
        // There is nothing to ask of the module for this id, and that counts as success; the
        // unsubscribe side answers alike.
        case HXP_PROPERTY_ENUM_INVALID:
          return PLATMOD_ERROR_NO_ERROR;
        case HXP_PROPERTY_ENUM_DISPLAY_AREA:
          return platmod_property_display_area_subscribe(m, d, display_area_callback, device);
        case HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE:
          return platmod_property_power_save_active_subscribe(m, d, power_save_active_callback, device);
        case HXP_PROPERTY_ENUM_DEVICE_PAUSED:
          return platmod_property_device_paused_subscribe(m, d, device_paused_callback, device);
        case HXP_PROPERTY_ENUM_EXCLUSIVE_MODE:
          return platmod_property_exclusive_mode_subscribe(m, d, exclusive_mode_callback, device);
        case HXP_PROPERTY_ENUM_CALIBRATION_ID:
          return platmod_property_calibration_id_subscribe(m, d, calibration_id_callback, device);
        case HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE:
          return platmod_property_calibration_active_subscribe(m, d, calibration_active_callback, device);
        case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
          return platmod_property_advanced_gaze_output_frequency_subscribe(
              m, d, advanced_gaze_output_frequency_callback, device);
        case HXP_PROPERTY_ENUM_USER_PRESENCE:
          // The module offers user presence as a stream, while clients see a property. Its
          // callback is therefore made with PROPERTY_CALLBACK although it is subscribed with a
          // stream function.
          return platmod_stream_user_presence_subscribe(m, d, user_presence_callback, device);
        case HXP_PROPERTY_ENUM_FACE_ID_STATE:
          return platmod_property_face_id_state_subscribe(m, d, face_id_state_callback, device);
        case HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS:
          return platmod_property_face_id_parameters_subscribe(m, d, face_id_parameters_callback, device);
        case HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE:
          return platmod_property_track_box_subscribe(m, d, track_box_callback, device);
        case HXP_PROPERTY_ENUM_ENABLED_EYE:
          return platmod_property_enabled_eye_subscribe(m, d, enabled_eye_callback, device);
        case HXP_PROPERTY_ENUM_FIELD_OF_USE:
          // The only property here that bypasses the module; its values come back through
          // field_of_use_callback.
          return device_field_of_use_subscribe(device);
        case HXP_PROPERTY_ENUM_DISPLAY_ID:
          return platmod_property_display_id_subscribe(m, d, display_id_callback, device);
        case HXP_PROPERTY_ENUM_PRESENCE:
          return platmod_property_presence_subscribe(m, d, presence_callback, device);
        case HXP_PROPERTY_ENUM_FAULTS:
          return platmod_property_faults_subscribe(m, d, faults_callback, device);
        case HXP_PROPERTY_ENUM_WARNINGS:
          return platmod_property_warnings_subscribe(m, d, warnings_callback, device);
        case HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL:
          return platmod_property_ambient_light_level_subscribe(m, d, ambient_light_level_callback, device);
        default:
          return PLATMOD_ERROR_NOT_SUPPORTED;
      }
    case SUBSCRIPTION_TYPE_CUSTOM_STREAM:
      // No list of ids: whatever number the client asked for goes to the module, which decides
      // whether it exists. All of them share one callback, as the record names its stream.
      return platmod_stream_custom_subscribe(m, d, id, custom_callback, device);
    case SUBSCRIPTION_TYPE_COMPOUND_STREAM:
      // Compound streams have module functions and ids of their own, although their callbacks use
      // the same queue as the plain streams.
      switch (id) {
        case HXP_COMPOUND_STREAM_ENUM_WEARABLE:
          return platmod_compound_stream_wearable_subscribe(m, d, wearable_callback, device);
        case HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ:
          return platmod_compound_stream_user_position_guide_subscribe(m, d, user_position_guide_callback, device);
        case HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER:
          return platmod_compound_stream_wearable_consumer_subscribe(m, d, wearable_consumer_callback, device);
        case HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED:
          return platmod_compound_stream_wearable_advanced_subscribe(m, d, wearable_advanced_callback, device);
        default:
          return PLATMOD_ERROR_NOT_SUPPORTED;
      }
    default:
      return PLATMOD_ERROR_NOT_SUPPORTED;
  }
}

uint32_t callbacks_module_unsubscribe(device_t* device, uint32_t type, uint32_t id, bool* known) {
  // Mirror of callbacks_module_subscribe; the module needs no callback here, since device and
  // stream identify the subscription. known tells apart two cases with the same error code: a
  // module that answered "not supported", and an id that has no case here. It is set to true at
  // first, so each direct return leaves it true.
  platmod_t* m = device_platmod(device);
  uint64_t d = device_state_get_platmod_device(&device->state);
  *known = true;
  switch (type) {
    case SUBSCRIPTION_TYPE_STREAM:
      switch (id) {
        case HXP_STREAM_ENUM_HEADPOSE:
          return platmod_stream_head_pose_unsubscribe(m, d);
        case HXP_STREAM_ENUM_GAZE_POINT:
          return platmod_stream_gaze_point_unsubscribe(m, d);
        case HXP_STREAM_ENUM_GAZE_ORIGIN:
          return platmod_stream_gaze_origin_unsubscribe(m, d);
        case HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED:
          return platmod_stream_eye_position_normalized_unsubscribe(m, d);
        case HXP_STREAM_ENUM_ADVANCED_GAZE:
          return platmod_stream_advanced_gaze_unsubscribe(m, d);
        case HXP_STREAM_ENUM_IMAGE_COLLECTION:
          return platmod_stream_image_collection_unsubscribe(m, d);
        case HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE:
          return platmod_stream_diagnostics_image_unsubscribe(m, d);
        case HXP_STREAM_ENUM_MULTIPLE_FACES:
          return platmod_stream_multiple_faces_unsubscribe(m, d);
        case HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
          return platmod_stream_primary_camera_image_unsubscribe(m, d);
        case HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
          return platmod_stream_secondary_camera_image_unsubscribe(m, d);
        case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION:
          return platmod_stream_low_freq_head_position_unsubscribe(m, d);
        case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION:
          return platmod_stream_low_freq_head_rotation_unsubscribe(m, d);
        case HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
          return platmod_stream_wearable_limited_image_unsubscribe(m, d);
        case HXP_STREAM_ENUM_WEARABLE_FOVEATED:
          return platmod_stream_wearable_foveated_gaze_unsubscribe(m, d);
        case HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION:
          return platmod_stream_proximity_data_collection_unsubscribe(m, d);
        case HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION:
          return platmod_stream_wearable_entrance_pupil_position_unsubscribe(m, d);
        case HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT:
          return platmod_stream_responsive_gaze_point_unsubscribe(m, d);
        case HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
          return platmod_stream_wearable_diagnostics_image_unsubscribe(m, d);
        case HXP_STREAM_ENUM_WEARABLE_IMAGE:
          return platmod_stream_wearable_image_unsubscribe(m, d);
        default:
          // Leaves the inner switch only; the break after it leaves the outer one, and control
          // reaches the end, where known becomes false.
          break;
      }
      break;
    case SUBSCRIPTION_TYPE_PROPERTY:
      switch (id) {
        case HXP_PROPERTY_ENUM_INVALID:
          // known stays true: the id is accepted, with nothing to undo.
          return PLATMOD_ERROR_NO_ERROR;
        case HXP_PROPERTY_ENUM_DISPLAY_AREA:
          return platmod_property_display_area_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE:
          return platmod_property_power_save_active_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_DEVICE_PAUSED:
          return platmod_property_device_paused_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_EXCLUSIVE_MODE:
          return platmod_property_exclusive_mode_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_CALIBRATION_ID:
          return platmod_property_calibration_id_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE:
          return platmod_property_calibration_active_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
          return platmod_property_advanced_gaze_output_frequency_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_USER_PRESENCE:
          // The stream function again for a property, to match how it was subscribed.
          return platmod_stream_user_presence_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_FACE_ID_STATE:
          return platmod_property_face_id_state_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS:
          return platmod_property_face_id_parameters_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE:
          return platmod_property_track_box_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_ENABLED_EYE:
          return platmod_property_enabled_eye_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_FIELD_OF_USE:
          // Must go to the device as well, because the module was not told of this subscription.
          return device_field_of_use_unsubscribe(device);
        case HXP_PROPERTY_ENUM_DISPLAY_ID:
          return platmod_property_display_id_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_PRESENCE:
          return platmod_property_presence_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_FAULTS:
          return platmod_property_faults_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_WARNINGS:
          return platmod_property_warnings_unsubscribe(m, d);
        case HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL:
          return platmod_property_ambient_light_level_unsubscribe(m, d);
        default:
          break;
      }
      break;
    case SUBSCRIPTION_TYPE_CUSTOM_STREAM:
      // The id is needed besides the device, since one device can have several custom streams.
      return platmod_stream_custom_unsubscribe(m, d, id);
    case SUBSCRIPTION_TYPE_COMPOUND_STREAM:
      switch (id) {
        case HXP_COMPOUND_STREAM_ENUM_WEARABLE:
          return platmod_compound_stream_wearable_unsubscribe(m, d);
        case HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ:
          return platmod_compound_stream_user_position_guide_unsubscribe(m, d);
        case HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER:
          return platmod_compound_stream_wearable_consumer_unsubscribe(m, d);
        case HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED:
          return platmod_compound_stream_wearable_advanced_unsubscribe(m, d);
        default:
          break;
      }
      break;
    default:
      break;
  }
  *known = false;
  // Reached only through the breaks above, for a type or an id without a case; no module function
  // has been called then.
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
