#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

TEST(PlatformText, ComparesAsciiLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } const cases[] = {
      {"OVREN-Tracker", "ovren-tracker", 0},
      {"", "", 0},
      {"abc", "ABD", -1},
      {"abc", "ab", 1},         // the longer text sorts after its prefix
      {"[", "{", -1},           // only letters fold: '[' stays below '{'
      {"\xc3\xa9", "\xc3\x89", 1},  // bytes above ASCII are compared as they are
      {"Z", "a", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(platform_text_compare_nocase(c.a, c.b)), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(sign(platform_text_compare_nocase(c.b, c.a)), -c.order) << c.b << " / " << c.a;
  }
}

TEST(PlatformText, BoundedCompareStopsAfterNBytes) {
  EXPECT_EQ(platform_text_compare_nocase_n("OVRENHXP-one", "ovrenhxp-two", 9), 0);
  EXPECT_NE(platform_text_compare_nocase_n("OVRENHXP-one", "ovrenhxp-two", 10), 0);
  EXPECT_EQ(platform_text_compare_nocase_n("ab", "AB", 5), 0);  // both end within n
  EXPECT_LT(platform_text_compare_nocase_n("ab", "ABC", 5), 0);
  EXPECT_EQ(platform_text_compare_nocase_n("x", "y", 0), 0);
}

}  // namespace
