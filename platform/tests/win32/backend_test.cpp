// The Win32 back end's own calls, tested against the system: which owners
// and access lists make a private file, and the display table's defaults
// and windows against what the display services report.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstddef>

#include <string>

#include "platform/display.h"
#include "win32/private_file.h"

namespace {

// Gives the user's SID in its text form, ready to be put into an SDDL string, or an empty text
// when the conversion fails. The system allocates the text, so it is copied before LocalFree.
std::string user_sid_text(const platform_win32::Token& token) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(token.user_sid(), &text)) return std::string();
  std::string out = text;
  LocalFree(text);
  return out;
}

// Builds a security descriptor from SDDL text and passes its owner and access list to
// judge_security, so a case needs no file on disk. Text that does not parse fails the test and
// returns the error result, which no case expects.
platform_private_file_result_t judge(const platform_win32::Token& token, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    ADD_FAILURE() << "bad descriptor " << sddl;
    return PLATFORM_PRIVATE_FILE_ERROR;
  }
  PSID owner = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // The owner and the list point into the descriptor's own memory, so the verdict must be reached
  // before the descriptor is freed. A descriptor without a list is passed on as a null list, which
  // differs from an empty one: null grants everything, empty grants nothing.
  platform_private_file_result_t result = platform_win32::judge_security(token, owner, present ? dacl : nullptr);
  LocalFree(descriptor);
  return result;
}

TEST(Win32PrivateFile, OwnerAndAccessListDecide) {
  platform_win32::Token token;
  ASSERT_TRUE(token.open());
  const std::string me = user_sid_text(token);
  ASSERT_FALSE(me.empty());
  // Names the user as owner and gives a protected list with one entry, full file access for that
  // user. For a SID S-1-5-21-7 it reads "O:S-1-5-21-7D:P(A;;FA;;;S-1-5-21-7)". The list comes
  // last, so a case can add entries by appending more parentheses.
  const std::string mine = "O:" + me + "D:P(A;;FA;;;" + me + ")";
  // The flags field matters as much as the trustee: the entry for children carries IO, inherit
  // only, so it does not apply to the object itself, while the same grant without flags opens it
  // to everyone.
  const struct {
    const char* what;
    std::string sddl;
    platform_private_file_result_t expected;
  } cases[] = {
      {"the user alone", mine, PLATFORM_PRIVATE_FILE_OK},
      {"with the system and the administrators", mine + "(A;;FA;;;SY)(A;;FA;;;BA)", PLATFORM_PRIVATE_FILE_OK},
      {"with the owner's rights", mine + "(A;;FR;;;OW)", PLATFORM_PRIVATE_FILE_OK},
      {"a denial of everyone", mine + "(D;;FA;;;WD)", PLATFORM_PRIVATE_FILE_OK},
      {"a grant for children only", mine + "(A;OICIIO;FR;;;WD)", PLATFORM_PRIVATE_FILE_OK},
      {"everyone may read", mine + "(A;;FR;;;WD)", PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS},
      {"the users may read", mine + "(A;;FR;;;BU)", PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS},
      {"authenticated users may write", mine + "(A;;FW;;;AU)", PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS},
      {"an empty list, which grants nothing", "O:" + me + "D:P", PLATFORM_PRIVATE_FILE_OK},
      {"owned by the users group", "O:BUD:P(A;;FA;;;" + me + ")", PLATFORM_PRIVATE_FILE_NOT_OWNED},
      {"owned by the system", "O:SYD:P(A;;FA;;;" + me + ")", PLATFORM_PRIVATE_FILE_NOT_OWNED},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(token, c.sddl), c.expected) << c.what << ": " << c.sddl;

  // No list at all grants everyone everything.
  EXPECT_EQ(platform_win32::judge_security(token, token.user_sid(), nullptr), PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS);

  // An object grant names its trustee behind optional GUIDs; it counts as
  // open even when the trustee is the user.
  const DWORD sid_size = GetLengthSid(token.user_sid());
  // With only the first GUID present, the SID begins where InheritedObjectType would stand, so the
  // size counts up to that field. The offset is 28 bytes (header 4, mask 4, flags 4, GUID 16); a
  // user SID with five sub-authorities adds 28, giving 56.
  const DWORD ace_size = offsetof(ACCESS_ALLOWED_OBJECT_ACE, InheritedObjectType) + sid_size;
  alignas(DWORD) unsigned char ace_bytes[256] = {};
  auto* ace = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(ace_bytes);
  ace->Header.AceType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
  ace->Header.AceSize = static_cast<WORD>(ace_size);
  ace->Mask = FILE_GENERIC_READ;
  ace->Flags = ACE_OBJECT_TYPE_PRESENT;
  ace->ObjectType = {0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
  ASSERT_TRUE(CopySid(sid_size, &ace->InheritedObjectType, token.user_sid()));
  alignas(DWORD) unsigned char bytes[512];
  auto* acl = reinterpret_cast<ACL*>(bytes);
  // Object entries need the directory service revision; a list of the plain ACL_REVISION does not
  // accept them. MAXDWORD in the next call appends the entry at the end.
  ASSERT_TRUE(InitializeAcl(acl, sizeof bytes, ACL_REVISION_DS));
  ASSERT_TRUE(AddAce(acl, ACL_REVISION_DS, MAXDWORD, ace, ace_size));
  EXPECT_EQ(platform_win32::judge_security(token, token.user_sid(), acl), PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS);
}

TEST(Win32PrivateFile, PipesAndDevicesAreNotRegular) {
  char out[16];
  // Starts at 1 so that the final check for 0 shows that the refused reads reset it.
  size_t length = 1;
  EXPECT_EQ(platform_read_private_file("NUL", out, sizeof out, &length), PLATFORM_PRIVATE_FILE_NOT_REGULAR);
  // An outbound pipe lets its client read, so the direction of the pipe is no reason to refuse the
  // open, and the result has to come from the kind of object.
  HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\platform-private-file-test", PIPE_ACCESS_OUTBOUND,
                                 PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform_read_private_file("\\\\.\\pipe\\platform-private-file-test", out, sizeof out, &length),
            PLATFORM_PRIVATE_FILE_NOT_REGULAR);
  EXPECT_EQ(length, 0u);
  CloseHandle(pipe);
}

// The defaults are the system's monitors, with the system's handles.
TEST(Win32Display, DefaultsAreTheSystemsMonitors) {
  platform_display_reset();
  POINT origin{0, 0};
  HMONITOR primary = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  ASSERT_NE(primary, nullptr);
  MONITORINFOEXA info{};
  // The size tells the system which structure it is filling; only the extended one receives
  // szDevice, which the checks below need.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoA(primary, &info));
  platform_monitor_t first;
  ASSERT_EQ(platform_display_monitor_at(0, &first), 0);
  EXPECT_EQ(first.handle, reinterpret_cast<uintptr_t>(primary));
  EXPECT_EQ(first.primary, 1u);
  EXPECT_STREQ(first.adapter_device_name, info.szDevice);
  EXPECT_EQ(first.desktop_rect.left, info.rcMonitor.left);
  EXPECT_EQ(first.desktop_rect.right, info.rcMonitor.right);
  EXPECT_EQ(first.desktop_rect.bottom, info.rcMonitor.bottom);
  EXPECT_EQ(first.work_rect.bottom, info.rcWork.bottom);
  EXPECT_GT(first.mode_width, 0u);
  DISPLAY_DEVICEA monitor{};
  monitor.cb = sizeof monitor;
  // Given an adapter's name, this call enumerates its monitors, and the flag makes DeviceID the
  // device interface name. Where the system lists no monitor for the adapter, the name checks are
  // left out.
  if (EnumDisplayDevicesA(info.szDevice, 0, &monitor, EDD_GET_DEVICE_INTERFACE_NAME)) {
    EXPECT_STRCASEEQ(first.device_interface_name, monitor.DeviceID);
    // The instance id is the interface name's middle, '#' read as '\'.
    std::string id = first.device_instance_id;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(id.rfind("DISPLAY\\", 0), 0u) << id;
  }
  // The left and top edges belong to the monitor's rectangle, while right and bottom lie just
  // outside it, so this corner is a point on the monitor.
  EXPECT_EQ(platform_display_monitor_from_point(info.rcMonitor.left, info.rcMonitor.top, PLATFORM_MONITOR_DEFAULT_NULL),
            first.handle);
}

// A window of the system is found while the table holds the defaults, with
// its client area on the desktop; a table of windows set by a host hides it.
TEST(Win32Display, SystemWindowsUntilAHostSetsItsOwn) {
  platform_display_reset();
  HWND window = CreateWindowExA(0, "STATIC", "platform display test", WS_POPUP, 40, 30, 200, 100, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (!window) GTEST_SKIP() << "no window can be made here (" << GetLastError() << ")";
  const uint64_t handle = reinterpret_cast<uintptr_t>(window);
  platform_window_t found;
  ASSERT_EQ(platform_display_window(handle, &found), 0);
  // GetClientRect reports its rectangle from 0,0, so right and bottom are the width and height,
  // and ClientToScreen supplies the desktop position to add. A borderless popup at 40,30 of 200 by
  // 100 gives left 40, top 30, right 240, bottom 130.
  RECT client{};
  POINT origin{0, 0};
  GetClientRect(window, &client);
  ClientToScreen(window, &origin);
  EXPECT_EQ(found.client_rect.left, origin.x);
  EXPECT_EQ(found.client_rect.top, origin.y);
  EXPECT_EQ(found.client_rect.right, origin.x + client.right);
  EXPECT_EQ(found.client_rect.bottom, origin.y + client.bottom);
  EXPECT_EQ(platform_display_monitor_from_window(handle, PLATFORM_MONITOR_DEFAULT_NULL),
            reinterpret_cast<uintptr_t>(MonitorFromWindow(window, MONITOR_DEFAULTTONULL)));

  platform_window_t own[] = {{7, {0, 0, 10, 10}}};
  ASSERT_EQ(platform_display_set_windows(own, 1, 7), 0);
  // The window still exists in the system here, so the failure shows that the host's table
  // replaces the system's windows instead of adding to them.
  EXPECT_EQ(platform_display_window(handle, &found), -1);
  EXPECT_EQ(platform_display_active_window(), 7u);
  platform_display_reset();
  EXPECT_EQ(platform_display_window(handle, &found), 0);
  DestroyWindow(window);
  // The table still holds its defaults, so the lookup must follow the system and stop finding a
  // window once it is destroyed.
  EXPECT_EQ(platform_display_window(handle, &found), -1);
}

}  // namespace
