/*
 * Answers display and window questions by looking handles up in the platform's display table. A
 * handle of zero stands for none. The bool queries write their output only after the look-up has
 * succeeded, so a false result leaves the caller's value as it was.
 */
#include "core/os_api.h"

#include <cstdio>

#include "platform/display.h"

namespace OvrenKavisto {

int OSWindowsAPI::GetDisplayCount() { return static_cast<int>(platform_display_monitor_count()); }

bool OSWindowsAPI::GetActiveWindowDisplayName(char* buffer, uint32_t bufferSize) {
  if (!buffer) return false;
  const uint64_t window = platform_display_active_window();
  if (window == 0) return false;
  const uint64_t monitor = platform_display_monitor_from_window(window, PLATFORM_MONITOR_DEFAULT_NEAREST);
  platform_monitor_t info;
  if (monitor == 0 || platform_display_monitor_by_handle(monitor, &info) != 0) return false;
  // Cuts a name that is too long and still terminates it, as long as bufferSize is not 0.
  std::snprintf(buffer, bufferSize, "%s", info.adapter_device_name);
  return true;
}

bool OSWindowsAPI::GetMonitorRect(MonitorHandle monitor, ScreenRect& out) {
  platform_monitor_t info;
  if (!monitor || platform_display_monitor_by_handle(FromHandle(monitor), &info) != 0) return false;
  out.X = info.desktop_rect.left;
  out.Y = info.desktop_rect.top;
  // The table holds edges, the interface wants a size: left 1920 and right 4480 give a width of
  // 2560.
  out.Width = info.desktop_rect.right - info.desktop_rect.left;
  out.Height = info.desktop_rect.bottom - info.desktop_rect.top;
  return true;
}

bool OSWindowsAPI::GetWindowClientRect(WindowHandle window, ScreenRect& out) {
  platform_window_t info;
  if (platform_display_window(FromHandle(window), &info) != 0) return false;
  const int32_t width = info.client_rect.right - info.client_rect.left;
  const int32_t height = info.client_rect.bottom - info.client_rect.top;
  // An empty or inverted client area counts as failure, so a true result means at least one pixel
  // each way.
  if (width < 1 || height < 1) return false;
  out.X = info.client_rect.left;
  out.Y = info.client_rect.top;
  out.Width = width;
  out.Height = height;
  return true;
}

bool OSWindowsAPI::GetMonitorResolution(MonitorHandle monitor, Dimensions& out) {
  platform_monitor_t info;
  if (!monitor || platform_display_monitor_by_handle(FromHandle(monitor), &info) != 0) return false;
  out.Width = static_cast<int32_t>(info.mode_width);
  out.Height = static_cast<int32_t>(info.mode_height);
  return true;
}

WindowHandle OSWindowsAPI::GetActiveWindow() { return ToHandle(platform_display_active_window()); }

MonitorHandle OSWindowsAPI::GetMonitor(WindowHandle window, const ScreenRect* rect) {
  if (rect && rect->Width > 0 && rect->Height > 0) {
    // Only the top-left corner decides: a rect at X 1900, 800 wide, belongs to a monitor spanning
    // 0 to 1920 though most of it lies beyond.
    return ToHandle(platform_display_monitor_from_point(rect->X, rect->Y, PLATFORM_MONITOR_DEFAULT_NEAREST));
  }
  return ToHandle(platform_display_monitor_from_window(FromHandle(window), PLATFORM_MONITOR_DEFAULT_NEAREST));
}

}  // namespace OvrenKavisto
