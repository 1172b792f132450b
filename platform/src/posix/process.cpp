#include "platform/process.h"

#include <unistd.h>

extern "C" {

int platform_executable_path(char* out, size_t size, size_t* length) {
  if (length) *length = 0;
  if (!out || size == 0) return -1;
  out[0] = '\0';
  // readlink does not terminate, and a result that fills the buffer may be cut.
  ssize_t read = readlink("/proc/self/exe", out, size);
  if (read <= 0 || static_cast<size_t>(read) >= size) {
    out[0] = '\0';
    return -1;
  }
  out[read] = '\0';
  if (length) *length = static_cast<size_t>(read);
  return 0;
}

}  // extern "C"
