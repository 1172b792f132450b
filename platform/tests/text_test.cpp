#include <gtest/gtest.h>
#include <string.h>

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

TEST(PlatformText, CopyCutsAndTerminatesWithinTheCapacity) {
  struct Case {
    const char* source;
    size_t capacity;
    const char* expected;
  };
  const Case cases[] = {
      {"abc", 8, "abc"},
      {"abcdef", 4, "abc"},  // cut to capacity - 1 and terminated
      {"abc", 4, "abc"},     // exactly fits
      {"", 4, ""},
      {nullptr, 4, ""},      // a null source copies as the empty text
      {"abc", 1, ""},
  };
  for (const Case& c : cases) {
    char out[9];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(platform_text_copy(out, c.capacity, c.source), strlen(c.expected));
    EXPECT_STREQ(out, c.expected);
    // Nothing is written past the terminator, and nothing past the capacity.
    EXPECT_EQ(out[strlen(c.expected) + 1], 'x');
    EXPECT_EQ(out[c.capacity], 'x');
  }
}

TEST(PlatformText, CopyReadsNoFurtherThanItCopies) {
  const char unterminated[3] = {'a', 'b', 'c'};
  char out[3];
  EXPECT_EQ(platform_text_copy(out, sizeof out, unterminated), 2u);
  EXPECT_STREQ(out, "ab");
}

TEST(PlatformText, CopyIntoNothingWritesNothing) {
  char out[2] = {'x', 'x'};
  EXPECT_EQ(platform_text_copy(out, 0, "abc"), 0u);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(platform_text_copy(nullptr, 4, "abc"), 0u);
}

}  // namespace
