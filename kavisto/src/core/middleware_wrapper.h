// Lets a host supply its own middleware service: the device layer talks to
// the host through this wrapper, which speaks the device layer's interface.
#ifndef KAVISTO_CORE_MIDDLEWARE_WRAPPER_H
#define KAVISTO_CORE_MIDDLEWARE_WRAPPER_H

#include <atomic>
#include <cstdint>

#include "kavisto/interfaces.h"
#include "ovren_api/ovren_api.h"

namespace OvrenKavisto {

class MiddlewareWrapper final : public OvrenAPI::IMiddlewareService {
 public:
  bool SetHost(IHostMiddlewareService* newHost);
  IHostMiddlewareService* GetHost() const { return host.load(std::memory_order_acquire); }

  int32_t getDisplayInfo(OvrenAPI::DeviceInfo& device, int32_t* status) override;
  int32_t sendStatistics(const char* name, const char* value, int32_t* status) override;
  int32_t reconnect(int32_t* status) override;

 private:
  // Bound on the game's thread, read on the device layer's threads.
  std::atomic<IHostMiddlewareService*> host{nullptr};
};

// The process-wide wrapper.
MiddlewareWrapper& TheMiddlewareWrapper();

// Null for a null host; otherwise binds it to the process-wide wrapper and
// returns the wrapper.
OvrenAPI::IMiddlewareService* BindHostMiddleware(IHostMiddlewareService* host);

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_MIDDLEWARE_WRAPPER_H
