// The control pipe of a peer program that a test drives: one request a
// connection, each answered by the program's own function. Free of
// GoogleTest, for the programs themselves.
#ifndef TESTSUPPORT_CONTROL_PIPE_H
#define TESTSUPPORT_CONTROL_PIPE_H

#include <stdint.h>

#include <functional>
#include <string>

#include "platform/ipc.h"

namespace testsupport {

class ControlPipe {
 public:
  ControlPipe();
  ~ControlPipe();
  ControlPipe(const ControlPipe&) = delete;
  ControlPipe& operator=(const ControlPipe&) = delete;

  // Listens on the pipe of that name in the pipe directory.
  bool listen(const std::string& name);
  // Waits at most wait_ms for a request and answers it; a client that
  // connects and stays silent costs at most a request deadline of 2 s.
  void serve(const std::function<std::string(const std::string&)>& answer, int32_t wait_ms);

 private:
  platform_pipe_listener_t listener_;
};

// Sends one request to a control pipe; the answer, or empty when none came
// within the deadline.
std::string control_call(const std::string& name, const std::string& request, uint32_t deadline_ms = 5000);

}  // namespace testsupport

#endif
