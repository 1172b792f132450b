/*
 * Passes the device layer's middleware calls on to a host's own service. BindHostMiddleware stores
 * the host in the process-wide wrapper; from then on each call reads that pointer once and
 * forwards to it, or answers kMiddlewareNoClient while none is bound. The wrapper keeps a bare
 * pointer, so the host must outlive its use.
 */
#include "core/middleware_wrapper.h"

#include "core/tracker_controller.h"
#include "platform/text.h"

namespace OvrenKavisto {

bool MiddlewareWrapper::SetHost(IHostMiddlewareService* newHost) {
  if (!newHost) return false;
  // Release pairs with the acquire in GetHost: a thread that sees the pointer also sees the host
  // object as it was before binding.
  host.store(newHost, std::memory_order_release);
  return true;
}

int32_t MiddlewareWrapper::getDisplayInfo(OvrenAPI::DeviceInfo& device, int32_t* status) {
  IHostMiddlewareService* bound = GetHost();
  if (!bound) return OvrenAPI::kMiddlewareNoClient;
  TrackerInfo info;
  ConvertDeviceRecordToTrackerInfo(device, info);
  info.Capabilities = static_cast<StreamFlags>(device.capabilities);
  info.IsAttached = false;
  // The host answers through info and status; neither changes this method's return value.
  bound->GetDisplayInfo(&info, status);
  device.displayWidthMm = static_cast<uint32_t>(info.DisplaySizeMm.Width);
  device.displayHeightMm = static_cast<uint32_t>(info.DisplaySizeMm.Height);
  // A host may leave the name pointing at the record itself, or clear it.
  if (info.DisplayName && info.DisplayName != device.displayName) {
    platform_text_copy(device.displayName, sizeof(device.displayName), info.DisplayName);
  }
  return OvrenAPI::kMiddlewareDone;
}

int32_t MiddlewareWrapper::sendStatistics(const char* name, const char* value, int32_t* status) {
  IHostMiddlewareService* bound = GetHost();
  if (!bound) return OvrenAPI::kMiddlewareNoClient;
  return bound->SendStatistics(name, value, status);
}

int32_t MiddlewareWrapper::reconnect(int32_t* status) {
  IHostMiddlewareService* bound = GetHost();
  if (!bound) return OvrenAPI::kMiddlewareNoClient;
  return bound->Reconnect(status);
}

OvrenAPI::IMiddlewareService* BindHostMiddleware(IHostMiddlewareService* host) {
  if (!host) return nullptr;
  TheMiddlewareWrapper().SetHost(host);
  return &TheMiddlewareWrapper();
}

}  // namespace OvrenKavisto
