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

size_t platform_process_image_name(uint32_t pid, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (pid == 0) return 0;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return 0;
  std::wstring full(32768, L'\0');
  DWORD n = static_cast<DWORD>(full.size());
  BOOL ok = QueryFullProcessImageNameW(process, 0, &full[0], &n);
  CloseHandle(process);
  if (!ok || n == 0) return 0;
  full.resize(n);
  size_t slash = full.find_last_of(L"\\/");
  std::wstring base = slash == std::wstring::npos ? full : full.substr(slash + 1);
  size_t dot = base.rfind(L'.');
  if (dot != std::wstring::npos && dot != 0) base.resize(dot);
  // The name is cut to fit like the other back end's, never to an empty text
  // for a name that merely exceeds the room.
  std::string name(4 * base.size() + 1, '\0');
  size_t length = platform_win32::to_utf8(base.data(), base.size(), &name[0], name.size());
  if (length >= size) length = size - 1;
  memcpy(out, name.data(), length);
  out[length] = '\0';
  return length;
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
