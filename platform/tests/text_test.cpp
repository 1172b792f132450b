#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "platform/text.h"
#include "wide_utf8.h"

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
      {"abc", "ab", 1},             // the longer text sorts after its prefix
      {"[", "{", -1},               // only letters fold: '[' stays below '{'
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
      {"abc", 8, "abc"}, {"abcdef", 4, "abc"},  // cut to capacity - 1 and terminated
      {"abc", 4, "abc"},                        // exactly fits
      {"", 4, ""},       {nullptr, 4, ""},      // a null source copies as the empty text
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

TEST(PlatformText, ZeroedCopyClearsTheRestOfTheCapacity) {
  char out[8];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(platform_text_copy_zeroed(out, 6, "abc"), 3u);
  const char expected[8] = {'a', 'b', 'c', 0, 0, 0, 'x', 'x'};
  EXPECT_EQ(memcmp(out, expected, sizeof out), 0);
  memset(out, 'x', sizeof out);
  EXPECT_EQ(platform_text_copy_zeroed(out, 4, "abcdef"), 3u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(out[4], 'x');
  EXPECT_EQ(platform_text_copy_zeroed(out, 0, "abc"), 0u);
  EXPECT_EQ(platform_text_copy_zeroed(nullptr, 4, "abc"), 0u);
}

constexpr uint32_t kRed = 0, kBlue = 2;
const platform_name_t kColours[] = {PLATFORM_NAMED(kBlue), PLATFORM_NAMED(kRed)};
const platform_name_t kShapes[] = {{7, "SQUARE"}};

TEST(PlatformText, NamesAValueOrFormatsItsFallback) {
  EXPECT_STREQ(platform_name_find(kColours, 2, 2), "kBlue");
  EXPECT_STREQ(platform_name_find(kColours, 2, 0), "kRed");
  EXPECT_EQ(platform_name_find(kColours, 2, 1), nullptr);
  EXPECT_EQ(platform_name_find(nullptr, 0, 0), nullptr);
  EXPECT_STREQ((platform_name_or_fallback<kColours>(2, "Undefined colour (0x%x).")), "kBlue");
  EXPECT_STREQ((platform_name_or_fallback<kColours>(0xffffffffu, "Undefined colour (0x%x).")),
               "Undefined colour (0xffffffff).");
  // Each table formats into a buffer of its own.
  const char* colour = platform_name_or_fallback<kColours>(26, "Undefined colour (0x%x).");
  const char* shape = platform_name_or_fallback<kShapes>(26, "Undefined shape (%u).");
  EXPECT_STREQ(colour, "Undefined colour (0x1a).");
  EXPECT_STREQ(shape, "Undefined shape (26).");
}

TEST(PlatformText, ComparesWideTextsWithAndWithoutCase) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int exact;
    int without_case;
  } const cases[] = {
      {L"Riventa", L"Riventa", 0, 0},  {L"", L"", 0, 0},
      {L"Riventa", L"rIVENTA", -1, 0}, {L"abc", L"abd", -1, -1},
      {L"abc", L"ab", 1, 1},           {L"\u00e9t\u00e9", L"\u00c9T\u00c9", 1, 0},  // letters beyond ASCII fold too
      {L"\u03b1", L"\u0391", 1, 0},    {L"[", L"{", -1, -1},                        // not letters: compared as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_text_compare_w(c.a, c.b, false), c.exact) << static_cast<int>(c.a[0]);
    EXPECT_EQ(platform_text_compare_w(c.b, c.a, false), -c.exact) << static_cast<int>(c.a[0]);
    EXPECT_EQ(platform_text_compare_w(c.a, c.b, true), c.without_case) << static_cast<int>(c.a[0]);
    EXPECT_EQ(platform_text_compare_w(c.b, c.a, true), -c.without_case) << static_cast<int>(c.a[0]);
  }
}

TEST(PlatformText, WideTextBecomesUtf8) {
  char out[16];
  // A (1 byte), e acute (2), the euro sign (3), a character beyond the
  // basic plane (4): written out from the UTF-8 table.
  EXPECT_EQ(platform_wide_to_utf8(L"A\u00e9\u20ac\U0001F600", out, sizeof out), 10u);
  EXPECT_EQ(std::string(out), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // Only whole characters: the euro sign needs three bytes, two are left.
  char small[6];
  EXPECT_EQ(platform_wide_to_utf8(L"A\u00e9\u20ac", small, sizeof small), 3u);
  EXPECT_EQ(std::string(small), "A\xc3\xa9");
  EXPECT_EQ(platform_wide_to_utf8(nullptr, out, sizeof out), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(platform_wide_to_utf8(L"x", out, 0), 0u);
  // A unit that is no character becomes U+FFFD.
  wchar_t broken[] = {L'a', static_cast<wchar_t>(0xDC00), L'b', 0};
  EXPECT_EQ(platform_wide_to_utf8(broken, out, sizeof out), 5u);
  EXPECT_EQ(std::string(out),
            "a\xef\xbf\xbd"
            "b");
}

TEST(PlatformText, Utf8BecomesWideText) {
  wchar_t out[8];
  const std::string text = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  ASSERT_NE(platform_text::utf8_to_wide(text.data(), text.size(), out, 8), static_cast<size_t>(-1));
  char back[32];
  platform_wide_to_utf8(out, back, sizeof back);
  EXPECT_EQ(std::string(back), text);
  EXPECT_EQ(out[0], L'A');
  EXPECT_EQ(out[1], static_cast<wchar_t>(0xE9));
  // A stray continuation byte, an overlong form, a cut sequence: U+FFFD
  // for each byte that starts no character.
  const std::string bad =
      "\x80"
      "a\xc0\xaf"
      "b\xe2\x82";
  const size_t length = platform_text::utf8_to_wide(bad.data(), bad.size(), out, 8);
  ASSERT_NE(length, static_cast<size_t>(-1));
  platform_wide_to_utf8(out, back, sizeof back);
  EXPECT_EQ(std::string(back),
            "\xef\xbf\xbd"
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b\xef\xbf\xbd\xef\xbf\xbd");
  // The text and its zero must fit.
  EXPECT_EQ(platform_text::utf8_to_wide("abc", 3, out, 4), 3u);
  EXPECT_EQ(platform_text::utf8_to_wide("abc", 3, out, 3), static_cast<size_t>(-1));
}

}  // namespace
