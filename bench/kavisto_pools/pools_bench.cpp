// Claim and release through the static pools, alone and with other threads
// claiming at the same time; and the heap fallback for comparison.
#include <memory>

#include <benchmark/benchmark.h>

#include "core/static_pools.h"

namespace {

OvrenKavisto::OvrenStaticAllocatorForRiventa& Allocator() {
  static auto* allocator = new OvrenKavisto::OvrenStaticAllocatorForRiventa();
  return *allocator;
}

void BM_PoolClaimRelease(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* block = Allocator().malloc(size);
    benchmark::DoNotOptimize(block);
    Allocator().free(block);
  }
}
BENCHMARK(BM_PoolClaimRelease)->Arg(64)->Arg(600)->Arg(200000)->Threads(1)->Threads(4);

void BM_HeapFallback(benchmark::State& state) {
  for (auto _ : state) {
    void* block = Allocator().malloc(2 * 1048576);
    benchmark::DoNotOptimize(block);
    Allocator().free(block);
  }
}
BENCHMARK(BM_HeapFallback);

}  // namespace

BENCHMARK_MAIN();
