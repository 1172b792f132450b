// One background thread following one device: connects, subscribes the
// streams a mask needs, processes device callbacks into the two consumer
// contexts, reconnects and forwards statistics.
#ifndef OVREN_API_SRC_DEVICE_THREAD_H
#define OVREN_API_SRC_DEVICE_THREAD_H

#include <atomic>
#include <cstdint>

#include "device_context.h"
#include "hmd_gaze_mapper.h"
#include "ovren/ovren.h"
#include "ovren_api/ovren_api.h"
#include "threading.h"

namespace OvrenAPI {

class OvrenDeviceFinder;
class OvrenLogger;
class OvrenStatisticsMessageHandler;

class OvrenDeviceThread : public IOvrenDevice {
 public:
  // Device-client subscriptions in place.
  enum Subscription : uint32_t {
    kSubPresence = 1,
    kSubHead = 2,
    kSubGaze = 4,
    kSubWearable = 8,
    kSubUnfiltered = 32,
  };
  // Uses the value 16, which no Subscription value takes, so the two kinds of bit stay distinct.
  static constexpr uint32_t kFlagNotifications = 16;
  static constexpr uint32_t kRetryTicks = 100;
  // One hundred ticks (kRetryTicks) of 100 ms come to 10,000 ms, so changing the tick length also
  // changes any span counted in ticks.
  static constexpr uint32_t kTickMs = 100;

  OvrenDeviceThread() = default;

  uint32_t getState() override;
  bool isEnabled() override;
  uint32_t getSubscription() override;
  const DeviceInfo* getDeviceInfo() override;
  uint32_t start(uint32_t deviceIndex, uint32_t streamMask) override;
  uint32_t subscribe(uint32_t streamMask) override;
  void stop() override;

  void init(ovren_api_t* api, IOvrenThreading* threading, OvrenDeviceFinder* finder,
            OvrenStatisticsMessageHandler* mailbox, OvrenLogger* logger, IMiddlewareService* middleware);
  void shutdown(bool keepStreams);
  void run();

  // Returns a reference into this object, so the caller must not keep it longer than the thread
  // object lives.
  OvrenDeviceContext& context(bool second) { return second ? contexts_[1] : contexts_[0]; }

  // Sample hand-over, called from the device callbacks on this thread.
  uint32_t activeMask() const { return activeMask_; }
  // One member pointer picks the same stream in both contexts. The mask check goes by type and the
  // push by stream, and nothing ties the two together, so a caller must pass a matching pair.
  template <typename Stream, typename Record>
  void pushTo(Stream OvrenDeviceContext::*stream, StreamType type, const Record& record) {
    if ((activeMask_ & StreamBit(type)) == 0) return;
    (contexts_[0].*stream).push(record);
    (contexts_[1].*stream).push(record);
  }
  void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_release); }
  const Rect& displayRect() const { return displayRect_; }
  HMDGazeMapper& mapper() { return mapper_; }

 private:
  void dropDevice();
  void applyStreamMask(uint32_t mask, bool wearable);
  void setSubscriptions(uint32_t wanted);
  void notificationsOn();
  void notificationsOff();
  void resetFields();

  BusyFlag busy_;
  IOvrenThreading* threading_ = nullptr;
  IOvrenThread* thread_ = nullptr;
  std::atomic<bool> started_{false};
  // A fresh object already counts as stopped: both stop flags begin true while started_ begins
  // false.
  std::atomic<bool> stopRequested_{true};
  std::atomic<bool> stopped_{true};
  std::atomic<uint32_t> connectionState_{0};
  std::atomic<uint32_t> active_{0};
  std::atomic<uint32_t> requested_{0};
  std::atomic<bool> enabled_{true};
  ovren_api_t* api_ = nullptr;
  ovren_device_t* device_ = nullptr;
  OvrenDeviceFinder* finder_ = nullptr;
  Rect displayRect_ = {0, 0, 0, 0};
  HMDGazeMapper mapper_;
  uint32_t currentIndex_ = 0;
  // A plain integer, unlike the atomic active_ and requested_ above, so it belongs to the device
  // thread, where the hand-over functions read it without synchronisation.
  uint32_t activeMask_ = 0;
  uint32_t subscribed_ = 0;
  uint32_t flags_ = 0;
  // Held by value, so both contexts are built and destroyed with this object.
  OvrenDeviceContext contexts_[2];
  OvrenStatisticsMessageHandler* mailbox_ = nullptr;
  OvrenLogger* logger_ = nullptr;
  IMiddlewareService* middleware_ = nullptr;
};

}  // namespace OvrenAPI

#endif
