// Stream subscriptions, the shared gaze stream, the services stream notices
// and the deliverers of the non-gaze streams.
#include <string.h>

#include "platmod_internal.h"

using namespace platmod_impl;

namespace platmod_impl {

namespace {

// Codes of the services stream notices; 0 for slots without one.
constexpr uint32_t kNoticeGazePoint = 1, kNoticeGazeOrigin = 2, kNoticeEyePosition = 3, kNoticeAdvancedGaze = 4,
                   kNoticeFoveated = 5, kNoticeGazeRaw = 6, kNoticePresence = 7, kNoticeCameraImage = 8,
                   kNoticeCleanIr = 9, kNoticeWearable = 10, kNoticeDiagnostics = 11, kNoticeSyncport = 12,
                   kNoticeHeadPose = 13;

// Yields the code for a single start or stop notice. Slots that fall through to 0 are skipped by
// the two notify helpers below, so SLOT_ADVANCED_GAZE and SLOT_DIAGNOSTICS_IMAGE are announced
// only through the table in services_notify_all_streams.
uint32_t notice_code(stream_slot_t slot) {
  switch (slot) {
    case SLOT_HEAD_POSE:
      return kNoticeHeadPose;
    case SLOT_GAZE_POINT:
      return kNoticeGazePoint;
    case SLOT_GAZE_ORIGIN:
      return kNoticeGazeOrigin;
    case SLOT_EYE_POSITION_NORMALIZED:
      return kNoticeEyePosition;
    case SLOT_USER_PRESENCE:
      return kNoticePresence;
    case SLOT_WEARABLE:
      return kNoticeWearable;
    default:
      return 0;
  }
}

// Decides whether a slot is fed by the one shared gaze subscription or by a tracker stream of its
// own. Presence can be either: with presence_mode 1 it has its own stream, with another mode it is
// counted as a gaze user. The answer has to be the same when a subscription starts and when it
// stops, otherwise count_need_gaze drifts.
bool uses_gaze_count(const platmod_t* module, stream_slot_t slot) {
  switch (slot) {
    case SLOT_GAZE_POINT:
    case SLOT_ADVANCED_GAZE:
    case SLOT_GAZE_ORIGIN:
    case SLOT_EYE_POSITION_NORMALIZED:
      return true;
    case SLOT_USER_PRESENCE:
      return module->presence_mode != 1;
    default:
      return false;
  }
}

// Counted slots branch off before the null check on purpose: need_gaze_increment raises the count
// even without a tracker and reports the missing connection itself. Slots with no tracker source
// here, such as SLOT_HEAD_POSE, end in the internal error.
tracker_error_t start_source(platmod_t* module, stream_slot_t slot) {
  if (uses_gaze_count(module, slot)) return need_gaze_increment(module);
  if (module->tracker == nullptr) return TRACKER_ERROR_CONNECTION_FAILED;
  switch (slot) {
    case SLOT_USER_PRESENCE:
      return tracker_presence_subscribe(module->tracker);
    case SLOT_WEARABLE:
      return tracker_wearable_subscribe(module->tracker);
    case SLOT_CUSTOM:
      return tracker_custom_stream_subscribe(module->tracker);
    case SLOT_IMAGE_COLLECTION:
      return tracker_image_collection_subscribe(module->tracker);
    case SLOT_DIAGNOSTICS_IMAGE:
      return tracker_diagnostics_image_subscribe(module->tracker);
    default:
      return TRACKER_ERROR_INTERNAL;
  }
}

// Mirror of start_source. A slot added to one switch needs its counterpart in the other, or its
// stream can be started but not stopped. The shared gaze stream loses one user here and is stopped
// only when the last one leaves.
tracker_error_t stop_source(platmod_t* module, stream_slot_t slot) {
  if (uses_gaze_count(module, slot)) return need_gaze_decrement(module);
  if (module->tracker == nullptr) return TRACKER_ERROR_CONNECTION_FAILED;
  switch (slot) {
    case SLOT_USER_PRESENCE:
      return tracker_presence_unsubscribe(module->tracker);
    case SLOT_WEARABLE:
      return tracker_wearable_unsubscribe(module->tracker);
    case SLOT_CUSTOM:
      return tracker_custom_stream_unsubscribe(module->tracker);
    case SLOT_IMAGE_COLLECTION:
      return tracker_image_collection_unsubscribe(module->tracker);
    case SLOT_DIAGNOSTICS_IMAGE:
      return tracker_diagnostics_image_unsubscribe(module->tracker);
    default:
      return TRACKER_ERROR_INTERNAL;
  }
}

// Translates a start result for the streams other than SLOT_CUSTOM. The counts_as_started test
// comes first, so an error it accepts is reported as success and the subscriber is kept.
platmod_error_t map_gaze_start(tracker_error_t error, stream_slot_t slot) {
  if (counts_as_started(error)) return PLATMOD_ERROR_NO_ERROR;
  if (error == TRACKER_ERROR_NOT_SUPPORTED) return PLATMOD_ERROR_NOT_SUPPORTED;
  if (error == TRACKER_ERROR_TOO_MANY_SUBSCRIBERS) return PLATMOD_ERROR_OPERATION_FAILED;
  // Only the diagnostics stream passes this failure on under its own name; for the other slots the
  // same tracker error becomes PLATMOD_ERROR_INTERNAL.
  if (slot == SLOT_DIAGNOSTICS_IMAGE && error == TRACKER_ERROR_OPERATION_FAILED) return PLATMOD_ERROR_OPERATION_FAILED;
  return PLATMOD_ERROR_INTERNAL;
}

// Coarser than map_gaze_start: on a stop, too many subscribers or a failed operation has no result
// of its own and becomes an internal error, unless counts_as_started accepts it.
platmod_error_t map_stop(tracker_error_t error) {
  if (counts_as_started(error)) return PLATMOD_ERROR_NO_ERROR;
  if (error == TRACKER_ERROR_NOT_SUPPORTED) return PLATMOD_ERROR_NOT_SUPPORTED;
  return PLATMOD_ERROR_INTERNAL;
}

// Sends one notice holding a list of started codes and a list of stopped codes; an unused list is
// passed as null with count 0. False means either that no services connection exists or that the
// call failed, and the two single-stream helpers ignore it, so a lost notice does not affect the
// subscription.
bool services_notify_stream_status(platmod_t* module, const uint32_t* started, uint32_t started_count,
                                   const uint32_t* stopped, uint32_t stopped_count) {
  if (!module->services_connected) return false;
  return legacy_services_notify_stream_status(&module->services, started, started_count, stopped, stopped_count) ==
         LEGACY_SERVICES_ERROR_NO_ERROR;
}

void services_notify_stream_started(platmod_t* module, uint32_t code) {
  if (code != 0) services_notify_stream_status(module, &code, 1, nullptr, 0);
}

void services_notify_stream_stopped(platmod_t* module, uint32_t code) {
  if (code != 0) services_notify_stream_status(module, nullptr, 0, &code, 1);
}

// Common subscribe path: validate, start the source, send the notice, and store the callback only
// once the start is accepted. The slot's callback doubles as the "subscribed" flag, so a failed
// start leaves the slot empty and the caller may try again. The function argument is the public
// entry point's name, used for logging.
template <typename F>
platmod_error_t stream_subscribe(platmod_t* module, stream_slot_t slot, F callback, void* user_data,
                                 uint32_t needed_type, const char* function) {
  if (module == nullptr || callback == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  if (module->stream_slots[slot].callback != nullptr)
    return log_platmod_error(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, function, __LINE__);
  // A needed_type of 0 skips this check, which leaves it to the tracker to refuse the stream when
  // it is started.
  if (needed_type != 0 && !stream_type_available(module, needed_type))
    return log_platmod_error(module, PLATMOD_ERROR_NOT_SUPPORTED, function, __LINE__);
  // Taken before the start so that the rollback below knows whether start_source moved
  // count_need_gaze.
  const bool counted = uses_gaze_count(module, slot);
  tracker_error_t started = start_source(module, slot);
  // The notice goes out only for a clean start. A result that is merely accepted by the mapping
  // below still stores the subscriber, but sends nothing here.
  if (started == TRACKER_ERROR_NO_ERROR) services_notify_stream_started(module, notice_code(slot));
  platmod_error_t result = slot == SLOT_CUSTOM ? map_tracker_error(started) : map_gaze_start(started, slot);
  if (result != PLATMOD_ERROR_NO_ERROR) {
    // No subscriber was stored, so neither may its gaze count stay.
    if (counted) --module->count_need_gaze;
    return log_platmod_error(module, result, function, __LINE__);
  }
  lock_guard lock(module->callbacks_lock);
  slot_store(module->stream_slots[slot], callback, user_data);
  // A new presence subscriber is called at once with a zeroed record, status 0 and timestamp 0,
  // while callbacks_lock is still held. Setting the remembered values to -1 makes
  // deliver_user_presence treat the next entry as a change: a first entry of 0 is delivered
  // although the subscriber has just seen status 0.
  if (slot == SLOT_USER_PRESENCE) {
    module->last_presence_value = -1;
    module->derived_presence_state = -1;
    platmod_user_presence_t dummy_presence;
    memset(&dummy_presence, 0, sizeof dummy_presence);
    slot_get<platmod_user_presence_callback_t>(module->stream_slots[slot])(&dummy_presence, user_data);
  }
  return PLATMOD_ERROR_NO_ERROR;
}

// Empties the slot first and stops the source afterwards, so the subscriber is gone even if the
// stop fails and its error is returned. Unsubscribing an empty slot counts as success, except for
// diagnostics images, which report PLATMOD_ERROR_NOT_SUBSCRIBED.
platmod_error_t stream_unsubscribe(platmod_t* module, stream_slot_t slot, const char* function) {
  if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  if (module->stream_slots[slot].callback == nullptr)
    return slot == SLOT_DIAGNOSTICS_IMAGE ? log_platmod_error(module, PLATMOD_ERROR_NOT_SUBSCRIBED, function, __LINE__)
                                          : PLATMOD_ERROR_NO_ERROR;
  {
    // The lock covers only the clearing of the slot; the services notice and the tracker call run
    // after it is released.
    lock_guard lock(module->callbacks_lock);
    module->stream_slots[slot] = slot_t{nullptr, nullptr};
  }
  // Sent before the source is stopped and whatever that stop returns, since the subscriber has
  // already been removed.
  services_notify_stream_stopped(module, notice_code(slot));
  return log_platmod_error(module, map_stop(stop_source(module, slot)), function, __LINE__);
}

void log_restart(platmod_t* module, tracker_error_t error) {
  if (!counts_as_started(error)) PLATMOD_LOG_TRACKER(module, error);
}

}  // namespace

// Only the step from 0 to 1 reaches the tracker. With gaze point and then gaze origin subscribed,
// the first call subscribes and the second just raises the count to 2 and returns no error. The
// count stays raised when the tracker call fails or there is no tracker, so a caller that gives up
// has to take it back.
tracker_error_t need_gaze_increment(platmod_t* module) {
  if (++module->count_need_gaze != 1) return TRACKER_ERROR_NO_ERROR;
  // Reset only when the shared stream begins, not when a further user joins a running one.
  module->presence_skip = 25;
  return module->tracker != nullptr ? tracker_gaze_subscribe(module->tracker) : TRACKER_ERROR_CONNECTION_FAILED;
}

// Must be paired with one earlier increment. Going from 2 to 1 leaves the stream running; going
// from 1 to 0 unsubscribes it. The count stays at 0 even if the tracker reports an error.
tracker_error_t need_gaze_decrement(platmod_t* module) {
  if (--module->count_need_gaze != 0) return TRACKER_ERROR_NO_ERROR;
  return module->tracker != nullptr ? tracker_gaze_unsubscribe(module->tracker) : TRACKER_ERROR_CONNECTION_FAILED;
}

// Announces the subscribed streams in a single notice, as started or as stopped. Custom and image
// collection slots have no code and are left out. False means no connection or a failed call.
bool services_notify_all_streams(platmod_t* module, bool started) {
  if (!module->services_connected) return false;
  static const struct {
    stream_slot_t slot;
    uint32_t code;
  } kOrder[] = {{SLOT_HEAD_POSE, kNoticeHeadPose},
                {SLOT_GAZE_POINT, kNoticeGazePoint},
                {SLOT_ADVANCED_GAZE, kNoticeAdvancedGaze},
                {SLOT_GAZE_ORIGIN, kNoticeGazeOrigin},
                {SLOT_EYE_POSITION_NORMALIZED, kNoticeEyePosition},
                {SLOT_USER_PRESENCE, kNoticePresence},
                {SLOT_WEARABLE, kNoticeWearable},
                {SLOT_DIAGNOSTICS_IMAGE, kNoticeDiagnostics},
                {SLOT_DIGITAL_SYNCPORT, kNoticeSyncport},
                {SLOT_GAZE_RAW, kNoticeGazeRaw},
                {SLOT_FOVEATED_GAZE_POINT, kNoticeFoveated},
                {SLOT_CAMERA_IMAGE, kNoticeCameraImage},
                {SLOT_CLEAN_IR, kNoticeCleanIr}};
  // Sized by the table, so the loop cannot overrun it even when each listed slot has a subscriber.
  uint32_t codes[sizeof kOrder / sizeof kOrder[0]];
  uint32_t count = 0;
  {
    // The codes are gathered under the lock and sent after it is released, so the services call
    // does not hold up callbacks_lock.
    lock_guard lock(module->callbacks_lock);
    for (const auto& entry : kOrder)
      if (module->stream_slots[entry.slot].callback != nullptr) codes[count++] = entry.code;
  }
  // Having nothing to announce is a success, and no empty notice is sent.
  if (count == 0) return true;
  return started ? services_notify_stream_status(module, codes, count, nullptr, 0)
                 : services_notify_stream_status(module, nullptr, 0, codes, count);
}

// Starts the sources of stored subscribers again without touching their callbacks. Gaze users go
// through need_gaze_increment once more, so count_need_gaze has to be 0 on entry: three gaze slots
// then count 1, 2, 3 and subscribe once, whereas starting from 3 would give 4, 5, 6 and never
// reach the tracker. A failed restart is only logged and the subscriber stays. Head pose is absent
// because it comes from the services connection.
void restart_standard_streams(platmod_t* module) {
  static const stream_slot_t kStandard[] = {
      SLOT_GAZE_POINT, SLOT_ADVANCED_GAZE, SLOT_GAZE_ORIGIN,      SLOT_EYE_POSITION_NORMALIZED, SLOT_USER_PRESENCE,
      SLOT_WEARABLE,   SLOT_CUSTOM,        SLOT_IMAGE_COLLECTION, SLOT_DIAGNOSTICS_IMAGE};
  for (stream_slot_t slot : kStandard)
    if (module->stream_slots[slot].callback != nullptr) log_restart(module, start_source(module, slot));
}

// Derives the padding per pixel from the buffer size. For 640 x 480 pixels in 614400 bytes,
// 4915200 bits / 307200 pixels = 16 bits, so a stated depth of 10 gives 6 extra bits. The division
// rounds down, and the result is negative when the buffer holds fewer bits than the stated depth
// needs.
int32_t extra_bits_per_pixel(uint64_t data_size, uint32_t width, uint32_t height, uint32_t bits_per_pixel) {
  if (width == 0 || height == 0) return 0;
  // Widening width first keeps the pixel count from wrapping at 32 bits, and the signed
  // subtraction lets a short buffer give a negative result instead of a huge one.
  int64_t extra = static_cast<int64_t>((data_size * 8) / (static_cast<uint64_t>(width) * height)) -
                  static_cast<int64_t>(bits_per_pixel);
  if (extra > INT32_MAX) return INT32_MAX;
  if (extra < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(extra);
}

// Like the other deliverers, this calls the stored callback with no check of its own, so the slot
// must be filled when it runs. The record lives on the stack and is gone once the callback
// returns.
void deliver_head_pose(platmod_t* module, const legacy_services_head_pose_t& entry) {
  platmod_head_pose_t record;
  memset(&record, 0, sizeof record);
  record.timestamp_us = entry.timestamp_us;
  // Only the exact value 1 counts as valid; other nonzero values become 0.
  record.position_validity = entry.position_validity == 1 ? 1 : 0;
  memcpy(record.position_xyz, entry.position, sizeof record.position_xyz);
  for (int i = 0; i < 3; ++i) record.rotation_validity_xyz[i] = entry.rotation_validity[i] == 1 ? 1 : 0;
  memcpy(record.rotation_xyz, entry.rotation, sizeof record.rotation_xyz);
  const slot_t& slot = module->stream_slots[SLOT_HEAD_POSE];
  slot_get<platmod_head_pose_callback_t>(slot)(&record, slot.user_data);
}

// Reports changes only: raw values 1, 1, 2 produce two calls. The comparison uses the raw value,
// not the mapped status, so 0 followed by 5 also produces two calls, both with status 0.
void deliver_user_presence(platmod_t* module, const tracker_presence_data_t& entry) {
  if (entry.presence == module->last_presence_value) return;
  module->last_presence_value = entry.presence;
  platmod_user_presence_t record;
  memset(&record, 0, sizeof record);
  record.timestamp_us = entry.timestamp_us;
  // Only 1 and 2 pass through as a status; other raw values are folded to 0.
  record.status = entry.presence == 1 || entry.presence == 2 ? static_cast<uint32_t>(entry.presence) : 0;
  const slot_t& slot = module->stream_slots[SLOT_USER_PRESENCE];
  slot_get<platmod_user_presence_callback_t>(slot)(&record, slot.user_data);
}

void deliver_wearable(platmod_t* module, const tracker_wearable_data_t& e) {
  platmod_wearable_data_t record;
  memset(&record, 0, sizeof record);
  record.timestamp_us = e.timestamp_us;
  record.header_1 = e.value_15;
  record.header_2 = e.value_14;
  // Shared by both eyes so that their validity rules cannot diverge. Origin and direction bring
  // their own validity, where any nonzero value counts.
  auto eye = [](platmod_wearable_eye_t* out, const float origin[3], uint32_t origin_validity, const float direction[3],
                uint32_t direction_validity, float pupil, float openness, const float position[2]) {
    out->gaze_origin_validity = origin_validity != 0 ? 1 : 0;
    memcpy(out->gaze_origin, origin, sizeof out->gaze_origin);
    out->gaze_direction_validity = direction_validity != 0 ? 1 : 0;
    memcpy(out->gaze_direction, direction, sizeof out->gaze_direction);
    // Pupil and openness have no separate validity, so the sign carries it: 0 is valid, a negative
    // number or NaN is not. The value is copied in both cases, so readers have to look at the
    // validity first.
    out->pupil_diameter_validity = pupil >= 0 ? 1 : 0;
    out->pupil_diameter = pupil;
    out->eye_openness_validity = openness >= 0 ? 1 : 0;
    out->eye_openness = openness;
    // The position is valid only if both coordinates are non-negative; (0.4, -1) is marked invalid
    // as a whole.
    out->pupil_position_validity = position[0] >= 0 && position[1] >= 0 ? 1 : 0;
    memcpy(out->pupil_position, position, sizeof out->pupil_position);
  };
  eye(&record.left, e.left_point_a, e.left_point_a_validity, e.left_point_b, e.left_point_b_validity, e.left_scalar_a,
      e.left_scalar_b, e.left_position_2d);
  eye(&record.right, e.right_point_a, e.right_point_a_validity, e.right_point_b, e.right_point_b_validity,
      e.right_scalar_a, e.right_scalar_b, e.right_position_2d);
  record.combined_gaze_origin_validity = e.combined_a_validity != 0 ? 1 : 0;
  memcpy(record.combined_gaze_origin, e.combined_a, sizeof record.combined_gaze_origin);
  record.combined_gaze_direction_validity = e.combined_b_validity != 0 ? 1 : 0;
  memcpy(record.combined_gaze_direction, e.combined_b, sizeof record.combined_gaze_direction);
  const slot_t& slot = module->stream_slots[SLOT_WEARABLE];
  slot_get<platmod_wearable_callback_t>(slot)(&record, slot.user_data);
}

// The record borrows the entry's buffer rather than copying it. With a size of 0 the pointer is
// null, so a subscriber never sees a pointer to bytes that do not belong to the entry.
void deliver_custom_data(platmod_t* module, custom_entry_t& entry) {
  platmod_custom_data_t record{entry.value, entry.data_size, entry.data_size != 0 ? entry.copy : nullptr};
  const slot_t& slot = module->stream_slots[SLOT_CUSTOM];
  slot_get<platmod_custom_data_callback_t>(slot)(&record, slot.user_data);
}

void deliver_image_collection(platmod_t* module, image_collection_entry_t& entry) {
  platmod_image_collection_t record;
  memset(&record, 0, sizeof record);
  record.collection.timestamp_us = entry.record.timestamp_us;
  record.collection = entry.record;
  // Only the counted entries are meaningful; the rest of the copy stays zero.
  int32_t regions = entry.record.region_count;
  // The clamp must come before the memset, which uses the count both as an offset and in its
  // length. A negative count would start the clearing ahead of the array, and one above the
  // maximum would make the length wrap. A count of 0 clears the whole array. The LED entries below
  // follow the same rule.
  if (regions < 0) regions = 0;
  if (regions > TRACKER_MAX_REGIONS) regions = TRACKER_MAX_REGIONS;
  memset(record.collection.regions + regions, 0, sizeof(tracker_region_t) * (TRACKER_MAX_REGIONS - regions));
  int32_t leds = entry.record.led_conf_count;
  if (leds < 0) leds = 0;
  if (leds > TRACKER_MAX_LED_CONFS) leds = TRACKER_MAX_LED_CONFS;
  memset(record.collection.led_confs + leds, 0, sizeof(tracker_led_conf_t) * (TRACKER_MAX_LED_CONFS - leds));
  // The pixels are not copied; the pointer leads into the queued entry and is good only as long as
  // that entry keeps its buffer.
  record.image_data = entry.copy;
  const slot_t& slot = module->stream_slots[SLOT_IMAGE_COLLECTION];
  slot_get<platmod_image_collection_callback_t>(slot)(&record, slot.user_data);
}

// The index selects both the frame's description in the ring and its pixels, which lie in one
// block with frame_size bytes per slot: index 2 starts at 2 * frame_size. Unlike frame_record, the
// timestamp is passed on without a clock offset.
void deliver_diagnostics_image(platmod_t* module, uint32_t index) {
  const auto& frames = module->diagnostics_ring;
  const tracker_diagnostics_image_t& frame = frames.ring.slots[index];
  platmod_diagnostics_image_t record;
  memset(&record, 0, sizeof record);
  record.timestamp_us = frame.timestamp_us;
  record.bits_per_pixel = frame.bits_per_pixel;
  int32_t extra = extra_bits_per_pixel(frame.data_size, frame.width, frame.height, frame.bits_per_pixel);
  // A negative padding wraps in the unsigned field: -2 is stored as 4294967294. The signed value
  // is kept in extra for the stride below.
  record.extra_bits_per_pixel = static_cast<uint32_t>(extra);
  record.image_count = 1;
  record.images[0].value = frame.value_6;
  record.images[0].width = frame.width;
  record.images[0].height = frame.height;
  // Stated depth plus padding gives the bits really stored per pixel: 10 + 6 = 16 bits, or 2
  // bytes, so a width of 640 has a stride of 1280. The 64-bit signed sum is needed because adding
  // a negative extra to the unsigned depth would wrap. Bits short of a full byte are dropped.
  int64_t bytes_per_pixel = (static_cast<int64_t>(frame.bits_per_pixel) + extra) / 8;
  record.images[0].stride = static_cast<uint32_t>(static_cast<int64_t>(frame.width) * bytes_per_pixel);
  record.image_type = frame.value_5 == 1 ? 1 : 0;
  record.data_size = frame.data_size;
  record.data = frames.pixels + frames.frame_size * index;
  const slot_t& slot = module->stream_slots[SLOT_DIAGNOSTICS_IMAGE];
  slot_get<platmod_diagnostics_image_callback_t>(slot)(&record, slot.user_data);
}

namespace {

// Camera and clean-IR frames share their record's leading fields.
template <typename Record, typename Frame>
Record frame_record(const platmod_t* module, const frame_ring_t<Frame>& frames, uint32_t index) {
  const Frame& frame = frames.ring.slots[index];
  Record record;
  memset(&record, 0, sizeof record);
  // Shifts the frame's time by the module's clock offset, so subscribers to these two streams get
  // adjusted timestamps.
  record.timestamp_us = frame.timestamp_us + module->clock_offset_us;
  record.bits_per_pixel = frame.bits_per_pixel;
  record.extra_bits_per_pixel =
      static_cast<uint32_t>(extra_bits_per_pixel(frame.data_size, frame.width, frame.height, frame.bits_per_pixel));
  record.width = frame.width;
  record.height = frame.height;
  // Returning the record by value copies only this pointer. The pixels stay in the ring and are
  // valid only until the slot is reused.
  record.data = frames.pixels + frames.frame_size * index;
  return record;
}

}  // namespace

void deliver_camera_image(platmod_t* module, uint32_t index) {
  platmod_camera_image_t record = frame_record<platmod_camera_image_t>(module, module->image_ring, index);
  const slot_t& slot = module->stream_slots[SLOT_CAMERA_IMAGE];
  slot_get<platmod_camera_image_callback_t>(slot)(&record, slot.user_data);
}

void deliver_clean_ir_image(platmod_t* module, uint32_t index) {
  platmod_clean_ir_image_t record = frame_record<platmod_clean_ir_image_t>(module, module->clean_ir_ring, index);
  // The one field that frame_record does not fill, since the camera image path has no use for it.
  record.flag = module->clean_ir_ring.ring.slots[index].value_6;
  const slot_t& slot = module->stream_slots[SLOT_CLEAN_IR];
  slot_get<platmod_clean_ir_image_callback_t>(slot)(&record, slot.user_data);
}

}  // namespace platmod_impl

namespace {

// A failed connection, a timeout and an existing subscription are treated as success, so
// platmod_stream_head_pose_subscribe stores its callback in those cases too.
platmod_error_t map_services_subscribe(legacy_services_error_t error) {
  switch (error) {
    case LEGACY_SERVICES_ERROR_NO_ERROR:
    case LEGACY_SERVICES_ERROR_CONNECTION_FAILED:
    case LEGACY_SERVICES_ERROR_ALREADY_SUBSCRIBED:
    case LEGACY_SERVICES_ERROR_TIMED_OUT:
      return PLATMOD_ERROR_NO_ERROR;
    case LEGACY_SERVICES_ERROR_NOT_AVAILABLE:
      return PLATMOD_ERROR_NOT_AVAILABLE;
    case LEGACY_SERVICES_ERROR_NOT_SUPPORTED:
      return PLATMOD_ERROR_NOT_SUPPORTED;
    default:
      return PLATMOD_ERROR_INTERNAL;
  }
}

// Handles two results differently from a subscribe: not being subscribed is already the wanted
// state, while "already subscribed" makes no sense for a stop and becomes an internal error. The
// rest is shared, so a lost connection or a timeout also counts as success here.
platmod_error_t map_services_unsubscribe(legacy_services_error_t error) {
  return error == LEGACY_SERVICES_ERROR_NOT_SUBSCRIBED       ? PLATMOD_ERROR_NO_ERROR
         : error == LEGACY_SERVICES_ERROR_ALREADY_SUBSCRIBED ? PLATMOD_ERROR_INTERNAL
                                                             : map_services_subscribe(error);
}

}  // namespace

extern "C" {

// Head pose comes from the services connection, not the tracker, so it does not use
// stream_subscribe. The lock is taken twice, once to test the slot and once to fill it, and is not
// held during the services calls in between.
platmod_error_t platmod_stream_head_pose_subscribe(platmod_t* module, uint64_t, platmod_head_pose_callback_t callback,
                                                   void* user_data) {
  if (module == nullptr || callback == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  {
    lock_guard lock(module->callbacks_lock);
    if (module->stream_slots[SLOT_HEAD_POSE].callback != nullptr)
      return PLATMOD_LOG(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  }
  // The connection test has to come first, so that the capability is asked only of a connected
  // client.
  if (!module->services_connected || !legacy_services_supports(&module->services, LEGACY_SERVICES_CAPABILITY_HEAD_POSE))
    return PLATMOD_LOG(module, PLATMOD_ERROR_NOT_SUPPORTED);
  legacy_services_error_t started = legacy_services_headpose_start(&module->services);
  // Only a clean start is announced; a timeout, for example, stores the callback below without a
  // notice.
  if (started == LEGACY_SERVICES_ERROR_NO_ERROR) services_notify_stream_started(module, kNoticeHeadPose);
  platmod_error_t result = map_services_subscribe(started);
  if (result != PLATMOD_ERROR_NO_ERROR) return PLATMOD_LOG(module, result);
  lock_guard lock(module->callbacks_lock);
  slot_store(module->stream_slots[SLOT_HEAD_POSE], callback, user_data);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_stream_head_pose_unsubscribe(platmod_t* module, uint64_t) {
  if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  {
    lock_guard lock(module->callbacks_lock);
    if (module->stream_slots[SLOT_HEAD_POSE].callback == nullptr) return PLATMOD_ERROR_NO_ERROR;
    // Cleared before the stop, so the subscriber is removed whatever the services answer.
    module->stream_slots[SLOT_HEAD_POSE] = slot_t{nullptr, nullptr};
  }
  services_notify_stream_stopped(module, kNoticeHeadPose);
  // Without a connection there is nothing to stop, and dropping the callback was enough.
  if (!module->services_connected) return PLATMOD_ERROR_NO_ERROR;
  return PLATMOD_LOG(module, map_services_unsubscribe(legacy_services_headpose_stop(&module->services)));
}

// Generates the exported subscribe and unsubscribe pair for one slot. The name is pasted into the
// function names and also turned into the text used for logging, so stream_gaze_point logs as
// "platmod_stream_gaze_point_subscribe". The unnamed 64-bit argument is accepted and ignored.
#define PLATMOD_SERVED_STREAM(name, slot, callback_type, needed_type)                                                \
  platmod_error_t platmod_##name##_subscribe(platmod_t* module, uint64_t, callback_type callback, void* user_data) { \
    return stream_subscribe(module, slot, callback, user_data, needed_type, "platmod_" #name "_subscribe");          \
  }                                                                                                                  \
  platmod_error_t platmod_##name##_unsubscribe(platmod_t* module, uint64_t) {                                        \
    return stream_unsubscribe(module, slot, "platmod_" #name "_unsubscribe");                                        \
  }

// The callback type given here must match the one the slot's deliverer reads back through
// slot_get. Only wearable and image collection name a needed stream type, so they are refused
// before a source is started; the entries with 0 rely on the result of the start.
PLATMOD_SERVED_STREAM(stream_gaze_point, SLOT_GAZE_POINT, platmod_gaze_point_callback_t, 0)
PLATMOD_SERVED_STREAM(stream_advanced_gaze, SLOT_ADVANCED_GAZE, platmod_advanced_gaze_callback_t, 0)
PLATMOD_SERVED_STREAM(stream_gaze_origin, SLOT_GAZE_ORIGIN, platmod_gaze_origin_callback_t, 0)
PLATMOD_SERVED_STREAM(stream_eye_position_normalized, SLOT_EYE_POSITION_NORMALIZED,
                      platmod_eye_position_normalized_callback_t, 0)
PLATMOD_SERVED_STREAM(stream_user_presence, SLOT_USER_PRESENCE, platmod_user_presence_callback_t, 0)
PLATMOD_SERVED_STREAM(compound_stream_wearable, SLOT_WEARABLE, platmod_wearable_callback_t,
                      TRACKER_STREAM_TYPE_WEARABLE)
PLATMOD_SERVED_STREAM(stream_image_collection, SLOT_IMAGE_COLLECTION, platmod_image_collection_callback_t,
                      TRACKER_STREAM_TYPE_IMAGE_COLLECTION)
PLATMOD_SERVED_STREAM(stream_diagnostics_image, SLOT_DIAGNOSTICS_IMAGE, platmod_diagnostics_image_callback_t, 0)
#undef PLATMOD_SERVED_STREAM

platmod_error_t platmod_stream_custom_subscribe(platmod_t* module, uint64_t, uint32_t custom_stream_id,
                                                platmod_custom_data_callback_t callback, void* user_data) {
  // Only stream id 0 is served. The test applies just to an empty slot, so a second subscription
  // with another id is still reported as already subscribed, and a null module falls through to
  // the parameter check in stream_subscribe.
  if (module != nullptr && module->stream_slots[SLOT_CUSTOM].callback == nullptr && custom_stream_id != 0)
    return PLATMOD_LOG(module, PLATMOD_ERROR_NOT_SUPPORTED);
  return stream_subscribe(module, SLOT_CUSTOM, callback, user_data, TRACKER_STREAM_TYPE_CUSTOM,
                          "platmod_stream_custom_subscribe");
}

platmod_error_t platmod_stream_custom_unsubscribe(platmod_t* module, uint64_t, uint32_t custom_stream_id) {
  if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  // The empty slot is tested before the id, so unsubscribing an unknown id succeeds when nothing
  // is subscribed. With a subscriber present, a nonzero id is refused and the subscription is left
  // as it was.
  if (module->stream_slots[SLOT_CUSTOM].callback == nullptr) return PLATMOD_ERROR_NO_ERROR;
  if (custom_stream_id != 0) return PLATMOD_ERROR_NOT_SUPPORTED;
  return stream_unsubscribe(module, SLOT_CUSTOM, "platmod_stream_custom_unsubscribe");
}

// Generates entry points that answer "not supported" without touching a slot, a count or the
// tracker, so the callback is never stored. The last argument chooses whether the refusal is also
// logged.
#define PLATMOD_UNSERVED(name, callback_t, logged)                                                                    \
  platmod_error_t platmod_##name##_subscribe(platmod_t* module, uint64_t, callback_t, void*) {                        \
    return logged ? log_platmod_error(module, PLATMOD_ERROR_NOT_SUPPORTED, "platmod_" #name "_subscribe", __LINE__)   \
                  : PLATMOD_ERROR_NOT_SUPPORTED;                                                                      \
  }                                                                                                                   \
  platmod_error_t platmod_##name##_unsubscribe(platmod_t* module, uint64_t) {                                         \
    return logged ? log_platmod_error(module, PLATMOD_ERROR_NOT_SUPPORTED, "platmod_" #name "_unsubscribe", __LINE__) \
                  : PLATMOD_ERROR_NOT_SUPPORTED;                                                                      \
  }

// The final three entries pass false and refuse silently; the ones before them log each call.
PLATMOD_UNSERVED(stream_low_freq_head_position, platmod_low_freq_head_vector_callback_t, true)
PLATMOD_UNSERVED(stream_low_freq_head_rotation, platmod_low_freq_head_vector_callback_t, true)
PLATMOD_UNSERVED(stream_multiple_faces, platmod_multiple_faces_callback_t, true)
PLATMOD_UNSERVED(compound_stream_user_position_guide, platmod_user_position_guide_callback_t, true)
PLATMOD_UNSERVED(stream_wearable_limited_image, platmod_wearable_limited_image_callback_t, true)
PLATMOD_UNSERVED(stream_wearable_diagnostics_image, platmod_wearable_image_callback_t, true)
PLATMOD_UNSERVED(stream_wearable_image, platmod_wearable_image_callback_t, true)
PLATMOD_UNSERVED(stream_wearable_foveated_gaze, platmod_wearable_foveated_callback_t, true)
PLATMOD_UNSERVED(stream_wearable_entrance_pupil_position, platmod_wearable_entrance_pupil_position_callback_t, true)
PLATMOD_UNSERVED(stream_secondary_camera_image, platmod_primary_camera_image_callback_t, true)
PLATMOD_UNSERVED(stream_proximity_data_collection, platmod_proximity_data_callback_t, true)
PLATMOD_UNSERVED(stream_primary_camera_image, platmod_primary_camera_image_callback_t, true)
PLATMOD_UNSERVED(stream_responsive_gaze_point, platmod_gaze_point_callback_t, false)
PLATMOD_UNSERVED(compound_stream_wearable_consumer, platmod_wearable_consumer_callback_t, false)
PLATMOD_UNSERVED(compound_stream_wearable_advanced, platmod_wearable_advanced_callback_t, false)
#undef PLATMOD_UNSERVED

}  // extern "C"
