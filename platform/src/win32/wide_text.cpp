/*
 * Converts between UTF-8 and UTF-16 and reads module paths for the other Win32 sources. to_wide
 * reports failure as false, to_utf8 as a length of 0, which an empty input gives too.
 */
#include <windows.h>

#include "win32/wide_text.h"

namespace platform_win32 {

bool to_wide(const char* utf8, std::wstring* out) {
  out->clear();
  if (!utf8 || !*utf8) return utf8 != nullptr;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &(*out)[0], n) != n) return false;
  // The length of -1 made the count include the closing zero, which the string must not hold:
  // "abc" gives 4 and keeps 3.
  out->resize(static_cast<size_t>(n) - 1);
  return true;
}

size_t to_utf8(const wchar_t* wide, size_t count, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (count == 0) return 0;
  if (count > 0x7fffffff || size > 0x7fffffff) return 0;
  int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), out, static_cast<int>(size) - 1, nullptr, nullptr);
  if (n <= 0) {
    out[0] = '\0';
    return 0;
  }
  out[n] = '\0';
  return static_cast<size_t>(n);
}

bool module_path(void* module, std::wstring* out) {
  // GetModuleFileNameW cuts a long path without saying so but by filling the
  // buffer: grow until it no longer does.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    out->assign(size, L'\0');
    DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), &(*out)[0], size);
    if (n == 0) return false;
    // A path that fits returns its length without the zero, below size. One of 300 characters
    // fills the first 260 and is read whole with 520.
    if (n < size) {
      out->resize(n);
      return true;
    }
  }
  return false;
}

}  // namespace platform_win32
