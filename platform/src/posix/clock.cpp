/*
 * Reads the kernel's monotonic and real-time clocks in nanoseconds and gives them out in coarser
 * units, sleeps for a full duration, and converts Unix seconds to local time. A clock that cannot
 * be read counts as 0.
 */
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

#include "local_time.h"

namespace {

bool read_clock(clockid_t id, uint64_t* ns) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return false;
  *ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  return true;
}

void sleep_ns(uint64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
  ts.tv_nsec = static_cast<long>(ns % 1000000000u);
  // A signal ends nanosleep early and leaves the unslept rest in ts, so the loop goes on with just
  // that.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" {

uint64_t platform_monotonic_ticks(void) {
  uint64_t ns = 0;
  return read_clock(CLOCK_MONOTONIC, &ns) ? ns : 0;
}

uint64_t platform_monotonic_us(void) { return platform_monotonic_ticks() / 1000u; }

uint64_t platform_wall_time_us(void) {
  uint64_t ns = 0;
  return read_clock(CLOCK_REALTIME, &ns) ? ns / 1000u : 0;
}

void platform_sleep_ms(uint32_t milliseconds) { sleep_ns(static_cast<uint64_t>(milliseconds) * 1000000u); }

void platform_sleep_us(uint64_t microseconds) {
  // Capped first, or the multiplication could wrap round to a very short sleep.
  if (microseconds > UINT64_MAX / 1000u) microseconds = UINT64_MAX / 1000u;
  sleep_ns(microseconds * 1000u);
}

int platform_local_time(int64_t unix_seconds, platform_local_time_t* out) {
  if (!out) return -1;
  time_t t = static_cast<time_t>(unix_seconds);
  // A time_t narrower than 64 bits would alter the value, so such a time fails.
  if (static_cast<int64_t>(t) != unix_seconds) return -1;
  tm local{};
  if (!localtime_r(&t, &local)) return -1;
  platform_clock::fill_local_time(local, local.tm_gmtoff, out);
  return 0;
}

void platform_reload_time_zone(void) { tzset(); }

}  // extern "C"
