/*
 * Passes each text to the capture hook alone when one is set, otherwise to the system's debug
 * channel and then to stderr or a file. One lock guards all the state. The environment is read at
 * the first uncaptured text and again only on reconfigure.
 */
#include "platform/debug_output.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "debug_system.h"

namespace {

struct Sink {
  std::mutex lock;
  bool configured = false;
  bool to_stderr = false;
  FILE* file = nullptr;
  platform_debug_capture_fn hook = nullptr;
  void* hook_context = nullptr;
};

Sink& sink() {
  static Sink s;
  return s;
}

// The caller holds the lock. An unset or empty variable leaves neither target.
void configure_locked(Sink& s) {
  if (s.file) {
    fclose(s.file);
    s.file = nullptr;
  }
  s.to_stderr = false;
  const char* target = getenv("OVREN_DEBUG_OUTPUT");
  if (target && *target) {
    if (strcmp(target, "stderr") == 0) {
      s.to_stderr = true;
    } else {
      s.file = platform_debug::open_append(target);
    }
  }
  s.configured = true;
}

}  // namespace

extern "C" {

void platform_debug_output(const char* text) {
  if (!text) return;
  Sink& s = sink();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.hook) {
    // Runs under the non-recursive lock, so a hook must not call back into these functions.
    s.hook(s.hook_context, text);
    return;
  }
  platform_debug::system_write(text);
  if (!s.configured) configure_locked(s);
  FILE* out = s.to_stderr ? stderr : s.file;
  if (!out) return;
  fputs(text, out);
  fflush(out);
}

void platform_debug_output_set_capture(platform_debug_capture_fn hook, void* context) {
  Sink& s = sink();
  std::lock_guard<std::mutex> guard(s.lock);
  s.hook = hook;
  s.hook_context = hook ? context : nullptr;
}

void platform_debug_output_reconfigure(void) {
  Sink& s = sink();
  std::lock_guard<std::mutex> guard(s.lock);
  configure_locked(s);
}

}  // extern "C"
