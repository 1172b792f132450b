#include "pipe_lookup.h"
#include "platform/clock.h"
#include "platform/ipc.h"

namespace platform_pipes {

platform_ipc_result_t open_polling(const char* name, uint32_t busy_waits, uint32_t wait_ms,
                                   const platform_clock_t* clock, platform_handle_t* out) {
  platform_ipc_result_t result = platform_pipe_connect(name, out);
  for (uint32_t wait = 0; result == PLATFORM_IPC_BUSY && wait < busy_waits; ++wait) {
    const uint64_t deadline = platform_clock_now_us(clock) + static_cast<uint64_t>(wait_ms) * 1000u;
    do {
      platform_clock_wait_us(clock, 10000);
      result = platform_pipe_connect(name, out);
    } while (result == PLATFORM_IPC_BUSY && platform_clock_now_us(clock) < deadline);
  }
  return result;
}

}  // namespace platform_pipes

// The system's own wait for a free instance serves the system's clock; a
// replaced clock can only be kept by looking again.
extern "C" platform_ipc_result_t platform_pipe_open_on(const char* name, uint32_t busy_waits, uint32_t wait_ms,
                                                       const platform_clock_t* clock, platform_handle_t* out) {
  if (!clock) return platform_pipe_open(name, busy_waits, wait_ms, out);
  return platform_pipes::open_polling(name, busy_waits, wait_ms, clock, out);
}
