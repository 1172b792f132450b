// Every writer: the payload as FlatBuffers' own code reads it back, and the
// message our parser decodes from the frame.
#include <flatbuffers/minireflect.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "rvsp/rvsp.h"
#include "rvsp_generated.h"
#include "rvsp_test_support.h"

using namespace rvsp_test;

namespace {

using writer_call = std::function<rvsp_error_t(rvsp_context_t*, rvsp_send_fn, void*)>;

// Calls the writer on a fresh context; it must send exactly one frame and
// log nothing.
bytes write_one(const writer_call& call) {
  context_fixture f;
  sent_frames sent;
  EXPECT_EQ(call(f.ctx, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
  EXPECT_EQ(sent.frames.size(), 1u);
  EXPECT_TRUE(f.log.lines.empty());
  // EXPECT does not stop the function, so a writer that sent nothing gets here too. Empty bytes
  // stand for that case, and the size check in expect_written then ends the comparison.
  return sent.frames.empty() ? bytes{} : sent.frames[0];
}

// The payload as the generated verifier and the schema's type tables see
// it, independently of our own decoder: its fields by name, in id order,
// those absent left out.
std::string payload_text(const bytes& payload) {
  // The verifier has to run first: FlatBufferToString follows the offsets in the payload without
  // checking them, so a malformed buffer could lead it out of bounds. A refusal comes back as
  // text, which makes the comparison in expect_written fail with a readable message.
  flatbuffers::Verifier verifier(payload.data(), payload.size());
  if (!flatbuf::VerifymessageBuffer(verifier)) return "<refused by the generated verifier>";
  return flatbuffers::FlatBufferToString(payload.data(), flatbuf::messageTypeTable());
}

// Takes one writer call through two readers. The frame from write_one loses its header,
// payload_text prints what the generated code sees, and decode_one puts the same payload behind a
// header made by the tests and runs check on the message our parser delivers. A field stored
// wrongly shows in the text even if writer and parser agree on the mistake.
void expect_written(const writer_call& call, const std::string& text,
                    const std::function<void(const rvsp_message_t&)>& check) {
  SCOPED_TRACE(text);
  const bytes fr = write_one(call);
  // ASSERT leaves the helper at once, since payload_of needs at least the 12 header bytes; asking
  // for more than 12 also rules out a frame with no payload.
  ASSERT_GT(fr.size(), 12u);
  // Squeezing both sides lets the expected text span several source lines. Field order still
  // counts, and so does presence: a number equal to its schema default is left out of the payload
  // and must be missing from the text too.
  EXPECT_EQ(squeeze(payload_text(payload_of(fr))), squeeze(text));
  decode_one(payload_of(fr), check);
}

// Refused: INVALID_PARAMETER, one line naming the writer, nothing sent.
void expect_refused(const writer_call& call, const char* function) {
  // The call may use the sender it is given or ignore it and pass null, so one helper serves both
  // the missing callback and the bad arguments. function is the full C name that the log line must
  // carry.
  SCOPED_TRACE(function);
  context_fixture f;
  sent_frames sent;
  EXPECT_EQ(call(f.ctx, sent_frames::send, &sent), RVSP_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(sent.frames.empty());
  // Stops here if the count differs, because the next line reads element 0.
  ASSERT_EQ(f.log.lines.size(), 1u);
  const log_line& line = f.log.lines[0];
  EXPECT_EQ(line.level, 0);
  EXPECT_EQ(line.message, "RVSP_ERROR_INVALID_PARAMETER (00000002)");
  EXPECT_EQ(line.tags, std::vector<std::string>{"RVSP"});
  EXPECT_EQ(line.pair("Function"), function);
  EXPECT_EQ(line.pair("FileName").rfind("rvsp_writers.cpp(", 0), 0u) << line.pair("FileName");
  // The context stays usable.
  EXPECT_EQ(rvsp_request_get_display_info(f.ctx, 1, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
  // sent was still empty after the refusal, so a single frame here comes from the follow-up
  // request and shows that the refused message was not sent late.
  EXPECT_EQ(sent.frames.size(), 1u);
}

using no_payload_fn = rvsp_error_t (*)(rvsp_context_t*, uint32_t, rvsp_send_fn, void*);
using error_only_fn = rvsp_error_t (*)(rvsp_context_t*, uint32_t, rvsp_op_error_t, rvsp_send_fn, void*);

// Reads the leading bytes of the operation union as an error code, which lets one check serve the
// whole table of error-only writers. This holds for members that begin with their error; memcpy
// takes the bytes without naming a union member.
rvsp_op_error_t first_word(const rvsp_message_t& m) {
  rvsp_op_error_t e;
  std::memcpy(&e, &m.operation, sizeof e);
  return e;
}

// Looks at each byte of the union, padding included, so it demands that the rest of the delivered
// union is cleared, not merely that some named fields are zero.
bool member_is_zero(const rvsp_message_t& m) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&m.operation);
  for (size_t i = 0; i < sizeof m.operation; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

TEST(RvspWriters, WithoutPayload) {
  // member is both the schema name expected in the printed payload and, behind the prefix rvsp_,
  // the function name expected in the log line. code has its own column because it does not follow
  // from the name: the two head_pose_v2 writers have union members of their own but decode to the
  // plain HEADPOSE codes.
  struct no_payload_case {
    no_payload_fn writer;
    const char* member;
    rvsp_operation_type_t code;
  } cases[] = {
      {rvsp_request_headpose_start, "request_headpose_start", RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_START},
      {rvsp_request_headpose_stop, "request_headpose_stop", RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_STOP},
      {rvsp_request_get_display_info, "request_get_display_info", RVSP_OPERATION_TYPE_REQUEST_GET_DISPLAY_INFO},
      {rvsp_request_gaze_point_start, "request_gaze_point_start", RVSP_OPERATION_TYPE_REQUEST_GAZE_POINT_START},
      {rvsp_request_gaze_point_stop, "request_gaze_point_stop", RVSP_OPERATION_TYPE_REQUEST_GAZE_POINT_STOP},
      {rvsp_request_list_devices, "request_list_devices", RVSP_OPERATION_TYPE_REQUEST_LIST_DEVICES},
      {rvsp_request_list_profiles, "request_list_profiles", RVSP_OPERATION_TYPE_REQUEST_LIST_PROFILES},
      {rvsp_request_get_current_profile, "request_get_current_profile",
       RVSP_OPERATION_TYPE_REQUEST_GET_CURRENT_PROFILE},
      {rvsp_response_notify_stream_status, "response_notify_stream_status",
       RVSP_OPERATION_TYPE_RESPONSE_NOTIFY_STREAM_STATUS},
      {rvsp_request_wearable_start, "request_wearable_start", RVSP_OPERATION_TYPE_REQUEST_WEARABLE_START},
      {rvsp_request_wearable_stop, "request_wearable_stop", RVSP_OPERATION_TYPE_REQUEST_WEARABLE_STOP},
      {rvsp_request_device_list_changes_start, "request_device_list_changes_start",
       RVSP_OPERATION_TYPE_REQUEST_DEVICE_LIST_CHANGES_START},
      {rvsp_request_device_list_changes_stop, "request_device_list_changes_stop",
       RVSP_OPERATION_TYPE_REQUEST_DEVICE_LIST_CHANGES_STOP},
      {rvsp_request_user_presence_start, "request_user_presence_start",
       RVSP_OPERATION_TYPE_REQUEST_USER_PRESENCE_START},
      {rvsp_request_user_presence_stop, "request_user_presence_stop", RVSP_OPERATION_TYPE_REQUEST_USER_PRESENCE_STOP},
      {rvsp_request_head_pose_v2_start, "request_head_pose_v2_start", RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_START},
      {rvsp_request_head_pose_v2_stop, "request_head_pose_v2_stop", RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_STOP},
  };
  for (const no_payload_case& c : cases) {
    // For the first row the text becomes {request_number: 7, operation_type:
    // request_headpose_start, operation: {}}. The operation table must be stored although it has
    // no fields to show.
    expect_written([&](rvsp_context_t* ctx, rvsp_send_fn send, void* u) { return c.writer(ctx, 7, send, u); },
                   std::string(R"({request_number: 7, operation_type: )") + c.member + R"(, operation: {}})",
                   [&](const rvsp_message_t& m) {
                     EXPECT_EQ(m.request_number, 7u);
                     EXPECT_EQ(m.operation_type, c.code);
                     EXPECT_TRUE(member_is_zero(m));
                   });
    // Ignores the sender it receives and passes null. The temporary string behind c_str() lives
    // until the whole call has ended, so the name stays valid throughout the helper.
    expect_refused([&](rvsp_context_t* ctx, rvsp_send_fn, void* u) { return c.writer(ctx, 7, nullptr, u); },
                   (std::string("rvsp_") + c.member).c_str());
    // With no context there is no log to inspect, so just the returned error is checked. The user
    // pointer may be null because a refused call must not reach the sender.
    EXPECT_EQ(c.writer(nullptr, 7, sent_frames::send, nullptr), RVSP_ERROR_INVALID_PARAMETER);
  }
}

TEST(RvspWriters, WithAnErrorOnly) {
  // name is kept apart from member here: rvsp_signal_invalid_operation writes the member
  // invalid_operation, so the function name cannot be made by putting rvsp_ before the member.
  struct error_case {
    error_only_fn writer;
    const char* name;
    const char* member;
    rvsp_operation_type_t code;
  } cases[] = {
      {rvsp_signal_invalid_operation, "rvsp_signal_invalid_operation", "invalid_operation",
       RVSP_OPERATION_TYPE_INVALID_OPERATION},
      {rvsp_response_headpose_start, "rvsp_response_headpose_start", "response_headpose_start",
       RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_START},
      {rvsp_response_headpose_stop, "rvsp_response_headpose_stop", "response_headpose_stop",
       RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_STOP},
      {rvsp_response_gaze_point_start, "rvsp_response_gaze_point_start", "response_gaze_point_start",
       RVSP_OPERATION_TYPE_RESPONSE_GAZE_POINT_START},
      {rvsp_response_gaze_point_stop, "rvsp_response_gaze_point_stop", "response_gaze_point_stop",
       RVSP_OPERATION_TYPE_RESPONSE_GAZE_POINT_STOP},
      {rvsp_response_launch_config_tool, "rvsp_response_launch_config_tool", "response_launch_config_tool",
       RVSP_OPERATION_TYPE_RESPONSE_LAUNCH_CONFIG_TOOL},
      {rvsp_response_set_current_profile, "rvsp_response_set_current_profile", "response_set_current_profile",
       RVSP_OPERATION_TYPE_RESPONSE_SET_CURRENT_PROFILE},
      {rvsp_response_wearable_start, "rvsp_response_wearable_start", "response_wearable_start",
       RVSP_OPERATION_TYPE_RESPONSE_WEARABLE_START},
      {rvsp_response_wearable_stop, "rvsp_response_wearable_stop", "response_wearable_stop",
       RVSP_OPERATION_TYPE_RESPONSE_WEARABLE_STOP},
      {rvsp_response_device_list_changes_start, "rvsp_response_device_list_changes_start",
       "response_device_list_changes_start", RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START},
      {rvsp_response_device_list_changes_stop, "rvsp_response_device_list_changes_stop",
       "response_device_list_changes_stop", RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP},
      {rvsp_response_set_fw_upgrade_allowed, "rvsp_response_set_fw_upgrade_allowed", "response_set_fw_upgrade_allowed",
       RVSP_OPERATION_TYPE_RESPONSE_SET_FW_UPGRADE_ALLOWED},
      {rvsp_response_user_presence_start, "rvsp_response_user_presence_start", "response_user_presence_start",
       RVSP_OPERATION_TYPE_RESPONSE_USER_PRESENCE_START},
      {rvsp_response_user_presence_stop, "rvsp_response_user_presence_stop", "response_user_presence_stop",
       RVSP_OPERATION_TYPE_RESPONSE_USER_PRESENCE_STOP},
      {rvsp_response_head_pose_v2_start, "rvsp_response_head_pose_v2_start", "response_head_pose_v2_start",
       RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_START},
      {rvsp_response_head_pose_v2_stop, "rvsp_response_head_pose_v2_stop", "response_head_pose_v2_stop",
       RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_STOP},
      {rvsp_response_send_statistics, "rvsp_response_send_statistics", "response_send_statistics",
       RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS},
  };
  for (const error_case& c : cases) {
    // The answer to set-current-profile is delivered without its error.
    const bool decoded = c.code != RVSP_OPERATION_TYPE_RESPONSE_SET_CURRENT_PROFILE;
    // Error 4 is in the list and goes through unchanged, printed by its schema name. It is neither
    // 0 nor internal, so it cannot be confused with the default or with the replacement tested
    // next.
    expect_written([&](rvsp_context_t* ctx, rvsp_send_fn send, void* u) { return c.writer(ctx, 9, 4, send, u); },
                   std::string(R"({request_number: 9, operation_type: )") + c.member +
                       R"(, operation: {error: already_subscribed}})",
                   [&](const rvsp_message_t& m) {
                     EXPECT_EQ(m.request_number, 9u);
                     EXPECT_EQ(m.operation_type, c.code);
                     // For the set-current-profile answer the payload text still has to show the
                     // error; it is the decoded union that reads 0 there.
                     EXPECT_EQ(first_word(m), decoded ? RVSP_OP_ERROR_ALREADY_SUBSCRIBED : RVSP_OP_ERROR_NO_ERROR);
                   });
    // An error outside the list is sent as internal; no error is not stored.
    expect_written(
        [&](rvsp_context_t* ctx, rvsp_send_fn send, void* u) { return c.writer(ctx, 9, 8, send, u); },
        std::string(R"({request_number: 9, operation_type: )") + c.member + R"(, operation: {error: internal}})",
        [&](const rvsp_message_t& m) {
          // The 8 passed in must not come back as 8: the replacement happens in the writer, as the
          // payload text already says internal.
          EXPECT_EQ(first_word(m), decoded ? RVSP_OP_ERROR_INTERNAL : RVSP_OP_ERROR_NO_ERROR);
        });
    // Error 0 equals the schema default, so the operation prints as {} and the decoder has to take
    // the absent field as no error.
    expect_written([&](rvsp_context_t* ctx, rvsp_send_fn send, void* u) { return c.writer(ctx, 9, 0, send, u); },
                   std::string(R"({request_number: 9, operation_type: )") + c.member + R"(, operation: {}})",
                   [&](const rvsp_message_t& m) { EXPECT_EQ(first_word(m), RVSP_OP_ERROR_NO_ERROR); });
    expect_refused([&](rvsp_context_t* ctx, rvsp_send_fn, void* u) { return c.writer(ctx, 9, 4, nullptr, u); }, c.name);
  }
}

TEST(RvspWriters, RequestNumberUsesAll32Bits) {
  // Request number 0 is the default and disappears from the payload, so the expected text begins
  // with operation_type.
  expect_written([](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_list_devices(ctx, 0, s, u); },
                 R"({operation_type: request_list_devices, operation: {}})",
                 [](const rvsp_message_t& m) { EXPECT_EQ(m.request_number, 0u); });
  // The schema field is signed: 0xFFFFFFFF is stored with the same 32 bits and prints as -1, and
  // the decoder turns it back into the unsigned number. The top bit is therefore an ordinary part
  // of a request number.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_list_devices(ctx, 0xFFFFFFFFu, s, u); },
      R"({request_number: -1, operation_type: request_list_devices, operation: {}})",
      [](const rvsp_message_t& m) { EXPECT_EQ(m.request_number, 0xFFFFFFFFu); });
}

TEST(RvspWriters, Initialize) {
  // The client id goes through a signed field as well: 0x80000001 is 2147483649, and less 2^32
  // that prints as -2147483647. The decoded id must be the unsigned number again.
  expect_written([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_request_initialize(ctx, 1, "game", 0x80000001u, s, u); },
                 R"({request_number: 1, operation_type: request_initialize,
          operation: {client_name: "game", subscription_client_id: -2147483647}})",
                 [](const rvsp_message_t& m) {
                   EXPECT_STREQ(m.operation.request_initialize.client_name, "game");
                   EXPECT_EQ(m.operation.request_initialize.subscription_client_id, 0x80000001u);
                 });
  // An empty client name is accepted and stored as an empty string, while id 0 is a default and is
  // left out. The refusal that follows shows that a null name is a different case.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_initialize(ctx, 1, "", 0, s, u); },
      R"({request_number: 1, operation_type: request_initialize, operation: {client_name: ""}})",
      [](const rvsp_message_t& m) { EXPECT_STREQ(m.operation.request_initialize.client_name, ""); });
  expect_refused(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_initialize(ctx, 1, nullptr, 0, s, u); },
      "rvsp_request_initialize");
  expect_refused(
      [](rvsp_context_t* ctx, rvsp_send_fn, void* u) { return rvsp_request_initialize(ctx, 1, "x", 0, nullptr, u); },
      "rvsp_request_initialize");

  // Zeroed first, so flags not set below stay false and must be missing from the text. The values
  // tell apart a plain 1, a number with extra high bits and a number whose low byte is empty: 1
  // and 0x102 count as set, 0x100 does not.
  rvsp_capabilities_t caps{};
  caps.capability_1 = 1;
  caps.capability_2 = 0x102;   // low 8 bits 2: set
  caps.capability_15 = 0x100;  // low 8 bits 0: not stored
  caps.capability_4 = 1;       // stored, not decoded
  caps.capability_13 = 1;
  expect_written(
      [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_response_initialize(ctx, 2, 2, &caps, s, u); },
      R"({request_number: 2, operation_type: response_initialize, operation: {error: not_supported,
          capability_1: true, capability_2: true, capability_4: true, capability_13: true}})",
      [](const rvsp_message_t& m) {
        // capability_2 went in as 0x102 and comes out as 1, because the payload carries a bool and
        // the original number is lost.
        const rvsp_capabilities_t& c = m.operation.response_initialize.capabilities;
        EXPECT_EQ(m.operation.response_initialize.error, RVSP_OP_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(c.capability_1, 1u);
        EXPECT_EQ(c.capability_2, 1u);
        EXPECT_EQ(c.capability_15, 0u);
        EXPECT_EQ(c.capability_4, 0u);
        EXPECT_EQ(c.capability_13, 1u);
      });
  expect_refused(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_response_initialize(ctx, 2, 0, nullptr, s, u); },
      "rvsp_response_initialize");
}

TEST(RvspWriters, HeadPose) {
  // The zero in position and the negative zero in rotation both compare equal to the default 0.0,
  // so position_z and rotation_y must be absent from the texts below.
  const float position[3] = {1.5f, -2.0f, 0.0f};
  const float rotation[3] = {0.25f, -0.0f, 3.0f};
  const rvsp_validity_t all_valid[3] = {1, 1, 1};
  const rvsp_validity_t mixed[3] = {1, 2, 0};
  // All valid: no validity stored; time stamp -1: both halves all ones.
  expect_written(
      [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) {
        // The 64-bit time stamp is split into two 32-bit halves, signed in this table, so -1
        // prints as -1 twice. Joining them must not let the sign of the low half spill into the
        // high one.
        return rvsp_subscription_headpose(ctx, 3, -1, position, rotation, 1, all_valid, s, u);
      },
      R"({request_number: 3, operation_type: subscription_headpose, operation: {
          timestamp_hi: -1, timestamp_lo: -1, position_x: 1.5, position_y: -2.0,
          rotation_x: 0.25, rotation_z: 3.0}})",
      [](const rvsp_message_t& m) {
        const rvsp_head_pose_t& h = m.operation.subscription_headpose;
        EXPECT_EQ(h.timestamp, -1);
        EXPECT_EQ(h.position[1], -2.0f);
        EXPECT_EQ(h.rotation[1], 0.0f);
        // Equality cannot tell -0.0 from 0.0, so signbit checks that the sign was really dropped
        // on the way.
        EXPECT_FALSE(std::signbit(h.rotation[1]));
        EXPECT_EQ(h.position_validity, 1);
        EXPECT_EQ(h.rotation_validity[0], 1);
        EXPECT_EQ(h.rotation_validity[2], 1);
      });
  // Validities unconverted: 0 stored as invalid, 2 as 2.
  expect_written(
      [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) {
        // The time stamp 2^32 + 2 splits into high 1 and low 2, so swapped or cut halves would
        // show. In mixed, 1 is the default and vanishes, 2 has no schema name and prints as a
        // number, and 0 prints as invalid.
        return rvsp_subscription_head_pose_v2(ctx, 3, (INT64_C(1) << 32) + 2, position, rotation, 0, mixed, s, u);
      },
      R"({request_number: 3, operation_type: subscription_head_pose_v2, operation: {
          timestamp_hi: 1, timestamp_lo: 2, position_x: 1.5, position_y: -2.0,
          rotation_x: 0.25, rotation_z: 3.0, position_validity: invalid,
          rotation_y_validity: 2, rotation_z_validity: invalid}})",
      [](const rvsp_message_t& m) {
        // The v2 message has its own schema member but is delivered under the same code and struct
        // as the older one, so a receiver can handle both in one place.
        EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_SUBSCRIPTION_HEADPOSE);
        const rvsp_head_pose_t& h = m.operation.subscription_headpose;
        EXPECT_EQ(h.timestamp, (INT64_C(1) << 32) + 2);
        EXPECT_EQ(h.position_validity, 0);
        EXPECT_EQ(h.rotation_validity[0], 1);
        EXPECT_EQ(h.rotation_validity[1], 2);
        EXPECT_EQ(h.rotation_validity[2], 0);
      });
  expect_written(
      [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) {
        // The same time stamp as in the first case, but the v2 table keeps its halves unsigned: -1
        // prints as 4294967295 twice and still decodes to -1.
        return rvsp_subscription_head_pose_v2(ctx, 3, -1, position, rotation, 1, all_valid, s, u);
      },
      R"({request_number: 3, operation_type: subscription_head_pose_v2, operation: {
          timestamp_hi: 4294967295, timestamp_lo: 4294967295, position_x: 1.5, position_y: -2.0,
          rotation_x: 0.25, rotation_z: 3.0}})",
      [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.subscription_headpose.timestamp, -1); });
  // Passes null for position, rotation and validity in turn while the other two stay valid, so a
  // check missing for one pointer cannot hide behind another.
  for (int missing = 0; missing < 3; ++missing) {
    expect_refused(
        [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) {
          return rvsp_subscription_headpose(ctx, 3, 0, missing == 0 ? nullptr : position,
                                            missing == 1 ? nullptr : rotation, 1, missing == 2 ? nullptr : all_valid, s,
                                            u);
        },
        "rvsp_subscription_headpose");
  }
}

TEST(RvspWriters, DisplayInformationAndGazePoint) {
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) {
        // Error 9 is not listed and becomes internal; width 0xFFFFFFFF prints as -1 from a signed
        // field. The printer escapes each backslash of the name, which is why the raw text below
        // looks just like the ordinary literal here.
        return rvsp_response_get_display_info(ctx, 4, 9, "\\\\?\\DISPLAY#X", 0xFFFFFFFFu, 1080, s, u);
      },
      R"({request_number: 4, operation_type: response_get_display_info, operation: {
          error: internal, display_name: "\\\\?\\DISPLAY#X", width: -1, height: 1080}})",
      [](const rvsp_message_t& m) {
        const rvsp_response_get_display_info_t& d = m.operation.response_get_display_info;
        EXPECT_EQ(d.error, RVSP_OP_ERROR_INTERNAL);
        EXPECT_STREQ(d.display_name, "\\\\?\\DISPLAY#X");
        EXPECT_EQ(d.width, 0xFFFFFFFFu);
        EXPECT_EQ(d.height, 1080u);
      });
  // A null name is refused and not sent as an empty text.
  expect_refused([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_response_get_display_info(ctx, 4, 0, nullptr, 1, 1, s, u); },
                 "rvsp_response_get_display_info");

  // Validity 1 is stored (its default is 0); a NaN is stored, -0.0 is not.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) {
        // A NaN compares unequal to the default 0.0, so the usual skipping of default values does
        // not catch it, while -0.0 compares equal and is skipped. Request number 0 is missing from
        // the text for the same reason.
        return rvsp_subscription_gaze_point(ctx, 0, 1, (INT64_C(1) << 32) + 2, std::nanf(""), -0.0f, s, u);
      },
      R"({operation_type: subscription_gaze_point, operation: {validity: valid,
          timestamp_hi: 1, timestamp_lo: 2, x: nan}})",
      [](const rvsp_message_t& m) {
        const rvsp_subscription_gaze_point_t& g = m.operation.subscription_gaze_point;
        EXPECT_EQ(g.validity, 1u);
        EXPECT_EQ(g.timestamp, (INT64_C(1) << 32) + 2);
        // A NaN is unequal even to itself, so EXPECT_EQ could not pass here.
        EXPECT_TRUE(std::isnan(g.x));
        EXPECT_FALSE(std::signbit(g.y));
      });
  // 0 is the default and 5 is outside the list. Both must give the same payload without a validity
  // field, so an unknown validity is received as 0 and not as valid. The zero time stamp drops out
  // too.
  for (rvsp_validity_t v : {0u, 5u}) {
    expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                       void* u) { return rvsp_subscription_gaze_point(ctx, 0, v, 0, 0.5f, 0.25f, s, u); },
                   R"({operation_type: subscription_gaze_point, operation: {x: 0.5, y: 0.25}})",
                   [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.subscription_gaze_point.validity, 0u); });
  }
}

TEST(RvspWriters, DeviceList) {
  rvsp_device_info_t devices[2];
  // Clears texts, numbers and nested structs, so whatever is not set below is an empty text or a
  // zero. Empty texts are stored and print as "", zeros do not print. Without this the writer
  // would read leftover stack contents.
  std::memset(devices, 0, sizeof devices);
  rvsp_copy_text(devices[0].url, "ovren-qlp://A", sizeof devices[0].url);
  rvsp_copy_text(devices[0].name, "first", sizeof devices[0].name);
  rvsp_copy_text(devices[0].info_3, "i3", sizeof devices[0].info_3);
  devices[0].kind = 4;  // not a kind: sent as 0
  // Not a listed readiness either, but it goes out as 7 and not as 0: unlike kind, an unknown
  // readiness does not fall back to the default.
  devices[0].readiness = 9;
  rvsp_copy_text(devices[0].display.name, "panel", sizeof devices[0].display.name);
  devices[0].display.width = 344;
  devices[0].display.validity = 1;
  // The negative x shows that the rectangle keeps its sign; y is 0 and is therefore left out of
  // the text.
  devices[0].display.rectangle = rvsp_rectangle_t{-1920, 0, 1920, 1080};
  devices[1].kind = 3;
  devices[1].readiness = 2;
  // Outside the list, so it is sent as 0 and left out, like the kind 4 above.
  devices[1].display.validity = 7;
  expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_response_list_devices(ctx, 5, 0, devices, 2, s, u); },
                 R"({request_number: 5, operation_type: response_list_devices, operation: {devices: [
          {url: "ovren-qlp://A", name: "first", info_1: "", info_2: "", info_3: "i3", info_4: "",
           display: {name: "panel", width: 344, validity: valid,
                    rectangle: {x: -1920, width: 1920, height: 1080}},
           readiness: r7},
          {url: "", name: "", info_1: "", info_2: "", info_3: "", info_4: "", kind: kind_3,
           display: {name: "", rectangle: {}}, readiness: r2}]}})",
                 [](const rvsp_message_t& m) {
                   const rvsp_response_list_devices_t& l = m.operation.response_list_devices;
                   // A failed ASSERT leaves just this lambda, which is enough to keep the reads of
                   // devices[0] and devices[1] inside the list.
                   ASSERT_EQ(l.device_count, 2u);
                   EXPECT_STREQ(l.devices[0].url, "ovren-qlp://A");
                   EXPECT_EQ(l.devices[0].kind, 0u);
                   EXPECT_EQ(l.devices[0].readiness, 7u);
                   EXPECT_EQ(l.devices[0].display.rectangle.x, -1920);
                   EXPECT_EQ(l.devices[1].kind, 3u);
                   EXPECT_EQ(l.devices[1].display.validity, 0u);
                 });
  // A count of 0 or less means an empty list; the device pointer is then not needed and may be
  // null. The list field is still written, as [], and is not dropped the way a zero number is.
  for (int32_t count : {0, -5}) {
    expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                       void* u) { return rvsp_response_list_devices(ctx, 5, 0, nullptr, count, s, u); },
                   R"({request_number: 5, operation_type: response_list_devices, operation: {devices: []}})",
                   [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.response_list_devices.device_count, 0u); });
  }
  // With a count of 1 there is an entry to read, so the null pointer is refused.
  expect_refused([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_response_list_devices(ctx, 5, 0, nullptr, 1, s, u); },
                 "rvsp_response_list_devices");
  // A list the receivers would refuse is not sent.
  static rvsp_device_info_t many[RVSP_MAX_LIST_ENTRIES + 1];
  // many is static, which starts it zeroed, keeps a large array off the stack and lets these
  // lambdas use it without a capture. One entry past the limit refuses the whole list; it is not
  // cut to size.
  expect_refused([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_response_list_devices(ctx, 5, 0, many, RVSP_MAX_LIST_ENTRIES + 1, s, u); },
                 "rvsp_response_list_devices");
  // Exactly RVSP_MAX_LIST_ENTRIES must pass through both the writer and the parser, so the two
  // sides have to agree on the bound. Just the count is compared, as the entries are blank.
  const bytes full = write_one([](rvsp_context_t* ctx, rvsp_send_fn s, void* u) {
    return rvsp_response_list_devices(ctx, 5, 0, many, RVSP_MAX_LIST_ENTRIES, s, u);
  });
  decode_one(payload_of(full), [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation.response_list_devices.device_count, RVSP_MAX_LIST_ENTRIES);
  });
}

TEST(RvspWriters, Profiles) {
  rvsp_profile_t profiles[2];
  std::memset(profiles, 0, sizeof profiles);
  rvsp_copy_text(profiles[0].name, "one", sizeof profiles[0].name);
  profiles[0].correction = 5;  // sent as 0
  profiles[0].tracked_eyes = 2;
  rvsp_copy_text(profiles[1].name, "two", sizeof profiles[1].name);
  profiles[1].correction = 1;
  // Profile one shows no correction, since its 5 became 0, and stores its tracked_eyes as e2;
  // profile two stores its correction and leaves tracked_eyes out. Error 7 is listed and prints as
  // operation_failed. An error does not stop the list from being sent along with it.
  expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_response_list_profiles(ctx, 6, 7, profiles, 2, s, u); },
                 R"({request_number: 6, operation_type: response_list_profiles, operation: {
          error: operation_failed, profiles: [{name: "one", tracked_eyes: e2},
                                           {name: "two", correction: c1}]}})",
                 [](const rvsp_message_t& m) {
                   const rvsp_response_list_profiles_t& l = m.operation.response_list_profiles;
                   EXPECT_EQ(l.error, RVSP_OP_ERROR_OPERATION_FAILED);
                   ASSERT_EQ(l.profile_count, 2u);
                   EXPECT_STREQ(l.profiles[1].name, "two");
                   EXPECT_EQ(l.profiles[1].correction, 1u);
                 });
  // A negative count is treated as in the device list: an empty list is written and the null
  // pointer is accepted.
  expect_written([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_response_list_profiles(ctx, 6, 0, nullptr, -5, s, u); },
                 R"({request_number: 6, operation_type: response_list_profiles, operation: {profiles: []}})",
                 [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.response_list_profiles.profile_count, 0u); });
  // A single profile is a nested table with the same fields as a list entry, so profiles[1] must
  // print just as it did as the second entry above.
  expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_response_get_current_profile(ctx, 6, 0, &profiles[1], s, u); },
                 R"({request_number: 6, operation_type: response_get_current_profile, operation: {
          profile: {name: "two", correction: c1}}})",
                 [](const rvsp_message_t& m) {
                   // profile is a pointer in the decoded message, so it is followed here, inside
                   // the callback; the copy kept in received is not meant for that.
                   EXPECT_STREQ(m.operation.response_get_current_profile.profile->name, "two");
                   EXPECT_EQ(m.operation.response_get_current_profile.profile->correction, 1u);
                 });
  // Uses profile one, whose correction 5 must again turn into 0, so the fallback also holds for a
  // profile sent alone in a request.
  expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_request_set_current_profile(ctx, 6, &profiles[0], s, u); },
                 R"({request_number: 6, operation_type: request_set_current_profile, operation: {
          profile: {name: "one", tracked_eyes: e2}}})",
                 [](const rvsp_message_t& m) {
                   EXPECT_STREQ(m.operation.request_set_current_profile.profile->name, "one");
                   EXPECT_EQ(m.operation.request_set_current_profile.profile->tracked_eyes, 2u);
                 });
  // A profile has no empty form the way a list has, so null is refused here and in the answer
  // below.
  expect_refused([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_request_set_current_profile(ctx, 6, nullptr, s, u); },
                 "rvsp_request_set_current_profile");
  expect_refused([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_response_get_current_profile(ctx, 6, 0, nullptr, s, u); },
                 "rvsp_response_get_current_profile");
}

TEST(RvspWriters, SmallerRequestsAndSubscriptions) {
  // 15 is not a known legacy stream, 14 is. The unknown entry becomes 0 and is not removed, so the
  // others keep their places and the count stays 3. It prints as a bare 0 because the schema has
  // no name for it.
  const rvsp_legacy_stream_t started[3] = {1, 15, 14};
  expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_request_notify_stream_status(ctx, 8, started, 3, nullptr, 0, s, u); },
                 R"({request_number: 8, operation_type: request_notify_stream_status, operation: {
          started_streams: [s1, 0, s14], stopped_streams: []}})",
                 [](const rvsp_message_t& m) {
                   const rvsp_request_notify_stream_status_t& n = m.operation.request_notify_stream_status;
                   ASSERT_EQ(n.started_count, 3u);
                   EXPECT_EQ(n.started_streams[0], 1u);
                   EXPECT_EQ(n.started_streams[1], 0u);
                   EXPECT_EQ(n.started_streams[2], 14u);
                   EXPECT_EQ(n.stopped_count, 0u);
                 });
  // Null was accepted with count 0 above; with count 2 it is refused, and the valid started list
  // does not get sent on its own.
  expect_refused([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_request_notify_stream_status(ctx, 8, started, 3, nullptr, 2, s, u); },
                 "rvsp_request_notify_stream_status");

  // Tool 9 is not in the list and goes out as t3. The replacement is not the schema default, so it
  // appears in the text and decodes as 3.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_launch_config_tool(ctx, 1, 9, s, u); },
      R"({request_number: 1, operation_type: request_launch_config_tool, operation: {config_tool: t3}})",
      [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.request_launch_config_tool.config_tool, 3u); });

  const float v1[3] = {1, 2, 3};
  const float v2[3] = {0, 0, -4};
  // Validity 1 is stored, while 6 falls back to 0 and vanishes. vector_2 is sent all the same: the
  // mark does not hold back the numbers. The time stamp 77 fits in the low half, so timestamp_hi
  // is left out.
  expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_legacy_subscription_wearable(ctx, 0, 77, 1, v1, 6, v2, s, u); },
                 R"({operation_type: subscription_wearable, operation: {timestamp_lo: 77, validity_1: valid,
          vector_1_x: 1.0, vector_1_y: 2.0, vector_1_z: 3.0, vector_2_z: -4.0}})",
                 [](const rvsp_message_t& m) {
                   const rvsp_subscription_wearable_t& w = m.operation.subscription_wearable;
                   EXPECT_EQ(w.timestamp, 77);
                   EXPECT_EQ(w.validity_1, 1u);
                   EXPECT_EQ(w.validity_2, 0u);
                   EXPECT_EQ(w.vector_2[2], -4.0f);
                 });
  // The first vector is valid here, so the refusal can come from the second one alone.
  expect_refused([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_legacy_subscription_wearable(ctx, 0, 77, 1, v1, 1, nullptr, s, u); },
                 "rvsp_legacy_subscription_wearable");

  // The time stamp comes before the request number.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) {
        // 0x500000006 splits into high 5 and low 6, neither equal to request number 11, so mixing
        // up the two arguments would show. Change type 7 is outside the list and goes out as d1.
        return rvsp_subscription_device_list_change(ctx, INT64_C(0x500000006), 11, "ovren-qlp://B", 7, 2, s, u);
      },
      R"({request_number: 11, operation_type: subscription_device_list_change, operation: {
          timestamp_hi: 5, timestamp_lo: 6, device: "ovren-qlp://B", change_type: d1,
          readiness: r2}})",
      [](const rvsp_message_t& m) {
        EXPECT_EQ(m.request_number, 11u);
        const rvsp_subscription_device_list_change_t& c = m.operation.subscription_device_list_change;
        EXPECT_EQ(c.timestamp, INT64_C(0x500000006));
        EXPECT_STREQ(c.device, "ovren-qlp://B");
        EXPECT_EQ(c.change_type, 1u);
        EXPECT_EQ(c.readiness, 2u);
      });

  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_set_fw_upgrade_allowed(ctx, 1, 1, s, u); },
      R"({request_number: 1, operation_type: request_set_fw_upgrade_allowed, operation: {allowed: true}})",
      [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.request_set_fw_upgrade_allowed.allowed, 1u); });
  // Here 2 does not count as true: it is sent as not allowed, which is the default, and left out.
  // The capability flags differ, as 0x102 counted as set there.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_set_fw_upgrade_allowed(ctx, 1, 2, s, u); },
      R"({request_number: 1, operation_type: request_set_fw_upgrade_allowed, operation: {}})",
      [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.request_set_fw_upgrade_allowed.allowed, 0u); });

  // -2 gives a high half with all bits set and a low half of 2^32 - 2 = 4294967294, both unsigned
  // in this table. As the halves differ, a swap would show, which -1 could not reveal.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_subscription_user_presence(ctx, 0, -2, 2, s, u); },
      R"({operation_type: subscription_user_presence, operation: {timestamp_hi: 4294967295,
          timestamp_lo: 4294967294, presence: p2}})",
      [](const rvsp_message_t& m) {
        EXPECT_EQ(m.operation.subscription_user_presence.timestamp, -2);
        EXPECT_EQ(m.operation.subscription_user_presence.presence, 2u);
      });

  expect_written([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_request_send_statistics(ctx, 12, "feature", "gaze_aim", s, u); },
                 R"({request_number: 12, operation_type: request_send_statistics, operation: {
          name: "feature", value: "gaze_aim"}})",
                 [](const rvsp_message_t& m) {
                   EXPECT_STREQ(m.operation.request_send_statistics.name, "feature");
                   EXPECT_STREQ(m.operation.request_send_statistics.value, "gaze_aim");
                 });
  // The send callback is checked before the texts.
  context_fixture f;
  EXPECT_EQ(rvsp_request_send_statistics(f.ctx, 1, nullptr, nullptr, nullptr, nullptr), RVSP_ERROR_INVALID_PARAMETER);
  // The name is valid, so the null value alone must be enough for the refusal.
  expect_refused([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_request_send_statistics(ctx, 1, "n", nullptr, s, u); },
                 "rvsp_request_send_statistics");
}

TEST(RvspWriters, StreamPackages) {
  rvsp_wearable_stream_t w;
  // With the struct zeroed, the fields set below are the ones whose values show in the text.
  // Nested tables differ from numbers: an all-zero vector is still written and prints as {}, while
  // zero numbers and false flags are left out.
  std::memset(&w, 0, sizeof w);
  // Splits into high 1 and low 2. The second time stamp, 3, fits in its low half and prints as
  // {lo: 3}.
  w.timestamp = INT64_C(0x100000002);
  w.timestamp_2 = 3;
  w.counter_1 = 4;
  w.eye_1.validity_1 = true;
  w.eye_1.vector_1[0] = 1;
  w.eye_1.validity_4 = true;
  w.eye_1.value_4 = 9;
  // Index 1 of a point is y, and index 2 of vector_2 below is z. Setting an element other than the
  // first shows whether array positions reach the right names.
  w.eye_1.point_5[1] = 0.5f;
  w.validity_2 = true;
  w.vector_2[2] = -1;
  expect_written(
      [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_subscription_wearable(ctx, 0, &w, s, u); },
      R"({operation_type: StreamPackage, operation: {stream_type: StreamWearable, stream: {
          timestamp: {hi: 1, lo: 2}, timestamp_2: {lo: 3}, counter_1: 4,
          eye_1: {validity_1: true, vector_1: {x: 1.0}, vector_2: {}, validity_4: true,
                  value_4: 9.0, point_5: {y: 0.5}},
          eye_2: {vector_1: {}, vector_2: {}, point_5: {}},
          vector_1: {}, validity_2: true, vector_2: {z: -1.0}}}})",
      [](const rvsp_message_t& m) {
        EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_STREAM_PACKAGE);
        // Both stream packages arrive with the same operation code, and stream_type tells them
        // apart: 6 here, 8 for the advanced gaze package below. A receiver needs it to know which
        // struct of the package to read.
        EXPECT_EQ(m.operation.stream_package.stream_type, 6u);
        const rvsp_wearable_stream_t& r = m.operation.stream_package.wearable;
        EXPECT_EQ(r.timestamp, INT64_C(0x100000002));
        EXPECT_TRUE(r.eye_1.validity_1);
        EXPECT_EQ(r.eye_1.point_5[1], 0.5f);
        EXPECT_TRUE(r.validity_2);
        EXPECT_EQ(r.vector_2[2], -1.0f);
      });

  rvsp_advanced_gaze_stream_t g;
  std::memset(&g, 0, sizeof g);
  // The halves of a stream time stamp are signed, so -1 prints as hi -1 and lo -1. timestamp_2
  // stays 0 and prints as {}: the nested table is written even though both of its halves are
  // absent.
  g.timestamp = -1;
  // Values are set in eye_2 alone, so data that landed in eye_1 would show; eye_1 must print
  // nothing but empty nested tables.
  g.eye_2.validity_3 = true;
  g.eye_2.vector_3[1] = 2;
  g.eye_2.point_2[0] = 0.25f;
  g.eye_2.value_4 = 7;
  expect_written(
      [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_subscription_advanced_gaze(ctx, 0, &g, s, u); },
      R"({operation_type: StreamPackage, operation: {stream_type: StreamAdvancedGaze, stream: {
          timestamp: {hi: -1, lo: -1}, timestamp_2: {},
          eye_1: {vector_1a: {}, vector_1b: {}, vector_2: {}, point_2: {}, vector_3: {}},
          eye_2: {vector_1a: {}, vector_1b: {}, vector_2: {}, point_2: {x: 0.25},
                  validity_3: true, vector_3: {y: 2.0}, value_4: 7.0}}}})",
      [](const rvsp_message_t& m) {
        EXPECT_EQ(m.operation.stream_package.stream_type, 8u);
        const rvsp_advanced_gaze_stream_t& r = m.operation.stream_package.advanced_gaze;
        EXPECT_EQ(r.timestamp, -1);
        EXPECT_TRUE(r.eye_2.validity_3);
        EXPECT_EQ(r.eye_2.vector_3[1], 2.0f);
        EXPECT_EQ(r.eye_2.value_4, 7.0f);
      });
  expect_refused(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_subscription_wearable(ctx, 0, nullptr, s, u); },
      "rvsp_subscription_wearable");
  expect_refused([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_subscription_advanced_gaze(ctx, 0, nullptr, s, u); },
                 "rvsp_subscription_advanced_gaze");
}

TEST(RvspWriters, Properties) {
  // The value type can hold a display_info or a display_area, and the kind number passed beside it
  // tells the writer which one to read. The whole object is cleared and not just one member, so no
  // part of it is left unset.
  rvsp_property_value_t info;
  std::memset(&info, 0, sizeof info);
  rvsp_copy_text(info.display_info.name, "Panel", sizeof info.display_info.name);
  info.display_info.width = 600;
  rvsp_property_value_t area;
  std::memset(&area, 0, sizeof area);
  // Gives the nine coordinates the distinct values 1 to 9: i = 0 sets the x values 1, 4 and 7, and
  // i = 2 the z values 3, 6 and 9. A corner or an axis in the wrong place then changes the text.
  for (int i = 0; i < 3; ++i) {
    area.display_area.corner_1[i] = static_cast<float>(1 + i);
    area.display_area.corner_2[i] = static_cast<float>(4 + i);
    area.display_area.corner_3[i] = static_cast<float>(7 + i);
  }
  // Shared by the set request and the display-area answer, which must produce the same property
  // from a struct and from a flat array.
  const char* area_text = R"(property: {corner_1: {x: 1.0, y: 2.0, z: 3.0},
                                        corner_2: {x: 4.0, y: 5.0, z: 6.0},
                                        corner_3: {x: 7.0, y: 8.0, z: 9.0}})";
  auto check_area = [](const rvsp_property_t& p) {
    EXPECT_EQ(p.kind, RVSP_PROPERTY_DISPLAY_AREA);
    const float expected[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Compares the area as nine floats in a row, which relies on the three corners lying next to
    // each other in order and without gaps. Comparing bytes works because these small whole
    // numbers are exact as floats.
    EXPECT_EQ(std::memcmp(&p.value.display_area, expected, sizeof expected), 0);
  };

  // Kind 1 makes the writer read display_info from the value; fields left at zero do not appear in
  // the text.
  expect_written(
      [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_property_set(ctx, 1, 1, &info, s, u); },
      R"({request_number: 1, operation_type: PropertySetRequest, operation: {
          property_type: PropertyDisplayInfo, property: {name: "Panel", width: 600}}})",
      [](const rvsp_message_t& m) {
        EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_PROPERTY_SET_REQUEST);
        EXPECT_EQ(m.operation.property_set_request.property.kind, RVSP_PROPERTY_DISPLAY_INFO);
        EXPECT_STREQ(m.operation.property_set_request.property.value.display_info.name, "Panel");
      });
  // Kind 2 makes it read display_area. The two closing braces added after area_text end the
  // operation and the message.
  expect_written(
      [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_property_set(ctx, 1, 2, &area, s, u); },
      std::string(R"({request_number: 1, operation_type: PropertySetRequest, operation: {
          property_type: PropertyDisplayArea, )") +
          area_text + "}}",
      [&](const rvsp_message_t& m) { check_area(m.operation.property_set_request.property); });
  // Kind 3 names no property, so nothing says which part of the value to read, and the call is
  // refused although the pointer is valid.
  expect_refused(
      [&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_property_set(ctx, 1, 3, &area, s, u); },
      "rvsp_request_property_set");

  // The three 2s in a row are the request number, the error not_supported and the property
  // display_area.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_response_property_set(ctx, 2, 2, 2, s, u); },
      R"({request_number: 2, operation_type: PropertySetResponse, operation: {
          error: not_supported, property: display_area}})",
      [](const rvsp_message_t& m) {
        EXPECT_EQ(m.operation.property_set_response.error, RVSP_OP_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(m.operation.property_set_response.property, RVSP_PROPERTY_DISPLAY_AREA);
      });
  // An unknown property is not refused here, as this answer carries no value that would have to be
  // read: 7 is stored as -1 and decodes as no property.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_response_property_set(ctx, 2, 0, 7, s, u); },
      R"({request_number: 2, operation_type: PropertySetResponse, operation: {property: -1}})",
      [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.property_set_response.property, RVSP_PROPERTY_NONE); });
  // Property 1 is the schema default, so the payload shows an empty operation. The decoder must
  // read the absent field as display_info and not as no property, which is why an unknown one
  // needs a stored -1.
  expect_written(
      [](rvsp_context_t* ctx, rvsp_send_fn s, void* u) { return rvsp_request_property_get(ctx, 3, 1, s, u); },
      R"({request_number: 3, operation_type: PropertyGetRequest, operation: {}})",
      [](const rvsp_message_t& m) {
        EXPECT_EQ(m.operation.property_get_request.property, RVSP_PROPERTY_DISPLAY_INFO);
      });

  expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_response_property_get(ctx, 4, 0, 1, &info, s, u); },
                 R"({request_number: 4, operation_type: PropertyGetResponse, operation: {
          property_type: PropertyDisplayInfo, property: {name: "Panel", width: 600}}})",
                 [](const rvsp_message_t& m) {
                   EXPECT_EQ(m.operation.property_get_response.property.kind, RVSP_PROPERTY_DISPLAY_INFO);
                   EXPECT_EQ(m.operation.property_get_response.property.value.display_info.width, 600);
                 });
  // Kind 0 selects no part of the value, so the answer is refused even though the error is 0 and
  // the value pointer is valid.
  expect_refused([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_response_property_get(ctx, 4, 0, 0, &info, s, u); },
                 "rvsp_response_property_get");
  const float nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Takes the corners as nine floats in order, corner_1 first, and must give the same table as the
  // struct in area. An error, here 3 for connection_failed, does not keep the property out of the
  // answer.
  expect_written([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_response_property_get_display_area(ctx, 4, 3, nine, s, u); },
                 std::string(R"({request_number: 4, operation_type: PropertyGetResponse, operation: {
          error: connection_failed, property_type: PropertyDisplayArea, )") +
                     area_text + "}}",
                 [&](const rvsp_message_t& m) {
                   EXPECT_EQ(m.operation.property_get_response.error, RVSP_OP_ERROR_CONNECTION_FAILED);
                   check_area(m.operation.property_get_response.property);
                 });
  expect_refused([](rvsp_context_t* ctx, rvsp_send_fn s,
                    void* u) { return rvsp_response_property_get_display_area(ctx, 4, 3, nullptr, s, u); },
                 "rvsp_response_property_get_display_area");
}

TEST(RvspWriters, Commands) {
  // A row needs the expected text as well as the decoded numbers because the two sides count
  // streams differently: stream 8 is written as st7 and decodes as 8 again.
  struct command_case {
    writer_call call;
    std::string text;
    rvsp_operation_type_t code;
    // 1 stands for start and 2 for stop, in requests and in responses alike.
    uint32_t command;
    // The stored number is one less than the caller's. Stream 3 becomes st2, and stream 1 becomes
    // 0, which is the default and vanishes. Stream 9 is unknown and stored as -1; adding one again
    // gives the 0 expected from the decoder.
    rvsp_stream_t stream;
    // The default lets the request rows leave the error out; expect_command does not look at it
    // for them.
    rvsp_op_error_t error = RVSP_OP_ERROR_NO_ERROR;
  } cases[] = {
      {[](rvsp_context_t* c, rvsp_send_fn s, void* u) { return rvsp_request_command_stream_start(c, 1, 8, s, u); },
       R"({request_number: 1, operation_type: CommandRequest, operation: {
           command_type: CommandStreamStartRequest, command: {stream: st7}}})",
       RVSP_OPERATION_TYPE_COMMAND_REQUEST, 1, 8},
      {[](rvsp_context_t* c, rvsp_send_fn s, void* u) { return rvsp_request_command_stream_stop(c, 1, 1, s, u); },
       R"({request_number: 1, operation_type: CommandRequest, operation: {
           command_type: CommandStreamStopRequest, command: {}}})",
       RVSP_OPERATION_TYPE_COMMAND_REQUEST, 2, 1},
      {[](rvsp_context_t* c, rvsp_send_fn s, void* u) { return rvsp_request_command_stream_stop(c, 1, 9, s, u); },
       R"({request_number: 1, operation_type: CommandRequest, operation: {
           command_type: CommandStreamStopRequest, command: {stream: -1}}})",
       RVSP_OPERATION_TYPE_COMMAND_REQUEST, 2, 0},
      {[](rvsp_context_t* c, rvsp_send_fn s, void* u) { return rvsp_response_command_stream_start(c, 2, 5, 3, s, u); },
       R"({request_number: 2, operation_type: CommandResponse, operation: {error: not_subscribed,
           command_type: CommandStreamStartResponse, command: {stream: st2}}})",
       RVSP_OPERATION_TYPE_COMMAND_RESPONSE, 1, 3, RVSP_OP_ERROR_NOT_SUBSCRIBED},
      {[](rvsp_context_t* c, rvsp_send_fn s, void* u) { return rvsp_response_command_stream_stop(c, 2, 0, 2, s, u); },
       R"({request_number: 2, operation_type: CommandResponse, operation: {
           command_type: CommandStreamStopResponse, command: {stream: st1}}})",
       RVSP_OPERATION_TYPE_COMMAND_RESPONSE, 2, 2},
  };
  for (const command_case& c : cases) {
    expect_written(c.call, c.text,
                   [&](const rvsp_message_t& m) { expect_command(m, c.code, c.command, c.stream, c.error); });
  }
}

TEST(RvspWriters, BuilderIsEmptyAgainAfterARefusal) {
  context_fixture f;
  sent_frames sent;
  // Refused for its null sender alone, as the name is valid. The first frame below is thus written
  // after a refusal and the second after a success, so remains that just one of them left in the
  // builder would make the two frames differ.
  EXPECT_EQ(rvsp_request_initialize(f.ctx, 1, "a", 2, nullptr, nullptr), RVSP_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(rvsp_request_initialize(f.ctx, 1, "a", 2, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
  ASSERT_EQ(rvsp_request_initialize(f.ctx, 1, "a", 2, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
  ASSERT_EQ(sent.frames.size(), 2u);
  EXPECT_EQ(sent.frames[0], sent.frames[1]) << "each message starts from an empty builder";
}

TEST(RvspWriters, ExhaustedAllocatorSendsNothingAndRecovers) {
  const std::string value(20000, 'v');
  // The reference frame comes from a context without the failing allocator. Its long text is what
  // makes the send buffer grow, as the second round of the loop needs.
  const bytes expected = write_one([&](rvsp_context_t* ctx, rvsp_send_fn s, void* u) {
    return rvsp_request_send_statistics(ctx, 3, "name", value.c_str(), s, u);
  });
  // Fail the builder's first allocation, then (with a builder that grew)
  // the send buffer's growth.
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    testsupport::FailingAllocator allocator;
    context_fixture f(&allocator);
    sent_frames sent;
    // calls() is read after the context is built, so the context's own allocations succeed. With
    // extra 0 the next allocation fails; with extra 1 one more succeeds and the one after it
    // fails.
    allocator.fail_from(allocator.calls() + extra);
    // A failed allocation is reported with the same code as a bad argument, and no partial frame
    // may reach the sender.
    EXPECT_EQ(rvsp_request_send_statistics(f.ctx, 3, "name", value.c_str(), sent_frames::send, &sent),
              RVSP_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(sent.frames.empty());
    ASSERT_EQ(f.log.lines.size(), 1u);
    EXPECT_EQ(f.log.lines[0].pair("Function"), "rvsp_request_send_statistics");
    allocator.fail_none();
    // Same context and same arguments as the failed call. Matching the reference byte for byte
    // shows that nothing of the broken attempt remains in the new frame.
    ASSERT_EQ(rvsp_request_send_statistics(f.ctx, 3, "name", value.c_str(), sent_frames::send, &sent),
              RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(sent.frames.size(), 1u);
    EXPECT_EQ(sent.frames[0], expected);
  }
}

TEST(RvspWriters, PayloadBeyondTheBoundIsNotSent) {
  // The text alone is as long as a whole payload may be, so with the name and the table data
  // around it the payload must exceed the bound. The writer has to refuse it before the sender is
  // called.
  const std::string value(RVSP_MAX_PAYLOAD_SIZE, 'v');
  expect_refused([&](rvsp_context_t* ctx, rvsp_send_fn s,
                     void* u) { return rvsp_request_send_statistics(ctx, 3, "name", value.c_str(), s, u); },
                 "rvsp_request_send_statistics");
}
