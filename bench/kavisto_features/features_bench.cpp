#include <benchmark/benchmark.h>

#include <cstdint>

#include "kavisto/extended_view.h"
#include "kavisto/filters.h"

namespace OvrenKavisto {
namespace {

class BenchTimer : public ITimer {
 public:
  void Tick() override {}
  float GetDeltaTime() override { return 1.0f / 60.0f; }
  int64_t GetCurrentTicks() override { return ticks; }
  int64_t GetTicksPerSecond() override { return 1000000; }
  int64_t ticks = 1000000000;
};

// One new unfiltered gaze point per frame, a few gaze points for the other filters.
class BenchStreams : public IInternalStreamsProvider {
 public:
  uint32_t GetHeadPoses(const HeadPose** out) override {
    *out = nullptr;
    return 0;
  }
  bool GetLatestHeadPose(HeadPose&) override { return false; }
  uint32_t GetGazePoints(const GazePoint** out) override {
    *out = gaze;
    return 4;
  }
  bool GetLatestGazePoint(GazePoint&) override { return false; }
  uint32_t GetHMDGaze(const HMDGaze** out) override {
    *out = nullptr;
    return 0;
  }
  bool GetLatestHMDGaze(HMDGaze&) override { return false; }
  bool IsPresent() override { return true; }
  void SetAutoUnsubscribe(StreamType, float) override {}
  void UnsetAutoUnsubscribe(StreamType) override {}
  void ConvertGazePoint(const GazePoint& in, GazePoint& out, UnitType, UnitType) override {
    out = in;
    out.X *= 250.0f;
    out.Y *= 150.0f;
  }
  uint32_t GetUnfilteredGazePoints(const GazePoint** out) override {
    *out = &unfiltered;
    return 1;
  }
  bool GetLatestUnfilteredGazePoint(GazePoint&) override { return false; }

  GazePoint gaze[4];
  GazePoint unfiltered;
};

void ExtendedViewFrame(benchmark::State& state) {
  BenchTimer timer;
  static ExtendedViewFeature view;  // large: kept out of the stack
  view.Initialize(&timer, nullptr);
  view.SetHeadPoseFilterEnabled(state.range(0) != 0);
  HeadPose poses[2];
  GazePoint gaze;
  int64_t t = 1000000;
  for (auto _ : state) {
    for (HeadPose& p : poses) {
      t += 8333;  // 120 Hz head poses at 60 frames a second
      p.TimeStampMicroSeconds = t;
      p.Rotation.Yaw = static_cast<float>(t % 7000) * 0.001f;
      p.Position.Z = 600.0f;
    }
    gaze.X = static_cast<float>(t % 1000) * 0.001f;
    timer.ticks += 16667;
    view.Update(&gaze, 1, poses, 2, 1.0f / 60.0f);
    benchmark::DoNotOptimize(view.GetTransformation());
  }
}
BENCHMARK(ExtendedViewFrame)->Arg(0)->Arg(1);

void FiltersFrame(benchmark::State& state) {
  BenchTimer timer;
  BenchStreams streams;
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
    streams.unfiltered.TimeStampMicroSeconds = t;
    streams.unfiltered.X = static_cast<float>(t % 100) * 0.0001f;
    for (GazePoint& g : streams.gaze) g = streams.unfiltered;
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
