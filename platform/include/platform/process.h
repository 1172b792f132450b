/* The running program: where its executable lies, and a request to stop it.
 * The process id is platform_process_id of platform/ipc.h. */
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the executable's full path (UTF-8, as the system names it) and a
 * terminating zero into out and its length without the zero into *length
 * (when length is not null). Returns 0, or -1 when the path cannot be read or
 * does not fit in size bytes (out then holds an empty text when size > 0). */
int platform_executable_path(char* out, size_t size, size_t* length);

/* Writes the file name, without folder and extension, of the executable of
 * process pid into out (at most size - 1 characters and a zero) and returns
 * its length; 0 and an empty text when the process cannot be looked at. */
size_t platform_process_image_name(uint32_t pid, char* out, size_t size);

/* The system's id of the calling thread. */
uint64_t platform_current_thread_id(void);

/* Has handler called when the user or the system asks the whole process to
 * stop: on POSIX SIGINT or SIGTERM, on Windows a console's Ctrl+C, Ctrl+Break
 * or close. The handler may run at any moment, on any thread and interrupting
 * the program, so it should only store into a lock-free atomic. Null puts the
 * system's own stop back. Returns 0, or -1 when the system refused. */
int platform_on_stop_request(void (*handler)(void));

#ifdef __cplusplus
}
#endif

#endif
