#include "platform/spawn.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <vector>

extern char** environ;

struct platform_child_t {
  pid_t pid;
  bool ended;
  platform_child_status_t status;
  int exit_code;
};

namespace {

std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

void on_stop_signal(int) { g_stop_requested.store(true); }

// The caller's environment with the extra entries replacing same-named ones.
std::vector<std::string> merged_environment(const char* const* extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  for (const char* const* add = extra; add && *add; ++add) {
    const char* equals = strchr(*add, '=');
    if (!equals || equals == *add) continue;
    const std::string prefix(*add, static_cast<size_t>(equals - *add) + 1);
    bool replaced = false;
    for (std::string& entry : entries) {
      if (entry.compare(0, prefix.size(), prefix) == 0) {
        entry = *add;
        replaced = true;
      }
    }
    if (!replaced) entries.emplace_back(*add);
  }
  return entries;
}

// Reaps the child when it ended; false while it runs.
bool reap(platform_child_t* child, int flags) {
  if (child->ended) return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(child->pid, &status, flags);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  child->ended = true;
  if (got < 0) {
    child->status = PLATFORM_CHILD_ERROR;
  } else if (WIFEXITED(status)) {
    child->status = PLATFORM_CHILD_EXITED;
    child->exit_code = WEXITSTATUS(status);
  } else {
    child->status = PLATFORM_CHILD_KILLED;
  }
  return true;
}

}  // namespace

extern "C" {

platform_child_t* platform_child_start(const char* path, const char* const* arguments, size_t count,
                                       const char* const* environment) {
  if (!path || (count > 0 && !arguments)) return nullptr;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path));
  for (size_t i = 0; i < count; ++i) {
    if (!arguments[i]) return nullptr;
    argv.push_back(const_cast<char*>(arguments[i]));
  }
  argv.push_back(nullptr);
  std::vector<std::string> entries = merged_environment(environment);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  auto* child = new (std::nothrow) platform_child_t{-1, false, PLATFORM_CHILD_RUNNING, 0};
  if (!child) return nullptr;
  if (posix_spawn(&child->pid, path, nullptr, nullptr, argv.data(), envp.data()) != 0) {
    delete child;
    return nullptr;
  }
  return child;
}

uint32_t platform_child_id(const platform_child_t* child) { return child ? static_cast<uint32_t>(child->pid) : 0; }

platform_child_status_t platform_child_wait(platform_child_t* child, uint32_t timeout_ms, int* exit_code) {
  if (!child) return PLATFORM_CHILD_ERROR;
  // No descriptor tells of a child's end portably, so the wait looks often
  // at first and then every millisecond.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  long pause_ns = 20000;
  while (!reap(child, WNOHANG)) {
    if (std::chrono::steady_clock::now() >= end) return PLATFORM_CHILD_RUNNING;
    const timespec pause{0, pause_ns};
    nanosleep(&pause, nullptr);
    if (pause_ns < 1000000) pause_ns *= 2;
  }
  if (child->status == PLATFORM_CHILD_EXITED && exit_code) *exit_code = child->exit_code;
  return child->status;
}

void platform_child_stop(platform_child_t* child) {
  if (child && !child->ended) kill(child->pid, SIGTERM);
}

void platform_child_kill(platform_child_t* child) {
  if (child && !child->ended) kill(child->pid, SIGKILL);
}

void platform_child_release(platform_child_t* child) {
  if (!child) return;
  platform_child_kill(child);
  reap(child, 0);
  delete child;
}

int platform_stop_watch(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) return -1;
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer sets up a thread's signal bookkeeping at its first
  // blocking call, and a signal that arrives meanwhile is lost: a stop sent
  // just after the program's first report would never be seen. A blocking
  // call here sets it up before anyone can ask for a stop.
  const timespec none{0, 0};
  nanosleep(&none, nullptr);
#endif
  return 0;
}

bool platform_stop_requested(void) { return g_stop_requested.load(); }

}  // extern "C"
