// Allocations on the sample and frame path: after start-up, 10,000 gaze
// samples pass from the simulated tracker (a process of its own) through the
// legacy road into the game while it runs frames and reads every stream, and
// no thread of this process allocates or frees a block meanwhile. malloc and
// its siblings are interposed for the whole process.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "game_peers.h"
#include "kavisto/kavisto.h"
#include "sim_services/sim_services.h"
#include "testsupport/pipe_directory.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frees{0};

void counted(std::atomic<uint64_t>& counter) {
  if (g_counting.load(std::memory_order_relaxed)) counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  counted(g_allocations);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  counted(g_allocations);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  counted(g_allocations);
  return __libc_realloc(pointer, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  counted(g_allocations);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  counted(g_allocations);
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : 12;
}
void free(void* pointer) {
  if (pointer) counted(g_frees);
  __libc_free(pointer);
}
}

namespace {

TEST(SamplePath, TenThousandSamplesAndTheirFramesAllocateNothing) {
  testsupport::PipeDirectory pipes;
  integration::TrackerChildOptions options;
  options.pipe_name = "simulated";
  integration::TrackerChild tracker(options);
  ASSERT_TRUE(tracker.running());
  sim_services::DisplayAnswer display;
  display.display_name = "DISPLAY";
  display.width_mm = 527;
  display.height_mm = 296;
  sim_services::Simulator services;
  services.set_display("ovren-qlp://simulated", display);
  ASSERT_TRUE(services.start());

  OvrenKavisto::IOvrenKavistoApi* api = GetApi("allocation count", 9, 0, 0, false);
  ASSERT_NE(api, nullptr);
  OvrenKavisto::Rectangle screen;
  screen.Right = 1920;
  screen.Bottom = 1080;
  api->GetTrackerController()->TrackRectangle(screen);
  OvrenKavisto::IStreamsProvider* streams = api->GetStreamsProvider();
  OvrenKavisto::IExtendedView* view = api->GetFeatures()->GetExtendedView();
  const OvrenKavisto::GazePoint* points = nullptr;
  const OvrenKavisto::HeadPose* poses = nullptr;
  const OvrenKavisto::HMDGaze* hmd = nullptr;
  // Start-up: the stream runs once a frame hands out gaze.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  bool running = false;
  while (!running && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(tracker.burst(1));
    api->Update();
    running = streams->GetGazePoints(&points) > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));  // the game's frame pace
  }
  ASSERT_TRUE(running);

  // 10,000 samples in bursts of 50, each followed by frames until it is read.
  g_counting = true;
  uint64_t read = 0;
  for (int burst = 0; burst < 200; ++burst) {
    ASSERT_TRUE(tracker.burst(50));
    for (int frame = 0; frame < 20; ++frame) {
      api->Update();
      read += streams->GetGazePoints(&points);
      OvrenKavisto::GazePoint latest;
      OvrenKavisto::HeadPose pose;
      streams->GetLatestGazePoint(latest);
      streams->GetHeadPoses(&poses);
      streams->GetLatestHeadPose(pose);
      streams->GetHMDGaze(&hmd);
      streams->IsPresent();
      view->GetTransformation();
    }
  }
  g_counting = false;
  const uint64_t allocations = g_allocations.load();
  const uint64_t frees = g_frees.load();
  printf("samples read by the game: %llu; allocations: %llu; frees: %llu\n", static_cast<unsigned long long>(read),
         static_cast<unsigned long long>(allocations), static_cast<unsigned long long>(frees));
  EXPECT_GT(read, 5000u);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  api->Shutdown();
  services.stop();
}

}  // namespace
