/*
 * Answers questions about processes, paths and threads from /proc and the kernel, with paths as
 * wide text.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>

#include "platform/process.h"
#include "wide_utf8.h"

extern "C" bool platform_process_image_path_w(uint32_t pid, wchar_t* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = L'\0';
  if (pid == 0) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%u/exe", pid);
  char path[4096];
  ssize_t n = readlink(link, path, sizeof path);
  // readlink adds no terminator and cuts silently, so a full buffer counts as failure and the
  // length is passed on.
  if (n <= 0 || static_cast<size_t>(n) == sizeof path) return false;
  if (platform_text::utf8_to_wide(path, static_cast<size_t>(n), out, capacity) == static_cast<size_t>(-1)) {
    out[0] = L'\0';
    return false;
  }
  return true;
}

// The result points into path, so it lives only as long; a trailing slash gives an empty name.
extern "C" const wchar_t* platform_path_file_name_w(const wchar_t* path) {
  if (!path) return path;
  const wchar_t* slash = std::wcsrchr(path, L'/');
  return slash ? slash + 1 : path;
}

extern "C" uint64_t platform_current_thread_id(void) { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// exit() runs the clean-up while every thread still runs.
extern "C" bool platform_process_ending(void) { return false; }
