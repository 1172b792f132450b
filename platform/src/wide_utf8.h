// UTF-8 into the system's wide text, for the back ends whose system names
// things in UTF-8.
#ifndef PLATFORM_WIDE_UTF8_H
#define PLATFORM_WIDE_UTF8_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

namespace platform_text {

// Writes the wide form of size bytes of UTF-8 and a zero into out (capacity
// units with the zero), a malformed byte as U+FFFD; returns its length, or
// SIZE_MAX when it does not fit.
size_t utf8_to_wide(const char* text, size_t size, wchar_t* out, size_t capacity);

}  // namespace platform_text

#endif
