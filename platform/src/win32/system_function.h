// Functions that only some versions of the system's DLLs export.
#ifndef PLATFORM_WIN32_SYSTEM_FUNCTION_H
#define PLATFORM_WIN32_SYSTEM_FUNCTION_H

#include <windows.h>

#include <string.h>

namespace platform_win32 {

// The function name of the loaded system DLL module as a pointer of type F,
// null when the DLL does not export it.
template <typename F>
F system_function(const wchar_t* module, const char* name) {
  HMODULE loaded = GetModuleHandleW(module);
  FARPROC found = loaded ? GetProcAddress(loaded, name) : nullptr;
  F out = nullptr;
  static_assert(sizeof out == sizeof found, "code addresses");
  memcpy(&out, &found, sizeof out);
  return out;
}

}  // namespace platform_win32

#endif
