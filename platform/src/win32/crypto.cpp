/*
 * Computes HMAC-MD5 with the Windows CNG provider and wipes memory. The hash goes through open,
 * create, feed and finish; a failed step skips the later ones through ok, while the handles are
 * still released.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/crypto.h"

extern "C" {

int platform_hmac_md5(const void* key, size_t key_size, const void* data, size_t data_size,
                      uint8_t out[PLATFORM_HMAC_MD5_SIZE]) {
  if ((!key && key_size > 0) || (!data && data_size > 0) || !out) return -1;
  // The key length is passed as a 32-bit ULONG and would be cut silently.
  if (key_size > 0xFFFFFFFFu) return -1;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return -1;
  }
  // An empty key still needs an address.
  UCHAR no_key = 0;
  PUCHAR secret = key_size > 0 ? static_cast<PUCHAR>(const_cast<void*>(key)) : &no_key;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, secret, static_cast<ULONG>(key_size), 0));
  const auto* bytes = static_cast<const UCHAR*>(data);
  while (ok && data_size > 0) {
    // BCryptHashData also takes a 32-bit length, so larger data is fed in pieces of 1 GiB; empty
    // data feeds none.
    ULONG chunk = data_size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(data_size);
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(bytes), chunk, 0));
    bytes += chunk;
    data_size -= chunk;
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, out, PLATFORM_HMAC_MD5_SIZE, 0));
  // The hash object holds the key until it is destroyed.
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok ? 0 : -1;
}

void platform_wipe(void* data, size_t size) {
  // Unlike memset, this is not optimised away when the buffer is not read again.
  if (data && size > 0) SecureZeroMemory(data, size);
}

}  // extern "C"
