/* Random bytes from the system's cryptographic source and UUID texts. */
#ifndef PLATFORM_RANDOM_H
#define PLATFORM_RANDOM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills size bytes with cryptographically strong random bytes, blocking only
 * until the system source is seeded. Returns 0 when every byte was filled,
 * -1 otherwise (the buffer's content is then unspecified). size 0 gives 0. */
int platform_random_bytes(void* buffer, size_t size);

/* Size of a UUID text with its terminating zero. */
#define PLATFORM_UUID_TEXT_SIZE 37

/* Writes a fresh version-4 (random) UUID as 36 lower-case characters in the
 * form xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx (V one of 8, 9, a, b) and a
 * terminating zero. Returns 0, or -1 (writing nothing) when size is below
 * PLATFORM_UUID_TEXT_SIZE, text is null or no random bytes could be had. */
int platform_uuid_v4_text(char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
