// Buffer sizes, the clamps readers and writers apply, and the failures the
// codec reports in its log.
#include <gtest/gtest.h>

#include <string>

#include "hxp_test_support.h"

using namespace hxp_test;

namespace {

// Starts a payload: the message block with the operation, its stream, the operation block `op` and
// its stream. Sizes are in bytes and count their own word, so an empty stream is the single word
// 4. The caller gives `op` with its size in front, as in {8, id}, and still has to append the
// record and the closing word 0.
words head(uint32_t operation, const words& op) {
  words w{12, 0, operation, 4};
  append(w, op);
  w.push_back(4);
  return w;
}

words with(words w, const words& more) {
  append(w, more);
  return w;
}

hxp_message_t gaze_message() {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_GAZE_POINT;
  return m;
}

// For frames that must parse: a failure is recorded here and the caller's checks still run. `keep`
// belongs to the caller, so it lives on beside the returned message.
hxp_message_t parse(const bytes& in, bytes* keep) {
  hxp_message_t m;
  uint64_t consumed;
  EXPECT_EQ(deserialize(in, &m, &consumed, keep), HXP_ERROR_NO_ERROR);
  return m;
}

TEST(Limits, FrameNeedsFourSpareBytes) {
  log_capture log;
  hxp_message_t m = gaze_message();
  // Header 12, message 12 + 4, operation 8 + 4, record 24 + 4, closing word 4: 72 bytes. The
  // record's 24 are its size word, a 64-bit timestamp, a validity word and two floats.
  const uint64_t frame_size = 72;
  // Runs from 71 to 76. Capacities 72 to 75 would hold the frame itself and are still refused; 76
  // is the first that passes.
  for (uint64_t capacity = frame_size - 1; capacity <= frame_size + 4; ++capacity) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> buffer(capacity);
    // A failed call has to leave this value as it is.
    uint64_t out = 12345;
    hxp_error_t e = hxp_serialize(&log.context, &m, capacity, buffer.data(), &out);
    if (capacity < frame_size + 4) {
      EXPECT_EQ(e, HXP_ERROR_BUFFER_TOO_SMALL);
      EXPECT_EQ(out, 12345u);
    } else {
      EXPECT_EQ(e, HXP_ERROR_NO_ERROR);
      EXPECT_EQ(out, frame_size);
    }
  }
  // One byte short of the 12-byte header plus the four spare bytes.
  std::vector<uint8_t> small(15);
  uint64_t out = 0;
  EXPECT_EQ(hxp_serialize(&log.context, &m, 15, small.data(), &out), HXP_ERROR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(log.lines.empty());
}

TEST(Limits, ImageCollectionCountsAreClamped) {
  // Word 9 is the count of the first array and word 10 its offset, counted from the start of the
  // stream, so 4 is the place right behind the stream's size word.
  words block{80, 0, 1, 0, 0, 0, 0, 0, 0, 12, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Twelve entries of nine floats, 36 bytes each, give 4 + 432 = 436 bytes. Each float holds its
  // running number, so row 9, column 8 is 9 * 9 + 8 = 89.
  words stream{4 + 12 * 36};
  for (uint32_t i = 0; i < 12 * 9; ++i) stream.push_back(f32(float(i)));
  append(block, stream);
  block.push_back(0);
  bytes keep;
  hxp_message_t m = parse(frame(with(head(1, {8, HXP_STREAM_ENUM_IMAGE_COLLECTION}), block)), &keep);
  const hxp_stream_image_collection_t& r = m.operation_union.stream_package.stream_union.image_collection;
  EXPECT_EQ(r.first_count, 10);
  EXPECT_EQ(r.first[9][8], 89.0f);
  EXPECT_EQ(r.second_count, 0);

  hxp_message_t w = m;
  // A record whose count is already past the limit must still be written without an error and come
  // back with 10.
  w.operation_union.stream_package.stream_union.image_collection.first_count = 12;
  bytes out;
  ASSERT_EQ(serialize(w, &out), HXP_ERROR_NO_ERROR);
  m = parse(out, &keep);
  EXPECT_EQ(m.operation_union.stream_package.stream_union.image_collection.first_count, 10);
}

TEST(Limits, StimulusPointsCarryThirtyTwoSlots) {
  // Size word 4, count 4 and 32 slots of 36 bytes make 1160. The slots sit in the block itself, so
  // its size is the same for each count and the stream behind it is empty.
  words block{1160, 200};
  for (uint32_t i = 0; i < 32 * 9; ++i) block.push_back(i);
  append(block, {4, 0});
  bytes keep;
  hxp_message_t m = parse(frame(with(head(2, {8, HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS}), block)), &keep);
  const hxp_stimulus_points_t& r = m.operation_union.property_notification.property_union.calibration_stimulus_points;
  EXPECT_EQ(r.count, 32);
  EXPECT_EQ(r.points[31].kind_b, 31u * 9 + 6);

  // A record of 40 points goes out as a 1160-byte block of 32, and a record
  // of 3 zeroes the slots it does not use.
  hxp_message_t w{};
  w.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  w.operation_union.property_notification.property_enum = HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS;
  hxp_stimulus_points_t& s = w.operation_union.property_notification.property_union.calibration_stimulus_points;
  for (int i = 0; i < 40; ++i) s.points[i].kind_a = uint32_t(i + 1);
  s.count = 40;
  bytes out;
  ASSERT_EQ(serialize(w, &out), HXP_ERROR_NO_ERROR);
  uint32_t size, count;
  // The record block starts at byte 40, behind the header (12), the message block and stream (12 +
  // 4) and the operation block and stream (8 + 4). Its first two words are size and count.
  std::memcpy(&size, out.data() + 40, 4);
  std::memcpy(&count, out.data() + 44, 4);
  EXPECT_EQ(size, 1160u);
  EXPECT_EQ(count, 32u);
  // Points 3 to 39 still hold the kind_a set above, so zeroed slots show that the writer goes by
  // the count and not by what a slot contains.
  s.count = 3;
  ASSERT_EQ(serialize(w, &out), HXP_ERROR_NO_ERROR);
  words expected{1160, 3};
  expected.resize(290, 0);
  // Slots start at word 2 and kind_a is word 3 of its slot, so point 1 lands in word 2 + 9 + 3 =
  // 14.
  for (uint32_t i = 0; i < 3; ++i) expected[2 + 9 * i + 3] = i + 1;
  EXPECT_EQ(bytes(out.begin() + 40, out.begin() + 40 + 1160),
            bytes(reinterpret_cast<uint8_t*>(expected.data()), reinterpret_cast<uint8_t*>(expected.data()) + 1160));
}

TEST(Limits, LongDeviceNameIsCut) {
  std::string name(300, 'n');
  words text = text_words(name);
  // The block holds just the text's offset, 4. An overlong text is no error: the reader keeps the
  // first 255 of the 300 characters.
  words block{8, 4, uint32_t(4 + text.size() * 4)};
  append(block, text);
  block.push_back(0);
  bytes keep;
  hxp_message_t m = parse(frame(with(head(2, {8, HXP_PROPERTY_ENUM_DEVICE_NAME}), block)), &keep);
  EXPECT_EQ(std::string(m.operation_union.property_notification.property_union.device_name), name.substr(0, 255));
}

TEST(Limits, EnumerationResponseReadsAtMostThirtyTwo) {
  // The operation block announces 40 entries; each is an 8-byte block with one value, followed by
  // an empty stream of its own.
  words w = head(8, {16, 0, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 40});
  for (uint32_t i = 0; i < 40; ++i) append(w, {8, f32(30.0f + i), 4});
  w.push_back(0);
  bytes keep;
  hxp_message_t m = parse(frame(w), &keep);
  EXPECT_EQ(m.operation_union.property_enumeration_response.value_count, 32);
  // Values stay raw words, so this compares the bits of 30 + 31 = 61.
  EXPECT_EQ(m.operation_union.property_enumeration_response.values[31], f32(61.0f));

  // Again 40 are announced, but 31 are there. The limit lowers the number wanted to 32, and the
  // last of these reads meets the closing word 0, so the frame is refused.
  words few = head(8, {16, 0, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 40});
  for (uint32_t i = 0; i < 31; ++i) append(few, {8, i, 4});
  few.push_back(0);
  uint64_t consumed;
  EXPECT_EQ(deserialize(frame(few), &m, &consumed, &keep), HXP_ERROR_INVALID_DATA);

  // Count 0: the operation block and its stream, no entry.
  hxp_message_t z{};
  z.operation_enum = HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE;
  z.operation_union.property_enumeration_response.property_enum = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  bytes out;
  ASSERT_EQ(serialize(z, &out), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(out, frame({12, 0, 8, 4, 16, 0, 9, 0, 4, 0}));
}

TEST(Limits, HardwareConfigurationCounts) {
  // Five entries, the first with a list of 100 floats, then no points.
  words block{24, 5, 4, 0, 0, 7};
  words stream{0};
  // The list lies behind the entry array: 4 for the size word plus 5 * 232 = 1164.
  uint32_t list_offset = 4 + 5 * 232;
  for (uint32_t e = 0; e < 5; ++e) {
    // 58 words are the 232 bytes of one entry. Words 42 and 43 are the count and offset of its
    // list, and the offset counts from the start of the shared stream, not from the entry.
    words entry(58, 0);
    entry[0] = e;
    if (e == 0) {
      entry[42] = 100;
      entry[43] = list_offset;
    }
    append(stream, entry);
  }
  for (uint32_t i = 0; i < 100; ++i) {
    // List values are 64-bit doubles, sent as two words with the high one first.
    uint64_t bits;
    double d = i * 0.5;
    std::memcpy(&bits, &d, 8);
    append(stream, {uint32_t(bits >> 32), uint32_t(bits)});
  }
  // Filled in last, once the length is known: 1164 + 100 * 8 = 1964 bytes.
  stream[0] = uint32_t(stream.size() * 4);
  append(block, stream);
  block.push_back(0);
  bytes keep;
  hxp_message_t m = parse(frame(with(head(6, {12, 0, HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION}), block)), &keep);
  const hxp_hardware_configuration_t& h = m.operation_union.property_get_response.property_union.hardware_configuration;
  // Two limits apply, 4 of 5 entries and 64 of 100 list values; the last value kept is 63 * 0.5 =
  // 31.5.
  EXPECT_EQ(h.entry_count, 4);
  EXPECT_EQ(h.entries[3].values_1[0], 3u);
  EXPECT_EQ(h.entries[0].list_count, 64);
  EXPECT_EQ(h.entries[0].list[63], 31.5);
  EXPECT_EQ(h.point_count, 0);
  EXPECT_EQ(h.kind, 7u);
}

TEST(Limits, ConnectAnswerListsDropUnknownIds) {
  // 42 words are the 168 bytes of the block. Lists are given as count and offset. The offsets set
  // to 4 lead to the zero word behind the stream's size, which reads as an empty string.
  words block(42, 0);
  block[0] = 168;
  block[1] = 4;  // build version at 4
  block[3] = 3;  // readable: 3, 40, 7
  block[4] = 8;
  block[13] = 34;  // commands: 34 values
  block[14] = 20;
  block[15] = 0;  // no compounds
  block[16] = 156;
  for (int i = 17; i <= 23; ++i) block[i] = 4;
  for (int i = 38; i <= 41; ++i) block[i] = 4;
  block[11] = 34;  // streams: 34 values, all known
  block[12] = 156;
  // By offset: the empty string at 4, readable ids at 8, commands at 20, streams at 20 + 34 * 4 =
  // 156.
  words stream{0, 0, 3, 40, 7};
  for (uint32_t i = 0; i < 34; ++i) stream.push_back(i < 3 ? 40 + i : i - 3);
  for (uint32_t i = 0; i < 34; ++i) stream.push_back(i % 32);
  stream[0] = uint32_t(stream.size() * 4);
  append(block, stream);
  block.push_back(0);
  bytes keep;
  hxp_message_t m = parse(frame(with(head(10, {12, 0, HXP_COMMAND_ENUM_DEVICE_CONNECT}), block)), &keep);
  const hxp_connect_response_t& a = m.operation_union.command_response.command_union.device_connect;
  ASSERT_EQ(a.readable_properties.count, 2);
  EXPECT_EQ(a.readable_properties.values[0], 3u);
  EXPECT_EQ(a.readable_properties.values[1], 7u);
  // 40, 41 and 42 are dropped; 0 to 30 are kept.
  ASSERT_EQ(a.supported_commands.count, 31);
  // Unknown ids are dropped before the limit of 32 counts. Cutting the list to 32 values first
  // would leave just 0 to 28.
  EXPECT_EQ(a.supported_commands.values[30], 30u);
  // The first 32 of 34 known streams fill the slots.
  ASSERT_EQ(a.supported_streams.count, 32);
  EXPECT_EQ(a.supported_streams.values[31], 31u);
}

TEST(Limits, DiagnosticImageNameIsCutToNine) {
  words block{12, 1, 4};
  // The element takes 12 bytes from offset 4, so the text behind it starts at 16.
  words stream{0, 16, 0, 0};  // element: name at 16, no data
  append(stream, text_words("abcdefghijkl"));
  stream[0] = uint32_t(stream.size() * 4);
  append(block, stream);
  block.push_back(0);
  bytes keep;
  hxp_message_t m = parse(frame(with(head(10, {12, 0, HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE}), block)), &keep);
  const hxp_diagnostic_images_t& d = m.operation_union.command_response.command_union.diagnostic_images;
  ASSERT_EQ(d.count, 1);
  EXPECT_STREQ(d.images[0].name, "abcdefghi");
  EXPECT_EQ(d.images[0].data.data, nullptr);
}

TEST(Limits, TypesWithoutLayoutAreInternalErrors) {
  struct row {
    hxp_message_t message;
    const char* function;
  };
  // Each row asks for a type the writer has no layout for and names the function that has to
  // report it. The bare 12, 32, 5 and 25 are the count values that close their enums.
  std::vector<row> rows;
  hxp_message_t m{};
  m.operation_enum = 12;
  rows.push_back({m, "serialize_operation"});
  m = gaze_message();
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER;
  rows.push_back({m, "serialize_stream_package"});
  m.operation_union.stream_package.stream_enum = 32;
  rows.push_back({m, "serialize_stream_package"});
  m = hxp_message_t{};
  m.operation_enum = HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE;
  m.operation_union.compound_stream_package.compound_stream_enum = 5;
  rows.push_back({m, "serialize_compound_stream_package"});
  m = hxp_message_t{};
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  m.operation_union.property_notification.property_enum = 25;
  rows.push_back({m, "serialize_property"});
  m = hxp_message_t{};
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE;
  m.operation_union.property_enumeration_response.property_enum = HXP_PROPERTY_ENUM_DEVICE_NAME;
  // Without an entry to write, the property's missing layout would not come into play.
  m.operation_union.property_enumeration_response.value_count = 1;
  rows.push_back({m, "serialize_enumerable_property"});
  m = hxp_message_t{};
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
  m.operation_union.command_request.command_enum = 19;
  rows.push_back({m, "serialize_command_request"});
  m = hxp_message_t{};
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  m.operation_union.command_response.command_enum = 33;
  rows.push_back({m, "serialize_command_response"});

  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    // A fresh log for each row, so that exactly one line can be demanded below.
    log_capture log;
    std::vector<uint8_t> buffer(4096);
    uint64_t out = 0;
    EXPECT_EQ(hxp_serialize(&log.context, &r.message, buffer.size(), buffer.data(), &out), HXP_ERROR_INTERNAL);
    ASSERT_EQ(log.lines.size(), 1u);
    const captured_line& line = log.lines[0];
    EXPECT_EQ(line.level, 0u);
    EXPECT_EQ(line.message, "HXP_ERROR_INTERNAL (00000001)");
    EXPECT_EQ(line.tags, std::vector<std::string>{"HXP"});
    ASSERT_EQ(line.pairs.size(), 2u);
    EXPECT_EQ(line.pairs[0].first, "FileName");
    // rfind with position 0 tests for a prefix. What follows the parenthesis is left open, so that
    // edits to the writer do not break the test.
    EXPECT_EQ(line.pairs[0].second.rfind("hxp_serialize.cpp(", 0), 0u) << line.pairs[0].second;
    EXPECT_EQ(line.pairs[1], (std::pair<std::string, std::string>{"Function", r.function}));
  }
}

TEST(Limits, FoveatedBlockWithoutRoomIsLogged) {
  hxp_message_t m = gaze_message();
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_WEARABLE_FOVEATED;
  log_capture log;
  // The block would start at byte 40, which leaves 20 bytes for its 56.
  std::vector<uint8_t> buffer(60);  // message and operation fit, the 56-byte block does not
  uint64_t out = 0;
  EXPECT_EQ(hxp_serialize(&log.context, &m, buffer.size(), buffer.data(), &out), HXP_ERROR_BUFFER_TOO_SMALL);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].message, "HXP_ERROR_BUFFER_TOO_SMALL (00000005)");
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_GAZE_POINT;
  // A gaze point that runs out of room gives the same code but adds no line, so the log does not
  // show each short buffer.
  std::vector<uint8_t> tiny(40);
  EXPECT_EQ(hxp_serialize(&log.context, &m, tiny.size(), tiny.data(), &out), HXP_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(Limits, ReadFailuresAreLoggedAndWaitsAreNot) {
  log_capture log;
  hxp_message_t m;
  uint64_t consumed;
  bytes bad = frame({12, 0, 12, 4, 8, 0, 4, 0});
  EXPECT_EQ(hxp_deserialize(&log.context, bad.data(), bad.size(), &m, &consumed), HXP_ERROR_INVALID_DATA);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].message, "HXP_ERROR_INVALID_DATA (00000004)");
  EXPECT_EQ(log.lines[0].pairs[1].second, "hxp_deserialize_version");
  // The same bad frame, cut to 20 of its 44 bytes. Completeness is judged before content, so the
  // answer is to wait and not that operation 12 is invalid.
  EXPECT_EQ(hxp_deserialize(&log.context, bad.data(), 20, &m, &consumed), HXP_ERROR_NEED_MORE_DATA);
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(hxp_deserialize(&log.context, nullptr, 20, &m, &consumed), HXP_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1].message, "HXP_ERROR_INVALID_PARAMETER (00000003)");
}

TEST(Limits, LogContextWithoutFunctionRefusesEverything) {
  logging_custom_log_t silent{nullptr, nullptr, "x", nullptr};
  hxp_message_t m = gaze_message();
  // The fill and the 7 in `out` show that the refusal comes before the first write to either.
  std::vector<uint8_t> buffer(256, 0xcc);
  uint64_t out = 7;
  EXPECT_EQ(hxp_serialize(&silent, &m, buffer.size(), buffer.data(), &out), HXP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(out, 7u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(256, 0xcc));
  EXPECT_EQ(hxp_serialize(nullptr, &m, buffer.size(), buffer.data(), &out), HXP_ERROR_INVALID_PARAMETER);
  // Complete and well formed, so the context alone is the reason for the refusal.
  bytes good = frame({12, 0, 0, 4, 8, 0, 4, 0});
  EXPECT_EQ(hxp_deserialize(&silent, good.data(), good.size(), &m, &out), HXP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(out, 7u);
}

TEST(Limits, FrameSizeReadsTheSecondWordOnly) {
  // The first word and the check word stay 0 and the call still succeeds, so a size from it does
  // not mean that the header is valid.
  uint8_t header[13] = {};
  header[4] = 100;
  uint64_t size = 0;
  EXPECT_EQ(hxp_frame_size(header, 13, &size), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(size, 112u);
  // The size word ends at byte 8, yet 12 bytes are not enough: the call wants more than the bare
  // header.
  EXPECT_EQ(hxp_frame_size(header, 12, &size), HXP_ERROR_NEED_MORE_DATA);
  header[4] = 0xff;
  header[5] = 0xff;
  header[6] = 0xff;
  header[7] = 0xff;
  EXPECT_EQ(hxp_frame_size(header, 13, &size), HXP_ERROR_NO_ERROR);
  // The sum needs 64 bits; in 32 it would wrap to 11.
  EXPECT_EQ(size, 0xffffffffull + 12);
  EXPECT_EQ(hxp_frame_size(nullptr, 13, &size), HXP_ERROR_INVALID_PARAMETER);
}

TEST(Limits, ChainCheck) {
  // An element's first word is its size and leads to the next element. A valid chain ends with a
  // word 0 that fills exactly the last four bytes.
  struct row {
    words payload;
    bool valid;
  } rows[] = {
      {{0}, true},
      {{4, 0}, true},
      {{12, 0, 0, 4, 0}, true},
      {{4, 0, 0}, false},  // word 0 before the last four bytes
      {{8, 0}, false},     // runs past the end
      {{0xfffffffcu, 0}, false},
  };
  // The last row must not pass by wrapping: 0xfffffffc + 4 is 0 in 32 bits.
  for (const row& r : rows) EXPECT_EQ(hxp_validate_blocks(r.payload.data(), r.payload.size() * 4), r.valid);
  EXPECT_FALSE(hxp_validate_blocks("ab", 3));
}

}  // namespace
