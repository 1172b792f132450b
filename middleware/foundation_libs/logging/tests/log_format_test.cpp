/*
 * Checks the line formatter from its pieces up to whole lines, then the two ends of the structured
 * path: log_structured, which builds the pairs, and structured_log_receiver, which writes the line
 * to an owner. Tests that look at the time run in a fixture with a fixed zone; the others pass
 * time 0 and look past it. Lines and records are collected through the context pointer, so each
 * test has its own store.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "log_sink.h"
#include "logging/log_format.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

// 2021-03-04 05:06:07.089 UTC
constexpr uint64_t kTime = UINT64_C(1614834367089123);

// Sets the process's time zone for one test and puts the former one back. The zone must be
// reloaded after each change of TZ, or the clock goes on with the old one.
class FixedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied, because the pointer from getenv need not survive the change of the variable.
    if (tz) old_tz_ = tz;
    platform_set_environment("TZ", "XYZ-2");  // two hours east of UTC, no daylight saving
    platform_reload_time_zone();
  }
  void TearDown() override {
    if (had_tz_) {
      platform_set_environment("TZ", old_tz_.c_str());
    } else {
      // A null value stands for a TZ that was not set before, which differs from an empty one.
      platform_set_environment("TZ", nullptr);
    }
    platform_reload_time_zone();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

struct Lines {
  std::vector<std::string> all;
};

// Copies the line, which lives in log_format_line's stack buffer.
void collect(const char* line, void* ctx) { static_cast<Lines*>(ctx)->all.emplace_back(line); }

TEST_F(FixedZone, TimeHasMillisecondsAndZone) {
  char buf[LOGGING_TIME_SIZE];
  log_format_time(buf, kTime);
  EXPECT_STREQ(buf, "2021-03-04T07:06:07.089+0200");
  // POSIX zone texts count westward: +5 lies five hours behind UTC, and 05:06 becomes 00:06.
  platform_set_environment("TZ", "ABC+5");
  platform_reload_time_zone();
  log_format_time(buf, kTime);
  EXPECT_STREQ(buf, "2021-03-04T00:06:07.089-0500");
}

TEST_F(FixedZone, WholeLineForPairsAndTag) {
  logging_kvps pairs{};
  pairs.count = 2;
  pairs.pairs[0] = {"FileName", "client.cpp(12)"};
  pairs.pairs[1] = {"Function", "connect"};
  tags t{};
  // The closing nullptr ends the variadic list; without it log_make_tags would read on past the
  // arguments.
  log_make_tags(&t, 0, "HXP", nullptr);
  Lines lines;
  log_format_line(collect, OVREN_LOG_LEVEL_WARNING, kTime, "RVC", "went wrong", &t, &pairs, &lines);
  ASSERT_EQ(lines.all.size(), 1u);
  EXPECT_EQ(lines.all[0],
            "2021-03-04T07:06:07.089+0200 WARN- [RVC-------] \"went wrong\" "
            "{FileName:\"client.cpp(12)\",Function:\"connect\",Tags:[\"HXP\"]}");
}

TEST_F(FixedZone, TagFieldIsPaddedOrCut) {
  struct Case {
    const char* tag;
    const char* field;
  } cases[] = {
      {"RVC", "[RVC-------]"},   {"hxp-client", "[hxp-client]"}, {"0123456789abcdef", "[0123456789]"},
      {nullptr, "[----------]"}, {"", "[----------]"},
  };
  for (const auto& c : cases) {
    Lines lines;
    log_format_line(collect, OVREN_LOG_LEVEL_ERROR, kTime, c.tag, "m", nullptr, nullptr, &lines);
    ASSERT_EQ(lines.all.size(), 1u);
    // Without pairs and tags the body is the single opening brace.
    EXPECT_EQ(lines.all[0], std::string("2021-03-04T07:06:07.089+0200 ERROR ") + c.field + " \"m\" {");
  }
}

TEST(LogFormat, LevelsOutsideRangeProduceNothing) {
  const char* names[] = {"ERROR", "WARN-", "INFO-", "DEBUG", "TRACE"};
  for (int level = 0; level <= 4; ++level) {
    Lines lines;
    log_format_line(collect, static_cast<ovren_log_level_t>(level), 0, "t", "m", nullptr, nullptr, &lines);
    ASSERT_EQ(lines.all.size(), 1u);
    // The name starts at 29, after 28 characters of time and a blank, and is 5 long for each
    // level.
    EXPECT_EQ(lines.all[0].substr(29, 5), names[level]);
  }
  Lines lines;
  log_format_line(collect, static_cast<ovren_log_level_t>(5), 0, "t", "m", nullptr, nullptr, &lines);
  log_format_line(collect, static_cast<ovren_log_level_t>(-1), 0, "t", "m", nullptr, nullptr, &lines);
  // A null sink is checked before anything is formatted.
  log_format_line(nullptr, OVREN_LOG_LEVEL_ERROR, 0, "t", "m", nullptr, nullptr, &lines);
  EXPECT_TRUE(lines.all.empty());
}

TEST(LogFormat, TagsBody) {
  tags t{};
  log_make_tags(&t, 0, "a", "b", nullptr);
  char buf[64];
  EXPECT_EQ(log_format_kvps(buf, sizeof buf, nullptr, &t), strlen("{Tags:[\"a\",\"b\"]}"));
  EXPECT_STREQ(buf, "{Tags:[\"a\",\"b\"]}");

  tags six{};
  log_make_tags(&six, 0, "1", "2", "3", "4", "5", "6", nullptr);
  // The sixth tag is read but not stored.
  EXPECT_EQ(six.count, 5u);
  EXPECT_EQ(log_format_tags(buf, sizeof buf, &six), strlen("Tags:[\"1\",\"2\",\"3\",\"4\",\"5\"]"));

  tags none{};
  EXPECT_EQ(log_format_tags(buf, sizeof buf, &none), 0u);
  // "Tags:[\"a\"]" is 10 characters: it needs 11 bytes.
  tags one{};
  log_make_tags(&one, 0, "a", nullptr);
  // Size 10 would hold the characters but not the zero, so nothing is written.
  EXPECT_EQ(log_format_tags(buf, 10, &one), 0u);
  EXPECT_EQ(log_format_tags(buf, 11, &one), 10u);
}

TEST(LogFormat, PairsOnlyWhenTheyFit) {
  logging_kvp pair{"k", "v"};
  char buf[16];
  // k:"v" is 5 characters and needs 6 bytes.
  EXPECT_EQ(log_format_kvp(buf, 6, &pair), 5u);
  EXPECT_STREQ(buf, "k:\"v\"");
  EXPECT_EQ(log_format_kvp(buf, 5, &pair), 0u);
  logging_kvp no_value{"k", nullptr};
  EXPECT_EQ(log_format_kvp(buf, sizeof buf, &no_value), 0u);

  logging_kvps pairs{};
  pairs.count = 2;
  pairs.pairs[0] = {"a", "1"};
  pairs.pairs[1] = {"b", "2"};
  // Room for "{", one pair with its comma, "}" and the zero.
  char small[9];
  // After "{" and the first pair with its comma, 7 bytes are used and 2 left: too few for the
  // second pair, enough for the brace and the zero.
  EXPECT_EQ(log_format_kvps(small, sizeof small, &pairs, nullptr), 8u);
  EXPECT_STREQ(small, "{a:\"1\",}");
  // Below 3 bytes there is no room for both braces and the zero.
  EXPECT_EQ(log_format_kvps(small, 2, &pairs, nullptr), 0u);
}

TEST(LogFormat, LongMessageIsCutToTheLine) {
  std::string message(5000, 'x');
  Lines lines;
  log_format_line(collect, OVREN_LOG_LEVEL_ERROR, 0, "t", message.c_str(), nullptr, nullptr, &lines);
  ASSERT_EQ(lines.all.size(), 1u);
  // The line buffer less its terminating zero; the pairs' part gets no room at all.
  EXPECT_EQ(lines.all[0].size(), 4095u);
}

TEST(StructuredLogReceiver, LineWithoutTimeReachesOwner) {
  RecordingOwner o;
  logging_kvps pairs{};
  pairs.count = 1;
  pairs.pairs[0] = {"FileName", "V"};
  tags t{};
  log_make_tags(&t, 0, "HXP", nullptr);
  structured_log_receiver(OVREN_LOG_LEVEL_INFO, &o.owner, "hxp-client", "hello", &t, &pairs);
  // Level 5 has no name, so this line must not arrive.
  structured_log_receiver(static_cast<ovren_log_level_t>(5), &o.owner, "hxp-client", "dropped", &t, &pairs);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].first, 2);
  EXPECT_EQ(o.lines[0].second, "INFO- [hxp-client] \"hello\" {FileName:\"V\",Tags:[\"HXP\"]}");
}

TEST(StructuredLogReceiver, ShortLinesKeepTheirStart) {
  RecordingOwner o;
  logging_line_target target{&o.owner, 3};
  // l30 is one character longer than the cut, so just its "c" remains.
  std::string l29(29, 'a'), l30 = std::string(29, 'b') + "c";
  log_line_without_time(l29.c_str(), &target);
  log_line_without_time(l30.c_str(), &target);
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_EQ(o.lines[0], std::make_pair(3, l29));
  EXPECT_EQ(o.lines[1], std::make_pair(3, std::string("c")));
}

// Copies of what log_func received. They have to be copies, because message and pairs live in
// log_structured's frame.
struct Structured {
  // No level in use has this value, so -1 shows that the sink was not called.
  int level = -1;
  void* context = nullptr;
  std::string subsystem, message;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> tag_texts;
};

void structured_sink(ovren_log_level_t level, void* context, const char* subsystem, const char* message,
                     const tags* tag_list, const logging_kvps* pairs) {
  auto* s = static_cast<Structured*>(context);
  s->level = level;
  s->context = context;
  s->subsystem = subsystem ? subsystem : "";
  s->message = message;
  for (uint32_t i = 0; pairs && i < pairs->count; ++i)
    s->pairs.emplace_back(pairs->pairs[i].key, pairs->pairs[i].value);
  for (uint32_t i = 0; tag_list && i < tag_list->count; ++i) s->tag_texts.emplace_back(tag_list->tags[i]);
}

TEST(LogStructured, AddsFileAndFunctionPairsFirst) {
  Structured s;
  logging_custom_log_t record{structured_sink, nullptr, "rvsp", &s};
  logging_kvps extra{};
  extra.count = 1;
  extra.pairs[0] = {"Key", "Value"};
  tags t{};
  log_make_tags(&t, 0, "RVSP", nullptr);
  log_structured(&record, OVREN_LOG_LEVEL_DEBUG, &t, &extra, "parser.cpp", "parse", 42, "got %d", 7);
  EXPECT_EQ(s.level, 3);
  EXPECT_EQ(s.subsystem, "rvsp");
  EXPECT_EQ(s.message, "got 7");
  // File and function come before the caller's own pair, and the line number is part of the file's
  // value.
  EXPECT_EQ(s.pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"FileName", "parser.cpp(42)"}, {"Function", "parse"}, {"Key", "Value"}}));
  EXPECT_EQ(s.tag_texts, std::vector<std::string>{"RVSP"});

  logging_custom_log_t silent{nullptr, nullptr, "x", &s};
  log_structured(&silent, OVREN_LOG_LEVEL_ERROR, &t, nullptr, nullptr, nullptr, 0, "never");
  log_structured(nullptr, OVREN_LOG_LEVEL_ERROR, &t, nullptr, nullptr, nullptr, 0, "never");
  // Still the first call's text: neither the record without a function nor the null record reached
  // the sink.
  EXPECT_EQ(s.message, "got 7");
}

// Both separators count on every platform, also mixed in one path. A path ending in a separator
// leaves an empty name before the line number.
TEST(LogStructured, FileNameKeepsOnlyTheBaseName) {
  const struct {
    const char* file;
    const char* expected;
  } cases[] = {
      {"/src/middleware/hxp_client/src/hxp_client.cpp", "hxp_client.cpp(5)"},
      {"C:\\work\\src\\hxp_client.cpp", "hxp_client.cpp(5)"},
      {"C:\\work/mixed\\dir/last.cpp", "last.cpp(5)"},
      {"bare.cpp", "bare.cpp(5)"},
      {"dir/", "(5)"},
  };
  for (const auto& c : cases) {
    Structured s;
    logging_custom_log_t record{structured_sink, nullptr, "hxp-client", &s};
    log_structured(&record, OVREN_LOG_LEVEL_ERROR, nullptr, nullptr, c.file, nullptr, 5, "x");
    ASSERT_FALSE(s.pairs.empty()) << c.file;
    EXPECT_EQ(s.pairs[0], (std::pair<std::string, std::string>{"FileName", c.expected})) << c.file;
  }
}

TEST(LogStructured, MessageIsCutAt1024) {
  Structured s;
  logging_custom_log_t record{structured_sink, nullptr, "rvsp", &s};
  std::string big(2000, 'm');
  log_structured(&record, OVREN_LOG_LEVEL_ERROR, nullptr, nullptr, nullptr, nullptr, 0, "%s", big.c_str());
  // The buffer has 1025 bytes: 1024 characters and the zero.
  EXPECT_EQ(s.message, big.substr(0, 1024));
  // Null file and function add no pair, so the list stays empty.
  EXPECT_TRUE(s.pairs.empty());
}

TEST(LogErrorCode, LogsNonZeroCodesOnly) {
  Structured s;
  logging_custom_log_t record{structured_sink, nullptr, "rvsp", &s};
  tags t{};
  log_make_tags(&t, 0, "RVSP", nullptr);
  EXPECT_EQ(log_error_code(&record, 0, "RVSP_ERROR_NO_ERROR", &t, "f.cpp", "fn", 1), 0);
  // Code 0 is returned without a log call.
  EXPECT_EQ(s.level, -1);
  EXPECT_EQ(log_error_code(&record, 6, "RVSP_ERROR_TIMED_OUT", &t, "f.cpp", "fn", 9), 6);
  EXPECT_EQ(s.level, 0);
  // The code is printed as eight hexadecimal digits after its name.
  EXPECT_EQ(s.message, "RVSP_ERROR_TIMED_OUT (00000006)");
  ASSERT_EQ(s.pairs.size(), 2u);
  EXPECT_EQ(s.pairs[0].second, "f.cpp(9)");
}

}  // namespace
