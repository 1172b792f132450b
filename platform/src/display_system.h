// Between the display table (display.cpp) and each system's back end: what
// the system itself knows of monitors and windows, and the helpers both use.
#ifndef PLATFORM_DISPLAY_SYSTEM_H
#define PLATFORM_DISPLAY_SYSTEM_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/display.h"

namespace platform_display {

// The system's monitors, the primary first, with their own handles, names and
// rectangles; how many were written (0 when the system knows of none).
size_t system_monitors(platform_monitor_t* out, size_t max);

// A window of the system by handle, its client rectangle in desktop
// coordinates; false when there is no such window (or no windows at all).
bool system_window(uint64_t window, platform_window_t* out);

// The system's active window, 0 when none.
uint64_t system_active_window();

// The system's own answer for the monitor of a window, in the handles of
// system_monitors; 0 when it has none.
uint64_t system_monitor_from_window(uint64_t window, platform_monitor_default_t fallback);

// What an EDID block tells; parse_edid is false for a block too short or
// without the EDID header.
struct EdidInfo {
  std::string vendor_product;  // e.g. "ABC1234"
  std::string name;
  uint32_t width_mm = 0, height_mm = 0, refresh_hz = 0;
};
bool parse_edid(const uint8_t* edid, size_t size, EdidInfo* info);

// Copies text cut to size - 1 characters and a zero.
void copy_text(char* out, size_t size, const std::string& text);

std::string upper(std::string text);

// The handle the first monitor of a built table gets.
constexpr uint64_t kFirstHandle = 0x10001;

// Sets the device instance id and device-interface name built from the
// EDID's manufacturer and product code and the connector.
void fill_ids(platform_monitor_t* monitor, const std::string& vendor_product, const std::string& connector);

// Lays the monitors out left to right from (0, 0) in order, numbers their
// handles from kFirstHandle and names their adapters \\.\DISPLAY1, ...; the
// first becomes the primary.
void lay_out(platform_monitor_t* monitors, size_t count);

}  // namespace platform_display

#endif
