// The stand-in runtime as a process of its own, for tests that need a peer
// in another process: serves, unthreaded, until asked to stop or its time is
// up.
//   fake_runtime_peer --name NAME [--command-url URL] [--subscription-answer URL] [--seconds N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_runtime/fake_runtime.h"
#include "platform/clock.h"
#include "platform/spawn.h"

int main(int argc, char** argv) {
  fake_runtime::Options options;
  options.threaded = false;
  long seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value && arg == "--name") {
      options.name = value, ++i;
    } else if (value && arg == "--command-url") {
      options.command_url = value, ++i;
    } else if (value && arg == "--subscription-answer") {
      options.subscription_url_answer = value, ++i;
    } else if (value && arg == "--seconds") {
      seconds = std::strtol(value, nullptr, 10), ++i;
    } else {
      std::fprintf(stderr,
                   "usage: fake_runtime_peer --name NAME [--command-url URL] [--subscription-answer URL]"
                   " [--seconds N]\n");
      return 2;
    }
  }
  platform_stop_watch();
  fake_runtime::FakeRuntime runtime(options);
  if (!runtime.start()) {
    std::fprintf(stderr, "fake_runtime_peer: cannot listen\n");
    return 1;
  }
  const uint64_t end = platform_monotonic_us() + static_cast<uint64_t>(seconds > 0 ? seconds : 0) * 1000000u;
  while (!platform_stop_requested() && platform_monotonic_us() < end) {
    runtime.process();
    platform_sleep_ms(1);  // the pump's pace; the peer has no wait objects to offer
  }
  runtime.stop();
  return 0;
}
