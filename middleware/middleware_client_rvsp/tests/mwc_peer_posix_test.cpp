// The services endpoint is trusted only when its server runs as this user or
// as root: a server of another user never sees the client's hello.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "mwc_test_support.h"
#include "platform/text.h"
#include "rvsp/ovren_middleware.h"
#include "testsupport/pipe_directory.h"

namespace {

constexpr uid_t kOtherUser = 12345;

class ServicesPeerTest : public testsupport::PipeDirectoryTest, public ::testing::WithParamInterface<bool> {};

// A bare listener on the services endpoint, run by another user when asked.
// Reports on `report` whether a client's hello arrived.
[[noreturn]] void run_listener(const std::string& path, bool other_user, int ready, int report) {
  int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  platform_text_copy(address.sun_path, sizeof(address.sun_path), path.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(10);
  // The peer credentials a client sees are the ones at listen time.
  if (other_user && seteuid(kOtherUser) != 0) _exit(11);
  if (listen(listener, 4) != 0) _exit(12);
  char byte = 1;
  if (write(ready, &byte, 1) != 1) _exit(13);
  pollfd waiting{listener, POLLIN, 0};
  if (poll(&waiting, 1, 10000) != 1) _exit(14);
  int connection = accept(listener, nullptr, nullptr);
  if (connection < 0) _exit(15);
  pollfd data{connection, POLLIN, 0};
  char hello[512];
  const bool got_hello = poll(&data, 1, 5000) == 1 && recv(connection, hello, sizeof(hello), 0) > 0;
  byte = got_hello ? 1 : 0;
  if (write(report, &byte, 1) != 1) _exit(16);
  _exit(0);
}

TEST_P(ServicesPeerTest, AServerOfAnotherUserIsRefusedBeforeTheHello) {
  const bool other_user = GetParam();
  if (other_user && geteuid() != 0) GTEST_SKIP() << "running a server as another user needs root";
  int ready[2];
  int report[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(report));
  const std::string path = pipe_directory_.file("riventaservices");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_listener(path, other_user, ready[1], report[1]);
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1));

  // Our own user's listener never answers the hello: a short wait for it.
  mwc_test::ShortLimits limits(0, 100000);
  ovren_middleware_api_t* api = nullptr;
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, ovren_middleware_api_create(nullptr, nullptr, &api));
  EXPECT_EQ(api, nullptr);
  ASSERT_EQ(1, read(report[0], &byte, 1));
  // Our own user's listener hears the hello (and then never answers).
  EXPECT_EQ(byte, other_user ? 0 : 1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {ready[0], ready[1], report[0], report[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(OwnOrOtherUser, ServicesPeerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("OtherUser") : std::string("OwnUser");
                         });

}  // namespace
