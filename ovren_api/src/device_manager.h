// The one process-wide object of the tracker access layer.
#ifndef OVREN_API_SRC_DEVICE_MANAGER_H
#define OVREN_API_SRC_DEVICE_MANAGER_H

#include "device_finder.h"
#include "device_thread.h"
#include "logger.h"
#include "ovren/ovren.h"
#include "ovren_api/ovren_api.h"
#include "statistics.h"
#include "threading.h"

namespace OvrenAPI {

// Owns the parts of the layer by value, so pointers handed out by the getters refer into this
// object and stay valid as long as it lives.
class OvrenDeviceManager : public IOvrenAPI {
 public:
  // Number of device slots; valid slots are 0 to 3.
  static constexpr uint32_t kDeviceThreads = 4;

  OvrenDeviceManager() = default;
  ~OvrenDeviceManager();

  bool initialize(IOvrenThreading* threading, IOvrenCustomMemoryAllocator* clientAllocator,
                  IOvrenCustomMemoryAllocator* middlewareAllocator, IMiddlewareService* middleware,
                  bool usageMode) override;
  int32_t shutdown(bool keepStreams) override;
  bool isInitialized() override { return api_ != nullptr; }
  // Null until initialize() has succeeded and again after shutdown(), so callers must check it.
  IOvrenDeviceFinder* getDeviceFinder() override { return api_ != nullptr ? &finder_ : nullptr; }
  IOvrenDeviceContext* getDeviceContext(uint32_t deviceSlot, bool second) override;
  // Unlike the finder and the logger, the mailbox is handed out even before initialization.
  IOvrenStatisticsMessageHandler* getStatisticsMessageHandler() override { return &mailbox_; }
  IOvrenLogger* getLogger() override { return api_ != nullptr ? &logger_ : nullptr; }

  // For tests and hosts that look inside.
  OvrenLogger& logger() { return logger_; }
  OvrenStdThreading& builtInThreading() { return builtInThreading_; }
  // Does no range check: slot must be below kDeviceThreads.
  OvrenDeviceThread& deviceThread(uint32_t slot) { return deviceThreads_[slot]; }
  OvrenStatisticsMessageHandler& mailbox() { return mailbox_; }
  MiddlewareService& middlewareService() { return middlewareService_; }

 private:
  // Doubles as the initialized flag.
  ovren_api_t* api_ = nullptr;
  // The host's threading, or builtInThreading_ when the host passed none.
  IOvrenThreading* threading_ = nullptr;
  OvrenLogger logger_;
  MiddlewareService middlewareService_;
  OvrenStdThreading builtInThreading_;
  OvrenDeviceFinder finder_;
  OvrenDeviceThread deviceThreads_[kDeviceThreads];
  OvrenStatisticsMessageHandler mailbox_;
  IOvrenCustomMemoryAllocator* clientAllocator_ = nullptr;
  IOvrenCustomMemoryAllocator* middlewareAllocator_ = nullptr;
  // Filled only when a client allocator is given; as a member it stays in place after initialize()
  // returns.
  ovren_custom_alloc_t allocationRecord_ = {};
};

// The process-wide instance.
OvrenDeviceManager& deviceManager();

void* riventaMalloc(void* context, size_t size);
void riventaFree(void* context, void* block);

}  // namespace OvrenAPI

#endif
