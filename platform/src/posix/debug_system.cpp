#include "debug_system.h"

namespace platform_debug {

// There is no system debug channel here; only the configured sink writes.
void system_write(const char*) {}

FILE* open_append(const char* path) { return fopen(path, "ae"); }

}  // namespace platform_debug
