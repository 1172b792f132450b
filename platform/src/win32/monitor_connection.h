// Which monitors are built-in panels, as WMI's monitor connection parameters
// tell, with the display configuration's output technology where WMI does
// not answer (a service stopped, a thread in a single-threaded apartment, a
// system without the class).
#ifndef PLATFORM_WIN32_MONITOR_CONNECTION_H
#define PLATFORM_WIN32_MONITOR_CONNECTION_H

#include <windows.h>
#include <oaidl.h>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace platform_win32 {

enum MonitorConnectionKind : uint32_t {
  kConnectionUnknown = 0,  // the output technology could not be read
  kConnectionInternal = 1,
  kConnectionOther = 2
};

// One object of WMI's answer.
struct MonitorConnection {
  std::wstring instance_name;  // up to its first '_'; empty when unreadable
  uint32_t kind = kConnectionUnknown;
};

// The part of an instance name before its first '_' (all of it without one).
std::wstring monitor_instance_name(const wchar_t* value);

// The kind of a VideoOutputTechnology value: internal for the system's
// internal output value, other for any other value, empty and null included.
uint32_t monitor_connection_kind(const VARIANT& value);

// Every WmiMonitorConnectionParams object of ROOT\WMI, in WMI's order; false
// when the query fails or finds none. Leaves the thread's COM state as it was.
bool query_monitor_connections(std::vector<MonitorConnection>* out);

// The device instance ids (upper-case, UTF-8) of the built-in panels: WMI's
// internal connections in its order when it answered, else the fallback's.
std::vector<std::string> internal_panel_ids(bool wmi_answered, const std::vector<MonitorConnection>& connections,
                                            const std::function<std::vector<std::string>()>& fallback);

}  // namespace platform_win32

#endif
