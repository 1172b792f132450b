#ifndef OVREN_API_SRC_TEXT_H
#define OVREN_API_SRC_TEXT_H

#include <cstddef>

namespace OvrenAPI {

// Copies at most size - 1 characters of source (read no further) and always
// terminates; a null source gives an empty text.
inline void boundedCopy(char* dest, size_t size, const char* source) {
  if (dest == nullptr || size == 0) return;
  size_t i = 0;
  if (source != nullptr) {
    for (; i + 1 < size && source[i] != '\0'; ++i) dest[i] = source[i];
  }
  dest[i] = '\0';
}

template <size_t N>
inline void boundedCopy(char (&dest)[N], const char* source) {
  boundedCopy(dest, N, source);
}

}  // namespace OvrenAPI

#endif
