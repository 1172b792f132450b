// Malformed input never reads outside the given bytes (each parse works on an
// exact-size copy, so the address sanitizer sees any overrun) and is refused
// with NEED_MORE_DATA or INVALID_DATA.
#include <gtest/gtest.h>

#include <random>

#include "hxp_test_support.h"

using namespace hxp_test;

namespace {

// First word of a good header. The second is the payload size P and the third is M ^ P, which is
// why the row with P = 0 has M itself as its check word.
const uint32_t M = 0x5058484fu;

// Returns the words as they stand, for rows that spell out the header themselves because the
// header is what they test.
bytes raw(const words& w) {
  bytes out(w.size() * 4);
  std::memcpy(out.data(), w.data(), out.size());
  return out;
}

// Message block, its stream, an operation block of `op` words, its stream.
words head(uint32_t operation, const words& op) {
  words w{12, 0, operation, 4};
  append(w, op);
  w.push_back(4);
  return w;
}

// `w` comes by value, so the heads that bad_cases shares among its rows stay unchanged.
words with(words w, const words& more) {
  append(w, more);
  return w;
}

// `what` labels the row when a check fails. `expected` is one exact code, because the two refusals
// ask for opposite reactions: read on, or give up on the data.
struct bad_case {
  const char* what;
  bytes input;
  hxp_error_t expected;
};

std::vector<bad_case> bad_cases() {
  // In the rows with this head, words 2 and 3 of the block are the blob's size and offset. Size 8
  // at offset 4 and size 4 at offset 8 both end at 12, while the stream has 8 bytes. Offset 0
  // would be the stream's own size word.
  const words stream_custom = head(1, {8, HXP_STREAM_ENUM_CUSTOM});
  // A string has to start behind the stream's size word and find its NUL inside the stream. The
  // word 0x64636261 fills the 8-byte stream to its end without one.
  const words device_name = head(2, {8, HXP_PROPERTY_ENUM_DEVICE_NAME});
  // A face takes 24 bytes, so the 28-byte stream holds one and a count of 2 is too many.
  // 0x0aaaaaab * 24 is 2^32 + 8; kept in 32 bits that is 8, which would seem to fit, so the reader
  // must not work out the array size in 32 bits.
  const words faces = head(1, {8, HXP_STREAM_ENUM_MULTIPLE_FACES});
  // The first rows set P by hand. In 32 bits 0xfffffff8 + 12 wraps to 4 and 0xfffffff4 + 12 to 0.
  // Such sizes have to be INVALID_DATA and not NEED_MORE_DATA, or a caller would go on collecting
  // bytes for a frame that is never accepted.
  return {
      {"12 bytes", raw({M, 32, M ^ 32}), HXP_ERROR_NEED_MORE_DATA},
      {"bad magic", raw({0x5058484e, 32, 0x5058484e ^ 32, 12}), HXP_ERROR_INVALID_DATA},
      {"bad check word", raw({M, 32, M ^ 33, 12}), HXP_ERROR_INVALID_DATA},
      {"header only", raw({M, 32, M ^ 32, 12}), HXP_ERROR_NEED_MORE_DATA},
      {"P near 2^32", raw({M, 0xfffffff8u, M ^ 0xfffffff8u, 12, 0, 0, 4, 8, 0, 4, 0}), HXP_ERROR_INVALID_DATA},
      {"P + 12 wraps to 0", raw({M, 0xfffffff4u, M ^ 0xfffffff4u, 12}), HXP_ERROR_INVALID_DATA},
      {"P above the frame cap", raw({M, 64u << 20, M ^ (64u << 20), 12}), HXP_ERROR_INVALID_DATA},
      {"payload below 4 bytes", raw({M, 0, M, 0}), HXP_ERROR_INVALID_DATA},
      {"chain ends early", frame({12, 0, 0, 0, 8, 0, 4, 0}), HXP_ERROR_INVALID_DATA},
      {"element runs past the end", frame({12, 0, 0, 4, 8, 0, 40, 0}), HXP_ERROR_INVALID_DATA},
      {"no terminating word", frame({12, 0, 0, 4, 8, 0, 4}), HXP_ERROR_INVALID_DATA},
      {"message block of 8", frame({8, 0, 4, 8, 0, 4, 0}), HXP_ERROR_INVALID_DATA},
      {"operation 12", frame({12, 0, 12, 4, 8, 0, 4, 0}), HXP_ERROR_INVALID_DATA},
      {"missing record block", frame(with(head(1, {8, 3}), {0})), HXP_ERROR_INVALID_DATA},
      {"data stream shorter than its word", frame({12, 0, 0, 4, 8, 0, 2, 0, 0}), HXP_ERROR_INVALID_DATA},
      {"stream without layout", frame(with(head(1, {8, 12}), {4, 4, 0})), HXP_ERROR_INVALID_DATA},
      {"stream above the range", frame(with(head(1, {8, 40}), {4, 4, 0})), HXP_ERROR_INVALID_DATA},
      {"short display area", frame(with(head(2, {8, 1}), {36, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0})), HXP_ERROR_INVALID_DATA},
      {"blob beyond its stream", frame(with(stream_custom, {16, 1, 8, 4, 8, 0xaaaaaaaa, 0})), HXP_ERROR_INVALID_DATA},
      {"blob offset into the next element", frame(with(stream_custom, {16, 1, 4, 8, 8, 0xaaaaaaaa, 0})),
       HXP_ERROR_INVALID_DATA},
      {"sized blob at offset 0", frame(with(stream_custom, {16, 1, 4, 0, 4, 0})), HXP_ERROR_INVALID_DATA},
      {"string without NUL", frame(with(device_name, {8, 4, 8, 0x64636261, 0})), HXP_ERROR_INVALID_DATA},
      {"string offset beyond its stream", frame(with(device_name, {8, 12, 8, 0x00636261, 0})), HXP_ERROR_INVALID_DATA},
      {"string at offset 0", frame(with(device_name, {8, 0, 8, 0x00636261, 0})), HXP_ERROR_INVALID_DATA},
      {"array beyond its stream", frame(with(faces, {24, 0, 0, 1, 2, 4, 28, 0, 0, 0, 0, 0, 0, 0})),
       HXP_ERROR_INVALID_DATA},
      {"array size wraps 32 bits", frame(with(faces, {24, 0, 0, 1, 0x0aaaaaab, 4, 28, 0, 0, 0, 0, 0, 0, 0})),
       HXP_ERROR_INVALID_DATA},
      {"array at offset 0", frame(with(faces, {24, 0, 0, 1, 1, 0, 28, 0, 0, 0, 0, 0, 0, 0})), HXP_ERROR_INVALID_DATA},
      {"hardware entry list beyond its stream",
       frame(with(head(2, {8, HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION}),
                  [] {
                    // One entry and no points, in a stream of 4 + 232 = 236 bytes. The entry
                    // itself fits, so the refusal has to come from the list it refers to.
                    words w{24, 1, 4, 0, 0, 0, 4 + 232};
                    words entry(58, 0);
                    entry[42] = 3;    // list count
                    // Three doubles from here would end at 236 + 24 = 260.
                    entry[43] = 236;  // list offset: the stream's end
                    append(w, entry);
                    w.push_back(0);
                    return w;
                  }())),
       HXP_ERROR_INVALID_DATA},
      {"enumeration entry of 4 bytes",
       frame(with(head(8, {16, 0, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 1}), {4, 4, 0})),
       HXP_ERROR_INVALID_DATA},
      {"enumeration of a property without entries",
       frame(with(head(8, {16, 0, HXP_PROPERTY_ENUM_DEVICE_NAME, 1}), {8, 1, 4, 0})), HXP_ERROR_INVALID_DATA},
      {"command 19", frame(with(head(9, {8, 19}), {4, 4, 0})), HXP_ERROR_INVALID_DATA},
      {"compound above the range", frame(with(head(11, {8, 5}), {4, 4, 0})), HXP_ERROR_INVALID_DATA},
  };
}

TEST(Malformed, TableOfBadInputs) {
  for (const bad_case& c : bad_cases()) {
    SCOPED_TRACE(c.what);
    hxp_message_t m;
    // Starts at 99 to show that a refused read sets it to 0: a caller that drops `consumed` bytes
    // after each call then drops none.
    uint64_t consumed = 99;
    bytes keep;
    EXPECT_EQ(deserialize(c.input, &m, &consumed, &keep), c.expected);
    EXPECT_EQ(consumed, 0u);
  }
}

TEST(Malformed, NegativeArrayCountReadsAsEmpty) {
  // Counts are signed, so 0xffffffff is -1. The array's offset, 4, is the end of its 4-byte
  // stream, which is accepted because no element is read there.
  bytes in = frame(with(head(1, {8, HXP_STREAM_ENUM_MULTIPLE_FACES}), {24, 0, 0, 1, 0xffffffffu, 4, 4, 0}));
  hxp_message_t m;
  uint64_t consumed;
  bytes keep;
  ASSERT_EQ(deserialize(in, &m, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(m.operation_union.stream_package.stream_union.multiple_faces.face_count, 0);
}

TEST(Malformed, NegativeCountsReadAsZero) {
  hxp_message_t m;
  uint64_t consumed;
  bytes keep;
  // A count of -16. The block is there in full, 290 words or 1160 bytes, so the count is the one
  // odd thing about it.
  words stim{1160, 0xfffffff0u};
  stim.resize(290, 0);
  append(stim, {4, 0});
  ASSERT_EQ(
      deserialize(frame(with(head(2, {8, HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS}), stim)), &m, &consumed, &keep),
      HXP_ERROR_NO_ERROR);
  EXPECT_EQ(m.operation_union.property_notification.property_union.calibration_stimulus_points.count, 0);

  // 0x80000000 is the lowest 32-bit value. The closing word follows the operation's stream at
  // once, so an attempt to read even one entry would fail.
  ASSERT_EQ(
      deserialize(frame(with(head(8, {16, 0, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 0x80000000u}), {0})), &m,
                  &consumed, &keep),
      HXP_ERROR_NO_ERROR);
  EXPECT_EQ(m.operation_union.property_enumeration_response.value_count, 0);

  ASSERT_EQ(deserialize(frame(with(head(10, {12, 0, HXP_COMMAND_ENUM_LOGS_RETRIEVE}), {12, 0xffffffffu, 4, 4, 0})), &m,
                        &consumed, &keep),
            HXP_ERROR_NO_ERROR);
  EXPECT_EQ(m.operation_union.command_response.command_union.logs.count, 0);
}

// Frames our writer makes of assorted records, used as seeds below.
std::vector<bytes> seed_frames() {
  // One message serves for all seeds and is reset before each, since the records share a union and
  // would otherwise inherit bytes from the one before.
  std::vector<bytes> out;
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_GAZE_POINT;
  // The timestamp has bits in both halves: high word 1, low word 2.
  m.operation_union.stream_package.stream_union.gaze_point = {(int64_t{1} << 32) + 2, true, {0.5f, 0.25f}};
  bytes f;
  serialize(m, &f);
  out.push_back(f);

  m = hxp_message_t{};
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  m.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_DEVICE_CONNECT;
  hxp_connect_response_t& a = m.operation_union.command_response.command_union.device_connect;
  std::strcpy(a.build_version, "build 7");
  a.readable_properties = {{1, 2, 3}, 3};
  a.supported_streams = {{3, 4}, 2};
  a.supported_commands = {{1, 3, 4, 22}, 4};
  // Each compound entry has a stream list of its own, 3 long and 1 long, so mutations can also hit
  // references that lie inside other arrays.
  a.supported_compound_streams.count = 2;
  a.supported_compound_streams.entries[0] = {1, {12, 13, 14}, 3};
  a.supported_compound_streams.entries[1] = {3, {15}, 1};
  std::strcpy(a.device_info[0], "serial");
  std::strcpy(a.device_info_ext[2], "model");
  serialize(m, &f);
  out.push_back(f);

  m = hxp_message_t{};
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE;
  m.operation_union.property_get_response.property_enum = HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION;
  hxp_hardware_configuration_t& h = m.operation_union.property_get_response.property_union.hardware_configuration;
  h.entry_count = 2;
  h.entries[0].list_count = 3;
  h.entries[1].list_count = 1;
  h.point_count = 2;
  serialize(m, &f);
  out.push_back(f);

  m = hxp_message_t{};
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  m.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE;
  // The blob lengths 6 and 3 are no multiples of four, so padding follows both.
  static const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  m.operation_union.command_response.command_union.diagnostic_images.count = 2;
  m.operation_union.command_response.command_union.diagnostic_images.images[0] = {{pixels, 6}, "left"};
  m.operation_union.command_response.command_union.diagnostic_images.images[1] = {{pixels, 3}, "right"};
  serialize(m, &f);
  out.push_back(f);
  return out;
}

TEST(Malformed, TruncatedAtEveryByteNeedsMoreData) {
  for (const bytes& f : seed_frames()) {
    // Stops one byte short of the whole frame. Each prefix has to ask for more; INVALID_DATA would
    // make a caller that receives a frame in pieces give up on a good one.
    for (size_t n = 1; n < f.size(); ++n) {
      hxp_message_t m;
      uint64_t consumed = 1;
      bytes keep;
      ASSERT_EQ(deserialize(bytes(f.begin(), f.begin() + static_cast<long>(n)), &m, &consumed, &keep),
                HXP_ERROR_NEED_MORE_DATA)
          << n << " of " << f.size();
      EXPECT_EQ(consumed, 0u);
    }
  }
}

TEST(Malformed, RandomMutationsAreRefusedOrParsedInBounds) {
  // The fixed seed yields the same mutations on each run, 3000 for each seed frame, so a failure
  // can be repeated.
  std::mt19937 rng(20261227);
  for (const bytes& seed : seed_frames()) {
    for (int round = 0; round < 3000; ++round) {
      bytes f = seed;
      // One to four writes. The same byte can be hit twice and a new value can equal the old one,
      // so an unchanged frame is possible and success has to be allowed below.
      int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; ++i) {
        size_t at = rng() % f.size();
        // Mostly small values, so that sizes and offsets stay near
        // plausible and reach the reference checks.
        f[at] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : rng() % 64);
      }
      // One round in eight also cuts the frame, to a length from 12 up to one byte less than it
      // had. Seeds must be longer than 12 bytes, or the modulus would be 0.
      if (rng() % 8 == 0) f.resize(12 + rng() % (f.size() - 12));
      hxp_message_t m;
      uint64_t consumed = 0;
      bytes keep;
      hxp_error_t e = deserialize(f, &m, &consumed, &keep);
      // Any other code would put the blame for bad bytes on the codec or on its caller.
      ASSERT_TRUE(e == HXP_ERROR_NO_ERROR || e == HXP_ERROR_NEED_MORE_DATA || e == HXP_ERROR_INVALID_DATA) << e;
      if (e != HXP_ERROR_NO_ERROR) continue;
      ASSERT_LE(consumed, f.size());
      // What was read can be written again.
      bytes again;
      // Running out of room is accepted, an internal error is not: a type that the reader lets
      // through must be one the writer has a layout for.
      hxp_error_t w = serialize(m, &again);
      ASSERT_TRUE(w == HXP_ERROR_NO_ERROR || w == HXP_ERROR_BUFFER_TOO_SMALL) << w;
    }
  }
}

}  // namespace
