/*
 * Times one frame of two features, the extended view and the gaze filters, on made-up samples and
 * a timer set by hand. Each benchmark sets its feature up once, then every pass moves the
 * timestamp on, feeds samples, runs Update and reads a result that DoNotOptimize keeps from being
 * dropped. Both feature objects are static, so they live on between runs and are initialized again
 * on each entry.
 */
#include <benchmark/benchmark.h>

#include "kavisto/extended_view.h"
#include "kavisto/filters.h"

#include "fakes.h"

namespace OvrenKavisto {
namespace {

using testing_fakes::FakeStreams;
using testing_fakes::SettableTimer;

void ExtendedViewFrame(benchmark::State& state) {
  SettableTimer timer;
  static ExtendedViewFeature view;  // large: kept out of the stack
  view.Initialize(&timer, nullptr);
  view.SetHeadPoseFilterEnabled(state.range(0) != 0);
  HeadPose poses[2];
  GazePoint gaze;
  int64_t t = 1000000;
  for (auto _ : state) {
    for (HeadPose& p : poses) {
      // Two poses a frame move t on by 2 * 8333 = 16666 microseconds, close to the 1/60 second
      // that the timer and Update are given.
      t += 8333;  // 120 Hz head poses at 60 frames a second
      p.TimeStampMicroSeconds = t;
      p.Rotation.Yaw = static_cast<float>(t % 7000) * 0.001f;
      p.Position.Z = 600.0f;
    }
    gaze.X = static_cast<float>(t % 1000) * 0.001f;
    timer.Advance(1.0f / 60.0f);
    view.Update(&gaze, 1, poses, 2, 1.0f / 60.0f);
    benchmark::DoNotOptimize(view.GetTransformation());
  }
}
BENCHMARK(ExtendedViewFrame)->Arg(0)->Arg(1);

void FiltersFrame(benchmark::State& state) {
  SettableTimer timer;
  timer.delta = 1.0f / 60.0f;
  FakeStreams streams;
  streams.gaze.resize(4);
  streams.unfiltered.resize(1);
  static Filters filters;
  filters.Initialize(&streams, &timer, nullptr);
  AimAtGazeFilterSettings aim;
  aim.Enabled = true;
  filters.SetAimAtGazeFilterSettings(aim);
  ResponsiveFilterSettings responsive;
  responsive.Enabled = true;
  filters.SetResponsiveFilterSettings(responsive);
  // Close samples within the age window: the bilateral walk visits the whole ring.
  BilateralFilterSettings bilateral;
  bilateral.AgeMax = 1e9f;
  filters.SetBilateralFilterSettings(bilateral);
  int64_t t = 1000000;
  for (auto _ : state) {
    t += 1000;
    GazePoint& u = streams.unfiltered[0];
    u.TimeStampMicroSeconds = t;
    u.X = static_cast<float>(t % 100) * 0.0001f;
    // All four gaze points become copies of the one unfiltered sample, timestamp included.
    for (GazePoint& g : streams.gaze) g = u;
    filters.Update();
    GazePoint out;
    filters.GetBilateralFilterGazePoint(&out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(FiltersFrame);

}  // namespace
}  // namespace OvrenKavisto

BENCHMARK_MAIN();
