/*
 * Describes the desktop's monitors and answers questions about windows and the monitors they are
 * on. system_monitors first gathers the built-in panels' ids, then has EnumDisplayMonitors call
 * on_monitor, which takes the next slot of the caller's array and has fill_monitor complete it.
 * The device instance id ties the sources together: fill_monitor derives it from the interface
 * name, then looks it up among the built-in panels and uses it to find the EDID. Ids are put in
 * upper case before they are compared, because the comparisons are exact.
 */
#include <windows.h>
#include <setupapi.h>

#include <string.h>

#include <string>
#include <vector>

#include "display_system.h"
#include "win32/monitor_connection.h"
#include "win32/wide_text.h"

// The system's monitors from the display services: EnumDisplayMonitors and
// GetMonitorInfoW for the desktop, EnumDisplaySettingsW for the mode,
// EnumDisplayDevicesW for the monitor's names and state, the monitor device's
// registry key (through SetupDi) for its EDID, and WMI's monitor connections
// (the display configuration where WMI does not answer) for whether it is a
// built-in panel.

namespace {

using namespace platform_display;

// The monitor device setup class.
const GUID kMonitorClass = {0x4d36e96e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string utf8(const wchar_t* wide) {
  char out[512];
  platform_win32::to_utf8(wide, wcslen(wide), out, sizeof out);
  return out;
}

// "\\?\DISPLAY#ABC1234#5&1a2b&0&UID4352#{class}" names the device instance
// DISPLAY\ABC1234\5&1A2B&0&UID4352: the part between the prefix and the class,
// '#' read as '\'.
std::string instance_id_of_interface(const std::string& interface_name) {
  std::string id = interface_name.compare(0, 4, "\\\\?\\") == 0 ? interface_name.substr(4) : interface_name;
  // The last "#{" starts the class; a name without one is kept to its end.
  size_t cls = id.rfind("#{");
  if (cls != std::string::npos) id.resize(cls);
  for (char& c : id) {
    if (c == '#') c = '\\';
  }
  return upper(id);
}

// The registry value whose name holds "EDID" (at most 1024 bytes) of the
// present monitor device with this instance id.
bool read_edid(const std::string& instance_id, std::vector<uint8_t>* edid) {
  // Walks the present monitor devices until one has the wanted id, then the values of its registry
  // key. False means that no EDID was found, and *edid may then hold leftover bytes.
  HDEVINFO set = SetupDiGetClassDevsExA(&kMonitorClass, nullptr, nullptr, DIGCF_PRESENT, nullptr, nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    char id[200];
    if (!SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr) || upper(id) != instance_id) continue;
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) break;
    for (DWORD v = 0; !found; ++v) {
      char name[128];
      // RegEnumValueA overwrites both sizes with what it returned, so they are set afresh for each
      // value, and the buffer goes back to 1024 bytes.
      DWORD name_size = sizeof name, type = 0, size = 1024;
      edid->assign(size, 0);
      LONG r = RegEnumValueA(key, v, name, &name_size, nullptr, &type, edid->data(), &size);
      // Other errors, such as a value too large for the buffer, just move on to the next value.
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r == ERROR_SUCCESS && strstr(name, "EDID")) {
        edid->resize(size);
        found = true;
      }
    }
    RegCloseKey(key);
    // An instance id names one device, so the search ends here with or without an EDID.
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

// The device instance ids of the built-in panels among the display
// configuration's active paths.
std::vector<std::string> display_config_internal_panels() {
  // Stays empty when the configuration cannot be read, which includes a display change between the
  // two calls that makes the buffers too small.
  std::vector<std::string> names;
  UINT32 path_count = 0, mode_count = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) != ERROR_SUCCESS) return names;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(), nullptr) !=
      ERROR_SUCCESS) {
    return names;
  }
  // QueryDisplayConfig has set path_count to the paths it filled in, which can be fewer than the
  // vector holds.
  for (UINT32 i = 0; i < path_count; ++i) {
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof target;
    // A target id is unique only within its adapter, so the query needs both.
    target.header.adapterId = paths[i].targetInfo.adapterId;
    target.header.id = paths[i].targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS) continue;
    switch (target.outputTechnology) {
      case DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL:
      case DISPLAYCONFIG_OUTPUT_TECHNOLOGY_LVDS:
      case DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED:
      case DISPLAYCONFIG_OUTPUT_TECHNOLOGY_UDI_EMBEDDED:
        names.push_back(instance_id_of_interface(utf8(target.monitorDevicePath)));
        break;
      default:
        break;
    }
  }
  return names;
}

std::vector<std::string> internal_panels() {
  std::vector<platform_win32::MonitorConnection> connections;
  const bool answered = platform_win32::query_monitor_connections(&connections);
  // The display configuration is passed as a function, not as a list, so that it is queried only
  // if internal_panel_ids calls it.
  return platform_win32::internal_panel_ids(answered, connections, display_config_internal_panels);
}

// What on_monitor needs, passed through the LPARAM. count is both the number of filled slots and
// the index of the next one, and does not exceed max.
struct Enumeration {
  platform_monitor_t* out;
  size_t max;
  size_t count;
  std::vector<std::string> internal;
};

void fill_monitor(HMONITOR handle, const MONITORINFOEXW& info, const std::vector<std::string>& internal,
                  platform_monitor_t* m) {
  *m = platform_monitor_t{};
  m->handle = reinterpret_cast<uintptr_t>(handle);
  copy_text(m->adapter_device_name, sizeof m->adapter_device_name, utf8(info.szDevice));
  m->primary = (info.dwFlags & MONITORINFOF_PRIMARY) ? 1 : 0;
  m->active = 1;
  m->desktop_rect = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
  m->work_rect = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
    m->mode_width = mode.dmPelsWidth;
    m->mode_height = mode.dmPelsHeight;
    m->mode_refresh_hz = mode.dmDisplayFrequency > 1 ? mode.dmDisplayFrequency : 0;  // 0 and 1: the default rate
  } else {
    // Without a current mode, the size on the desktop stands in for it and the refresh rate stays
    // 0, to be taken from the EDID if there is one.
    m->mode_width = static_cast<uint32_t>(info.rcMonitor.right - info.rcMonitor.left);
    m->mode_height = static_cast<uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top);
  }
  std::string device_string;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  for (DWORD j = 0; EnumDisplayDevicesW(info.szDevice, j, &device, EDD_GET_DEVICE_INTERFACE_NAME); ++j) {
    // The first device is taken as a fallback even when inactive, and an active one found later
    // overwrites it. With device 0 inactive and device 1 active, the names and the mirroring flag
    // end up being those of device 1.
    if ((device.StateFlags & DISPLAY_DEVICE_ACTIVE) || j == 0) {
      std::string interface_name = utf8(device.DeviceID);
      copy_text(m->device_interface_name, sizeof m->device_interface_name, upper(interface_name));
      copy_text(m->device_instance_id, sizeof m->device_instance_id, instance_id_of_interface(interface_name));
      m->mirroring = (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ? 1 : 0;
      device_string = utf8(device.DeviceString);
      if (device.StateFlags & DISPLAY_DEVICE_ACTIVE) break;
    }
    device.cb = sizeof device;
  }
  // Needs device_instance_id, so it comes after the device loop; the friendly name below depends
  // on the flag set here.
  for (const std::string& name : internal) {
    if (name == m->device_instance_id) m->internal = 1;
  }
  std::vector<uint8_t> edid;
  EdidInfo parsed;
  // The size test keeps the copy within m->edid. A larger EDID is not stored and gives no
  // dimensions, though the name parsed from it is still used below.
  if (m->device_instance_id[0] && read_edid(m->device_instance_id, &edid) &&
      parse_edid(edid.data(), edid.size(), &parsed) && edid.size() <= sizeof m->edid) {
    m->edid_size = static_cast<uint32_t>(edid.size());
    memcpy(m->edid, edid.data(), edid.size());
    m->width_mm = parsed.width_mm;
    m->height_mm = parsed.height_mm;
    // The rate of the current mode wins; the EDID's only fills a gap.
    if (m->mode_refresh_hz == 0) m->mode_refresh_hz = parsed.refresh_hz;
  }
  // The EDID's name comes first, then the system's device string, then a fixed text, so the name
  // is never empty here.
  std::string friendly = !parsed.name.empty() ? parsed.name : device_string;
  if (friendly.empty()) friendly = m->internal ? "Built-in Display" : "Generic Monitor";
  copy_text(m->friendly_name, sizeof m->friendly_name, friendly);
}

BOOL CALLBACK on_monitor(HMONITOR handle, HDC, LPRECT, LPARAM context) {
  auto* e = reinterpret_cast<Enumeration*>(context);
  // FALSE ends the enumeration once the array is full.
  if (e->count >= e->max) return FALSE;
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // A monitor that cannot be queried takes no slot, and the enumeration goes on.
  if (!GetMonitorInfoW(handle, &info)) return TRUE;
  platform_monitor_t* m = &e->out[e->count++];
  fill_monitor(handle, info, e->internal, m);
  // The primary goes first.
  if (m->primary && m != e->out) {
    platform_monitor_t primary = *m;
    // With A and B in place and the primary P in slot 2, count is 3: two entries move up by one
    // and P goes into slot 0, giving P, A, B. The ranges overlap, hence memmove, and P is saved
    // first because its slot is overwritten.
    memmove(e->out + 1, e->out, (e->count - 1) * sizeof *m);
    e->out[0] = primary;
  }
  return TRUE;
}

DWORD monitor_default(platform_monitor_default_t fallback) {
  switch (fallback) {
    case PLATFORM_MONITOR_DEFAULT_PRIMARY:
      return MONITOR_DEFAULTTOPRIMARY;
    case PLATFORM_MONITOR_DEFAULT_NEAREST:
      return MONITOR_DEFAULTTONEAREST;
    // Any other value asks for no fallback, so a window on no monitor gives 0.
    default:
      return MONITOR_DEFAULTTONULL;
  }
}

}  // namespace

namespace platform_display {

size_t system_monitors(platform_monitor_t* out, size_t max) {
  Enumeration e{out, max, 0, internal_panels()};
  // The result is not tested, because it is also FALSE when on_monitor stops at a full array.
  EnumDisplayMonitors(nullptr, nullptr, on_monitor, reinterpret_cast<LPARAM>(&e));
  return e.count;
}

bool system_window(uint64_t window, platform_window_t* out) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  if (!IsWindow(hwnd)) return false;
  RECT client{};
  POINT origin{0, 0};
  if (!GetClientRect(hwnd, &client) || !ClientToScreen(hwnd, &origin)) return false;
  out->handle = window;
  // GetClientRect measures from the client area's own corner, so the corner's screen position is
  // added: an 800 by 600 area at (100, 50) gives 100, 50, 900, 650.
  out->client_rect = {origin.x + client.left, origin.y + client.top, origin.x + client.right, origin.y + client.bottom};
  return true;
}

// GetActiveWindow knows just the calling thread's windows, so the answer depends on the thread and
// is 0 where none is active.
uint64_t system_active_window() { return reinterpret_cast<uintptr_t>(GetActiveWindow()); }

uint64_t system_monitor_from_window(uint64_t window, platform_monitor_default_t fallback) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  return reinterpret_cast<uintptr_t>(MonitorFromWindow(hwnd, monitor_default(fallback)));
}

}  // namespace platform_display

// Windows has no DRM devices to read, so this reports no monitors and leaves the array untouched.
extern "C" size_t platform_display_read_drm(const char*, platform_monitor_t*, size_t) { return 0; }
