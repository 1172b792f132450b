// Entry points of the game-facing library.
#ifndef KAVISTO_KAVISTO_H
#define KAVISTO_KAVISTO_H

#include <cstdint>

#include "kavisto/export.h"
#include "kavisto/interfaces.h"
#include "kavisto/types.h"

// Only major version 9 with a minor version of 0 or less is served; the
// revision is not examined. Every call initialises the API object again.
extern "C" KAVISTO_EXPORT OvrenKavisto::IOvrenKavistoApi* GetApi(const char* applicationName,
                                                                int32_t major, int32_t minor,
                                                                int32_t revision, bool usageMode);

// As GetApi, with an optional host middleware service and an optional host
// operating-system API (null: the built-in one).
extern "C" KAVISTO_EXPORT OvrenKavisto::IOvrenKavistoApi* GetApiInternal(
    const char* applicationName, int32_t major, int32_t minor, int32_t revision,
    OvrenKavisto::IHostMiddlewareService* middleware, OvrenKavisto::IOperatingSystemAPI* os,
    bool usageMode);

#endif  // KAVISTO_KAVISTO_H
