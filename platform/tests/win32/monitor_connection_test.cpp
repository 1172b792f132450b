// Which monitors are built-in panels: the parts of WMI's answer, the choice
// between WMI and the display configuration, and what this system's WMI
// answers.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "win32/monitor_connection.h"

namespace {

using platform_win32::MonitorConnection;

TEST(Win32MonitorConnection, InstanceNameEndsBeforeTheFirstUnderscore) {
  const struct {
    const wchar_t* value;
    const wchar_t* name;
  } cases[] = {
      {L"DISPLAY\\ABC1234\\5&1a2b3c&0&UID4352_0", L"DISPLAY\\ABC1234\\5&1a2b3c&0&UID4352"},
      {L"DISPLAY\\A_B\\C_0", L"DISPLAY\\A"},
      {L"DISPLAY\\NONE\\1&2", L"DISPLAY\\NONE\\1&2"},
      {L"_0", L""},
      {L"", L""},
      {nullptr, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_win32::monitor_instance_name(c.value), c.name) << c.name;
}

TEST(Win32MonitorConnection, OutputTechnologyGivesTheKind) {
  const struct {
    VARTYPE type;
    uint32_t value;
    uint32_t kind;
  } cases[] = {
      {VT_I4, 0x80000000u, platform_win32::kConnectionInternal},
      {VT_UI4, 0x80000000u, platform_win32::kConnectionInternal},
      {VT_I4, 10, platform_win32::kConnectionOther},  // an external DisplayPort
      {VT_I4, 0, platform_win32::kConnectionOther},
      {VT_EMPTY, 0x80000000u, platform_win32::kConnectionOther},
      {VT_NULL, 0x80000000u, platform_win32::kConnectionOther},
  };
  for (const auto& c : cases) {
    VARIANT value;
    VariantInit(&value);
    value.vt = c.type;
    value.ulVal = c.value;
    EXPECT_EQ(platform_win32::monitor_connection_kind(value), c.kind) << c.type << " " << c.value;
  }
}

struct Fallback {
  int calls = 0;
  std::vector<std::string> operator()() {
    ++calls;
    return {"DISPLAY\\CONFIG1\\1&2&0&UID1"};
  }
};

TEST(Win32MonitorConnection, WmisInternalConnectionsRuleWhenItAnswers) {
  const std::vector<MonitorConnection> connections = {
      {L"DISPLAY\\EXT0001\\1&aa&0&UID1", platform_win32::kConnectionOther},
      {L"DISPLAY\\int0001\\4&1a2b&0&UID2", platform_win32::kConnectionInternal},
      {L"", platform_win32::kConnectionUnknown},
      {L"DISPLAY\\INT0002\\5&c&0&UID3", platform_win32::kConnectionInternal},
  };
  Fallback fallback;
  auto call = [&fallback] { return fallback(); };
  // Upper-case, in WMI's order, the first one first.
  EXPECT_EQ(platform_win32::internal_panel_ids(true, connections, call),
            (std::vector<std::string>{"DISPLAY\\INT0001\\4&1A2B&0&UID2", "DISPLAY\\INT0002\\5&C&0&UID3"}));
  // An answer without an internal connection means there is no panel.
  EXPECT_TRUE(platform_win32::internal_panel_ids(true, {connections[0]}, call).empty());
  EXPECT_EQ(fallback.calls, 0);
}

TEST(Win32MonitorConnection, TheDisplayConfigurationAnswersWhereWmiDoesNot) {
  Fallback fallback;
  EXPECT_EQ(platform_win32::internal_panel_ids(false, {}, [&fallback] { return fallback(); }),
            (std::vector<std::string>{"DISPLAY\\CONFIG1\\1&2&0&UID1"}));
  EXPECT_EQ(fallback.calls, 1);
}

// A thread of a single-threaded apartment cannot ask; the query says so and
// leaves the thread in its apartment.
TEST(Win32MonitorConnection, AThreadOfASingleThreadedApartmentGetsNoAnswer) {
  std::thread([] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::vector<MonitorConnection> connections;
    EXPECT_FALSE(platform_win32::query_monitor_connections(&connections));
    EXPECT_TRUE(connections.empty());
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    ASSERT_TRUE(SUCCEEDED(CoGetApartmentType(&type, &qualifier)));
    EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
    CoUninitialize();
  }).join();
}

// What this system's WMI answers (Wine 8: the query runs and finds no
// object, so the display configuration decides). Whatever it is, the
// query leaves the thread outside COM as it found it.
TEST(Win32MonitorConnection, ThisSystemsAnswerLeavesTheThreadAsItWas) {
  std::thread([] {
    std::vector<MonitorConnection> connections;
    const bool answered = platform_win32::query_monitor_connections(&connections);
    std::printf("WMI answered: %s, %u monitor connection(s)\n", answered ? "yes" : "no",
                static_cast<unsigned>(connections.size()));
    for (const MonitorConnection& c : connections) {
      EXPECT_EQ(c.instance_name.find(L'_'), std::wstring::npos);
      EXPECT_NE(c.kind, platform_win32::kConnectionUnknown);
    }
    EXPECT_EQ(answered, !connections.empty());
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
  }).join();
}

}  // namespace
