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
  PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS = 4, /* grants access to others (group or others on POSIX) */
  PLATFORM_PRIVATE_FILE_TOO_LARGE = 5,      /* longer than the caller's buffer */
  PLATFORM_PRIVATE_FILE_ERROR = 6           /* cannot be opened or read */
} platform_private_file_result_t;

/* Reads a whole file that only this process's user may use: opened without
 * waiting (a FIFO or pipe without a writer never blocks) and without following
 * a symbolic link or other reparse point in its last component, it must be a
 * regular file owned by this user, open to no one else, and at most size bytes
 * long. On POSIX "open to no one else" means no permission bits for group or
 * others; on Windows, an access list that grants nothing to anyone but the
 * owner, the local system and the administrators (who, like root, may take
 * any file anyway), and the owner is the user or the owner the user's token
 * gives what it creates. On OK its *length bytes are in out; otherwise
 * *length is 0 and out holds nothing of the file. */
platform_private_file_result_t platform_read_private_file(const char* path, void* out, size_t size, size_t* length);

/* Creates a new file that only this process's user may use, as
 * platform_read_private_file expects it, holding the size bytes of data: on
 * POSIX mode 0600, on Windows an access list granting this user alone.
 * Returns 0, or -1 when anything exists at path already or the file cannot be
 * made or written (a partly written file is removed). For the tests and test
 * peers that hand a secret to the library. */
int platform_write_private_file(const char* path, const void* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
