/*
 * Builds the monitor list from the connector folders the kernel shows under /sys/class/drm. Each
 * connected connector with a usable mode becomes one entry, filled from its status, modes and edid
 * files; the shared helpers then add ids and positions. The functions about windows answer that
 * there are none.
 */
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display_system.h"

// The system's monitors are the connected DRM connectors; there are no
// system windows, only those a host puts into the table.

namespace {

using namespace platform_display;

bool read_file(const std::string& path, std::string* out, size_t max) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out->size() < max) out->append(buf, n);
  fclose(f);
  // The last block may overshoot: with max 64, a single read can bring up to 4096 bytes before
  // this cut.
  if (out->size() > max) out->resize(max);
  return true;
}

}  // namespace

namespace platform_display {

size_t system_monitors(platform_monitor_t* out, size_t max) {
  return platform_display_read_drm("/sys/class/drm", out, max);
}

bool system_window(uint64_t, platform_window_t*) { return false; }

uint64_t system_active_window() { return 0; }

uint64_t system_monitor_from_window(uint64_t, platform_monitor_default_t) { return 0; }

}  // namespace platform_display

extern "C" size_t platform_display_read_drm(const char* drm_folder, platform_monitor_t* out, size_t max) {
  if (!drm_folder || !out || max == 0) return 0;
  DIR* dir = opendir(drm_folder);
  if (!dir) return 0;
  std::vector<std::string> connectors;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // Connectors are "cardN-TYPE-M"; the cards themselves have no dash.
    if (name.compare(0, 4, "card") == 0 && name.find('-') != std::string::npos) connectors.push_back(name);
  }
  closedir(dir);
  // readdir promises no order. Sorting keeps the result steady between calls, and lay_out makes
  // the first entry the primary.
  std::sort(connectors.begin(), connectors.end());
  std::vector<platform_monitor_t> found;
  for (const std::string& name : connectors) {
    if (found.size() >= max) break;
    std::string base = std::string(drm_folder) + "/" + name + "/";
    std::string status, modes, edid;
    // Compared from the start of the text, so "disconnected" does not match.
    if (!read_file(base + "status", &status, 64) || status.compare(0, 9, "connected") != 0) continue;
    platform_monitor_t m{};
    read_file(base + "modes", &modes, 4096);
    unsigned w = 0, h = 0;
    // Only the first listed mode is read: "1920x1080" gives 1920 and 1080. A connector without one
    // is left out.
    if (sscanf(modes.c_str(), "%ux%u", &w, &h) != 2 || w == 0 || h == 0) continue;
    m.mode_width = w;
    m.mode_height = h;
    std::string connector = name.substr(name.find('-') + 1);  // "eDP-1"
    // Cut at the last dash, since a type may hold one itself: "HDMI-A-1" gives "HDMI-A".
    std::string type = connector.substr(0, connector.rfind('-'));
    m.internal = (type == "eDP" || type == "LVDS" || type == "DSI") ? 1 : 0;
    EdidInfo info;
    // The read limit also bounds the memcpy into m.edid.
    if (read_file(base + "edid", &edid, PLATFORM_DISPLAY_EDID_SIZE) && !edid.empty()) {
      m.edid_size = static_cast<uint32_t>(edid.size());
      memcpy(m.edid, edid.data(), edid.size());
    }
    bool parsed = parse_edid(m.edid, m.edid_size, &info);
    m.width_mm = info.width_mm;
    m.height_mm = info.height_mm;
    m.mode_refresh_hz = info.refresh_hz;
    copy_text(m.friendly_name, sizeof m.friendly_name,
              !info.name.empty() ? info.name : (m.internal ? "Built-in Display" : "Generic Monitor"));
    fill_ids(&m, parsed ? info.vendor_product : "DEFAULT_MONITOR", name);
    found.push_back(m);
  }
  lay_out(found.data(), found.size());
  std::copy(found.begin(), found.end(), out);
  return found.size();
}
