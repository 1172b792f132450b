// What each system's back end gives the debug-output sink (debug_output.cpp).
#ifndef PLATFORM_DEBUG_SYSTEM_H
#define PLATFORM_DEBUG_SYSTEM_H

#include <stdio.h>

namespace platform_debug {

// Hands a text to the system's own debug channel, where it has one.
void system_write(const char* text);

// Opens a file for appending that child processes do not inherit; null on
// failure.
FILE* open_append(const char* path);

}  // namespace platform_debug

#endif
