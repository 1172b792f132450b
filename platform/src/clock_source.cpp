/*
 * Reads time and waits through the caller's clock where that callback is set, otherwise through
 * the system; each callback is optional on its own.
 */
#include "platform/clock.h"

extern "C" {

uint64_t platform_clock_now_us(const platform_clock_t* clock) {
  return clock && clock->now_us ? clock->now_us(clock->context) : platform_monotonic_us();
}

void platform_clock_wait_us(const platform_clock_t* clock, uint64_t microseconds) {
  if (clock && clock->wait_us) {
    clock->wait_us(clock->context, microseconds);
  } else {
    platform_sleep_us(microseconds);
  }
}

}  // extern "C"
