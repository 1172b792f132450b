/*
 * Starts a program as a child process and ends it at the latest in the destructor, which goes
 * through the same stop path, and waits for named pipes by polling.
 */
#include "integration/processes.h"

#include "testsupport/pipe_directory.h"

namespace integration {

Process::Process(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  if (arguments.empty()) return;
  std::vector<const char*> rest;
  for (size_t i = 1; i < arguments.size(); ++i) rest.push_back(arguments[i].c_str());
  std::vector<const char*> added;
  for (const std::string& text : environment) added.push_back(text.c_str());
  // The list goes over without a count, so the null marks its end; rest has its size passed
  // instead.
  added.push_back(nullptr);
  child_ = platform_child_start(arguments[0].c_str(), rest.data(), rest.size(),
                                environment.empty() ? nullptr : added.data());
}

Process::~Process() { stop(); }

int Process::stop(int deadline_ms) {
  if (!child_) return -1;
  platform_child_stop(child_);
  int exit_code = -1;
  const platform_child_status_t status = platform_child_wait(child_, static_cast<uint32_t>(deadline_ms), &exit_code);
  platform_child_release(child_);
  // Clearing the handle makes a second stop, such as the destructor's after an explicit one,
  // return -1 without touching the released child.
  child_ = nullptr;
  return status == PLATFORM_CHILD_EXITED ? exit_code : -1;
}

bool await_pipe(const std::string& name, int deadline_ms) {
  return testsupport::wait_until([&] { return testsupport::pipe_exists(name); },
                                 std::chrono::milliseconds(deadline_ms));
}

}  // namespace integration
