#include "processes.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "testsupport/pipe_directory.h"

extern char** environ;

namespace integration {

Process::Process(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) pid_ = pid;
}

Process::~Process() { stop(); }

int Process::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  const pid_t ended = waitpid(pid_, &status, 0);
  pid_ = -1;
  if (ended <= 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool await_pipe(const std::string& name, int deadline_ms) {
  const char* folder = getenv("OVREN_PIPE_DIR");
  if (folder == nullptr) return false;
  const std::string path = std::string(folder) + "/" + name;
  return testsupport::wait_until(
      [&] {
        struct stat info;
        return stat(path.c_str(), &info) == 0;
      },
      std::chrono::milliseconds(deadline_ms));
}

}  // namespace integration
