// Push+pop pairs per second through one sample channel between a producer
// thread and a consumer thread, for the smallest and the largest record.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "lock_free_channel.h"
#include "ovren_api/ovren_api.h"

namespace {

template <typename Record>
void BM_PushPopPairs(benchmark::State& state) {
  OvrenAPI::TypedChannel<Record, 32> channel;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> popped{0};
  std::thread consumer([&] {
    Record r;
    uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      while (channel.pop(r)) ++n;
    }
    while (channel.pop(r)) ++n;
    popped.store(n);
  });
  Record record = {};
  uint64_t pushed = 0;
  for (auto _ : state) {
    // The producer retries a refused push, as a lossless producer must.
    while (!channel.tryPush(record)) {
    }
    ++pushed;
  }
  stop.store(true);
  consumer.join();
  state.SetItemsProcessed(static_cast<int64_t>(pushed));
  state.counters["popped"] = static_cast<double>(popped.load());
}

BENCHMARK_TEMPLATE(BM_PushPopPairs, OvrenAPI::OvrenGaze)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PushPopPairs, OvrenAPI::OvrenHMD)->UseRealTime();

// The overwriting push alone, as the device threads use it.
template <typename Record>
void BM_Push(benchmark::State& state) {
  OvrenAPI::TypedChannel<Record, 32> channel;
  Record record = {};
  for (auto _ : state) channel.push(record);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_Push, OvrenAPI::OvrenGaze);
BENCHMARK_TEMPLATE(BM_Push, OvrenAPI::OvrenHMD);

}  // namespace

BENCHMARK_MAIN();
