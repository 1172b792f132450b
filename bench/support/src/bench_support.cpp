/*
 * Gives a benchmark a temporary pipe folder, announced through an environment variable, and a
 * connected pair of pipe ends with calls that wait. PipeFolder has to be made before the pipes
 * that should use it and outlive them. Sending and receiving try the transfer first and wait only
 * when it would block.
 */
#include "bench_support/bench_support.h"

#include <cstdlib>

#include "platform/process.h"
#include "testsupport/private_folder.h"

namespace bench {

namespace {

// Waits long enough for any loaded machine; a bench that stalls this long
// has failed.
constexpr int32_t kWaitMs = 10000;

}  // namespace

PipeFolder::PipeFolder() {
  // made_ stays empty here, which tells the destructor to leave a folder and variable set from
  // outside alone.
  if (std::getenv("OVREN_PIPE_DIR")) return;
  made_ = testsupport::make_private_folder("ovren-bench");
  ok_ = !made_.empty() && platform_set_environment("OVREN_PIPE_DIR", made_.c_str()) == 0;
}

PipeFolder::~PipeFolder() {
  if (made_.empty()) return;
  platform_set_environment("OVREN_PIPE_DIR", nullptr);
  testsupport::remove_folder(made_);
}

PipePair::PipePair() {
  platform_pipe_listener_init(&listener_);
  // The process id keeps benchmarks running side by side apart; within one process the name is the
  // same for each pair.
  const std::string name = "bench-pair-" + std::to_string(platform_process_id());
  if (platform_pipe_listen(name.c_str(), 1, &listener_) != PLATFORM_IPC_OK ||
      platform_pipe_connect(name.c_str(), &client_) != PLATFORM_IPC_OK) {
    return;
  }
  size_t ready = 0;
  // If the listener does not become readable in time, server_ stays invalid and ok() returns
  // false.
  if (platform_wait_readable(&listener_.handle, 1, kWaitMs, &ready) == PLATFORM_IPC_OK) {
    platform_pipe_accept(listener_.handle, &server_);
  }
}

PipePair::~PipePair() {
  platform_handle_close(&client_);
  platform_handle_close(&server_);
  platform_pipe_listener_close(&listener_);
}

void PipePair::close_client() { platform_handle_close(&client_); }

bool send_message(platform_handle_t handle, const void* data, size_t size) {
  for (;;) {
    const platform_ipc_result_t result = platform_pipe_send(handle, data, size);
    if (result == PLATFORM_IPC_OK) return true;
    // The time limit starts afresh with each wait, so it bounds one wait and not the whole call.
    if (result != PLATFORM_IPC_WOULD_BLOCK || platform_wait_writable(handle, kWaitMs) != PLATFORM_IPC_OK) return false;
  }
}

bool receive_message(platform_handle_t handle, void* data, size_t size, size_t* length) {
  for (;;) {
    const platform_ipc_result_t result = platform_pipe_receive(handle, data, size, length);
    if (result == PLATFORM_IPC_OK) return true;
    size_t ready = 0;
    if (result != PLATFORM_IPC_WOULD_BLOCK || platform_wait_readable(&handle, 1, kWaitMs, &ready) != PLATFORM_IPC_OK) {
      return false;
    }
  }
}

}  // namespace bench
