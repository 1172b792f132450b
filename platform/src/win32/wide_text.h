// UTF-8 texts of the contract and the UTF-16 texts of the system's W calls.
#ifndef PLATFORM_WIN32_WIDE_TEXT_H
#define PLATFORM_WIN32_WIDE_TEXT_H

#include <stddef.h>

#include <string>

namespace platform_win32 {

// The UTF-16 form of a UTF-8 text; false for invalid UTF-8.
bool to_wide(const char* utf8, std::wstring* out);

// Writes the UTF-8 form of count UTF-16 units and a zero into out; returns
// its length, or 0 (an empty text when size > 0) when it does not fit.
size_t to_utf8(const wchar_t* wide, size_t count, char* out, size_t size);

// The full path of a loaded module (null: the program), UTF-16, however long.
bool module_path(void* module, std::wstring* out);

}  // namespace platform_win32

#endif
