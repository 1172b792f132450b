// The built-in operating-system API, answered from the platform's display
// table.
#ifndef KAVISTO_CORE_OS_API_H
#define KAVISTO_CORE_OS_API_H

#include <cstdint>

#include "kavisto/interfaces.h"

namespace OvrenKavisto {

class OSWindowsAPI final : public IOperatingSystemAPI {
 public:
  int GetDisplayCount() override;
  bool GetActiveWindowDisplayName(char* buffer, uint32_t bufferSize) override;
  bool GetMonitorRect(MonitorHandle monitor, ScreenRect& out) override;
  bool GetWindowClientRect(WindowHandle window, ScreenRect& out) override;
  bool GetMonitorResolution(MonitorHandle monitor, Dimensions& out) override;
  WindowHandle GetActiveWindow() override;
  MonitorHandle GetMonitor(WindowHandle window, const ScreenRect* rect) override;
};

// Handles of the display table as the interface's opaque handles.
inline void* ToHandle(uint64_t handle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(handle)); }
inline uint64_t FromHandle(const void* handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_OS_API_H
