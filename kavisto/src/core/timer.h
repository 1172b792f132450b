// The frame clock over the platform's monotonic counter.
#ifndef KAVISTO_CORE_TIMER_H
#define KAVISTO_CORE_TIMER_H

#include <cstdint>

#include "kavisto/interfaces.h"

namespace OvrenKavisto {

class Timer final : public ITimer {
 public:
  Timer();
  ~Timer() override;

  void Tick() override;
  float GetDeltaTime() override;
  int64_t GetCurrentTicks() override { return currentTicks; }
  int64_t GetTicksPerSecond() override { return ticksPerSecond; }

 private:
  int64_t ticksPerSecond;
  int64_t previousTicks;
  int64_t currentTicks;
};

// Replaces the counter every Timer reads (null: the platform's), for tests
// that drive frames without waiting. The frequency stays the platform's.
void SetPerformanceCounterForTesting(int64_t (*counter)());

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_TIMER_H
