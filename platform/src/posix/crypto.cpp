/*
 * Builds HMAC-MD5 out of two MD5 passes through OpenSSL's digest interface and wipes the
 * key-dependent buffers on the way out.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

namespace {

bool md5(const void* first, size_t first_length, const void* second, size_t second_length, uint8_t out[16]) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned int length = 0;
  // Empty parts are skipped, so a null pointer with length 0 never reaches the digest.
  bool ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
            (first_length == 0 || EVP_DigestUpdate(context, first, first_length) == 1) &&
            (second_length == 0 || EVP_DigestUpdate(context, second, second_length) == 1) &&
            EVP_DigestFinal_ex(context, out, &length) == 1 && length == 16;
  EVP_MD_CTX_free(context);
  return ok;
}

}  // namespace

extern "C" {

int platform_hmac_md5(const void* key, size_t key_size, const void* data, size_t data_size,
                      uint8_t out[PLATFORM_HMAC_MD5_SIZE]) {
  if ((!key && key_size > 0) || (!data && data_size > 0) || !out) return -1;
  constexpr size_t kBlock = 64;
  uint8_t block_key[kBlock] = {};
  // A key above 64 bytes is replaced by its 16-byte digest; a shorter one is filled up with zeros,
  // so a 20-byte key is followed by 44.
  if (key_size > kBlock) {
    if (!md5(key, key_size, nullptr, 0, block_key)) return -1;
  } else if (key_size > 0) {
    memcpy(block_key, key, key_size);
  }
  uint8_t pad[kBlock];
  uint8_t inner[16];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block_key[i] ^ 0x36;
  bool ok = md5(pad, kBlock, data, data_size, inner);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = block_key[i] ^ 0x5c;
  // Skipped when the inner pass failed, but the wiping below still runs.
  ok = ok && md5(pad, kBlock, inner, sizeof(inner), out);
  platform_wipe(block_key, sizeof(block_key));
  platform_wipe(pad, sizeof(pad));
  platform_wipe(inner, sizeof(inner));
  return ok ? 0 : -1;
}

void platform_wipe(void* data, size_t size) {
  // Unlike a plain memset of a dying buffer, this is not optimised away.
  if (data && size > 0) OPENSSL_cleanse(data, size);
}

}  // extern "C"
