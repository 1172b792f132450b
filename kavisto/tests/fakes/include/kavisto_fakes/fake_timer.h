// A timer and a performance counter that tests set by hand.
#ifndef KAVISTO_TESTS_FAKES_FAKE_TIMER_H
#define KAVISTO_TESTS_FAKES_FAKE_TIMER_H

#include <cstdint>

#include "kavisto/interfaces.h"

namespace KavistoFakes {

class FakeTimer final : public OvrenKavisto::ITimer {
 public:
  void Tick() override {
    previous = current;
    current = next;
  }
  float GetDeltaTime() override {
    return static_cast<float>(static_cast<double>(current - previous) / static_cast<double>(ticksPerSecond));
  }
  int64_t GetCurrentTicks() override { return current; }
  int64_t GetTicksPerSecond() override { return ticksPerSecond; }

  // The counter value the next Tick reads.
  void Advance(double seconds) { next += static_cast<int64_t>(seconds * static_cast<double>(ticksPerSecond)); }

  int64_t ticksPerSecond = 1000000;
  int64_t previous = 0;
  int64_t current = 0;
  int64_t next = 0;
};

// A process-wide counter for the API object's own timer (nanosecond ticks).
void InstallFakeCounter();
void RemoveFakeCounter();
void AdvanceFakeCounter(double seconds);

}  // namespace KavistoFakes

#endif  // KAVISTO_TESTS_FAKES_FAKE_TIMER_H
