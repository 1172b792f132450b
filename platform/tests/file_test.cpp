/*
 * Checks which result platform_read_private_file gives for each kind of path, using real files in
 * a fresh temporary folder. The fixture makes that folder, writes files with exact mode bits and
 * removes everything afterwards. The tests go from an owner-only file read whole, through a table
 * of paths that must be refused, to a file owned by somebody else. A refusal must also leave the
 * reported length at zero wherever the length is checked.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/file.h"

namespace {

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/platform-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf " + dir_;
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  std::string write(const std::string& name, const std::string& text, mode_t mode) {
    std::string path = dir_ + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The mode given to open is cut down by the umask: under 022 a request for 0620 would become
    // 0600 and pass as private. fchmod sets the exact bits.
    fchmod(fd, mode);
    close(fd);
    return path;
  }
  std::string dir_;
};

TEST_F(PrivateFile, ReadsAnOwnerOnlyFileWhole) {
  const std::string text(300, 'k');
  const std::string path = write("key", text, 0600);
  char out[512];
  size_t length = 99;
  ASSERT_EQ(platform_read_private_file(path.c_str(), out, sizeof out, &length), PLATFORM_PRIVATE_FILE_OK);
  EXPECT_EQ(std::string(out, length), text);
  // Exactly the buffer's size still fits; one byte more does not.
  EXPECT_EQ(platform_read_private_file(path.c_str(), out, 300, &length), PLATFORM_PRIVATE_FILE_OK);
  EXPECT_EQ(platform_read_private_file(path.c_str(), out, 299, &length), PLATFORM_PRIVATE_FILE_TOO_LARGE);
  EXPECT_EQ(length, 0u);
}

TEST_F(PrivateFile, RefusesEveryOtherShapeWithoutBlocking) {
  // The link below points at this file, which is acceptable by itself, so a refusal there is due
  // to the link alone.
  const std::string good = write("good", "secret", 0600);
  const struct {
    const char* name;
    // Runs inside the loop, not while the table is built, so a failure while making a path falls
    // under that case's trace.
    std::function<std::string()> make;
    platform_private_file_result_t expected;
  } cases[] = {
      {"missing", [&] { return dir_ + "/none"; }, PLATFORM_PRIVATE_FILE_MISSING},
      {"a FIFO without a writer",
       [&] {
         std::string path = dir_ + "/fifo";
         // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a
         // reader that blocked would hang the test.
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       PLATFORM_PRIVATE_FILE_NOT_REGULAR},
      {"a symbolic link to a private file",
       [&] {
         std::string path = dir_ + "/link";
         EXPECT_EQ(symlink(good.c_str(), path.c_str()), 0);
         return path;
       },
       PLATFORM_PRIVATE_FILE_NOT_REGULAR},
      {"a directory", [&] { return dir_; }, PLATFORM_PRIVATE_FILE_NOT_REGULAR},
      {"readable by others", [&] { return write("0644", "secret", 0644); }, PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS},
      {"writable by the group", [&] { return write("0620", "secret", 0620); }, PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS},
      {"executable by others", [&] { return write("0601", "secret", 0601); }, PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    char out[64] = {};
    // Starts nonzero, so the zero expected below has to come from the call.
    size_t length = 7;
    EXPECT_EQ(platform_read_private_file(path.c_str(), out, sizeof out, &length), c.expected);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(out, "");
  }
  char out[8];
  size_t length = 0;
  EXPECT_EQ(platform_read_private_file(nullptr, out, sizeof out, &length), PLATFORM_PRIVATE_FILE_ERROR);
  EXPECT_EQ(platform_read_private_file(good.c_str(), out, sizeof out, nullptr), PLATFORM_PRIVATE_FILE_ERROR);
}

TEST_F(PrivateFile, RefusesAFileOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const std::string path = write("theirs", "secret", 0600);
  // The mode stays 0600 and only the owner changes, so the result depends on ownership and not on
  // the permission bits.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  char out[64];
  size_t length = 0;
  EXPECT_EQ(platform_read_private_file(path.c_str(), out, sizeof out, &length), PLATFORM_PRIVATE_FILE_NOT_OWNED);
}

}  // namespace
