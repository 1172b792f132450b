// On this system our handles are file descriptors.
#ifndef PLATFORM_POSIX_HANDLE_H
#define PLATFORM_POSIX_HANDLE_H

#include <limits.h>

#include "platform/ipc.h"

namespace posix {

// The descriptor a handle stands for; -1 for the invalid handle and for any
// value no descriptor can have.
inline int fd_of(platform_handle_t handle) { return handle >= 0 && handle <= INT_MAX ? static_cast<int>(handle) : -1; }

inline platform_handle_t handle_of(int fd) {
  return fd >= 0 ? static_cast<platform_handle_t>(fd) : PLATFORM_INVALID_HANDLE;
}

}  // namespace posix

#endif
