// The realm answer, error names and the QLP error map.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "sim_tracker/sim_tracker.h"
#include "tracker_internal.h"

namespace {

// Checks the tracker helpers that need no connection: the keyed digest behind the realm answer,
// the error texts, and the conversions between QLP and tracker numbers. The tests share no state
// and can run in any order. The digest is compared twice, with the simulated device's own answer
// and with fixed bytes, because the two computations could agree and still both be wrong.
TEST(TrackerHmac, RealmKeyIsTheTextWithItsZeroAndAgreesWithTheSimulatedDevice) {
  const std::string key = "00112233445566778899aabbccddeeff";
  const std::vector<uint8_t> challenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t out[16];
  // The length is 33 for this 32-character key: the characters are hashed as they stand, with the
  // closing zero, and are not decoded from hex.
  ASSERT_EQ(0, platform_hmac_md5(key.c_str(), key.size() + 1, challenge.data(), challenge.size(), out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), sim::SimTracker::realm_answer(key, challenge));
  const std::vector<uint8_t> expected = {0xc1, 0xb9, 0xb4, 0x9e, 0xf2, 0x63, 0x31, 0xe3,
                                         0xbd, 0x93, 0xf8, 0x1e, 0x73, 0x51, 0xf3, 0x05};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), expected);
}

TEST(TrackerErrors, NamesAndUndefinedValues) {
  EXPECT_STREQ(tracker_error_to_string(TRACKER_ERROR_NO_ERROR), "TRACKER_ERROR_NO_ERROR");
  EXPECT_STREQ(tracker_error_to_string(TRACKER_ERROR_TOO_MANY_SUBSCRIBERS), "TRACKER_ERROR_TOO_MANY_SUBSCRIBERS");
  // An undefined value is still named, in hex: 11 reads 0xb.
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
  // Many rows expect the same result, so the QLP value is printed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(tracker_error_from_qlp(c.qlp), c.expected) << c.qlp;
}

TEST(TrackerStreamTypes, NumberingBothWays) {
  EXPECT_EQ(tracker_stream_type_from_qlp(5), TRACKER_STREAM_TYPE_PRESENCE);
  // A QLP type without a tracker counterpart becomes OTHER.
  EXPECT_EQ(tracker_stream_type_from_qlp(4), TRACKER_STREAM_TYPE_OTHER);
  EXPECT_EQ(tracker_stream_type_from_qlp(11), TRACKER_STREAM_TYPE_IMAGE_COLLECTION);
  EXPECT_EQ(qlp_stream_type_from_tracker(TRACKER_STREAM_TYPE_PRESENCE), 5u);
  // In this direction 0 is the answer for a number that has no QLP type, so callers must not take
  // it for a real one.
  for (uint32_t unmapped : {0u, 10u, 12u, 13u, 99u}) EXPECT_EQ(qlp_stream_type_from_tracker(unmapped), 0u);
}

}  // namespace
