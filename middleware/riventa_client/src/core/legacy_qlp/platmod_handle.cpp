// On its own, so that an embedder that needs nothing else of the module (the
// embedded service, or a stand-in module in a test) links only this.
#include "platmod.h"

extern "C" uint64_t platmod_invalid_device_handle(platmod_t*) { return ~uint64_t{0}; }
