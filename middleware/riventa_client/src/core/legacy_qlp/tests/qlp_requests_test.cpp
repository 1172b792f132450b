/*
 * Checks the bytes that the qlp request writers put into a caller's buffer, then the timesync
 * request and reply and the mapping between stream ids and subscription codes. Expected requests
 * are built as big-endian bytes by request_header and request, or spelled out by hand, and
 * compared with the bytes actually written. Each writer takes a transaction id first and the
 * buffer with its capacity last, and returns the number of bytes written, or 0 when it refuses.
 * Timesync messages are a separate format: 18 bytes, little-endian, without the request header.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qlp.h"
#include "qlp_test_bytes.h"

using qlp_test::Bytes;

namespace {

// Builds the 24-byte header as six big-endian words. The transaction id is the second word, the
// request code the fourth, and the last holds the number of bytes that follow the header, so a
// bare request has 0 there.
Bytes request_header(uint32_t txid, uint32_t code, uint32_t len) {
  return Bytes().be32(0x51).be32(txid).be32(0).be32(code).be32(0).be32(len);
}

// The request bytes as a header plus the status word and the fields.
Bytes request(uint32_t txid, uint32_t code, const Bytes& fields) {
  // The length covers the two zero status bytes as well as the fields, hence the + 2. One 9-byte
  // field gives 11, and 35 bytes in total with the header. A bare request has no status bytes at
  // all, so it must be built with request_header and not with empty fields.
  return request_header(txid, code, static_cast<uint32_t>(fields.size() + 2)).u8(0).u8(0).add(fields);
}

// Copies the first n bytes into a vector so that gtest can compare and print them. It reads n
// bytes without a check, so the tests assert the returned size before they call it.
std::vector<uint8_t> written(size_t n, const uint8_t* buffer) { return {buffer, buffer + n}; }

// The buffer is exactly 24 bytes, so this also shows that an exact fit is accepted. The expected
// bytes are literals and do not depend on the Bytes builder; 0x03F2 is code 1010.
TEST(QlpRequests, CalibrationStartIsTheBareHeader) {
  uint8_t buffer[24];
  ASSERT_EQ(24u, qlp_write_calibration_start(0x0A0B0C0D, buffer, sizeof buffer));
  const std::vector<uint8_t> expect = {0x00, 0x00, 0x00, 0x51, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0,
                                       0x00, 0x00, 0x03, 0xF2, 0,    0,    0,    0,    0, 0, 0, 0};
  EXPECT_EQ(expect, written(24, buffer));
}

// Spells out one request that has a field, independently of the helpers: 24 header bytes, 2 status
// bytes, then type 2, length 4 and the value 3. The code 0x0C58 is 3160, and the length word is
// 11, which is 2 + 9.
TEST(QlpRequests, SetEnabledEyeIs35Bytes) {
  uint8_t buffer[64];
  ASSERT_EQ(35u, qlp_write_set_enabled_eye(7, 3, buffer, sizeof buffer));
  const std::vector<uint8_t> expect = {0, 0, 0, 0x51, 0, 0,  0, 7, 0, 0, 0, 0, 0, 0, 0x0C, 0x58, 0, 0,
                                       0, 0, 0, 0,    0, 11, 0, 0, 2, 0, 0, 0, 4, 0, 0,    0,    3};
  EXPECT_EQ(expect, written(35, buffer));
}

TEST(QlpRequests, FieldsFollowTheRequestTable) {
  const uint32_t versions[] = {0x10000, 0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10006, 0x10007, 0x10008};
  const uint32_t algorithms[] = {1};
  const uint8_t answer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::vector<uint8_t> answer_bytes(answer, answer + 16);
  Bytes versions_field;
  // A list field is the type byte 23, a byte length, an element count and the elements. The length
  // includes the count word: 4 + 9 * 4 = 40. Adding a version means changing both numbers here and
  // the count passed in the hello case.
  versions_field.u8(23).be32(40).be32(9);
  for (uint32_t v : versions) versions_field.be32(v);

  // One row per request: a label for failure output, the call to make and the full bytes expected.
  // Coordinates are fixed point with 42 fractional bits, so 0.5 becomes 1 << 41 and -1.0 becomes
  // -(1 << 42); the output frequency has 16 fractional bits, so 1.5 becomes 0x18000. Text fields
  // carry their own length inside the field length, so the 8 characters of LOWBLINK give 12, with
  // no terminator sent.
  struct Case {
    const char* name;
    // Wraps writers with different parameters behind one buffer-and-capacity call. Rows that
    // capture by reference use arrays local to this test, so the table must not outlive it.
    std::function<size_t(uint8_t*, size_t)> write;
    Bytes expect;
  } cases[] = {
      {"hello", [&](uint8_t* b, size_t n) { return qlp_write_hello(1, versions, 9, b, n); },
       request(1, 1000, versions_field)},
      {"subscribe without columns",
       [](uint8_t* b, size_t n) { return qlp_write_subscribe(2, QLP_STREAM_GAZE, nullptr, 0, b, n); },
       request(2, 1220, Bytes().u32f(1280).u8(23).be32(4).be32(0))},
      {"subscribe of an unknown stream",
       [](uint8_t* b, size_t n) { return qlp_write_subscribe(2, 0, nullptr, 0, b, n); },
       request(2, 1220, Bytes().u32f(0).u8(23).be32(4).be32(0))},
      {"unsubscribe", [](uint8_t* b, size_t n) { return qlp_write_unsubscribe(3, QLP_STREAM_USER_PRESENCE, b, n); },
       request(3, 1230, Bytes().u32f(1284))},
      {"stream type columns",
       [](uint8_t* b, size_t n) { return qlp_write_enumerate_stream_type_columns(4, QLP_STREAM_CUSTOM, b, n); },
       request(4, 1210, Bytes().u32f(6000))},
      {"add point", [](uint8_t* b, size_t n) { return qlp_write_calibration_add_point(5, 0.5f, 0.25f, 3, b, n); },
       request(5, 1030, Bytes().f22f_raw(int64_t{1} << 41).f22f_raw(int64_t{1} << 40).u32f(3))},
      {"add point 3d",
       [](uint8_t* b, size_t n) { return qlp_write_calibration_add_point_3d(5, 1.0f, -1.0f, 2.0f, 1, b, n); },
       request(5, 1031,
               Bytes().f22f_raw(int64_t{1} << 42).f22f_raw(-(int64_t{1} << 42)).f22f_raw(int64_t{1} << 43).u32f(1))},
      {"discard point",
       [](uint8_t* b, size_t n) { return qlp_write_calibration_discard_point(5, 0.5f, 0.5f, 2, b, n); },
       request(5, 1080, Bytes().f22f_raw(int64_t{1} << 41).f22f_raw(int64_t{1} << 41).u32f(2))},
      {"start per eye", [](uint8_t* b, size_t n) { return qlp_write_calibration_start_per_eye(5, 2, b, n); },
       request(5, 1011, Bytes().u8(2).be32(4).be32(2))},
      {"discard point 3d",
       [](uint8_t* b, size_t n) { return qlp_write_calibration_discard_point_3d(5, -0.5f, 0.25f, 4.0f, 1, b, n); },
       request(5, 1081,
               Bytes()
                   .u8(4)
                   .be32(8)
                   .be64(0xFFFFFE0000000000u)
                   .u8(4)
                   .be32(8)
                   .be64(0x0000010000000000u)
                   .u8(4)
                   .be32(8)
                   .be64(0x0000100000000000u)
                   .u8(2)
                   .be32(4)
                   .be32(1))},
      {"lens configuration",
       [](uint8_t* b, size_t n) {
         // The zero coordinates are still sent as full 8-byte values. Negative ones are two's
         // complement: -2.0 is -(1 << 43), or 0xFFFFF80000000000. The prolog holds the child count
         // in its upper 16 bits and the tree type in its lower ones: 3 << 16 | 8001 is 0x00031F41.
         const qlp_p3f_t first{1.0f, 0.0f, -2.0f}, second{0.5f, 3.0f, 0.0f};
         return qlp_write_set_lens_configuration(5, &first, &second, b, n);
       },
       // Two trees 8001 of three children (prolog 0x00031F41), each child an f22x42.
       request(5, 1470,
               Bytes()
                   .u8(5)
                   .be32(4)
                   .be32(0x00031F41)
                   .u8(4)
                   .be32(8)
                   .be64(0x0000040000000000u)
                   .u8(4)
                   .be32(8)
                   .be64(0)
                   .u8(4)
                   .be32(8)
                   .be64(0xFFFFF80000000000u)
                   .u8(5)
                   .be32(4)
                   .be32(0x00031F41)
                   .u8(4)
                   .be32(8)
                   .be64(0x0000020000000000u)
                   .u8(4)
                   .be32(8)
                   .be64(0x00000C0000000000u)
                   .u8(4)
                   .be32(8)
                   .be64(0))},
      {"illumination mode", [](uint8_t* b, size_t n) { return qlp_write_set_illumination_mode(5, "LOWBLINK", b, n); },
       request(5, 2020, Bytes().u8(20).be32(12).be32(8).raw("LOWBLINK", 8))},
      {"apply calibration", [](uint8_t* b, size_t n) { return qlp_write_calibration_apply(6, "cal", 3, b, n); },
       request(6, 1110, Bytes().blob({'c', 'a', 'l'}))},
      {"configuration key", [](uint8_t* b, size_t n) { return qlp_write_get_configuration_key(7, "k", b, n); },
       request(7, 1310, Bytes().str("k"))},
      {"output frequency", [](uint8_t* b, size_t n) { return qlp_write_set_output_frequency(8, 1.5f, b, n); },
       request(8, 1620, Bytes().f16f_raw(0x00018000))},
      {"frequencies, second value first",
       [](uint8_t* b, size_t n) { return qlp_write_set_frequencies(9, 30, 60, b, n); },
       request(9, 1660, Bytes().tree(11000, 2).u32f(60).u32f(30))},
      {"open realm", [&](uint8_t* b, size_t n) { return qlp_write_open_realm(10, 77, algorithms, 1, b, n); },
       request(10, 1900, Bytes().u32f(77).u8(23).be32(8).be32(1).be32(1))},
      {"realm response", [&](uint8_t* b, size_t n) { return qlp_write_realm_response(11, 77, 1, answer, 16, b, n); },
       request(11, 1910, Bytes().u32f(77).u32f(1).blob(answer_bytes))},
      {"frame sequence", [](uint8_t* b, size_t n) { return qlp_write_force_frame_sequence(12, -1, 2, b, n); },
       request(12, 3360, Bytes().s32f(-1).s32f(2))},
      {"algo box mode", [](uint8_t* b, size_t n) { return qlp_write_set_algo_box_mode(13, -3, b, n); },
       request(13, 3361, Bytes().s32f(-3))},
      {"dump images", [](uint8_t* b, size_t n) { return qlp_write_diagnostics_dump_images(14, 1, 2, b, n); },
       request(14, 1500, Bytes().u32f(1).u32f(2))},
      {"paused", [](uint8_t* b, size_t n) { return qlp_write_set_device_paused(15, 1, b, n); },
       request(15, 3100, Bytes().u32f(1))},
      {"face type", [](uint8_t* b, size_t n) { return qlp_write_set_face_type(16, "adult", b, n); },
       request(16, 3310, Bytes().str("adult"))},
      {"custom command", [](uint8_t* b, size_t n) { return qlp_write_custom_command(17, "\x01\x02", 2, b, n); },
       request(17, 5000, Bytes().blob({1, 2}))},
  };
  // The rows are independent, but a wrong size ends the whole test through ASSERT_EQ, while wrong
  // bytes of the right size are reported and the loop goes on.
  for (const Case& c : cases) {
    uint8_t buffer[256];
    const size_t n = c.write(buffer, sizeof buffer);
    ASSERT_EQ(c.expect.size(), n) << c.name;
    EXPECT_EQ(c.expect.b, written(n, buffer)) << c.name;
  }
}

// After the three corner points the writer adds a type 256 tree with one child, 12345. No argument
// supplies these, so they are a constant tail of the request.
TEST(QlpRequests, SetDisplayAreaEndsWithAnEmptyList) {
  const qlp_p3f_t a{1.0f, 0.5f, 0.0f}, b{-1.0f, 0.5f, 0.0f}, c{1.0f, -0.5f, 0.25f};
  uint8_t buffer[256];
  const size_t n = qlp_write_set_display_area(20, &a, &b, &c, buffer, sizeof buffer);
  const Bytes expect =
      request(20, 1440, Bytes().p3d(1.0, 0.5, 0.0).p3d(-1.0, 0.5, 0.0).p3d(1.0, -0.5, 0.25).tree(256, 1).u32f(12345));
  ASSERT_EQ(expect.size(), n);
  EXPECT_EQ(expect.b, written(n, buffer));
}

TEST(QlpRequests, RequestsThatDoNotFitWriteNothing) {
  uint8_t buffer[64];
  EXPECT_EQ(0u, qlp_write_calibration_start(1, buffer, 23));
  EXPECT_EQ(0u, qlp_write_calibration_start(1, buffer, 25));
  // One byte short of the 35 that this request needs, so no truncated message is reported as
  // written.
  EXPECT_EQ(0u, qlp_write_set_enabled_eye(1, 3, buffer, 34));
  // Here the size depends on the argument: 24 header bytes, 2 status bytes and 41 characters
  // already make 67, more than the 64 available, even before the field's own prefix.
  EXPECT_EQ(0u, qlp_write_set_device_name(1, "a name longer than the buffer holds......", buffer, 64));
  EXPECT_EQ(0u, qlp_write_set_enabled_eye(1, 3, nullptr, 64));
}

// Covers the requests that have no fields. They share one signature, so plain function pointers
// are enough, and the code is the only thing that differs between their outputs.
TEST(QlpRequests, EveryBareRequestCarriesItsCode) {
  using Writer = size_t (*)(uint32_t, void*, size_t);
  const struct {
    Writer write;
    uint32_t code;
  } cases[] = {
      {qlp_write_calibration_start, 1010},
      {qlp_write_calibration_stop, 1020},
      {qlp_write_calibration_clear, 1060},
      {qlp_write_calibration_compute_and_apply, 1070},
      {qlp_write_calibration_compute_and_apply_per_eye, 1071},
      {qlp_write_calibration_retrieve, 1100},
      {qlp_write_enumerate_stream_types, 1200},
      {qlp_write_get_properties, 1330},
      {qlp_write_get_capabilities, 1350},
      {qlp_write_get_track_box, 1400},
      {qlp_write_get_device_info, 1420},
      {qlp_write_get_display_area, 1430},
      {qlp_write_display_area_writable, 1460},
      {qlp_write_get_lens_configuration, 1480},
      {qlp_write_lens_configuration_writable, 1485},
      {qlp_write_get_status, 1490},
      {qlp_write_get_realm_info, 1600},
      {qlp_write_get_output_frequency, 1610},
      {qlp_write_enumerate_output_frequencies, 1630},
      {qlp_write_get_frequencies, 1650},
      {qlp_write_enumerate_frequencies, 1670},
      {qlp_write_get_device_name, 1700},
      {qlp_write_enumerate_extensions, 1810},
      {qlp_write_enumerate_enabled_extensions, 1820},
      {qlp_write_get_lowblinkmode, 1920},
      {qlp_write_get_illumination_mode, 2010},
      {qlp_write_enumerate_illumination_modes, 2030},
      {qlp_write_get_geometry_mounting, 2110},
      {qlp_write_power_save_activate, 3000},
      {qlp_write_power_save_deactivate, 3010},
      {qlp_write_remote_wake_activate, 3040},
      {qlp_write_remote_wake_deactivate, 3050},
      {qlp_write_get_enabled_eye, 3170},
      {qlp_write_get_face_type, 3300},
      {qlp_write_enumerate_face_types, 3320},
  };
  for (const auto& c : cases) {
    uint8_t buffer[32];
    // The capacity is 32 but the result must be 24: the return value is the message size, not the
    // room offered. The code is printed on failure to identify the row.
    ASSERT_EQ(24u, c.write(99, buffer, sizeof buffer)) << c.code;
    EXPECT_EQ(request_header(99, c.code, 0).b, written(24, buffer)) << c.code;
  }
}

// The kind 1 comes first, then the sequence number with its low byte first, so 0x01020304 appears
// as 4, 3, 2, 1. The remaining ten bytes are zero. A null or 17-byte buffer gives 0.
TEST(QlpTimesync, RequestIsLittleEndian) {
  uint8_t buffer[18];
  EXPECT_EQ(0u, qlp_write_timesync_request(1, buffer, 17));
  EXPECT_EQ(0u, qlp_write_timesync_request(1, nullptr, 18));
  ASSERT_EQ(18u, qlp_write_timesync_request(0x01020304, buffer, sizeof buffer));
  const std::vector<uint8_t> expect = {1, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(expect, written(18, buffer));
}

TEST(QlpTimesync, ReplyParsing) {
  // Four little-endian words, kind, sequence, seconds and microseconds, followed by two bytes that
  // do not reach the parsed result. 0x2710 is 10000 and 0x0F4240 is 1000000; that full million
  // stays in microseconds and is not carried into seconds.
  std::vector<uint8_t> reply = {1, 0, 0, 0, 7, 0, 0, 0, 0x10, 0x27, 0, 0, 0x40, 0x42, 0x0F, 0, 0xEE, 0xEE};
  qlp_timesync_reply_t out{};
  ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parse_timesync_reply(reply.data(), reply.size(), &out));
  EXPECT_EQ(1u, out.kind);
  EXPECT_EQ(7u, out.sequence);
  EXPECT_EQ(10000u, out.seconds);
  EXPECT_EQ(1000000u, out.microseconds);
  // A reply one byte short is bad data, while a null input or output pointer is a bad parameter,
  // so callers can tell the two apart.
  EXPECT_EQ(QLP_ERROR_INVALID_DATA, qlp_parse_timesync_reply(reply.data(), 17, &out));
  EXPECT_EQ(QLP_ERROR_INVALID_PARAMETER, qlp_parse_timesync_reply(nullptr, 18, &out));
  EXPECT_EQ(QLP_ERROR_INVALID_PARAMETER, qlp_parse_timesync_reply(reply.data(), 18, nullptr));
  // Kinds 1 and 2 are accepted and 3 is refused, even though the rest of the reply is unchanged.
  reply[0] = 3;
  EXPECT_EQ(QLP_ERROR_INVALID_DATA, qlp_parse_timesync_reply(reply.data(), 18, &out));
  reply[0] = 2;
  // A fresh zeroed struct, because values left in out by the first parse would satisfy the seconds
  // check by themselves.
  qlp_timesync_reply_t two{};
  ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parse_timesync_reply(reply.data(), 18, &two));
  EXPECT_EQ(2u, two.kind);
  EXPECT_EQ(10000u, two.seconds);
}

TEST(QlpCodes, SubscriptionCodesBothWays) {
  // Indexed by stream id, with entry 0 only as padding. The codes do not rise with the ids: 7 maps
  // to 1290, 8 to 6000 and 9 back to 1286, so the code cannot be computed as an offset from the
  // id.
  const uint32_t codes[] = {0, 1280, 1281, 1282, 1283, 1284, 1285, 1290, 6000, 1286, 1287, 1288};
  for (uint32_t id = 1; id <= 11; ++id) {
    EXPECT_EQ(codes[id], qlp_subscription_code(id));
    EXPECT_EQ(id, qlp_stream_id_from_code(codes[id]));
  }
  // In both directions 0 means unknown: ids just outside 1 to 11, and code 1289, which lies in a
  // gap between used codes. The subscribe row for stream 0 shows that the writer still sends such
  // a request, with code 0 in it.
  EXPECT_EQ(0u, qlp_subscription_code(0));
  EXPECT_EQ(0u, qlp_subscription_code(12));
  EXPECT_EQ(0u, qlp_stream_id_from_code(1289));
}

}  // namespace
