#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "platform/ipc.h"

namespace {

bool sends_at_once(platform_handle_t handle) {
  int value = 0;
  socklen_t size = sizeof(value);
  if (getsockopt(static_cast<int>(handle), IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0) return false;
  return value != 0;
}

// Small stream writes held back for the peer's delayed acknowledgement reach
// it in clumps; both ends of a loopback connection must send each at once.
TEST(StreamSocket, BothEndsSendEachWriteAtOnce) {
  platform_handle_t listener = PLATFORM_INVALID_HANDLE;
  uint16_t port = 0;
  ASSERT_EQ(platform_socket_bind_loopback(0, PLATFORM_SOCKET_STREAM, &listener, &port), PLATFORM_IPC_OK);
  platform_handle_t client = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(platform_socket_connect("127.0.0.1", std::to_string(port).c_str(), PLATFORM_SOCKET_STREAM, &client),
            PLATFORM_IPC_OK);
  size_t ready = 0;
  ASSERT_EQ(platform_wait_readable(&listener, 1, 5000, &ready), PLATFORM_IPC_OK);
  platform_handle_t accepted = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(platform_socket_accept(listener, &accepted), PLATFORM_IPC_OK);

  EXPECT_TRUE(sends_at_once(client));
  EXPECT_TRUE(sends_at_once(accepted));

  platform_handle_close(&accepted);
  platform_handle_close(&client);
  platform_handle_close(&listener);
}

}  // namespace
