// How the finder picks one of its records for a query. Stand-ins of the
// finder in tests choose through the same function, so they rank as it does.
#ifndef OVREN_API_SRC_DEVICE_RANKING_H
#define OVREN_API_SRC_DEVICE_RANKING_H

#include <cstdint>

#include "ovren_api/ovren_api.h"

namespace OvrenAPI {

enum class DeviceQuery { ByKindOnly, AtPoint, ForRect };

// The index among records[0..count) of the best match, or kNoDevice. With
// useKind only records of that kind count. AtPoint takes records whose display
// holds the point, ForRect those whose display overlaps the rectangle most
// (ties to the higher state), ByKindOnly every record; among equals the
// higher state wins, then the lower index.
uint32_t findBestDevice(const DeviceInfo* records, uint32_t count, bool useKind, uint32_t kind, DeviceQuery query,
                        const Point* point, const Rect* rect);

}  // namespace OvrenAPI

#endif
