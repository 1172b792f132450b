/*
 * Fills buffers with random bytes from the kernel and builds version 4 UUID text from sixteen of
 * them.
 */
#include "platform/random.h"
#include "uuid_text.h"

#include <errno.h>
#include <stdint.h>
#include <sys/random.h>

extern "C" {

int platform_random_bytes(void* buffer, size_t size) {
  if (size == 0) return 0;
  if (!buffer) return -1;
  auto* p = static_cast<unsigned char*>(buffer);
  // getrandom may return fewer bytes than asked, so p and size move on by n until nothing is left.
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int platform_uuid_v4_text(char* text, size_t size) {
  if (!text || size < PLATFORM_UUID_TEXT_SIZE) return -1;
  uint8_t b[16];
  if (platform_random_bytes(b, sizeof b) != 0) return -1;
  platform_uuid_v4_format(b, text);
  return 0;
}

}  // extern "C"
