/*
 * Checks what the platform layer says about the running process: its executable path in narrow and
 * wide form, its ids, and the file name part of a path. The path tests first ask with a large
 * buffer, then repeat the call with one that fits exactly and one that is a unit too small. The
 * narrow path serves as the reference for the wide one.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace {

TEST(PlatformProcess, ExecutablePathNamesThisProgram) {
  char path[4096];
  size_t length = 0;
  ASSERT_EQ(platform_executable_path(path, sizeof path, &length), 0);
  std::string text(path);
  EXPECT_EQ(text.size(), length);
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(std::filesystem::path(text).is_absolute()) << text;
  // Ties the test to the program's file name: a test binary whose path lacks this text fails here.
  EXPECT_NE(text.find("platform_tests"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::is_regular_file(text)) << text;
}

TEST(PlatformProcess, ExecutablePathRefusesAShortBuffer) {
  char path[4096];
  size_t length = 0;
  ASSERT_EQ(platform_executable_path(path, sizeof path, &length), 0);
  // Exactly the path and its zero fits; one byte less does not.
  std::string full(path);
  std::string small(length + 1, 'x');
  EXPECT_EQ(platform_executable_path(&small[0], length + 1, nullptr), 0);
  EXPECT_STREQ(small.c_str(), full.c_str());
  // The capacity is passed by value before the call writes to length, so using the same variable
  // for both is fine. A refusal sets it to 0.
  EXPECT_EQ(platform_executable_path(&small[0], length, &length), -1);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(platform_executable_path(nullptr, 10, nullptr), -1);
}

TEST(PlatformProcess, ProcessIdIsNotZero) { EXPECT_NE(platform_process_id(), 0u); }

TEST(PlatformProcess, ImagePathIsThisProgramsPath) {
  char narrow[4096];
  ASSERT_EQ(platform_executable_path(narrow, sizeof narrow, nullptr), 0);
  wchar_t path[4096];
  ASSERT_TRUE(platform_process_image_path_w(platform_process_id(), path, 4096));
  char converted[4096];
  platform_wide_to_utf8(path, converted, sizeof converted);
#ifdef _WIN32
  // Windows file names ignore case, and the two calls may spell the same path differently.
  EXPECT_EQ(platform_text_compare_nocase(converted, narrow), 0) << converted << " / " << narrow;
#else
  EXPECT_STREQ(converted, narrow);
#endif
  // Counted in wide characters, not bytes, as is the capacity that the function takes.
  const size_t length = wcslen(path);
  // The path and its zero fit exactly; one character less is refused.
  std::wstring exact(length + 1, L'x');
  EXPECT_TRUE(platform_process_image_path_w(platform_process_id(), &exact[0], length + 1));
  // Compared through c_str() because exact is one character longer than the path: its own last
  // element is the closing zero.
  EXPECT_EQ(exact.c_str(), std::wstring(path));
  EXPECT_FALSE(platform_process_image_path_w(platform_process_id(), &exact[0], length));
  EXPECT_EQ(exact[0], L'\0');
  EXPECT_FALSE(platform_process_image_path_w(0, path, 4096));
  EXPECT_FALSE(platform_process_image_path_w(0x7ffffff0u, path, 4096));  // no such process
  // The buffer still held this program's path from the first call, so an empty string shows that a
  // failed lookup clears it.
  EXPECT_EQ(path[0], L'\0');
  EXPECT_NE(platform_current_thread_id(), 0u);
}

TEST(PlatformProcess, FileNameFollowsTheLastSeparator) {
  EXPECT_STREQ(platform_path_file_name_w(L"/opt/tools/runtime.bin"), L"runtime.bin");
  EXPECT_STREQ(platform_path_file_name_w(L"game"), L"game");
  // A path that ends in a separator has an empty file name; the last folder's name is not used
  // instead.
  EXPECT_STREQ(platform_path_file_name_w(L"/usr/bin/"), L"");
#ifdef _WIN32
  EXPECT_STREQ(platform_path_file_name_w(L"C:\\Games\\game.exe"), L"game.exe");
  EXPECT_STREQ(platform_path_file_name_w(L"C:\\Games/sub\\game.exe"), L"game.exe");
#else
  EXPECT_STREQ(platform_path_file_name_w(L"/tmp/odd\\name"), L"odd\\name");  // a backslash is a name's character
#endif
}

}  // namespace
