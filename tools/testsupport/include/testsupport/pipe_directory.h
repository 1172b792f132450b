// A fresh pipe directory for each test, so that tests run in parallel.
#ifndef TESTSUPPORT_PIPE_DIRECTORY_H
#define TESTSUPPORT_PIPE_DIRECTORY_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// Makes a private temporary folder (mode 0700), points OVREN_PIPE_DIR at it
// and, when it goes, removes the folder with everything in it and restores
// the variable.
class PipeDirectory {
 public:
  PipeDirectory();
  ~PipeDirectory();
  PipeDirectory(const PipeDirectory&) = delete;
  PipeDirectory& operator=(const PipeDirectory&) = delete;

  const std::string& path() const { return path_; }
  // The full path of a name inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

// A test fixture that owns a PipeDirectory.
class PipeDirectoryTest : public ::testing::Test {
 protected:
  PipeDirectory pipe_directory_;
};

// True when a pipe of exactly that name exists, found without connecting to
// it (a probe connection would count as a client at its server).
bool pipe_exists(const std::string& name);

// Calls step until it returns true or the deadline passes; true when it did.
// For conditions that other processes or threads make true.
bool wait_until(const std::function<bool()>& step,
                std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));

}  // namespace testsupport

#endif
