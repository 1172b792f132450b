#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/process.h"

extern "C" size_t platform_process_image_name(uint32_t pid, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (pid == 0) return 0;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%u/exe", pid);
  char path[4096];
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  size_t length = std::strlen(base);
  const char* dot = std::strrchr(base, '.');
  if (dot && dot != base) length = static_cast<size_t>(dot - base);
  if (length >= size) length = size - 1;
  std::memcpy(out, base, length);
  out[length] = '\0';
  return length;
}

extern "C" uint64_t platform_current_thread_id(void) { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// exit() runs the clean-up while every thread still runs.
extern "C" bool platform_process_ending(void) { return false; }
