// Tracker and services data into the rings, and the process step that
// drains them.
#include <string.h>

#include "logging/internal_log.h"
#include "platmod_internal.h"

using namespace platmod_impl;

namespace platmod_impl {

namespace {

// Each receive function gets its module back through this cast. The pointer is not checked, so
// whatever registers these functions must pass the platmod_t itself as user_data.
platmod_t* as_module(void* user_data) { return static_cast<platmod_t*>(user_data); }

// Frame record and pixels into a frame ring; 0 when the frame is refused.
template <typename Frame>
uint32_t receive_frame(platmod_t* module, frame_ring_t<Frame>& frames, const Frame* frame, const void* bytes,
                       const char* function) {
  // All three frame streams come through here. The record and its pixels are stored under the same
  // ring index, and the whole step runs under data_lock so that a drain cannot see one without the
  // other.
  if (frame == nullptr) return 0;
  lock_guard data(module->data_lock);
  const uint64_t size = frame->data_size;
  // Five slots share the 64 MiB budget, so one frame may hold at most 67108864 / 5 = 13421772
  // bytes. This bound also keeps size * 5 + 1 below from overflowing.
  if (size > PLATMOD_RING_BYTE_BUDGET / frames.ring.size || (size > 0 && bytes == nullptr)) {
    internal_logf(module->owner, OVREN_LOG_LEVEL_WARNING, "%s: dropped a frame of %llu bytes", function,
                  static_cast<unsigned long long>(size));
    return 0;
  }
  // One block serves all five slots at a fixed stride of frame_size, so a frame of another size
  // needs a new block. A null block, as after free_frame_buffers or a failed allocation, forces
  // the same path even when the size is unchanged.
  if (frames.pixels == nullptr || size != frames.frame_size) {
    frames.frame_size = size;
    platmod_internal_free(module, frames.pixels);
    frames.pixels = nullptr;
    // Pending frames are given up here because their pixels went with the old block. Doing it
    // before the allocation means a failure leaves an empty ring, not records without pixels.
    frames.ring.read = frames.ring.write;
    // The extra byte keeps the request above zero when frames carry no pixels, so a null result
    // can only mean failure.
    frames.pixels = static_cast<uint8_t*>(platmod_internal_malloc(module, static_cast<size_t>(size * 5 + 1)));
    if (frames.pixels == nullptr) {
      log_platmod_error(module, PLATMOD_ERROR_INTERNAL, function, __LINE__);
      return 0;
    }
  }
  frames.ring.slots[frames.ring.write] = *frame;
  // The offset is frame size times slot index: with frames of 1000000 bytes, slot 3 starts at byte
  // 3000000. The delivery side is handed the same index.
  if (size > 0) memcpy(frames.pixels + size * frames.ring.write, bytes, static_cast<size_t>(size));
  frames.ring.advance();
  return 1;
}

void free_custom_copy(platmod_t* module, custom_entry_t& entry) {
  platmod_internal_free(module, entry.copy);
  entry.copy = nullptr;
}

// Gives back the entry's share of the byte budget as well as its memory, so it must run exactly
// once for each queued entry, with data_lock held and before the slot's record is overwritten.
void free_collection_copy(platmod_t* module, image_collection_entry_t& entry) {
  platmod_internal_free(module, entry.copy);
  entry.copy = nullptr;
  module->image_collection_bytes -= entry.record.data_size;
}

}  // namespace

// Presence made inside the module takes the same path as the tracker's own records, including the
// update of last_presence_timestamp_us. The record is zeroed first so that no field is left
// undefined.
void queue_presence(platmod_t* module, int64_t timestamp_us, int32_t presence) {
  tracker_presence_data_t record;
  memset(&record, 0, sizeof record);
  record.timestamp_us = timestamp_us;
  record.presence = presence;
  receive_presence_tracker(module, &record);
}

uint32_t receive_gaze_data_tracker(void* user_data, const tracker_gaze_data_t* data) {
  platmod_t* module = as_module(user_data);
  if (data == nullptr) return 0;
  lock_guard lock(module->data_lock);
  // The push has to come before the derive calls, which receive only the module and so find the
  // new record through the ring.
  module->gaze_ring.push(*data);
  // Counts filled slots, not pending records: it grows to 256 and stays there, while at most 255
  // records can be pending. Draining or clearing the ring does not lower it.
  if (module->gaze_history < module->gaze_ring.size) ++module->gaze_history;
  if (module->presence_mode == 0) derive_presence_from_gaze(module);
  // Syncport values are derived only while someone subscribes to them, whereas presence above is
  // derived whenever its mode is 0.
  if (module->syncport_mode == 0 && module->stream_slots[SLOT_DIGITAL_SYNCPORT].callback != nullptr)
    derive_syncport_from_gaze(module);
  return 1;
}

uint32_t receive_presence_tracker(void* user_data, const tracker_presence_data_t* data) {
  platmod_t* module = as_module(user_data);
  if (data == nullptr) return 0;
  module->last_presence_timestamp_us = data->timestamp_us;
  lock_guard lock(module->data_lock);
  module->presence_ring.push(*data);
  return 1;
}

uint32_t receive_wearable_tracker(void* user_data, const tracker_wearable_data_t* data) {
  platmod_t* module = as_module(user_data);
  if (data == nullptr) return 0;
  lock_guard lock(module->data_lock);
  module->wearable_ring.push(*data);
  return 1;
}

uint32_t receive_digital_syncport_tracker(void* user_data, const tracker_digital_syncport_data_t* data) {
  platmod_t* module = as_module(user_data);
  if (data == nullptr) return 0;
  lock_guard lock(module->data_lock);
  module->syncport_ring.push(*data);
  return 1;
}

uint32_t receive_image_tracker(void* user_data, const tracker_image_t* image, const void* bytes) {
  platmod_t* module = as_module(user_data);
  return receive_frame(module, module->image_ring, image, bytes, "receive_image_tracker");
}

uint32_t receive_clean_ir_tracker(void* user_data, const tracker_clean_ir_image_t* image, const void* bytes) {
  platmod_t* module = as_module(user_data);
  return receive_frame(module, module->clean_ir_ring, image, bytes, "receive_clean_ir_tracker");
}

uint32_t receive_diagnostics_image_tracker(void* user_data, const tracker_diagnostics_image_t* image,
                                           const void* bytes) {
  platmod_t* module = as_module(user_data);
  // Diagnostics frames without pixels are refused here, while receive_frame itself would accept a
  // size of zero for the other image streams.
  if (image == nullptr || image->data_size == 0) return 0;
  return receive_frame(module, module->diagnostics_ring, image, bytes, "receive_diagnostics_image_tracker");
}

uint32_t receive_custom_data_tracker(void* user_data, const tracker_custom_stream_data_t* data) {
  platmod_t* module = as_module(user_data);
  if (data == nullptr) return 0;
  lock_guard lock(module->data_lock);
  auto& ring = module->custom_ring;
  // The slot at the write index is never a pending one, so it can be filled in place. The early
  // returns below leave the index alone, and a half-filled slot is simply reused by the next
  // record.
  custom_entry_t& slot = ring.slots[ring.write];
  slot.value = data->value_0;
  slot.data_size = data->data_size;
  slot.copy = nullptr;
  if (data->data_size != 0) {
    if (data->data == nullptr) return 0;
    slot.copy = platmod_internal_malloc(module, static_cast<size_t>(data->data_size));
    if (slot.copy == nullptr) {
      PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);
      return 0;
    }
    memcpy(slot.copy, data->data, static_cast<size_t>(data->data_size));
  }
  uint32_t oldest = ring.read;
  // When the ring is full, advance() drops the oldest entry but knows nothing of its heap copy, so
  // the copy is freed first. With five slots, read 0 and write 4: slot 0 is freed, then write
  // becomes 0 and read becomes 1.
  if (ring.next(ring.write) == oldest) free_custom_copy(module, ring.slots[oldest]);
  ring.advance();
  return 1;
}

uint32_t receive_image_collection_tracker(void* user_data, const tracker_image_collection_t* collection,
                                          const void* bytes) {
  platmod_t* module = as_module(user_data);
  if (collection == nullptr) return 0;
  const uint64_t size = collection->data_size;
  void* copy = nullptr;
  if (size != 0) {
    if (bytes == nullptr) {
      PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);
      return 0;
    }
    bool over_budget;
    {
      lock_guard lock(module->data_lock);
      // Subtracting from the budget avoids the overflow that adding an announced size could cause.
      // With 60 MiB pending, a 5 MiB collection exceeds the 4 MiB left and is refused, even if a
      // full ring would have dropped an old entry to make room.
      over_budget = size > PLATMOD_RING_BYTE_BUDGET - module->image_collection_bytes;
    }
    if (over_budget) {
      internal_logf(module->owner, OVREN_LOG_LEVEL_WARNING,
                    "receive_image_collection_tracker: dropped an image collection of %llu bytes",
                    static_cast<unsigned long long>(size));
      return 0;
    }
    // Allocation and copying happen outside data_lock, so a large collection does not hold up the
    // other streams. The lock is taken again only to link the finished copy into the ring.
    copy = platmod_internal_malloc(module, static_cast<size_t>(size));
    if (copy == nullptr) {
      PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);
      return 0;
    }
    memcpy(copy, bytes, static_cast<size_t>(size));
  }
  lock_guard lock(module->data_lock);
  auto& ring = module->image_collection_ring;
  uint32_t oldest = ring.read;
  bool full = ring.next(ring.write) == oldest;
  // The oldest entry's bytes leave the total before the new ones are added. At most 19 collections
  // are pending in the 20 slots.
  if (full) free_collection_copy(module, ring.slots[oldest]);
  image_collection_entry_t& slot = ring.slots[ring.write];
  slot.record = *collection;
  slot.copy = copy;
  module->image_collection_bytes += size;
  ring.advance();
  return 1;
}

uint32_t receive_notification_tracker(void* user_data, const tracker_notification_t* notification) {
  platmod_t* module = as_module(user_data);
  if (notification == nullptr) return 0;
  {
    // The cached state changes on arrival, so it stays current even if the ring later drops this
    // notification before delivery. The inner scope releases state_lock before data_lock is taken,
    // so this function never holds both.
    lock_guard state(module->state_lock);
    apply_notification_to_state(module, *notification);
  }
  lock_guard data(module->data_lock);
  module->notification_ring.push(*notification);
  return 1;
}

void receive_head_pose_services(void* user_data, const legacy_services_head_pose_t* pose) {
  platmod_t* module = as_module(user_data);
  if (pose == nullptr) return;
  lock_guard lock(module->data_lock);
  auto& ring = module->head_pose_ring;
  legacy_services_head_pose_t& slot = ring.slots[ring.write];
  // The whole pose is copied first, then only the position is replaced by its transformed value. A
  // failed transform leaves the untransformed position in the slot, marked invalid, and the record
  // is still queued.
  slot = *pose;
  // Without a display area the position cannot be placed on the display.
  if (!transform_point(module, pose->position, slot.position)) slot.position_validity = 0;
  ring.advance();
}

void clear_stream_buffers(platmod_t* module) {
  // Processing first moves data the tracker still holds into the rings, so that it is discarded
  // too. It runs before data_lock is taken, since the receive functions lock for themselves.
  if (module->tracker != nullptr) tracker_process_data(module->tracker);
  lock_guard lock(module->data_lock);
  module->gaze_ring.read = module->gaze_ring.write;
  module->wearable_ring.read = module->wearable_ring.write;
  // Emptying a frame ring keeps its pixel block, which the next frame of the same size reuses.
  module->image_ring.ring.read = module->image_ring.ring.write;
  module->clean_ir_ring.ring.read = module->clean_ir_ring.ring.write;
  module->head_pose_ring.read = module->head_pose_ring.write;
  module->diagnostics_ring.ring.read = module->diagnostics_ring.ring.write;
  module->syncport_ring.read = module->syncport_ring.write;
  module->presence_ring.read = module->presence_ring.write;
  module->notification_ring.read = module->notification_ring.write;
  auto& collections = module->image_collection_ring;
  // These entries own heap copies, so the pending range is walked and freed before the read index
  // jumps to the write index. Moving the index alone would leak them and leave the byte total too
  // high.
  for (uint32_t i = collections.read; i != collections.write; i = collections.next(i))
    free_collection_copy(module, collections.slots[i]);
  collections.read = collections.write;
  auto& custom = module->custom_ring;
  for (uint32_t i = custom.read; i != custom.write; i = custom.next(i)) free_custom_copy(module, custom.slots[i]);
  custom.read = custom.write;
}

// Only the pixel blocks go; the ring indices stay. Frames still pending must not be delivered
// afterwards. The next accepted frame finds a null block, empties its ring and allocates again.
void free_frame_buffers(platmod_t* module) {
  lock_guard lock(module->data_lock);
  platmod_internal_free(module, module->image_ring.pixels);
  platmod_internal_free(module, module->clean_ir_ring.pixels);
  platmod_internal_free(module, module->diagnostics_ring.pixels);
  module->image_ring.pixels = nullptr;
  module->clean_ir_ring.pixels = nullptr;
  module->diagnostics_ring.pixels = nullptr;
}

}  // namespace platmod_impl

namespace {

// Runs with callbacks_lock and data_lock held by platmod_process. Each ring is emptied whether or
// not its stream has a subscriber, so records without one are discarded here and are not kept for
// a later subscriber. Streams are delivered ring by ring, so callbacks are not in time order
// across streams.
void drain(platmod_t* module) {
  auto& gaze = module->gaze_ring;
  for (uint32_t i = gaze.read; i != gaze.write; i = gaze.next(i)) {
    // One gaze record can feed up to six subscribers, all served before the next record is taken.
    if (slot_set(module, SLOT_GAZE_POINT)) deliver_gaze_point(module, i);
    if (slot_set(module, SLOT_ADVANCED_GAZE)) deliver_advanced_gaze(module, i);
    if (slot_set(module, SLOT_GAZE_ORIGIN)) deliver_gaze_origin(module, i);
    if (slot_set(module, SLOT_EYE_POSITION_NORMALIZED)) deliver_eye_position_normalized(module, i);
    if (slot_set(module, SLOT_GAZE_RAW)) deliver_gaze_raw(module, i);
    if (slot_set(module, SLOT_FOVEATED_GAZE_POINT)) deliver_foveated_gaze_point(module, i);
  }
  gaze.read = gaze.write;

  auto& heads = module->head_pose_ring;
  for (uint32_t i = heads.read; i != heads.write; i = heads.next(i))
    if (slot_set(module, SLOT_HEAD_POSE)) deliver_head_pose(module, heads.slots[i]);
  heads.read = heads.write;

  auto& presence = module->presence_ring;
  for (uint32_t i = presence.read; i != presence.write; i = presence.next(i))
    if (slot_set(module, SLOT_USER_PRESENCE)) deliver_user_presence(module, presence.slots[i]);
  presence.read = presence.write;

  auto& wearable = module->wearable_ring;
  for (uint32_t i = wearable.read; i != wearable.write; i = wearable.next(i))
    if (slot_set(module, SLOT_WEARABLE)) deliver_wearable(module, wearable.slots[i]);
  wearable.read = wearable.write;

  auto& custom = module->custom_ring;
  for (uint32_t i = custom.read; i != custom.write; i = custom.next(i)) {
    if (slot_set(module, SLOT_CUSTOM)) deliver_custom_data(module, custom.slots[i]);
    // The copy is freed right after delivery, or without it when nobody subscribes, so the data is
    // valid for a subscriber only during its callback.
    free_custom_copy(module, custom.slots[i]);
  }
  custom.read = custom.write;

  auto& collections = module->image_collection_ring;
  for (uint32_t i = collections.read; i != collections.write; i = collections.next(i)) {
    if (slot_set(module, SLOT_IMAGE_COLLECTION)) deliver_image_collection(module, collections.slots[i]);
    free_collection_copy(module, collections.slots[i]);
  }
  collections.read = collections.write;

  auto& notifications = module->notification_ring;
  // There is no slot check here, unlike in the other loops; deliver_notification is called for
  // every record and decides what to do with it.
  for (uint32_t i = notifications.read; i != notifications.write; i = notifications.next(i))
    deliver_notification(module, notifications.slots[i]);
  notifications.read = notifications.write;

  auto& syncport = module->syncport_ring;
  for (uint32_t i = syncport.read; i != syncport.write; i = syncport.next(i))
    if (slot_set(module, SLOT_DIGITAL_SYNCPORT)) deliver_digital_syncport(module, syncport.slots[i]);
  syncport.read = syncport.write;

  auto& images = module->image_ring.ring;
  // Image deliveries take the slot index, not the record, because the index also locates the
  // pixels in the ring's block.
  for (uint32_t i = images.read; i != images.write; i = images.next(i))
    if (slot_set(module, SLOT_CAMERA_IMAGE)) deliver_camera_image(module, i);
  images.read = images.write;

  auto& diagnostics = module->diagnostics_ring.ring;
  for (uint32_t i = diagnostics.read; i != diagnostics.write; i = diagnostics.next(i))
    if (slot_set(module, SLOT_DIAGNOSTICS_IMAGE)) deliver_diagnostics_image(module, i);
  diagnostics.read = diagnostics.write;

  auto& clean_ir = module->clean_ir_ring.ring;
  for (uint32_t i = clean_ir.read; i != clean_ir.write; i = clean_ir.next(i))
    if (slot_set(module, SLOT_CLEAN_IR)) deliver_clean_ir_image(module, i);
  clean_ir.read = clean_ir.write;
}

}  // namespace

extern "C" {

platmod_error_t platmod_process(platmod_t* module, int64_t clock_offset_us) {
  if (module == nullptr || module->tracker == nullptr) return PLATMOD_ERROR_CONNECTION_FAILED;
  // Stored before any data is processed, so everything handled in this step sees the new offset.
  module->clock_offset_us = clock_offset_us;
  // A failure here or in the services step returns before the drain, so records already queued
  // stay in the rings for a later call.
  if (tracker_process_data(module->tracker) != TRACKER_ERROR_NO_ERROR)
    return PLATMOD_LOG(module, PLATMOD_ERROR_CONNECTION_FAILED);
  if (module->services_connected &&
      legacy_services_process(&module->services, module) != LEGACY_SERVICES_ERROR_NO_ERROR)
    return PLATMOD_LOG(module, PLATMOD_ERROR_CONNECTION_FAILED);
  // callbacks_lock is taken before data_lock; code that needs both must keep this order to avoid a
  // deadlock. Both are held while subscribers' callbacks run, so a slow callback delays intake
  // from other threads.
  lock_guard callbacks(module->callbacks_lock);
  lock_guard data(module->data_lock);
  drain(module);
  return PLATMOD_ERROR_NO_ERROR;
}

// Looks only at the rings, so data the tracker has received but not yet processed does not count.
// A null module answers 0.
int32_t platmod_has_pending_data(platmod_t* module) {
  if (module == nullptr) return 0;
  lock_guard lock(module->data_lock);
  bool pending = !module->gaze_ring.empty() || !module->wearable_ring.empty() || !module->image_ring.ring.empty() ||
                 !module->clean_ir_ring.ring.empty() || !module->head_pose_ring.empty() ||
                 !module->diagnostics_ring.ring.empty() || !module->syncport_ring.empty() ||
                 !module->image_collection_ring.empty() || !module->presence_ring.empty() ||
                 !module->notification_ring.empty() || !module->custom_ring.empty();
  return pending ? 1 : 0;
}

void platmod_clear_stream_buffers(platmod_t* module) {
  if (module != nullptr) clear_stream_buffers(module);
}

}  // extern "C"
