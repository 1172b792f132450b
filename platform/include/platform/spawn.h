/* Child processes: programs started as peers of a test or a tool, waited for
 * with a deadline, asked to stop or ended at once. And the child's side of a
 * polite stop: a flag that a stop request from the parent, or the system's
 * own interrupt and termination requests, set. */
#ifndef PLATFORM_SPAWN_H
#define PLATFORM_SPAWN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct platform_child_t platform_child_t;

typedef enum platform_child_status_t {
  PLATFORM_CHILD_EXITED = 0,  /* it ended by itself; the exit code is set */
  PLATFORM_CHILD_RUNNING = 1, /* still running when the wait's time was up */
  PLATFORM_CHILD_KILLED = 2,  /* ended by a signal or by platform_child_kill */
  PLATFORM_CHILD_ERROR = 3    /* a null child or a failed wait */
} platform_child_status_t;

/* Starts the program at path with the count texts of arguments after its own
 * name (which the program sees as its path), the caller's environment with
 * the "NAME=VALUE" texts of environment (a null-ended list, or null) added
 * or replacing, and the caller's standard streams. Arguments reach the
 * program unchanged, spaces and quotes included (text beyond ASCII as the
 * program's C runtime decodes its command line). Returns null when the
 * program cannot be started. */
platform_child_t* platform_child_start(const char* path, const char* const* arguments, size_t count,
                                       const char* const* environment);

/* The child's process id, as platform_process_id reports it inside it. */
uint32_t platform_child_id(const platform_child_t* child);

/* Waits at most timeout_ms for the child to end. EXITED writes its exit code
 * into *exit_code when exit_code is not null; once ended, later
 * waits give the same answer at once. */
platform_child_status_t platform_child_wait(platform_child_t* child, uint32_t timeout_ms, int* exit_code);

/* Asks the child to stop by itself: its platform_stop_requested then turns
 * true (where it watches for it) and it exits as it chooses. A child that
 * cannot be asked is ended as by platform_child_kill. */
void platform_child_stop(platform_child_t* child);

/* Ends the child at once; a wait then gives KILLED. Harmless when it ended. */
void platform_child_kill(platform_child_t* child);

/* Kills the child when it still runs, waits for it and frees the handle;
 * null is ignored. */
void platform_child_release(platform_child_t* child);

/* In a program: lets a parent's platform_child_stop and the system's
 * interrupt and termination requests set the stop flag instead of ending the
 * process. Call once, early in main. Returns 0, or -1 when it cannot. */
int platform_stop_watch(void);

/* True once a stop was requested after platform_stop_watch. Safe from any
 * thread. */
bool platform_stop_requested(void);

#ifdef __cplusplus
}
#endif

#endif
