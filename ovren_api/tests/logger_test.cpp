/*
 * Checks the logger's two outputs, which filter separately: the debug output, captured as whole
 * formatted lines, and a user callback, which gets level, category, text and size. The fixture
 * passes itself as user data to both static hooks, which store what arrives in lines and received.
 * A fixed virtual time makes the debug lines comparable to the letter. The final test changes the
 * settings from one thread while another logs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ovren_api_test_fakes/fake_ovren.h"
#include "logger.h"
#include "platform/debug_output.h"

namespace OvrenAPI {
namespace {

// One callback call. The text is copied into a string so that it can be compared after the
// logger's call has returned.
struct Captured {
  uint32_t level;
  uint32_t category;
  std::string text;
  int64_t size;
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::installVirtualClock(2024, 1, 2, 3, 4, 5);
    // The capture holds a pointer to this fixture, so TearDown must remove it before the fixture
    // is gone.
    platform_debug_output_set_capture(&LoggerTest::capture, this);
  }
  void TearDown() override {
    platform_debug_output_set_capture(nullptr, nullptr);
    fake::removeVirtualClock();
  }
  static void capture(void* self, const char* text) { static_cast<LoggerTest*>(self)->lines.push_back(text); }
  static void callback(uint32_t level, uint32_t category, const char* text, int64_t size, void* user) {
    static_cast<LoggerTest*>(user)->received.push_back({level, category, text, size});
  }

  OvrenLogger logger;
  std::vector<std::string> lines;
  std::vector<Captured> received;
};

TEST_F(LoggerTest, DebugOutputLineFormat) {
  logger.log(LOG, LOG_CATEGORY_CONNECTION, "msg");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Ovren KVO 2024-01-02|03:04:05|LOG:CONNECTION  msg\n");
}

// By default LOG passes and DEBUG does not, on both outputs.
TEST_F(LoggerTest, DefaultFilters) {
  logger.log(LOG, LOG_CATEGORY_CONNECTION, "seen");
  logger.log(DEBUG, LOG_CATEGORY_CONNECTION, "hidden");
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(received.empty());
  logger.setCallback(callback, this);
  logger.log(DEBUG, LOG_CATEGORY_CORE, "hidden");
  // The overload without a category files the message under the unspecified one.
  logger.log(WARNING, "unspecified %d", 3);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].text, "unspecified 3");
  EXPECT_EQ(received[0].category, static_cast<uint32_t>(LOG_CATEGORY_UNSPECIFIED));
  // The size counts the terminating zero: 13 characters plus 1.
  EXPECT_EQ(received[0].size, 14);
}

// A message needs both a sufficient level and a matching category bit: ERROR in CORE passes by
// level but is dropped by the mask. Switching the output off overrides both, even with an open
// mask.
TEST_F(LoggerTest, DebugOutputFilterByLevelAndCategory) {
  logger.setDebugOutput(true, TRACE, LOG_CATEGORY_CONNECTION);
  logger.log(TRACE, LOG_CATEGORY_CONNECTION, "trace");
  logger.log(ERROR, LOG_CATEGORY_CORE, "core");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("|TRACE:CONNECTION  trace"), std::string::npos);
  logger.setDebugOutput(false, TRACE, 0xFFFFFFFFu);
  logger.log(ERROR, LOG_CATEGORY_CORE, "off");
  EXPECT_EQ(lines.size(), 1u);
}

// A category has a name when exactly one known bit is set. 0x3 and 0x30000000 carry two bits and 0
// carries none, so they are unknown. The sixteen low bits are named by position, so 0x8000, bit
// 15, is CUSTOM_15.
TEST_F(LoggerTest, LevelAndCategoryNames) {
  EXPECT_STREQ(OvrenLogger::levelToString(0), "TRACE");
  EXPECT_STREQ(OvrenLogger::levelToString(4), "ERROR");
  EXPECT_STREQ(OvrenLogger::levelToString(5), "UNKNOWN_LOG_LEVEL");
  const struct {
    uint32_t category;
    const char* name;
  } cases[] = {
      {0x80000000u, "USER"},
      {0x04000000u, "RIVENTA INTERNAL"},
      {0x02000000u, "MIDDLEWARELIB INTERNAL"},
      {0x30000000u, "UNKNOWN_LOG_CATEGORY"},
      {0x00000001u, "CUSTOM_0"},
      {0x00008000u, "CUSTOM_15"},
      {0x00010000u, "UNREACHABLE OvrenLogger::categoryToString"},
      {0x00000003u, "UNKNOWN_LOG_CATEGORY"},
      {0u, "UNKNOWN_LOG_CATEGORY"},
  };
  for (const auto& c : cases) EXPECT_STREQ(logger.categoryToString(c.category), c.name) << std::hex << c.category;
}

// The table has eight entries, for bits 0 to 7. 0x80 is bit 7 and reads the last one; 0x100 is bit
// 8 and must keep its built-in name, as reading the table there would run past its end. A null
// table restores the built-in names.
TEST_F(LoggerTest, CustomTableNamesTheLowEightBitsOnly) {
  static const char* const names[8] = {"alpha", "b", "c", "d", "e", "f", "g", "h"};
  logger.setCustomCategoryNames(names);
  EXPECT_STREQ(logger.categoryToString(0x1u), "alpha");
  EXPECT_STREQ(logger.categoryToString(0x80u), "h");
  EXPECT_STREQ(logger.categoryToString(0x100u), "CUSTOM_8");
  EXPECT_STREQ(logger.categoryToString(0x8000u), "CUSTOM_15");
  logger.setCustomCategoryNames(nullptr);
  EXPECT_STREQ(logger.categoryToString(0x1u), "CUSTOM_0");
}

TEST_F(LoggerTest, SecondCallbackWarnsTheFirstThenReplacesIt) {
  logger.setCallback(callback, this);
  logger.setCallback(callback, this, TRACE, 0xFFFFFFFFu);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].level, static_cast<uint32_t>(WARNING));
  // The address in the message changes from run to run, so only the beginning is compared; rfind
  // with position 0 is a prefix test.
  EXPECT_EQ(received[0].text.rfind("Overwriting existing callback (0x", 0), 0u);
  logger.log(TRACE, LOG_CATEGORY_CORE, "now traced");
  EXPECT_EQ(received.back().text, "now traced");
}

// Text from the client libraries may contain percent signs. Used as a format it would read
// arguments that were never passed, and %n would even write through one.
TEST_F(LoggerTest, DeviceClientTextIsLoggedLiterally) {
  logger.setCallback(callback, this, TRACE, 0xFFFFFFFFu);
  // The libraries number their levels the other way round: 0 arrives as ERROR and 4 as TRACE.
  riventaLogCallback(&logger, 0, "%s%n");
  middlewareLogCallback(&logger, 4, "%d");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].text, "%s%n");
  EXPECT_EQ(received[0].level, static_cast<uint32_t>(ERROR));
  EXPECT_EQ(received[0].category, static_cast<uint32_t>(LOG_CATEGORY_RIVENTA_INTERNAL));
  EXPECT_EQ(received[1].level, static_cast<uint32_t>(TRACE));
  EXPECT_EQ(received[1].category, static_cast<uint32_t>(LOG_CATEGORY_MIDDLEWARELIB_INTERNAL));
  ASSERT_EQ(lines.size(), 1u);  // the trace line is below the debug output's level
  EXPECT_EQ(lines[0], "Ovren KVO 2024-01-02|03:04:05|ERROR:RIVENTA INTERNAL  %s%n\n");
}

// A text of 1048576 characters is cut to kBufferSize - 1, and the reported size describes the cut
// text with its terminator, not the original length. The debug line also has to fit its prefix and
// must still end in a newline.
TEST_F(LoggerTest, HugeMessageIsCutToTheBuffer) {
  logger.setCallback(callback, this);
  const std::string huge(1 << 20, 'x');
  logger.log(LOG, LOG_CATEGORY_CORE, "%s", huge.c_str());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].text.size(), OvrenLogger::kBufferSize - 1);
  EXPECT_EQ(received[0].size, static_cast<int64_t>(OvrenLogger::kBufferSize));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LE(lines[0].size(), OvrenLogger::kBufferSize - 1);
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_EQ(lines[0].rfind("Ovren KVO 2024-01-02|03:04:05|LOG:CORE  xxx", 0), 0u);
}

// Device threads log while the game's thread swaps callbacks: a callback is
// only ever called with its own user data, and nothing races.
TEST_F(LoggerTest, SettingsChangeWhileAnotherThreadLogs) {
  // The capture appends to a plain vector, which must not be touched from the logging thread.
  platform_debug_output_set_capture(nullptr, nullptr);
  logger.setDebugOutput(false, LOG, 0xFFFFFFFFu);
  static const char* const names[8] = {"zero", "one", "two", "three", "four", "five", "six", "seven"};
  // Foreign counts calls that came with the other owner's user data, the sign of a callback and
  // its pointer being swapped in two steps.
  struct Owner {
    std::atomic<int> calls{0};
    std::atomic<int> foreign{0};
  };
  // Static objects can be reached from lambdas without captures, and only such lambdas convert to
  // a plain function pointer.
  static Owner first;
  static Owner second;
  const LogCallback toFirst = [](uint32_t, uint32_t, const char*, int64_t, void* user) {
    first.calls.fetch_add(1);
    if (user != &first) first.foreign.fetch_add(1);
  };
  const LogCallback toSecond = [](uint32_t, uint32_t, const char*, int64_t, void* user) {
    second.calls.fetch_add(1);
    if (user != &second) second.foreign.fetch_add(1);
  };
  std::atomic<bool> done{false};
  std::thread device([&] {
    while (!done.load(std::memory_order_acquire)) logger.log(LOG, 0x1u, "line %d", 1);
  });
  // Runs at least 2000 swaps and goes on until both callbacks have been called, so that zero
  // foreign calls is never the result of no calls.
  for (int i = 0; i < 2000 || first.calls.load() == 0 || second.calls.load() == 0; ++i) {
    if (i % 2 == 0) {
      logger.setCallback(toFirst, &first, LOG, 0xFFFFFFFFu);
    } else {
      logger.setCallback(toSecond, &second, LOG, 0xFFFFFFFFu);
    }
    logger.setDebugOutput(false, i % 5, 0xFFFFFFFFu);
    // The thread logs in category 0x1, whose name comes from this table, so the table is swapped
    // while it may be in use.
    logger.setCustomCategoryNames(i % 2 == 0 ? names : nullptr);
  }
  done.store(true, std::memory_order_release);
  // The thread uses the logger and the flag by reference, so it must end before either goes away.
  device.join();
  logger.setCallback(nullptr, nullptr);
  EXPECT_EQ(first.foreign.load(), 0);
  EXPECT_EQ(second.foreign.load(), 0);
}

}  // namespace
}  // namespace OvrenAPI
