/*
 * Finds the adapter behind a monitor by comparing text with the monitors' interface names. The
 * platform's table is a flat list of monitors, so adapters are derived from it: each new adapter
 * name starts a pass over its own monitors, and the first match ends the search.
 */
#include "rvsp/rvsp_display_adapter.h"

#include <string.h>

#include "platform/display.h"
#include "platform/text.h"

namespace {

// The services process names a monitor in the '\'-separated, upper-case form
// of its interface name.
void rewrite_interface_name(char* name) {
  // Works in place: "a#b1" becomes "A\B1".
  for (char* c = name; *c != '\0'; ++c) {
    if (*c == '#') {
      *c = '\\';
    } else if (*c >= 'a' && *c <= 'z') {
      *c = static_cast<char>(*c - 'a' + 'A');
    }
  }
}

// Keeps an adapter with several monitors from being searched again at each of them.
bool adapter_seen_before(size_t index, const char* adapter) {
  platform_monitor_t earlier;
  for (size_t i = 0; i < index; ++i) {
    if (platform_display_monitor_at(i, &earlier) == 0 && strcmp(earlier.adapter_device_name, adapter) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" bool rvsp_find_display_adapter(char* output, size_t output_size, const char* display_text) {
  if (output == nullptr || display_text == nullptr) return false;
  const size_t count = platform_display_monitor_count();
  platform_monitor_t adapter;
  platform_monitor_t monitor;
  // Adapters in the order they first appear, each with its monitors in order.
  for (size_t a = 0; a < count; ++a) {
    if (platform_display_monitor_at(a, &adapter) != 0) return false;
    if (adapter_seen_before(a, adapter.adapter_device_name)) continue;
    // Starting at a loses nothing, since this adapter has no earlier entry.
    for (size_t m = a; m < count; ++m) {
      if (platform_display_monitor_at(m, &monitor) != 0) break;
      if (strcmp(monitor.adapter_device_name, adapter.adapter_device_name) != 0) continue;
      monitor.device_interface_name[sizeof(monitor.device_interface_name) - 1] = '\0';
      rewrite_interface_name(monitor.device_interface_name);
      if (strstr(monitor.device_interface_name, display_text) == nullptr) continue;
      const size_t length = strnlen(adapter.adapter_device_name, sizeof(adapter.adapter_device_name));
      // Equality is refused too, because the terminating zero needs a byte.
      if (length >= output_size || length >= sizeof(adapter.adapter_device_name)) return false;
      platform_text_copy(output, output_size, adapter.adapter_device_name);
      return true;
    }
  }
  return false;
}
