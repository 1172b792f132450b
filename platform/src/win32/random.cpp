/*
 * Fills buffers from the system's preferred random generator and writes UUIDs made by the RPC
 * library as text.
 */
#include <windows.h>
#include <bcrypt.h>
#include <rpc.h>

#include <stdint.h>

#include "platform/random.h"
#include "uuid_text.h"

extern "C" {

// On -1 the buffer may be partly filled, since earlier chunks stay written.
int platform_random_bytes(void* buffer, size_t size) {
  if (size == 0) return 0;
  if (!buffer) return -1;
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // BCryptGenRandom takes a 32-bit length, so 0x18000000 bytes go as 0x10000000 and then
    // 0x8000000.
    ULONG chunk = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return -1;
    p += chunk;
    size -= chunk;
  }
  return 0;
}

int platform_uuid_v4_text(char* text, size_t size) {
  if (!text || size < PLATFORM_UUID_TEXT_SIZE) return -1;
  UUID id{};
  RPC_STATUS status = UuidCreate(&id);
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return -1;
  // The text reads the fields most significant byte first.
  uint8_t b[16] = {static_cast<uint8_t>(id.Data1 >> 24), static_cast<uint8_t>(id.Data1 >> 16),
                   static_cast<uint8_t>(id.Data1 >> 8),  static_cast<uint8_t>(id.Data1),
                   static_cast<uint8_t>(id.Data2 >> 8),  static_cast<uint8_t>(id.Data2),
                   static_cast<uint8_t>(id.Data3 >> 8),  static_cast<uint8_t>(id.Data3)};
  // Data4 is a byte array already and needs no reordering.
  for (int i = 0; i < 8; ++i) b[8 + i] = id.Data4[i];
  platform_uuid_v4_format(b, text);
  return 0;
}

}  // extern "C"
