// Allocations on the sample and frame path: after start-up, 10,000 gaze
// samples pass from the simulated tracker (with the simulated services, a
// process of its own) through the
// legacy road into the game while it runs frames and reads every stream, and
// no thread of this process allocates or frees a block meanwhile. malloc and
// its siblings are interposed for the whole process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include <atomic>
#include <new>
#include <chrono>
#include <memory>
#include <thread>

#include "integration/game_peers.h"
#include "kavisto/kavisto.h"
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
// Where the first counted calls came from, for the failure message.
constexpr int kCallers = 16;
void* g_callers[kCallers];
void* g_free_callers[kCallers];

__attribute__((always_inline)) inline void counted(std::atomic<uint64_t>& counter) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  if (n < kCallers) (&counter == &g_allocations ? g_callers : g_free_callers)[n] = __builtin_return_address(0);
}

std::string callers(uint64_t count, void* const* from = g_callers) {
  std::string text;
  for (uint64_t i = 0; i < count && i < kCallers; ++i) {
    Dl_info info;
    if (dladdr(from[i], &info) && info.dli_sname) {
      text += std::string("  ") + info.dli_sname + "\n";
    } else {
      char address[96];
      const bool found = dladdr(from[i], &info) != 0;
      snprintf(
          address, sizeof(address), "  %s+%#lx\n", found ? info.dli_fname : "?",
          found ? static_cast<unsigned long>(static_cast<char*>(from[i]) - static_cast<char*>(info.dli_fbase)) : 0ul);
      text += address;
    }
  }
  return text;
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

// C++ allocations name their caller, not the runtime's operator.
void* operator new(size_t size) {
  counted(g_allocations);
  if (void* block = __libc_malloc(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  counted(g_allocations);
  if (void* block = __libc_malloc(size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept {
  if (pointer) counted(g_frees);
  __libc_free(pointer);
}
void operator delete[](void* pointer) noexcept {
  if (pointer) counted(g_frees);
  __libc_free(pointer);
}
void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, size_t) noexcept { operator delete[](pointer); }

namespace {

TEST(SamplePath, TenThousandSamplesAndTheirFramesAllocateNothing) {
  testsupport::PipeDirectory pipes;
  integration::TrackerChildOptions options;
  options.pipe_name = "simulated";
  options.services_display_for = {"ovren-qlp://simulated"};
  integration::TrackerChild tracker(options);
  ASSERT_TRUE(tracker.running());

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
  // Generous deadlines: a loaded machine slows start-up, never the count.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Once connected, the finder's scanning thread is told to stop and ends
  // within its next tick, freeing what its start allocated: that end is not
  // the sample path, so the count waits until the finder is idle
  // (GetTrackerInfos is true again).
  OvrenKavisto::ITrackerController* controller = api->GetTrackerController();
  bool running = false;
  bool finder_idle = false;
  while (!(running && finder_idle) && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(tracker.burst(1));
    api->Update();
    running = running || streams->GetGazePoints(&points) > 0;
    const OvrenKavisto::TrackerInfo* infos = nullptr;
    int count = 0;
    finder_idle = controller->IsConnected() && controller->GetTrackerInfos(&infos, &count);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));  // the game's frame pace
  }
  ASSERT_TRUE(running);
  ASSERT_TRUE(finder_idle);

  // 10,000 samples in bursts of 25, each followed by frames until it is read
  // (a loaded machine may drop some where a channel is full; the count of
  // blocks is what matters).
  g_counting = true;
  uint64_t read = 0;
  for (int burst = 0; burst < 400; ++burst) {
    ASSERT_TRUE(tracker.burst(25));
    const uint64_t wanted = read + 25;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (read < wanted && std::chrono::steady_clock::now() < give_up) {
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
  EXPECT_GT(read, 0u);
  EXPECT_EQ(allocations, 0u) << callers(allocations);
  EXPECT_EQ(frees, 0u) << callers(frees, g_free_callers);
  api->Shutdown();
}

}  // namespace
