// The whole-file read both back ends of platform_read_private_file share,
// over a read call of their system.
#ifndef PLATFORM_PRIVATE_READ_H
#define PLATFORM_PRIVATE_READ_H

#include <string.h>

#include "platform/file.h"

namespace platform_file {

// Reads into out (size bytes) with read(into, want), which returns the bytes
// read, 0 at the end, or -1 on failure. On OK *length holds the count;
// otherwise out is cleared of what was read.
template <typename Read>
platform_private_file_result_t read_whole(Read read, void* out, size_t size, size_t* length) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t done = 0;
  platform_private_file_result_t result = PLATFORM_PRIVATE_FILE_OK;
  for (;;) {
    // One byte of room more than allowed tells a file that grew meanwhile.
    unsigned char spare;
    long long got = done < size ? read(bytes + done, size - done) : read(&spare, 1);
    if (got < 0) {
      result = PLATFORM_PRIVATE_FILE_ERROR;
    } else if (got == 0) {
      break;
    } else if (done == size) {
      result = PLATFORM_PRIVATE_FILE_TOO_LARGE;
    } else {
      done += static_cast<size_t>(got);
      continue;
    }
    break;
  }
  if (result != PLATFORM_PRIVATE_FILE_OK) {
    memset(out, 0, done);
    return result;
  }
  *length = done;
  return PLATFORM_PRIVATE_FILE_OK;
}

}  // namespace platform_file

#endif
