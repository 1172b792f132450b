// Device properties: cached status values, tracker-backed gets and sets, the
// property subscribers and the notifications that reach them.
#include <math.h>
#include <string.h>

#include "platmod_internal.h"

using namespace platmod_impl;

namespace {

// Serves the device properties by two routes. Pause, calibration, wake, power-save,
// exclusive-mode, fault and warning values are read from a status cache under state_lock, while
// the other supported gets and the sets go to the tracker and have its result mapped. Subscribers
// sit in slots guarded by callbacks_lock and get a first value while subscribing. Later,
// apply_notification_to_state folds a tracker notification into the cache and deliver_notification
// calls the subscribers. Where both locks are needed, callbacks_lock is taken before state_lock.
// The constant is the lowest protocol version whose output frequencies are handled as output and
// sample pairs.
constexpr uint32_t kFrequencyPairsVersion = 0x10006;

// These maps are positional, so the entries must stay in the order tracker_map_t declares its
// fields. This one serves only the display area set, where one tracker result becomes "calibration
// in progress".
const tracker_map_t kDisplayAreaSetMap = {
    PLATMOD_ERROR_CONNECTION_FAILED,       PLATMOD_ERROR_NOT_SUPPORTED, PLATMOD_ERROR_INVALID_PARAMETER,
    PLATMOD_ERROR_CONNECTION_FAILED,       PLATMOD_ERROR_INTERNAL,      PLATMOD_ERROR_OPERATION_FAILED,
    PLATMOD_ERROR_CALIBRATION_IN_PROGRESS, PLATMOD_ERROR_INTERNAL};
// Only two results keep a meaning of their own here, an invalid parameter and a lost connection.
// The rest are reported as internal errors, so a track box get never answers "not supported"
// through this map.
const tracker_map_t kTrackBoxMap = {
    PLATMOD_ERROR_INTERNAL, PLATMOD_ERROR_INTERNAL, PLATMOD_ERROR_INVALID_PARAMETER, PLATMOD_ERROR_CONNECTION_FAILED,
    PLATMOD_ERROR_INTERNAL, PLATMOD_ERROR_INTERNAL, PLATMOD_ERROR_INTERNAL,          PLATMOD_ERROR_INTERNAL};
const tracker_map_t kLensGetMap = {PLATMOD_ERROR_INTERNAL,          PLATMOD_ERROR_NOT_SUPPORTED, PLATMOD_ERROR_INTERNAL,
                                   PLATMOD_ERROR_CONNECTION_FAILED, PLATMOD_ERROR_INTERNAL,      PLATMOD_ERROR_INTERNAL,
                                   PLATMOD_ERROR_INTERNAL,          PLATMOD_ERROR_INTERNAL};
// Equal to kLensGetMap except for the seventh entry, which a set reports as a calibration in
// progress and a get as an internal error.
const tracker_map_t kLensSetMap = {PLATMOD_ERROR_INTERNAL,
                                   PLATMOD_ERROR_NOT_SUPPORTED,
                                   PLATMOD_ERROR_INTERNAL,
                                   PLATMOD_ERROR_CONNECTION_FAILED,
                                   PLATMOD_ERROR_INTERNAL,
                                   PLATMOD_ERROR_INTERNAL,
                                   PLATMOD_ERROR_CALIBRATION_IN_PROGRESS,
                                   PLATMOD_ERROR_INTERNAL};

// Tracker eyes count from 1 and module eyes from 0, so 1 becomes 0 and 2 becomes 1. The tracker's
// 3 becomes 2, and so does a value outside 1 to 3, such as 0 or 7. The enabled-eye set goes the
// other way by adding 1.
uint32_t eye_from_tracker(uint32_t eye) { return eye == 1 ? 0 : eye == 2 ? 1 : 2; }

// The input is a pointer to rows of three floats, so a single corner is passed as the address of
// its array with a count of 1, and the lens points as an array with a count of 2.
void points_to_tracker(const float (*in)[3], tracker_point3_t* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = tracker_point3_t{in[i][0], in[i][1], in[i][2]};
}

// The reverse of points_to_tracker. Both sides must hold at least count points, as nothing here
// checks the length.
void points_from_tracker(const tracker_point3_t* in, float (*out)[3], int count) {
  for (int i = 0; i < count; ++i) {
    out[i][0] = in[i].x;
    out[i][1] = in[i].y;
    out[i][2] = in[i].z;
  }
}

// Three corners describe the whole area; neither structure is given a bottom right corner here.
void display_area_from_tracker(const tracker_display_area_t& in, platmod_display_area_t* out) {
  points_from_tracker(&in.top_left, &out->top_left_xyz, 1);
  points_from_tracker(&in.top_right, &out->top_right_xyz, 1);
  points_from_tracker(&in.bottom_left, &out->bottom_left_xyz, 1);
}

// One cached value: its listed flag and how it is written.
enum cached_t {
  CACHED_PAUSED,
  CACHED_CAL_ACTIVE,
  CACHED_CAL_ID,
  CACHED_REMOTE_WAKE,
  CACHED_POWER_SAVE,
  CACHED_EXCLUSIVE
};

// Writes the value before it returns the listed flag, so the output is overwritten even when the
// answer is false. Callers therefore pass a local variable and use it only on true.
bool cached_value(const status_cache_t& s, cached_t which, uint32_t* value) {
  switch (which) {
    case CACHED_PAUSED:
      *value = s.device_paused ? 1 : 0;
      return s.device_paused_listed;
    case CACHED_CAL_ACTIVE:
      *value = s.calibration_active ? 1 : 0;
      return s.calibration_active_listed;
    case CACHED_CAL_ID:
      *value = s.calibration_id;
      return s.calibration_id_listed;
    case CACHED_REMOTE_WAKE:
      *value = s.remote_wake ? 1 : 0;
      return s.remote_wake_listed;
    case CACHED_POWER_SAVE:
      *value = s.power_save ? 1 : 0;
      return s.power_save_listed;
    case CACHED_EXCLUSIVE:
      *value = s.exclusive_mode ? 1 : 0;
      return s.exclusive_mode_listed;
  }
  // Reached only by a selector without a case above, and then the value stays unwritten. A new
  // member of cached_t needs its own case, or its property reads as not listed.
  return false;
}

// Answers from the cache alone, without a request to the tracker. A status that was never read and
// a value the status did not list both give "not supported", and the caller's variable then keeps
// its old content because the result goes through a local first.
platmod_error_t cached_get(platmod_t* module, cached_t which, uint32_t* value, const char* function) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  lock_guard state(module->state_lock);
  const status_cache_t& s = module->description.status;
  uint32_t v = 0;
  if (!s.read || !cached_value(s, which, &v))
    return log_platmod_error(module, PLATMOD_ERROR_NOT_SUPPORTED, function, __LINE__);
  *value = v;
  return PLATMOD_ERROR_NO_ERROR;
}

// The caller's buffer must hold PLATMOD_STATUS_TEXT_SIZE bytes, since no size is passed in. On
// failure the buffer is left as it was, which subscribe_text relies on.
platmod_error_t cached_text_get(platmod_t* module, bool faults, char* value, const char* function) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  lock_guard state(module->state_lock);
  const status_cache_t& s = module->description.status;
  if (!s.read || !(faults ? s.faults_listed : s.warnings_listed))
    return log_platmod_error(module, PLATMOD_ERROR_NOT_SUPPORTED, function, __LINE__);
  platform_text_copy(value, PLATMOD_STATUS_TEXT_SIZE, faults ? s.faults : s.warnings);
  return PLATMOD_ERROR_NO_ERROR;
}

// The first value of a new subscriber of a cached on/off or number value:
// what the status listed, else the placeholder.
uint32_t first_cached_value(platmod_t* module, cached_t which, uint32_t placeholder) {
  // The subscribe functions come here with callbacks_lock already held, so code that holds
  // state_lock must not then wait for callbacks_lock, or the two orders can deadlock.
  lock_guard state(module->state_lock);
  const status_cache_t& s = module->description.status;
  uint32_t value = 0;
  // The flag decides, not the number. For an unlisted pause state cached_value may have written 0,
  // yet the subscriber gets the placeholder 1.
  return s.read && cached_value(s, which, &value) ? value : placeholder;
}

// On success this returns with callbacks_lock still held, and the caller must unlock it after
// giving the first value; on every error the lock is free again. F has to be the callback type
// that the delivering code later names in slot_get for the same slot.
template <typename F>
platmod_error_t subscribe_slot(platmod_t* module, property_slot_t slot, F callback, void* user_data,
                               const char* function, bool log_already = true) {
  if (module == nullptr || callback == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  // Locked by hand and not with lock_guard, because the lock has to outlive this function on the
  // success path.
  sif_mutex_lock(module->callbacks_lock);
  if (module->property_slots[slot].callback != nullptr) {
    // Released before logging and returning, since a caller that sees an error returns at once and
    // does not unlock.
    sif_mutex_unlock(module->callbacks_lock);
    return log_already ? log_platmod_error(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED, function, __LINE__)
                       : PLATMOD_ERROR_ALREADY_SUBSCRIBED;
  }
  slot_store(module->property_slots[slot], callback, user_data);
  return PLATMOD_ERROR_NO_ERROR;  // callbacks_lock stays held for the first value
}

// Joins the slot, the cached value and the placeholder of one property. The slot is filled before
// the first value is worked out, and callbacks_lock covers both steps, so no other thread can
// clear or replace the slot in between.
platmod_error_t subscribe_u32(platmod_t* module, property_slot_t slot, platmod_property_u32_callback_t callback,
                              void* user_data, cached_t which, uint32_t placeholder, const char* function) {
  platmod_error_t result = subscribe_slot(module, slot, callback, user_data, function);
  if (result != PLATMOD_ERROR_NO_ERROR) return result;
  // first_cached_value has released state_lock by the time the callback runs, but callbacks_lock
  // is still held. The unsubscribe functions take that same lock, so a callback must not count on
  // it being free.
  callback(first_cached_value(module, which, placeholder), user_data);
  sif_mutex_unlock(module->callbacks_lock);
  return PLATMOD_ERROR_NO_ERROR;
}

// Faults and warnings: the first value is the current text, empty when the
// status did not list it.
platmod_error_t subscribe_text(platmod_t* module, bool faults, platmod_text_callback_t callback, void* user_data,
                               const char* function) {
  // The flag picks the slot here and the text in cached_text_get below, so both must be given the
  // same one.
  platmod_error_t result =
      subscribe_slot(module, faults ? PSLOT_FAULTS : PSLOT_WARNINGS, callback, user_data, function);
  if (result != PLATMOD_ERROR_NO_ERROR) return result;
  char text[PLATMOD_STATUS_TEXT_SIZE];
  memset(text, 0, sizeof text);
  // The result can be ignored: a failed get leaves the zeroed buffer alone, so the subscriber
  // receives an empty text. The failure is still logged under the name of the subscribing
  // function.
  cached_text_get(module, faults, text, function);
  callback(text, user_data);
  sif_mutex_unlock(module->callbacks_lock);
  return PLATMOD_ERROR_NO_ERROR;
}

// Clears the slot whether or not it was in use, so a second unsubscribe also succeeds. Because it
// waits for callbacks_lock, it cannot finish while a subscribe call is still giving its first
// value.
platmod_error_t unsubscribe_slot(platmod_t* module, property_slot_t slot) {
  if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  lock_guard lock(module->callbacks_lock);
  module->property_slots[slot] = slot_t{nullptr, nullptr};
  return PLATMOD_ERROR_NO_ERROR;
}

// Reads the slot without locking, so the lock is the caller's business. A slot without a
// subscriber is skipped silently, and the slot must have been filled with a callback of exactly
// this type.
void call_u32(platmod_t* module, property_slot_t slot, uint32_t value) {
  const slot_t& s = module->property_slots[slot];
  if (s.callback != nullptr) slot_get<platmod_property_u32_callback_t>(s)(value, s.user_data);
}

// The source may be longer than a status text, since notification values have a larger buffer, so
// it is cut to PLATMOD_STATUS_TEXT_SIZE first. The copy lives on the stack, and a subscriber that
// wants to keep the text must copy it before returning.
void call_text(platmod_t* module, property_slot_t slot, const char* source) {
  const slot_t& s = module->property_slots[slot];
  if (s.callback == nullptr) return;
  char text[PLATMOD_STATUS_TEXT_SIZE];
  memset(text, 0, sizeof text);
  platform_text_copy(text, sizeof text, source);
  slot_get<platmod_text_callback_t>(s)(text, s.user_data);
}

// Sends to the one subscriber of the notification stream, not to a property slot. A non-null text
// fills the string member and otherwise the number is stored, so value_type has to agree with what
// is passed. The structure is gone once the callback returns.
void notify_user(platmod_t* module, int32_t type, int32_t value_type, uint32_t value, const char* text) {
  const slot_t& s = module->stream_slots[SLOT_NOTIFICATIONS];
  if (s.callback == nullptr) return;
  ovren_notification_t notification;
  memset(&notification, 0, sizeof notification);
  notification.type = type;
  notification.value_type = value_type;
  if (text != nullptr)
    platform_text_copy(notification.value.string, sizeof notification.value.string, text);
  else
    notification.value.uint_value = value;
  slot_get<ovren_notifications_callback_t>(s)(&notification, s.user_data);
}

// A text of the 512-byte value, bounded even when it holds no zero.
void value_text(const tracker_notification_t& n, char out[TRACKER_NOTIFICATION_VALUE_SIZE]) {
  // Copies the full block and then forces the last byte to zero. A value of 512 bytes without a
  // zero thus becomes a text of 511 characters, and a shorter text is unchanged.
  memcpy(out, n.value.text, TRACKER_NOTIFICATION_VALUE_SIZE);
  out[TRACKER_NOTIFICATION_VALUE_SIZE - 1] = '\0';
}

// Input and output of one search: wanted is set before the enumeration, and sample_frequency means
// something only once found is true.
struct frequency_search_t {
  bool found;
  uint32_t wanted;
  uint32_t sample_frequency;
};

// Keeps the first pair whose output frequency matches and lets the rest pass, as it has no way to
// stop the enumeration. With the pairs 60/120 and 60/240 and a wanted value of 60, the sample
// frequency is 120.
void frequency_search_receiver(uint32_t output, uint32_t sample, void* user_data) {
  auto* search = static_cast<frequency_search_t*>(user_data);
  if (!search->found && output == search->wanted) {
    search->found = true;
    search->sample_frequency = sample;
  }
}

// Holds the distinct output frequencies of one enumeration, in the order they were first seen.
struct frequency_collection_t {
  int32_t count;
  float values[64];
};

// Pairs that differ only in their sample frequency count once: 60/120, 60/240 and 90/180 leave 60
// and 90. Equality is exact, which works because each value comes from the same integer to float
// conversion.
void frequency_collect_receiver(uint32_t output, uint32_t, void* user_data) {
  auto* collection = static_cast<frequency_collection_t*>(user_data);
  float value = static_cast<float>(output);
  // Guards the write below. Once 64 values are held, further ones are dropped without an error.
  if (collection->count >= 64) return;
  for (int32_t i = 0; i < collection->count; ++i)
    if (collection->values[i] == value) return;
  collection->values[collection->count++] = value;
}

// Carries the caller's receiver and its data through the single user pointer that the tracker's
// enumeration offers.
struct frequency_forward_t {
  platmod_frequency_receiver_t receiver;
  void* user_data;
};

// Hands each frequency on at once, with no filtering. The structure it reads is a local of the
// enumerating function, so it is valid only while that call runs.
void frequency_forward_receiver(float frequency, void* user_data) {
  auto* forward = static_cast<frequency_forward_t*>(user_data);
  forward->receiver(frequency, forward->user_data);
}

// False both when there is no tracker and when the version query fails, and callers report either
// as a failed connection. The null test must come first, and the frequency functions rely on it
// when they afterwards call the tracker directly.
bool protocol_version(platmod_t* module, uint32_t* version) {
  return module->tracker != nullptr && tracker_get_protocol_version(module->tracker, version) == TRACKER_ERROR_NO_ERROR;
}

// Refuses the enabled-eye calls until the capabilities have been read and found to include it. It
// dereferences the module, so callers check for null first.
platmod_error_t enabled_eye_gates(platmod_t* module, const char* function) {
  const description_t& d = module->description;
  if (!d.capabilities_read || !d.enabled_eye_capable)
    return log_platmod_error(module, PLATMOD_ERROR_NOT_SUPPORTED, function, __LINE__);
  return PLATMOD_ERROR_NO_ERROR;
}

// The switch properties: 1 turns the tracker's state on, anything else off.
platmod_error_t set_switch(platmod_t* module, uint32_t value, tracker_error_t (*on)(tracker_t*),
                           tracker_error_t (*off)(tracker_t*), const char* function) {
  if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  // A value of 2 switches off just as 0 does. The cache is not touched here: after a successful
  // pause or power-save set, the matching get returns the old value until the tracker's
  // notification has been applied.
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, value == 1 ? on(module->tracker) : off(module->tracker));
  return log_platmod_error(module, map_tracker_result(kStandardMap, result), function, __LINE__);
}

// Drops the fraction, so 59.94 becomes 59. The negated test also sends NaN to 0, which a plain
// "value <= 0" would let through.
uint32_t truncated_frequency(float value) {
  if (!(value > 0)) return 0;
  // As a float this limit rounds to 4294967296, so each float that is too large for 32 bits is
  // caught here. Without the test the cast below would be undefined for them.
  if (value >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

}  // namespace

namespace platmod_impl {

// Updates cached state only and calls no subscriber. It takes no lock, although the getters read
// these fields under state_lock, so the caller must hold that lock. The listed flags stay as the
// status set them, so a value that was not listed still reads as "not supported" after its
// notification.
void apply_notification_to_state(platmod_t* module, const tracker_notification_t& n) {
  status_cache_t& s = module->description.status;
  switch (n.type) {
    case TRACKER_NOTIFICATION_CALIBRATION_STARTED:
      s.calibration_active = true;
      break;
    case TRACKER_NOTIFICATION_CALIBRATION_STOPPED:
      s.calibration_active = false;
      break;
    case TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ON:
      s.exclusive_mode = true;
      // The time is the local clock shifted by the clock offset: 5000000 us with an offset of
      // 200000 gives 4800000. The cast to a signed type comes before the subtraction, so the
      // result may fall below zero.
      queue_presence(module, static_cast<int64_t>(sif_timestamp_us(module->sif_ctx)) - module->clock_offset_us, 0);
      break;
    case TRACKER_NOTIFICATION_EXCLUSIVE_MODE_OFF:
      s.exclusive_mode = false;
      break;
    case TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED: {
      // The rows are top left, top right and bottom left, in that order.
      const float(*p)[3] = n.value.display_area;
      module->display_area.top_left = tracker_point3_t{p[0][0], p[0][1], p[0][2]};
      module->display_area.top_right = tracker_point3_t{p[1][0], p[1][1], p[1][2]};
      module->display_area.bottom_left = tracker_point3_t{p[2][0], p[2][1], p[2][2]};
      module->display_area_valid = true;
      // Comes last because the function receives only the module, so the new corners and the valid
      // flag must already be stored there.
      build_display_area_transform(module);
      break;
    }
    case TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED:
      s.power_save = true;
      break;
    case TRACKER_NOTIFICATION_POWER_SAVE_DEACTIVATED:
      s.power_save = false;
      break;
    case TRACKER_NOTIFICATION_DEVICE_RESUMED:
      s.device_paused = false;
      break;
    case TRACKER_NOTIFICATION_DEVICE_PAUSED:
      s.device_paused = true;
      break;
    case TRACKER_NOTIFICATION_CALIBRATION_ID_CHANGED:
      s.calibration_id = n.value.u32;
      break;
    // The raw value may lack a closing zero, so it goes through value_text before being cut to the
    // size of the cached field. The warnings below are handled the same way.
    case TRACKER_NOTIFICATION_FAULTS_CHANGED: {
      char text[TRACKER_NOTIFICATION_VALUE_SIZE];
      value_text(n, text);
      platform_text_copy(s.faults, sizeof s.faults, text);
      break;
    }
    case TRACKER_NOTIFICATION_WARNINGS_CHANGED: {
      char text[TRACKER_NOTIFICATION_VALUE_SIZE];
      value_text(n, text);
      platform_text_copy(s.warnings, sizeof s.warnings, text);
      break;
    }
    // Other types change nothing here. The track box, output frequency and enabled eye have no
    // cached copy in this function, and their getters ask the tracker each time.
    default:
      break;
  }
}

// Passes one notification to its subscriber, either in a property slot or on the notification
// stream. It reads the slots without locking while subscribing and unsubscribing change them under
// callbacks_lock, so the caller must hold that lock. What is delivered comes from the notification
// itself, not from the cache.
void deliver_notification(platmod_t* module, const tracker_notification_t& n) {
  char text[TRACKER_NOTIFICATION_VALUE_SIZE];
  switch (n.type) {
    case TRACKER_NOTIFICATION_CALIBRATION_STARTED:
      call_u32(module, PSLOT_CALIBRATION_ACTIVE, 1);
      break;
    case TRACKER_NOTIFICATION_CALIBRATION_STOPPED:
      call_u32(module, PSLOT_CALIBRATION_ACTIVE, 0);
      break;
    // This type is the one that reaches the subscriber of the enabled-eye property;
    // TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED below goes to the notification stream instead.
    case 2:
      call_u32(module, PSLOT_ENABLED_EYE, eye_from_tracker(n.value.u32));
      break;
    case TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ON:
      call_u32(module, PSLOT_EXCLUSIVE_MODE, 1);
      break;
    case TRACKER_NOTIFICATION_EXCLUSIVE_MODE_OFF:
      call_u32(module, PSLOT_EXCLUSIVE_MODE, 0);
      break;
    case TRACKER_NOTIFICATION_TRACK_BOX_CHANGED:
      // Tells only that the box changed and carries no corners. A receiver that needs them has to
      // call the track box get.
      notify_user(module, OVREN_NOTIFICATION_TYPE_TRACK_BOX, OVREN_NOTIFICATION_VALUE_TYPE_NONE, 0, nullptr);
      break;
    case TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED: {
      const slot_t& s = module->property_slots[PSLOT_DISPLAY_AREA];
      if (s.callback == nullptr) break;
      platmod_display_area_t area;
      // Copies the nine floats as they lie, so platmod_display_area_t must keep its corners in the
      // order of the notification's rows and must not grow beyond them.
      memcpy(&area, n.value.display_area, sizeof area);
      slot_get<platmod_display_area_callback_t>(s)(&area, s.user_data);
      break;
    }
    case TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED:
      // Subscribers get whole numbers although the notification holds a float, so 59.94 arrives as
      // 59.
      call_u32(module, PSLOT_OUTPUT_FREQUENCY, truncated_frequency(n.value.number));
      break;
    case TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED:
      notify_user(module, OVREN_NOTIFICATION_TYPE_POWER_SAVE, OVREN_NOTIFICATION_VALUE_TYPE_STATE, 1, nullptr);
      break;
    case TRACKER_NOTIFICATION_POWER_SAVE_DEACTIVATED:
      notify_user(module, OVREN_NOTIFICATION_TYPE_POWER_SAVE, OVREN_NOTIFICATION_VALUE_TYPE_STATE, 0, nullptr);
      break;
    case TRACKER_NOTIFICATION_DEVICE_RESUMED:
      call_u32(module, PSLOT_DEVICE_PAUSED, 0);
      break;
    case TRACKER_NOTIFICATION_DEVICE_PAUSED:
      call_u32(module, PSLOT_DEVICE_PAUSED, 1);
      break;
    case TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED:
      // The eye is converted to the module's numbering here too, so both ways of reporting it use
      // 0 to 2.
      notify_user(module, OVREN_NOTIFICATION_TYPE_ENABLED_EYE, OVREN_NOTIFICATION_VALUE_TYPE_ENABLED_EYE,
                  eye_from_tracker(n.value.u32), nullptr);
      break;
    case TRACKER_NOTIFICATION_CALIBRATION_ID_CHANGED:
      call_u32(module, PSLOT_CALIBRATION_ID, n.value.u32);
      break;
    case TRACKER_NOTIFICATION_FAULTS_CHANGED:
      value_text(n, text);
      call_text(module, PSLOT_FAULTS, text);
      break;
    case TRACKER_NOTIFICATION_WARNINGS_CHANGED:
      value_text(n, text);
      call_text(module, PSLOT_WARNINGS, text);
      break;
    case TRACKER_NOTIFICATION_FACE_TYPE_CHANGED:
      value_text(n, text);
      notify_user(module, OVREN_NOTIFICATION_TYPE_FACE_TYPE, OVREN_NOTIFICATION_VALUE_TYPE_STRING, 0, text);
      break;
    default:
      break;
  }
}

}  // namespace platmod_impl

extern "C" {

// ---- display area ----

platmod_error_t platmod_property_display_area_get(platmod_t* module, uint64_t, platmod_display_area_t* value) {
  // Asks the tracker, not the copy kept in the module for subscribers. The caller's structure is
  // written only on success, and the mapped result is returned in either case.
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  tracker_display_area_t area;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_display_area(module->tracker, &area));
  if (result == TRACKER_ERROR_NO_ERROR) display_area_from_tracker(area, value);
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

platmod_error_t platmod_property_display_area_set(platmod_t* module, uint64_t, const platmod_display_area_t* value) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  tracker_display_area_t area;
  points_to_tracker(&value->top_left_xyz, &area.top_left, 1);
  points_to_tracker(&value->top_right_xyz, &area.top_right, 1);
  points_to_tracker(&value->bottom_left_xyz, &area.bottom_left, 1);
  // The module's own copy of the area is not changed here. It is replaced, and the transform
  // rebuilt, when the display-area notification is applied.
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_set_display_area(module->tracker, &area));
  return PLATMOD_LOG(module, map_tracker_result(kDisplayAreaSetMap, result));
}

platmod_error_t platmod_property_display_area_subscribe(platmod_t* module, uint64_t,
                                                        platmod_display_area_callback_t callback, void* user_data) {
  platmod_error_t result = subscribe_slot(module, PSLOT_DISPLAY_AREA, callback, user_data, __func__);
  if (result != PLATMOD_ERROR_NO_ERROR) return result;
  platmod_display_area_t first;
  // Until a valid area is known, the first value has all corners at zero, and a subscriber should
  // take that as "no area yet".
  memset(&first, 0, sizeof first);
  {
    // The inner block ends the state lock before the callback runs, so user code is not called
    // with state_lock held.
    lock_guard state(module->state_lock);
    if (module->display_area_valid) display_area_from_tracker(module->display_area, &first);
  }
  callback(&first, user_data);
  sif_mutex_unlock(module->callbacks_lock);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_display_area_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_DISPLAY_AREA);
}

// ---- track box ----

platmod_error_t platmod_property_track_box_get(platmod_t* module, uint64_t, platmod_track_box_t* value) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  tracker_track_box_t box;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_track_box(module->tracker, &box));
  // Fills eight corners starting from the first field, so the corner fields of platmod_track_box_t
  // must stay adjacent and in the tracker's order.
  if (result == TRACKER_ERROR_NO_ERROR) points_from_tracker(box.points, &value->front_upper_right_xyz, 8);
  return PLATMOD_LOG(module, map_tracker_result(kTrackBoxMap, result));
}

platmod_error_t platmod_property_track_box_subscribe(platmod_t* module, uint64_t, platmod_track_box_callback_t callback,
                                                     void* user_data) {
  // The last argument turns off logging for a second subscription; the caller still gets "already
  // subscribed".
  platmod_error_t result = subscribe_slot(module, PSLOT_TRACK_BOX, callback, user_data, __func__, false);
  if (result != PLATMOD_ERROR_NO_ERROR) return result;
  platmod_track_box_t first;
  // The first value is always a zeroed box and no request is made to the tracker. The real corners
  // come from the get.
  memset(&first, 0, sizeof first);
  callback(&first, user_data);
  sif_mutex_unlock(module->callbacks_lock);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_track_box_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_TRACK_BOX);
}

// ---- cached on/off values and the calibration id ----

platmod_error_t platmod_property_device_paused_get(platmod_t* module, uint64_t, uint32_t* value) {
  return cached_get(module, CACHED_PAUSED, value, __func__);
}

platmod_error_t platmod_property_device_paused_set(platmod_t* module, uint64_t, uint32_t value) {
  // The order of the two functions matters: 1 pauses the device, and 0 or another value resumes
  // it.
  return set_switch(module, value, &tracker_pause_device, &tracker_resume_device, __func__);
}

platmod_error_t platmod_property_device_paused_subscribe(platmod_t* module, uint64_t,
                                                         platmod_property_u32_callback_t callback, void* user_data) {
  // The only cached value with a placeholder of 1: a subscriber is told the device is paused when
  // the status does not say.
  return subscribe_u32(module, PSLOT_DEVICE_PAUSED, callback, user_data, CACHED_PAUSED, 1, __func__);
}

platmod_error_t platmod_property_device_paused_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_DEVICE_PAUSED);
}

platmod_error_t platmod_property_calibration_active_get(platmod_t* module, uint64_t, uint32_t* value) {
  return cached_get(module, CACHED_CAL_ACTIVE, value, __func__);
}

platmod_error_t platmod_property_calibration_active_subscribe(platmod_t* module, uint64_t,
                                                              platmod_property_u32_callback_t callback,
                                                              void* user_data) {
  return subscribe_u32(module, PSLOT_CALIBRATION_ACTIVE, callback, user_data, CACHED_CAL_ACTIVE, 0, __func__);
}

platmod_error_t platmod_property_calibration_active_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_CALIBRATION_ACTIVE);
}

platmod_error_t platmod_property_calibration_id_get(platmod_t* module, uint64_t, uint32_t* value) {
  return cached_get(module, CACHED_CAL_ID, value, __func__);
}

platmod_error_t platmod_property_calibration_id_subscribe(platmod_t* module, uint64_t,
                                                          platmod_property_u32_callback_t callback, void* user_data) {
  // A first value of 0 may be a real id or the placeholder for an unlisted one. The get tells them
  // apart, since it fails with "not supported" in the second case.
  return subscribe_u32(module, PSLOT_CALIBRATION_ID, callback, user_data, CACHED_CAL_ID, 0, __func__);
}

platmod_error_t platmod_property_calibration_id_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_CALIBRATION_ID);
}

platmod_error_t platmod_property_remote_wake_active_get(platmod_t* module, uint64_t, uint32_t* value) {
  return cached_get(module, CACHED_REMOTE_WAKE, value, __func__);
}

platmod_error_t platmod_property_remote_wake_active_set(platmod_t* module, uint64_t, uint32_t value) {
  return set_switch(module, value, &tracker_remote_wake_activate, &tracker_remote_wake_deactivate, __func__);
}

platmod_error_t platmod_property_power_save_active_get(platmod_t* module, uint64_t, uint32_t* value) {
  return cached_get(module, CACHED_POWER_SAVE, value, __func__);
}

platmod_error_t platmod_property_power_save_active_set(platmod_t* module, uint64_t, uint32_t value) {
  return set_switch(module, value, &tracker_power_save_activate, &tracker_power_save_deactivate, __func__);
}

platmod_error_t platmod_property_power_save_active_subscribe(platmod_t* module, uint64_t,
                                                             platmod_property_u32_callback_t callback,
                                                             void* user_data) {
  return subscribe_u32(module, PSLOT_POWER_SAVE, callback, user_data, CACHED_POWER_SAVE, 0, __func__);
}

platmod_error_t platmod_property_power_save_active_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_POWER_SAVE);
}

platmod_error_t platmod_property_exclusive_mode_get(platmod_t* module, uint64_t, uint32_t* value) {
  return cached_get(module, CACHED_EXCLUSIVE, value, __func__);
}

platmod_error_t platmod_property_exclusive_mode_subscribe(platmod_t* module, uint64_t,
                                                          platmod_property_u32_callback_t callback, void* user_data) {
  return subscribe_u32(module, PSLOT_EXCLUSIVE_MODE, callback, user_data, CACHED_EXCLUSIVE, 0, __func__);
}

platmod_error_t platmod_property_exclusive_mode_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_EXCLUSIVE_MODE);
}

// ---- faults and warnings ----

platmod_error_t platmod_property_faults_get(platmod_t* module, uint64_t, char* value) {
  // True selects the faults text; the warnings functions below pass false to the same helpers.
  return cached_text_get(module, true, value, __func__);
}

platmod_error_t platmod_property_faults_subscribe(platmod_t* module, uint64_t, platmod_text_callback_t callback,
                                                  void* user_data) {
  return subscribe_text(module, true, callback, user_data, __func__);
}

platmod_error_t platmod_property_faults_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_FAULTS);
}

platmod_error_t platmod_property_warnings_get(platmod_t* module, uint64_t, char* value) {
  return cached_text_get(module, false, value, __func__);
}

platmod_error_t platmod_property_warnings_subscribe(platmod_t* module, uint64_t, platmod_text_callback_t callback,
                                                    void* user_data) {
  return subscribe_text(module, false, callback, user_data, __func__);
}

platmod_error_t platmod_property_warnings_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_WARNINGS);
}

// ---- device name and lens configuration ----

platmod_error_t platmod_property_device_name_get(platmod_t* module, uint64_t, char* value) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  // The tracker writes into a local buffer, so the caller's text changes only on success. The
  // caller must provide PLATMOD_DEVICE_NAME_SIZE bytes.
  char name[PLATMOD_DEVICE_NAME_SIZE];
  memset(name, 0, sizeof name);
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_device_name(module->tracker, name));
  if (result == TRACKER_ERROR_NO_ERROR) platform_text_copy(value, PLATMOD_DEVICE_NAME_SIZE, name);
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

platmod_error_t platmod_property_device_name_set(platmod_t* module, uint64_t, const char* value) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  char name[PLATMOD_DEVICE_NAME_SIZE];
  // Bounds the name before it goes to the tracker, so a longer one is shortened without an error.
  platform_text_copy(name, sizeof name, value);
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_set_device_name(module->tracker, name));
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

platmod_error_t platmod_property_lens_configuration_get(platmod_t* module, uint64_t,
                                                        platmod_lens_configuration_t* value) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  tracker_lens_config_t lens;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_lens_configuration(module->tracker, &lens));
  // Exactly two points are copied, so both structures must hold that many.
  if (result == TRACKER_ERROR_NO_ERROR) points_from_tracker(lens.points, value->points, 2);
  return PLATMOD_LOG(module, map_tracker_result(kLensGetMap, result));
}

platmod_error_t platmod_property_lens_configuration_set(platmod_t* module, uint64_t,
                                                        const platmod_lens_configuration_t* value) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  tracker_lens_config_t lens;
  points_to_tracker(value->points, lens.points, 2);
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_set_lens_configuration(module->tracker, &lens));
  // Uses the set map so that a calibration in progress is reported as such, which the get map does
  // not do.
  return PLATMOD_LOG(module, map_tracker_result(kLensSetMap, result));
}

// ---- advanced gaze output frequency ----

platmod_error_t platmod_property_advanced_gaze_output_frequency_get(platmod_t* module, uint64_t, float* value) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  uint32_t version = 0;
  // The version is asked on each call because it selects which of the two tracker interfaces is
  // used below.
  if (!protocol_version(module, &version)) return PLATMOD_LOG(module, PLATMOD_ERROR_CONNECTION_FAILED);
  tracker_error_t result;
  if (version >= kFrequencyPairsVersion) {
    uint32_t output = 0, sample = 0;
    result = tracker_get_frequencies(module->tracker, &output, &sample);
    // Only the output half of the pair is reported; the sample frequency is read because the call
    // returns both.
    if (result == TRACKER_ERROR_NO_ERROR) *value = static_cast<float>(output);
  } else {
    float frequency = 0;
    result = tracker_get_output_frequency(module->tracker, &frequency);
    if (result == TRACKER_ERROR_NO_ERROR) *value = frequency;
  }
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

platmod_error_t platmod_property_advanced_gaze_output_frequency_set(platmod_t* module, uint64_t, float value) {
  if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  uint32_t version = 0;
  if (!protocol_version(module, &version)) return PLATMOD_LOG(module, PLATMOD_ERROR_CONNECTION_FAILED);
  tracker_error_t result;
  if (version >= kFrequencyPairsVersion) {
    // Pairs hold whole numbers, so the request is truncated before the search: 59.94 looks for 59,
    // and a negative number or NaN looks for 0. The search is needed because the set call wants
    // the matching sample frequency too.
    frequency_search_t search{false, truncated_frequency(value), 0};
    result = tracker_enumerate_frequencies(module->tracker, frequency_search_receiver, &search);
    if (result == TRACKER_ERROR_NO_ERROR) {
      // Tested only after a successful enumeration, so a lost connection is not mistaken for an
      // unknown frequency.
      if (!search.found) return PLATMOD_LOG(module, PLATMOD_ERROR_INVALID_PARAMETER);
      result = tracker_set_frequencies(module->tracker, search.wanted, search.sample_frequency);
    }
  } else {
    // Older protocols take the float unchanged, and whether it is acceptable is left to the
    // tracker.
    result = tracker_set_output_frequency(module->tracker, value);
  }
  // Applies to both branches and must come before the mapping, so that a bad state is reported the
  // way a failed operation is.
  if (result == TRACKER_ERROR_BAD_STATE) result = TRACKER_ERROR_OPERATION_FAILED;
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

platmod_error_t platmod_property_advanced_gaze_output_frequency_enumerate(platmod_t* module, uint64_t,
                                                                          platmod_frequency_receiver_t receiver,
                                                                          void* user_data) {
  if (module == nullptr || receiver == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  uint32_t version = 0;
  if (!protocol_version(module, &version)) return PLATMOD_LOG(module, PLATMOD_ERROR_CONNECTION_FAILED);
  tracker_error_t result;
  if (version >= kFrequencyPairsVersion) {
    // Pairs are gathered first and handed out after the enumeration has succeeded, so on an error
    // in this branch the receiver is not called at all.
    frequency_collection_t collection;
    memset(&collection, 0, sizeof collection);
    result = tracker_enumerate_frequencies(module->tracker, frequency_collect_receiver, &collection);
    if (result == TRACKER_ERROR_NO_ERROR)
      for (int32_t i = 0; i < collection.count; ++i) receiver(collection.values[i], user_data);
  } else {
    // Here values go straight to the receiver as they arrive, without removing duplicates, so some
    // may already have been delivered when an error is returned.
    frequency_forward_t forward{receiver, user_data};
    result = tracker_enumerate_output_frequencies(module->tracker, frequency_forward_receiver, &forward);
  }
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

platmod_error_t platmod_property_advanced_gaze_output_frequency_subscribe(platmod_t* module, uint64_t device,
                                                                          platmod_property_u32_callback_t callback,
                                                                          void* user_data) {
  platmod_error_t result = subscribe_slot(module, PSLOT_OUTPUT_FREQUENCY, callback, user_data, __func__);
  if (result != PLATMOD_ERROR_NO_ERROR) return result;
  float frequency = 0;
  // If this fails, frequency keeps its 0 and the subscriber gets 0 as the first value, while the
  // subscription itself still succeeds. The tracker is asked with callbacks_lock held.
  platmod_property_advanced_gaze_output_frequency_get(module, device, &frequency);
  callback(truncated_frequency(frequency), user_data);
  sif_mutex_unlock(module->callbacks_lock);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_advanced_gaze_output_frequency_unsubscribe(platmod_t* module, uint64_t) {
  return unsubscribe_slot(module, PSLOT_OUTPUT_FREQUENCY);
}

// ---- enabled eye ----

platmod_error_t platmod_property_enabled_eye_get(platmod_t* module, uint64_t, uint32_t* value) {
  if (module == nullptr || value == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  platmod_error_t gate = enabled_eye_gates(module, __func__);
  if (gate != PLATMOD_ERROR_NO_ERROR) return gate;
  uint32_t eye = 3;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_enabled_eye(module->tracker, &eye));
  // Written only on success, so the preset of 3 never reaches the caller after an error.
  if (result == TRACKER_ERROR_NO_ERROR) *value = eye_from_tracker(eye);
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

platmod_error_t platmod_property_enabled_eye_set(platmod_t* module, uint64_t, uint32_t value) {
  if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  platmod_error_t gate = enabled_eye_gates(module, __func__);
  if (gate != PLATMOD_ERROR_NO_ERROR) return gate;
  // Keeps the range at 0 to PLATMOD_EYE_BOTH, so the addition below cannot wrap UINT32_MAX round
  // to 0. A value outside it is answered with an internal error, not with an invalid parameter.
  if (value > PLATMOD_EYE_BOTH) return PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);
  // Adding 1 is the reverse of eye_from_tracker: 0 is sent as 1 and 1 as 2.
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_set_enabled_eye(module->tracker, value + 1));
  return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
}

platmod_error_t platmod_property_enabled_eye_subscribe(platmod_t* module, uint64_t,
                                                       platmod_property_u32_callback_t callback, void* user_data) {
  // Does not use subscribe_slot, because this subscription must fail when the tracker cannot
  // supply a first value. The null checks come before the gate, which dereferences the module.
  if (module == nullptr || callback == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  platmod_error_t gate = enabled_eye_gates(module, __func__);
  if (gate != PLATMOD_ERROR_NO_ERROR) return gate;
  // A scoped lock fits here, as each path, including the errors, ends within this function.
  lock_guard lock(module->callbacks_lock);
  if (module->property_slots[PSLOT_ENABLED_EYE].callback != nullptr)
    return PLATMOD_LOG(module, PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  uint32_t eye = 3;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_enabled_eye(module->tracker, &eye));
  if (result != TRACKER_ERROR_NO_ERROR) return PLATMOD_LOG(module, map_tracker_result(kStandardMap, result));
  // Stored only once the eye is known, so a failed request leaves the slot free for another
  // attempt.
  slot_store(module->property_slots[PSLOT_ENABLED_EYE], callback, user_data);
  callback(eye_from_tracker(eye), user_data);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_property_enabled_eye_unsubscribe(platmod_t* module, uint64_t) {
  if (module == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  lock_guard lock(module->callbacks_lock);
  // Unlike unsubscribe_slot, this reports a missing subscription as an error, so a second
  // unsubscribe does not succeed.
  if (module->property_slots[PSLOT_ENABLED_EYE].callback == nullptr)
    return PLATMOD_LOG(module, PLATMOD_ERROR_NOT_SUBSCRIBED);
  module->property_slots[PSLOT_ENABLED_EYE] = slot_t{nullptr, nullptr};
  return PLATMOD_ERROR_NO_ERROR;
}

// ---- not served by a legacy tracker ----

platmod_error_t platmod_property_hardware_configuration_get(platmod_t* module, uint64_t,
                                                            platmod_hardware_configuration_t*) {
  // The output is left unwritten. This refusal goes through the module's log, while the ones below
  // return without logging.
  return PLATMOD_LOG(module, PLATMOD_ERROR_NOT_SUPPORTED);
}

// From here on the functions give a fixed answer and read none of their arguments. A null module
// therefore gets "not supported" and not "invalid parameter", and output parameters keep their old
// content.
platmod_error_t platmod_property_face_id_state_get(platmod_t*, uint64_t, uint32_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_face_id_state_subscribe(platmod_t*, uint64_t, platmod_face_id_state_callback_t,
                                                         void*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
// The unsubscribe functions of this group refuse as well, since their subscribe functions never
// store a callback.
platmod_error_t platmod_property_face_id_state_unsubscribe(platmod_t*, uint64_t) { return PLATMOD_ERROR_NOT_SUPPORTED; }
platmod_error_t platmod_property_face_id_parameters_get(platmod_t*, uint64_t, uint32_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_face_id_parameters_set(platmod_t*, uint64_t, uint32_t) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_face_id_parameters_subscribe(platmod_t*, uint64_t, platmod_property_u32_callback_t,
                                                              void*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_face_id_parameters_unsubscribe(platmod_t*, uint64_t) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_display_id_get(platmod_t*, uint64_t, char*) { return PLATMOD_ERROR_NOT_SUPPORTED; }
platmod_error_t platmod_property_display_id_set(platmod_t*, uint64_t, const char*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_display_id_subscribe(platmod_t*, uint64_t, platmod_text_callback_t, void*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_display_id_unsubscribe(platmod_t*, uint64_t) { return PLATMOD_ERROR_NOT_SUPPORTED; }
platmod_error_t platmod_property_calibration_stimulus_points_get(platmod_t*, uint64_t,
                                                                 platmod_calibration_stimulus_points_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
// Presence is queued elsewhere in the module, for instance when exclusive mode starts, but it is
// not offered as a property, so this callback is never kept or called.
platmod_error_t platmod_property_presence_subscribe(platmod_t*, uint64_t, platmod_presence_callback_t, void*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_presence_unsubscribe(platmod_t*, uint64_t) { return PLATMOD_ERROR_NOT_SUPPORTED; }
platmod_error_t platmod_property_lens_configuration_extended_get(platmod_t*, uint64_t,
                                                                 platmod_lens_configuration_extended_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_lens_configuration_extended_set(platmod_t*, uint64_t,
                                                                 const platmod_lens_configuration_extended_t*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_ambient_light_level_subscribe(platmod_t*, uint64_t,
                                                               platmod_ambient_light_level_callback_t, void*) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}
platmod_error_t platmod_property_ambient_light_level_unsubscribe(platmod_t*, uint64_t) {
  return PLATMOD_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
