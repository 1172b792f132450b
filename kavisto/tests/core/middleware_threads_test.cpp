// The device layer's threads call the wrapper while the game binds hosts.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/middleware_wrapper.h"
#include "kavisto_fakes/fake_tracker_access.h"

namespace OvrenKavisto {
namespace {

class CountingHost final : public IHostMiddlewareService {
 public:
  int GetDisplayInfo(TrackerInfo*, int*) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  int SendStatistics(const char*, const char*, int*) override { return 0; }
  int Reconnect(int*) override { return 0; }
  std::atomic<int> calls{0};
};

TEST(MiddlewareWrapperThreadsTest, HostRebindWhileTheFinderThreadCallsThrough) {
  CountingHost first;
  CountingHost second;
  MiddlewareWrapper wrapper;
  wrapper.SetHost(&first);
  constexpr int kCalls = 20000;
  // The finder thread asks for display information while the game runs.
  std::thread finder([&] {
    OvrenAPI::DeviceInfo record = KavistoFakes::MakeDeviceInfo(1, OvrenAPI::DeviceState::GazeAndHead, 0x0B,
                                                               OvrenAPI::Rect{0, 0, 1920, 1080}, "ovren-qlp://one");
    int32_t status = 0;
    for (int i = 0; i < kCalls; ++i) wrapper.getDisplayInfo(record, &status);
  });
  // Every GetApiInternal with a host binds it again, on the game's thread.
  for (int i = 0; i < kCalls; ++i) wrapper.SetHost(i % 2 ? &first : &second);
  finder.join();
  EXPECT_EQ(first.calls.load() + second.calls.load(), kCalls);
}

}  // namespace
}  // namespace OvrenKavisto
