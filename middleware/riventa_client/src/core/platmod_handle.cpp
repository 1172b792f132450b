// On its own, so that the embedded service, which names absent module
// devices with it, does not pull the rest of the legacy backend in.
#include "platmod.h"

extern "C" uint64_t platmod_invalid_device_handle(platmod_t*) { return ~uint64_t{0}; }
