// Frames written out word by word from the protocol's tables: our writer must
// produce exactly these bytes and our reader must read them back.
#include <gtest/gtest.h>

#include <cstring>

#include "hxp_test_support.h"

using namespace hxp_test;

namespace {

// Checks both directions against the same bytes, so an error that writer and reader share still
// shows up. Blobs in read_back point into keep, which therefore has to outlive their use. A failed
// ASSERT leaves only this helper; the calling test carries on.
void expect_writes_and_reads(const hxp_message_t& m, const bytes& golden, hxp_message_t* read_back, bytes* keep) {
  bytes written;
  ASSERT_EQ(serialize(m, &written), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(written, golden);
  uint64_t consumed = 0;
  ASSERT_EQ(deserialize(golden, read_back, &consumed, keep), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(consumed, golden.size());
}

TEST(GoldenFrame, ClearedMessage) {
  hxp_message_t m;
  ASSERT_EQ(hxp_message_clear(&m), HXP_ERROR_NO_ERROR);
  // Read as blocks: {12, 0, 0} holds its size in bytes, the transaction id and the operation; {8,
  // 0} holds its size and the error. Each is followed by 4, the length of an empty data stream,
  // and the last 0 closes the payload. These 8 words are 32 bytes, and frame() puts a 12-byte
  // header before them, which gives 44.
  bytes golden = frame({12, 0, 0, 4, 8, 0, 4, 0});
  ASSERT_EQ(golden.size(), 44u);
  hxp_message_t r;
  bytes keep;
  expect_writes_and_reads(m, golden, &r, &keep);
  EXPECT_EQ(r.operation_enum, HXP_OPERATION_ENUM_INVALID_OPERATION);
  EXPECT_EQ(r.operation_union.invalid_operation.error, 0u);
}

TEST(GoldenFrame, GazePoint) {
  hxp_message_t m{};
  m.transaction_id = 7;
  m.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_GAZE_POINT;
  hxp_stream_gaze_point_t& g = m.operation_union.stream_package.stream_union.gaze_point;
  // The two halves differ, so swapping them would show: the high half 1 travels before the low
  // half 2.
  g.timestamp_us = (int64_t{1} << 32) + 2;
  g.validity = true;
  g.position = {0.5f, 0.25f};
  // Operation 1 is the stream package, and the block {8, 3} names the gaze point stream. The
  // stream's own block has six words, 24 bytes: its size, the timestamp halves 1 and 2, the
  // validity, then 0.5 and 0.25 as float bits.
  bytes golden = frame({12, 7, 1, 4, 8, 3, 4, 24, 1, 2, 1, 0x3f000000, 0x3e800000, 4, 0});
  hxp_message_t r;
  bytes keep;
  expect_writes_and_reads(m, golden, &r, &keep);
  const hxp_stream_gaze_point_t& rg = r.operation_union.stream_package.stream_union.gaze_point;
  EXPECT_EQ(r.transaction_id, 7u);
  EXPECT_EQ(r.operation_union.stream_package.stream_enum, uint32_t{HXP_STREAM_ENUM_GAZE_POINT});
  EXPECT_EQ(rg.timestamp_us, (int64_t{1} << 32) + 2);
  EXPECT_TRUE(rg.validity);
  EXPECT_EQ(rg.position.x, 0.5f);
  EXPECT_EQ(rg.position.y, 0.25f);
}

TEST(GoldenFrame, TimestampGetRequestAndResponse) {
  hxp_message_t q{};
  q.transaction_id = 5;
  q.operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
  q.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_TIMESTAMP_GET;
  hxp_message_t r;
  bytes keep;
  // The command has no arguments but still gets a block, which holds nothing except its own size,
  // 4.
  expect_writes_and_reads(q, frame({12, 5, 9, 4, 8, 22, 4, 4, 4, 0}), &r, &keep);
  EXPECT_EQ(r.operation_union.command_request.command_enum, uint32_t{HXP_COMMAND_ENUM_TIMESTAMP_GET});

  hxp_message_t a{};
  a.transaction_id = 5;
  a.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  a.operation_union.command_response.error = HXP_ERROR_ENUM_NO_ERROR;
  a.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_TIMESTAMP_GET;
  a.operation_union.command_response.command_union.timestamp_us = 0x0000000123456789;
  // A response puts the error before the command, so its second block is {12, 0, 22} where the
  // request has {8, 22}. The timestamp is split into 0x1 and 0x23456789.
  expect_writes_and_reads(a, frame({12, 5, 10, 4, 12, 0, 22, 4, 12, 0x1, 0x23456789, 4, 0}), &r, &keep);
  EXPECT_EQ(r.operation_union.command_response.command_union.timestamp_us, 0x0000000123456789);
}

TEST(GoldenFrame, ConnectRequestWithUtf16Blobs) {
  const std::u16string dir = u"\\Games\\x\\";  // 18 bytes, padded to 20
  const std::u16string name = u"game";         // 8 bytes
  hxp_message_t m{};
  m.transaction_id = 1;
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
  m.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_DEVICE_CONNECT;
  hxp_connect_request_t& c = m.operation_union.command_request.command_union.device_connect;
  c.subscription_client_id = 42;
  const uint32_t version[4] = {1, 2, 3, 4};
  std::memcpy(c.client_api_version, version, sizeof version);
  c.process_info.id = 4321;
  // Blob sizes are in bytes, two for each UTF-16 unit, and leave out the terminating NUL.
  c.process_directory = {dir.data(), dir.size() * 2};
  c.process_file_name = {name.data(), name.size() * 2};
  c.field_of_use = 2;

  words payload{12, 1, 9, 4, 8, 1, 4};
  // Sixteen words make 64 bytes. The directory's reference is {18, 4}: its unpadded size, and the
  // first offset after the length word. It fills 20 bytes with padding, so the name's reference is
  // {8, 24}.
  append(payload, {64, 42, 0, 0, 0, 0, 1, 2, 3, 4, 18, 4, 8, 24, 4321, 2});
  // The stream's length: 4 for this word, 20 for the padded directory and 8 for the name.
  append(payload, {32});
  append(payload, utf16_words(dir));
  append(payload, utf16_words(name));
  payload.push_back(0);
  hxp_message_t r;
  bytes keep;
  expect_writes_and_reads(m, frame(payload), &r, &keep);

  const hxp_connect_request_t& rc = r.operation_union.command_request.command_union.device_connect;
  EXPECT_EQ(rc.subscription_client_id, 42u);
  EXPECT_EQ(rc.client_api_version[3], 4u);
  EXPECT_EQ(rc.process_info.id, 4321u);
  EXPECT_EQ(rc.field_of_use, 2u);
  // The reader gives back 18 bytes, without the two bytes of padding.
  ASSERT_EQ(rc.process_directory.size, 18u);
  EXPECT_EQ(std::memcmp(rc.process_directory.data, dir.data(), 18), 0);
  ASSERT_EQ(rc.process_file_name.size, 8u);
  EXPECT_EQ(std::memcmp(rc.process_file_name.data, name.data(), 8), 0);
  // The blobs point into the received bytes.
  EXPECT_GE(static_cast<const uint8_t*>(rc.process_directory.data), keep.data());
  EXPECT_LT(static_cast<const uint8_t*>(rc.process_file_name.data), keep.data() + keep.size());
}

// Every text is different, so texts written or read in the wrong order would not match. The lists
// differ in length and one is empty, which makes each offset in the golden block depend on what
// was written before it.
hxp_message_t connect_answer() {
  hxp_message_t m{};
  m.transaction_id = 3;
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  m.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_DEVICE_CONNECT;
  hxp_connect_response_t& a = m.operation_union.command_response.command_union.device_connect;
  std::strcpy(a.build_version, "1.2");
  a.readable_properties = {{1, 8}, 2};
  a.writable_properties = {{8}, 1};
  a.notifiable_properties = {{}, 0};
  a.enumerable_properties = {{9}, 1};
  a.supported_streams = {{3, 29}, 2};
  a.supported_commands = {{1, 22}, 2};
  a.supported_compound_streams.count = 1;
  // Compound stream 1 is made of two streams, 12 and 13.
  a.supported_compound_streams.entries[0] = {1, {12, 13}, 2};
  const char* texts[] = {"A", "B", "C", "D", "E"};
  for (int i = 0; i < 5; ++i) std::strcpy(a.device_info[i], texts[i]);
  const char* ext[] = {"F", "G", "H", "I"};
  for (int i = 0; i < 4; ++i) std::strcpy(a.device_info_ext[i], ext[i]);
  std::strcpy(a.device_info_internal[0], "J");
  std::strcpy(a.device_info_internal[1], "K");
  a.geometry_mounting = {-1, 1.5f, 10.0f, {1, 2, 3}, {4, 5, 6}};
  return m;
}

TEST(GoldenFrame, ConnectAnswerWithSevenLists) {
  words payload{12, 3, 10, 4, 12, 0, 1, 4};
  // Block: build version, flag, the seven list references, texts 1 to 5,
  // texts 10 and 11, geometry, five reserved words, texts 6 to 9.
  append(payload,
         {168,    4,      0,      2,      8,      1,  16, 0,  20, 1,  20,          2,         24,         2,
          32,     1,      40,     60,     64,     68, 72, 76, 80, 84, 0xffffffffu, f32(1.5f), f32(10.0f), f32(1),
          f32(2), f32(3), f32(4), f32(5), f32(6), 0,  0,  0,  0,  0,  88,          92,        96,         100});
  // 8 words for the two leading blocks with their streams, and 42 words, or 168 bytes, for this
  // block.
  ASSERT_EQ(payload.size(), 8u + 42u);
  // The eleven one-letter texts take 4 bytes each from offset 60, so the stream ends at 104.
  append(payload, {104});
  append(payload, text_words("1.2"));
  // The lists stand one after the other without counts, which are in the block. The compound entry
  // 1, 2, 52 is followed by its streams 12 and 13, and its offset 52 counts from the start of the
  // same data stream.
  append(payload, {1, 8, 8, 9, 3, 29, 1, 22, 1, 2, 52, 12, 13});
  for (const char* t : {"A", "B", "C", "D", "E", "J", "K", "F", "G", "H", "I"}) append(payload, text_words(t));
  payload.push_back(0);

  hxp_message_t r;
  bytes keep;
  expect_writes_and_reads(connect_answer(), frame(payload), &r, &keep);
  const hxp_connect_response_t& a = r.operation_union.command_response.command_union.device_connect;
  EXPECT_STREQ(a.build_version, "1.2");
  EXPECT_FALSE(a.fw_upgrading);
  EXPECT_EQ(a.readable_properties.count, 2);
  EXPECT_EQ(a.readable_properties.values[1], 8u);
  EXPECT_EQ(a.notifiable_properties.count, 0);
  EXPECT_EQ(a.supported_streams.values[1], 29u);
  EXPECT_EQ(a.supported_commands.values[1], 22u);
  ASSERT_EQ(a.supported_compound_streams.count, 1);
  EXPECT_EQ(a.supported_compound_streams.entries[0].compound_stream, 1u);
  EXPECT_EQ(a.supported_compound_streams.entries[0].stream_count, 2);
  EXPECT_EQ(a.supported_compound_streams.entries[0].streams[1], 13u);
  EXPECT_STREQ(a.device_info[4], "E");
  EXPECT_STREQ(a.device_info_ext[3], "I");
  EXPECT_STREQ(a.device_info_internal[1], "K");
  EXPECT_EQ(a.geometry_mounting.int_value, -1);
  EXPECT_EQ(a.geometry_mounting.offset_after_tilt_mm.z, 6.0f);
}

// The property travels and is read back even though the response carries an error.
TEST(GoldenFrame, DisplayAreaCornersInOrder) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE;
  m.operation_union.property_get_response.error = HXP_ERROR_ENUM_NOT_AVAILABLE;
  m.operation_union.property_get_response.property_enum = HXP_PROPERTY_ENUM_DISPLAY_AREA;
  m.operation_union.property_get_response.property_union.display_area = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // In {12, 11, 1} the 11 is the error and the 1 the property. The property's block is 40 bytes:
  // its size word and nine floats, corner after corner.
  words payload{12, 0, 6, 4, 12, 11, 1, 4, 40};
  for (int i = 1; i <= 9; ++i) payload.push_back(f32(float(i)));
  append(payload, {4, 0});
  hxp_message_t r;
  bytes keep;
  expect_writes_and_reads(m, frame(payload), &r, &keep);
  EXPECT_EQ(r.operation_union.property_get_response.error, uint32_t{HXP_ERROR_ENUM_NOT_AVAILABLE});
  EXPECT_EQ(r.operation_union.property_get_response.property_union.display_area.bottom_left_mm.x, 7.0f);
}

TEST(GoldenFrame, TwoFramesBackToBackParseOneAtATime) {
  bytes first = frame({12, 0, 0, 4, 8, 0, 4, 0});
  bytes both = first;
  // Operation 5 asks for property 11. Unlike a command request without arguments, it has no
  // further block after the one that names the property.
  bytes second = frame({12, 9, 5, 4, 8, 11, 4, 0});
  both.insert(both.end(), second.begin(), second.end());
  hxp_message_t m;
  uint64_t consumed = 0;
  bytes keep;
  ASSERT_EQ(deserialize(both, &m, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(consumed, first.size());
  // The second frame is parsed from a copy that starts at the consumed count, so a wrong count
  // would leave the reader in the middle of a frame.
  ASSERT_EQ(deserialize(bytes(both.begin() + static_cast<long>(consumed), both.end()), &m, &consumed, &keep),
            HXP_ERROR_NO_ERROR);
  EXPECT_EQ(m.transaction_id, 9u);
  EXPECT_EQ(m.operation_enum, uint32_t{HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST});
  EXPECT_EQ(m.operation_union.property_get_request.property_enum, uint32_t{HXP_PROPERTY_ENUM_USER_PRESENCE});
}

// Four blocks instead of three: after the command's block {12, 0, 5} comes {8, 11}, which names
// the property, and then the property's own block {16, 1, 5, 2} with the timestamp halves and the
// status.
TEST(GoldenFrame, NotificationStartResponseCarriesThePropertyBlock) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  m.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START;
  hxp_notification_start_response_t& n = m.operation_union.command_response.command_union.notification_start;
  n.property_enum = HXP_PROPERTY_ENUM_USER_PRESENCE;
  // The timestamp is above 32 bits, so losing its high half would show.
  n.property_union.user_presence = {0x100000005, 2};
  hxp_message_t r;
  bytes keep;
  expect_writes_and_reads(m, frame({12, 0, 10, 4, 12, 0, 5, 4, 8, 11, 4, 16, 1, 5, 2, 4, 0}), &r, &keep);
  const hxp_notification_start_response_t& rn = r.operation_union.command_response.command_union.notification_start;
  EXPECT_EQ(rn.property_union.user_presence.timestamp_us, 0x100000005);
  EXPECT_EQ(rn.property_union.user_presence.status, 2u);
}

}  // namespace
