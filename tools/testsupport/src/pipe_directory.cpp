#include "testsupport/pipe_directory.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "platform/process.h"

namespace testsupport {

namespace fs = std::filesystem;

PipeDirectory::PipeDirectory() {
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) {
    ADD_FAILURE() << "no temporary folder: " << error.message();
    return;
  }
  // A fresh name that nobody holds: create_directory fails on any existing
  // entry, a link included.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = temporary / ("ovren-test-" + std::to_string(random()) + std::to_string(random()));
    if (fs::create_directory(candidate, error)) path_ = candidate.string();
  }
  if (path_.empty()) {
    ADD_FAILURE() << "cannot make a folder in " << temporary.string();
    return;
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) ADD_FAILURE() << "cannot make " << path_ << " private: " << error.message();
  if (const char* old = std::getenv("OVREN_PIPE_DIR")) {
    previous_ = old;
    had_previous_ = true;
  }
  platform_set_environment("OVREN_PIPE_DIR", path_.c_str());
}

PipeDirectory::~PipeDirectory() {
  platform_set_environment("OVREN_PIPE_DIR", had_previous_ ? previous_.c_str() : nullptr);
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

bool wait_until(const std::function<bool()>& step, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (step()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testsupport
