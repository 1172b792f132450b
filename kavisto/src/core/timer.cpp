/*
 * Measures the time between two Tick calls as the difference of two stored counter readings. The
 * readings come from the platform's monotonic counter unless a test has put its own function in
 * its place.
 */
#include "core/timer.h"

#include <atomic>

#include "platform/clock.h"

namespace OvrenKavisto {
namespace {

std::atomic<int64_t (*)()> testCounter{nullptr};

int64_t ReadCounter() {
  if (int64_t(*counter)() = testCounter.load(std::memory_order_acquire)) return counter();
  return static_cast<int64_t>(platform_monotonic_ticks());
}

}  // namespace

void SetPerformanceCounterForTesting(int64_t (*counter)()) { testCounter.store(counter, std::memory_order_release); }

Timer::Timer()
    : ticksPerSecond(static_cast<int64_t>(PLATFORM_MONOTONIC_TICKS_PER_SECOND)),
      previousTicks(0),
      currentTicks(ReadCounter()) {
  // Equal readings make the delta 0 until the first Tick.
  previousTicks = currentTicks;
}

Timer::~Timer() {
  ticksPerSecond = 1;
  previousTicks = 0;
  currentTicks = 0;
}

void Timer::Tick() {
  previousTicks = currentTicks;
  currentTicks = ReadCounter();
}

float Timer::GetDeltaTime() {
  // Subtracts as integers first, so large counter values lose no precision; 16 ticks at 1000 per
  // second give 0.016.
  return static_cast<float>(static_cast<double>(currentTicks - previousTicks) / static_cast<double>(ticksPerSecond));
}

}  // namespace OvrenKavisto
