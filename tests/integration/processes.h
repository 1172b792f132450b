// Helpers of the integration tests: programs of the build run as real
// processes in the test's pipe folder.
#ifndef TESTS_INTEGRATION_PROCESSES_H
#define TESTS_INTEGRATION_PROCESSES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace integration {

// A program run with the test's environment; stopped with SIGTERM when it
// goes, unless it ended before.
class Process {
 public:
  explicit Process(const std::vector<std::string>& arguments);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool running() const { return pid_ > 0; }
  // Sends SIGTERM and waits; the exit status, or -1 for a signal or a
  // process that never started.
  int stop();

 private:
  pid_t pid_ = -1;
};

// True once the pipe exists in the test's pipe folder, within the deadline.
bool await_pipe(const std::string& name, int deadline_ms = 4000);

}  // namespace integration

#endif
