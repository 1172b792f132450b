#include <windows.h>

#include "platform/text.h"

// The ordinal comparison upper-cases with the system's own table, the same
// under every locale.
extern "C" int platform_text_compare_w(const wchar_t* a, const wchar_t* b, bool ignore_case) {
  return CompareStringOrdinal(a, -1, b, -1, ignore_case ? TRUE : FALSE) - CSTR_EQUAL;
}
