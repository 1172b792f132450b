// What the pipe layer's tests share: two connected ends of a pipe.
#ifndef TRANSPORT_TESTS_PLATFORM_IPC_FIXTURE_H
#define TRANSPORT_TESTS_PLATFORM_IPC_FIXTURE_H

#include "platform/platform.h"

namespace {

// A pipe "dev" in the test's folder, connected and accepted.
struct Connected {
  platform_pipe_listener_t listener;
  platform_handle_t client = PLATFORM_INVALID_HANDLE;
  platform_handle_t server = PLATFORM_INVALID_HANDLE;
  Connected() {
    platform_pipe_listen("dev", 1, &listener);
    platform_pipe_connect("dev", &client);
    platform_pipe_accept(listener.handle, &server);
  }
  ~Connected() {
    platform_handle_close(&client);
    platform_handle_close(&server);
    platform_pipe_listener_close(&listener);
  }
};

}  // namespace

#endif
