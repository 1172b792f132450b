// The single-slot statistics mailbox and the layer's own middleware service
// over the middleware client.
#ifndef OVREN_API_SRC_STATISTICS_H
#define OVREN_API_SRC_STATISTICS_H

#include <atomic>
#include <cstdint>

#include "ovren_api/ovren_api.h"
#include "rvsp/ovren_middleware.h"
#include "threading.h"

namespace OvrenAPI {

class OvrenLogger;

class OvrenStatisticsMessageHandler : public IOvrenStatisticsMessageHandler {
 public:
  static constexpr size_t kTextSize = 256;
  static constexpr uint32_t kMaxReconnections = 8;

  bool isFree() override;
  bool post(const char* name, const char* value) override;

  // Called by every device thread once per turn: sends the waiting pair, if
  // any, keeping it on a failure that may pass and reconnecting with growing
  // pauses.
  void dispatch(IMiddlewareService* middleware);

  // Drops a waiting pair and the back-off state.
  void reset();

 private:
  std::atomic<uint32_t> state_{0};  // 0 free, 1 posted, 2 being sent
  char name_[kTextSize] = {};
  char value_[kTextSize] = {};

  // Touched only by the thread holding the slot in state 2.
  bool failed_ = false;
  bool reconnected_ = false;
  uint32_t attempts_ = 0;
  bool haveLastAttempt_ = false;
  uint64_t lastAttemptMs_ = 0;
};

class MiddlewareService : public IMiddlewareService {
 public:
  MiddlewareService() : lock_(std::memory_order_acquire, std::memory_order_release) {}

  // 0 created or already there, 1 the client could not be created, 2 busy.
  int32_t create(IOvrenCustomMemoryAllocator* allocator, int32_t* status, OvrenLogger* logger);
  // 0 done, 2 busy.
  int32_t destroy();

  int32_t getDisplayInfo(DeviceInfo& device, int32_t* status) override;
  int32_t sendStatistics(const char* name, const char* value, int32_t* status) override;
  int32_t reconnect(int32_t* status) override;

  bool hasClient() const { return client_ != nullptr; }

 private:
  int32_t createLocked(int32_t* status);

  ovren_middleware_api_t* client_ = nullptr;
  ThreadLock lock_;
  OvrenLogger* logger_ = nullptr;
  IOvrenCustomMemoryAllocator* allocator_ = nullptr;
  ovren_middleware_custom_alloc_t record_ = {};
};

void* middlewareMalloc(void* context, size_t size);
void middlewareFree(void* context, void* block);

}  // namespace OvrenAPI

#endif
