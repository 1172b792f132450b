// Repeats of one line: written once a window, their count after it.
#include "logging/log_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct step_t {
  uint64_t now_us;
  log_limit_verdict_t verdict;
  uint32_t count;
};

TEST(LogLimit, RepeatsInAWindowAreCountedAndTheirCountReplacesTheNextLine) {
  const std::vector<step_t> steps = {
      {100, LOG_LIMIT_WRITE, 0},            // the first line goes out
      {200, LOG_LIMIT_HOLD, 0},             // repeats inside the window
      {1000099, LOG_LIMIT_HOLD, 0},         // the window's last microsecond
      {1000100, LOG_LIMIT_WRITE_COUNT, 3},  // two held, and this one
      {1500000, LOG_LIMIT_HOLD, 0},         // a new window from the count
      {3000000, LOG_LIMIT_WRITE_COUNT, 2},
      {5000000, LOG_LIMIT_WRITE, 0},  // nothing held: the line again
  };
  log_limit_t limit{};
  for (const step_t& step : steps) {
    uint32_t count = 99;
    EXPECT_EQ(log_limit_admit(&limit, step.now_us, 1000000, &count), step.verdict) << step.now_us;
    EXPECT_EQ(count, step.count) << step.now_us;
  }
}

TEST(LogLimit, AFlushWritesTheHeldCountOnlyOnceItsWindowEnded) {
  log_limit_t limit{};
  EXPECT_EQ(log_limit_flush(&limit, 0, 1000), 0u);  // never seen
  EXPECT_EQ(log_limit_admit(&limit, 10, 1000, nullptr), LOG_LIMIT_WRITE);
  EXPECT_EQ(log_limit_flush(&limit, 2000, 1000), 0u);  // nothing held
  EXPECT_EQ(log_limit_admit(&limit, 2100, 1000, nullptr), LOG_LIMIT_WRITE);
  EXPECT_EQ(log_limit_admit(&limit, 2200, 1000, nullptr), LOG_LIMIT_HOLD);
  EXPECT_EQ(log_limit_admit(&limit, 2300, 1000, nullptr), LOG_LIMIT_HOLD);
  EXPECT_EQ(log_limit_flush(&limit, 3099, 1000), 0u);
  EXPECT_EQ(log_limit_flush(&limit, 3100, 1000), 2u);
  EXPECT_EQ(log_limit_flush(&limit, 9000, 1000), 0u);
  // The flush began a window: a repeat right after it is held.
  EXPECT_EQ(log_limit_admit(&limit, 3200, 1000, nullptr), LOG_LIMIT_HOLD);
}

}  // namespace
