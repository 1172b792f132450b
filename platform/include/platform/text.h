/* Comparing texts without regard to the case of ASCII letters, the same
 * under every locale (what the two systems name differently). */
#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Compares two texts byte by byte after mapping 'A' to 'Z' onto 'a' to 'z':
 * below 0, 0 or above 0 as a sorts before, equal to or after b. */
int platform_text_compare_nocase(const char* a, const char* b);

/* The same over at most the first n bytes of each text. */
int platform_text_compare_nocase_n(const char* a, const char* b, size_t n);

#ifdef __cplusplus
}
#endif

#endif
