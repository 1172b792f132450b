#include "clock.h"

#include <atomic>

namespace OvrenAPI {
namespace {

uint64_t systemNowMs(void*) { return platform_monotonic_us() / 1000u; }

void systemSleepMs(void*, uint32_t milliseconds) { platform_sleep_ms(milliseconds); }

bool systemLocalNow(void*, platform_local_time_t* out) {
  const uint64_t us = platform_wall_time_us();
  if (us == 0) return false;
  return platform_local_time(static_cast<int64_t>(us / 1000000u), out) == 0;
}

const TimeSource kSystemSource = {systemNowMs, systemSleepMs, systemLocalNow, nullptr};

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
  return s->nowMs(s->context);
}

void clockSleepMs(uint32_t milliseconds) {
  const TimeSource* s = current.load(std::memory_order_acquire);
  s->sleepMs(s->context, milliseconds);
}

bool clockLocalNow(platform_local_time_t* out) {
  const TimeSource* s = current.load(std::memory_order_acquire);
  return s->localNow(s->context, out);
}

}  // namespace OvrenAPI
