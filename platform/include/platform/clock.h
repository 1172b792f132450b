/* Clocks and sleeping. */
#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ticks per second of platform_monotonic_ticks (fixed for the process). */
#define PLATFORM_MONOTONIC_TICKS_PER_SECOND UINT64_C(1000000000)

/* A monotonic counter in ticks of PLATFORM_MONOTONIC_TICKS_PER_SECOND since an
 * unspecified start; never goes backwards, unaffected by wall-clock changes.
 * Returns 0 only when the counter cannot be read. */
uint64_t platform_monotonic_ticks(void);

/* The same monotonic clock in microseconds (0 when unreadable). */
uint64_t platform_monotonic_us(void);

/* Wall-clock time in microseconds since 1970-01-01 00:00 UTC (0 when
 * unreadable). */
uint64_t platform_wall_time_us(void);

/* Suspends the calling thread for at least the given time. */
void platform_sleep_ms(uint32_t milliseconds);
void platform_sleep_us(uint64_t microseconds);

/* ---- a replaceable clock ----
 * Code that keeps a time limit reads the time and lets time pass through one
 * of these, so that a test can put a stepped clock in place of the system's
 * and run a limit of seconds exactly and at once. A null clock, or a null
 * member, stands for the system's monotonic clock and sleep. */
typedef struct platform_clock_t {
  /* Monotonic microseconds since an unspecified start; never goes back. */
  uint64_t (*now_us)(void* context);
  /* Lets at least the given time pass on this clock: the system's sleeps, a
   * stepped clock moves its time on by that much and returns at once. */
  void (*wait_us)(void* context, uint64_t microseconds);
  void* context;
} platform_clock_t;

/* The clock's time in microseconds: platform_monotonic_us() for a null clock
 * or a null now_us. */
uint64_t platform_clock_now_us(const platform_clock_t* clock);

/* Lets the given time pass on the clock: platform_sleep_us() for a null
 * clock or a null wait_us. */
void platform_clock_wait_us(const platform_clock_t* clock, uint64_t microseconds);

/* A broken-down local time. */
typedef struct platform_local_time_t {
  int32_t year;               /* e.g. 2024 */
  int32_t month;              /* 1 to 12 */
  int32_t day;                /* 1 to 31 */
  int32_t hour;               /* 0 to 23 */
  int32_t minute;             /* 0 to 59 */
  int32_t second;             /* 0 to 60 */
  int32_t utc_offset_minutes; /* local time minus UTC, e.g. +120 or -300 */
} platform_local_time_t;

/* Converts seconds since 1970-01-01 UTC into the local time of the process's
 * time zone (the TZ environment variable when set). Returns 0 on success, -1
 * when the time cannot be represented (out is then left unspecified). */
int platform_local_time(int64_t unix_seconds, platform_local_time_t* out);

/* Re-reads the time-zone setting (after TZ was changed in this process). */
void platform_reload_time_zone(void);

#ifdef __cplusplus
}
#endif

#endif
