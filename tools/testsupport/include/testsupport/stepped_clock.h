// Clocks for tests whose waits return at once, so that a limit of seconds
// runs out exactly and without waiting.
#ifndef TESTSUPPORT_STEPPED_CLOCK_H
#define TESTSUPPORT_STEPPED_CLOCK_H

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

// A clock that moves only when it is stepped, or waited on by the time
// waited.
class SteppedClock {
 public:
  explicit SteppedClock(uint64_t start_us = 1000000) : now_(start_us) {}
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;

  // The contract's record, for the code under test.
  const platform_clock_t* clock() const { return &clock_; }
  uint64_t now_us() const { return now_.load(); }
  void step_us(uint64_t microseconds) { now_ += microseconds; }
  void step_ms(uint64_t milliseconds) { step_us(milliseconds * 1000u); }

 private:
  static uint64_t read(void* context) { return static_cast<SteppedClock*>(context)->now_us(); }
  static void wait(void* context, uint64_t microseconds) { static_cast<SteppedClock*>(context)->step_us(microseconds); }

  std::atomic<uint64_t> now_;
  platform_clock_t clock_{read, wait, this};
};

// A clock for a program that no test can step from outside: it follows the
// system's monotonic clock, and a wait on it moves it on by the time waited
// at once. Whatever the program waits for passes instantly; whatever it
// measures without waiting runs in real time.
class SkippingClock {
 public:
  SkippingClock() = default;
  SkippingClock(const SkippingClock&) = delete;
  SkippingClock& operator=(const SkippingClock&) = delete;

  const platform_clock_t* clock() const { return &clock_; }

 private:
  static uint64_t read(void* context) {
    return platform_monotonic_us() + static_cast<SkippingClock*>(context)->skipped_.load();
  }
  static void wait(void* context, uint64_t microseconds) {
    static_cast<SkippingClock*>(context)->skipped_ += microseconds;
  }

  std::atomic<uint64_t> skipped_{0};
  platform_clock_t clock_{read, wait, this};
};

#endif
