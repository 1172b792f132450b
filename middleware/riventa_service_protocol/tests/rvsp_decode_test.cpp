// Decoding payloads that the schema compiler built from JSON, independently
// of our writers, into rvsp_message_t.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "rvsp/rvsp.h"
#include "rvsp_test_support.h"

using namespace rvsp_test;

namespace {

void decode_json(const std::string& json, const std::function<void(const rvsp_message_t&)>& check) {
  SCOPED_TRACE(json);
  decode_one(json_to_payload(json), check);
}

}  // namespace

TEST(RvspDecode, InitializeRequest) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  decode_json(R"({"request_number": 3, "operation_type": "request_initialize",
                  "operation": {"client_name": "kavisto game", "subscription_client_id": -2}})",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.request_number, 3u);
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_INITIALIZE);
                ASSERT_NE(m.operation.request_initialize.client_name, nullptr);
                EXPECT_STREQ(m.operation.request_initialize.client_name, "kavisto game");
                EXPECT_EQ(m.operation.request_initialize.subscription_client_id, 0xFFFFFFFEu);
              });
  decode_json(R"({"operation_type": "request_initialize", "operation": {}})", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_INITIALIZE);
    EXPECT_EQ(m.operation.request_initialize.client_name, nullptr);
  });
}

TEST(RvspDecode, DisplayInformationAnswer) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  decode_json(R"({"request_number": 12, "operation_type": "response_get_display_info",
                  "operation": {"display_name": "\\\\?\\DISPLAY#ABC1234#5&1&UID4352", "width": 1920,
                                "height": -1}})",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.request_number, 12u);
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO);
                const rvsp_response_get_display_info_t& d = m.operation.response_get_display_info;
                EXPECT_EQ(d.error, RVSP_OP_ERROR_NO_ERROR);
                EXPECT_STREQ(d.display_name, "\\\\?\\DISPLAY#ABC1234#5&1&UID4352");
                EXPECT_EQ(d.width, 1920u);
                EXPECT_EQ(d.height, 0xFFFFFFFFu);
              });
}

TEST(RvspDecode, StatisticsMessageWithTextsCutTo255) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  const std::string long_value(300, 'q');
  decode_json(R"({"request_number": 40, "operation_type": "request_send_statistics",
                  "operation": {"name": "feature_used", "value": ")" +
                  long_value + "\"}}",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_SEND_STATISTICS);
                EXPECT_STREQ(m.operation.request_send_statistics.name, "feature_used");
                EXPECT_EQ(std::string(m.operation.request_send_statistics.value), std::string(255, 'q'));
                // the rest of each array is zero
                const char* name = m.operation.request_send_statistics.name;
                for (size_t i = std::strlen(name); i < 256; ++i) ASSERT_EQ(name[i], 0);
              });
  decode_json(R"({"operation_type": "request_send_statistics", "operation": {}})", [](const rvsp_message_t& m) {
    EXPECT_STREQ(m.operation.request_send_statistics.name, "");
    EXPECT_STREQ(m.operation.request_send_statistics.value, "");
  });
}

TEST(RvspDecode, ErrorAnswers) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  struct error_case {
    std::string json;
    rvsp_operation_type_t code;
    rvsp_op_error_t error;
  } cases[] = {
      {R"({"request_number": 2, "operation_type": "invalid_operation",
           "operation": {"error": "unknown_operation"}})",
       RVSP_OPERATION_TYPE_INVALID_OPERATION, RVSP_OP_ERROR_UNKNOWN_OPERATION},
      {R"({"operation_type": "invalid_operation", "operation": {"error": 9}})", RVSP_OPERATION_TYPE_INVALID_OPERATION,
       RVSP_OP_ERROR_INTERNAL},
      {R"({"operation_type": "response_send_statistics", "operation": {"error": "operation_failed"}})",
       RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS, RVSP_OP_ERROR_OPERATION_FAILED},
      {R"({"operation_type": "response_get_display_info", "operation": {"error": -3}})",
       RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO, RVSP_OP_ERROR_INTERNAL},
      {R"({"operation_type": "response_head_pose_v2_start", "operation": {"error": "already_subscribed"}})",
       RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_START, RVSP_OP_ERROR_ALREADY_SUBSCRIBED},
      {R"({"operation_type": "response_head_pose_v2_stop", "operation": {"error": "not_subscribed"}})",
       RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_STOP, RVSP_OP_ERROR_NOT_SUBSCRIBED},
      {R"({"operation_type": "response_device_list_changes_stop", "operation": {"error": "connection_failed"}})",
       RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP, RVSP_OP_ERROR_CONNECTION_FAILED},
  };
  for (const error_case& c : cases) {
    decode_json(c.json, [&](const rvsp_message_t& m) {
      EXPECT_EQ(m.operation_type, c.code);
      // Every error-only member holds its error first.
      rvsp_op_error_t error;
      std::memcpy(&error, &m.operation, sizeof error);
      EXPECT_EQ(error, c.error);
    });
  }
}

TEST(RvspDecode, MessageWithoutOperationHasCodeZero) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  decode_json(R"({"request_number": 5})", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.request_number, 5u);
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_NONE);
  });
  decode_json(R"({})", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.request_number, 0u);
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_NONE);
  });
}

TEST(RvspDecode, MembersThatAreOnlyVerifiedHaveCodeZero) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  for (const char* json : {
           R"({"operation_type": "InvalidOperationSignal", "operation": {"error": 4}})",
           R"({"operation_type": "ServiceMessage", "operation": {"payload_type": "DeviceListResponse",
               "payload": {"devices": [{"url": "x", "capabilities": {"list_1": [1, 2]},
                                        "texts": {"text_8": "t"}}]}}})",
           R"({"operation_type": "PropertyNotification", "operation": {"property_type": "PropertyDisplayInfo",
               "property": {"name": "n"}}})",
           R"({"operation_type": "PropertyEnumerationRequest", "operation": {"property": 1}})",
           R"({"operation_type": "PropertyEnumerationResponse", "operation": {"entries": [
               {"property_type": "PropertyDisplayArea", "property": {"corner_1": {"x": 1}}}]}})",
       }) {
    decode_json(json, [](const rvsp_message_t& m) {
      EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_NONE);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(&m.operation);
      for (size_t i = 0; i < sizeof m.operation; ++i) ASSERT_EQ(p[i], 0) << i;
    });
  }
}

TEST(RvspDecode, InitializeAnswerCapabilities) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  decode_json(R"({"operation_type": "response_initialize", "operation": {"error": "no_error",
      "capability_1": true, "capability_2": true, "capability_3": true, "capability_4": true,
      "capability_5": true, "capability_6": true, "capability_7": true, "capability_8": true,
      "capability_9": true, "capability_10": true, "capability_11": true, "capability_12": true,
      "capability_13": true, "capability_14": true, "capability_15": true}})",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE);
                const rvsp_capabilities_t& c = m.operation.response_initialize.capabilities;
                for (uint32_t flag : {c.capability_1, c.capability_2, c.capability_3, c.capability_7, c.capability_8,
                                      c.capability_9, c.capability_10, c.capability_11, c.capability_12,
                                      c.capability_13, c.capability_15}) {
                  EXPECT_EQ(flag, 1u);
                }
                // not decoded
                for (uint32_t flag : {c.capability_4, c.capability_5, c.capability_6, c.capability_14}) {
                  EXPECT_EQ(flag, 0u);
                }
              });
  decode_json(R"({"operation_type": "response_initialize", "operation": {"capability_2": true}})",
              [](const rvsp_message_t& m) {
                const rvsp_capabilities_t& c = m.operation.response_initialize.capabilities;
                EXPECT_EQ(c.capability_1, 0u);
                EXPECT_EQ(c.capability_2, 1u);
                // the record's third flag is capability_15
                uint32_t third;
                std::memcpy(&third, reinterpret_cast<const char*>(&c) + 8, sizeof third);
                EXPECT_EQ(third, 0u);
              });
}

TEST(RvspDecode, HeadPoseBothGenerations) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  // hi 1 and lo -2^31 (an int half) join to 0x1'8000'0000 without sign extension.
  for (const char* member : {"subscription_headpose", "subscription_head_pose_v2"}) {
    const std::string lo = std::string(member) == "subscription_headpose" ? "-2147483648" : "2147483648";
    decode_json(std::string(R"({"operation_type": ")") + member + R"(", "operation": {
        "timestamp_hi": 1, "timestamp_lo": )" + lo + R"(, "position_x": 1.5, "position_y": -2,
        "position_z": 600, "rotation_x": 0.25, "rotation_y": 0.5, "rotation_z": -0.75,
        "rotation_y_validity": "invalid", "rotation_z_validity": 2}})",
                [](const rvsp_message_t& m) {
                  EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_SUBSCRIPTION_HEADPOSE);
                  const rvsp_head_pose_t& h = m.operation.subscription_headpose;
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
  decode_json(R"({"operation_type": "request_head_pose_v2_start", "operation": {}})",
              [](const rvsp_message_t& m) { EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_START); });
  decode_json(R"({"operation_type": "request_head_pose_v2_stop", "operation": {}})",
              [](const rvsp_message_t& m) { EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_STOP); });
}

TEST(RvspDecode, DeviceList) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  const std::string long_url(300, 'u');
  decode_json(R"({"request_number": 7, "operation_type": "response_list_devices", "operation": {
      "error": "no_error", "devices": [
        {"url": ")" + long_url + R"(", "name": "first", "info_1": "i1", "info_2": "i2", "info_3": "i3",
         "info_4": "i4", "kind": 9, "readiness": 9,
         "display": {"name": "panel", "width": 344, "height": 193, "validity": "valid",
                     "rectangle": {"x": -1920, "y": 0, "width": 1920, "height": 1080}}},
        {"name": "second", "kind": "kind_2", "readiness": 3, "display": {"validity": 7}},
        {"name": "third"}]}})",
              [&](const rvsp_message_t& m) {
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_RESPONSE_LIST_DEVICES);
                const rvsp_response_list_devices_t& l = m.operation.response_list_devices;
                ASSERT_EQ(l.device_count, 3u);
                ASSERT_NE(l.devices, nullptr);
                const rvsp_device_info_t& d = l.devices[0];
                EXPECT_EQ(std::string(d.url), std::string(255, 'u'));
                EXPECT_STREQ(d.name, "first");
                EXPECT_STREQ(d.info_4, "i4");
                EXPECT_EQ(d.kind, 0u);
                EXPECT_EQ(d.readiness, 7u);
                EXPECT_STREQ(d.display.name, "panel");
                EXPECT_EQ(d.display.width, 344);
                EXPECT_EQ(d.display.validity, 1u);
                EXPECT_EQ(d.display.rectangle.x, -1920);
                EXPECT_EQ(d.display.rectangle.height, 1080);
                EXPECT_STREQ(l.devices[1].name, "second");
                EXPECT_EQ(l.devices[1].kind, 2u);
                EXPECT_EQ(l.devices[1].readiness, 3u);
                EXPECT_EQ(l.devices[1].display.validity, 0u);
                EXPECT_STREQ(l.devices[2].name, "third");
                EXPECT_STREQ(l.devices[2].url, "");
              });
  decode_json(R"({"operation_type": "response_list_devices", "operation": {"devices": []}})",
              [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.response_list_devices.device_count, 0u); });
  decode_json(R"({"operation_type": "response_list_devices", "operation": {}})",
              [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.response_list_devices.device_count, 0u); });
}

TEST(RvspDecode, Profiles) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  decode_json(R"({"operation_type": "response_list_profiles", "operation": {"profiles": [
      {"name": "one", "correction": 5, "tracked_eyes": 1}, {"name": "two", "correction": 2}]}})",
              [](const rvsp_message_t& m) {
                const rvsp_response_list_profiles_t& l = m.operation.response_list_profiles;
                ASSERT_EQ(l.profile_count, 2u);
                EXPECT_STREQ(l.profiles[0].name, "one");
                EXPECT_EQ(l.profiles[0].correction, 5u);  // taken as received here
                EXPECT_EQ(l.profiles[0].tracked_eyes, 1u);
                EXPECT_EQ(l.profiles[1].correction, 2u);
              });
  for (const char* member : {"response_get_current_profile", "request_set_current_profile"}) {
    decode_json(std::string(R"({"operation_type": ")") + member +
                    R"(", "operation": {"profile": {"name": "cur", "correction": 5, "tracked_eyes": 2}}})",
                [](const rvsp_message_t& m) {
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
  RVSP_NEEDS_SCHEMA_COMPILER();
  struct field_case {
    std::string json;
    std::function<void(const rvsp_message_t&)> check;
  } cases[] = {
      {R"({"operation_type": "request_notify_stream_status",
           "operation": {"started_streams": [0, 15, 3], "stopped_streams": [14]}})",
       [](const rvsp_message_t& m) {
         const rvsp_request_notify_stream_status_t& s = m.operation.request_notify_stream_status;
         ASSERT_EQ(s.started_count, 3u);
         EXPECT_EQ(s.started_streams[0], 0u);
         EXPECT_EQ(s.started_streams[1], 0u);
         EXPECT_EQ(s.started_streams[2], 3u);
         ASSERT_EQ(s.stopped_count, 1u);
         EXPECT_EQ(s.stopped_streams[0], 14u);
       }},
      {R"({"operation_type": "subscription_device_list_change", "operation": {"timestamp_hi": 2,
           "timestamp_lo": 4294967295, "device": "ovren-qlp://one", "change_type": 5, "readiness": 6}})",
       [](const rvsp_message_t& m) {
         const rvsp_subscription_device_list_change_t& c = m.operation.subscription_device_list_change;
         EXPECT_EQ(c.timestamp, INT64_C(0x2FFFFFFFF));
         EXPECT_STREQ(c.device, "ovren-qlp://one");
         EXPECT_EQ(c.change_type, 2u);
         EXPECT_EQ(c.readiness, 6u);
       }},
      {R"({"operation_type": "subscription_gaze_point", "operation": {"validity": 3,
           "timestamp_hi": 4294967295, "timestamp_lo": 4294967295, "x": 0.5, "y": -0.5}})",
       [](const rvsp_message_t& m) {
         const rvsp_subscription_gaze_point_t& g = m.operation.subscription_gaze_point;
         EXPECT_EQ(g.validity, 0u);
         EXPECT_EQ(g.timestamp, -1);
         EXPECT_EQ(g.x, 0.5f);
         EXPECT_EQ(g.y, -0.5f);
       }},
      {R"({"operation_type": "subscription_user_presence", "operation": {"presence": 2}})",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.subscription_user_presence.presence, 2u); }},
      {R"({"operation_type": "subscription_user_presence", "operation": {"presence": 3}})",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.subscription_user_presence.presence, 0u); }},
      {R"({"operation_type": "request_launch_config_tool", "operation": {"config_tool": 9}})",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.request_launch_config_tool.config_tool, 3u); }},
      {R"({"operation_type": "request_launch_config_tool", "operation": {"config_tool": 6}})",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.request_launch_config_tool.config_tool, 6u); }},
      {R"({"operation_type": "request_set_fw_upgrade_allowed", "operation": {"allowed": true}})",
       [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.request_set_fw_upgrade_allowed.allowed, 1u); }},
      {R"({"operation_type": "subscription_wearable", "operation": {"timestamp_lo": 10, "validity_1": "valid",
           "vector_1_x": 1, "vector_1_y": 2, "vector_1_z": 3, "validity_2": 4, "vector_2_z": 6}})",
       [](const rvsp_message_t& m) {
         EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_SUBSCRIPTION_WEARABLE);
         const rvsp_subscription_wearable_t& w = m.operation.subscription_wearable;
         EXPECT_EQ(w.timestamp, 10);
         EXPECT_EQ(w.validity_1, 1u);
         EXPECT_EQ(w.vector_1[2], 3.0f);
         EXPECT_EQ(w.validity_2, 0u);
         EXPECT_EQ(w.vector_2[2], 6.0f);
       }},
  };
  for (const field_case& c : cases) decode_json(c.json, c.check);
}

TEST(RvspDecode, CommandsCarryTheirStream) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  struct command_case {
    std::string json;
    rvsp_operation_type_t code;
    uint32_t command;
    rvsp_stream_t stream;
    rvsp_op_error_t error;
  } cases[] = {
      {R"({"operation_type": "CommandResponse", "operation": {"error": "not_supported",
           "command_type": "CommandStreamStopResponse", "command": {"stream": 0}}})",
       RVSP_OPERATION_TYPE_COMMAND_RESPONSE, 2, 1, RVSP_OP_ERROR_NOT_SUPPORTED},
      {R"({"operation_type": "CommandResponse", "operation": {"command_type": "CommandStreamStartResponse",
           "command": {"stream": 8}}})",
       RVSP_OPERATION_TYPE_COMMAND_RESPONSE, 1, 0, RVSP_OP_ERROR_NO_ERROR},
      {R"({"operation_type": "CommandResponse", "operation": {"error": 12}})", RVSP_OPERATION_TYPE_COMMAND_RESPONSE,
       0, 0, RVSP_OP_ERROR_INTERNAL},
      {R"({"operation_type": "CommandRequest", "operation": {"command_type": "CommandStreamStartRequest",
           "command": {"stream": 7}}})",
       RVSP_OPERATION_TYPE_COMMAND_REQUEST, 1, 8, RVSP_OP_ERROR_NO_ERROR},
      {R"({"operation_type": "CommandRequest", "operation": {"command_type": "CommandConnectRequest",
           "command": {"value": 7}}})",
       RVSP_OPERATION_TYPE_COMMAND_REQUEST, 0, 0, RVSP_OP_ERROR_NO_ERROR},
  };
  for (const command_case& c : cases) {
    decode_json(c.json, [&](const rvsp_message_t& m) { expect_command(m, c.code, c.command, c.stream, c.error); });
  }
}

TEST(RvspDecode, Properties) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  decode_json(R"({"operation_type": "PropertyGetResponse", "operation": {"error": "internal",
      "property_type": "PropertyDisplayArea", "property": {"corner_1": {"x": 1, "y": 2, "z": 3},
      "corner_2": {"x": 4, "y": 5, "z": 6}, "corner_3": {"x": 7, "y": 8, "z": 9}}}})",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_PROPERTY_GET_RESPONSE);
                const rvsp_property_get_response_t& p = m.operation.property_get_response;
                EXPECT_EQ(p.error, RVSP_OP_ERROR_INTERNAL);
                EXPECT_EQ(p.property.kind, RVSP_PROPERTY_DISPLAY_AREA);
                const float expected[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
                EXPECT_EQ(std::memcmp(&p.property.value.display_area, expected, sizeof expected), 0);
              });
  decode_json(R"({"operation_type": "PropertySetRequest", "operation": {"property_type": "PropertyDisplayInfo",
      "property": {"name": "Panel 1", "width": 600, "height": 340}}})",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_PROPERTY_SET_REQUEST);
                const rvsp_property_t& p = m.operation.property_set_request.property;
                EXPECT_EQ(p.kind, RVSP_PROPERTY_DISPLAY_INFO);
                EXPECT_STREQ(p.value.display_info.name, "Panel 1");
                EXPECT_EQ(p.value.display_info.width, 600);
                EXPECT_EQ(p.value.display_info.height, 340);
              });
  decode_json(R"({"operation_type": "PropertySetRequest", "operation": {}})", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation.property_set_request.property.kind, RVSP_PROPERTY_NONE);
  });
  decode_json(R"({"operation_type": "PropertySetResponse", "operation": {"property": "display_area"}})",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_PROPERTY_SET_RESPONSE);
                EXPECT_EQ(m.operation.property_set_response.property, RVSP_PROPERTY_DISPLAY_AREA);
              });
  decode_json(R"({"operation_type": "PropertyGetRequest", "operation": {}})", [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_PROPERTY_GET_REQUEST);
    EXPECT_EQ(m.operation.property_get_request.property, RVSP_PROPERTY_DISPLAY_INFO);  // absent field: wire 0
  });
  decode_json(R"({"operation_type": "PropertyGetRequest", "operation": {"property": 5}})",
              [](const rvsp_message_t& m) { EXPECT_EQ(m.operation.property_get_request.property, RVSP_PROPERTY_NONE); });
}

TEST(RvspDecode, StreamPackages) {
  RVSP_NEEDS_SCHEMA_COMPILER();
  decode_json(R"({"operation_type": "StreamPackage", "operation": {"stream_type": "StreamHeadPose",
      "stream": {"position_validity": 1}}})",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_INVALID_OPERATION);
                EXPECT_EQ(m.operation.error_signal.invalid_operation.error, RVSP_OP_ERROR_NO_ERROR);
              });
  decode_json(R"({"operation_type": "StreamPackage", "operation": {"stream_type": "StreamWearable", "stream": {
      "timestamp": {"hi": 1, "lo": 2}, "timestamp_2": {"hi": 3}, "counter_1": 4, "counter_2": 5,
      "eye_1": {"validity_1": true, "vector_1": {"x": 1, "y": 2, "z": 3}, "validity_2": true,
                "vector_2": {"z": 6}, "validity_3": true, "value_3": 0.5, "validity_4": true, "value_4": 9,
                "validity_5": true, "point_5": {"x": 0.25, "y": 0.75}},
      "validity_2": true, "vector_2": {"x": -1}}}})",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_STREAM_PACKAGE);
                EXPECT_EQ(m.operation.stream_package.stream_type, 6u);
                const rvsp_wearable_stream_t& w = m.operation.stream_package.wearable;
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
                EXPECT_FALSE(w.eye_2.validity_1);
                EXPECT_FALSE(w.validity_1);
                EXPECT_TRUE(w.validity_2);
                EXPECT_EQ(w.vector_2[0], -1.0f);
              });
  decode_json(R"({"operation_type": "StreamPackage", "operation": {"stream_type": "StreamAdvancedGaze", "stream": {
      "timestamp": {"lo": -1}, "timestamp_2": {"hi": -1, "lo": -1},
      "eye_2": {"validity_1": true, "vector_1a": {"x": 1}, "vector_1b": {"y": 2}, "validity_2": true,
                "vector_2": {"z": 3}, "point_2": {"x": 4, "y": 5}, "validity_3": true, "vector_3": {"x": 6},
                "validity_4": true, "value_4": 7}}}})",
              [](const rvsp_message_t& m) {
                EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_STREAM_PACKAGE);
                EXPECT_EQ(m.operation.stream_package.stream_type, 8u);
                const rvsp_advanced_gaze_stream_t& g = m.operation.stream_package.advanced_gaze;
                EXPECT_EQ(g.timestamp, INT64_C(0xFFFFFFFF));
                EXPECT_EQ(g.timestamp_2, -1);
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
