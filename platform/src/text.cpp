// The same on every system: no back end of its own.
#include "platform/text.h"

namespace {

int folded(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
}

}  // namespace

extern "C" {

int platform_text_compare_nocase_n(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int difference = folded(a[i]) - folded(b[i]);
    if (difference != 0 || a[i] == '\0') return difference;
  }
  return 0;
}

int platform_text_compare_nocase(const char* a, const char* b) {
  return platform_text_compare_nocase_n(a, b, static_cast<size_t>(-1));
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

}  // extern "C"
