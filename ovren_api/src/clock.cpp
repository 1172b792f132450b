#include "clock.h"

#include <atomic>

namespace OvrenAPI {
namespace {

bool systemLocalNow(void*, platform_local_time_t* out) {
  const uint64_t us = platform_wall_time_us();
  if (us == 0) return false;
  return platform_local_time(static_cast<int64_t>(us / 1000000u), out) == 0;
}

const TimeSource kSystemSource = {{nullptr, nullptr, nullptr}, systemLocalNow, nullptr};

// A replaced source is kept in one of two slots so that a reader on another
// thread never sees a half-written record.
TimeSource slots[2];
std::atomic<const TimeSource*> current{&kSystemSource};
unsigned nextSlot = 0;

}  // namespace

void setTimeSource(const TimeSource* source) {
  if (source == nullptr) {
    current.store(&kSystemSource, std::memory_order_release);
    return;
  }
  TimeSource* slot = &slots[nextSlot];
  nextSlot ^= 1u;
  *slot = *source;
  current.store(slot, std::memory_order_release);
}

uint64_t clockNowMs() {
  const TimeSource* s = current.load(std::memory_order_acquire);
  return platform_clock_now_us(&s->clock) / 1000u;
}

void clockSleepMs(uint32_t milliseconds) {
  const TimeSource* s = current.load(std::memory_order_acquire);
  platform_clock_wait_us(&s->clock, static_cast<uint64_t>(milliseconds) * 1000u);
}

bool clockLocalNow(platform_local_time_t* out) {
  const TimeSource* s = current.load(std::memory_order_acquire);
  return s->localNow(s->localContext, out);
}

}  // namespace OvrenAPI
