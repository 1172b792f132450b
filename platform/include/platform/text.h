/* Comparing texts without regard to case, the same under every locale (what
 * the two systems name differently), the system's wide texts (wchar_t holds
 * UTF-16 code units on Windows and UTF-32 code points on POSIX), the one
 * bounded copy of a text into a fixed character array, and the one lookup of
 * an enumeration value's name with its text for values that have none. */
#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Compares two texts byte by byte after mapping 'A' to 'Z' onto 'a' to 'z':
 * below 0, 0 or above 0 as a sorts before, equal to or after b. */
int platform_text_compare_nocase(const char* a, const char* b);

/* The same over at most the first n bytes of each text. */
int platform_text_compare_nocase_n(const char* a, const char* b, size_t n);

/* Compares two wide texts (neither null) unit by unit, each unit first taken
 * to its simple upper case when ignore_case (for every letter of Unicode, not
 * for ASCII alone, the same under every locale): -1, 0 or 1 as a sorts
 * before, equal to or after b. */
int platform_text_compare_w(const wchar_t* a, const wchar_t* b, bool ignore_case);

/* Writes the UTF-8 form of a wide text and a zero into out: as many whole
 * characters as fit in size - 1 bytes, a unit that is no character (a lone
 * UTF-16 surrogate, a value beyond Unicode) written as U+FFFD. Returns the
 * length written; 0 for a null text or size 0. */
size_t platform_wide_to_utf8(const wchar_t* wide, char* out, size_t size);

/* Copies at most capacity - 1 characters of source, reading no further, and
 * terminates them; a null source copies as the empty text, a null
 * destination or a capacity of 0 writes nothing. The bytes after the
 * terminator are left alone (callers that hand the whole array on zero it
 * first). Returns the number of characters copied. */
size_t platform_text_copy(char* destination, size_t capacity, const char* source);

/* The same, and every byte of the capacity after the text zeroed: for arrays
 * that are handed on whole (records, wire fields). */
size_t platform_text_copy_zeroed(char* destination, size_t capacity, const char* source);

/* One named value of an enumeration; PLATFORM_NAMED(X) makes the entry of the
 * enumerator X under its own name. */
typedef struct platform_name_t {
  uint32_t value;
  const char* name;
} platform_name_t;
#define PLATFORM_NAMED(enumerator) \
  { (uint32_t)(enumerator), #enumerator }

/* The name of value among count entries (in any order), or null when none
 * holds it. */
const char* platform_name_find(const platform_name_t* names, size_t count, uint32_t value);

#ifdef __cplusplus
}

/* The name of value in the table Names; for any other value, fallback (a
 * format of one unsigned conversion, such as "Undefined ... (0x%x).") filled
 * with the value into a 64-character buffer of the calling thread that this
 * table alone uses: it stays valid until the table's next such text on that
 * thread. */
template <const auto& Names>
inline const char* platform_name_or_fallback(uint32_t value, const char* fallback) {
  if (const char* name = platform_name_find(Names, sizeof Names / sizeof Names[0], value)) return name;
  static thread_local char text[64];
  snprintf(text, sizeof text, fallback, static_cast<unsigned>(value));
  return text;
}
#endif

#endif
