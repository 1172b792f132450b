// Member tables laid out by hand with the field ids of the protocol's tables,
// so the ids are checked against the protocol rather than against our own
// schema file (the schema compiler and our code both read that file, so a
// field declared out of place would pass every other test).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rvsp/rvsp.h"
#include "rvsp_test_support.h"

using namespace rvsp_test;

namespace {

// A field to place in a member table. The raw bits of a one-byte or four-byte field sit in value,
// floats included; a text field uses string instead.
struct hand_field {
  enum kind_t { byte, word, text };
  // Picks the two-byte vtable slot at 4 + 2 * id, whatever place the field has in the list.
  uint16_t id;
  kind_t kind;
  uint32_t value;
  std::string string;
};

hand_field u8_field(uint16_t id, uint8_t v) { return {id, hand_field::byte, v, {}}; }
hand_field u32_field(uint16_t id, uint32_t v) { return {id, hand_field::word, v, {}}; }
// Copies the bits instead of converting the number, so 1.0f becomes 0x3f800000 and put32 can write
// it like an integer.
hand_field f32_field(uint16_t id, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return {id, hand_field::word, v, {}};
}
hand_field text_field(uint16_t id, const std::string& s) { return {id, hand_field::text, 0, s}; }

// Writes the low byte first whatever the host's byte order, as FlatBuffers stores numbers. The
// bytes must already exist, because neither this nor put32 grows the buffer.
void put16(bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A message {request_number, operation_type, operation} whose member table
// holds the given fields: the message's vtable and table as in the
// hand-written payload of the malformed-input tests, then the member's
// vtable, its table (4-byte fields first, then 1-byte fields) and its
// strings.
bytes member_payload(uint8_t type, uint32_t request_number, const std::vector<hand_field>& fields) {
  // Zero fill supplies the padding at 14 and after the type byte at 28. The offset at 24 is filled
  // in later, once the size of the member's vtable is known.
  bytes b(32, 0);
  put32(b, 0, 16);  // root table
  put16(b, 4, 10);  // message vtable: 10 bytes, table of 16
  put16(b, 6, 16);
  put16(b, 8, 4);    // request_number (id 0)
  put16(b, 10, 12);  // operation_type (id 1)
  put16(b, 12, 8);   // operation (id 2)
  put32(b, 16, 12);  // table: its vtable 12 bytes before it
  put32(b, 20, request_number);
  b[28] = type;

  // The vtable needs a slot for every id up to the highest. Ids not given keep a zero slot, which
  // FlatBuffers reads as an absent field. Ids 0, 2, 3 and 15 thus need 16 slots and a vtable of 36
  // bytes.
  uint16_t ids = 0;
  for (const hand_field& f : fields) ids = std::max<uint16_t>(ids, f.id + 1);
  const size_t vtable = 32;
  const size_t vtable_size = 4 + 2u * ids;
  // Rounds up to a multiple of four because the table opens with a four-byte offset. With three
  // ids the vtable is 10 bytes and ends at 42, so the table starts at 44.
  const size_t table = (vtable + vtable_size + 3) & ~size_t{3};
  std::vector<size_t> at(fields.size());
  // Places count from the table start, whose first four bytes are its offset to the vtable. Giving
  // out the four-byte fields first keeps them aligned without gaps: one word and three bytes land
  // at 4, 8, 9 and 10, and the table size rounds from 11 up to 12.
  size_t end = 4;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].kind != hand_field::byte) at[i] = end, end += 4;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].kind == hand_field::byte) at[i] = end, end += 1;
  const size_t table_size = (end + 3) & ~size_t{3};
  b.resize(table + table_size, 0);
  put16(b, vtable, static_cast<uint16_t>(vtable_size));
  put16(b, vtable + 2, static_cast<uint16_t>(table_size));
  put32(b, table, static_cast<uint32_t>(table - vtable));
  put32(b, 24, static_cast<uint32_t>(table - 24));
  for (size_t i = 0; i < fields.size(); ++i) {
    const hand_field& f = fields[i];
    put16(b, vtable + 4 + 2u * f.id, static_cast<uint16_t>(at[i]));
    const size_t place = table + at[i];
    if (f.kind == hand_field::byte) {
      b[place] = static_cast<uint8_t>(f.value);
    } else if (f.kind == hand_field::word) {
      put32(b, place, f.value);
    } else {
      // Strings go at the end of the buffer. Growing it may move the storage, so positions are
      // kept as indexes and not as pointers.
      const size_t string = b.size();
      // Length, characters and a terminator, rounded up to four: "LG" takes 4 + 2 + 1 = 7 bytes,
      // so 8 are added. The zero fill writes the terminator, which the length does not count.
      b.resize(string + ((4 + f.string.size() + 1 + 3) & ~size_t{3}), 0);
      put32(b, string, static_cast<uint32_t>(f.string.size()));
      std::memcpy(b.data() + string + 4, f.string.data(), f.string.size());
      put32(b, place, static_cast<uint32_t>(string - place));
    }
  }
  return b;
}

TEST(RvspFieldIds, DisplayInformationAnswer) {
  // 0 error, 1 display_name, 2 width, 3 height.
  decode_one(member_payload(10, 7, {u32_field(0, 3), text_field(1, "LG"), u32_field(2, 640), u32_field(3, 480)}),
             [](const rvsp_message_t& m) {
               EXPECT_EQ(m.request_number, 7u);
               ASSERT_EQ(m.operation_type, RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO);
               const rvsp_response_get_display_info_t& d = m.operation.response_get_display_info;
               EXPECT_EQ(d.error, RVSP_OP_ERROR_CONNECTION_FAILED);
               EXPECT_STREQ(d.display_name, "LG");
               EXPECT_EQ(d.width, 640u);
               EXPECT_EQ(d.height, 480u);
             });
}

TEST(RvspFieldIds, InitializeAnswerCapabilities) {
  // 0 error; capability_n has id n.
  decode_one(member_payload(3, 1, {u32_field(0, 2), u8_field(2, 1), u8_field(3, 1), u8_field(15, 1)}),
             [](const rvsp_message_t& m) {
               ASSERT_EQ(m.operation_type, RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE);
               EXPECT_EQ(m.operation.response_initialize.error, RVSP_OP_ERROR_NOT_SUPPORTED);
               const rvsp_capabilities_t& c = m.operation.response_initialize.capabilities;
               // Ids 1 and 7 were left out and read 0. With 2 and 3 set beside the missing 1, a
               // shift of one place would show.
               EXPECT_EQ(c.capability_1, 0u);
               EXPECT_EQ(c.capability_2, 1u);
               EXPECT_EQ(c.capability_3, 1u);
               EXPECT_EQ(c.capability_7, 0u);
               EXPECT_EQ(c.capability_15, 1u);
             });
}

TEST(RvspFieldIds, InitializeRequest) {
  // 0 client_name, 1 subscription_client_id.
  decode_one(member_payload(2, 4, {text_field(0, "game"), u32_field(1, 0x1234)}), [](const rvsp_message_t& m) {
    ASSERT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_INITIALIZE);
    EXPECT_STREQ(m.operation.request_initialize.client_name, "game");
    EXPECT_EQ(m.operation.request_initialize.subscription_client_id, 0x1234u);
  });
}

TEST(RvspFieldIds, HeadPoseOfBothGenerations) {
  // 0 and 1 the time-stamp halves, 2 to 4 position, 5 to 7 rotation, 8 to
  // 11 the validities (absent ones read 1).
  const std::vector<hand_field> fields = {
      u32_field(0, 1),    u32_field(1, 0x80000002u), f32_field(2, 1.0f), f32_field(3, 2.0f), f32_field(4, 3.0f),
      f32_field(5, 4.0f), f32_field(6, 5.0f),        f32_field(7, 6.0f), u32_field(8, 0),    u32_field(10, 0)};
  for (uint8_t type : {8, 49}) {
    SCOPED_TRACE(int{type});
    decode_one(member_payload(type, 2, fields), [](const rvsp_message_t& m) {
      ASSERT_EQ(m.operation_type, RVSP_OPERATION_TYPE_SUBSCRIPTION_HEADPOSE);
      const rvsp_head_pose_t& h = m.operation.subscription_headpose;
      // The high half comes first. The low half has its top bit set, so widening it as a signed
      // number would fill the upper 32 bits with ones; the expected result is 0x180000002.
      EXPECT_EQ(h.timestamp, (int64_t{1} << 32) | 0x80000002);
      EXPECT_EQ(h.position[0], 1.0f);
      EXPECT_EQ(h.position[2], 3.0f);
      EXPECT_EQ(h.rotation[0], 4.0f);
      EXPECT_EQ(h.rotation[2], 6.0f);
      // Ids 8 to 11 map to the position validity and then the three rotation validities. Of these,
      // 8 and 10 are sent as 0, so the first and last rotation values come from the default.
      EXPECT_EQ(h.position_validity, 0);
      EXPECT_EQ(h.rotation_validity[0], 1);
      EXPECT_EQ(h.rotation_validity[1], 0);
      EXPECT_EQ(h.rotation_validity[2], 1);
    });
  }
}

TEST(RvspFieldIds, GazePoint) {
  // 0 validity, 1 and 2 the time-stamp halves, 3 x, 4 y.
  decode_one(member_payload(
                 15, 3, {u32_field(0, 1), u32_field(1, 5), u32_field(2, 6), f32_field(3, 0.5f), f32_field(4, 0.25f)}),
             [](const rvsp_message_t& m) {
               ASSERT_EQ(m.operation_type, RVSP_OPERATION_TYPE_SUBSCRIPTION_GAZE_POINT);
               const rvsp_subscription_gaze_point_t& g = m.operation.subscription_gaze_point;
               EXPECT_EQ(g.validity, 1u);
               // Here validity takes id 0, so the halves sit one id later than in the head pose; 5
               // and 6 join to 21474836486.
               EXPECT_EQ(g.timestamp, (int64_t{5} << 32) | 6);
               EXPECT_EQ(g.x, 0.5f);
               EXPECT_EQ(g.y, 0.25f);
             });
}

TEST(RvspFieldIds, DeviceListChangeAndStatistics) {
  // 0 and 1 the time-stamp halves, 2 device, 3 change_type, 4 readiness.
  decode_one(
      member_payload(37, 0, {u32_field(0, 0), u32_field(1, 9), text_field(2, "dev"), u32_field(3, 1), u32_field(4, 5)}),
      [](const rvsp_message_t& m) {
        ASSERT_EQ(m.operation_type, RVSP_OPERATION_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE);
        const rvsp_subscription_device_list_change_t& c = m.operation.subscription_device_list_change;
        EXPECT_EQ(c.timestamp, 9);
        EXPECT_STREQ(c.device, "dev");
        EXPECT_EQ(c.change_type, 1u);
        EXPECT_EQ(c.readiness, 5u);
      });
  // 0 name, 1 value.
  decode_one(member_payload(50, 6, {text_field(0, "name"), text_field(1, "value")}), [](const rvsp_message_t& m) {
    ASSERT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_SEND_STATISTICS);
    EXPECT_STREQ(m.operation.request_send_statistics.name, "name");
    EXPECT_STREQ(m.operation.request_send_statistics.value, "value");
  });
}

// allowed is a single byte and config_tool a four-byte word, so the two cases also check the field
// widths. The lone byte ends at 5 and its table is rounded up to 8.
TEST(RvspFieldIds, FirmwareAndConfigurationToolRequests) {
  // 0 allowed.
  decode_one(member_payload(38, 1, {u8_field(0, 1)}), [](const rvsp_message_t& m) {
    ASSERT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_SET_FW_UPGRADE_ALLOWED);
    EXPECT_EQ(m.operation.request_set_fw_upgrade_allowed.allowed, 1u);
  });
  // 0 config_tool.
  decode_one(member_payload(18, 1, {u32_field(0, 6)}), [](const rvsp_message_t& m) {
    ASSERT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_LAUNCH_CONFIG_TOOL);
    EXPECT_EQ(m.operation.request_launch_config_tool.config_tool, 6u);
  });
}

}  // namespace
