// Helpers of the benchmarks: a private pipe folder for the run and a bare
// connected pipe pair of the platform layer, the floor that the transport's
// figures are compared with.
#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <stddef.h>

#include <string>

#include "platform/ipc.h"

namespace bench {

// Points OVREN_PIPE_DIR at a fresh private folder for the run, unless it is
// set already; removes the folder when it goes.
class PipeFolder {
 public:
  PipeFolder();
  ~PipeFolder();
  PipeFolder(const PipeFolder&) = delete;
  PipeFolder& operator=(const PipeFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string made_;
  bool ok_ = true;
};

// Two connected ends of one pipe, with waiting send and receive.
class PipePair {
 public:
  PipePair();
  ~PipePair();
  PipePair(const PipePair&) = delete;
  PipePair& operator=(const PipePair&) = delete;

  bool ok() const { return client_ != PLATFORM_INVALID_HANDLE && server_ != PLATFORM_INVALID_HANDLE; }
  platform_handle_t client() const { return client_; }
  platform_handle_t server() const { return server_; }
  // Closes the client end, so that the server end reports CLOSED.
  void close_client();

 private:
  platform_pipe_listener_t listener_;
  platform_handle_t client_ = PLATFORM_INVALID_HANDLE;
  platform_handle_t server_ = PLATFORM_INVALID_HANDLE;
};

// Sends one message, waiting while the pipe is full; false once it broke.
bool send_message(platform_handle_t handle, const void* data, size_t size);

// Receives the next message (at most size bytes), waiting for it; false once
// the pipe closed or broke.
bool receive_message(platform_handle_t handle, void* data, size_t size, size_t* length);

}  // namespace bench

#endif
