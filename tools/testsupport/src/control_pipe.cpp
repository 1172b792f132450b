/*
 * Answers one short request per connection on a named pipe, and sends such requests from the other
 * end. A server calls listen once, then serve repeatedly; each serve takes at most one client
 * through accept, receive, answer, send and close.
 */
#include "testsupport/control_pipe.h"

namespace testsupport {

namespace {

constexpr int32_t kRequestDeadlineMs = 2000;

}  // namespace

// The destructor closes the listener even if listen was never called, so it must be initialised
// here.
ControlPipe::ControlPipe() { platform_pipe_listener_init(&listener_); }

ControlPipe::~ControlPipe() { platform_pipe_listener_close(&listener_); }

bool ControlPipe::listen(const std::string& name) {
  return platform_pipe_listen(name.c_str(), 4, &listener_) == PLATFORM_IPC_OK;
}

void ControlPipe::serve(const std::function<std::string(const std::string&)>& answer, int32_t wait_ms) {
  size_t ready = 0;
  if (listener_.handle == PLATFORM_INVALID_HANDLE ||
      platform_wait_readable(&listener_.handle, 1, wait_ms, &ready) != PLATFORM_IPC_OK) {
    return;
  }
  platform_handle_t connection = PLATFORM_INVALID_HANDLE;
  if (platform_pipe_accept(listener_.handle, &connection) != PLATFORM_IPC_OK) return;
  char request[64];
  size_t length = 0;
  // This second wait bounds a silent client; a timeout or failed receive skips the answer but
  // still reaches the close below.
  if (platform_wait_readable(&connection, 1, kRequestDeadlineMs, &ready) == PLATFORM_IPC_OK &&
      platform_pipe_receive(connection, request, sizeof request - 1, &length) == PLATFORM_IPC_OK) {
    const std::string text = answer(std::string(request, length));
    platform_pipe_send(connection, text.data(), text.size());
  }
  platform_handle_close(&connection);
}

std::string control_call(const std::string& name, const std::string& request, uint32_t deadline_ms) {
  char answer[64];
  size_t length = 0;
  if (platform_pipe_call(name.c_str(), request.data(), request.size(), answer, sizeof answer, &length, deadline_ms) !=
      PLATFORM_IPC_OK) {
    // A caller cannot tell a failed call from an empty answer.
    return std::string();
  }
  return std::string(answer, length);
}

}  // namespace testsupport
