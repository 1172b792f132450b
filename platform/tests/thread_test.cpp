/*
 * Exercises mutexes, condition variables and thread start-up by letting a second thread act on a
 * Shared and report back through its plain fields. The test's own thread reads those fields after
 * joining the other one, so the join orders the accesses and they need no atomics. Primitives are
 * destroyed only once no thread can still be using them.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// The mutex and the condition start uninitialised, so a test that uses them must call their init
// functions first. try_result starts true, so a first attempt that never ran cannot pass for a
// mutex that was held.
struct Shared {
  platform_mutex_t mutex;
  platform_cond_t cond;
  bool flag = false;
  bool try_result = true;
  int runs = 0;
};

void try_from_other_thread(void* raw) {
  auto* shared = static_cast<Shared*>(raw);
  shared->try_result = platform_mutex_try_lock(&shared->mutex);
  // Only the thread that took the mutex may release it, so it must happen here, before this thread
  // ends.
  if (shared->try_result) platform_mutex_unlock(&shared->mutex);
}

// Asks from a new thread because the mutex is recursive: a try by the holder itself would succeed
// and show nothing about exclusion.
bool other_thread_can_take(Shared* shared) {
  platform_thread_t thread;
  EXPECT_EQ(0, platform_thread_start(&thread, try_from_other_thread, shared, nullptr));
  platform_thread_join(&thread);
  return shared->try_result;
}

TEST(PlatformThread, MutexIsRecursiveAndExclusive) {
  Shared shared;
  ASSERT_EQ(0, platform_mutex_init(&shared.mutex));
  platform_mutex_lock(&shared.mutex);
  EXPECT_TRUE(platform_mutex_try_lock(&shared.mutex));  // the holder may take it again
  EXPECT_FALSE(other_thread_can_take(&shared));
  platform_mutex_unlock(&shared.mutex);
  EXPECT_FALSE(other_thread_can_take(&shared));  // still held once
  platform_mutex_unlock(&shared.mutex);
  EXPECT_TRUE(other_thread_can_take(&shared));
  platform_mutex_destroy(&shared.mutex);
}

TEST(PlatformThread, WaitEndsAtADeadlineThatHasPassed) {
  Shared shared;
  ASSERT_EQ(0, platform_mutex_init(&shared.mutex));
  ASSERT_EQ(0, platform_cond_init(&shared.cond));
  platform_mutex_lock(&shared.mutex);
  EXPECT_EQ(-1, platform_cond_wait(&shared.cond, &shared.mutex, platform_monotonic_us()));
  // Deadlines are points on the monotonic clock, not durations, so 1 lies far in the past.
  EXPECT_EQ(-1, platform_cond_wait(&shared.cond, &shared.mutex, 1));
  // The mutex is held again after the wait: another thread cannot take it.
  EXPECT_FALSE(other_thread_can_take(&shared));
  platform_mutex_unlock(&shared.mutex);
  platform_cond_destroy(&shared.cond);
  platform_mutex_destroy(&shared.mutex);
}

void wait_for_flag(void* raw) {
  auto* shared = static_cast<Shared*>(raw);
  platform_mutex_lock(&shared->mutex);
  while (!shared->flag) platform_cond_wait(&shared->cond, &shared->mutex, PLATFORM_NO_DEADLINE);
  ++shared->runs;
  platform_mutex_unlock(&shared->mutex);
}

TEST(PlatformThread, SignalWakesAWaiter) {
  Shared shared;
  ASSERT_EQ(0, platform_mutex_init(&shared.mutex));
  ASSERT_EQ(0, platform_cond_init(&shared.cond));
  platform_thread_t waiter;
  ASSERT_EQ(0, platform_thread_start(&waiter, wait_for_flag, &shared, nullptr));
  platform_mutex_lock(&shared.mutex);
  // Set under the mutex, so the waiter either sees the flag before it waits or is already waiting
  // when the signal comes.
  shared.flag = true;
  platform_mutex_unlock(&shared.mutex);
  platform_cond_signal(&shared.cond);
  platform_thread_join(&waiter);
  EXPECT_EQ(shared.runs, 1);
  platform_cond_destroy(&shared.cond);
  platform_mutex_destroy(&shared.mutex);
}

void count_run(void* raw) { ++static_cast<Shared*>(raw)->runs; }

TEST(PlatformThread, EverySettingStartsAThread) {
  const std::string long_name(64, 'n');
  const platform_thread_settings_t cases[] = {
      {nullptr, 0, PLATFORM_THREAD_PRIORITY_UNCHANGED, 0},
      {"worker", 0, PLATFORM_THREAD_PRIORITY_NORMAL, UINT32_MAX},
      {long_name.c_str(), 1, PLATFORM_THREAD_PRIORITY_LOWEST, 1},  // name cut, stack raised
      {"", 256 * 1024, PLATFORM_THREAD_PRIORITY_IDLE, 0},
      {"critical", 0, PLATFORM_THREAD_PRIORITY_TIME_CRITICAL, 0},  // may be refused, still runs
  };
  for (const platform_thread_settings_t& settings : cases) {
    // A fresh Shared for each case keeps the expected count at 1.
    Shared shared;
    platform_thread_t thread;
    ASSERT_EQ(0, platform_thread_start(&thread, count_run, &shared, &settings)) << settings.priority;
    platform_thread_join(&thread);
    EXPECT_EQ(shared.runs, 1) << settings.priority;
  }
}

TEST(PlatformThread, ProcessorCountIsAtLeastOne) { EXPECT_GE(platform_processor_count(), 1u); }

}  // namespace
