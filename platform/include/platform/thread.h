/* Threads, recursive mutexes and condition variables in caller memory.
 *
 * Each record is storage of a fixed size that the back end uses in place: the
 * caller owns it, never copies or moves it while it is in use, and never
 * looks inside. Nothing here allocates. */
#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The number of processors this process may run on (at least 1). */
uint32_t platform_processor_count(void);

/* ---- recursive mutexes ---- */

typedef struct platform_mutex_t {
  uint64_t storage[5];
} platform_mutex_t;

/* Makes an unlocked mutex that the thread holding it may lock again; each
 * lock needs its own unlock. Returns 0, or -1 when the system refused. */
int platform_mutex_init(platform_mutex_t* mutex);

/* Releases an unlocked mutex; it may be initialised again afterwards. */
void platform_mutex_destroy(platform_mutex_t* mutex);

/* Takes the mutex, waiting as long as another thread holds it. */
void platform_mutex_lock(platform_mutex_t* mutex);

/* Takes the mutex when that needs no wait: true when taken. */
bool platform_mutex_try_lock(platform_mutex_t* mutex);

/* Gives back one lock of the calling thread, which must hold it. */
void platform_mutex_unlock(platform_mutex_t* mutex);

/* ---- condition variables ---- */

typedef struct platform_cond_t {
  uint64_t storage[6];
} platform_cond_t;

/* No deadline: platform_cond_wait waits until it is woken. */
#define PLATFORM_NO_DEADLINE UINT64_MAX

/* Makes a condition variable nobody waits on. Returns 0 or -1. */
int platform_cond_init(platform_cond_t* cond);

/* Releases a condition variable nobody waits on any more. */
void platform_cond_destroy(platform_cond_t* cond);

/* Releases the mutex, which the caller holds exactly once, waits until the
 * variable is signalled or the clock of platform_monotonic_us reaches
 * deadline_us, and takes the mutex again before it returns. Returns 0 when
 * woken (wake-ups without a signal happen: callers wait in a loop over their
 * own condition) and -1 when the deadline passed. */
int platform_cond_wait(platform_cond_t* cond, platform_mutex_t* mutex, uint64_t deadline_us);

/* Wakes at least one thread waiting on the variable, if any. */
void platform_cond_signal(platform_cond_t* cond);

/* ---- threads ---- */

typedef struct platform_thread_t {
  uint64_t storage;
} platform_thread_t;

/* Scheduling priorities, lowest first. The system grants them as far as the
 * process's rights allow; a priority it refuses leaves the thread as it is. */
typedef enum platform_thread_priority_t {
  PLATFORM_THREAD_PRIORITY_UNCHANGED = -1,
  PLATFORM_THREAD_PRIORITY_IDLE = 0,
  PLATFORM_THREAD_PRIORITY_LOWEST = 1,
  PLATFORM_THREAD_PRIORITY_BELOW_NORMAL = 2,
  PLATFORM_THREAD_PRIORITY_NORMAL = 3,
  PLATFORM_THREAD_PRIORITY_ABOVE_NORMAL = 4,
  PLATFORM_THREAD_PRIORITY_HIGHEST = 5,
  PLATFORM_THREAD_PRIORITY_TIME_CRITICAL = 6
} platform_thread_priority_t;

typedef struct platform_thread_settings_t {
  const char* name;  /* shown by debuggers, cut to what the system keeps; null for none */
  size_t stack_size; /* 0: the system's default; raised to the system's minimum */
  int32_t priority;  /* a platform_thread_priority_t */
  uint32_t affinity; /* processors 0 to 31 the thread may run on; 0 or all bits: any */
} platform_thread_settings_t;

typedef void (*platform_thread_entry_t)(void* argument);

/* Starts a thread running entry(argument) with the settings (null: the
 * defaults). Returns 0 once the new thread runs with its name and priority
 * applied, or -1 when no thread could be started. An affinity the system
 * refuses is ignored. Every started thread needs one platform_thread_join. */
int platform_thread_start(platform_thread_t* thread, platform_thread_entry_t entry, void* argument,
                          const platform_thread_settings_t* settings);

/* Waits until the thread's entry has returned and releases the thread. */
void platform_thread_join(platform_thread_t* thread);

#ifdef __cplusplus
}
#endif

#endif
