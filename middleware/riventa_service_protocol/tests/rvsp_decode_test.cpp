// Decoding payloads that the schema compiler built from the JSON test
// messages, independently of our writers, into rvsp_message_t.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "rvsp/rvsp.h"
#include "rvsp_test_support.h"

using namespace rvsp_test;

namespace {

// Turns named test payloads into rvsp_message_t and checks the fields that a receiver would read.
// Each test passes a payload name and a check; the helper loads the payload, and decode_one
// decodes it and applies the check to the message. Inside a check, operation_type says which
// member of operation holds the data, so it decides what may be read. Together the cases fix how
// absent fields, overlong texts, out-of-range values and split 64-bit timestamps come out. The
// trace names the payload, which matters where one check serves several of them.
void decode_message(const std::string& name, const std::function<void(const rvsp_message_t&)>& check) {
  SCOPED_TRACE(name);
  decode_one(message_payload(name), check);
}

}  // namespace

TEST(RvspDecode, InitializeRequest) {
  decode_message("decode/initialize_request", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.request_number, 3u);
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_INITIALIZE);
    ASSERT_NE(m.operation.request_initialize.client_name, nullptr);
    EXPECT_STREQ(m.operation.request_initialize.client_name, "kavisto game");
    // The value has its top bit set, so it would come out differently if the id passed through a
    // narrower type on the way.
    EXPECT_EQ(m.operation.request_initialize.subscription_client_id, 0xFFFFFFFEu);
  });
  decode_message("decode/initialize_request_empty", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_INITIALIZE);
    // A missing client name stays a null pointer and does not become an empty string, so readers
    // have to test it before use. The statistics texts behave differently: they are arrays and
    // come out empty.
    EXPECT_EQ(m.operation.request_initialize.client_name, nullptr);
  });
}

TEST(RvspDecode, DisplayInformationAnswer) {
  decode_message("decode/display_information_answer", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.request_number, 12u);
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO);
    const rvsp_response_get_display_info_t& d = m.operation.response_get_display_info;
    EXPECT_EQ(d.error, RVSP_OP_ERROR_NO_ERROR);
    EXPECT_STREQ(d.display_name, "\\\\?\\DISPLAY#ABC1234#5&1&UID4352");
    // The height uses all 32 bits and arrives unchanged, so the decoder applies no upper limit to
    // it.
    EXPECT_EQ(d.width, 1920u);
    EXPECT_EQ(d.height, 0xFFFFFFFFu);
  });
}

TEST(RvspDecode, StatisticsMessageWithTextsCutTo255) {
  decode_message("decode/statistics_with_long_value", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_SEND_STATISTICS);
    EXPECT_STREQ(m.operation.request_send_statistics.name, "feature_used");
    // Each text array has 256 bytes, so a longer text keeps 255 characters and the last byte
    // remains for the terminator.
    EXPECT_EQ(std::string(m.operation.request_send_statistics.value), std::string(255, 'q'));
    // the rest of each array is zero
    const char* name = m.operation.request_send_statistics.name;
    // "feature_used" has 12 characters, so the loop checks bytes 12 to 255. Zero bytes there mean
    // that no remains of an earlier message are left behind a short text.
    for (size_t i = std::strlen(name); i < 256; ++i) ASSERT_EQ(name[i], 0);
  });
  decode_message("decode/statistics_empty", [](const rvsp_message_t& m) {
    EXPECT_STREQ(m.operation.request_send_statistics.name, "");
    EXPECT_STREQ(m.operation.request_send_statistics.value, "");
  });
}

TEST(RvspDecode, ErrorAnswers) {
  struct error_case {
    const char* message;
    rvsp_operation_type_t code;
    rvsp_op_error_t error;
  } cases[] = {
      {"decode/error_invalid_operation", RVSP_OPERATION_TYPE_INVALID_OPERATION, RVSP_OP_ERROR_UNKNOWN_OPERATION},
      {"decode/error_invalid_operation_unlisted", RVSP_OPERATION_TYPE_INVALID_OPERATION, RVSP_OP_ERROR_INTERNAL},
      {"decode/error_statistics_answer", RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS, RVSP_OP_ERROR_OPERATION_FAILED},
      {"decode/error_display_answer_negative", RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO, RVSP_OP_ERROR_INTERNAL},
      {"decode/error_head_pose_v2_start", RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_START,
       RVSP_OP_ERROR_ALREADY_SUBSCRIBED},
      {"decode/error_head_pose_v2_stop", RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_STOP, RVSP_OP_ERROR_NOT_SUBSCRIBED},
      {"decode/error_device_list_changes_stop", RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP,
       RVSP_OP_ERROR_CONNECTION_FAILED},
  };
  for (const error_case& c : cases) {
    decode_message(c.message, [&](const rvsp_message_t& m) {
      EXPECT_EQ(m.operation_type, c.code);
      // Every error-only member holds its error first.
      rvsp_op_error_t error;
      // Copying the first bytes of operation lets one check serve every row without choosing a
      // member. It depends on the error staying the first field of each of these members.
      std::memcpy(&error, &m.operation, sizeof error);
      EXPECT_EQ(error, c.error);
    });
  }
}

TEST(RvspDecode, MessageWithoutOperationHasCodeZero) {
  decode_message("decode/no_operation", [](const rvsp_message_t& m) {
    // The request number is decoded even when no operation follows, so an answer can still be
    // matched to its request. In the empty message it falls back to 0.
    EXPECT_EQ(m.request_number, 5u);
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_NONE);
  });
  decode_message("decode/empty_message", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.request_number, 0u);
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_NONE);
  });
}

TEST(RvspDecode, MembersThatAreOnlyVerifiedHaveCodeZero) {
  for (const char* message : {
           "decode/verified_only_invalid_operation_signal",
           "decode/verified_only_service_message",
           "decode/verified_only_property_notification",
           "decode/verified_only_property_enumeration_request",
           "decode/verified_only_property_enumeration_response",
       }) {
    decode_message(message, [](const rvsp_message_t& m) {
      EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_NONE);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(&m.operation);
      // The whole operation area is checked byte by byte, so content that was verified but not
      // decoded cannot leak into it through a member nobody looks at.
      for (size_t i = 0; i < sizeof m.operation; ++i) ASSERT_EQ(p[i], 0) << i;
    });
  }
}

TEST(RvspDecode, InitializeAnswerCapabilities) {
  decode_message("decode/initialize_answer_all_capabilities", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE);
    const rvsp_capabilities_t& c = m.operation.response_initialize.capabilities;
    // The flags are listed by name because the decoded ones are not one continuous run: 4, 5, 6
    // and 14 stay 0 even in this message.
    for (uint32_t flag :
         {c.capability_1, c.capability_2, c.capability_3, c.capability_7, c.capability_8, c.capability_9,
          c.capability_10, c.capability_11, c.capability_12, c.capability_13, c.capability_15}) {
      EXPECT_EQ(flag, 1u);
    }
    // not decoded
    for (uint32_t flag : {c.capability_4, c.capability_5, c.capability_6, c.capability_14}) {
      EXPECT_EQ(flag, 0u);
    }
  });
  decode_message("decode/initialize_answer_capability_2", [](const rvsp_message_t& m) {
    const rvsp_capabilities_t& c = m.operation.response_initialize.capabilities;
    EXPECT_EQ(c.capability_1, 0u);
    EXPECT_EQ(c.capability_2, 1u);
    // the record's third flag is capability_15
    uint32_t third;
    // Offset 8 skips two 4-byte flags. Reading by position rather than by name ties the check to
    // the field order of the record, which callers depend on in binary form.
    std::memcpy(&third, reinterpret_cast<const char*>(&c) + 8, sizeof third);
    EXPECT_EQ(third, 0u);
  });
}

TEST(RvspDecode, HeadPoseBothGenerations) {
  // hi 1 and lo -2^31 (an int half) join to 0x1'8000'0000 without sign extension.
  for (const char* message : {"decode/head_pose", "decode/head_pose_v2"}) {
    decode_message(message, [](const rvsp_message_t& m) {
      EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_SUBSCRIPTION_HEADPOSE);
      const rvsp_head_pose_t& h = m.operation.subscription_headpose;
      // The join is (1 << 32) | 0x80000000. If the low half were sign-extended first, its upper 32
      // bits would all be ones and would swallow the high half, giving -2^31.
      EXPECT_EQ(h.timestamp, INT64_C(0x180000000));
      EXPECT_EQ(h.position[0], 1.5f);
      EXPECT_EQ(h.position[1], -2.0f);
      EXPECT_EQ(h.position[2], 600.0f);
      EXPECT_EQ(h.rotation[0], 0.25f);
      EXPECT_EQ(h.rotation[2], -0.75f);
      EXPECT_EQ(h.position_validity, 1);  // absent: the default
      EXPECT_EQ(h.rotation_validity[0], 1);
      EXPECT_EQ(h.rotation_validity[1], 0);
      EXPECT_EQ(h.rotation_validity[2], 2);  // taken as received
    });
  }
  decode_message("decode/head_pose_v2_start", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_START);
  });
  decode_message("decode/head_pose_v2_stop", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_STOP);
  });
}

TEST(RvspDecode, DeviceList) {
  decode_message("decode/device_list", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_RESPONSE_LIST_DEVICES);
    const rvsp_response_list_devices_t& l = m.operation.response_list_devices;
    // The count is asserted before the elements are indexed, because reading past it would touch
    // devices that are not there.
    ASSERT_EQ(l.device_count, 3u);
    ASSERT_NE(l.devices, nullptr);
    const rvsp_device_info_t& d = l.devices[0];
    // The limit of 255 characters applies to texts inside list elements too, not only to those of
    // the message itself.
    EXPECT_EQ(std::string(d.url), std::string(255, 'u'));
    EXPECT_STREQ(d.name, "first");
    EXPECT_STREQ(d.info_4, "i4");
    EXPECT_EQ(d.kind, 0u);
    EXPECT_EQ(d.readiness, 7u);
    EXPECT_STREQ(d.display.name, "panel");
    EXPECT_EQ(d.display.width, 344);
    EXPECT_EQ(d.display.validity, 1u);
    // Rectangle positions are signed. An x of -1920 describes a screen to the left of the origin
    // and must not wrap to a large positive number.
    EXPECT_EQ(d.display.rectangle.x, -1920);
    EXPECT_EQ(d.display.rectangle.height, 1080);
    EXPECT_STREQ(l.devices[1].name, "second");
    EXPECT_EQ(l.devices[1].kind, 2u);
    EXPECT_EQ(l.devices[1].readiness, 3u);
    EXPECT_EQ(l.devices[1].display.validity, 0u);
    EXPECT_STREQ(l.devices[2].name, "third");
    // A device without a url gets an empty string, so its texts can be read without a null test.
    EXPECT_STREQ(l.devices[2].url, "");
  });
  // An empty list and an absent one both report a count of 0. The devices pointer is not checked
  // in either case, so only the count tells whether there is anything to read.
  decode_message("decode/device_list_empty",
                 [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.response_list_devices.device_count, 0u); });
  decode_message("decode/device_list_absent",
                 [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.response_list_devices.device_count, 0u); });
}

TEST(RvspDecode, Profiles) {
  decode_message("decode/profile_list", [](const rvsp_message_t& m) {
    const rvsp_response_list_profiles_t& l = m.operation.response_list_profiles;
    ASSERT_EQ(l.profile_count, 2u);
    EXPECT_STREQ(l.profiles[0].name, "one");
    // List entries keep a correction of 5 as it came, while the single-profile messages below go
    // through a conversion that yields 0. Code that compares a list entry with the current profile
    // has to allow for this.
    EXPECT_EQ(l.profiles[0].correction, 5u);  // taken as received here
    EXPECT_EQ(l.profiles[0].tracked_eyes, 1u);
    EXPECT_EQ(l.profiles[1].correction, 2u);
  });
  for (const char* message : {"decode/current_profile_answer", "decode/set_current_profile_request"}) {
    decode_message(message, [](const rvsp_message_t& m) {
      // One check serves an answer and a request that keep their profile in different members, so
      // the operation type selects the member before anything is read.
      const rvsp_profile_t* p = m.operation_type == RVSP_OPERATION_TYPE_RESPONSE_GET_CURRENT_PROFILE
                                    ? m.operation.response_get_current_profile.profile
                                    : m.operation.request_set_current_profile.profile;
      ASSERT_NE(p, nullptr);
      EXPECT_STREQ(p->name, "cur");
      EXPECT_EQ(p->correction, 0u);  // converted
      EXPECT_EQ(p->tracked_eyes, 2u);
    });
  }
}

TEST(RvspDecode, ConversionsOfSingleFields) {
  struct field_case {
    const char* message;
    std::function<void(const rvsp_message_t&)> check;
  } cases[] = {
      {"decode/stream_status",
       [](const rvsp_message_t& m) {
         const rvsp_request_notify_stream_status_t& s = m.operation.request_notify_stream_status;
         ASSERT_EQ(s.started_count, 3u);
         EXPECT_EQ(s.started_streams[0], 0u);
         EXPECT_EQ(s.started_streams[1], 0u);
         EXPECT_EQ(s.started_streams[2], 3u);
         ASSERT_EQ(s.stopped_count, 1u);
         EXPECT_EQ(s.stopped_streams[0], 14u);
       }},
      {"decode/device_list_change",
       [](const rvsp_message_t& m) {
         const rvsp_subscription_device_list_change_t& c = m.operation.subscription_device_list_change;
         // A high half of 2 and a low half of all ones join to 0x2FFFFFFFF. With sign extension of
         // the low half the result would be -1.
         EXPECT_EQ(c.timestamp, INT64_C(0x2FFFFFFFF));
         EXPECT_STREQ(c.device, "ovren-qlp://one");
         EXPECT_EQ(c.change_type, 2u);
         EXPECT_EQ(c.readiness, 6u);
       }},
      {"decode/gaze_point",
       [](const rvsp_message_t& m) {
         const rvsp_subscription_gaze_point_t& g = m.operation.subscription_gaze_point;
         EXPECT_EQ(g.validity, 0u);
         // The joined timestamp is signed, so 64 one bits read as -1 and not as a huge positive
         // number.
         EXPECT_EQ(g.timestamp, -1);
         EXPECT_EQ(g.x, 0.5f);
         EXPECT_EQ(g.y, -0.5f);
       }},
      {"decode/presence_2",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.subscription_user_presence.presence, 2u); }},
      {"decode/presence_3",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.subscription_user_presence.presence, 0u); }},
      {"decode/config_tool_9",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.request_launch_config_tool.config_tool, 3u); }},
      {"decode/config_tool_6",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.request_launch_config_tool.config_tool, 6u); }},
      {"decode/firmware_upgrade_allowed",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.request_set_fw_upgrade_allowed.allowed, 1u); }},
      {"decode/legacy_wearable",
       [](const rvsp_message_t& m) {
         EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_SUBSCRIPTION_WEARABLE);
         const rvsp_subscription_wearable_t& w = m.operation.subscription_wearable;
         EXPECT_EQ(w.timestamp, 10);
         EXPECT_EQ(w.validity_1, 1u);
         EXPECT_EQ(w.vector_1[2], 3.0f);
         EXPECT_EQ(w.validity_2, 0u);
         // The vector is filled in although its validity is 0, so a reader must look at the
         // validity first and cannot take non-zero numbers as proof of valid data.
         EXPECT_EQ(w.vector_2[2], 6.0f);
       }},
  };
  for (const field_case& c : cases) decode_message(c.message, c.check);
}

TEST(RvspDecode, CommandsCarryTheirStream) {
  struct command_case {
    const char* message;
    rvsp_operation_type_t code;
    uint32_t command;
    rvsp_stream_t stream;
    rvsp_op_error_t error;
  } cases[] = {
      {"decode/command_stream_stop_answer", RVSP_OPERATION_TYPE_COMMAND_RESPONSE, 2, 1, RVSP_OP_ERROR_NOT_SUPPORTED},
      {"decode/command_stream_start_answer", RVSP_OPERATION_TYPE_COMMAND_RESPONSE, 1, 0, RVSP_OP_ERROR_NO_ERROR},
      {"decode/command_answer_without_command", RVSP_OPERATION_TYPE_COMMAND_RESPONSE, 0, 0, RVSP_OP_ERROR_INTERNAL},
      {"decode/command_stream_start_request", RVSP_OPERATION_TYPE_COMMAND_REQUEST, 1, 8, RVSP_OP_ERROR_NO_ERROR},
      {"decode/command_connect_request", RVSP_OPERATION_TYPE_COMMAND_REQUEST, 0, 0, RVSP_OP_ERROR_NO_ERROR},
  };
  for (const command_case& c : cases) {
    decode_message(c.message,
                   [&](const rvsp_message_t& m) { expect_command(m, c.code, c.command, c.stream, c.error); });
  }
}

TEST(RvspDecode, Properties) {
  decode_message("decode/property_get_answer_area", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_PROPERTY_GET_RESPONSE);
    const rvsp_property_get_response_t& p = m.operation.property_get_response;
    // The error does not suppress the value: the property is decoded next to it, so a caller has
    // to check the error before using the area.
    EXPECT_EQ(p.error, RVSP_OP_ERROR_INTERNAL);
    EXPECT_EQ(p.property.kind, RVSP_PROPERTY_DISPLAY_AREA);
    const float expected[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The comparison covers nine floats as raw bytes, so it also requires that the area consists
    // of them in this order with no padding between.
    EXPECT_EQ(std::memcmp(&p.property.value.display_area, expected, sizeof expected), 0);
  });
  decode_message("decode/property_set_request_info", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_PROPERTY_SET_REQUEST);
    const rvsp_property_t& p = m.operation.property_set_request.property;
    EXPECT_EQ(p.kind, RVSP_PROPERTY_DISPLAY_INFO);
    EXPECT_STREQ(p.value.display_info.name, "Panel 1");
    EXPECT_EQ(p.value.display_info.width, 600);
    EXPECT_EQ(p.value.display_info.height, 340);
  });
  decode_message("decode/property_set_request_empty", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation.property_set_request.property.kind, RVSP_PROPERTY_NONE);
  });
  decode_message("decode/property_set_answer", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_PROPERTY_SET_RESPONSE);
    // The answer to a set request carries only the kind of property, not its value.
    EXPECT_EQ(m.operation.property_set_response.property, RVSP_PROPERTY_DISPLAY_AREA);
  });
  decode_message("decode/property_get_request_empty", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_PROPERTY_GET_REQUEST);
    EXPECT_EQ(m.operation.property_get_request.property, RVSP_PROPERTY_DISPLAY_INFO);  // absent field: wire 0
  });
  decode_message("decode/property_get_request_unknown", [](const rvsp_message_t& m) {
    // An unknown property number becomes NONE, whereas an absent field reads as number 0 and
    // therefore as DISPLAY_INFO. The two cases must not be merged.
    EXPECT_EQ(m.operation.property_get_request.property, RVSP_PROPERTY_NONE);
  });
}

TEST(RvspDecode, StreamPackages) {
  decode_message("decode/stream_head_pose", [](const rvsp_message_t& m) {
    // A head pose package comes out with the invalid-operation code but with NO_ERROR inside.
    // Receivers therefore have to read the error as well, because the code alone does not mean
    // that the service reported a failure.
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_INVALID_OPERATION);
    EXPECT_EQ(m.operation.error_signal.invalid_operation.error, RVSP_OP_ERROR_NO_ERROR);
  });
  decode_message("decode/stream_wearable", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_STREAM_PACKAGE);
    EXPECT_EQ(m.operation.stream_package.stream_type, 6u);
    const rvsp_wearable_stream_t& w = m.operation.stream_package.wearable;
    // High half 1 and low half 2 give (1 << 32) | 2. The second timestamp and both counters stay 0
    // because they are not taken from the payload.
    EXPECT_EQ(w.timestamp, INT64_C(0x100000002));
    EXPECT_EQ(w.timestamp_2, 0);  // not decoded
    EXPECT_EQ(w.counter_1, 0u);
    EXPECT_EQ(w.counter_2, 0u);
    EXPECT_TRUE(w.eye_1.validity_1);
    EXPECT_EQ(w.eye_1.vector_1[1], 2.0f);
    EXPECT_EQ(w.eye_1.vector_2[2], 6.0f);
    EXPECT_EQ(w.eye_1.value_3, 0.5f);
    EXPECT_FALSE(w.eye_1.validity_4);  // not decoded
    EXPECT_EQ(w.eye_1.value_4, 0.0f);
    EXPECT_TRUE(w.eye_1.validity_5);
    EXPECT_EQ(w.eye_1.point_5[1], 0.75f);
    // The second eye stays invalid while the first is filled, which would reveal a mix-up of the
    // two.
    EXPECT_FALSE(w.eye_2.validity_1);
    EXPECT_FALSE(w.validity_1);
    EXPECT_TRUE(w.validity_2);
    EXPECT_EQ(w.vector_2[0], -1.0f);
  });
  decode_message("decode/stream_advanced_gaze", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_STREAM_PACKAGE);
    EXPECT_EQ(m.operation.stream_package.stream_type, 8u);
    const rvsp_advanced_gaze_stream_t& g = m.operation.stream_package.advanced_gaze;
    // A high half of 0 with a low half of all ones must stay 4294967295. The second timestamp has
    // ones in both halves and is rightly -1, so the pair separates correct joining from sign
    // extension.
    EXPECT_EQ(g.timestamp, INT64_C(0xFFFFFFFF));
    EXPECT_EQ(g.timestamp_2, -1);
    // Here only the second eye is valid, the reverse of the wearable case, so both directions of a
    // swap would be noticed.
    EXPECT_FALSE(g.eye_1.validity_1);
    EXPECT_TRUE(g.eye_2.validity_1);
    EXPECT_EQ(g.eye_2.vector_1a[0], 1.0f);
    EXPECT_EQ(g.eye_2.vector_1b[1], 2.0f);
    EXPECT_EQ(g.eye_2.vector_2[2], 3.0f);
    EXPECT_EQ(g.eye_2.point_2[1], 5.0f);
    EXPECT_EQ(g.eye_2.vector_3[0], 6.0f);
    EXPECT_TRUE(g.eye_2.validity_4);
    EXPECT_EQ(g.eye_2.value_4, 7.0f);
  });
}
