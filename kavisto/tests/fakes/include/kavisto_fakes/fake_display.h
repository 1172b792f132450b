// Display-table set-ups for tests of the built-in operating-system API.
#ifndef KAVISTO_TESTS_FAKES_FAKE_DISPLAY_H
#define KAVISTO_TESTS_FAKES_FAKE_DISPLAY_H

#include <cstdint>
#include <vector>

#include "platform/display.h"

namespace KavistoFakes {

// A monitor of the display table; the adapter is "\\.\DISPLAY<number>".
platform_monitor_t Monitor(uint64_t handle, int number, platform_rect_t desktop, uint32_t modeWidth,
                           uint32_t modeHeight, uint32_t widthMm = 527, uint32_t heightMm = 296);
platform_window_t Window(uint64_t handle, platform_rect_t client);

// Replaces the table's monitors and windows; false when the table refused them.
bool SetDisplays(const std::vector<platform_monitor_t>& monitors, const std::vector<platform_window_t>& windows,
                 uint64_t activeWindow);

// Sets the table for its lifetime and restores the defaults afterwards.
class ScopedDisplays {
 public:
  ScopedDisplays(const std::vector<platform_monitor_t>& monitors, const std::vector<platform_window_t>& windows,
                 uint64_t activeWindow);
  ~ScopedDisplays();
  bool ok;
};

}  // namespace KavistoFakes

#endif  // KAVISTO_TESTS_FAKES_FAKE_DISPLAY_H
