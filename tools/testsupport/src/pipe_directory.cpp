#include "testsupport/pipe_directory.h"

#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace testsupport {
namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

PipeDirectory::PipeDirectory() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovren-test-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return;
  }
  path_ = pattern;
  if (const char* old = getenv("OVREN_PIPE_DIR")) {
    previous_ = old;
    had_previous_ = true;
  }
  setenv("OVREN_PIPE_DIR", path_.c_str(), 1);
}

PipeDirectory::~PipeDirectory() {
  if (had_previous_) {
    setenv("OVREN_PIPE_DIR", previous_.c_str(), 1);
  } else {
    unsetenv("OVREN_PIPE_DIR");
  }
  if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool wait_until(const std::function<bool()>& step, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (step()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    poll(nullptr, 0, 1);
  }
}

}  // namespace testsupport
