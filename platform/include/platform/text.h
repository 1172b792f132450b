/* Comparing texts without regard to the case of ASCII letters, the same
 * under every locale (what the two systems name differently), and the one
 * bounded copy of a text into a fixed character array. */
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

/* Copies at most capacity - 1 characters of source, reading no further, and
 * terminates them; a null source copies as the empty text, a null
 * destination or a capacity of 0 writes nothing. The bytes after the
 * terminator are left alone (callers that hand the whole array on zero it
 * first). Returns the number of characters copied. */
size_t platform_text_copy(char* destination, size_t capacity, const char* source);

#ifdef __cplusplus
}
#endif

#endif
