// The private-file writer and reader together, on any system: what one
// writes the other accepts, and the shapes every system refuses alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "testsupport/private_folder.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a private folder of its own, so fixed names such as "key" cannot meet leftovers
// of another test.
class PrivateFileWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    dir_ = testsupport::make_private_folder("platform-private", &error);
    ASSERT_FALSE(dir_.empty()) << error;
  }
  void TearDown() override { testsupport::remove_folder(dir_.string()); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(PrivateFileWriter, WhatItWritesReadsBackAsPrivate) {
  const std::string secret = "00112233445566778899aabbccddeeff";
  const std::string key = path("key");
  ASSERT_EQ(platform_write_private_file(key.c_str(), secret.data(), secret.size()), 0);
  char out[64];
  size_t length = 0;
  ASSERT_EQ(platform_read_private_file(key.c_str(), out, sizeof out, &length), PLATFORM_PRIVATE_FILE_OK);
  EXPECT_EQ(std::string(out, length), secret);
  // One byte too few for the 32 characters: the reader refuses the file and reports length 0
  // instead of handing out the first 31.
  EXPECT_EQ(platform_read_private_file(key.c_str(), out, secret.size() - 1, &length), PLATFORM_PRIVATE_FILE_TOO_LARGE);
  EXPECT_EQ(length, 0u);

  const std::string empty = path("empty");
  // Null data is accepted when the size is zero, and an empty file is a valid result. With a size
  // of 1 the same null is refused in the next test.
  ASSERT_EQ(platform_write_private_file(empty.c_str(), nullptr, 0), 0);
  EXPECT_EQ(platform_read_private_file(empty.c_str(), out, sizeof out, &length), PLATFORM_PRIVATE_FILE_OK);
  EXPECT_EQ(length, 0u);
}

TEST_F(PrivateFileWriter, NeverReplacesWhatIsThere) {
  const std::string key = path("key");
  ASSERT_EQ(platform_write_private_file(key.c_str(), "first", 5), 0);
  // Refused because the name is taken. The read at the end of this test shows that the failed
  // attempt left the first content in place.
  EXPECT_EQ(platform_write_private_file(key.c_str(), "second", 6), -1);
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(platform_write_private_file(path("folder").c_str(), "x", 1), -1);
  // The folder "none" does not exist, and the writer fails instead of creating it.
  EXPECT_EQ(platform_write_private_file(path("none/key").c_str(), "x", 1), -1);
  EXPECT_EQ(platform_write_private_file(nullptr, "x", 1), -1);
  EXPECT_EQ(platform_write_private_file(path("null").c_str(), nullptr, 1), -1);
  // The refusal must come without a trace: an empty file left here would block every later write
  // to that name.
  EXPECT_FALSE(fs::exists(dir_ / "null"));

  char out[16];
  size_t length = 0;
  ASSERT_EQ(platform_read_private_file(key.c_str(), out, sizeof out, &length), PLATFORM_PRIVATE_FILE_OK);
  EXPECT_EQ(std::string(out, length), "first");
}

TEST_F(PrivateFileWriter, ReaderRefusesAFolderAndNamesWhatIsMissing) {
  fs::create_directory(dir_ / "folder");
  char out[16];
  // Starts at 7, so the zero checked at the end must have been set by the reader.
  size_t length = 7;
  EXPECT_EQ(platform_read_private_file(path("folder").c_str(), out, sizeof out, &length),
            PLATFORM_PRIVATE_FILE_NOT_REGULAR);
  EXPECT_EQ(platform_read_private_file(path("none").c_str(), out, sizeof out, &length), PLATFORM_PRIVATE_FILE_MISSING);
  // A missing parent folder gives the same result as a missing file, so callers need not tell the
  // two apart.
  EXPECT_EQ(platform_read_private_file(path("none/key").c_str(), out, sizeof out, &length),
            PLATFORM_PRIVATE_FILE_MISSING);
  EXPECT_EQ(length, 0u);
}

}  // namespace
