#include <windows.h>

#include <string.h>

#include <string>

#include "platform/process.h"
#include "win32/system_function.h"
#include "win32/wide_text.h"

extern "C" {

int platform_executable_path(char* out, size_t size, size_t* length) {
  if (length) *length = 0;
  if (!out || size == 0) return -1;
  out[0] = '\0';
  std::wstring path;
  if (!platform_win32::module_path(nullptr, &path)) return -1;
  size_t n = platform_win32::to_utf8(path.data(), path.size(), out, size);
  if (n == 0) return -1;
  if (length) *length = n;
  return 0;
}

bool platform_process_image_path_w(uint32_t pid, wchar_t* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = L'\0';
  if (pid == 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  DWORD n = capacity > 32768 ? 32768 : static_cast<DWORD>(capacity);
  BOOL ok = QueryFullProcessImageNameW(process, 0, out, &n);
  CloseHandle(process);
  if (!ok) out[0] = L'\0';
  return ok != FALSE;
}

const wchar_t* platform_path_file_name_w(const wchar_t* path) {
  if (!path) return path;
  const wchar_t* name = path;
  for (const wchar_t* c = path; *c; ++c) {
    if (*c == L'\\' || *c == L'/') name = c + 1;
  }
  return name;
}

uint64_t platform_current_thread_id(void) { return GetCurrentThreadId(); }

bool platform_process_ending(void) {
  // The loader's own answer, looked up at each call: the first call may come
  // after the other threads were stopped, and the guard of a cached copy
  // takes a lock that one of them may hold.
  using ShutdownInProgress = BOOLEAN(NTAPI*)(void);
  const auto in_progress =
      platform_win32::system_function<ShutdownInProgress>(L"ntdll.dll", "RtlDllShutdownInProgress");
  return in_progress && in_progress();
}

}  // extern "C"
