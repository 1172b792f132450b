/*
 * Pins the sizes of eight public records and the offsets of chosen fields, so that a changed field
 * or padding fails under the record's name.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "ovren_api/ovren_api.h"

namespace OvrenAPI {
namespace {

// The channels copy records as raw bytes: their sizes are part of the contract.
TEST(Records, SizesAndUnfilteredTimeStampOffset) {
  const struct {
    const char* name;
    size_t size;
    size_t expected;
  } cases[] = {
      {"OvrenPresence", sizeof(OvrenPresence), 16}, {"OvrenHead", sizeof(OvrenHead), 40},
      {"OvrenGaze", sizeof(OvrenGaze), 16},         {"OvrenGazeOS", sizeof(OvrenGazeOS), 16},
      {"OvrenFoveation", sizeof(OvrenFoveation), 32}, {"OvrenUnfilteredGaze", sizeof(OvrenUnfilteredGaze), 24},
      {"OvrenEyeInfo", sizeof(OvrenEyeInfo), 56},   {"OvrenHMD", sizeof(OvrenHMD), 96},
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
  // Two floats fill bytes 0 to 7, the time stamp 8 to 15, and the flag sits at 16.
  EXPECT_EQ(offsetof(OvrenUnfilteredGaze, timestampUs), 8u);
  EXPECT_EQ(offsetof(OvrenUnfilteredGaze, valid), 16u);
  // Each eye takes 40 bytes: 16 + 40 = 56, and 56 + 40 = 96, the full size.
  EXPECT_EQ(offsetof(OvrenHMD, first), 16u);
  EXPECT_EQ(offsetof(OvrenHMD, second), 56u);
}

}  // namespace
}  // namespace OvrenAPI
