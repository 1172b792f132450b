/*
 * Checks the client's platform-facing helpers: splitting an executable path into UTF-16LE folder
 * and name bytes, the same split for the running program, the log line of an error report, and the
 * device listing. split() wraps the splitter so that tests compare plain byte vectors built by
 * utf16(). Captured serves as the log receiver, and collect() gathers device URLs. The path tests
 * work on given strings, while the listing test opens real pipe listeners under its fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hxp_client/hxp_client.h"
#include "platform/ipc.h"
#include "platform_specific.h"
#include "testsupport/pipe_directory.h"

namespace {

// UTF-16LE bytes of an ASCII text.
std::vector<uint8_t> utf16(const std::string& text) {
  // Each character becomes its byte and a zero, so "g" gives 67 00. This widening holds for ASCII
  // alone; the test with other characters spells its bytes out.
  std::vector<uint8_t> bytes;
  for (char c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

// Both vectors stay empty when ok is false, so a refused path carries no stale bytes.
struct Split {
  bool ok;
  std::vector<uint8_t> name;
  std::vector<uint8_t> directory;
};

// One capacity, in bytes, serves both buffers, and 512 leaves room for the ordinary cases.
Split split(const std::string& path, size_t capacity = 512) {
  // The 0xAA filling makes a missing terminator visible, and the preset length of 99 does the same
  // for a length that was not written.
  std::vector<uint8_t> name(capacity, 0xAA), directory(capacity, 0xAA);
  uint64_t name_length = 99, directory_length = 99;
  Split result{hxp_client::split_executable_path(path.c_str(), name.data(), capacity, &name_length, directory.data(),
                                                 capacity, &directory_length),
               {},
               {}};
  if (result.ok) {
    result.name.assign(name.begin(), name.begin() + static_cast<long>(name_length));
    result.directory.assign(directory.begin(), directory.begin() + static_cast<long>(directory_length));
    // Each part ends with a zero unit after its counted bytes.
    EXPECT_EQ(name[name_length], 0);
    EXPECT_EQ(name[name_length + 1], 0);
    EXPECT_EQ(directory[directory_length], 0);
    EXPECT_EQ(directory[directory_length + 1], 0);
  }
  return result;
}

// The cases show that a drive letter is dropped, that both separators count, and that just the
// last extension goes: "run.sh.x" leaves "run.sh". The dot in the folder "v1.2" cuts nothing.
TEST(ExecutablePath, SplitsDirectoryWithSeparatorAndNameWithoutExtension) {
  const struct {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"C:\\Games\\x\\game.exe", "\\Games\\x\\", "game"},
      {"/usr/local/bin/game", "/usr/local/bin/", "game"},
      {"/opt/v1.2/run.sh.x", "/opt/v1.2/", "run.sh"},
      {"/game", "/", "game"},
      {"game.exe", "", "game"},
  };
  for (const auto& c : cases) {
    Split s = split(c.path);
    ASSERT_TRUE(s.ok) << c.path;
    EXPECT_EQ(s.directory, utf16(c.directory)) << c.path;
    EXPECT_EQ(s.name, utf16(c.name)) << c.path;
  }
  Split game = split("C:\\Games\\x\\game.exe");
  // Lengths count bytes, not characters: "\Games\x\" has 9 characters and so 18 bytes, "game" has
  // 4 and so 8.
  EXPECT_EQ(game.directory.size(), 18u);
  EXPECT_EQ(game.name.size(), 8u);
}

TEST(ExecutablePath, WritesUtf16LittleEndianBeyondAscii) {
  // "/é/€𝄞.bin": é U+00E9, € U+20AC, 𝄞 U+1D11E as a surrogate pair.
  Split s = split("/\xC3\xA9/\xE2\x82\xAC\xF0\x9D\x84\x9E.bin");
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.directory, (std::vector<uint8_t>{'/', 0, 0xE9, 0, '/', 0}));
  EXPECT_EQ(s.name, (std::vector<uint8_t>{0xAC, 0x20, 0x34, 0xD8, 0x1E, 0xDD}));
  // A malformed byte becomes U+FFFD.
  Split bad = split("/a\xFF");
  ASSERT_TRUE(bad.ok);
  EXPECT_EQ(bad.name, (std::vector<uint8_t>{'a', 0, 0xFD, 0xFF}));
}

TEST(ExecutablePath, RefusesPathsAndPartsThatDoNotFit) {
  EXPECT_FALSE(split("").ok);
  // 259 units and a terminator fit the path limit; 260 do not.
  std::string fits = "/" + std::string(200, 'd') + "/" + std::string(57, 'n');
  ASSERT_EQ(fits.size(), 259u);
  EXPECT_TRUE(split(fits).ok);
  // The longest part here needs 406 bytes of the 512, so it is the path limit and not a buffer
  // that refuses this one.
  EXPECT_FALSE(split(fits + "n").ok);
  // Each part needs its bytes and two more for the terminator.
  EXPECT_TRUE(split("/a/bcd.exe", 8).ok);
  // "bcd" takes 6 + 2 = 8 bytes and just fits, while "bcde" needs 10.
  EXPECT_FALSE(split("/a/bcde.exe", 8).ok);
  // The folder is held to the same rule: "/a/" takes 8 bytes with its terminator, "/ab/" takes 10.
  EXPECT_FALSE(split("/ab/c.exe", 8).ok);
}

// Expects the test binary to be called hxp_client_tests, so renaming the build target means
// changing the name here.
TEST(ExecutablePath, OfThisProgram) {
  uint8_t name[512], directory[512];
  uint64_t name_length = 0, directory_length = 0;
  ASSERT_TRUE(hxp_client::platform_get_executable_name(name, sizeof name, &name_length, directory, sizeof directory,
                                                       &directory_length));
  EXPECT_EQ(std::vector<uint8_t>(name, name + name_length), utf16("hxp_client_tests"));
  // The folder, without a drive, starts and ends with the system's separator.
#ifdef _WIN32
  const uint8_t separator = '\\';
#else
  const uint8_t separator = '/';
#endif
  // Four bytes are two units, a separator at each end, which also keeps the index directory_length
  // - 2 in range.
  ASSERT_GE(directory_length, 4u);
  EXPECT_EQ(directory[0], separator);
  EXPECT_EQ(directory[1], 0);
  EXPECT_EQ(directory[directory_length - 2], separator);
  EXPECT_EQ(hxp_client::platform_get_process_id(), platform_process_id());
}

// Keeps copies of what the log callback receives, so that a test can look at the lines after the
// call has returned.
struct Captured {
  struct Line {
    uint32_t level;
    std::string subsystem, message;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> tags;
  };
  std::vector<Line> lines;
  // The context must point to the Captured that collects the lines; a null subsystem, tag list or
  // pair list is recorded as empty.
  static void sink(ovren_log_level_t level, void* context, const char* subsystem, const char* message,
                   const tags* tag_list, const logging_kvps* pairs) {
    Line line{static_cast<uint32_t>(level), subsystem ? subsystem : "", message, {}, {}};
    for (uint32_t i = 0; pairs && i < pairs->count; ++i)
      line.pairs.emplace_back(pairs->pairs[i].key, pairs->pairs[i].value);
    for (uint32_t i = 0; tag_list && i < tag_list->count; ++i) line.tags.emplace_back(tag_list->tags[i]);
    static_cast<Captured*>(context)->lines.push_back(line);
  }
};

// report() hands its code back unchanged in each case tried here, whether or not a line is
// written.
TEST(ErrorReport, WritesOneLineForNonZeroCodes) {
  Captured captured;
  logging_custom_log_t log{Captured::sink, nullptr, "hxp-client", &captured};
  EXPECT_EQ(hxp_client::report(&log, 0, "/src/x/hxp_client.cpp", "connect", 10), 0u);
  EXPECT_TRUE(captured.lines.empty());
  EXPECT_EQ(hxp_client::report(&log, 3, "/src/x/hxp_client.cpp", "connect", 10), 3u);
  // Code 25 has no name, so its text falls back to the hexadecimal 0x19. The backslash path checks
  // that the file name is cut out for either separator.
  EXPECT_EQ(hxp_client::report(&log, 25, "C:\\src\\hxp_client.cpp", "send_request", 11), 25u);
  ASSERT_EQ(captured.lines.size(), 2u);
  const Captured::Line& first = captured.lines[0];
  EXPECT_EQ(first.level, 0u);
  EXPECT_EQ(first.subsystem, "hxp-client");
  EXPECT_EQ(first.message, "HXP_ERROR_ENUM_CONNECTION_FAILED (00000003)");
  EXPECT_EQ(first.pairs, (std::vector<std::pair<std::string, std::string>>{{"FileName", "hxp_client.cpp(10)"},
                                                                           {"Function", "connect"}}));
  EXPECT_EQ(first.tags, std::vector<std::string>{"HXP"});
  EXPECT_EQ(captured.lines[1].message, "Undefined hxp_enum error (0x19). (00000019)");
  EXPECT_EQ(captured.lines[1].pairs[0].second, "hxp_client.cpp(11)");

  // A log without a callback, or no log at all, suppresses the line but not the returned code.
  logging_custom_log_t silent{nullptr, nullptr, "hxp-client", &captured};
  EXPECT_EQ(hxp_client::report(&silent, 3, "f.cpp", "connect", 1), 3u);
  EXPECT_EQ(hxp_client::report(nullptr, 3, "f.cpp", "connect", 1), 3u);
  EXPECT_EQ(captured.lines.size(), 2u);
}

class DeviceListing : public testsupport::PipeDirectoryTest {};

// The user pointer must be the vector of strings that the test passes along with this callback.
void collect(const char* url, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(url); }

TEST_F(DeviceListing, ReportsRuntimePipesOnly) {
  if (platform_running_under_wine()) GTEST_SKIP() << "Wine cannot list the pipe namespace";
  std::vector<std::string> urls;
  // With no pipe open yet, an empty listing still counts as success.
  EXPECT_EQ(hxp_client_enumerate_devices(nullptr, collect, &urls), HXP_ERROR_NO_ERROR);
  EXPECT_TRUE(urls.empty());

  std::vector<platform_pipe_listener_t> listeners(4);
  const char* names[] = {"ovrenhxp-Dev1", "OVRENHXP-Dev2", "OVREN-Dev1", "Dev3_subscription"};
  for (size_t i = 0; i < 4; ++i) ASSERT_EQ(platform_pipe_listen(names[i], 1, &listeners[i]), PLATFORM_IPC_OK);
  EXPECT_EQ(hxp_client_enumerate_devices(nullptr, collect, &urls), HXP_ERROR_NO_ERROR);
  // Sorted first, so the test does not depend on the order in which the pipes are listed.
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"ovren-hxp://Dev1", "ovren-hxp://Dev2"}));
  for (auto& listener : listeners) platform_pipe_listener_close(&listener);
}

}  // namespace
