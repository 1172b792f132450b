/* The running program: where its executable lies. The process id is
 * platform_process_id of platform/ipc.h. */
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the executable's full path (UTF-8, as the system names it) and a
 * terminating zero into out and its length without the zero into *length
 * (when length is not null). Returns 0, or -1 when the path cannot be read or
 * does not fit in size bytes (out then holds an empty text when size > 0). */
int platform_executable_path(char* out, size_t size, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
