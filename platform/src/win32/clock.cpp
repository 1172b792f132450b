#include <windows.h>

#include <time.h>

#include "local_time.h"
#include "platform/clock.h"

namespace {

// 100-nanosecond intervals from 1601-01-01 (the file-time epoch) to 1970-01-01.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

uint64_t counter_frequency() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f{};
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : 0;
  }();
  return frequency;
}

// Sleep may end a little early for waits below the timer's resolution, so it
// is repeated until the monotonic clock has passed the deadline.
void sleep_until_us(uint64_t deadline_us) {
  for (;;) {
    uint64_t now = platform_monotonic_us();
    if (now == 0 || now >= deadline_us) return;
    uint64_t left_ms = (deadline_us - now + 999) / 1000;
    Sleep(left_ms > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<DWORD>(left_ms));
  }
}

}  // namespace

extern "C" {

uint64_t platform_monotonic_ticks(void) {
  uint64_t frequency = counter_frequency();
  LARGE_INTEGER count{};
  if (frequency == 0 || !QueryPerformanceCounter(&count) || count.QuadPart < 0) return 0;
  uint64_t c = static_cast<uint64_t>(count.QuadPart);
  // Split so that neither product overflows for any counter frequency.
  return c / frequency * PLATFORM_MONOTONIC_TICKS_PER_SECOND +
         c % frequency * PLATFORM_MONOTONIC_TICKS_PER_SECOND / frequency;
}

uint64_t platform_monotonic_us(void) { return platform_monotonic_ticks() / 1000u; }

uint64_t platform_wall_time_us(void) {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return t < kUnixEpochInFileTime ? 0 : (t - kUnixEpochInFileTime) / 10u;
}

void platform_sleep_ms(uint32_t milliseconds) { platform_sleep_us(static_cast<uint64_t>(milliseconds) * 1000u); }

void platform_sleep_us(uint64_t microseconds) {
  uint64_t now = platform_monotonic_us();
  if (now == 0) {
    Sleep(static_cast<DWORD>(microseconds / 1000u));
    return;
  }
  sleep_until_us(microseconds > UINT64_MAX - now ? UINT64_MAX : now + microseconds);
}

int platform_local_time(int64_t unix_seconds, platform_local_time_t* out) {
  if (!out) return -1;
  time_t t = static_cast<time_t>(unix_seconds);
  if (static_cast<int64_t>(t) != unix_seconds) return -1;
  tm local{};
  if (localtime_s(&local, &t) != 0) return -1;
  // The C runtime has no offset field: the same broken-down time read as UTC
  // differs from the instant by the offset.
  tm as_utc = local;
  time_t shifted = _mkgmtime(&as_utc);
  if (shifted == static_cast<time_t>(-1)) return -1;
  platform_clock::fill_local_time(local, static_cast<int64_t>(shifted) - unix_seconds, out);
  return 0;
}

void platform_reload_time_zone(void) { _tzset(); }

}  // extern "C"
