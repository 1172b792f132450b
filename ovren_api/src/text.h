#ifndef OVREN_API_SRC_TEXT_H
#define OVREN_API_SRC_TEXT_H

#include <cstddef>

#include "platform/text.h"

namespace OvrenAPI {

// Copies at most size - 1 characters of source (read no further) and always
// terminates; a null source gives an empty text.
inline void boundedCopy(char* dest, size_t size, const char* source) { platform_text_copy(dest, size, source); }

template <size_t N>
inline void boundedCopy(char (&dest)[N], const char* source) {
  boundedCopy(dest, N, source);
}

}  // namespace OvrenAPI

#endif
