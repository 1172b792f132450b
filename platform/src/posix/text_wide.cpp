#include <locale.h>
#include <stdint.h>
#include <wctype.h>

#include "platform/text.h"

namespace {

// The C library maps only ASCII in the C locale and follows the user's locale
// otherwise; the built-in UTF-8 form of the C locale maps all of Unicode,
// whatever locale the program runs in.
locale_t unicode_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

uint32_t upper(wchar_t unit) {
  const locale_t locale = unicode_ctype();
  if (locale) return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(unit), locale));
  return unit >= L'a' && unit <= L'z' ? static_cast<uint32_t>(unit - L'a' + L'A') : static_cast<uint32_t>(unit);
}

}  // namespace

extern "C" int platform_text_compare_w(const wchar_t* a, const wchar_t* b, bool ignore_case) {
  for (;; ++a, ++b) {
    const uint32_t x = ignore_case ? upper(*a) : static_cast<uint32_t>(*a);
    const uint32_t y = ignore_case ? upper(*b) : static_cast<uint32_t>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (*a == L'\0') return 0;
  }
}
