/* The contract header must stay plain C. */
#include "platmod.h"

_Static_assert(PLATMOD_API_VERSION == 56, "api version");
_Static_assert(PLATMOD_TRACKER_AREA_SIZE >= TRACKER_MIN_SIZE, "tracker area");
_Static_assert(PLATMOD_MIN_SIZE <= PLATMOD_CORE_BLOCK_SIZE, "module block");

int platmod_header_check_c(void) { return platmod_get_api_version(); }
