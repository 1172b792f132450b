/*
 * Chooses a record in one pass, keeping the best candidate so far. The kind filter runs first,
 * then the geometry test, then the rank comparison. Strict comparisons leave an earlier record in
 * place when a later one merely equals it.
 */
#include "device_ranking.h"

#include <algorithm>

namespace OvrenAPI {

namespace {

// States 0 to 5 become 1 to 6; an unknown state gets 0 and so loses to each known one.
uint32_t rank(uint32_t state) { return state <= 5 ? state + 1 : 0; }

// Kinds overlap: a record in state 4 matches kinds 1, 2, 3 and 4. A kind outside 1 to 5 selects
// state 0.
bool kindMatches(uint32_t kind, uint32_t state) {
  switch (kind) {
    case 1:
      return state >= 1 && state <= 4;
    case 2:
      return state == 2 || state == 4;
    case 3:
      return state == 3 || state == 4;
    case 4:
      return state == 4;
    case 5:
      return state == 5;
    default:
      return state == 0;
  }
}

}  // namespace

uint32_t findBestDevice(const DeviceInfo* records, uint32_t count, bool useKind, uint32_t kind, DeviceQuery query,
                        const Point* point, const Rect* rect) {
  if ((query == DeviceQuery::AtPoint && point == nullptr) || (query == DeviceQuery::ForRect && rect == nullptr)) {
    return kNoDevice;
  }
  uint32_t best = kNoDevice;
  // Starting at 1 keeps displays with no overlap from being chosen.
  uint64_t bestOverlap = 1;
  int64_t bestRank = query == DeviceQuery::ForRect ? 0 : -1;
  for (uint32_t i = 0; i < count; ++i) {
    const DeviceInfo& r = records[i];
    if (useKind && !kindMatches(kind, r.state)) continue;
    const int64_t recordRank = rank(r.state);
    const Rect& d = r.displayRect;
    if (query == DeviceQuery::AtPoint) {
      // Right and bottom edges are exclusive, so a point at x = 1920 belongs to the display
      // starting there, not to one spanning 0 to 1920.
      if (!(d.left <= point->x && point->x < d.right && d.top <= point->y && point->y < d.bottom)) continue;
      if (recordRank > bestRank) {
        best = i;
        bestRank = recordRank;
      }
    } else if (query == DeviceQuery::ForRect) {
      // Widened to 64 bits before subtracting, so far apart coordinates cannot overflow.
      const int64_t w = std::min<int64_t>(d.right, rect->right) - std::max<int64_t>(d.left, rect->left);
      const int64_t h = std::min<int64_t>(d.bottom, rect->bottom) - std::max<int64_t>(d.top, rect->top);
      const uint64_t overlap = (w > 0 && h > 0) ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
      if (overlap >= bestOverlap && (overlap > bestOverlap || recordRank > bestRank)) {
        best = i;
        bestOverlap = overlap;
        bestRank = recordRank;
      }
    } else if (recordRank > bestRank) {
      best = i;
      bestRank = recordRank;
    }
  }
  return best;
}

}  // namespace OvrenAPI
