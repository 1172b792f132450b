/* Files that hold secrets. */
#ifndef PLATFORM_FILE_H
#define PLATFORM_FILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum platform_private_file_result_t {
  PLATFORM_PRIVATE_FILE_OK = 0,
  PLATFORM_PRIVATE_FILE_MISSING = 1,        /* nothing of that name */
  PLATFORM_PRIVATE_FILE_NOT_REGULAR = 2,    /* a symbolic link, FIFO, directory, device or socket */
  PLATFORM_PRIVATE_FILE_NOT_OWNED = 3,      /* owned by another user */
  PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS = 4, /* carries permissions for group or others */
  PLATFORM_PRIVATE_FILE_TOO_LARGE = 5,      /* longer than the caller's buffer */
  PLATFORM_PRIVATE_FILE_ERROR = 6           /* cannot be opened or read */
} platform_private_file_result_t;

/* Reads a whole file that only this process's user may use: opened without
 * waiting (a FIFO without a writer never blocks) and without following a
 * symbolic link in its last component, it must be a regular file owned by
 * this user with no permission bits for group or others, and at most size
 * bytes long. On OK its *length bytes are in out; otherwise *length is 0 and
 * out holds nothing of the file. */
platform_private_file_result_t platform_read_private_file(const char* path, void* out, size_t size, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
