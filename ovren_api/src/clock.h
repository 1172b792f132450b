// The one clock and sleep of the tracker access layer. Every poll, loop tick,
// rescan pause and back-off goes through here, so tests can replace time.
#ifndef OVREN_API_SRC_CLOCK_H
#define OVREN_API_SRC_CLOCK_H

#include <cstdint>

#include "platform/clock.h"

namespace OvrenAPI {

struct TimeSource {
  // The monotonic time and the sleeps; no reading is the system's.
  platform_clock_t clock;
  // The current local time; false when it cannot be had.
  bool (*localNow)(void* context, platform_local_time_t* out);
  void* localContext;
};

// Installs a time source (copied); null goes back to the system's.
void setTimeSource(const TimeSource* source);

uint64_t clockNowMs();
void clockSleepMs(uint32_t milliseconds);
bool clockLocalNow(platform_local_time_t* out);

}  // namespace OvrenAPI

#endif
