// Entry points of the game-facing library: what a game includes (with the
// interfaces and records), linking ovren_kavisto::ovren_kavisto or
// pkg-config's ovren_kavisto. Call them on the game's thread, as every
// operation of the interfaces (kavisto/interfaces.h).
#ifndef KAVISTO_KAVISTO_H
#define KAVISTO_KAVISTO_H

#include <cstdint>

#include "kavisto/export.h"
#include "kavisto/interfaces.h"
#include "kavisto/types.h"

// The library's one API object, or null: for another version than 9.0 (a
// minor version of 0 or less passes; the revision is not examined), a null
// application name, or when the library cannot start. Every call returns the
// same object and initialises it again. The application name (under 256
// characters; a longer one keeps the previous) names the game in the usage
// statistics. The first call, and the first after Shutdown, starts the
// library's threads and waits for one scan for trackers, which connects to
// each tracker found once: it can take a moment.
//
// usageMode is the field of use the library gives each tracker it opens
// (it goes into the runtime protocol's connect request): false gives 1, true
// 2. It is taken where the library starts, not by later calls; an
// Update that starts the library again after Shutdown takes false, so call
// GetApi again after Shutdown to keep true.
extern "C" KAVISTO_EXPORT OvrenKavisto::IOvrenKavistoApi* GetApi(const char* applicationName, int32_t major,
                                                                 int32_t minor, int32_t revision, bool usageMode);

// As GetApi, with an optional host middleware service and an optional host
// operating-system API (null: the built-in one).
extern "C" KAVISTO_EXPORT OvrenKavisto::IOvrenKavistoApi* GetApiInternal(
    const char* applicationName, int32_t major, int32_t minor, int32_t revision,
    OvrenKavisto::IHostMiddlewareService* middleware, OvrenKavisto::IOperatingSystemAPI* os, bool usageMode);

#endif  // KAVISTO_KAVISTO_H
