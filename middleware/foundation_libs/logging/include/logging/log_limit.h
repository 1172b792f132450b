/* Holding back repeats of one log line: the first occurrence writes its line,
 * repeats within the window after a written line are only counted, and the
 * first repeat after the window writes their count in place of its line. A
 * count still held when its window has ended can be written by a flush. */
#ifndef LOGGING_LOG_LIMIT_H
#define LOGGING_LOG_LIMIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One line's state; all zero before its first occurrence. */
typedef struct log_limit_t {
  uint64_t window_start_us;
  uint32_t suppressed; /* repeats held back since the last written line */
  uint32_t started;
} log_limit_t;

typedef enum log_limit_verdict_t {
  LOG_LIMIT_HOLD = 0,       /* counted only */
  LOG_LIMIT_WRITE = 1,      /* write the line */
  LOG_LIMIT_WRITE_COUNT = 2 /* write the count instead of the line */
} log_limit_verdict_t;

/* One occurrence at now_us. With LOG_LIMIT_WRITE_COUNT *count holds the
 * repeats held back, this one included; every written line or count starts
 * a new window. A null count is allowed. */
log_limit_verdict_t log_limit_admit(log_limit_t* limit, uint64_t now_us, uint64_t window_us, uint32_t* count);

/* The repeats held back when their window has ended, else 0; a non-zero
 * answer is to be written and starts a new window. */
uint32_t log_limit_flush(log_limit_t* limit, uint64_t now_us, uint64_t window_us);

#ifdef __cplusplus
}
#endif

#endif
