// Helpers of the integration tests: programs of the build run as real
// processes in the test's pipe folder.
#ifndef TESTS_INTEGRATION_PROCESSES_H
#define TESTS_INTEGRATION_PROCESSES_H

#include <string>
#include <vector>

#include "platform/spawn.h"

namespace integration {

// A program run with the test's environment and the "NAME=VALUE" texts of
// environment added; asked to stop when it goes, unless it ended before.
class Process {
 public:
  explicit Process(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool running() const { return child_ != nullptr; }
  // Asks it to stop and waits; the exit status, or -1 for a process that was
  // killed, did not stop within the deadline or never started.
  int stop(int deadline_ms = 10000);

 private:
  platform_child_t* child_ = nullptr;
};

// True once the pipe exists in the test's pipe folder, within the deadline.
bool await_pipe(const std::string& name, int deadline_ms = 4000);

}  // namespace integration

#endif
