// One game frame over the real library on the legacy road: Update and every
// getter a game reads per frame (gaze points, latest gaze, head poses and
// latest head pose, head-mounted gaze, presence and the extended-view
// transformation), with the simulated tracker
// streaming gaze and presence at 120 Hz and the services process pushing head
// poses at 120 Hz: as fast as the game can call it (mostly empty frames), and
// at a game's 60 frames a second, where each frame carries the samples that
// arrived since the last (only the frame is timed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kavisto/kavisto.h"
#include "sim_services/sim_services.h"
#include "sim_tracker/sim_tracker.h"
#include "testsupport/pipe_directory.h"

namespace {

// paced: a game's frame time passes, untimed, before each timed frame.
void run_frames(benchmark::State& state, bool paced) {
  testsupport::PipeDirectory pipes;
  sim_services::Simulator services;
  sim_services::DisplayAnswer display;
  display.display_name = "DISPLAY";
  display.width_mm = 527;
  display.height_mm = 296;
  services.set_display("ovren-qlp://simulated", display);
  if (!services.start()) return state.SkipWithError("no services");
  sim::Options options;
  options.pipe_name = "simulated";
  options.gaze_rate_hz = 120;
  options.presence_rate_hz = 120;
  sim::SimTracker tracker(options);
  if (!tracker.start()) return state.SkipWithError("no simulated tracker");
  std::atomic<bool> pushing{true};
  std::thread head([&] {
    sim_services::HeadPose pose;
    while (pushing) {
      pose.timestamp_us += 8333;
      pose.rotation[0] = static_cast<float>(pose.timestamp_us % 1000000) / 100000.0f;
      services.push_head_pose(pose);
      std::this_thread::sleep_for(std::chrono::microseconds(8333));  // 120 Hz
    }
  });

  OvrenKavisto::IOvrenKavistoApi* api = GetApi("update bench", 9, 0, 0, false);
  if (api == nullptr) {
    pushing = false;
    head.join();
    return state.SkipWithError("no API");
  }
  OvrenKavisto::Rectangle screen;
  screen.Right = 1920;
  screen.Bottom = 1080;
  api->GetTrackerController()->TrackRectangle(screen);
  OvrenKavisto::IStreamsProvider* streams = api->GetStreamsProvider();
  OvrenKavisto::IExtendedView* view = api->GetFeatures()->GetExtendedView();
  const OvrenKavisto::GazePoint* points = nullptr;
  const OvrenKavisto::HeadPose* poses = nullptr;
  const OvrenKavisto::HMDGaze* hmd = nullptr;
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool flowing = false;
  while (!flowing && std::chrono::steady_clock::now() < ready_by) {
    api->Update();
    flowing = streams->GetGazePoints(&points) > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));  // the game's frame pace
  }
  if (!flowing) state.SkipWithError("no gaze reached the game");
  uint64_t samples = 0;
  for (auto _ : state) {
    if (paced) std::this_thread::sleep_for(std::chrono::microseconds(16667));
    const auto started = std::chrono::steady_clock::now();
    api->Update();
    samples += streams->GetGazePoints(&points);
    OvrenKavisto::GazePoint latest;
    OvrenKavisto::HeadPose pose;
    benchmark::DoNotOptimize(streams->GetLatestGazePoint(latest));
    benchmark::DoNotOptimize(streams->GetHeadPoses(&poses));
    benchmark::DoNotOptimize(streams->GetLatestHeadPose(pose));
    benchmark::DoNotOptimize(streams->GetHMDGaze(&hmd));
    benchmark::DoNotOptimize(streams->IsPresent());
    benchmark::DoNotOptimize(view->GetTransformation());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  state.counters["samples_per_frame"] = benchmark::Counter(static_cast<double>(samples) / state.iterations());
  api->Shutdown();
  pushing = false;
  head.join();
}
void BM_UpdateAndGetters(benchmark::State& state) { run_frames(state, false); }
void BM_UpdateCarryingSamples(benchmark::State& state) { run_frames(state, true); }
// One session per run: the set-up runs once, for a fixed count of frames.
BENCHMARK(BM_UpdateAndGetters)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_UpdateCarryingSamples)->UseManualTime()->Iterations(180);

}  // namespace

BENCHMARK_MAIN();
