/*
 * Builds monitor and window records and loads them into the platform layer's shared display table.
 * ScopedDisplays loads on construction and resets on destruction, so a test should check ok before
 * relying on its set-up.
 */
#include "kavisto_fakes/fake_display.h"

#include <cstdio>
#include <cstring>

namespace KavistoFakes {

platform_monitor_t Monitor(uint64_t handle, int number, platform_rect_t desktop, uint32_t modeWidth,
                           uint32_t modeHeight, uint32_t widthMm, uint32_t heightMm) {
  platform_monitor_t m;
  // Fields not assigned below read as zero.
  std::memset(&m, 0, sizeof(m));
  m.handle = handle;
  std::snprintf(m.adapter_device_name, sizeof(m.adapter_device_name), "\\\\.\\DISPLAY%d", number);
  std::snprintf(m.friendly_name, sizeof(m.friendly_name), "Monitor %d", number);
  m.active = 1;
  // Number 1 alone becomes primary, so a set-up without it has no primary monitor.
  m.primary = number == 1 ? 1 : 0;
  m.desktop_rect = desktop;
  m.work_rect = desktop;
  m.mode_width = modeWidth;
  m.mode_height = modeHeight;
  m.width_mm = widthMm;
  m.height_mm = heightMm;
  return m;
}

platform_window_t Window(uint64_t handle, platform_rect_t client) { return platform_window_t{handle, client}; }

bool SetDisplays(const std::vector<platform_monitor_t>& monitors, const std::vector<platform_window_t>& windows,
                 uint64_t activeWindow) {
  // Refused monitors skip the windows call.
  return platform_display_set_monitors(monitors.data(), monitors.size()) == 0 &&
         platform_display_set_windows(windows.data(), windows.size(), activeWindow) == 0;
}

ScopedDisplays::ScopedDisplays(const std::vector<platform_monitor_t>& monitors,
                               const std::vector<platform_window_t>& windows, uint64_t activeWindow)
    : ok(SetDisplays(monitors, windows, activeWindow)) {}

// Returns to the defaults, not to an enclosing scope's set-up, so scopes should not be nested.
ScopedDisplays::~ScopedDisplays() { platform_display_reset(); }

}  // namespace KavistoFakes
