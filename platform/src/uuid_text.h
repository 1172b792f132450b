// The text form of a version-4 UUID, shared by the system back ends.
#ifndef PLATFORM_UUID_TEXT_H
#define PLATFORM_UUID_TEXT_H

#include <stdint.h>

// Sets the version and variant bits of the 16 bytes and writes them as the
// 36 characters and terminating zero that platform_uuid_v4_text promises.
void platform_uuid_v4_format(uint8_t bytes[16], char text[37]);

#endif
