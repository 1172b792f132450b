// Gaze packets per second from the simulated tracker through
// tracker_process_data to the gaze callback, over a real pipe and over
// loopback TCP.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>

#include "bench_support/bench_support.h"
#include "sim_tracker/sim_tracker.h"
#include "tracker.h"

namespace {

// Never set back to zero, so run works with the difference from the count it finds.
std::atomic<uint64_t> g_gaze{0};

uint32_t on_gaze(void*, const tracker_gaze_data_t*) {
  g_gaze.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

// The order matters: the simulated tracker must listen before its ports can be read, and the ports
// must be set before tracker_create connects.
void run(benchmark::State& state, bool tcp) {
  bench::PipeFolder pipes;
  if (!pipes.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  sim::Options options;
  if (tcp) {
    options.tcp = true;
  } else {
    options.pipe_name = "bench";
  }
  sim::SimTracker device(options);
  if (!device.start()) {
    state.SkipWithError("the simulated tracker cannot listen");
    return;
  }
  if (tcp) {
    transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, device.tcp_port());
    transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_TIME_SYNC, device.udp_port());
  }
  tracker_config_t config;
  // Clears the whole structure, so callbacks that are not set below stay null.
  memset(&config, 0, sizeof(config));
  snprintf(config.url, sizeof(config.url), "%s", tcp ? "kuv-tcp://127.0.0.1" : "ovren-qlp://bench");
  config.gaze = on_gaze;
  // Memory in 8-byte words keeps the block aligned; the extra word covers a size that does not
  // divide by 8.
  std::unique_ptr<uint64_t[]> memory(new uint64_t[TRACKER_MIN_SIZE / 8 + 1]);
  tracker_t* tracker = nullptr;
  if (tracker_create(&tracker, &config, nullptr, nullptr, memory.get(), TRACKER_MIN_SIZE, nullptr, nullptr) !=
      TRACKER_ERROR_NO_ERROR) {
    state.SkipWithError("cannot connect");
    return;
  }
  const uint32_t burst = static_cast<uint32_t>(state.range(0));
  uint64_t delivered = 0;
  for (auto _ : state) {
    // Read before the burst goes out, so none of its packets slip into the starting count. With
    // 640 counted so far and a burst of 64, the pass ends at 704.
    const uint64_t target = g_gaze.load() + burst;
    device.send_gaze_burst(burst);
    while (g_gaze.load() < target) {
      tracker_transports_t objects;
      if (tracker_get_wait_objects(tracker, &objects) == TRACKER_ERROR_NO_ERROR) {
        // The result of the wait is not used: after a timeout the data is processed all the same
        // and the loop checks the count again.
        transport_wait(&objects.transport, 1, 100000, nullptr);
        tracker_release_wait_objects(tracker);
      }
      if (tracker_process_data(tracker) != TRACKER_ERROR_NO_ERROR) {
        state.SkipWithError("connection lost");
        break;
      }
    }
    delivered += burst;
  }
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
  tracker_destroy(tracker);
  device.stop();
  // The ports are set for the process, not for this tracker, so they are cleared before another
  // run.
  transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, 0);
  transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_TIME_SYNC, 0);
}

void BM_GazePacketsOverPipe(benchmark::State& state) { run(state, false); }
void BM_GazePacketsOverTcp(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_GazePacketsOverPipe)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_GazePacketsOverTcp)->Arg(1)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
