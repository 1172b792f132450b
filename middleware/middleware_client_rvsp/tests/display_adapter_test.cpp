// The monitor named by a services answer, found in the display table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mwc_test_support.h"
#include "rvsp/rvsp_display_adapter.h"

namespace mwc_test {
namespace {

// Checks how rvsp_find_display_adapter finds a monitor text in the platform's display table and
// returns the name of the adapter that owns the monitor. The fixture installs the shared test
// table before each of its tests and resets it afterwards, so the replacement does not reach other
// tests. The last test runs without the fixture and searches the table that the reset leaves.
class DisplayAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { use_display_table(); }
  void TearDown() override { platform_display_reset(); }
};

TEST_F(DisplayAdapterTest, TheRewrittenInterfaceNameIsSearchedAdapterByAdapter) {
  struct Case {
    const char* text;
    const char* adapter;  // null: no match
  };
  const Case cases[] = {
      {"DISPLAY\\ABC1234\\CARD0-DP-1", kAdapter1},
      {"XYZ0042", kAdapter2},
      {"DISPLAY\\QRS0007", kAdapter2},            // the second monitor of the second adapter
      {"CARD1-DP-2\\{E6F07B5F-EE97", kAdapter2},  // upper-cased, '#' made '\'
      {"\\\\?\\DISPLAY\\", kAdapter1},            // the first monitor found
      {"", kAdapter1},
      {"card1-dp-2", nullptr},  // the text is not upper-cased
      {"DISPLAY#ABC1234", nullptr},
      {"DISPLAY\\NONE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The buffer is filled with 'x' so that a miss can be told from a hit: without a match the
    // first byte must still be 'x'.
    char output[64];
    std::memset(output, 'x', sizeof(output));
    const bool found = rvsp_find_display_adapter(output, sizeof(output), c.text);
    EXPECT_EQ(found, c.adapter != nullptr);
    if (c.adapter != nullptr) {
      EXPECT_STREQ(output, c.adapter);
    } else {
      EXPECT_EQ(output[0], 'x');
    }
  }
}

TEST_F(DisplayAdapterTest, ANameThatDoesNotFitOrANullTextIsNoMatch) {
  char output[64];
  std::memset(output, 'x', sizeof(output));
  const size_t length = std::strlen(kAdapter1);
  // The length leaves out the terminator, so this buffer is one byte too small; length + 1 below
  // is the smallest size that works.
  EXPECT_FALSE(rvsp_find_display_adapter(output, length, "ABC1234"));
  EXPECT_EQ(output[0], 'x');
  EXPECT_TRUE(rvsp_find_display_adapter(output, length + 1, "ABC1234"));
  EXPECT_STREQ(output, kAdapter1);
  EXPECT_FALSE(rvsp_find_display_adapter(output, sizeof(output), nullptr));
  EXPECT_FALSE(rvsp_find_display_adapter(nullptr, sizeof(output), "ABC1234"));
}

TEST(DisplayAdapterDefaults, TheDefaultTableIsSearchedToo) {
  platform_display_reset();
  platform_monitor_t primary;
  ASSERT_EQ(0, platform_display_monitor_at(0, &primary));
  char output[64] = {};
  // An empty text matches the first monitor, so the result must be the adapter of monitor 0.
  ASSERT_TRUE(rvsp_find_display_adapter(output, sizeof(output), ""));
  EXPECT_STREQ(output, primary.adapter_device_name);
}

}  // namespace
}  // namespace mwc_test
