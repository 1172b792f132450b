// A display table of two monitors side by side and helpers to describe fake
// devices mounted on them.
#ifndef OVREN_API_TESTS_FINDER_FIXTURE_H
#define OVREN_API_TESTS_FINDER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device_finder.h"
#include "ovren_api_test_fakes/fake_ovren.h"
#include "logger.h"
#include "platform/display.h"
#include "statistics.h"
#include "threading.h"

namespace testfix {

inline const char* kMonitor1Id = "DISPLAY\\ABC1234\\CARD0-DP-1";
inline const char* kMonitor2Id = "DISPLAY\\DEF5678\\CARD0-HDMI-A-1";

inline platform_monitor_t monitor(uint64_t handle, const char* adapter, const char* instanceId, int32_t left) {
  platform_monitor_t m = {};
  m.handle = handle;
  std::snprintf(m.adapter_device_name, sizeof(m.adapter_device_name), "%s", adapter);
  std::snprintf(m.device_instance_id, sizeof(m.device_instance_id), "%s", instanceId);
  m.active = 1;
  m.primary = handle == 1 ? 1 : 0;
  m.desktop_rect = {left, 0, left + 1920, 1080};
  m.work_rect = m.desktop_rect;
  m.mode_width = 1920;
  m.mode_height = 1080;
  return m;
}

inline void installTwoMonitors() {
  const platform_monitor_t monitors[2] = {monitor(1, "\\\\.\\DISPLAY1", kMonitor1Id, 0),
                                          monitor(2, "\\\\.\\DISPLAY2", kMonitor2Id, 1920)};
  ASSERT_EQ(platform_display_set_monitors(monitors, 2), 0);
}

// A device on the monitor with the given instance id (display id cut at "##"),
// with a display area of width x height millimetres.
inline fake::DeviceSpec deviceOn(const std::string& url, std::initializer_list<int> streams, const char* instanceId,
                                 float widthMm = 520.0f, float heightMm = 290.0f) {
  fake::DeviceSpec d;
  d.url = url;
  d.streams = streams;
  d.displayId = instanceId != nullptr ? std::string(instanceId) + "##eId:whatever" : std::string();
  if (instanceId == nullptr) d.idResult = OVREN_ERROR_NOT_SUPPORTED;
  d.area.top_left_mm = {-widthMm / 2, heightMm, 0};
  d.area.top_right_mm = {widthMm / 2, heightMm, 0};
  d.area.bottom_left_mm = {-widthMm / 2, 0, 0};
  d.name = "name of " + url;
  return d;
}

// A finder over the fakes, the two monitors and a middleware service.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    fake::middleware::reset();
    fake::installVirtualClock();
    installTwoMonitors();
    logger.setDebugOutput(false, 0, 0);
    ASSERT_EQ(ovren_api_create(&api, nullptr, nullptr), OVREN_ERROR_NO_ERROR);
    int32_t status = 0;
    ASSERT_EQ(middleware.create(nullptr, &status, &logger), 0);
  }
  void TearDown() override {
    finder.shutdown();
    middleware.destroy();
    ovren_api_destroy(api);
    platform_display_reset();
    fake::removeVirtualClock();
  }

  ovren_api_t* api = nullptr;
  OvrenAPI::OvrenLogger logger;
  OvrenAPI::MiddlewareService middleware;
  OvrenAPI::OvrenStdThreading threading;
  OvrenAPI::OvrenDeviceFinder finder;
};

}  // namespace testfix

#endif
