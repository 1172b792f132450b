#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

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
  EXPECT_EQ(text[0], '/');
  EXPECT_NE(text.find("platform_tests"), std::string::npos) << text;
  struct stat st {};
  EXPECT_EQ(stat(path, &st), 0);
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

}  // namespace
