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
  EXPECT_EQ(platform_executable_path(&small[0], length, &length), -1);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(platform_executable_path(nullptr, 10, nullptr), -1);
}

TEST(PlatformProcess, ProcessIdIsNotZero) { EXPECT_NE(platform_process_id(), 0u); }

TEST(PlatformProcess, ImageNameIsTheProgramsBaseName) {
  char name[64];
  EXPECT_EQ(platform_process_image_name(platform_process_id(), name, sizeof name), strlen("platform_tests"));
  EXPECT_STREQ(name, "platform_tests");  // no folder, no extension
  char cut[9];
  EXPECT_EQ(platform_process_image_name(platform_process_id(), cut, sizeof cut), 8u);
  EXPECT_STREQ(cut, "platform");
  EXPECT_EQ(platform_process_image_name(0, name, sizeof name), 0u);
  EXPECT_STREQ(name, "");
  EXPECT_NE(platform_current_thread_id(), 0u);
}

}  // namespace
