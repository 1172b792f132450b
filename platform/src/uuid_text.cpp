/*
 * Sets the version and variant bits in the caller's own array, then writes it as lowercase hex
 * with dashes before bytes 4, 6, 8 and 10.
 */
#include "uuid_text.h"

void platform_uuid_v4_format(uint8_t b[16], char text[37]) {
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static const char hex[] = "0123456789abcdef";
  int o = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[o++] = '-';
    text[o++] = hex[b[i] >> 4];
    text[o++] = hex[b[i] & 0x0f];
  }
  text[o] = '\0';
}
