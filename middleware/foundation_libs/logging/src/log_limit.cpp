/*
 * Holds back repeats of one log line: log_limit_admit lets the first through and counts the others
 * of its window, and log_limit_flush hands out a held count when the window ended without a
 * further line.
 */
#include "logging/log_limit.h"

extern "C" log_limit_verdict_t log_limit_admit(log_limit_t* limit, uint64_t now_us, uint64_t window_us,
                                               uint32_t* count) {
  if (count) *count = 0;
  if (!limit) return LOG_LIMIT_WRITE;
  if (limit->started && now_us - limit->window_start_us < window_us) {
    ++limit->suppressed;
    return LOG_LIMIT_HOLD;
  }
  const bool repeating = limit->started && limit->suppressed > 0;
  // The arriving line is a repeat too: two held give 3.
  if (repeating && count) *count = limit->suppressed + 1;
  limit->started = 1;
  limit->suppressed = 0;
  limit->window_start_us = now_us;
  return repeating ? LOG_LIMIT_WRITE_COUNT : LOG_LIMIT_WRITE;
}

extern "C" uint32_t log_limit_flush(log_limit_t* limit, uint64_t now_us, uint64_t window_us) {
  if (!limit || !limit->started || limit->suppressed == 0 || now_us - limit->window_start_us < window_us) return 0;
  const uint32_t count = limit->suppressed;
  limit->suppressed = 0;
  limit->window_start_us = now_us;
  return count;
}
