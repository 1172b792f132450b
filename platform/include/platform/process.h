/* The running program: where its executable lies. The process id is
 * platform_process_id of platform/ipc.h. */
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the executable's full path (UTF-8, as the system names it) and a
 * terminating zero into out and its length without the zero into *length
 * (when length is not null). Returns 0, or -1 when the path cannot be read or
 * does not fit in size bytes (out then holds an empty text when size > 0). */
int platform_executable_path(char* out, size_t size, size_t* length);

/* Writes the full path of the executable of process pid, as the system's
 * wide text (platform/text.h), and a zero into out, capacity characters with
 * the zero. False, and an empty text when capacity > 0, when the process
 * cannot be looked at or the path does not fit. */
bool platform_process_image_path_w(uint32_t pid, wchar_t* out, size_t capacity);

/* The file name at the end of a path of this system: what follows its last
 * folder separator ('/' on POSIX; '\\' or '/' on Windows), else the whole
 * path. Points into path. */
const wchar_t* platform_path_file_name_w(const wchar_t* path);

/* The system's id of the calling thread. */
uint64_t platform_current_thread_id(void);

/* True while the process ends after the system has already stopped its
 * other threads: on Windows, in the exit-time clean-up of a library, where a
 * wait for another thread would never end. Always false where that clean-up
 * runs with the threads still alive. */
bool platform_process_ending(void);

/* The number of threads this process runs now, the calling one included; 0
 * when the system cannot tell. */
size_t platform_process_thread_count(void);

/* Sets the environment variable name to value for this process and the
 * children it starts later, or removes it when value is null. Returns 0, or
 * -1 for an empty name, one holding '=', or a system failure (where the
 * system keeps no empty variables, an empty value removes it). Not safe
 * while another thread reads or changes the environment. */
int platform_set_environment(const char* name, const char* value);

#ifdef __cplusplus
}
#endif

#endif
