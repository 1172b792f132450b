/*
 * Gives a test its own pipe folder through OVREN_PIPE_DIR, and offers checks for waiting on pipes
 * and other outside conditions.
 */
#include "testsupport/pipe_directory.h"

#include <cstdlib>
#include <thread>

#include "platform/ipc.h"
#include "platform/process.h"
#include "testsupport/private_folder.h"

namespace testsupport {

PipeDirectory::PipeDirectory() {
  std::string error;
  path_ = make_private_folder("ovren-test", &error);
  if (path_.empty()) {
    ADD_FAILURE() << error;
    return;
  }
  // Copied before the variable is set below, since changing the environment may invalidate the
  // pointer from getenv.
  if (const char* old = std::getenv("OVREN_PIPE_DIR")) {
    previous_ = old;
    had_previous_ = true;
  }
  platform_set_environment("OVREN_PIPE_DIR", path_.c_str());
}

PipeDirectory::~PipeDirectory() {
  platform_set_environment("OVREN_PIPE_DIR", had_previous_ ? previous_.c_str() : nullptr);
  remove_folder(path_);
}

bool pipe_exists(const std::string& name) {
  char found[PLATFORM_PIPE_PATH_MAX];
  // A find that succeeds with a different name counts as absent.
  return platform_pipe_find(name.c_str(), found, sizeof found) == PLATFORM_IPC_OK && name == found;
}

bool wait_until(const std::function<bool()>& step, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Tested before the deadline, so step runs at least once even with a deadline of zero.
    if (step()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testsupport
