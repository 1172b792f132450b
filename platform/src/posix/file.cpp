/*
 * Reads and writes files meant for the current user alone. Reading opens the file first and checks
 * the open descriptor, so what was checked is what gets read even if the path changes meanwhile.
 * Writing only ever creates a new file, and removes it again when a later step fails.
 */
#include "platform/file.h"
#include "private_read.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

platform_private_file_result_t check(int fd, size_t size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return PLATFORM_PRIVATE_FILE_ERROR;
  if (!S_ISREG(st.st_mode)) return PLATFORM_PRIVATE_FILE_NOT_REGULAR;
  if (st.st_uid != geteuid()) return PLATFORM_PRIVATE_FILE_NOT_OWNED;
  // One group or other bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > size) return PLATFORM_PRIVATE_FILE_TOO_LARGE;
  return PLATFORM_PRIVATE_FILE_OK;
}

}  // namespace

extern "C" {

platform_private_file_result_t platform_read_private_file(const char* path, void* out, size_t size, size_t* length) {
  if (length) *length = 0;
  if (!path || !*path || !out || !length) return PLATFORM_PRIVATE_FILE_ERROR;
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; check then refuses it as
    // not regular.
    fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PLATFORM_PRIVATE_FILE_MISSING;
    // This is how O_NOFOLLOW reports a symbolic link at the end of the path.
    if (errno == ELOOP) return PLATFORM_PRIVATE_FILE_NOT_REGULAR;
    return PLATFORM_PRIVATE_FILE_ERROR;
  }
  platform_private_file_result_t result = check(fd, size);
  if (result == PLATFORM_PRIVATE_FILE_OK) {
    result = platform_file::read_whole(
        [fd](void* into, size_t want) -> long long {
          ssize_t got;
          do {
            got = read(fd, into, want);
          } while (got < 0 && errno == EINTR);
          return got;
        },
        out, size, length);
  }
  close(fd);
  return result;
}

int platform_write_private_file(const char* path, const void* data, size_t size) {
  if (!path || !*path || (size && !data)) return -1;
  int fd;
  do {
    // With O_EXCL an existing file makes the open fail, so it is neither overwritten nor unlinked
    // below.
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // The creation mode passed the umask; the file gets exactly 0600.
  bool ok = fchmod(fd, 0600) == 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // A write error may only show up at close, so its result counts too.
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);
  return ok ? 0 : -1;
}

}  // extern "C"
