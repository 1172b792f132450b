// Latency from the simulated tracker's send of one gaze packet to the
// sample's arrival: in a runtime-protocol client behind the stand-alone
// runtime, and in the game (the sample Update hands out) on the legacy road
// and behind the runtime; beside the one-way time of a bare pipe pair of the
// platform layer (the raw time) measured in the same run. Each reports its
// median and 99th percentile in microseconds and its median as a multiple of
// the raw one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support/bench_support.h"
#include "hxp_client/hxp_client.h"
#include "integration/processes.h"
#include "sim_tracker/sim_tracker.h"
#include "testsupport/pipe_directory.h"
#include "kavisto/kavisto.h"
#include "platform/text.h"
#include "sim_services/sim_services.h"

namespace {

using clock_type = std::chrono::steady_clock;

double g_raw_median_us = 0.0;

double micros(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Median, 99th percentile and the ratio to the raw median as counters.
void report(benchmark::State& state, std::vector<double> samples, bool is_raw = false) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  if (is_raw) g_raw_median_us = median;
  if (!is_raw && g_raw_median_us > 0) {
    state.counters["raw_median_us"] = g_raw_median_us;
    state.counters["x_raw"] = median / g_raw_median_us;
  }
}

void BM_BarePipeOneWay(benchmark::State& state) {
  testsupport::PipeDirectory pipes;
  bench::PipePair pair;
  if (!pair.ok()) {
    state.SkipWithError("no pipe pair");
    return;
  }
  std::atomic<int64_t> arrived{0};
  std::thread receiver([&] {
    char buffer[64];
    size_t length = 0;
    while (bench::receive_message(pair.server(), buffer, sizeof(buffer), &length)) {
      arrived.store(clock_type::now().time_since_epoch().count(), std::memory_order_release);
    }
  });
  std::vector<double> samples;
  char message[64] = {};
  for (auto _ : state) {
    arrived.store(0);
    const clock_type::time_point sent = clock_type::now();
    if (!bench::send_message(pair.client(), message, sizeof(message))) break;
    int64_t at = 0;
    while ((at = arrived.load(std::memory_order_acquire)) == 0) {
    }
    const double us = micros(clock_type::time_point(clock_type::duration(at)) - sent);
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  pair.close_client();
  receiver.join();
  report(state, samples, true);
}

void count_gaze(uint32_t type, const hxp_stream_union_t*, void* context) {
  if (type == HXP_STREAM_ENUM_GAZE_POINT) static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// The runtime road up to the runtime-protocol client of this process.
void BM_RuntimeRoadToClient(benchmark::State& state) {
  testsupport::PipeDirectory pipes;
  sim::Options options;
  options.pipe_name = "latency";
  sim::SimTracker tracker(options);
  if (!tracker.start()) return state.SkipWithError("no simulated tracker");
  integration::Process runtime({OVREN_RUNTIME_PROGRAM, "--tracker", "ovren-qlp://latency", "--seconds", "300"});
  if (!integration::await_pipe("OVRENHXP-latency")) return state.SkipWithError("no runtime");
  std::atomic<int> gaze{0};
  hxp_client_config_t config{};
  platform_text_copy(config.url, sizeof(config.url), "ovren-hxp://latency");
  config.stream_callback = count_gaze;
  config.stream_context = &gaze;
  config.client_mode = 1;
  std::vector<uint64_t> memory(HXP_CLIENT_MIN_SIZE / 8 + 1);
  hxp_client_t* client = nullptr;
  if (hxp_client_create(&client, memory.data(), HXP_CLIENT_MIN_SIZE, &config, nullptr, nullptr, nullptr, nullptr) !=
          HXP_ERROR_ENUM_NO_ERROR ||
      hxp_client_stream_start(client, HXP_STREAM_ENUM_GAZE_POINT) != HXP_ERROR_ENUM_NO_ERROR) {
    if (client) hxp_client_destroy(client);
    return state.SkipWithError("cannot stream from the runtime");
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const int before = gaze.load();
    const clock_type::time_point sent = clock_type::now();
    tracker.send_gaze_burst(1);
    const clock_type::time_point give_up = sent + std::chrono::seconds(2);
    while (gaze.load() == before && clock_type::now() < give_up) {
      if (transport_wait_object_t* object = hxp_client_acquire_transport(client)) {
        transport_wait(&object, 1, 100000, nullptr);
        hxp_client_release_transport(client);
      }
      hxp_client_process_subscriptions(client);
    }
    if (gaze.load() == before) {
      state.SkipWithError("a gaze packet did not arrive");
      break;
    }
    const double us = micros(clock_type::now() - sent);
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  hxp_client_destroy(client);
  report(state, samples);
}

// The game side: Update until it hands out the packet's sample.
void measure_game(benchmark::State& state, sim::SimTracker& tracker) {
  OvrenKavisto::IOvrenKavistoApi* api = GetApi("latency bench", 9, 0, 0, false);
  if (api == nullptr) return state.SkipWithError("no API");
  OvrenKavisto::Rectangle screen;
  screen.Right = 1920;
  screen.Bottom = 1080;
  api->GetTrackerController()->TrackRectangle(screen);
  OvrenKavisto::IStreamsProvider* streams = api->GetStreamsProvider();
  const OvrenKavisto::GazePoint* points = nullptr;
  const clock_type::time_point ready_by = clock_type::now() + std::chrono::seconds(8);
  // The first samples tell that the stream runs; they are not measured.
  while (clock_type::now() < ready_by) {
    tracker.send_gaze_burst(1);
    api->Update();
    if (streams->GetGazePoints(&points) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a frame's pace while the stream starts
  }
  if (clock_type::now() >= ready_by) {
    api->Shutdown();
    return state.SkipWithError("the game saw no gaze");
  }
  for (int i = 0; i < 10; ++i) api->Update();
  std::vector<double> samples;
  for (auto _ : state) {
    const clock_type::time_point sent = clock_type::now();
    tracker.send_gaze_burst(1);
    const clock_type::time_point give_up = sent + std::chrono::seconds(2);
    bool arrived = false;
    while (!arrived && clock_type::now() < give_up) {
      api->Update();
      arrived = streams->GetGazePoints(&points) > 0;
    }
    if (!arrived) {
      state.SkipWithError("a gaze packet did not reach the game");
      break;
    }
    const double us = micros(clock_type::now() - sent);
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  api->Shutdown();
  report(state, samples);
}

void BM_RuntimeRoadToGame(benchmark::State& state) {
  testsupport::PipeDirectory pipes;
  sim_services::Simulator services;
  services.set_display("ovren-hxp://latency", sim_services::simulated_display());
  if (!services.start()) return state.SkipWithError("no services");
  // The tracker listens where only the runtime looks.
  sim::Options options;
  options.tcp = true;
  sim::SimTracker tracker(options);
  if (!tracker.start()) return state.SkipWithError("no simulated tracker");
  integration::Process runtime({OVREN_RUNTIME_PROGRAM, "--tracker", "kuv-tcp://127.0.0.1", "--name", "latency",
                                "--tcp-port", std::to_string(tracker.tcp_port()), "--udp-port",
                                std::to_string(tracker.udp_port()), "--seconds", "300"});
  if (!integration::await_pipe("OVRENHXP-latency")) return state.SkipWithError("no runtime");
  measure_game(state, tracker);
}

void BM_LegacyRoadToGame(benchmark::State& state) {
  testsupport::PipeDirectory pipes;
  sim_services::Simulator services;
  services.set_display("ovren-qlp://latency", sim_services::simulated_display());
  if (!services.start()) return state.SkipWithError("no services");
  sim::Options options;
  options.pipe_name = "latency";
  sim::SimTracker tracker(options);
  if (!tracker.start()) return state.SkipWithError("no simulated tracker");
  measure_game(state, tracker);
}

}  // namespace

// --samples N sets the samples a road takes (1000 by default; the raw time
// takes twice as many), so that a smoke run can be short.
int main(int argc, char** argv) {
  int64_t samples = 1000;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
      samples = std::max<int64_t>(1, std::strtoll(argv[++i], nullptr, 10));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::RegisterBenchmark("BM_BarePipeOneWay", BM_BarePipeOneWay)->UseManualTime()->Iterations(2 * samples);
  benchmark::RegisterBenchmark("BM_RuntimeRoadToClient", BM_RuntimeRoadToClient)->UseManualTime()->Iterations(samples);
  benchmark::RegisterBenchmark("BM_RuntimeRoadToGame", BM_RuntimeRoadToGame)->UseManualTime()->Iterations(samples);
  benchmark::RegisterBenchmark("BM_LegacyRoadToGame", BM_LegacyRoadToGame)->UseManualTime()->Iterations(samples);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
