// The legacy-only functions the device core calls directly.
#include <string.h>

#include "platmod_internal.h"

using namespace platmod_impl;

namespace {

// NO means success here, not a refusal. The short names keep each table row below on one line, and
// the unnamed namespace keeps them out of other sources.
constexpr ovren_error_t NO = OVREN_ERROR_NO_ERROR, INT = OVREN_ERROR_INTERNAL, NS = OVREN_ERROR_NOT_SUPPORTED,
                        IP = OVREN_ERROR_INVALID_PARAMETER, CF = OVREN_ERROR_CONNECTION_FAILED,
                        AF = OVREN_ERROR_ALLOCATION_FAILED, OF = OVREN_ERROR_OPERATION_FAILED,
                        TMS = OVREN_ERROR_TOO_MANY_SUBSCRIBERS;

// The answer for each tracker result 0 to 10; any other value is INTERNAL.
struct ovren_map_t {
  // The tracker result is the index, so the order of the entries is the mapping. A row with fewer
  // than 11 values still compiles and gets zeros at its end, so write every entry.
  ovren_error_t by_tracker_error[11];
};

//                                      0   1    2    3    4   5    6    7    8   9    10
const ovren_map_t kStandard = {{NO, CF, NS, IP, CF, INT, AF, OF, CF, INT, INT}};
// Results 3, 4 and 8 keep a meaning of their own here; every other failure becomes INTERNAL, even
// 1, 2, 6 and 7, which kStandard tells apart.
const ovren_map_t kTrackBox = {{NO, INT, INT, IP, CF, INT, INT, INT, CF, INT, INT}};
// Result 2 maps to success because the caller has already written 0 as its answer by then: the
// question was answered, and the answer is no.
const ovren_map_t kFaceType = {{NO, INT, NO, INT, CF, INT, INT, INT, CF, INT, INT}};
// Results 4 and 8 are success here although kStandard turns them into CONNECTION_FAILED. Result 10
// is the one entry that differs from kUnsubscribe.
const ovren_map_t kSubscribe = {{NO, CF, NS, IP, NO, INT, AF, OF, NO, INT, TMS}};
const ovren_map_t kUnsubscribe = {{NO, CF, NS, IP, NO, INT, AF, OF, NO, INT, INT}};
// Follows kSubscribe for results 0, 2, 4, 8 and 10, but folds 1, 3, 6 and 7 into INTERNAL.
const ovren_map_t kGazeSubscribe = {{NO, INT, NS, INT, NO, INT, INT, INT, NO, INT, TMS}};
const ovren_map_t kGazeUnsubscribe = {{NO, INT, NS, INT, NO, INT, INT, INT, NO, INT, INT}};

// The cast to unsigned lets one comparison cover both ends of the range: -1 becomes 4294967295 and
// gives INTERNAL, just as 11 does, so the array is not read out of bounds.
ovren_error_t map(const ovren_map_t& table, tracker_error_t error) {
  return static_cast<uint32_t>(error) <= 10 ? table.by_tracker_error[error] : INT;
}

#define QLP_LOG(module, error) PLATMOD_LOG_OVREN(module, error)

// Client stream ids to the tracker's stream types and back.
uint32_t tracker_type_of(uint32_t client_id) {
  // The two directions are not mirror images. Client stream 12 goes to tracker type 7, but type 7
  // comes back from client_stream_id_of as 7. Streams 10, 13 and 14 have no type here and give 0,
  // which callers treat as no tracker stream.
  if (client_id >= 1 && client_id <= 6) return client_id;
  switch (client_id) {
    case 7:
      return 7;
    case 8:
      return 8;
    case 9:
      return 9;
    case 11:
      return 11;
    case 12:
      return 7;
    case 15:
      return 13;
    default:
      return 0;
  }
}

// Matches by prefix, so a whole family of device names can qualify, while no_config_key below
// needs the entire text to be equal.
bool lowblink_model(const platmod_t* module) {
  return text_begins_with_any(module->description.device_info[0], kModels.lowblink_models);
}

bool no_config_key(const platmod_t* module) {
  return strcmp(module->description.device_info[2], kModels.no_config_key_generation) == 0;
}

// Slots change under callbacks_lock, and the frame and gaze slots also under
// data_lock, taken in the module's order.
template <typename F>
void store_slot(platmod_t* module, stream_slot_t slot, F callback, void* user_data) {
  // The writer holds both locks, so a reader that holds either one sees a callback together with
  // its own user_data, not a mix of old and new. Taking the two in the other order here could
  // deadlock with code that keeps the module's order.
  lock_guard callbacks(module->callbacks_lock);
  lock_guard data(module->data_lock);
  slot_store(module->stream_slots[slot], callback, user_data);
}

void clear_slot(platmod_t* module, stream_slot_t slot) {
  lock_guard callbacks(module->callbacks_lock);
  lock_guard data(module->data_lock);
  // Callback and user_data go together under the same two locks as in store_slot, so a reader
  // holding either lock finds the full pair or an empty slot.
  module->stream_slots[slot] = slot_t{nullptr, nullptr};
}

// Raw gaze, foveated gaze point and the derived syncport hold one gaze count
// each while subscribed.
template <typename F>
ovren_error_t gaze_subscribe(platmod_t* module, stream_slot_t slot, F callback, void* user_data, const char* function) {
  // Bad arguments return without a log entry, since the log call needs a module to write to.
  if (module == nullptr || callback == nullptr) return IP;
  if (slot_set(module, slot)) return log_ovren_error(module, OVREN_ERROR_ALREADY_SUBSCRIBED, function, __LINE__);
  // The count is raised before the slot is filled, so the callback is stored only once gaze is
  // known to be running. The increment stays in place even when the start fails, which is why the
  // failure path takes it back by hand.
  tracker_error_t started = need_gaze_increment(module);
  ovren_error_t result = map(kGazeSubscribe, started);
  if (!counts_as_started(started)) {
    --module->count_need_gaze;  // nothing stored, so no count may stay
    // kGazeSubscribe turns results 4 and 8 into success. Should a start that did not count carry
    // such a result, the caller would be told it is subscribed with no callback stored, so success
    // is replaced by INTERNAL.
    return log_ovren_error(module, result == NO ? INT : result, function, __LINE__);
  }
  store_slot(module, slot, callback, user_data);
  return NO;
}

// The slot is emptied before the count is given back, so a failing tracker stop still leaves the
// client unsubscribed. A second call then answers NOT_SUBSCRIBED and cannot lower the count twice.
ovren_error_t gaze_unsubscribe(platmod_t* module, stream_slot_t slot, const char* function) {
  if (module == nullptr) return IP;
  if (!slot_set(module, slot)) return log_ovren_error(module, OVREN_ERROR_NOT_SUBSCRIBED, function, __LINE__);
  clear_slot(module, slot);
  return log_ovren_error(module, map(kGazeUnsubscribe, need_gaze_decrement(module)), function, __LINE__);
}

// Unlike the gaze streams, a frame stream has no shared count: one slot stands for one tracker
// subscription. The callback is stored last, so a refused start leaves the slot empty and the call
// can be repeated.
template <typename F>
ovren_error_t frame_subscribe(platmod_t* module, stream_slot_t slot, uint32_t stream_type, F callback, void* user_data,
                              const char* function) {
  if (module == nullptr || callback == nullptr) return IP;
  if (slot_set(module, slot)) return log_ovren_error(module, OVREN_ERROR_ALREADY_SUBSCRIBED, function, __LINE__);
  if (!stream_type_available(module, stream_type)) return log_ovren_error(module, NS, function, __LINE__);
  // Every type other than IMAGE takes the clean IR branch, so a third frame stream needs a branch
  // of its own both here and in frame_unsubscribe.
  tracker_error_t started = PLATMOD_TRACKER_CALL(module, stream_type == TRACKER_STREAM_TYPE_IMAGE
                                                             ? tracker_image_subscribe(module->tracker)
                                                             : tracker_clean_ir_subscribe(module->tracker));
  if (!counts_as_started(started)) return log_ovren_error(module, map(kSubscribe, started), function, __LINE__);
  store_slot(module, slot, callback, user_data);
  return NO;
}

// Clears the slot first and tells the tracker second, so the client's callback is gone whatever
// the tracker answers. Results 4 and 8 count as success through kUnsubscribe.
ovren_error_t frame_unsubscribe(platmod_t* module, stream_slot_t slot, uint32_t stream_type, const char* function) {
  if (module == nullptr) return IP;
  if (!slot_set(module, slot)) return log_ovren_error(module, OVREN_ERROR_NOT_SUBSCRIBED, function, __LINE__);
  clear_slot(module, slot);
  tracker_error_t stopped = PLATMOD_TRACKER_CALL(module, stream_type == TRACKER_STREAM_TYPE_IMAGE
                                                             ? tracker_image_unsubscribe(module->tracker)
                                                             : tracker_clean_ir_unsubscribe(module->tracker));
  return log_ovren_error(module, map(kUnsubscribe, stopped), function, __LINE__);
}

// The tracker hands back a single user_data pointer, so this pairs the client's receiver with the
// client's own pointer. It lives on the stack of the enumerate call, which relies on the tracker
// making its callbacks before it returns.
struct text_forward {
  platmod_qlp_text_receiver_t receiver;
  void* user_data;
};

// For text enumerations the record pointer is the text itself, not a pointer to a structure, so it
// is passed on without a copy.
void forward_text(const void* record, void* user_data) {
  auto* forward = static_cast<text_forward*>(user_data);
  forward->receiver(static_cast<const char*>(record), forward->user_data);
}

struct stream_type_forward {
  platmod_qlp_stream_type_receiver_t receiver;
  void* user_data;
};

// Rebuilds the tracker's record in the client's layout and numbering. The result is a local
// variable, so the receiver has to copy whatever it wants to keep after it returns.
void forward_stream_type(const void* record, void* user_data) {
  auto* forward = static_cast<stream_type_forward*>(user_data);
  const auto* in = static_cast<const tracker_stream_type_t*>(record);
  platmod_qlp_stream_type_t out;
  // Clearing the whole structure keeps stack leftovers in padding or unused text bytes from
  // reaching the client.
  memset(&out, 0, sizeof out);
  // Types are renumbered on the way out: tracker type 12 is reported as stream 14, and 13 as 15. A
  // type above 13 is still reported, with stream id 0.
  out.stream_id = client_stream_id_of(in->stream_type);
  out.value_2 = in->value_2;
  platform_text_copy(out.name, sizeof out.name, in->name);
  platform_text_copy(out.description, sizeof out.description, in->description);
  forward->receiver(&out, forward->user_data);
}

struct column_forward {
  platmod_qlp_stream_type_column_receiver_t receiver;
  void* user_data;
};

void forward_column(const void* record, void* user_data) {
  auto* forward = static_cast<column_forward*>(user_data);
  const auto* in = static_cast<const tracker_stream_type_column_t*>(record);
  platmod_qlp_stream_type_column_t out;
  memset(&out, 0, sizeof out);
  // Column ids pass through unchanged, unlike stream types, so clients see the tracker's own
  // column numbers.
  out.column_type = in->column_id;
  out.value_2 = in->value_2;
  out.value_3 = in->value_3;
  platform_text_copy(out.name, sizeof out.name, in->name);
  platform_text_copy(out.description, sizeof out.description, in->description);
  forward->receiver(&out, forward->user_data);
}

struct extension_forward {
  platmod_qlp_extension_receiver_t receiver;
  void* user_data;
};

void forward_extension(const void* record, void* user_data) {
  auto* forward = static_cast<extension_forward*>(user_data);
  const auto* in = static_cast<const tracker_extension_t*>(record);
  platmod_qlp_extension_t out;
  memset(&out, 0, sizeof out);
  out.value_1 = in->value_1;
  out.value_2 = in->value_2;
  platform_text_copy(out.name, sizeof out.name, in->name);
  out.value_4 = in->value_4;
  forward->receiver(&out, forward->user_data);
}

// Six different service failures, INTERNAL and TIMED_OUT among them, fold into CONNECTION_FAILED.
// Only codes without a case of their own become INTERNAL.
ovren_error_t map_display_info(legacy_services_error_t error) {
  switch (error) {
    case LEGACY_SERVICES_ERROR_NO_ERROR:
      return NO;
    case LEGACY_SERVICES_ERROR_NOT_AVAILABLE:
      return OVREN_ERROR_NOT_AVAILABLE;
    case LEGACY_SERVICES_ERROR_CONNECTION_FAILED:
    case LEGACY_SERVICES_ERROR_WRONG_RESPONSE:
    case LEGACY_SERVICES_ERROR_UNEXPECTED_MESSAGE:
    case LEGACY_SERVICES_ERROR_INVALID_DATA:
    case LEGACY_SERVICES_ERROR_INTERNAL:
    case LEGACY_SERVICES_ERROR_TIMED_OUT:
      return CF;
    case LEGACY_SERVICES_ERROR_NOT_SUPPORTED:
      return NS;
    case LEGACY_SERVICES_ERROR_ALREADY_SUBSCRIBED:
      return OVREN_ERROR_ALREADY_SUBSCRIBED;
    case LEGACY_SERVICES_ERROR_NOT_SUBSCRIBED:
      return OVREN_ERROR_NOT_SUBSCRIBED;
    case LEGACY_SERVICES_ERROR_OPERATION_FAILED:
      return OF;
    default:
      return INT;
  }
}

}  // namespace

namespace platmod_impl {

// Types 1 to 11 keep their number, while 12 and 13 move up by two to 14 and 15. Zero marks a type
// with no client stream.
uint32_t client_stream_id_of(uint32_t tracker_type) {
  if (tracker_type >= 1 && tracker_type <= 11) return tracker_type;
  if (tracker_type == 12) return 14;
  if (tracker_type == 13) return 15;
  return 0;
}

// Asks the tracker again for each stream whose slot is still filled; the slots themselves are not
// touched. Every filled gaze slot adds a new count, so the old counts must be gone beforehand:
// with raw and foveated gaze subscribed, a leftover count of 2 would end at 4.
void restart_extension_streams(platmod_t* module) {
  // Failures are only logged, so one stream that does not come back does not stop the others from
  // being restarted.
  auto log = [module](tracker_error_t error) {
    if (error != TRACKER_ERROR_NO_ERROR) PLATMOD_LOG_TRACKER(module, error);
  };
  // Mode 1 has a tracker stream of its own and mode 0 is derived from gaze, so each restarts
  // differently. In mode 2 there is nothing to start, and the slot stays filled.
  if (slot_set(module, SLOT_DIGITAL_SYNCPORT)) {
    if (module->syncport_mode == 1) log(tracker_digital_syncport_subscribe(module->tracker));
    if (module->syncport_mode == 0) log(need_gaze_increment(module));
  }
  if (slot_set(module, SLOT_GAZE_RAW)) log(need_gaze_increment(module));
  if (slot_set(module, SLOT_FOVEATED_GAZE_POINT)) log(need_gaze_increment(module));
  if (slot_set(module, SLOT_CAMERA_IMAGE)) log(tracker_image_subscribe(module->tracker));
  if (slot_set(module, SLOT_CLEAN_IR)) log(tracker_clean_ir_subscribe(module->tracker));
}

}  // namespace platmod_impl

extern "C" {

ovren_error_t platmod_qlp_get_track_box(platmod_t* module, platmod_track_box_t* track_box) {
  if (module == nullptr || track_box == nullptr) return IP;
  tracker_track_box_t box;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_track_box(module->tracker, &box));
  // The points are copied as raw bytes, so platmod_track_box_t must keep the same layout as the
  // tracker's points and be no larger. On failure the box was never filled in, and the client's
  // structure is left as it was.
  if (result == TRACKER_ERROR_NO_ERROR) memcpy(track_box, box.points, sizeof *track_box);
  return QLP_LOG(module, map(kTrackBox, result));
}

ovren_error_t platmod_qlp_capability_supported_combined_gaze_vr(platmod_t* module, uint32_t* supported) {
  if (module == nullptr || supported == nullptr) return IP;
  // The last argument of the check below is the length of this array, so a change to the list
  // needs the same change there. Missing support shows as 0 in the output, not as an error.
  static const uint32_t kColumns[] = {18, 19, 20, 21};
  *supported = stream_type_has_columns(module, TRACKER_STREAM_TYPE_WEARABLE, kColumns, 4) ? 1 : 0;
  return NO;
}

ovren_error_t platmod_qlp_internal_capability_supported_eyeball_center(platmod_t* module, uint32_t* supported) {
  if (module == nullptr || supported == nullptr) return IP;
  static const uint32_t kColumns[] = {23, 24};
  *supported = stream_type_has_columns(module, TRACKER_STREAM_TYPE_GAZE, kColumns, 2) ? 1 : 0;
  return NO;
}

// The output is written whatever the tracker answers: 1 needs both a successful call and flag 4
// equal to 1. Tracker result 2 therefore returns success with 0, while result 4 returns
// CONNECTION_FAILED with 0.
ovren_error_t platmod_qlp_capability_supported_face_type(platmod_t* module, uint32_t* supported) {
  if (module == nullptr || supported == nullptr) return IP;
  tracker_capabilities_t capabilities;
  memset(&capabilities, 0, sizeof capabilities);
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_capabilities(module->tracker, &capabilities));
  *supported = result == TRACKER_ERROR_NO_ERROR && capabilities.flags[4] == 1 ? 1 : 0;
  return QLP_LOG(module, map(kFaceType, result));
}

// Returns the answer itself and not an error code, so a null module reads as unsupported.
int32_t platmod_qlp_stream_supported(platmod_t* module, uint32_t stream_id) {
  if (module == nullptr) return 0;
  // Head pose comes from the services connection, not the tracker. It has to be settled before the
  // type lookup, where stream 10 would give 0 and always read as unsupported.
  if (stream_id == 10)
    return module->services_connected &&
                   legacy_services_supports(&module->services, LEGACY_SERVICES_CAPABILITY_HEAD_POSE)
               ? 1
               : 0;
  // The syncport can be derived from gaze, so the mode decides and not the tracker's list of
  // stream types. Looking up type 9 instead could deny a stream that mode 0 is able to deliver.
  if (stream_id == 9) return module->syncport_mode != 2 ? 1 : 0;
  // Stream 12 is checked as tracker type 7, while stream 13 gives type 0 and is refused without
  // consulting the stream list.
  uint32_t type = tracker_type_of(stream_id);
  return type != 0 && stream_type_available(module, type) ? 1 : 0;
}

ovren_error_t platmod_qlp_stream_supported_digital_syncport(platmod_t* module, uint32_t* supported) {
  if (module == nullptr || supported == nullptr) return IP;
  *supported = module->syncport_mode != 2 ? 1 : 0;
  return NO;
}

ovren_error_t platmod_qlp_notifications_subscribe(platmod_t* module, ovren_notifications_callback_t callback,
                                                  void* user_data) {
  if (module == nullptr || callback == nullptr) return IP;
  // The lock is held across both the test and the store, so two threads cannot both find the slot
  // empty. This slot is neither a frame nor a gaze slot, so data_lock is not taken, and no tracker
  // call is involved.
  lock_guard lock(module->callbacks_lock);
  if (slot_set(module, SLOT_NOTIFICATIONS)) return QLP_LOG(module, OVREN_ERROR_ALREADY_SUBSCRIBED);
  slot_store(module->stream_slots[SLOT_NOTIFICATIONS], callback, user_data);
  return NO;
}

ovren_error_t platmod_qlp_notifications_unsubscribe(platmod_t* module) {
  if (module == nullptr) return IP;
  lock_guard lock(module->callbacks_lock);
  if (!slot_set(module, SLOT_NOTIFICATIONS)) return QLP_LOG(module, OVREN_ERROR_NOT_SUBSCRIBED);
  // Writing the slot directly matters here: clear_slot would take callbacks_lock again while this
  // function already holds it.
  module->stream_slots[SLOT_NOTIFICATIONS] = slot_t{nullptr, nullptr};
  return NO;
}

// The mode picks the source: 0 goes through the shared gaze count, 2 is refused, and what remains
// uses the tracker's own syncport stream. An existing subscription is reported before the mode is
// looked at.
ovren_error_t platmod_qlp_digital_syncport_subscribe(platmod_t* module, platmod_digital_syncport_callback_t callback,
                                                     void* user_data) {
  if (module == nullptr || callback == nullptr) return IP;
  if (slot_set(module, SLOT_DIGITAL_SYNCPORT)) return QLP_LOG(module, OVREN_ERROR_ALREADY_SUBSCRIBED);
  if (module->syncport_mode == 2) return QLP_LOG(module, NS);
  // Passing __func__ down makes the log name this public function and not the shared helper. The
  // other thin wrappers do the same.
  if (module->syncport_mode == 0) return gaze_subscribe(module, SLOT_DIGITAL_SYNCPORT, callback, user_data, __func__);
  tracker_error_t started = PLATMOD_TRACKER_CALL(module, tracker_digital_syncport_subscribe(module->tracker));
  if (!counts_as_started(started)) return QLP_LOG(module, map(kGazeSubscribe, started));
  store_slot(module, SLOT_DIGITAL_SYNCPORT, callback, user_data);
  return NO;
}

// What gets released depends on the mode at this moment, not on the one at subscription. A mode
// change while subscribed must therefore move the subscription over, or the wrong source is
// released.
ovren_error_t platmod_qlp_digital_syncport_unsubscribe(platmod_t* module) {
  if (module == nullptr) return IP;
  if (!slot_set(module, SLOT_DIGITAL_SYNCPORT)) return QLP_LOG(module, OVREN_ERROR_NOT_SUBSCRIBED);
  if (module->syncport_mode == 0) return gaze_unsubscribe(module, SLOT_DIGITAL_SYNCPORT, __func__);
  clear_slot(module, SLOT_DIGITAL_SYNCPORT);
  // With mode 2 there is neither a gaze count nor a tracker stream to give back. The slot is
  // already empty at this point, so the client is unsubscribed even though the answer is INTERNAL.
  if (module->syncport_mode == 2) return QLP_LOG(module, INT);
  tracker_error_t stopped = PLATMOD_TRACKER_CALL(module, tracker_digital_syncport_unsubscribe(module->tracker));
  return QLP_LOG(module, map(kGazeUnsubscribe, stopped));
}

ovren_error_t platmod_qlp_gaze_raw_subscribe(platmod_t* module, platmod_gaze_raw_callback_t callback, void* user_data) {
  return gaze_subscribe(module, SLOT_GAZE_RAW, callback, user_data, __func__);
}

ovren_error_t platmod_qlp_gaze_raw_unsubscribe(platmod_t* module) {
  return gaze_unsubscribe(module, SLOT_GAZE_RAW, __func__);
}

ovren_error_t platmod_qlp_foveated_rendering_gaze_point_subscribe(platmod_t* module,
                                                                  platmod_foveated_gaze_point_callback_t callback,
                                                                  void* user_data) {
  return gaze_subscribe(module, SLOT_FOVEATED_GAZE_POINT, callback, user_data, __func__);
}

ovren_error_t platmod_qlp_foveated_rendering_gaze_point_unsubscribe(platmod_t* module) {
  return gaze_unsubscribe(module, SLOT_FOVEATED_GAZE_POINT, __func__);
}

ovren_error_t platmod_qlp_image_subscribe(platmod_t* module, platmod_camera_image_callback_t callback,
                                          void* user_data) {
  return frame_subscribe(module, SLOT_CAMERA_IMAGE, TRACKER_STREAM_TYPE_IMAGE, callback, user_data, __func__);
}

ovren_error_t platmod_qlp_image_unsubscribe(platmod_t* module) {
  // Slot and stream type must be the same pair as in the subscribe call, because the slot proves
  // the subscription and the type picks which tracker stream is stopped.
  return frame_unsubscribe(module, SLOT_CAMERA_IMAGE, TRACKER_STREAM_TYPE_IMAGE, __func__);
}

ovren_error_t platmod_qlp_clean_ir_subscribe(platmod_t* module, platmod_clean_ir_image_callback_t callback,
                                             void* user_data) {
  return frame_subscribe(module, SLOT_CLEAN_IR, TRACKER_STREAM_TYPE_CLEAN_IR, callback, user_data, __func__);
}

ovren_error_t platmod_qlp_clean_ir_unsubscribe(platmod_t* module) {
  return frame_unsubscribe(module, SLOT_CLEAN_IR, TRACKER_STREAM_TYPE_CLEAN_IR, __func__);
}

ovren_error_t platmod_qlp_enumerate_illumination_modes(platmod_t* module, platmod_qlp_text_receiver_t receiver,
                                                       void* user_data) {
  if (module == nullptr || receiver == nullptr) return IP;
  // These models have an on/off switch instead of a list of modes, so the two names are supplied
  // here without asking the tracker. They must stay the same texts that the set and get functions
  // use.
  if (lowblink_model(module)) {
    receiver("Default", user_data);
    receiver("LOWBLINK", user_data);
    return NO;
  }
  text_forward forward{receiver, user_data};
  return QLP_LOG(module, map(kStandard, PLATMOD_TRACKER_CALL(module, tracker_enumerate_illumination_modes(
                                                                         module->tracker, forward_text, &forward))));
}

ovren_error_t platmod_qlp_set_illumination_mode(platmod_t* module, const char* mode) {
  if (module == nullptr || mode == nullptr) return IP;
  const bool lowblink = strcmp(mode, "LOWBLINK") == 0;
  tracker_error_t result;
  if (lowblink_model(module)) {
    // The comparison is exact and case-sensitive. LOWBLINK sends 1 and any other text sends 0,
    // with Default as the listed name for that.
    result = PLATMOD_TRACKER_CALL(module, tracker_set_lowblinkmode(module->tracker, lowblink ? 1 : 0));
  } else {
    // Other models are refused here, before the tracker sees a name that stands for the separate
    // switch.
    if (lowblink) return QLP_LOG(module, NS);
    result = PLATMOD_TRACKER_CALL(module, tracker_set_illumination_mode(module->tracker, mode));
  }
  return QLP_LOG(module, map(kStandard, result));
}

// The buffer has no length parameter, so the caller must provide at least 64 bytes. It is written
// only on success and otherwise keeps its old content.
ovren_error_t platmod_qlp_get_illumination_mode(platmod_t* module, char* mode) {
  if (module == nullptr || mode == nullptr) return IP;
  tracker_error_t result;
  if (lowblink_model(module)) {
    uint32_t on = 0;
    result = PLATMOD_TRACKER_CALL(module, tracker_get_lowblinkmode(module->tracker, &on));
    if (result == TRACKER_ERROR_NO_ERROR) platform_text_copy(mode, 64, on != 0 ? "LOWBLINK" : "Default");
  } else {
    char name[64];
    memset(name, 0, sizeof name);
    result = PLATMOD_TRACKER_CALL(module, tracker_get_illumination_mode(module->tracker, name));
    if (result == TRACKER_ERROR_NO_ERROR) platform_text_copy(mode, 64, name);
  }
  return QLP_LOG(module, map(kStandard, result));
}

ovren_error_t platmod_qlp_enumerate_face_types(platmod_t* module, platmod_qlp_text_receiver_t receiver,
                                               void* user_data) {
  if (module == nullptr || receiver == nullptr) return IP;
  text_forward forward{receiver, user_data};
  return QLP_LOG(module, map(kStandard, PLATMOD_TRACKER_CALL(module, tracker_enumerate_face_types(
                                                                         module->tracker, forward_text, &forward))));
}

ovren_error_t platmod_qlp_set_face_type(platmod_t* module, const char* face_type) {
  if (module == nullptr || face_type == nullptr) return IP;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_set_face_type(module->tracker, face_type));
  // BAD_STATE is picked out before the table is used, so the client gets OPERATION_FAILED for it
  // whatever kStandard holds at that index.
  return QLP_LOG(module, result == TRACKER_ERROR_BAD_STATE ? OF : map(kStandard, result));
}

ovren_error_t platmod_qlp_get_face_type(platmod_t* module, char* face_type) {
  if (module == nullptr || face_type == nullptr) return IP;
  char name[64];
  memset(name, 0, sizeof name);
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_face_type(module->tracker, name));
  // The caller's buffer must hold 64 bytes, as for the illumination mode. The name goes through a
  // cleared local buffer first, so a failed call leaves the caller's text alone.
  if (result == TRACKER_ERROR_NO_ERROR) platform_text_copy(face_type, 64, name);
  return QLP_LOG(module, map(kStandard, result));
}

ovren_error_t platmod_qlp_enumerate_stream_types(platmod_t* module, platmod_qlp_stream_type_receiver_t receiver,
                                                 void* user_data) {
  if (module == nullptr || receiver == nullptr) return IP;
  stream_type_forward forward{receiver, user_data};
  return QLP_LOG(module,
                 map(kStandard, PLATMOD_TRACKER_CALL(module, tracker_enumerate_stream_types(
                                                                 module->tracker, forward_stream_type, &forward))));
}

ovren_error_t platmod_qlp_enumerate_stream_type_columns(platmod_t* module, uint32_t stream_id,
                                                        platmod_qlp_stream_type_column_receiver_t receiver,
                                                        void* user_data) {
  if (module == nullptr || receiver == nullptr) return IP;
  // Stream 10 has no tracker type and so no columns to list. Other ids without a type, such as 13,
  // are passed on as type 0 and the tracker's answer is returned.
  if (stream_id == 10) return QLP_LOG(module, NS);
  column_forward forward{receiver, user_data};
  tracker_error_t result = PLATMOD_TRACKER_CALL(
      module,
      tracker_enumerate_stream_type_columns(module->tracker, tracker_type_of(stream_id), forward_column, &forward));
  return QLP_LOG(module, map(kStandard, result));
}

ovren_error_t platmod_qlp_enumerate_extensions(platmod_t* module, platmod_qlp_extension_receiver_t receiver,
                                               void* user_data) {
  if (module == nullptr || receiver == nullptr) return IP;
  extension_forward forward{receiver, user_data};
  return QLP_LOG(
      module, map(kStandard, PLATMOD_TRACKER_CALL(
                                 module, tracker_enumerate_extensions(module->tracker, forward_extension, &forward))));
}

ovren_error_t platmod_qlp_enumerate_enabled_extensions(platmod_t* module, platmod_qlp_extension_receiver_t receiver,
                                                       void* user_data) {
  if (module == nullptr || receiver == nullptr) return IP;
  extension_forward forward{receiver, user_data};
  return QLP_LOG(module,
                 map(kStandard, PLATMOD_TRACKER_CALL(module, tracker_enumerate_enabled_extensions(
                                                                 module->tracker, forward_extension, &forward))));
}

ovren_error_t platmod_qlp_enable_extension(platmod_t* module, uint32_t extension_id) {
  if (module == nullptr) return IP;
  return QLP_LOG(module,
                 map(kStandard, PLATMOD_TRACKER_CALL(module, tracker_enable_extension(module->tracker, extension_id))));
}

ovren_error_t platmod_qlp_diagnostics_dump_images(platmod_t* module, uint32_t value_1, uint32_t value_2) {
  if (module == nullptr) return IP;
  tracker_error_t result =
      PLATMOD_TRACKER_CALL(module, tracker_diagnostics_dump_images(module->tracker, value_1, value_2));
  // The same BAD_STATE that means OPERATION_FAILED when setting a face type is reported here as a
  // calibration in progress.
  return QLP_LOG(module, result == TRACKER_ERROR_BAD_STATE ? OVREN_ERROR_CALIBRATION_BUSY : map(kStandard, result));
}

ovren_error_t platmod_qlp_diagnostics_get_data(platmod_t* module, uint32_t kind, platmod_data_receiver_t receiver,
                                               void* user_data) {
  if (module == nullptr) return IP;
  // A missing receiver is logged because a module is available by now. The receiver goes to the
  // tracker directly, with no forwarding structure, so its records arrive unconverted.
  if (receiver == nullptr) return QLP_LOG(module, IP);
  return QLP_LOG(module, map(kStandard, PLATMOD_TRACKER_CALL(module, tracker_diagnostics_get_data(
                                                                         module->tracker, kind, receiver, user_data))));
}

ovren_error_t platmod_qlp_get_gaze_hid_enabled(platmod_t* module, uint32_t* enabled) {
  if (module == nullptr || enabled == nullptr) return IP;
  const description_t& d = module->description;
  // Answers from the stored description without a tracker call. Unread properties and an absent
  // property both give NOT_SUPPORTED and leave the output untouched, so a client can tell unknown
  // from disabled.
  if (!d.properties_read || !d.gaze_hid_present) return QLP_LOG(module, NS);
  *enabled = d.gaze_hid == 1 ? 1 : 0;
  return NO;
}

ovren_error_t platmod_qlp_get_configuration_key(platmod_t* module, void* value, const char* key_name) {
  if (module == nullptr || value == nullptr || key_name == nullptr) return IP;
  if (no_config_key(module)) return QLP_LOG(module, NS);
  tracker_config_key_t key;
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_get_configuration_key(module->tracker, &key, key_name));
  // The full size of key.value is copied and no length is passed in, so the caller's buffer must
  // be at least that large. The local key is not initialised and may be read only after success.
  if (result == TRACKER_ERROR_NO_ERROR) memcpy(value, key.value, sizeof key.value);
  return QLP_LOG(module, map(kStandard, result));
}

ovren_error_t platmod_qlp_open_realm(platmod_t* module, uint32_t realm_id, const void* key, uint32_t key_length) {
  if (module == nullptr) return IP;
  // Realms are refused for the same device generation as configuration keys, before the tracker is
  // asked.
  if (no_config_key(module)) return QLP_LOG(module, NS);
  tracker_error_t result = PLATMOD_TRACKER_CALL(module, tracker_open_realm(module->tracker, realm_id, key, key_length));
  return QLP_LOG(module, map(kStandard, result));
}

ovren_error_t platmod_qlp_get_display_info(platmod_t* module, platmod_qlp_display_info_t* info) {
  if (module == nullptr || info == nullptr) return IP;
  // Display data needs the services connection, which can be missing while the tracker works.
  // Results of this function are returned without logging, and info is filled only on success.
  if (!module->services_connected) return OVREN_ERROR_NOT_AVAILABLE;
  legacy_services_display_info_t answer;
  memset(&answer, 0, sizeof answer);
  legacy_services_error_t result = legacy_services_get_display_info(&module->services, &answer);
  if (result == LEGACY_SERVICES_ERROR_NO_ERROR) {
    platform_text_copy(info->display_name, sizeof info->display_name, answer.name);
    info->value_1 = answer.value_1;
    info->value_2 = answer.value_2;
  }
  return map_display_info(result);
}

ovren_error_t platmod_qlp_send_statistics(platmod_t* module, const char* text_a, const char* text_b) {
  if (module == nullptr) return IP;
  // The limit includes the terminator: 255 characters pass and 256 are refused. strnlen stops
  // after 256 bytes, so a text without a terminator is not read beyond that. Both texts are
  // checked before the connection is.
  if (text_a == nullptr || strnlen(text_a, 256) >= 256 || text_b == nullptr || strnlen(text_b, 256) >= 256)
    return QLP_LOG(module, IP);
  if (!module->services_connected) return QLP_LOG(module, OVREN_ERROR_NOT_AVAILABLE);
  legacy_services_error_t result = legacy_services_send_statistics(&module->services, text_a, text_b);
  // Narrower than map_display_info: a timeout becomes INTERNAL here, where the display query would
  // report CONNECTION_FAILED.
  ovren_error_t mapped = result == LEGACY_SERVICES_ERROR_NO_ERROR        ? NO
                         : result == LEGACY_SERVICES_ERROR_NOT_AVAILABLE ? OVREN_ERROR_NOT_AVAILABLE
                         : result == LEGACY_SERVICES_ERROR_NOT_SUPPORTED ? NS
                                                                         : INT;
  return QLP_LOG(module, mapped);
}

// Depends only on the value passed in and needs no module. A property added later gives false
// until it is listed here.
bool property_has_own_subscription(hxp_property_enum_t property) {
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

}  // extern "C"
