/* Message authentication and the wiping of secrets. */
#ifndef PLATFORM_CRYPTO_H
#define PLATFORM_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of an HMAC-MD5 code in bytes. */
#define PLATFORM_HMAC_MD5_SIZE 16

/* Writes the HMAC-MD5 (RFC 2104) of data_size bytes of data under a key of
 * key_size bytes (any length; a null pointer only with size 0) into out.
 * Returns 0, or -1 when the system's cryptography failed (out is then
 * unspecified). Keeps no copy of the key. */
int platform_hmac_md5(const void* key, size_t key_size, const void* data, size_t data_size,
                      uint8_t out[PLATFORM_HMAC_MD5_SIZE]);

/* Overwrites size bytes with zeros in a way the compiler keeps even when the
 * memory is not read again, for secrets about to go out of use. */
void platform_wipe(void* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
