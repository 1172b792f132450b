/*
 * Sends text to the debugger and opens a file for binary appending by its path made wide, or
 * returns null when either step fails.
 */
#include <windows.h>

#include <string>

#include "debug_system.h"
#include "win32/wide_text.h"

namespace platform_debug {

void system_write(const char* text) { OutputDebugStringA(text); }

FILE* open_append(const char* path) {
  std::wstring wide;
  if (!platform_win32::to_wide(path, &wide)) return nullptr;
  return _wfopen(wide.c_str(), L"abN");  // N: not inherited by children
}

}  // namespace platform_debug
