/*
 * Routes SIGINT and SIGTERM to one process-wide callback, kept in an atomic that the signal
 * handler reads; a null callback restores the default action for both.
 */
#include <signal.h>

#include <atomic>

#include "platform/process.h"

namespace {

std::atomic<void (*)(void)> g_handler{nullptr};
static_assert(std::atomic<void (*)(void)>::is_always_lock_free, "a signal handler may read it");

void relay(int) {
  void (*handler)(void) = g_handler.load();
  if (handler) handler();
}

}  // namespace

extern "C" int platform_on_stop_request(void (*handler)(void)) {
  // Stored before sigaction, so that a signal arriving right after finds it.
  g_handler.store(handler);
  struct sigaction action {};
  action.sa_handler = handler ? relay : SIG_DFL;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 ? 0 : -1;
}
