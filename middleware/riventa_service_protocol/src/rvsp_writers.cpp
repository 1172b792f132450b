// One writer per message kind: check the arguments, build the message in the
// context's builder (children before the tables that hold them), frame it
// and hand it to send once, then reset the builder.
#include <cstring>

#include "rvsp_internal.h"

namespace {

using fbb_t = flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// Every public writer ends up here, through RVSP_WRITE or through head_pose and
// property_get_response. The build callable gets the context's builder, creates the operation's
// own table and returns its untyped offset; type is the union tag that tells the receiver which
// table that is, so the two must agree. The final result is logged under the function name and
// line passed in, and the same code is returned to the caller.
template <class Build>
rvsp_error_t write(rvsp_context_t* context, uint32_t request_number, flatbuf::Operation type, rvsp_send_fn send,
                   void* user_data, const char* function, int line, Build&& build) {
  fbb_t& fbb = rvsp::builder(context);
  try {
    // The operation has to be complete before Createmessage starts its table, since FlatBuffers
    // can't begin one table while another is open. Both calls sit inside the try because either
    // may need more memory.
    const Offset<void> operation = build(fbb);
    // The cast keeps the bits of the request number, so 0xFFFFFFFF travels as -1 in the signed
    // field. Finish writes the root offset, and only after it is the buffer a complete payload.
    fbb.Finish(flatbuf::Createmessage(fbb, static_cast<int32_t>(request_number), type, operation));
  } catch (const rvsp::allocation_failed&) {
    // The exception may come in the middle of a string or a table, so the builder is rebuilt here
    // rather than just cleared. Nothing has been handed to send at this point; the caller sees the
    // failed allocation as RVSP_ERROR_INVALID_PARAMETER.
    rvsp::rebuild_builder(context);
    return rvsp::log_code(&context->log, RVSP_ERROR_INVALID_PARAMETER, __FILE_NAME__, function, line);
  }
  // The call receives only the context, not the bytes, so the finished message must still be in
  // the context's builder. That is why the builder is cleared after this line and not before.
  const rvsp_error_t result = rvsp::frame_and_send(context, send, user_data);
  // Clear runs whether or not the send succeeded, so a failed message leaves no bytes for the next
  // writer. It resets the builder's state but keeps its memory, which later messages can use
  // again.
  fbb.Clear();
  return rvsp::log_code(&context->log, result, __FILE_NAME__, function, line);
}

// Works only inside a function whose parameters are called context, request_number, send and
// user_data, since it picks them up by name. The member token selects the union tag. __func__ and
// __LINE__ are evaluated in the public writer and passed as arguments; inside the build lambda
// __func__ would name the lambda's call operator instead.
#define RVSP_WRITE(member, build) \
  write(context, request_number, flatbuf::Operation_##member, send, user_data, __func__, __LINE__, build)

// Returns from the enclosing writer on the first condition that holds, before the builder is
// touched. It logs through context->log, so the writers test context for null first with a plain
// return that logs nothing. The do/while wrapper makes the macro a single statement that needs its
// semicolon.
#define RVSP_REFUSE_IF(condition)                                                \
  do {                                                                           \
    if (condition) return RVSP_LOG(&context->log, RVSP_ERROR_INVALID_PARAMETER); \
  } while (0)

// A list the writer reads: present when it has entries, and no longer than
// a receiver accepts.
bool list_refused(const void* entries, int32_t count) {
  // A count of zero or less is accepted even when entries is null, because list_length then turns
  // it into an empty list and no entry is read. Testing count > 0 first also keeps a negative
  // count out of the unsigned cast. The upper bound is what lets the list writers use arrays of
  // RVSP_MAX_LIST_ENTRIES on the stack, and it matches the cap in lists_within_cap.
  return count > 0 && (entries == nullptr || static_cast<uint32_t>(count) > RVSP_MAX_LIST_ENTRIES);
}

// Converts a count that list_refused has let through: 5 stays 5, while 0 and -1 both give 0. A
// bare cast would turn -1 into 4294967295.
uint32_t list_length(int32_t count) { return count > 0 ? static_cast<uint32_t>(count) : 0; }

// Record texts are sent up to their terminator, never past their array.
template <size_t N>
Offset<flatbuffers::String> text(fbb_t& fbb, const char (&field)[N]) {
  // N is deduced from the array, so the bound follows the field if its size changes. A char[8]
  // holding "ab" and a terminator gives length 2; one filled with eight characters and no
  // terminator gives 8. CreateString adds its own terminator, and an empty field becomes an empty
  // string rather than a missing one.
  return fbb.CreateString(field, strnlen(field, N));
}

// Float3 is a table and not an inline struct, so the result is an offset and the call must come
// before the table that refers to it is started. The array reference makes the compiler reject a
// source that doesn't have exactly three elements.
Offset<flatbuf::Float3> float3(fbb_t& fbb, const float (&v)[3]) { return flatbuf::CreateFloat3(fbb, v[0], v[1], v[2]); }
Offset<flatbuf::Float2> float2(fbb_t& fbb, const float (&v)[2]) { return flatbuf::CreateFloat2(fbb, v[0], v[1]); }

// Splits one 64-bit timestamp over the two signed 32-bit fields of this table. A part whose top
// bit is set shows up as a negative number, with its 32 bits unchanged. Like float3, this creates
// a table and has to run before the stream table is begun.
Offset<flatbuf::TypeTimestamp> type_timestamp(fbb_t& fbb, int64_t t) {
  return flatbuf::CreateTypeTimestamp(fbb, static_cast<int32_t>(rvsp::timestamp_hi(t)),
                                      static_cast<int32_t>(rvsp::timestamp_lo(t)));
}

// The helpers from here to property_kind turn API enums into schema enums. With the exception of
// raw_validity they go through rvsp::to_wire, so the API value and the wire value need not be the
// same number.
flatbuf::op_error op_error(rvsp_op_error_t e) { return static_cast<flatbuf::op_error>(rvsp::to_wire::op_error(e)); }
// Yields the same number as op_error and differs only in the schema enum it is cast to. The
// property and command responses declare their error field with this type.
flatbuf::service_error service_error(rvsp_op_error_t e) {
  return static_cast<flatbuf::service_error>(rvsp::to_wire::op_error(e));
}
flatbuf::validity validity(rvsp_validity_t v) { return static_cast<flatbuf::validity>(rvsp::to_wire::validity(v)); }
// Casts the caller's number directly, with no to_wire mapping. Only head_pose uses it; the gaze
// point, the device display and the legacy wearable message go through validity instead, so
// swapping one for the other can change what is sent.
flatbuf::validity raw_validity(rvsp_validity_t v) { return static_cast<flatbuf::validity>(static_cast<int32_t>(v)); }
flatbuf::stream command_stream(rvsp_stream_t s) { return static_cast<flatbuf::stream>(rvsp::to_wire::stream(s)); }
// Used by the messages that carry a kind but no value. No union member has to be chosen for them,
// so their writers don't call property_kind_refused and pass the caller's kind straight to this
// mapping.
flatbuf::property property_kind(rvsp_property_kind_t k) {
  return static_cast<flatbuf::property>(rvsp::to_wire::property_kind(k));
}

// Shared by the profile list, the current-profile response and the set-profile request, so a
// change here alters all three messages.
Offset<flatbuf::legacy_profile> profile(fbb_t& fbb, const rvsp_profile_t& p) {
  // A string is an object of its own in the buffer, and creating one while a table is open trips
  // an assertion in FlatBuffers. It is therefore finished first and the table stores only its
  // offset.
  const auto name = text(fbb, p.name);
  return flatbuf::Createlegacy_profile(fbb, name,
                                       static_cast<flatbuf::correction>(rvsp::to_wire::correction(p.correction)),
                                       static_cast<flatbuf::tracked_eyes>(rvsp::to_wire::tracked_eyes(p.tracked_eyes)));
}

// Builds from the inside out: first all strings, then the rectangle, then the display that refers
// to it, and last the device table that refers to the display. Moving a step below the table that
// uses its result would leave no offset to store.
Offset<flatbuf::device_info> device(fbb_t& fbb, const rvsp_device_info_t& d) {
  const auto url = text(fbb, d.url);
  const auto name = text(fbb, d.name);
  const auto info_1 = text(fbb, d.info_1);
  const auto info_2 = text(fbb, d.info_2);
  const auto info_3 = text(fbb, d.info_3);
  const auto info_4 = text(fbb, d.info_4);
  // Created up front with the device's own texts, because it belongs to the display table further
  // down and can't be added once that table is open.
  const auto display_name = text(fbb, d.display.name);
  const rvsp_rectangle_t& r = d.display.rectangle;
  const auto rectangle = flatbuf::Createlegacy_rectangle(fbb, r.x, r.y, r.width, r.height);
  const auto display = flatbuf::Createlegacy_display_info(fbb, display_name, d.display.width, d.display.height,
                                                          validity(d.display.validity), rectangle);
  // Six of the arguments in a row have the same string offset type, so exchanging two of them
  // still compiles and only shows as wrong text at the receiver.
  return flatbuf::Createdevice_info(fbb, url, name, info_1, info_2, info_3, info_4,
                                    static_cast<flatbuf::device_kind>(rvsp::to_wire::device_kind(d.kind)), display,
                                    static_cast<flatbuf::readiness>(rvsp::to_wire::readiness(d.readiness)));
}

// Fills the vector by hand because each entry passes through a to_wire mapping, which avoids a
// temporary array of converted values. With a count of zero or less the streams pointer isn't
// read, and the result is an empty vector rather than an absent one.
Offset<flatbuffers::Vector<int32_t>> legacy_streams(fbb_t& fbb, const rvsp_legacy_stream_t* streams, int32_t count) {
  const uint32_t n = list_length(count);
  // Reserves alignment for n four-byte elements and the length in front of them. PushElement takes
  // its width from the type of its argument, so the mapped value must also be four bytes wide.
  fbb.StartVector(n, sizeof(int32_t));
  // FlatBuffers builds toward lower addresses, so the last element goes in first. With n = 3 the
  // loop pushes streams[2], streams[1], streams[0], and the receiver reads them as 0, 1, 2. The
  // decrement sits in the body so that the unsigned index stops at 0 instead of wrapping.
  for (uint32_t i = n; i > 0;) fbb.PushElement(rvsp::to_wire::legacy_stream(streams[--i]));
  // Writes the length in front of the elements; n must be the count given to StartVector and the
  // number of pushes made.
  return Offset<flatbuffers::Vector<int32_t>>(fbb.EndVector(n));
}

// The vectors and the point are tables and come first; the validities and single values are stored
// inline. The validities are handed on as the caller set them, without the mapping that validity
// applies.
Offset<flatbuf::TypeWearableEye> wearable_eye(fbb_t& fbb, const rvsp_wearable_eye_t& e) {
  const auto vector_1 = float3(fbb, e.vector_1);
  const auto vector_2 = float3(fbb, e.vector_2);
  const auto point_5 = float2(fbb, e.point_5);
  // vector_1 and vector_2 have the same offset type, so the compiler won't notice if they trade
  // places. Each is passed directly after the validity with its number.
  return flatbuf::CreateTypeWearableEye(fbb, e.validity_1, vector_1, e.validity_2, vector_2, e.validity_3, e.value_3,
                                        e.validity_4, e.value_4, e.validity_5, point_5);
}

// Follows the same pattern as wearable_eye, with five child tables instead of three. vector_1a and
// vector_1b share the single validity_1 that precedes them, and the validities are again passed on
// unmapped.
Offset<flatbuf::TypeAdvancedGazeEye> advanced_gaze_eye(fbb_t& fbb, const rvsp_advanced_gaze_eye_t& e) {
  const auto vector_1a = float3(fbb, e.vector_1a);
  const auto vector_1b = float3(fbb, e.vector_1b);
  const auto vector_2 = float3(fbb, e.vector_2);
  const auto point_2 = float2(fbb, e.point_2);
  const auto vector_3 = float3(fbb, e.vector_3);
  return flatbuf::CreateTypeAdvancedGazeEye(fbb, e.validity_1, vector_1a, vector_1b, e.validity_2, vector_2, point_2,
                                            e.validity_3, vector_3, e.validity_4, e.value_4);
}

// The PropertyValue union member for kind 1 or 2 (the caller has refused
// every other kind).
Offset<void> property_value(fbb_t& fbb, rvsp_property_kind_t kind, const rvsp_property_value_t& v) {
  // This is a two-way choice: any kind other than display info falls through to the display area
  // below. Only the member that matches the kind is read from v.
  if (kind == RVSP_PROPERTY_DISPLAY_INFO) {
    const auto name = text(fbb, v.display_info.name);
    // Union() drops the table type from the offset, so from here on only the tag from
    // property_type says what the offset points to.
    return flatbuf::CreatePropertyDisplayInfo(fbb, name, v.display_info.width, v.display_info.height).Union();
  }
  const auto corner_1 = float3(fbb, v.display_area.corner_1);
  const auto corner_2 = float3(fbb, v.display_area.corner_2);
  const auto corner_3 = float3(fbb, v.display_area.corner_3);
  return flatbuf::CreatePropertyDisplayArea(fbb, corner_1, corner_2, corner_3).Union();
}

// Has to branch on the same test as property_value. If the two disagreed, the receiver would read
// a display area's table as a display info or the reverse. A new kind therefore needs a change
// here, in property_value and in property_kind_refused together.
flatbuf::PropertyValue property_type(rvsp_property_kind_t kind) {
  return kind == RVSP_PROPERTY_DISPLAY_INFO ? flatbuf::PropertyValue_PropertyDisplayInfo
                                            : flatbuf::PropertyValue_PropertyDisplayArea;
}

// Guards the two-way branches above: without it an unknown kind would be sent as a display area.
// The writers that take both a kind and a value from the caller run it before building.
bool property_kind_refused(rvsp_property_kind_t kind) {
  return kind != RVSP_PROPERTY_DISPLAY_INFO && kind != RVSP_PROPERTY_DISPLAY_AREA;
}

// Serves both head pose messages, whose generated builders have the same add functions but differ
// in the integer type of the timestamp halves, hence the Int parameter. It reads three elements
// from each of position, rotation and rotation_validity and doesn't test the pointers, so callers
// must do that first. The function and line arguments make the log name the public writer instead
// of this helper.
template <class Builder, class Int>
rvsp_error_t head_pose(rvsp_context_t* context, uint32_t request_number, flatbuf::Operation type, int64_t timestamp,
                       const float* position, const float* rotation, rvsp_validity_t position_validity,
                       const rvsp_validity_t* rotation_validity, rvsp_send_fn send, void* user_data,
                       const char* function, int line) {
  return write(context, request_number, type, send, user_data, function, line, [&](fbb_t& fbb) {
    // The table can be opened at once because all of its fields are inline scalars. If a string or
    // a child table were added to this message, it would have to be created before this line.
    Builder b(fbb);
    // Int is the signed or unsigned 32-bit type that this builder's field expects. The cast
    // changes how the half is read as a number but not its bits.
    b.add_timestamp_hi(static_cast<Int>(rvsp::timestamp_hi(timestamp)));
    b.add_timestamp_lo(static_cast<Int>(rvsp::timestamp_lo(timestamp)));
    b.add_position_x(position[0]);
    b.add_position_y(position[1]);
    b.add_position_z(position[2]);
    b.add_rotation_x(rotation[0]);
    b.add_rotation_y(rotation[1]);
    b.add_rotation_z(rotation[2]);
    b.add_position_validity(raw_validity(position_validity));
    b.add_rotation_x_validity(raw_validity(rotation_validity[0]));
    b.add_rotation_y_validity(raw_validity(rotation_validity[1]));
    b.add_rotation_z_validity(raw_validity(rotation_validity[2]));
    // Finish closes the table and writes its vtable; until then the builder can't start the
    // enclosing message table.
    return b.Finish().Union();
  });
}

// Common end of the two property-get writers. It relies on kind being display info or display
// area: one caller has checked that, the other passes a constant.
rvsp_error_t property_get_response(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                   rvsp_property_kind_t kind, const rvsp_property_value_t& value, rvsp_send_fn send,
                                   void* user_data, const char* function, int line) {
  return write(context, request_number, flatbuf::Operation_PropertyGetResponse, send, user_data, function, line,
               [&](fbb_t& fbb) {
                 // The value is built and sent whatever error says, which is why the writers need
                 // a value even for a failure response.
                 const auto v = property_value(fbb, kind, value);
                 return flatbuf::CreatePropertyGetResponse(fbb, service_error(error), property_type(kind), v).Union();
               });
}

}  // namespace

extern "C" {

// ---- writers without payload ----

#define RVSP_NO_PAYLOAD_WRITER(name, member)                                                                \
  rvsp_error_t name(rvsp_context_t* context, uint32_t request_number, rvsp_send_fn send, void* user_data) { \
    if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;                                            \
    RVSP_REFUSE_IF(send == nullptr);                                                                        \
    return RVSP_WRITE(member, [](fbb_t& fbb) { return flatbuf::Create##member(fbb).Union(); });             \
  }

// Each line pairs a public function with a table name, and that one name yields both the Create
// function and the Operation tag, so the two can't drift apart. The table has no fields, but it is
// still created so that the message has an operation object to point at.
RVSP_NO_PAYLOAD_WRITER(rvsp_request_headpose_start, request_headpose_start)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_headpose_stop, request_headpose_stop)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_get_display_info, request_get_display_info)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_gaze_point_start, request_gaze_point_start)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_gaze_point_stop, request_gaze_point_stop)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_list_devices, request_list_devices)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_list_profiles, request_list_profiles)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_get_current_profile, request_get_current_profile)
RVSP_NO_PAYLOAD_WRITER(rvsp_response_notify_stream_status, response_notify_stream_status)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_wearable_start, request_wearable_start)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_wearable_stop, request_wearable_stop)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_device_list_changes_start, request_device_list_changes_start)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_device_list_changes_stop, request_device_list_changes_stop)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_user_presence_start, request_user_presence_start)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_user_presence_stop, request_user_presence_stop)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_head_pose_v2_start, request_head_pose_v2_start)
RVSP_NO_PAYLOAD_WRITER(rvsp_request_head_pose_v2_stop, request_head_pose_v2_stop)

// ---- writers with an error only ----

#define RVSP_ERROR_ONLY_WRITER(name, member)                                                                      \
  rvsp_error_t name(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error, rvsp_send_fn send,   \
                    void* user_data) {                                                                            \
    if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;                                                  \
    RVSP_REFUSE_IF(send == nullptr);                                                                              \
    return RVSP_WRITE(member, [&](fbb_t& fbb) { return flatbuf::Create##member(fbb, op_error(error)).Union(); }); \
  }

RVSP_ERROR_ONLY_WRITER(rvsp_signal_invalid_operation, invalid_operation)
RVSP_ERROR_ONLY_WRITER(rvsp_response_headpose_start, response_headpose_start)
RVSP_ERROR_ONLY_WRITER(rvsp_response_headpose_stop, response_headpose_stop)
RVSP_ERROR_ONLY_WRITER(rvsp_response_gaze_point_start, response_gaze_point_start)
RVSP_ERROR_ONLY_WRITER(rvsp_response_gaze_point_stop, response_gaze_point_stop)
RVSP_ERROR_ONLY_WRITER(rvsp_response_launch_config_tool, response_launch_config_tool)
RVSP_ERROR_ONLY_WRITER(rvsp_response_set_current_profile, response_set_current_profile)
RVSP_ERROR_ONLY_WRITER(rvsp_response_wearable_start, response_wearable_start)
RVSP_ERROR_ONLY_WRITER(rvsp_response_wearable_stop, response_wearable_stop)
RVSP_ERROR_ONLY_WRITER(rvsp_response_device_list_changes_start, response_device_list_changes_start)
RVSP_ERROR_ONLY_WRITER(rvsp_response_device_list_changes_stop, response_device_list_changes_stop)
RVSP_ERROR_ONLY_WRITER(rvsp_response_set_fw_upgrade_allowed, response_set_fw_upgrade_allowed)
RVSP_ERROR_ONLY_WRITER(rvsp_response_user_presence_start, response_user_presence_start)
RVSP_ERROR_ONLY_WRITER(rvsp_response_user_presence_stop, response_user_presence_stop)
RVSP_ERROR_ONLY_WRITER(rvsp_response_head_pose_v2_start, response_head_pose_v2_start)
RVSP_ERROR_ONLY_WRITER(rvsp_response_head_pose_v2_stop, response_head_pose_v2_stop)
RVSP_ERROR_ONLY_WRITER(rvsp_response_send_statistics, response_send_statistics)

// ---- writers with payload ----

rvsp_error_t rvsp_request_initialize(rvsp_context_t* context, uint32_t request_number, const char* client_name,
                                     uint32_t subscription_client_id, rvsp_send_fn send, void* user_data) {
  // With no context there is no log and no builder, so this case returns by itself before the
  // first RVSP_REFUSE_IF.
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(client_name == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(request_initialize, [&](fbb_t& fbb) {
    // This overload measures the text with strlen, so client_name must be terminated. That differs
    // from text(), which stops at the end of a fixed array.
    const auto name = fbb.CreateString(client_name);
    return flatbuf::Createrequest_initialize(fbb, name, static_cast<int32_t>(subscription_client_id)).Union();
  });
}

// The capabilities are required even when error reports a failure, since they are read in either
// case.
rvsp_error_t rvsp_response_initialize(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                      const rvsp_capabilities_t* capabilities, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(capabilities == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(response_initialize, [&](fbb_t& fbb) {
    // The table is filled through its builder rather than the Create function, so that the flags
    // can be written as raw bytes. Nothing that needs its own object may be created between here
    // and Finish.
    flatbuf::response_initializeBuilder b(fbb);
    b.add_error(op_error(error));
    // Each flag travels as its low 8 bits in the one-byte field.
    auto flag = [&](flatbuffers::voffset_t field, uint32_t value) {
      // Because only the low byte is kept, 1 is sent as 1, 2 as 2 and 0x100 as 0. The last
      // argument is the default: a byte equal to it is normally left out of the table, and the
      // receiver then reads 0.
      b.fbb_.AddElement<uint8_t>(field, static_cast<uint8_t>(value), 0);
    };
    using t = flatbuf::response_initialize;
    const rvsp_capabilities_t& c = *capabilities;
    // A VT_ constant is the field's position in the vtable, so the order of these calls doesn't
    // matter but the pairing does. The constant and the struct member on a line must carry the
    // same number, as the compiler can't tell one flag from another.
    flag(t::VT_CAPABILITY_1, c.capability_1);
    flag(t::VT_CAPABILITY_2, c.capability_2);
    flag(t::VT_CAPABILITY_3, c.capability_3);
    flag(t::VT_CAPABILITY_4, c.capability_4);
    flag(t::VT_CAPABILITY_5, c.capability_5);
    flag(t::VT_CAPABILITY_6, c.capability_6);
    flag(t::VT_CAPABILITY_7, c.capability_7);
    flag(t::VT_CAPABILITY_8, c.capability_8);
    flag(t::VT_CAPABILITY_9, c.capability_9);
    flag(t::VT_CAPABILITY_10, c.capability_10);
    flag(t::VT_CAPABILITY_11, c.capability_11);
    flag(t::VT_CAPABILITY_12, c.capability_12);
    flag(t::VT_CAPABILITY_13, c.capability_13);
    flag(t::VT_CAPABILITY_14, c.capability_14);
    flag(t::VT_CAPABILITY_15, c.capability_15);
    return b.Finish().Union();
  });
}

// The array parameters are plain pointers to the compiler. Only null is refused, so the caller
// must supply three elements in each.
rvsp_error_t rvsp_subscription_headpose(rvsp_context_t* context, uint32_t request_number, int64_t timestamp,
                                        const float position[3], const float rotation[3],
                                        rvsp_validity_t position_validity, const rvsp_validity_t rotation_validity[3],
                                        rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(position == nullptr);
  RVSP_REFUSE_IF(rotation == nullptr);
  RVSP_REFUSE_IF(rotation_validity == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  // The signed type here and the unsigned one in rvsp_subscription_head_pose_v2 are the only
  // difference in how the two messages encode the timestamp.
  return head_pose<flatbuf::subscription_headposeBuilder, int32_t>(
      context, request_number, flatbuf::Operation_subscription_headpose, timestamp, position, rotation,
      position_validity, rotation_validity, send, user_data, __func__, __LINE__);
}

// Takes the same arguments as rvsp_subscription_headpose and sends them under a different
// operation tag, so a receiver sees two separate message kinds.
rvsp_error_t rvsp_subscription_head_pose_v2(rvsp_context_t* context, uint32_t request_number, int64_t timestamp,
                                            const float position[3], const float rotation[3],
                                            rvsp_validity_t position_validity,
                                            const rvsp_validity_t rotation_validity[3], rvsp_send_fn send,
                                            void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(position == nullptr);
  RVSP_REFUSE_IF(rotation == nullptr);
  RVSP_REFUSE_IF(rotation_validity == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return head_pose<flatbuf::subscription_head_pose_v2Builder, uint32_t>(
      context, request_number, flatbuf::Operation_subscription_head_pose_v2, timestamp, position, rotation,
      position_validity, rotation_validity, send, user_data, __func__, __LINE__);
}

// A display name is needed even for an error response; an empty string is accepted, a null pointer
// is not.
rvsp_error_t rvsp_response_get_display_info(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                            const char* display_name, uint32_t width, uint32_t height,
                                            rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(display_name == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(response_get_display_info, [&](fbb_t& fbb) {
    const auto name = fbb.CreateString(display_name);
    // Width and height are unsigned in the API and signed in the schema. The casts keep the bits,
    // so values up to 2147483647 also keep their number.
    return flatbuf::Createresponse_get_display_info(fbb, op_error(error), name, static_cast<int32_t>(width),
                                                    static_cast<int32_t>(height))
        .Union();
  });
}

rvsp_error_t rvsp_subscription_gaze_point(rvsp_context_t* context, uint32_t request_number, rvsp_validity_t validity_in,
                                          int64_t timestamp, float x, float y, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(subscription_gaze_point, [&](fbb_t& fbb) {
    // The parameter is called validity_in because one called validity would hide the mapping
    // function used here. All fields are inline, so no child has to be built first.
    return flatbuf::Createsubscription_gaze_point(fbb, validity(validity_in), rvsp::timestamp_hi(timestamp),
                                                  rvsp::timestamp_lo(timestamp), x, y)
        .Union();
  });
}

rvsp_error_t rvsp_response_list_devices(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                        const rvsp_device_info_t* devices, int32_t count, rvsp_send_fn send,
                                        void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  // Runs before any entry is read and bounds the count for the array in the lambda below. Zero
  // devices with a null pointer passes and is sent as an empty list.
  RVSP_REFUSE_IF(list_refused(devices, count));
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(response_list_devices, [&](fbb_t& fbb) {
    // Holds the offsets of the device tables until the vector can be written. It has the full cap
    // as its size because the count is known only at run time; only the first n slots are filled
    // and passed on.
    Offset<flatbuf::device_info> entries[RVSP_MAX_LIST_ENTRIES];
    const uint32_t n = list_length(count);
    // All device tables must be finished before the vector begins, because a vector can't be open
    // while a table is built. The vector then stores one offset per entry, in the caller's order.
    for (uint32_t i = 0; i < n; ++i) entries[i] = device(fbb, devices[i]);
    const auto list = fbb.CreateVector(entries, n);
    return flatbuf::Createresponse_list_devices(fbb, op_error(error), list).Union();
  });
}

rvsp_error_t rvsp_request_launch_config_tool(rvsp_context_t* context, uint32_t request_number,
                                             rvsp_config_tool_t config_tool, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(request_launch_config_tool, [&](fbb_t& fbb) {
    // Only the mapped enum is sent.
    return flatbuf::Createrequest_launch_config_tool(
               fbb, static_cast<flatbuf::config_tool>(rvsp::to_wire::config_tool(config_tool)))
        .Union();
  });
}

rvsp_error_t rvsp_response_list_profiles(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                         const rvsp_profile_t* profiles, int32_t count, rvsp_send_fn send,
                                         void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  // Gives the array of profile offsets below its bound, just as in rvsp_response_list_devices.
  RVSP_REFUSE_IF(list_refused(profiles, count));
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(response_list_profiles, [&](fbb_t& fbb) {
    Offset<flatbuf::legacy_profile> entries[RVSP_MAX_LIST_ENTRIES];
    const uint32_t n = list_length(count);
    // profile() writes each name and table into the buffer in turn, and only their offsets are
    // gathered for the vector that follows.
    for (uint32_t i = 0; i < n; ++i) entries[i] = profile(fbb, profiles[i]);
    const auto list = fbb.CreateVector(entries, n);
    return flatbuf::Createresponse_list_profiles(fbb, op_error(error), list).Union();
  });
}

rvsp_error_t rvsp_response_get_current_profile(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                               const rvsp_profile_t* current, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  // A profile is required with a failure error too, as it is dereferenced whatever the error is.
  RVSP_REFUSE_IF(current == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(response_get_current_profile, [&](fbb_t& fbb) {
    const auto p = profile(fbb, *current);
    return flatbuf::Createresponse_get_current_profile(fbb, op_error(error), p).Union();
  });
}

rvsp_error_t rvsp_request_set_current_profile(rvsp_context_t* context, uint32_t request_number,
                                              const rvsp_profile_t* current, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(current == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(request_set_current_profile, [&](fbb_t& fbb) {
    // Sends the whole record, name, correction and tracked eyes, and not just a name to look up.
    const auto p = profile(fbb, *current);
    return flatbuf::Createrequest_set_current_profile(fbb, p).Union();
  });
}

rvsp_error_t rvsp_request_notify_stream_status(rvsp_context_t* context, uint32_t request_number,
                                               const rvsp_legacy_stream_t* started, int32_t started_count,
                                               const rvsp_legacy_stream_t* stopped, int32_t stopped_count,
                                               rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  // Each list is checked against the cap on its own, so both may be full at once. Either may be
  // empty with a null pointer, for example when streams were started but none stopped.
  RVSP_REFUSE_IF(list_refused(started, started_count));
  RVSP_REFUSE_IF(list_refused(stopped, stopped_count));
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(request_notify_stream_status, [&](fbb_t& fbb) {
    // Both vectors are completed before the table that refers to them. Their offsets have the same
    // type, so the order of the arguments below is all that separates started from stopped.
    const auto started_list = legacy_streams(fbb, started, started_count);
    const auto stopped_list = legacy_streams(fbb, stopped, stopped_count);
    return flatbuf::Createrequest_notify_stream_status(fbb, started_list, stopped_list).Union();
  });
}

// Sends the subscription_wearable operation, whereas rvsp_subscription_wearable sends a
// StreamPackage; the two are not interchangeable for a receiver.
rvsp_error_t rvsp_legacy_subscription_wearable(rvsp_context_t* context, uint32_t request_number, int64_t timestamp,
                                               rvsp_validity_t validity_1, const float vector_1[3],
                                               rvsp_validity_t validity_2, const float vector_2[3], rvsp_send_fn send,
                                               void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(vector_1 == nullptr);
  RVSP_REFUSE_IF(vector_2 == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(subscription_wearable, [&](fbb_t& fbb) {
    // The vector components are inline fields of this table, so no Float3 children are built. Both
    // validities go through the to_wire mapping here, unlike those in wearable_eye.
    return flatbuf::Createsubscription_wearable(fbb, rvsp::timestamp_hi(timestamp), rvsp::timestamp_lo(timestamp),
                                                validity(validity_1), vector_1[0], vector_1[1], vector_1[2],
                                                validity(validity_2), vector_2[0], vector_2[1], vector_2[2])
        .Union();
  });
}

// Here timestamp comes before request_number, while the other writers take request_number directly
// after the context. Both are integers and convert silently, so swapped arguments compile and send
// wrong values.
rvsp_error_t rvsp_subscription_device_list_change(rvsp_context_t* context, int64_t timestamp, uint32_t request_number,
                                                  const char* device_text, rvsp_device_change_type_t change_type,
                                                  rvsp_readiness_t readiness, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(device_text == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(subscription_device_list_change, [&](fbb_t& fbb) {
    // The text is read up to its terminator and has no length limit at this point.
    const auto d = fbb.CreateString(device_text);
    return flatbuf::Createsubscription_device_list_change(
               fbb, rvsp::timestamp_hi(timestamp), rvsp::timestamp_lo(timestamp), d,
               static_cast<flatbuf::device_change_type>(rvsp::to_wire::device_change_type(change_type)),
               static_cast<flatbuf::readiness>(rvsp::to_wire::readiness(readiness)))
        .Union();
  });
}

rvsp_error_t rvsp_request_set_fw_upgrade_allowed(rvsp_context_t* context, uint32_t request_number, uint32_t allowed,
                                                 rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(request_set_fw_upgrade_allowed, [&](fbb_t& fbb) {
    // Only the exact value 1 is sent as true; 0, 2 and any other number become false.
    return flatbuf::Createrequest_set_fw_upgrade_allowed(fbb, allowed == 1).Union();
  });
}

rvsp_error_t rvsp_subscription_user_presence(rvsp_context_t* context, uint32_t request_number, int64_t timestamp,
                                             rvsp_user_presence_t presence, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(subscription_user_presence, [&](fbb_t& fbb) {
    // The presence value is mapped to its wire number, and the timestamp is split into two inline
    // fields rather than a TypeTimestamp table.
    return flatbuf::Createsubscription_user_presence(
               fbb, rvsp::timestamp_hi(timestamp), rvsp::timestamp_lo(timestamp),
               static_cast<flatbuf::user_presence>(rvsp::to_wire::user_presence(presence)))
        .Union();
  });
}

rvsp_error_t rvsp_request_send_statistics(rvsp_context_t* context, uint32_t request_number, const char* name,
                                          const char* value, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(send == nullptr);
  RVSP_REFUSE_IF(name == nullptr);
  RVSP_REFUSE_IF(value == nullptr);
  return RVSP_WRITE(request_send_statistics, [&](fbb_t& fbb) {
    // Both strings are written before the table is opened. They have the same offset type, so the
    // name must stay ahead of the value in the call below.
    const auto n = fbb.CreateString(name);
    const auto v = fbb.CreateString(value);
    return flatbuf::Createrequest_send_statistics(fbb, n, v).Union();
  });
}

// The data sits two unions deep: the message's operation is a StreamPackage, and that package
// holds a StreamWearable. The operation tag is the same as for rvsp_subscription_advanced_gaze, so
// a receiver has to look at the inner tag to tell the streams apart.
rvsp_error_t rvsp_subscription_wearable(rvsp_context_t* context, uint32_t request_number,
                                        const rvsp_wearable_stream_t* data, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(data == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(StreamPackage, [&](fbb_t& fbb) {
    const rvsp_wearable_stream_t& w = *data;
    // From here the children are built one after another: timestamps, eyes, vectors. Each must be
    // finished before CreateStreamWearable opens the stream table.
    const auto timestamp = type_timestamp(fbb, w.timestamp);
    const auto timestamp_2 = type_timestamp(fbb, w.timestamp_2);
    const auto eye_1 = wearable_eye(fbb, w.eye_1);
    const auto eye_2 = wearable_eye(fbb, w.eye_2);
    const auto vector_1 = float3(fbb, w.vector_1);
    const auto vector_2 = float3(fbb, w.vector_2);
    const auto stream = flatbuf::CreateStreamWearable(fbb, timestamp, timestamp_2, w.counter_1, w.counter_2, eye_1,
                                                      eye_2, w.validity_1, vector_1, w.validity_2, vector_2);
    // The inner tag must name the table just built, because Union() has removed its type. A wrong
    // tag would still compile.
    return flatbuf::CreateStreamPackage(fbb, flatbuf::StreamData_StreamWearable, stream.Union()).Union();
  });
}

rvsp_error_t rvsp_subscription_advanced_gaze(rvsp_context_t* context, uint32_t request_number,
                                             const rvsp_advanced_gaze_stream_t* data, rvsp_send_fn send,
                                             void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(data == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(StreamPackage, [&](fbb_t& fbb) {
    const rvsp_advanced_gaze_stream_t& g = *data;
    // As in rvsp_subscription_wearable, everything the stream table refers to is created first,
    // then the stream, then the package around it.
    const auto timestamp = type_timestamp(fbb, g.timestamp);
    const auto timestamp_2 = type_timestamp(fbb, g.timestamp_2);
    const auto eye_1 = advanced_gaze_eye(fbb, g.eye_1);
    const auto eye_2 = advanced_gaze_eye(fbb, g.eye_2);
    const auto stream = flatbuf::CreateStreamAdvancedGaze(fbb, timestamp, timestamp_2, eye_1, eye_2);
    // This tag is what marks the package as advanced gaze data; the operation tag says only
    // StreamPackage.
    return flatbuf::CreateStreamPackage(fbb, flatbuf::StreamData_StreamAdvancedGaze, stream.Union()).Union();
  });
}

rvsp_error_t rvsp_request_property_set(rvsp_context_t* context, uint32_t request_number, rvsp_property_kind_t kind,
                                       const rvsp_property_value_t* value, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(send == nullptr);
  RVSP_REFUSE_IF(value == nullptr);
  // Must come before the build, since property_value and property_type know only two kinds and
  // treat any other as a display area.
  RVSP_REFUSE_IF(property_kind_refused(kind));
  return RVSP_WRITE(PropertySetRequest, [&](fbb_t& fbb) {
    // The value and the tag in the next call are both derived from the same kind, which keeps them
    // in step.
    const auto v = property_value(fbb, kind, *value);
    return flatbuf::CreatePropertySetRequest(fbb, property_type(kind), v).Union();
  });
}

// Confirms a set request with the error and the kind alone; the value isn't echoed.
rvsp_error_t rvsp_response_property_set(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                        rvsp_property_kind_t kind, rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(PropertySetResponse, [&](fbb_t& fbb) {
    return flatbuf::CreatePropertySetResponse(fbb, service_error(error), property_kind(kind)).Union();
  });
}

// Asks for a property by kind only. The answer comes in a PropertyGetResponse, which carries the
// value and its type tag.
rvsp_error_t rvsp_request_property_get(rvsp_context_t* context, uint32_t request_number, rvsp_property_kind_t kind,
                                       rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(send == nullptr);
  return RVSP_WRITE(PropertyGetRequest,
                    [&](fbb_t& fbb) { return flatbuf::CreatePropertyGetRequest(fbb, property_kind(kind)).Union(); });
}

rvsp_error_t rvsp_response_property_get(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error,
                                        rvsp_property_kind_t kind, const rvsp_property_value_t* value,
                                        rvsp_send_fn send, void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  // Needed for error responses as well, because the value is copied into the message without
  // regard to error.
  RVSP_REFUSE_IF(value == nullptr);
  RVSP_REFUSE_IF(send == nullptr);
  RVSP_REFUSE_IF(property_kind_refused(kind));
  // Passes this writer's own name and line, so the log points here and not into the shared helper.
  return property_get_response(context, request_number, error, kind, *value, send, user_data, __func__, __LINE__);
}

// Takes the area as nine floats in a row, three per corner: elements 0 to 2 form corner_1, 3 to 5
// corner_2 and 6 to 8 corner_3. The parameter is a pointer, so the caller must make sure that nine
// elements are there.
rvsp_error_t rvsp_response_property_get_display_area(rvsp_context_t* context, uint32_t request_number,
                                                     rvsp_op_error_t error, const float area[9], rvsp_send_fn send,
                                                     void* user_data) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  RVSP_REFUSE_IF(send == nullptr);
  RVSP_REFUSE_IF(area == nullptr);
  rvsp_property_value_t value;
  // Gives the parts of the record that this writer doesn't fill a known content before it is
  // passed on.
  std::memset(&value, 0, sizeof value);
  // The size comes from the destination, a three-float array of 12 bytes, so the three copies
  // together take 36 bytes from area.
  std::memcpy(value.display_area.corner_1, area, sizeof value.display_area.corner_1);
  std::memcpy(value.display_area.corner_2, area + 3, sizeof value.display_area.corner_2);
  std::memcpy(value.display_area.corner_3, area + 6, sizeof value.display_area.corner_3);
  // The kind is a constant that the helper supports, so no property_kind_refused check is needed
  // in this writer.
  return property_get_response(context, request_number, error, RVSP_PROPERTY_DISPLAY_AREA, value, send, user_data,
                               __func__, __LINE__);
}

// Defines a writer whose message has a second union inside the operation: CommandRequest holds a
// payload table, and that table holds the stream. The payload is built first. The member token
// sets both the payload's table and its tag, so they match by construction.
#define RVSP_COMMAND_REQUEST_WRITER(name, member)                                                                  \
  rvsp_error_t name(rvsp_context_t* context, uint32_t request_number, rvsp_stream_t stream, rvsp_send_fn send,     \
                    void* user_data) {                                                                             \
    if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;                                                   \
    RVSP_REFUSE_IF(send == nullptr);                                                                               \
    return RVSP_WRITE(CommandRequest, [&](fbb_t& fbb) {                                                            \
      const auto payload = flatbuf::Create##member(fbb, command_stream(stream));                                   \
      return flatbuf::CreateCommandRequest(fbb, flatbuf::CommandRequestPayload_##member, payload.Union()).Union(); \
    });                                                                                                            \
  }

// The response counterpart adds an error, placed in CommandResponse next to the payload. The
// payload carries the stream even when the error reports a failure.
#define RVSP_COMMAND_RESPONSE_WRITER(name, member)                                                                 \
  rvsp_error_t name(rvsp_context_t* context, uint32_t request_number, rvsp_op_error_t error, rvsp_stream_t stream, \
                    rvsp_send_fn send, void* user_data) {                                                          \
    if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;                                                   \
    RVSP_REFUSE_IF(send == nullptr);                                                                               \
    return RVSP_WRITE(CommandResponse, [&](fbb_t& fbb) {                                                           \
      const auto payload = flatbuf::Create##member(fbb, command_stream(stream));                                   \
      return flatbuf::CreateCommandResponse(fbb, service_error(error), flatbuf::CommandResponsePayload_##member,   \
                                            payload.Union())                                                       \
          .Union();                                                                                                \
    });                                                                                                            \
  }

// Start and stop differ only in the payload table. All four share two operation tags,
// CommandRequest and CommandResponse, so a receiver tells start from stop by the payload tag.
RVSP_COMMAND_REQUEST_WRITER(rvsp_request_command_stream_start, CommandStreamStartRequest)
RVSP_COMMAND_REQUEST_WRITER(rvsp_request_command_stream_stop, CommandStreamStopRequest)
RVSP_COMMAND_RESPONSE_WRITER(rvsp_response_command_stream_start, CommandStreamStartResponse)
RVSP_COMMAND_RESPONSE_WRITER(rvsp_response_command_stream_stop, CommandStreamStopResponse)

}  // extern "C"
