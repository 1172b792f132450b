// Helpers shared by the pipe, wait and socket parts of the layer.
#ifndef PLATFORM_SRC_IPC_INTERNAL_H
#define PLATFORM_SRC_IPC_INTERNAL_H

#include <stdint.h>

namespace platform_ipc {

// The monotonic clock in milliseconds.
uint64_t now_ms();

// Lets time pass on the calling thread.
void pause_ms(int32_t ms);

}  // namespace platform_ipc

#endif
