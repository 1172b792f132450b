/*
 * Tests the basic services of the platform layer: clocks, UUID text, debug output and loading of
 * modules. Most tests call a function and check its result at the edges, such as null arguments
 * and buffers that are too small. Debug output is state of the whole process, so the tests that
 * redirect it put it back before they end. The module tests expect other file names on Windows
 * than elsewhere, and the one that sends debug output to a file is built only outside Windows.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testsupport/stepped_clock.h"

namespace {

TEST(PlatformClock, MonotonicNeverGoesBack) {
  uint64_t a = platform_monotonic_us();
  uint64_t b = platform_monotonic_us();
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
}

TEST(PlatformClock, AClockStandsInForTheSystemsAndNullIsTheSystems) {
  // Starting at 5000, a wait of 2500 must give exactly 7500. Only a stepped clock allows an
  // equality here; the system's clock can only be held to a lower bound.
  SteppedClock stepped(5000);
  platform_clock_wait_us(stepped.clock(), 2500);
  EXPECT_EQ(platform_clock_now_us(stepped.clock()), 7500u);
  // Read through the direct call and compared with the null clock's time below, so both must count
  // from the same origin.
  const uint64_t before = platform_monotonic_us();
  platform_clock_wait_us(nullptr, 1000);
  const uint64_t after = platform_clock_now_us(nullptr);
  EXPECT_GE(after, before + 1000);
  // A record without members is the system's too.
  const platform_clock_t empty{nullptr, nullptr, nullptr};
  EXPECT_GE(platform_clock_now_us(&empty), after);
}

// The bound is in microseconds since the Unix epoch, so a clock that counted in seconds or
// milliseconds would fall far below it.
TEST(PlatformClock, WallClockIsAfter2020) { EXPECT_GT(platform_wall_time_us(), UINT64_C(1577836800000000)); }

TEST(PlatformRandom, UuidTextShapeAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    char text[PLATFORM_UUID_TEXT_SIZE];
    ASSERT_EQ(platform_uuid_v4_text(text, sizeof text), 0);
    std::string s(text);
    ASSERT_EQ(s.size(), 36u);
    for (size_t j = 0; j < s.size(); ++j) {
      // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23, which makes 32
      // digits and 4 hyphens, 36 characters.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(s[j], '-');
      } else {
        EXPECT_TRUE((s[j] >= '0' && s[j] <= '9') || (s[j] >= 'a' && s[j] <= 'f')) << s;
      }
    }
    // Index 14 holds the version digit. Index 19 carries the variant in its two top bits, binary
    // 10, which leaves only 8, 9, a and b.
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PlatformRandom, UuidRefusesSmallBuffer) {
  // Room for the 36 characters but not for the closing zero, so 37 is the smallest size that
  // works.
  char text[36] = "x";
  EXPECT_EQ(platform_uuid_v4_text(text, sizeof text), -1);
  EXPECT_EQ(platform_uuid_v4_text(nullptr, 37), -1);
}

struct Captured {
  std::vector<std::string> texts;
};

// The context pointer given at registration comes back here. The text is copied into a string, so
// the list doesn't depend on the caller's buffer.
void capture(void* context, const char* text) { static_cast<Captured*>(context)->texts.emplace_back(text); }

TEST(PlatformDebugOutput, CaptureReceivesEveryText) {
  Captured c;
  platform_debug_output_set_capture(capture, &c);
  platform_debug_output("first\n");
  platform_debug_output(nullptr);
  platform_debug_output("second");
  // The capture must be taken off before c goes out of scope, or later debug output would write
  // into a dead object.
  platform_debug_output_set_capture(nullptr, nullptr);
  platform_debug_output("not captured");
  // Two entries from four calls: the null text adds nothing, and the last text came after the
  // capture was removed.
  EXPECT_EQ(c.texts, (std::vector<std::string>{"first\n", "second"}));
}

TEST(PlatformModule, MapsDllNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
#ifdef _WIN32
      // Windows loads the names as they are.
      {"ovren_selvo.dll", "ovren_selvo.dll"},
      {"Thing.DLL", "Thing.DLL"},
      {"C:\\x\\ovren_selvo.dll", "C:\\x\\ovren_selvo.dll"},
#else
      {"ovren_selvo.dll", "libovren_selvo.so"},
      {"Thing.DLL", "libThing.so"},
      {"/opt/x/ovren_selvo.dll", "/opt/x/libovren_selvo.so"},
      {"libm.so.6", "libm.so.6"},
#endif
  };
  // The return value is the length without the zero. Outside Windows the .dll ending is matched in
  // either case, and the prefix goes before the last path component, not before the whole path; a
  // name without that ending stays as it is.
  for (const auto& c : cases) {
    char out[256];
    EXPECT_EQ(platform_module_file_name(c.in, out, sizeof out), strlen(c.out));
    EXPECT_STREQ(out, c.out);
  }
  char tiny[4];
  // Neither "abc.dll" nor "libabc.so" fits in 4 bytes. The result is 0 and an empty string, not a
  // cut-off name that might load something else.
  EXPECT_EQ(platform_module_file_name("abc.dll", tiny, sizeof tiny), 0u);
  EXPECT_STREQ(tiny, "");
}

// A library every process of the system can load, and one of its functions.
#ifdef _WIN32
const char kSystemLibrary[] = "kernel32.dll";
const char kSystemFunction[] = "GetTickCount";
#else
const char kSystemLibrary[] = "libm.so.6";
const char kSystemFunction[] = "cos";
#endif

TEST(PlatformModule, LoadsFromSearchPathAndFindsSymbols) {
  platform_module_t* m = platform_module_load(kSystemLibrary);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(platform_module_symbol(m, kSystemFunction), nullptr);
  EXPECT_EQ(platform_module_symbol(m, "no_such_symbol_here"), nullptr);
  platform_module_unload(m);
  EXPECT_EQ(platform_module_load("surely_missing_module.dll"), nullptr);
  EXPECT_EQ(platform_module_load(nullptr), nullptr);
}

TEST(PlatformModule, FindsDllNameBesideTheLoadingProgram) {
  platform_module_t* m = platform_module_load("ovren_test_module.dll");
  ASSERT_NE(m, nullptr);
  // The symbol comes back untyped, so the cast has to match the module's real signature. The call
  // must come before the unload, which may unmap the code.
  auto answer = reinterpret_cast<int (*)()>(platform_module_symbol(m, "ovren_test_module_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  platform_module_unload(m);
  char folder[4096];
  ASSERT_GT(platform_module_own_folder(folder, sizeof folder), 0u);
  EXPECT_TRUE(std::filesystem::path(folder).is_absolute()) << folder;
  char file[256];
  ASSERT_GT(platform_module_file_name("ovren_test_module.dll", file, sizeof file), 0u);
  // The second load uses a full path built from the folder and the mapped file name, so it does
  // not depend on any search.
  const std::string path = (std::filesystem::path(folder) / file).string();
  m = platform_module_load(path.c_str());
  EXPECT_NE(m, nullptr) << path;
  platform_module_unload(m);
}

#ifndef _WIN32
// Changes the environment through POSIX calls until the platform layer has
// its own.
TEST(PlatformDebugOutput, EnvironmentChoosesAFile) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("ovren-debug-" + std::to_string(platform_process_id()))).string();
  std::filesystem::remove(path);
  setenv("OVREN_DEBUG_OUTPUT", path.c_str(), 1);
  // Called after every change of the variable, since this call is what makes the output follow it.
  platform_debug_output_reconfigure();
  platform_debug_output("one ");
  platform_debug_output("two\n");
  unsetenv("OVREN_DEBUG_OUTPUT");
  platform_debug_output_reconfigure();  // closes the file; silent again
  platform_debug_output("dropped");
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exact match shows that texts are joined without added separators and that "dropped" did
  // not reach the file.
  EXPECT_EQ(content, "one two\n");
  in.close();
  std::filesystem::remove(path);
}
#endif

}  // namespace
