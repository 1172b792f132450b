/*
 * Feeds the library's timer from an atomic counter that stands still until a test advances it;
 * installing or removing it keeps the count.
 */
#include "kavisto_fakes/fake_timer.h"

#include <atomic>

#include "core/timer.h"

namespace KavistoFakes {
namespace {

std::atomic<int64_t> counter{1};

int64_t ReadFakeCounter() { return counter.load(); }

}  // namespace

void InstallFakeCounter() { OvrenKavisto::SetPerformanceCounterForTesting(&ReadFakeCounter); }
void RemoveFakeCounter() { OvrenKavisto::SetPerformanceCounterForTesting(nullptr); }
// Half a second adds 500,000,000 ticks.
void AdvanceFakeCounter(double seconds) { counter.fetch_add(static_cast<int64_t>(seconds * 1e9)); }

}  // namespace KavistoFakes
