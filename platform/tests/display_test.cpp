/*
 * Tests the display table with its built-in defaults and with monitors and windows set by the
 * test, then the reader of DRM connector folders. The table is shared by the whole process, so the
 * DisplayTable fixture resets it after each test. The DRM test needs no hardware: it writes a
 * small connector tree to a temporary folder, with an EDID block built byte by byte, and compares
 * what the reader makes of it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/ipc.h"

namespace {

class DisplayTable : public ::testing::Test {
 protected:
  void TearDown() override { platform_display_reset(); }
};

TEST_F(DisplayTable, HeadlessFallbackMonitor) {
  platform_monitor_t m;
  platform_display_headless_monitor(&m);
  EXPECT_NE(m.handle, 0u);
  EXPECT_STREQ(m.adapter_device_name, "\\\\.\\DISPLAY1");
  EXPECT_EQ(m.primary, 1u);
  EXPECT_EQ(m.active, 1u);
  EXPECT_EQ(m.mode_width, 1920u);
  EXPECT_EQ(m.mode_height, 1080u);
  EXPECT_EQ(m.width_mm, 527u);
  EXPECT_EQ(m.height_mm, 296u);
  EXPECT_EQ(m.desktop_rect.left, 0);
  EXPECT_EQ(m.desktop_rect.right, 1920);
  EXPECT_EQ(m.desktop_rect.bottom, 1080);
  EXPECT_EQ(m.edid_size, 0u);
  EXPECT_EQ(m.internal, 0u);
  EXPECT_STREQ(m.device_instance_id, "DISPLAY\\DEFAULT_MONITOR\\HEADLESS-1");
}

TEST_F(DisplayTable, DefaultsHaveAPrimaryMonitorAndNoWindows) {
  ASSERT_GE(platform_display_monitor_count(), 1u);
  platform_monitor_t m;
  ASSERT_EQ(platform_display_monitor_at(0, &m), 0);
  EXPECT_EQ(m.primary, 1u);
  EXPECT_EQ(platform_display_active_window(), 0u);
  EXPECT_EQ(platform_display_monitor_at(platform_display_monitor_count(), &m), -1);
}

// Every monitor made here is 1000 high with its top at 0 and its work area equal to its desktop
// area, so the tests differ only along x.
platform_monitor_t monitor(uint64_t handle, int32_t left, int32_t width, uint32_t primary) {
  platform_monitor_t m{};
  m.handle = handle;
  m.primary = primary;
  m.active = 1;
  m.desktop_rect = {left, 0, left + width, 1000};
  m.work_rect = m.desktop_rect;
  m.mode_width = static_cast<uint32_t>(width);
  m.mode_height = 1000;
  return m;
}

TEST_F(DisplayTable, TestSetTableAnswersPointsAndWindows) {
  // The primary is passed second on purpose, to show that the table reorders. Monitor 22 covers x
  // from 0 to 1000 and monitor 11 from 1000 to 2000.
  platform_monitor_t ms[] = {monitor(11, 1000, 1000, 0), monitor(22, 0, 1000, 1)};
  ASSERT_EQ(platform_display_set_monitors(ms, 2), 0);
  platform_monitor_t first;
  ASSERT_EQ(platform_display_monitor_at(0, &first), 0);
  EXPECT_EQ(first.handle, 22u);  // the primary comes first

  EXPECT_EQ(platform_display_monitor_from_point(1500, 10, PLATFORM_MONITOR_DEFAULT_NULL), 11u);
  EXPECT_EQ(platform_display_monitor_from_point(5000, 10, PLATFORM_MONITOR_DEFAULT_NULL), 0u);
  EXPECT_EQ(platform_display_monitor_from_point(5000, 10, PLATFORM_MONITOR_DEFAULT_PRIMARY), 22u);
  // x 5000 is about 3000 from monitor 11's right edge and 4000 from monitor 22's, so 11 is the
  // nearest.
  EXPECT_EQ(platform_display_monitor_from_point(5000, 10, PLATFORM_MONITOR_DEFAULT_NEAREST), 11u);

  // Window 7 spans x 900 to 1300, 100 of it on monitor 22 and 300 on monitor 11, so the larger
  // share decides for 11.
  platform_window_t ws[] = {{7, {900, 0, 1300, 100}}, {8, {0, 0, 10, 10}}};
  ASSERT_EQ(platform_display_set_windows(ws, 2, 7), 0);
  EXPECT_EQ(platform_display_active_window(), 7u);
  EXPECT_EQ(platform_display_monitor_from_window(7, PLATFORM_MONITOR_DEFAULT_NULL), 11u);
  EXPECT_EQ(platform_display_monitor_from_window(8, PLATFORM_MONITOR_DEFAULT_NULL), 22u);
  // An unknown window gives 0 even when the primary is asked for as the default.
  EXPECT_EQ(platform_display_monitor_from_window(9, PLATFORM_MONITOR_DEFAULT_PRIMARY), 0u);
  platform_window_t w;
  ASSERT_EQ(platform_display_window(7, &w), 0);
  EXPECT_EQ(w.client_rect.right, 1300);

  // Reset must drop the windows as well as the active one.
  platform_display_reset();
  EXPECT_EQ(platform_display_active_window(), 0u);
  EXPECT_EQ(platform_display_window(7, &w), -1);
}

TEST_F(DisplayTable, BadReplacementsChangeNothing) {
  // Handles identify monitors, so two alike are refused.
  platform_monitor_t dup[] = {monitor(5, 0, 10, 1), monitor(5, 10, 10, 0)};
  EXPECT_EQ(platform_display_set_monitors(dup, 2), -1);
  // 0 is the answer for no monitor and cannot be a handle.
  platform_monitor_t zero[] = {monitor(0, 0, 10, 1)};
  EXPECT_EQ(platform_display_set_monitors(zero, 1), -1);
  EXPECT_EQ(platform_display_set_monitors(nullptr, 1), -1);
  platform_window_t ws[] = {{7, {0, 0, 1, 1}}};
  EXPECT_EQ(platform_display_set_windows(ws, 1, 8), -1);  // active window not in the list
  EXPECT_EQ(platform_display_active_window(), 0u);
}

// An EDID block with vendor "ABC", product 0x1234, a 600x340 mm first timing
// of 1920x1080 at 60 Hz and the monitor name "Panel One".
std::vector<uint8_t> edid() {
  std::vector<uint8_t> e(128, 0);
  const uint8_t header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
  std::copy(header, header + 8, e.begin());
  // Five bits a letter, counted from A = 1: 1024 + 64 + 3 is 0x443, stored high byte first as 04
  // 43. The product code below is stored low byte first.
  unsigned word = (1u << 10) | (2u << 5) | 3u;  // A B C
  e[8] = static_cast<uint8_t>(word >> 8);
  e[9] = static_cast<uint8_t>(word);
  e[10] = 0x34;
  e[11] = 0x12;
  // The size in whole centimetres; the timing below repeats it in millimetres.
  e[21] = 60;
  e[22] = 34;
  // The first detailed timing, 18 bytes long.
  uint8_t* d = &e[54];
  // 1920 + 280 blanking pixels by 1080 + 45 blanking lines make 2,475,000 pixels a frame, and
  // 148.5 MHz divided by that is exactly 60 Hz.
  unsigned clock = 14850;  // 148.5 MHz in 10 kHz units
  d[0] = clock & 0xff;
  d[1] = clock >> 8;
  d[2] = 1920 & 0xff;
  d[3] = 280 & 0xff;
  // The upper bits of both widths share a byte: 1920 is 0x780 and 280 is 0x118, which gives 0x71.
  d[4] = static_cast<uint8_t>(((1920 >> 8) << 4) | (280 >> 8));
  d[5] = 1080 & 0xff;
  d[6] = 45;
  d[7] = static_cast<uint8_t>((1080 >> 8) << 4);
  d[12] = 600 & 0xff;
  d[13] = 340 & 0xff;
  // 600 is 0x258 and 340 is 0x154, so the shared byte is 0x21.
  d[14] = static_cast<uint8_t>(((600 >> 8) << 4) | (340 >> 8));
  // The next descriptor, 18 bytes on. Tag 0xfc marks a monitor name, whose 13 bytes end in a
  // newline and are padded with spaces.
  uint8_t* n = &e[72];
  n[3] = 0xfc;
  const char name[] = "Panel One\n   ";
  std::copy(name, name + 13, n + 5);
  return e;
}

// Binary mode keeps the EDID bytes unchanged, and the temporary stream closes the file before the
// next statement.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(DisplayDrm, ReadsConnectedConnectors) {
#ifdef _WIN32
  GTEST_SKIP() << "DRM connectors exist on Linux only; Windows reads its display services";
#endif
  // The process id keeps test runs at the same time out of each other's folder.
  const std::string root =
      (std::filesystem::temp_directory_path() / ("ovren-drm-" + std::to_string(platform_process_id()))).string();
  std::filesystem::remove_all(root);
  ASSERT_TRUE(std::filesystem::create_directory(root));
  auto connector = [&](const std::string& name, const std::string& status, const std::string& modes,
                       const std::vector<uint8_t>& e) {
    std::string dir = root + "/" + name;
    std::filesystem::create_directory(dir);
    write(dir + "/status", status);
    write(dir + "/modes", modes);
    write(dir + "/edid", std::string(e.begin(), e.end()));
  };
  // The card's own folder is not a connector and must not be counted.
  std::filesystem::create_directory(root + "/card0");
  // The first line of modes is the one the monitor is expected to use.
  connector("card0-eDP-1", "connected\n", "1920x1080\n1280x720\n", edid());
  connector("card0-HDMI-A-1", "disconnected\n", "", {});
  // Without an EDID the monitor falls back to the DEFAULT_MONITOR id and has no EDID size.
  connector("card0-DP-2", "connected\n", "2560x1440\n", {});

  platform_monitor_t ms[4];
  // Two of the four folders are connected connectors.
  ASSERT_EQ(platform_display_read_drm(root.c_str(), ms, 4), 2u);
  // Sorted by connector: DP-2 first, laid out left to right.
  EXPECT_STREQ(ms[0].adapter_device_name, "\\\\.\\DISPLAY1");
  EXPECT_EQ(ms[0].primary, 1u);
  EXPECT_EQ(ms[0].mode_width, 2560u);
  EXPECT_EQ(ms[0].internal, 0u);
  EXPECT_EQ(ms[0].edid_size, 0u);
  EXPECT_STREQ(ms[0].device_instance_id, "DISPLAY\\DEFAULT_MONITOR\\CARD0-DP-2");

  const platform_monitor_t& p = ms[1];
  EXPECT_STREQ(p.adapter_device_name, "\\\\.\\DISPLAY2");
  EXPECT_EQ(p.primary, 0u);
  EXPECT_EQ(p.internal, 1u);
  // The panel starts where DP-2's width of 2560 ends.
  EXPECT_EQ(p.desktop_rect.left, 2560);
  EXPECT_EQ(p.desktop_rect.right, 2560 + 1920);
  EXPECT_EQ(p.mode_height, 1080u);
  // The modes file gives no rate, so the 60 comes from the EDID timing.
  EXPECT_EQ(p.mode_refresh_hz, 60u);
  EXPECT_EQ(p.width_mm, 600u);
  EXPECT_EQ(p.height_mm, 340u);
  EXPECT_EQ(p.edid_size, 128u);
  EXPECT_STREQ(p.friendly_name, "Panel One");
  EXPECT_STREQ(p.device_instance_id, "DISPLAY\\ABC1234\\CARD0-EDP-1");
  // rfind from position 0 tests for a prefix; what follows the brace is left open.
  EXPECT_EQ(std::string(p.device_interface_name).rfind("\\\\?\\DISPLAY#ABC1234#CARD0-EDP-1#{", 0), 0u);
  EXPECT_NE(ms[0].handle, p.handle);

  // A missing folder counts as no monitors.
  EXPECT_EQ(platform_display_read_drm((root + "/missing").c_str(), ms, 4), 0u);
  std::filesystem::remove_all(root);
}

}  // namespace
