// Receiving side: cutting the byte stream into frames, checking them and
// decoding each verified payload into an rvsp_message_t. An operation table
// that is absent leaves its member zero; absent fields inside a present
// table read as their defaults.
#include <cstring>

#include "platform/text.h"
#include "rvsp_internal.h"

namespace rvsp {
namespace {

// Assembling the value byte by byte makes it independent of the host's byte order and of the
// alignment of p. The bytes 01 02 00 00 give 0x0201, which is 513. Each byte is widened to
// unsigned first, so that shifting the last one by 24 cannot reach a sign bit.
uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The result points into the payload, which lies in the context's receive buffer. It is good only
// until the callback returns, because rvsp_parse_message then shifts the buffer.
const char* text_or_null(const flatbuffers::String* s) { return s != nullptr ? s->c_str() : nullptr; }

// An absent string is handed on as null, so the helper is called for every text field, present or
// not.
void copy_text(char* destination, size_t n, const flatbuffers::String* s) {
  platform_text_copy_zeroed(destination, n, s != nullptr ? s->c_str() : nullptr);
}

// Takes the capacity from the array's own type, so a call cannot disagree with the declared size
// of the field.
template <size_t N>
void copy_text(char (&destination)[N], const flatbuffers::String* s) {
  copy_text(destination, N, s);
}

// An absent time stamp reads as 0. The halves are cast to uint32_t before joining, so a low half
// with its top bit set does not spill into the high one: halves 1 and 0xFFFFFFFF give 0x1FFFFFFFF.
int64_t timestamp(const flatbuf::TypeTimestamp* t) {
  return t != nullptr ? join_timestamp(static_cast<uint32_t>(t->hi()), static_cast<uint32_t>(t->lo())) : 0;
}

// An absent point leaves out as it was. That reads as zeros because dispatch_message clears the
// whole record before a decoder runs.
void point(float (&out)[3], const flatbuf::Float3* p) {
  if (p == nullptr) return;
  out[0] = p->x();
  out[1] = p->y();
  out[2] = p->z();
}

void point(float (&out)[2], const flatbuf::Float2* p) {
  if (p == nullptr) return;
  out[0] = p->x();
  out[1] = p->y();
}

// A response that arrives without its table reads as no error, not as a failure.
template <class T>
rvsp_op_error_t error_of(const T* table) {
  return table != nullptr ? from_wire::op_error(table->error()) : rvsp_op_error_t{RVSP_OP_ERROR_NO_ERROR};
}

// A template because the two head-pose tables are separate generated types with the same accessor
// names. The validity fields are copied as they came, without from_wire::validity.
template <class T>
void head_pose(rvsp_head_pose_t& out, const T* t) {
  if (t == nullptr) return;
  out.timestamp = join_timestamp(static_cast<uint32_t>(t->timestamp_hi()), static_cast<uint32_t>(t->timestamp_lo()));
  out.position[0] = t->position_x();
  out.position[1] = t->position_y();
  out.position[2] = t->position_z();
  out.rotation[0] = t->rotation_x();
  out.rotation[1] = t->rotation_y();
  out.rotation[2] = t->rotation_z();
  out.position_validity = t->position_validity();
  out.rotation_validity[0] = t->rotation_x_validity();
  out.rotation_validity[1] = t->rotation_y_validity();
  out.rotation_validity[2] = t->rotation_z_validity();
}

// With convert set, values outside the known range fall back to 0; without it they reach the
// callback unchanged. A wire correction of 7 thus becomes 0 in the current-profile messages but
// stays 7 in a profile list. An absent profile leaves out untouched, so callers pass zeroed
// memory.
void profile(rvsp_profile_t& out, const flatbuf::legacy_profile* p, bool convert) {
  if (p == nullptr) return;
  copy_text(out.name, p->name());
  out.correction = convert ? from_wire::correction(p->correction()) : static_cast<uint32_t>(p->correction());
  out.tracked_eyes = convert ? from_wire::tracked_eyes(p->tracked_eyes()) : static_cast<uint32_t>(p->tracked_eyes());
}

// Expects a table that is present: its caller passes entries of a vector, and those have an
// address for each index below the count. The entry must be zeroed beforehand, since an absent
// display or rectangle is skipped.
void device(rvsp_device_info_t& out, const flatbuf::device_info* d) {
  copy_text(out.url, d->url());
  copy_text(out.name, d->name());
  copy_text(out.info_1, d->info_1());
  copy_text(out.info_2, d->info_2());
  copy_text(out.info_3, d->info_3());
  copy_text(out.info_4, d->info_4());
  out.kind = from_wire::device_kind(d->kind());
  if (const flatbuf::legacy_display_info* display = d->display()) {
    copy_text(out.display.name, display->name());
    out.display.width = display->width();
    out.display.height = display->height();
    out.display.validity = from_wire::validity(display->validity());
    if (const flatbuf::legacy_rectangle* r = display->rectangle()) {
      out.display.rectangle = rvsp_rectangle_t{r->x(), r->y(), r->width(), r->height()};
    }
  }
  out.readiness = from_wire::readiness(d->readiness());
}

// An absent eye keeps its zeroes, validity fields included. Inside a present eye the flags and
// points are read separately, so a flag can be set beside a point that was absent and reads as
// zeros.
void wearable_eye(rvsp_wearable_eye_t& out, const flatbuf::TypeWearableEye* e) {
  if (e == nullptr) return;
  out.validity_1 = e->validity_1();
  point(out.vector_1, e->vector_1());
  out.validity_2 = e->validity_2();
  point(out.vector_2, e->vector_2());
  out.validity_3 = e->validity_3();
  out.value_3 = e->value_3();
  out.validity_5 = e->validity_5();
  point(out.point_5, e->point_5());
}

// Each eye is decoded on its own, so a package that lacks one still delivers the other and the
// shared vectors.
void wearable(rvsp_wearable_stream_t& out, const flatbuf::StreamWearable* w) {
  if (w == nullptr) return;
  out.timestamp = timestamp(w->timestamp());
  wearable_eye(out.eye_1, w->eye_1());
  wearable_eye(out.eye_2, w->eye_2());
  out.validity_1 = w->validity_1();
  point(out.vector_1, w->vector_1());
  out.validity_2 = w->validity_2();
  point(out.vector_2, w->vector_2());
}

void advanced_gaze_eye(rvsp_advanced_gaze_eye_t& out, const flatbuf::TypeAdvancedGazeEye* e) {
  if (e == nullptr) return;
  out.validity_1 = e->validity_1();
  point(out.vector_1a, e->vector_1a());
  point(out.vector_1b, e->vector_1b());
  out.validity_2 = e->validity_2();
  point(out.vector_2, e->vector_2());
  point(out.point_2, e->point_2());
  out.validity_3 = e->validity_3();
  point(out.vector_3, e->vector_3());
  out.validity_4 = e->validity_4();
  out.value_4 = e->value_4();
}

// Both time stamps are separate tables on the wire, and either one reads as 0 when it is absent.
void advanced_gaze(rvsp_advanced_gaze_stream_t& out, const flatbuf::StreamAdvancedGaze* g) {
  if (g == nullptr) return;
  out.timestamp = timestamp(g->timestamp());
  out.timestamp_2 = timestamp(g->timestamp_2());
  advanced_gaze_eye(out.eye_1, g->eye_1());
  advanced_gaze_eye(out.eye_2, g->eye_2());
}

// The union's type tag decides what value is cast to, so the two must come from the same table.
// The kind is set even when value is null, which delivers a property with zeroed contents. Any
// other tag leaves the kind at the zero it got from dispatch_message.
void property_value(rvsp_property_t& out, flatbuf::PropertyValue type, const void* value) {
  if (type == flatbuf::PropertyValue_PropertyDisplayInfo) {
    out.kind = RVSP_PROPERTY_DISPLAY_INFO;
    if (const auto* info = static_cast<const flatbuf::PropertyDisplayInfo*>(value)) {
      copy_text(out.value.display_info.name, info->name());
      out.value.display_info.width = info->width();
      out.value.display_info.height = info->height();
    }
  } else if (type == flatbuf::PropertyValue_PropertyDisplayArea) {
    out.kind = RVSP_PROPERTY_DISPLAY_AREA;
    if (const auto* area = static_cast<const flatbuf::PropertyDisplayArea*>(value)) {
      point(out.value.display_area.corner_1, area->corner_1());
      point(out.value.display_area.corner_2, area->corner_2());
      point(out.value.display_area.corner_3, area->corner_3());
    }
  }
}

// Start and stop payloads of both command unions share their type ids.
template <class Start, class Stop>
void command(uint32_t& command_out, rvsp_stream_t& stream_out, uint8_t type, const void* value) {
  // The template arguments only choose the cast; the ids 3 and 4 hold for requests and responses
  // alike. Any other type leaves command and stream at 0.
  if (type == 3) {
    command_out = 1;
    // A command without its payload is still delivered as a start, with stream 0. With a payload,
    // wire stream 2 arrives as 3.
    if (value != nullptr) stream_out = from_wire::stream(static_cast<const Start*>(value)->stream());
  } else if (type == 4) {
    command_out = 2;
    if (value != nullptr) stream_out = from_wire::stream(static_cast<const Stop*>(value)->stream());
  }
}

// Holds the list arrays of one message until its callback has returned.
class list_arrays {
 public:
  explicit list_arrays(rvsp_context_t* context) : context_(context) {}
  // Runs when the decode_state in dispatch_message goes out of scope, which is after the callback
  // or on the early return of a failed decoder. It walks both slots, so release is also handed the
  // null of a slot that was not used.
  ~list_arrays() {
    for (void* p : arrays_) release(context_, p);
  }
  // A copy would hold the same pointers and release them a second time.
  list_arrays(const list_arrays&) = delete;
  list_arrays& operator=(const list_arrays&) = delete;

  // Zeroed room for count entries; an empty list needs none. False when the
  // allocator has nothing.
  template <class T>
  bool take(T*& out, uint32_t count) {
    // Cleared first, so an empty list reaches the callback as a null pointer with count 0.
    out = nullptr;
    // Leaving here keeps a size of 0 away from the allocator and uses up no slot.
    if (count == 0) return true;
    void* p = allocate(context_, sizeof(T) * count);
    if (p == nullptr) return false;
    // The element decoders skip absent tables and count on finding zeroes there.
    std::memset(p, 0, sizeof(T) * count);
    // The slot index is not checked, so one message may take at most two non-empty arrays. A
    // decoder with a third list needs a larger arrays_. Recording the pointer at once means it is
    // released even if a later list of the same message fails.
    arrays_[used_++] = p;
    out = static_cast<T*>(p);
    return true;
  }

 private:
  rvsp_context_t* context_;
  // Two slots cover the largest user, decode_request_notify_stream_status, with its started and
  // stopped lists.
  void* arrays_[2] = {nullptr, nullptr};
  size_t used_ = 0;
};

// An absent vector counts as an empty one, which also keeps the callers' loops from touching the
// null pointer.
template <class Vector>
uint32_t count_of(const Vector* v) {
  return v != nullptr ? v->size() : 0;
}

// Converts one list of streams into an array owned by arrays. When there is no room, count is
// already set but out is not, so the caller has to give up the message.
bool streams(list_arrays& arrays, const flatbuffers::Vector<int32_t>* wire, const rvsp_legacy_stream_t*& out,
             uint32_t& count) {
  // A separate writable pointer is needed because out points to const entries.
  rvsp_legacy_stream_t* entries;
  count = count_of(wire);
  if (!arrays.take(entries, count)) return false;
  // A value outside 1 to 14 becomes 0 but keeps its place, so count and positions still match the
  // wire list.
  for (uint32_t i = 0; i < count; ++i) entries[i] = from_wire::legacy_stream(wire->Get(i));
  out = entries;
  return true;
}

using operation_t = decltype(rvsp_message_t::operation);

// What a decoder may need besides the operation's table: room for lists, held
// until the callback has returned, a profile to point to, and the code, which
// a decoder may change.
struct decode_state {
  // The profile lies outside the record, so the clearing in dispatch_message does not reach it and
  // it is zeroed here.
  explicit decode_state(rvsp_context_t* context) : arrays(context) {
    std::memset(&held_profile, 0, sizeof held_profile);
  }
  list_arrays arrays;
  rvsp_profile_t held_profile;
  // Stays 0 for a tag past the end of kOperations, which is how such a message gets its code.
  uint32_t code = 0;
};

// Fills the operation's member from its table (null when absent); false when
// a list finds no room.
typedef bool (*decoder)(operation_t& op, const void* value, decode_state& state);

// Members that carry only their error.
template <class Wire, rvsp_op_response_t operation_t::*member>
bool error_only(operation_t& op, const void* value, decode_state&) {
  (op.*member).error = error_of(static_cast<const Wire*>(value));
  return true;
}

// Serves both versions of the head-pose table and fills the same member, so the callback cannot
// tell which version was sent.
template <class Wire>
bool decode_head_pose(operation_t& op, const void* value, decode_state&) {
  head_pose(op.subscription_headpose, static_cast<const Wire*>(value));
  return true;
}

// Separate from error_only because its member is nested inside error_signal, and a pointer to
// member can name only a direct member of operation_t.
bool decode_invalid_operation(operation_t& op, const void* value, decode_state&) {
  op.error_signal.invalid_operation.error = error_of(static_cast<const flatbuf::invalid_operation*>(value));
  return true;
}

// client_name is not copied but points into the receive buffer, so a callback that wants to keep
// it must copy the text before returning.
bool decode_request_initialize(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::request_initialize*>(value)) {
    op.request_initialize.client_name = text_or_null(r->client_name());
    op.request_initialize.subscription_client_id = static_cast<uint32_t>(r->subscription_client_id());
  }
  return true;
}

bool decode_response_initialize(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::response_initialize*>(value)) {
    op.response_initialize.error = from_wire::op_error(r->error());
    // The fields are matched by name, so the place of capability_15 between 2 and 3 has no effect.
    // Their values are passed on without conversion.
    rvsp_capabilities_t& c = op.response_initialize.capabilities;
    c.capability_1 = r->capability_1();
    c.capability_2 = r->capability_2();
    c.capability_15 = r->capability_15();
    c.capability_3 = r->capability_3();
    c.capability_7 = r->capability_7();
    c.capability_8 = r->capability_8();
    c.capability_9 = r->capability_9();
    c.capability_10 = r->capability_10();
    c.capability_11 = r->capability_11();
    c.capability_12 = r->capability_12();
    c.capability_13 = r->capability_13();
  }
  return true;
}

// display_name is borrowed from the receive buffer, as client_name is in
// decode_request_initialize, and is null when the field is absent.
bool decode_response_get_display_info(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::response_get_display_info*>(value)) {
    op.response_get_display_info.error = from_wire::op_error(r->error());
    op.response_get_display_info.display_name = text_or_null(r->display_name());
    op.response_get_display_info.width = static_cast<uint32_t>(r->width());
    op.response_get_display_info.height = static_cast<uint32_t>(r->height());
  }
  return true;
}

// The coordinates are copied whatever the validity says, so the callback has to look at it before
// using them. A validity other than 0 or 1 becomes 0.
bool decode_subscription_gaze_point(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::subscription_gaze_point*>(value)) {
    op.subscription_gaze_point.validity = from_wire::validity(r->validity());
    op.subscription_gaze_point.timestamp = join_timestamp(r->timestamp_hi(), r->timestamp_lo());
    op.subscription_gaze_point.x = r->x();
    op.subscription_gaze_point.y = r->y();
  }
  return true;
}

// The array belongs to state and is released once the callback has returned, so a callback must
// copy the entries it wants to keep. The pointer and count are stored only after the allocation
// has succeeded.
bool decode_response_list_devices(operation_t& op, const void* value, decode_state& state) {
  if (const auto* r = static_cast<const flatbuf::response_list_devices*>(value)) {
    op.response_list_devices.error = from_wire::op_error(r->error());
    rvsp_device_info_t* devices;
    const uint32_t count = count_of(r->devices());
    if (!state.arrays.take(devices, count)) return false;
    for (uint32_t i = 0; i < count; ++i) device(devices[i], r->devices()->Get(i));
    op.response_list_devices.devices = devices;
    op.response_list_devices.device_count = count;
  }
  return true;
}

// An absent table leaves the tool at 0, whereas a value outside 0 to 7 in a present one becomes 3.
bool decode_request_launch_config_tool(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::request_launch_config_tool*>(value)) {
    op.request_launch_config_tool.config_tool = from_wire::config_tool(r->config_tool());
  }
  return true;
}

// Handles its array as the device list does. The profiles are passed on with convert off, so
// correction and tracked_eyes may hold values outside the known range.
bool decode_response_list_profiles(operation_t& op, const void* value, decode_state& state) {
  if (const auto* r = static_cast<const flatbuf::response_list_profiles*>(value)) {
    op.response_list_profiles.error = from_wire::op_error(r->error());
    rvsp_profile_t* profiles;
    const uint32_t count = count_of(r->profiles());
    if (!state.arrays.take(profiles, count)) return false;
    for (uint32_t i = 0; i < count; ++i) profile(profiles[i], r->profiles()->Get(i), false);
    op.response_list_profiles.profiles = profiles;
    op.response_list_profiles.profile_count = count;
  }
  return true;
}

// The profile is decoded into state, not into the record, which holds only a pointer to it. That
// pointer is valid until the callback returns.
bool decode_response_get_current_profile(operation_t& op, const void* value, decode_state& state) {
  if (const auto* r = static_cast<const flatbuf::response_get_current_profile*>(value)) {
    op.response_get_current_profile.error = from_wire::op_error(r->error());
    profile(state.held_profile, r->profile(), true);
  }
  // Set outside the branch, so the callback gets a zeroed profile and not a null pointer when the
  // table is absent.
  op.response_get_current_profile.profile = &state.held_profile;
  return true;
}

bool decode_request_set_current_profile(operation_t& op, const void* value, decode_state& state) {
  if (const auto* r = static_cast<const flatbuf::request_set_current_profile*>(value)) {
    profile(state.held_profile, r->profile(), true);
  }
  // As in the response above, the pointer is set even without a table and ends with the callback.
  op.request_set_current_profile.profile = &state.held_profile;
  return true;
}

bool decode_request_notify_stream_status(operation_t& op, const void* value, decode_state& state) {
  if (const auto* r = static_cast<const flatbuf::request_notify_stream_status*>(value)) {
    rvsp_request_notify_stream_status_t& s = op.request_notify_stream_status;
    // The lists are taken in turn, and the second is not tried after the first has failed. If only
    // the second fails, the first array is already recorded in state.arrays and is released with
    // it.
    if (!streams(state.arrays, r->started_streams(), s.started_streams, s.started_count) ||
        !streams(state.arrays, r->stopped_streams(), s.stopped_streams, s.stopped_count)) {
      return false;
    }
  }
  return true;
}

// This table carries its vectors as single x, y and z fields, unlike StreamWearable with its
// points. Its validities go through from_wire, while those of the stream package are copied
// unchanged.
bool decode_subscription_wearable(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::subscription_wearable*>(value)) {
    rvsp_subscription_wearable_t& w = op.subscription_wearable;
    w.timestamp = join_timestamp(r->timestamp_hi(), r->timestamp_lo());
    w.validity_1 = from_wire::validity(r->validity_1());
    w.vector_1[0] = r->vector_1_x();
    w.vector_1[1] = r->vector_1_y();
    w.vector_1[2] = r->vector_1_z();
    w.validity_2 = from_wire::validity(r->validity_2());
    w.vector_2[0] = r->vector_2_x();
    w.vector_2[1] = r->vector_2_y();
    w.vector_2[2] = r->vector_2_z();
  }
  return true;
}

// Unknown values stay visible to the callback as the fallbacks: a change type outside 0 to 2
// arrives as 2 and a readiness outside 0 to 7 as 7. The device text is copied into the record and
// does not depend on the receive buffer.
bool decode_subscription_device_list_change(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::subscription_device_list_change*>(value)) {
    rvsp_subscription_device_list_change_t& c = op.subscription_device_list_change;
    c.timestamp = join_timestamp(r->timestamp_hi(), r->timestamp_lo());
    copy_text(c.device, r->device());
    c.change_type = from_wire::device_change_type(r->change_type());
    c.readiness = from_wire::readiness(r->readiness());
  }
  return true;
}

bool decode_request_set_fw_upgrade_allowed(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::request_set_fw_upgrade_allowed*>(value)) {
    // Brings the flag to exactly 1 or 0.
    op.request_set_fw_upgrade_allowed.allowed = r->allowed() ? 1 : 0;
  }
  return true;
}

bool decode_subscription_user_presence(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::subscription_user_presence*>(value)) {
    op.subscription_user_presence.timestamp = join_timestamp(r->timestamp_hi(), r->timestamp_lo());
    op.subscription_user_presence.presence = from_wire::user_presence(r->presence());
  }
  return true;
}

// Both texts are copied into arrays inside the record, so a callback that copies the record keeps
// them, unlike the borrowed client_name.
bool decode_request_send_statistics(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::request_send_statistics*>(value)) {
    copy_text(op.request_send_statistics.name, r->name());
    copy_text(op.request_send_statistics.value, r->value());
  }
  return true;
}

bool decode_stream_package(operation_t& op, const void* value, decode_state& state) {
  const auto* r = static_cast<const flatbuf::StreamPackage*>(value);
  // A missing table is given type 0 and so takes the same path as a stream that is not decoded.
  const uint8_t stream_type = r != nullptr ? r->stream_type() : 0;
  if (stream_type == flatbuf::StreamData_StreamWearable) {
    // Stored only in the two decoded branches; otherwise the member stays zeroed, which lets the
    // record pass as an error signal with error 0.
    op.stream_package.stream_type = stream_type;
    wearable(op.stream_package.wearable, r->stream_as_StreamWearable());
  } else if (stream_type == flatbuf::StreamData_StreamAdvancedGaze) {
    op.stream_package.stream_type = stream_type;
    advanced_gaze(op.stream_package.advanced_gaze, r->stream_as_StreamAdvancedGaze());
  } else {
    // A stream the program does not decode reads as an invalid-operation
    // signal with error 0.
    state.code = RVSP_OPERATION_TYPE_INVALID_OPERATION;
  }
  // An undecoded stream also counts as success. Returning false would make rvsp_parse_message
  // treat the data as invalid and empty the receive buffer.
  return true;
}

bool decode_property_set_request(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::PropertySetRequest*>(value)) {
    property_value(op.property_set_request.property, r->property_type(), r->property());
  }
  return true;
}

// The answer names its property by an enumeration value and carries no contents; anything but the
// two known properties becomes RVSP_PROPERTY_NONE.
bool decode_property_set_response(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::PropertySetResponse*>(value)) {
    op.property_set_response.error = from_wire::op_error(r->error());
    op.property_set_response.property = from_wire::property_kind(r->property());
  }
  return true;
}

bool decode_property_get_request(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::PropertyGetRequest*>(value)) {
    op.property_get_request.property = from_wire::property_kind(r->property());
  }
  return true;
}

// The kind comes from the type tag of the property union, not from an enumeration field as in the
// set response. Error and property are read independently, so an answer with an error may carry
// contents too.
bool decode_property_get_response(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::PropertyGetResponse*>(value)) {
    op.property_get_response.error = from_wire::op_error(r->error());
    property_value(op.property_get_response.property, r->property_type(), r->property());
  }
  return true;
}

// Passes the request payload types to the shared command decoder. The explicit arguments are
// needed because the value is untyped and nothing could be deduced from it.
bool decode_command_request(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::CommandRequest*>(value)) {
    command<flatbuf::CommandStreamStartRequest, flatbuf::CommandStreamStopRequest>(
        op.command_request.command, op.command_request.stream, r->command_type(), r->command());
  }
  return true;
}

// Differs from the request in its payload types and its error, which is delivered whether or not a
// command is present.
bool decode_command_response(operation_t& op, const void* value, decode_state&) {
  if (const auto* r = static_cast<const flatbuf::CommandResponse*>(value)) {
    op.command_response.error = from_wire::op_error(r->error());
    command<flatbuf::CommandStreamStartResponse, flatbuf::CommandStreamStopResponse>(
        op.command_response.command, op.command_response.stream, r->command_type(), r->command());
  }
  return true;
}

// dispatch_message finds an entry by its index alone; tag is there for in_tag_order to compare
// with that index at compile time.
struct operation_entry {
  flatbuf::Operation tag;  // the entry's index
  rvsp_operation_type_t code;
  decoder decode;  // null: nothing of the table is delivered
};

// Works where the wire table and the record member have the same name. The head-pose v2 responses
// spell the template out because they fill the members of the first version.
#define ERROR_ONLY(name) error_only<flatbuf::name, &operation_t::name>

// Every tag of the schema, in order, with the code it is delivered as: the
// head-pose v2 members share the head-pose codes and members, the members
// that are only verified have code 0. Tags past the table are code 0 too.
constexpr operation_entry kOperations[] = {
    {flatbuf::Operation_NONE, RVSP_OPERATION_TYPE_NONE, nullptr},
    {flatbuf::Operation_invalid_operation, RVSP_OPERATION_TYPE_INVALID_OPERATION, decode_invalid_operation},
    {flatbuf::Operation_request_initialize, RVSP_OPERATION_TYPE_REQUEST_INITIALIZE, decode_request_initialize},
    {flatbuf::Operation_response_initialize, RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE, decode_response_initialize},
    {flatbuf::Operation_request_headpose_start, RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_START, nullptr},
    {flatbuf::Operation_response_headpose_start, RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_START,
     ERROR_ONLY(response_headpose_start)},
    {flatbuf::Operation_request_headpose_stop, RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_STOP, nullptr},
    {flatbuf::Operation_response_headpose_stop, RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_STOP,
     ERROR_ONLY(response_headpose_stop)},
    {flatbuf::Operation_subscription_headpose, RVSP_OPERATION_TYPE_SUBSCRIPTION_HEADPOSE,
     decode_head_pose<flatbuf::subscription_headpose>},
    {flatbuf::Operation_request_get_display_info, RVSP_OPERATION_TYPE_REQUEST_GET_DISPLAY_INFO, nullptr},
    {flatbuf::Operation_response_get_display_info, RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO,
     decode_response_get_display_info},
    {flatbuf::Operation_request_gaze_point_start, RVSP_OPERATION_TYPE_REQUEST_GAZE_POINT_START, nullptr},
    {flatbuf::Operation_response_gaze_point_start, RVSP_OPERATION_TYPE_RESPONSE_GAZE_POINT_START,
     ERROR_ONLY(response_gaze_point_start)},
    {flatbuf::Operation_request_gaze_point_stop, RVSP_OPERATION_TYPE_REQUEST_GAZE_POINT_STOP, nullptr},
    {flatbuf::Operation_response_gaze_point_stop, RVSP_OPERATION_TYPE_RESPONSE_GAZE_POINT_STOP,
     ERROR_ONLY(response_gaze_point_stop)},
    {flatbuf::Operation_subscription_gaze_point, RVSP_OPERATION_TYPE_SUBSCRIPTION_GAZE_POINT,
     decode_subscription_gaze_point},
    {flatbuf::Operation_request_list_devices, RVSP_OPERATION_TYPE_REQUEST_LIST_DEVICES, nullptr},
    {flatbuf::Operation_response_list_devices, RVSP_OPERATION_TYPE_RESPONSE_LIST_DEVICES, decode_response_list_devices},
    {flatbuf::Operation_request_launch_config_tool, RVSP_OPERATION_TYPE_REQUEST_LAUNCH_CONFIG_TOOL,
     decode_request_launch_config_tool},
    {flatbuf::Operation_response_launch_config_tool, RVSP_OPERATION_TYPE_RESPONSE_LAUNCH_CONFIG_TOOL,
     ERROR_ONLY(response_launch_config_tool)},
    {flatbuf::Operation_request_list_profiles, RVSP_OPERATION_TYPE_REQUEST_LIST_PROFILES, nullptr},
    {flatbuf::Operation_response_list_profiles, RVSP_OPERATION_TYPE_RESPONSE_LIST_PROFILES,
     decode_response_list_profiles},
    {flatbuf::Operation_request_get_current_profile, RVSP_OPERATION_TYPE_REQUEST_GET_CURRENT_PROFILE, nullptr},
    {flatbuf::Operation_response_get_current_profile, RVSP_OPERATION_TYPE_RESPONSE_GET_CURRENT_PROFILE,
     decode_response_get_current_profile},
    {flatbuf::Operation_request_set_current_profile, RVSP_OPERATION_TYPE_REQUEST_SET_CURRENT_PROFILE,
     decode_request_set_current_profile},
    {flatbuf::Operation_response_set_current_profile, RVSP_OPERATION_TYPE_RESPONSE_SET_CURRENT_PROFILE, nullptr},
    {flatbuf::Operation_request_notify_stream_status, RVSP_OPERATION_TYPE_REQUEST_NOTIFY_STREAM_STATUS,
     decode_request_notify_stream_status},
    {flatbuf::Operation_response_notify_stream_status, RVSP_OPERATION_TYPE_RESPONSE_NOTIFY_STREAM_STATUS, nullptr},
    {flatbuf::Operation_request_wearable_start, RVSP_OPERATION_TYPE_REQUEST_WEARABLE_START, nullptr},
    {flatbuf::Operation_response_wearable_start, RVSP_OPERATION_TYPE_RESPONSE_WEARABLE_START,
     ERROR_ONLY(response_wearable_start)},
    {flatbuf::Operation_request_wearable_stop, RVSP_OPERATION_TYPE_REQUEST_WEARABLE_STOP, nullptr},
    {flatbuf::Operation_response_wearable_stop, RVSP_OPERATION_TYPE_RESPONSE_WEARABLE_STOP,
     ERROR_ONLY(response_wearable_stop)},
    {flatbuf::Operation_subscription_wearable, RVSP_OPERATION_TYPE_SUBSCRIPTION_WEARABLE, decode_subscription_wearable},
    {flatbuf::Operation_request_device_list_changes_start, RVSP_OPERATION_TYPE_REQUEST_DEVICE_LIST_CHANGES_START,
     nullptr},
    {flatbuf::Operation_response_device_list_changes_start, RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START,
     ERROR_ONLY(response_device_list_changes_start)},
    {flatbuf::Operation_request_device_list_changes_stop, RVSP_OPERATION_TYPE_REQUEST_DEVICE_LIST_CHANGES_STOP,
     nullptr},
    {flatbuf::Operation_response_device_list_changes_stop, RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP,
     ERROR_ONLY(response_device_list_changes_stop)},
    {flatbuf::Operation_subscription_device_list_change, RVSP_OPERATION_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE,
     decode_subscription_device_list_change},
    {flatbuf::Operation_request_set_fw_upgrade_allowed, RVSP_OPERATION_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED,
     decode_request_set_fw_upgrade_allowed},
    {flatbuf::Operation_response_set_fw_upgrade_allowed, RVSP_OPERATION_TYPE_RESPONSE_SET_FW_UPGRADE_ALLOWED,
     ERROR_ONLY(response_set_fw_upgrade_allowed)},
    {flatbuf::Operation_request_user_presence_start, RVSP_OPERATION_TYPE_REQUEST_USER_PRESENCE_START, nullptr},
    {flatbuf::Operation_response_user_presence_start, RVSP_OPERATION_TYPE_RESPONSE_USER_PRESENCE_START,
     ERROR_ONLY(response_user_presence_start)},
    {flatbuf::Operation_request_user_presence_stop, RVSP_OPERATION_TYPE_REQUEST_USER_PRESENCE_STOP, nullptr},
    {flatbuf::Operation_response_user_presence_stop, RVSP_OPERATION_TYPE_RESPONSE_USER_PRESENCE_STOP,
     ERROR_ONLY(response_user_presence_stop)},
    {flatbuf::Operation_subscription_user_presence, RVSP_OPERATION_TYPE_SUBSCRIPTION_USER_PRESENCE,
     decode_subscription_user_presence},
    {flatbuf::Operation_request_head_pose_v2_start, RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_START, nullptr},
    {flatbuf::Operation_response_head_pose_v2_start, RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_START,
     error_only<flatbuf::response_head_pose_v2_start, &operation_t::response_headpose_start>},
    {flatbuf::Operation_request_head_pose_v2_stop, RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_STOP, nullptr},
    {flatbuf::Operation_response_head_pose_v2_stop, RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_STOP,
     error_only<flatbuf::response_head_pose_v2_stop, &operation_t::response_headpose_stop>},
    {flatbuf::Operation_subscription_head_pose_v2, RVSP_OPERATION_TYPE_SUBSCRIPTION_HEADPOSE,
     decode_head_pose<flatbuf::subscription_head_pose_v2>},
    {flatbuf::Operation_request_send_statistics, RVSP_OPERATION_TYPE_REQUEST_SEND_STATISTICS,
     decode_request_send_statistics},
    {flatbuf::Operation_response_send_statistics, RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS,
     ERROR_ONLY(response_send_statistics)},
    {flatbuf::Operation_InvalidOperationSignal, RVSP_OPERATION_TYPE_NONE, nullptr},
    {flatbuf::Operation_ServiceMessage, RVSP_OPERATION_TYPE_NONE, nullptr},
    {flatbuf::Operation_StreamPackage, RVSP_OPERATION_TYPE_STREAM_PACKAGE, decode_stream_package},
    {flatbuf::Operation_PropertyNotification, RVSP_OPERATION_TYPE_NONE, nullptr},
    {flatbuf::Operation_PropertySetRequest, RVSP_OPERATION_TYPE_PROPERTY_SET_REQUEST, decode_property_set_request},
    {flatbuf::Operation_PropertySetResponse, RVSP_OPERATION_TYPE_PROPERTY_SET_RESPONSE, decode_property_set_response},
    {flatbuf::Operation_PropertyGetRequest, RVSP_OPERATION_TYPE_PROPERTY_GET_REQUEST, decode_property_get_request},
    {flatbuf::Operation_PropertyGetResponse, RVSP_OPERATION_TYPE_PROPERTY_GET_RESPONSE, decode_property_get_response},
    {flatbuf::Operation_PropertyEnumerationRequest, RVSP_OPERATION_TYPE_NONE, nullptr},
    {flatbuf::Operation_PropertyEnumerationResponse, RVSP_OPERATION_TYPE_NONE, nullptr},
    {flatbuf::Operation_CommandRequest, RVSP_OPERATION_TYPE_COMMAND_REQUEST, decode_command_request},
    {flatbuf::Operation_CommandResponse, RVSP_OPERATION_TYPE_COMMAND_RESPONSE, decode_command_response},
};

#undef ERROR_ONLY

// The loop catches entries that are swapped or missing in the middle, and the final count catches
// ones missing at the end. With a highest tag of 9 the table would need 10 entries, since tag 0
// has one too.
constexpr bool in_tag_order() {
  for (size_t i = 0; i < sizeof kOperations / sizeof kOperations[0]; ++i) {
    if (kOperations[i].tag != i) return false;
  }
  return sizeof kOperations / sizeof kOperations[0] == flatbuf::Operation_MAX + 1u;
}
// Adding a tag to the schema stops the build until the table has its entry, so a lookup by tag
// cannot land on a neighbour's decoder.
static_assert(in_tag_order(), "one entry for every tag of the schema, at its index");

}  // namespace

// The payload must have passed payload_acceptable, since nothing here checks offsets or bounds.
// The record lives on this function's stack, so neither it nor what it points to may be kept by
// the callback.
bool dispatch_message(rvsp_context_t* context, const uint8_t* payload, rvsp_message_fn callback, void* user_data) {
  const flatbuf::message* m = flatbuf::Getmessage(payload);
  rvsp_message_t record;
  // The decoders rely on this: they skip whatever is absent and leave the zeroes in place.
  std::memset(&record, 0, sizeof record);
  record.request_number = static_cast<uint32_t>(m->request_number());
  // Must outlive the callback, because the record may point to its arrays and its profile.
  decode_state state(context);
  const uint8_t t = m->operation_type();
  // A tag beyond the table skips the lookup and is still delivered, with code 0 and an empty
  // operation.
  if (t < sizeof kOperations / sizeof kOperations[0]) {
    const operation_entry& entry = kOperations[t];
    // Set before decoding, because decode_stream_package may replace it.
    state.code = entry.code;
    // A failed decoder ends the message before the callback, and the destructor of state releases
    // any array already taken.
    if (entry.decode != nullptr && !entry.decode(record.operation, m->operation(), state)) return false;
  }
  record.operation_type = static_cast<rvsp_operation_type_t>(state.code);
  // Runs while the payload still lies in the receive buffer, which borrowed texts point into. The
  // callback must therefore not feed more data to the same context.
  callback(&record, user_data);
  return true;
}

}  // namespace rvsp

// Appends the chunk to the receive buffer, then delivers and removes each complete frame from its
// front. The result is no error when the buffer ends up empty, need more data when part of a frame
// remains, and invalid data when the buffer was discarded. Frames ahead of a bad one have already
// reached the callback by then.
extern "C" rvsp_error_t rvsp_parse_message(rvsp_context_t* context, const void* data, size_t size,
                                           rvsp_message_fn callback, void* user_data) {
  // Returned without a log line, because the log belongs to the context.
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  const rvsp_custom_log_t* log = &context->log;
  if (data == nullptr || size == 0) return RVSP_LOG(log, RVSP_ERROR_INVALID_PARAMETER);
  if (callback == nullptr) return RVSP_LOG(log, RVSP_ERROR_INVALID_PARAMETER);

  rvsp_buffer_t& in = context->receive_buffer;
  rvsp_error_t result = RVSP_ERROR_NEED_MORE_DATA;
  // Compares with the free room and not with a sum, which could wrap for a huge size.
  if (in.capacity - in.used < size) {
    const size_t needed = in.used + size;
    // At least doubles, so many small chunks do not each cause a copy. With capacity 1024 and 1000
    // bytes used, a chunk of 100 needs 1100 and gets 2048, while a chunk of 5000 needs 6000 and
    // gets just that.
    const size_t capacity = needed > 2 * in.capacity ? needed : 2 * in.capacity;
    // If used plus size wrapped around, needed is smaller than size; that is treated like a failed
    // allocation.
    void* grown = needed >= size ? rvsp::allocate(context, capacity) : nullptr;
    if (grown == nullptr) {
      // The chunk cannot be kept, so the stream has lost its frame boundary.
      result = RVSP_LOG(log, RVSP_ERROR_INVALID_DATA);
      std::memset(in.data, 0, in.capacity);
      in.used = 0;
      return result;
    }
    // The old bytes are copied before their buffer is released, and the context is switched over
    // last. A failed allocation therefore leaves it with its old buffer.
    std::memcpy(grown, in.data, in.used);
    rvsp::release(context, in.data);
    in.data = static_cast<uint8_t*>(grown);
    in.capacity = capacity;
  }
  std::memcpy(in.data + in.used, data, size);
  in.used += size;

  // A header alone does not enter the loop, so it waits for at least one more byte. That case
  // keeps the initial need-more-data result and writes no log line, unlike a payload that is cut
  // short.
  while (in.used > RVSP_FRAME_HEADER_SIZE) {
    const uint32_t magic = rvsp::load_le32(in.data);
    const uint32_t length = rvsp::load_le32(in.data + 4);
    const uint32_t check = rvsp::load_le32(in.data + 8);
    // The third word must equal the first two combined by xor, so for length 5 it differs from the
    // magic in bits 0 and 2 only. The length is bounded before the wait for the payload, otherwise
    // a damaged one could keep the parser collecting data for a frame that never completes.
    if (magic != RVSP_FRAME_MAGIC || check != (magic ^ length) || length > RVSP_MAX_PAYLOAD_SIZE) {
      result = RVSP_LOG(log, RVSP_ERROR_INVALID_DATA);
      break;
    }
    // The loop condition guarantees more bytes than a header, so the subtraction cannot wrap. The
    // partial frame stays in the buffer for the next call.
    if (in.used - RVSP_FRAME_HEADER_SIZE < length) {
      result = RVSP_LOG(log, RVSP_ERROR_NEED_MORE_DATA);
      break;
    }
    const uint8_t* payload = in.data + RVSP_FRAME_HEADER_SIZE;
    // The order matters: dispatch_message reads the payload without checks and runs only if
    // payload_acceptable agreed. Its own failure, a list without memory, ends as invalid data too.
    if (!rvsp::payload_acceptable(payload, length) || !rvsp::dispatch_message(context, payload, callback, user_data)) {
      result = RVSP_LOG(log, RVSP_ERROR_INVALID_DATA);
      break;
    }
    const size_t consumed = RVSP_FRAME_HEADER_SIZE + length;
    // The rest moves to the front so that the next header is again at offset 0. The areas may
    // overlap, hence memmove: with 100 bytes used and 60 consumed, the last 40 move down.
    std::memmove(in.data, in.data + consumed, in.used - consumed);
    in.used -= consumed;
    // Only an empty buffer counts as done. Leftover bytes keep the need-more-data result or go
    // through the loop again.
    if (in.used == 0) result = RVSP_ERROR_NO_ERROR;
  }

  // After bad data there is no known start of the next frame, so everything held is dropped,
  // including any frames behind the bad one. The buffer keeps its capacity, and the next call is
  // expected to begin with a header.
  if (result == RVSP_ERROR_INVALID_DATA) {
    std::memset(in.data, 0, in.capacity);
    in.used = 0;
  }
  return result;
}
