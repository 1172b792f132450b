// A broken-down C time as the contract's local time, for both back ends.
#ifndef PLATFORM_LOCAL_TIME_H
#define PLATFORM_LOCAL_TIME_H

#include <time.h>

#include "platform/clock.h"

namespace platform_clock {

inline void fill_local_time(const tm& local, int64_t utc_offset_seconds, platform_local_time_t* out) {
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
  out->utc_offset_minutes = static_cast<int32_t>(utc_offset_seconds / 60);
}

}  // namespace platform_clock

#endif
