// The same on every system: no back end of its own.
#include "platform/text.h"

#include <string.h>

#include "wide_utf8.h"

namespace {

// Goes through unsigned char, so that bytes from 0x80 up stay positive and compare above ASCII.
int folded(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
}

constexpr uint32_t kReplacement = 0xFFFD;
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// The next character of a wide text, U+FFFD for a unit that is none.
uint32_t next_character(const wchar_t*& p) {
  uint32_t unit = static_cast<uint32_t>(*p++);
  if (kUtf16) {
    unit &= 0xFFFF;
    if (unit >= 0xD800 && unit < 0xDC00) {
      uint32_t low = static_cast<uint32_t>(*p) & 0xFFFF;
      // The unit after a lone high surrogate is not consumed: it is read on its own next time, and
      // if it is the terminating zero the caller's loop still sees it.
      if (low < 0xDC00 || low >= 0xE000) return kReplacement;
      ++p;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  if ((unit >= 0xD800 && unit < 0xE000) || unit > 0x10FFFF) return kReplacement;
  return unit;
}

// Fills the continuation bytes from the last to the first, six bits at a time, and puts what
// remains into the lead byte. U+20AC takes three bytes: AC, then 82, then E2 in front. out needs
// room for four.
size_t encode(uint32_t value, char* out) {
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  size_t n = value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
  static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (size_t i = n - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (value & 0x3F));
    value >>= 6;
  }
  out[0] = static_cast<char>(kLead[n] | value);
  return n;
}

}  // namespace

namespace platform_text {

size_t utf8_to_wide(const char* text, size_t size, wchar_t* out, size_t capacity) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + size;
  size_t count = 0;
  while (p < end) {
    unsigned char lead = *p++;
    uint32_t value = lead;
    if (lead >= 0x80) {
      // C0, C1 and F5 upwards cannot start a valid sequence, and neither can a continuation byte,
      // so they get 0 here and are replaced.
      int extra = lead >= 0xC2 && lead < 0xE0   ? 1
                  : lead >= 0xE0 && lead < 0xF0 ? 2
                  : lead >= 0xF0 && lead < 0xF5 ? 3
                                                : 0;
      // The smallest value for each number of continuation bytes; anything lower is an overlong
      // form, as E0 80 80 is for zero.
      static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
      // Keeps the payload bits of the lead byte: five, four or three for one, two or three
      // continuation bytes.
      value = lead & (0x3F >> extra);
      int taken = 0;
      while (taken < extra && p + taken < end && (p[taken] & 0xC0) == 0x80) value = (value << 6) | (p[taken++] & 0x3F);
      // A malformed sequence costs one U+FFFD for its lead byte alone.
      if (extra == 0 || taken < extra || value < kMinimum[extra] || value > 0x10FFFF ||
          (value >= 0xD800 && value < 0xE000)) {
        value = kReplacement;
      } else {
        p += extra;
      }
    }
    if (kUtf16 && value >= 0x10000) {
      // Two units and the terminator must fit. On this failure out holds a partial text without a
      // terminator.
      if (count + 2 >= capacity) return static_cast<size_t>(-1);
      out[count++] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
      out[count++] = static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      if (count + 1 >= capacity) return static_cast<size_t>(-1);
      out[count++] = static_cast<wchar_t>(value);
    }
  }
  // Reached with no capacity only for empty text, since the loop has already refused any
  // character.
  if (capacity == 0) return static_cast<size_t>(-1);
  out[count] = L'\0';
  return count;
}

}  // namespace platform_text

extern "C" {

int platform_text_compare_nocase_n(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int difference = folded(a[i]) - folded(b[i]);
    // With no difference, a zero in a is a zero in b too, so neither text is read past its end.
    if (difference != 0 || a[i] == '\0') return difference;
  }
  return 0;
}

int platform_text_compare_nocase(const char* a, const char* b) {
  return platform_text_compare_nocase_n(a, b, static_cast<size_t>(-1));
}

size_t platform_wide_to_utf8(const wchar_t* wide, char* out, size_t size) {
  if (!out || size == 0) return 0;
  size_t length = 0;
  if (wide) {
    while (*wide) {
      char bytes[4];
      size_t n = encode(next_character(wide), bytes);
      // Stops before a character that does not fit whole, so a cut text never ends in part of a
      // UTF-8 sequence.
      if (length + n > size - 1) break;
      for (size_t i = 0; i < n; ++i) out[length++] = bytes[i];
    }
  }
  out[length] = '\0';
  return length;
}

size_t platform_text_copy(char* destination, size_t capacity, const char* source) {
  if (destination == nullptr || capacity == 0) return 0;
  size_t n = 0;
  if (source != nullptr) {
    while (n + 1 < capacity && source[n] != '\0') {
      destination[n] = source[n];
      ++n;
    }
  }
  destination[n] = '\0';
  return n;
}

size_t platform_text_copy_zeroed(char* destination, size_t capacity, const char* source) {
  size_t n = platform_text_copy(destination, capacity, source);
  // Clears the bytes after the terminator, so that nothing of the buffer's former content remains.
  if (destination != nullptr && capacity > n + 1) memset(destination + n + 1, 0, capacity - n - 1);
  return n;
}

const char* platform_name_find(const platform_name_t* names, size_t count, uint32_t value) {
  if (names == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (names[i].value == value) return names[i].name;
  }
  return nullptr;
}

}  // extern "C"
