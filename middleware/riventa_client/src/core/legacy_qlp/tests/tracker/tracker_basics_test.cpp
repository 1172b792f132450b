// HMAC-MD5, error names and the QLP error map.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "sim_tracker.h"
#include "tracker_internal.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string hex(const uint8_t* bytes, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

struct HmacCase {
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
  const char* digest;
};

TEST(TrackerHmac, MatchesTheRfc2202Vectors) {
  const std::vector<HmacCase> cases = {
      {std::vector<uint8_t>(16, 0x0b), bytes_of("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
      {std::vector<uint8_t>(16, 0xaa), std::vector<uint8_t>(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
        0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19},
       std::vector<uint8_t>(50, 0xcd),
       "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::vector<uint8_t>(16, 0x0c), bytes_of("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
      {std::vector<uint8_t>(80, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::vector<uint8_t>(80, 0xaa),
       bytes_of("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const HmacCase& c : cases) {
    uint8_t out[16];
    ASSERT_TRUE(tracker::hmac_md5(c.data.data(), c.data.size(), c.key.data(), c.key.size(), out));
    EXPECT_EQ(hex(out, 16), c.digest);
  }
}

TEST(TrackerHmac, RealmKeyIsTheTextWithItsZeroAndAgreesWithTheSimulatedDevice) {
  const std::string key = "00112233445566778899aabbccddeeff";
  const std::vector<uint8_t> challenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t out[16];
  ASSERT_TRUE(tracker::hmac_md5(challenge.data(), challenge.size(), key.c_str(), key.size() + 1, out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), sim::SimTracker::realm_answer(key, challenge));
  const std::vector<uint8_t> expected = {0xc1, 0xb9, 0xb4, 0x9e, 0xf2, 0x63, 0x31, 0xe3,
                                         0xbd, 0x93, 0xf8, 0x1e, 0x73, 0x51, 0xf3, 0x05};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), expected);
}

TEST(TrackerErrors, NamesAndUndefinedValues) {
  EXPECT_STREQ(tracker_error_to_string(TRACKER_ERROR_NO_ERROR), "TRACKER_ERROR_NO_ERROR");
  EXPECT_STREQ(tracker_error_to_string(TRACKER_ERROR_TOO_MANY_SUBSCRIBERS), "TRACKER_ERROR_TOO_MANY_SUBSCRIBERS");
  EXPECT_STREQ(tracker_error_to_string(static_cast<tracker_error_t>(11)), "Undefined tracker error (0xb).");
}

TEST(TrackerErrors, QlpErrorMap) {
  const struct {
    uint32_t qlp;
    tracker_error_t expected;
  } cases[] = {
      {QLP_ERROR_NO_ERROR, TRACKER_ERROR_NO_ERROR},
      {QLP_ERROR_INTERNAL, TRACKER_ERROR_INTERNAL},
      {QLP_ERROR_BUFFER_TOO_SMALL, TRACKER_ERROR_INTERNAL},
      {QLP_ERROR_DEVICE_0402, TRACKER_ERROR_INTERNAL},
      {QLP_ERROR_DEVICE_0500, TRACKER_ERROR_NOT_SUPPORTED},
      {QLP_ERROR_DEVICE_0501, TRACKER_ERROR_NOT_SUPPORTED},
      {QLP_ERROR_DEVICE_0504, TRACKER_ERROR_NOT_SUPPORTED},
      {QLP_ERROR_DEVICE_0506, TRACKER_ERROR_NOT_SUPPORTED},
      {QLP_ERROR_DEVICE_0407, TRACKER_ERROR_OPERATION_FAILED},
      {QLP_ERROR_DEVICE_0508, TRACKER_ERROR_BAD_STATE},
      {QLP_ERROR_DEVICE_0509, TRACKER_ERROR_INVALID_PARAMETER},
      {QLP_ERROR_DEVICE_0516, TRACKER_ERROR_TOO_MANY_SUBSCRIBERS},
      {QLP_ERROR_DEVICE_0515, TRACKER_ERROR_INTERNAL},
      {QLP_ERROR_OUT_OF_STEP, TRACKER_ERROR_CONNECTION_FAILED},
  };
  for (const auto& c : cases) EXPECT_EQ(tracker_error_from_qlp(c.qlp), c.expected) << c.qlp;
}

TEST(TrackerStreamTypes, NumberingBothWays) {
  EXPECT_EQ(tracker_stream_type_from_qlp(5), TRACKER_STREAM_TYPE_PRESENCE);
  EXPECT_EQ(tracker_stream_type_from_qlp(4), TRACKER_STREAM_TYPE_OTHER);
  EXPECT_EQ(tracker_stream_type_from_qlp(11), TRACKER_STREAM_TYPE_IMAGE_COLLECTION);
  EXPECT_EQ(qlp_stream_type_from_tracker(TRACKER_STREAM_TYPE_PRESENCE), 5u);
  for (uint32_t unmapped : {0u, 10u, 12u, 13u, 99u}) EXPECT_EQ(qlp_stream_type_from_tracker(unmapped), 0u);
}

}  // namespace
