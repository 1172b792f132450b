// Transport behaviour that rests on what only POSIX systems have: pipes as
// socket files in a folder (what holds a taken name, another user's client)
// and the process's descriptor table.
#include <dirent.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/text.h"
#include "transport_test_fixture.h"

using namespace transport_test;
using testsupport::wait_until;

namespace {

size_t open_descriptors() {
  size_t count = 0;
  if (DIR* listing = opendir("/proc/self/fd")) {
    while (readdir(listing)) ++count;
    closedir(listing);
  }
  return count;
}

TEST_F(TransportTest, ConnectAndDisconnectCyclesLeaveNoDescriptorsBehind) {
  const size_t before = open_descriptors();
  for (int cycle = 0; cycle < 50; ++cycle) {
    Server server("ovren-hxp://dev", 2);
    ASSERT_EQ(server.result, TRANSPORT_ERROR_NO_ERROR);
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, &server));
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_set_handshake_timeout(server.server, 1000));
    {
      // And one that runs out of time in its handshake.
      RawClient idle("OVRENHXP-dev", expected_client_prefix("raw") + "0000000000000001");
      ASSERT_TRUE(wait_until([&] {
        transport_wait_object_t* objects[] = {transport_server_wait_object(server.server)};
        transport_wait(objects, 1, kSecond, nullptr);
        server.pump();
        return platform_pipe_send(idle.out, "?", 1) == PLATFORM_IPC_CLOSED;
      }));
    }
    transport_client_destroy(client_);
    client_ = nullptr;
    ASSERT_TRUE(wait_until([&] {
      server.pump();
      return server.recorder.count(TRANSPORT_SERVER_EVENT_DISCONNECTED) == 1;
    }));
    EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_disconnect_client(server.server, 0));
  }
  EXPECT_EQ(open_descriptors(), before);
}

// An in-process server may write to its client on the receiving thread
// between that thread's wait and its receive, as the embedded service does:
// the receive must not rest on what the wait found. Here a pipe message is
// there as soon as its send returns.
TEST_F(TransportTest, SendOfAServerInThisProcessVoidsWhatTheWaitFound) {
  const char* urls[] = {"hxp-embedded://dev", "ovren-hxp://dev"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    Server server(url, 1);
    ASSERT_EQ(server.result, TRANSPORT_ERROR_NO_ERROR);
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect(url, 20002, &server));
    transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
    ASSERT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait_noting(objects, 1, 0, nullptr));
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_send(server.server, "hi", 2, 0, kSecond));
    Chunks chunks;
    EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
    EXPECT_EQ(chunks.all, (bytes{'h', 'i'}));
    transport_client_destroy(client_);
    client_ = nullptr;
  }
}

TEST_F(TransportTest, ServerTurnsAwayAClientOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "a client of another user needs root";
  LogLines log;
  logging_custom_log_t record{LogLines::callback, nullptr, "transport", &log};
  Server server("ovren-hxp://dev", 1, &record);
  const std::string path = pipe_directory_.file("OVRENHXP-dev");
  // The other user could not make its own pipe here; it gets one from us.
  const std::string own = expected_client_prefix("x") + "0000000000000001";
  platform_pipe_listener_t listener;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen(own.c_str(), 1, &listener));
  // Let the other user reach the pipe at all, as a careless system might.
  ASSERT_EQ(0, chmod(pipe_directory_.path().c_str(), 0711));
  ASSERT_EQ(0, chmod(path.c_str(), 0666));
  int sent[2], done[2];
  ASSERT_EQ(0, pipe(sent));
  ASSERT_EQ(0, pipe(done));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (seteuid(12345) != 0) _exit(10);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    platform_text_copy(address.sun_path, sizeof(address.sun_path), path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(11);
    bytes hello = join({u32_bytes(1), u32_bytes(20001), text_bytes(own)});
    char byte = send(fd, hello.data(), hello.size(), 0) == static_cast<ssize_t>(hello.size()) ? 1 : 0;
    (void)!write(sent[1], &byte, 1);
    size_t ready = 0;
    const platform_handle_t done_handle = done[0];
    platform_wait_readable(&done_handle, 1, 5000, &ready);
    platform_handle_t back = PLATFORM_INVALID_HANDLE;
    bool opened_back = platform_pipe_accept(listener.handle, &back) != PLATFORM_IPC_WOULD_BLOCK;
    // Closed (or reset, the hello unread) without an answer.
    char answer[16];
    ssize_t got = recv(fd, answer, sizeof(answer), MSG_DONTWAIT);
    bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
    _exit((opened_back ? 1 : 0) | (closed ? 0 : 2));
  }
  char byte = 0;
  ASSERT_EQ(1, read(sent[0], &byte, 1));
  EXPECT_EQ(byte, 1);
  // Connected; the folder is private again, so only the peer check can refuse.
  ASSERT_EQ(0, chmod(pipe_directory_.path().c_str(), 0700));
  transport_wait_object_t* objects[] = {transport_server_wait_object(server.server)};
  ASSERT_TRUE(wait_until([&] {
    server.pump();
    return transport_wait(objects, 1, 0, nullptr) == TRANSPORT_ERROR_TIMED_OUT;
  }));
  ASSERT_EQ(1, write(done[1], &byte, 1));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the server opened its pipe; 2: its connection stayed open";
  EXPECT_EQ(server.recorder.events.size(), 0u);
  // The owner learns who was turned away.
  auto refused = log.with("Refused a client of another user or process");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, OVREN_LOG_LEVEL_WARNING);
  EXPECT_EQ(refused[0].name, "OVRENHXP-dev");
  EXPECT_EQ(refused[0].pairs["User"], "12345");
  EXPECT_EQ(refused[0].pairs["Process"], std::to_string(child));
  EXPECT_EQ(refused[0].pairs["Refused"], "1");
  platform_pipe_listener_close(&listener);
  // The slot still takes this user's client.
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, &server));
  for (int fd : {sent[0], sent[1], done[0], done[1]}) close(fd);
}

TEST_F(TransportTest, ServerOnATakenNameSaysOnceWhatHoldsIt) {
  const std::string path = pipe_directory_.file("OVRENHXP-dev");
  // A socket file that a listener of this process holds; owner fixed afterwards.
  auto bind_socket = [&](uid_t owner) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    platform_text_copy(address.sun_path, sizeof(address.sun_path), path.c_str());
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    EXPECT_EQ(0, listen(fd, 1));
    EXPECT_EQ(0, chown(path.c_str(), owner, owner));
    return fd;
  };
  struct Case {
    const char* holder;
    bool needs_root;
    std::function<int()> squat;  // answers a descriptor to close afterwards, or -1
  } cases[] = {
      {"file", false,
       [&] {
         fclose(fopen(path.c_str(), "w"));
         return -1;
       }},
      {"link", false,
       [&] {
         EXPECT_EQ(0, symlink(pipe_directory_.file("elsewhere").c_str(), path.c_str()));
         return -1;
       }},
      {"socket of this user", false, [&] { return bind_socket(geteuid()); }},
      {"socket of another user", true, [&] { return bind_socket(12345); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    if (c.needs_root && geteuid() != 0) continue;  // only root can put another user's file here
    int squatter = c.squat();
    LogLines log;
    logging_custom_log_t record{LogLines::callback, nullptr, "transport", &log};
    {
      Server server("ovren-hxp://dev", 2, &record);
      ASSERT_EQ(server.result, TRANSPORT_ERROR_NO_ERROR);
      for (int i = 0; i < 3; ++i) server.pump();
      EXPECT_EQ(server.recorder.events.size(), 0u);
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, OVREN_LOG_LEVEL_ERROR);
    EXPECT_EQ(log.lines[0].message, "The endpoint's name is taken");
    EXPECT_EQ(log.lines[0].name, "OVRENHXP-dev");
    EXPECT_EQ(log.lines[0].holder, c.holder);
    // Nothing of the holder's was removed.
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st));
    if (squatter >= 0) close(squatter);
    unlink(path.c_str());
  }
}

TEST_F(TransportTest, ServerListensOnceATakenNameIsFreedAndDoesNotRepeatItsLine) {
  const std::string path = pipe_directory_.file("OVRENHXP-dev");
  fclose(fopen(path.c_str(), "w"));
  SteppedTransportClock clock;
  LogLines log;
  logging_custom_log_t record{LogLines::callback, nullptr, "transport", &log};
  Server server("ovren-hxp://dev", 1, &record);
  ASSERT_EQ(server.result, TRANSPORT_ERROR_NO_ERROR);
  ASSERT_EQ(log.lines.size(), 1u);
  unlink(path.c_str());
  // The next attempt, a second later, takes the name.
  clock.step_ms(999);
  server.pump();
  ASSERT_FALSE(pipe_exists("OVRENHXP-dev"));
  clock.step_ms(1);
  server.pump();
  ASSERT_TRUE(pipe_exists("OVRENHXP-dev"));
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, &server));
  EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
