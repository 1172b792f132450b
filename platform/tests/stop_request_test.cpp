/*
 * Registers a counting handler, raises SIGINT and then SIGTERM in the test process, and expects
 * exactly one handler call per signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "platform/process.h"

namespace {

std::atomic<int> g_requests{0};
void count_request() { ++g_requests; }

TEST(PlatformStopRequest, InterruptAndTerminateReachTheHandler) {
  ASSERT_EQ(0, platform_on_stop_request(count_request));
  std::raise(SIGINT);
  std::raise(SIGTERM);
  EXPECT_EQ(g_requests.load(), 2);
  ASSERT_EQ(0, platform_on_stop_request(nullptr));
}

}  // namespace
