/*
 * Answers questions about monitors and windows from one locked table, which is filled from the
 * system on first use, or with a single made-up monitor when the system reports none. Callers can
 * replace the monitors and the windows independently; each half then stops following the system
 * until a reset. Queries copy entries out under the lock, so no pointer into the table escapes.
 * The EDID, identifier and layout helpers build monitor records in the form the table holds.
 */
#include "platform/display.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "display_system.h"
#include "platform/text.h"

namespace platform_display {

void copy_text(char* out, size_t size, const std::string& text) { platform_text_copy(out, size, text.c_str()); }

// The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
// which a plain char may hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Returns false, leaving info untouched, unless there are at least 128 bytes with the fixed EDID
// header. Fields the block does not supply, such as a name, keep the values the caller gave them.
bool parse_edid(const uint8_t* e, size_t size, EdidInfo* info) {
  static const uint8_t header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
  if (size < 128 || memcmp(e, header, 8) != 0) return false;
  // Three letters of five bits each, 1 standing for 'A', stored high byte first: bytes 04 43 give
  // 0x0443, which splits into 1, 2, 3 and so "ABC". The product code below is low byte first.
  unsigned word = (e[8] << 8) | e[9];
  char vendor[4] = {static_cast<char>('@' + ((word >> 10) & 31)), static_cast<char>('@' + ((word >> 5) & 31)),
                    static_cast<char>('@' + (word & 31)), 0};
  char product[5];
  snprintf(product, sizeof product, "%04X", static_cast<unsigned>(e[10] | (e[11] << 8)));
  info->vendor_product = std::string(vendor) + product;
  // A coarse size in whole centimetres, replaced below when the detailed timing gives millimetres.
  info->width_mm = e[21] * 10u;
  info->height_mm = e[22] * 10u;
  const uint8_t* d = e + 54;  // the first detailed timing
  unsigned clock = d[0] | (d[1] << 8);
  // A zero clock marks a descriptor that is not a timing, so its bytes must not be read as one.
  if (clock != 0) {
    unsigned h_active = d[2] | ((d[4] & 0xf0) << 4), h_blank = d[3] | ((d[4] & 0x0f) << 8);
    unsigned v_active = d[5] | ((d[7] & 0xf0) << 4), v_blank = d[6] | ((d[7] & 0x0f) << 8);
    unsigned total = (h_active + h_blank) * (v_active + v_blank);
    // The clock counts units of 10 kHz, and adding half the total rounds to the nearest hertz. For
    // 1920x1080 with totals 2200 by 1125, a clock of 14850 gives 148500000 / 2475000 = 60.
    if (total) info->refresh_hz = static_cast<uint32_t>((clock * 10000ull + total / 2) / total);
    unsigned w = d[12] | ((d[14] & 0xf0) << 4), h = d[13] | ((d[14] & 0x0f) << 8);
    if (w && h) {
      info->width_mm = w;
      info->height_mm = h;
    }
  }
  // Four 18-byte descriptors fill bytes 54 to 125, inside the size checked above. Tag 0xfc holds a
  // name of up to 13 characters, ended by a newline and padded with spaces.
  for (int i = 0; i < 4; ++i) {
    const uint8_t* x = e + 54 + 18 * i;
    if (x[0] == 0 && x[1] == 0 && x[2] == 0 && x[3] == 0xfc) {
      std::string name(reinterpret_cast<const char*>(x + 5), 13);
      size_t end = name.find('\n');
      if (end != std::string::npos) name.resize(end);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      info->name = name;
    }
  }
  return true;
}

// The monitor-interface class of the device-interface names.
const char kMonitorClass[] = "{E6F07B5F-EE97-4A90-B076-33F57BF4EAA7}";

void fill_ids(platform_monitor_t* m, const std::string& vendor_product, const std::string& connector) {
  std::string vp = upper(vendor_product), conn = upper(connector);
  copy_text(m->device_instance_id, sizeof m->device_instance_id, "DISPLAY\\" + vp + "\\" + conn);
  copy_text(m->device_interface_name, sizeof m->device_interface_name,
            "\\\\?\\DISPLAY#" + vp + "#" + conn + "#" + kMonitorClass);
}

// Places the monitors left to right in array order with their tops at 0, the first being primary.
// Widths 1920 and 1280 give the second one x from 1920 to 3200. Mode sizes must be set beforehand.
void lay_out(platform_monitor_t* monitors, size_t count) {
  int32_t x = 0;
  uint64_t handle = kFirstHandle;
  for (size_t i = 0; i < count; ++i) {
    platform_monitor_t& m = monitors[i];
    m.handle = handle++;
    copy_text(m.adapter_device_name, sizeof m.adapter_device_name, "\\\\.\\DISPLAY" + std::to_string(i + 1));
    m.desktop_rect = {x, 0, x + static_cast<int32_t>(m.mode_width), static_cast<int32_t>(m.mode_height)};
    m.work_rect = m.desktop_rect;
    m.primary = i == 0 ? 1 : 0;
    m.active = 1;
    x += static_cast<int32_t>(m.mode_width);
  }
}

}  // namespace platform_display

namespace {

using namespace platform_display;

struct Table {
  std::mutex lock;
  bool loaded = false;
  std::vector<platform_monitor_t> monitors;
  std::vector<platform_window_t> windows;
  uint64_t active_window = 0;
  // Until replaced, monitors and windows are the system's own, and a window
  // not in the list is looked up there.
  bool system_monitors = false;
  bool system_windows = false;
};

Table& table() {
  static Table t;
  return t;
}

// The caller holds the lock. Drops any replaced monitors and windows, so both halves follow the
// system again.
void load_defaults_locked(Table& t) {
  platform_monitor_t found[PLATFORM_DISPLAY_MAX_MONITORS];
  size_t n = system_monitors(found, PLATFORM_DISPLAY_MAX_MONITORS);
  t.system_monitors = n > 0;
  if (n == 0) {
    platform_display_headless_monitor(&found[0]);
    n = 1;
  }
  t.monitors.assign(found, found + n);
  t.windows.clear();
  t.active_window = 0;
  t.system_windows = true;
  t.loaded = true;
}

// Hands the held lock to the caller through guard; the returned reference may be used only while
// that guard lives.
Table& loaded_table(std::unique_lock<std::mutex>* guard) {
  Table& t = table();
  *guard = std::unique_lock<std::mutex>(t.lock);
  if (!t.loaded) load_defaults_locked(t);
  return t;
}

// Works in 64 bits so that differences of extreme coordinates cannot overflow. Rectangles that
// merely share an edge have area 0.
int64_t area(const platform_rect_t& a, const platform_rect_t& b) {
  int64_t w = std::min<int64_t>(a.right, b.right) - std::max<int64_t>(a.left, b.left);
  int64_t h = std::min<int64_t>(a.bottom, b.bottom) - std::max<int64_t>(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
int64_t distance2(const platform_rect_t& a, const platform_rect_t& b) {
  // An axis on which the rectangles overlap adds nothing. For a monitor spanning 0 to 1920 and a
  // point at x 2000, dx is 2000 - 1920 + 1 = 81.
  int64_t dx =
      std::max<int64_t>({0, static_cast<int64_t>(a.left) - b.right + 1, static_cast<int64_t>(b.left) - a.right + 1});
  int64_t dy =
      std::max<int64_t>({0, static_cast<int64_t>(a.top) - b.bottom + 1, static_cast<int64_t>(b.top) - a.bottom + 1});
  return dx * dx + dy * dy;
}

// Chooses the monitor sharing the largest area with r, the earlier one on a tie. The fallback
// counts only when none overlaps; an empty list gives 0.
uint64_t pick(const Table& t, const platform_rect_t& r, platform_monitor_default_t fallback) {
  uint64_t best = 0;
  int64_t best_area = 0;
  for (const auto& m : t.monitors) {
    int64_t a = area(m.desktop_rect, r);
    if (a > best_area) {
      best_area = a;
      best = m.handle;
    }
  }
  if (best || t.monitors.empty()) return best;
  // The primary is found by position, which is why lay_out and platform_display_set_monitors keep
  // it first.
  if (fallback == PLATFORM_MONITOR_DEFAULT_PRIMARY) return t.monitors[0].handle;
  if (fallback == PLATFORM_MONITOR_DEFAULT_NEAREST) {
    int64_t best_d = -1;
    for (const auto& m : t.monitors) {
      int64_t d = distance2(m.desktop_rect, r);
      if (best_d < 0 || d < best_d) {
        best_d = d;
        best = m.handle;
      }
    }
  }
  return best;
}

// The window from the table's list, else from the system while the list is
// the system's.
bool find_window(const Table& t, uint64_t window, platform_window_t* out) {
  if (window == 0) return false;
  for (const auto& w : t.windows) {
    if (w.handle == window) {
      *out = w;
      return true;
    }
  }
  return t.system_windows && system_window(window, out);
}

template <typename T>
bool handles_ok(const T* items, size_t count, size_t max) {
  // A null array is accepted only with count 0. Handles must be nonzero and unique, since 0 means
  // "none" and lookups stop at the first match.
  if (count > max || (count && !items)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (items[i].handle == 0) return false;
    for (size_t j = 0; j < i; ++j) {
      if (items[j].handle == items[i].handle) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

void platform_display_headless_monitor(platform_monitor_t* out) {
  if (!out) return;
  *out = platform_monitor_t{};
  copy_text(out->friendly_name, sizeof out->friendly_name, "Generic Monitor");
  fill_ids(out, "DEFAULT_MONITOR", "HEADLESS-1");
  out->mode_width = 1920;
  out->mode_height = 1080;
  out->mode_refresh_hz = 60;
  out->width_mm = 527;
  out->height_mm = 296;
  // Comes last because the rectangles are computed from the mode size set above.
  lay_out(out, 1);
}

size_t platform_display_monitor_count(void) {
  std::unique_lock<std::mutex> g;
  return loaded_table(&g).monitors.size();
}

int platform_display_monitor_at(size_t index, platform_monitor_t* out) {
  std::unique_lock<std::mutex> g;
  Table& t = loaded_table(&g);
  if (!out || index >= t.monitors.size()) return -1;
  *out = t.monitors[index];
  return 0;
}

int platform_display_monitor_by_handle(uint64_t handle, platform_monitor_t* out) {
  std::unique_lock<std::mutex> g;
  Table& t = loaded_table(&g);
  for (const auto& m : t.monitors) {
    if (handle != 0 && m.handle == handle) {
      // A null out is allowed, which turns the call into a test of whether the handle exists.
      if (out) *out = m;
      return 0;
    }
  }
  return -1;
}

uint64_t platform_display_monitor_from_point(int32_t x, int32_t y, platform_monitor_default_t fallback) {
  std::unique_lock<std::mutex> g;
  Table& t = loaded_table(&g);
  // A point becomes a one-pixel rectangle, so pick can treat it like a window; right and bottom
  // edges are exclusive.
  platform_rect_t r{x, y, x + 1, y + 1};
  return pick(t, r, fallback);
}

uint64_t platform_display_monitor_from_window(uint64_t window, platform_monitor_default_t fallback) {
  std::unique_lock<std::mutex> g;
  Table& t = loaded_table(&g);
  platform_window_t w;
  if (!find_window(t, window, &w)) return 0;
  bool listed =
      std::any_of(t.windows.begin(), t.windows.end(), [&](const platform_window_t& x) { return x.handle == window; });
  // The system is asked only for a window that is its own and while the monitors are too, since
  // its handles would mean nothing in a replaced list. A 0 is final when the caller wanted no
  // fallback; otherwise the window's rectangle decides.
  if (!listed && t.system_monitors) {
    uint64_t m = system_monitor_from_window(window, fallback);
    if (m != 0 || fallback == PLATFORM_MONITOR_DEFAULT_NULL) return m;
  }
  return pick(t, w.client_rect, fallback);
}

int platform_display_window(uint64_t window, platform_window_t* out) {
  std::unique_lock<std::mutex> g;
  Table& t = loaded_table(&g);
  platform_window_t w;
  if (!find_window(t, window, &w)) return -1;
  if (out) *out = w;
  return 0;
}

uint64_t platform_display_active_window(void) {
  std::unique_lock<std::mutex> g;
  Table& t = loaded_table(&g);
  return t.system_windows ? system_active_window() : t.active_window;
}

int platform_display_set_monitors(const platform_monitor_t* monitors, size_t count) {
  if (!handles_ok(monitors, count, PLATFORM_DISPLAY_MAX_MONITORS)) return -1;
  std::vector<platform_monitor_t> next(monitors, monitors + count);
  auto primary = std::find_if(next.begin(), next.end(), [](const platform_monitor_t& m) { return m.primary != 0; });
  // Moves the first monitor marked primary to the front and keeps the others in order: A, B, C
  // with C primary becomes C, A, B.
  if (primary != next.end()) std::rotate(next.begin(), primary, primary + 1);
  std::unique_lock<std::mutex> g;
  // Loading the defaults first matters even though they are replaced: otherwise the next query
  // would load them over the new list.
  Table& t = loaded_table(&g);
  t.monitors = std::move(next);
  t.system_monitors = false;
  return 0;
}

int platform_display_set_windows(const platform_window_t* windows, size_t count, uint64_t active_window) {
  if (!handles_ok(windows, count, PLATFORM_DISPLAY_MAX_WINDOWS)) return -1;
  // A nonzero active window must be in the new list. This is checked before the lock is taken, so
  // a refused call changes nothing.
  if (active_window != 0 &&
      std::none_of(windows, windows + count, [&](const platform_window_t& w) { return w.handle == active_window; })) {
    return -1;
  }
  std::unique_lock<std::mutex> g;
  Table& t = loaded_table(&g);
  t.windows.assign(windows, windows + count);
  t.active_window = active_window;
  t.system_windows = false;
  return 0;
}

void platform_display_reset(void) {
  Table& t = table();
  // Locks directly rather than through loaded_table, which would load the defaults twice on a
  // first call.
  std::lock_guard<std::mutex> g(t.lock);
  load_defaults_locked(t);
}

}  // extern "C"
