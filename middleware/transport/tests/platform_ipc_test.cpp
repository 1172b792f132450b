/*
 * Checks the pipe, event and wait calls of the platform layer through their results alone, without
 * looking at socket files or modes. Most pipe tests take a connected pair, send from the client
 * end, and read at the server end until a result other than OK tells whether the pipe is merely
 * empty or closed. The pipe tests run in the folder of their fixture, so fixed names such as dev
 * can be used again from test to test. Events and wait sets are waited on through the same call as
 * pipes, which reports the index of a ready handle.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform_ipc_fixture.h"
#include "testsupport/pipe_directory.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PlatformPipeTest : public testsupport::PipeDirectoryTest {
 protected:
  std::string directory() { return pipe_directory_.path(); }
};

TEST_F(PlatformPipeTest, ConnectTellsMissingFromBusy) {
  platform_handle_t fd = PLATFORM_INVALID_HANDLE;
  // Nobody listens yet, which has to be told apart from a listener whose places are all taken.
  EXPECT_EQ(PLATFORM_IPC_NOT_FOUND, platform_pipe_connect("dev", &fd));
  platform_pipe_listener_t listener;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("dev", 1, &listener));
  platform_handle_t first = PLATFORM_INVALID_HANDLE, second = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_connect("dev", &first));
  // The listener has one instance and the first client holds it, even though no accept has been
  // made.
  EXPECT_EQ(PLATFORM_IPC_BUSY, platform_pipe_connect("dev", &second));
  EXPECT_EQ(PLATFORM_IPC_BUSY, platform_pipe_open("dev", 1, 30, &second));
  // Raising the limit works on the live listener: the first connection stays, and the second place
  // is open to the very next attempt.
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_set_instances(&listener, 2));
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_open("dev", 1, 30, &second));
  platform_handle_close(&first);
  platform_handle_close(&second);
  platform_pipe_listener_close(&listener);
}

TEST_F(PlatformPipeTest, NamesAreFoundWithoutRegardToCase) {
  if (platform_running_under_wine()) GTEST_SKIP() << "Wine cannot list the pipe namespace";
  platform_pipe_listener_t listener;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("OvrenHXP-Dev", 2, &listener));
  char found[PLATFORM_PIPE_PATH_MAX];
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_find("ovrenhxp-DEV", found, sizeof(found)));
  // The search hands back the spelling the listener used, not the one that was asked for.
  EXPECT_STREQ(found, "OvrenHXP-Dev");
  // One letter short of the real name: the whole name has to match, not just its beginning.
  EXPECT_EQ(PLATFORM_IPC_NOT_FOUND, platform_pipe_find("ovrenhxp-de", found, sizeof(found)));
  platform_handle_t fd = PLATFORM_INVALID_HANDLE;
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_connect("OVRENHXP-DEV", &fd));
  platform_handle_close(&fd);
  std::vector<std::string> names;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_list(
                                 [](const char* name, void* user) {
                                   // The callback is a plain function pointer, so the lambda
                                   // captures nothing and gets the vector through the user
                                   // pointer.
                                   static_cast<std::vector<std::string>*>(user)->push_back(name);
                                   return true;
                                 },
                                 &names));
  // Exactly one name is expected, so a pipe left open in this folder by anything else would fail
  // the test.
  EXPECT_EQ(names, std::vector<std::string>{"OvrenHXP-Dev"});
  platform_pipe_listener_close(&listener);
}

TEST_F(PlatformPipeTest, LongMessagesAreHandedOnInChunks) {
  Connected pipe;
  ASSERT_NE(pipe.server, PLATFORM_INVALID_HANDLE);
  Bytes message(10000);
  // The values wrap at 256, so byte 100 is 300 - 256 = 44.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, message.data(), message.size()));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "next", 4));
  std::vector<size_t> sizes;
  Bytes all;
  uint8_t buffer[4096];
  size_t length = 0;
  while (platform_pipe_receive(pipe.server, buffer, sizeof(buffer), &length) == PLATFORM_IPC_OK) {
    sizes.push_back(length);
    all.insert(all.end(), buffer, buffer + length);
  }
  // 10000 bytes make two full chunks of 4096 and a rest of 1808. The third chunk had room for the
  // 4 bytes of the next message, but a receive stops where a message ends.
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808, 4}));
  ASSERT_EQ(all.size(), message.size() + 4);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 10000), message);
  EXPECT_EQ(std::string(all.end() - 4, all.end()), "next");
  EXPECT_EQ(PLATFORM_IPC_WOULD_BLOCK, platform_pipe_receive(pipe.server, buffer, sizeof(buffer), &length));
}

// Messages around the caller's buffer and the 4096-byte chunk, each followed
// by a one-byte message and the peer's end: every byte arrives once, cut to
// the buffer, nothing of a message spills into the next, and the end comes
// after the last of them.
TEST_F(PlatformPipeTest, MessagesOfEverySizeArriveWholeAndInOrderBeforeTheEnd) {
  // One buffer is smaller than the 4096-byte chunk and one is equal to it. The sizes lie just
  // below, on and just above both limits, with 0 and a message of several chunks at the ends.
  const size_t buffers[] = {100, 4096};
  const size_t sizes[] = {0, 1, 99, 100, 101, 4095, 4096, 4097, 20000};
  for (size_t buffer_size : buffers) {
    for (size_t size : sizes) {
      SCOPED_TRACE("buffer " + std::to_string(buffer_size) + ", message " + std::to_string(size));
      Connected pipe;
      ASSERT_NE(pipe.server, PLATFORM_INVALID_HANDLE);
      Bytes message(size);
      for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 5 + 1);
      // For size 0 the vector may return a null pointer, and the send still has to succeed.
      ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, message.data(), message.size()));
      ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "n", 1));
      // The client leaves before the first receive, so everything read below was still queued when
      // the peer went away. Both sends therefore have to fit into the pipe with no reader.
      platform_handle_close(&pipe.client);
      std::vector<size_t> expected;
      // With a buffer of 100, a message of 101 gives 100 and 1. With 4096, one of 20000 gives four
      // full chunks and 3616. Size 0 adds nothing, because an empty message is never handed on.
      for (size_t left = size; left > 0; left -= std::min(left, buffer_size)) {
        expected.push_back(std::min(left, buffer_size));
      }
      expected.push_back(1);
      std::vector<size_t> chunks;
      Bytes all;
      Bytes buffer(buffer_size);
      size_t length = 0, turns = 0;
      platform_ipc_result_t result;
      while ((result = platform_pipe_receive(pipe.server, buffer.data(), buffer.size(), &length)) == PLATFORM_IPC_OK ||
             result == PLATFORM_IPC_WOULD_BLOCK) {
        // Turns go up with every pass and chunks with every receive that brought data. The longest
        // case, 20000 bytes in a buffer of 100, gives 201 chunks and reaches about 400, so 2000 is
        // hit only by a loop that makes no progress.
        ASSERT_LT(chunks.size() + ++turns, 2000u) << "the receive never gets to the end";
        if (result == PLATFORM_IPC_WOULD_BLOCK) {
          size_t ready = 0;
          // A receive may give up before the end is reached. The wait must then report the pipe as
          // ready, be it for data or for the hang-up, or the loop could not go on.
          ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_readable(&pipe.server, 1, 5000, &ready));
          continue;
        }
        chunks.push_back(length);
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
      }
      EXPECT_EQ(result, PLATFORM_IPC_CLOSED);
      EXPECT_EQ(chunks, expected);
      // The one-byte message is added to the expected bytes only now, after the sizes were worked
      // out from the first message alone.
      message.push_back('n');
      EXPECT_EQ(all, message);
    }
  }
}

// On a socket, a receive of zero bytes looks the same for an empty message as for the peer's end.
// If the empty one were taken for the end, xyz would be lost.
TEST_F(PlatformPipeTest, MessagesBehindAnEmptyOneSurviveThePeersLeaving) {
  Connected pipe;
  ASSERT_NE(pipe.server, PLATFORM_INVALID_HANDLE);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "ab", 2));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "", 0));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "xyz", 3));
  platform_handle_close(&pipe.client);
  std::vector<std::string> texts;
  char buffer[16];
  size_t length = 0;
  platform_ipc_result_t result;
  while ((result = platform_pipe_receive(pipe.server, buffer, sizeof(buffer), &length)) == PLATFORM_IPC_OK) {
    texts.emplace_back(buffer, length);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"ab", "xyz"}));
  // The end is reported only once the queue has been emptied.
  EXPECT_EQ(result, PLATFORM_IPC_CLOSED);
}

TEST_F(PlatformPipeTest, EmptyMessagesCannotHoldAReceive) {
  Connected pipe;
  ASSERT_NE(pipe.server, PLATFORM_INVALID_HANDLE);
  // The first receive must give up before it reaches the x, and the second must get past all the
  // empty messages that remain. A change to this number or to the limit inside the receive has to
  // keep both true.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "", 0)) << i;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "x", 1));
  char buffer[16];
  size_t length = 0;
  // The call ends after a bounded number of them and the rest stays queued.
  EXPECT_EQ(PLATFORM_IPC_WOULD_BLOCK, platform_pipe_receive(pipe.server, buffer, sizeof(buffer), &length));
  // It starts at 1 so that the 0 expected below must have been written by the wait.
  size_t ready = 1;
  EXPECT_EQ(PLATFORM_IPC_OK, platform_wait_readable(&pipe.server, 1, 0, &ready));
  EXPECT_EQ(ready, 0u);
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_receive(pipe.server, buffer, sizeof(buffer), &length));
  EXPECT_EQ(std::string(buffer, length), "x");
}

TEST_F(PlatformPipeTest, BrokenPipesReportClosedWithoutSigpipe) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_DFL);  // a send into a dead pipe must not need it ignored
#endif
  Connected pipe;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "last", 4));
  platform_handle_close(&pipe.client);
  uint8_t buffer[16];
  size_t length = 0;
  // What was sent before the close is still delivered; only the next receive reports the end.
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_receive(pipe.server, buffer, sizeof(buffer), &length));
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(PLATFORM_IPC_CLOSED, platform_pipe_receive(pipe.server, buffer, sizeof(buffer), &length));
  // With the default action in place, a SIGPIPE would end the whole test program here instead of
  // returning a result.
  EXPECT_EQ(PLATFORM_IPC_CLOSED, platform_pipe_send(pipe.server, "x", 1));
}

TEST_F(PlatformPipeTest, PeerCredentialsNameThisProcess) {
  Connected pipe;
  uint32_t uid = 1, pid = 0;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_peer(pipe.server, &uid, &pid));
  EXPECT_EQ(pid, platform_process_id());
  // An expected id of 0 makes no demand on which process the peer is. Any other value has to be
  // the peer's own id, which is this process, as both ends are held here.
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_check_peer(pipe.client, 0));
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_check_peer(pipe.client, platform_process_id()));
  EXPECT_EQ(PLATFORM_IPC_DENIED, platform_pipe_check_peer(pipe.client, platform_process_id() + 1));
  // Even with no demand on the process, a handle that is not a pipe is refused.
  EXPECT_EQ(PLATFORM_IPC_DENIED, platform_pipe_check_peer(-1, 0));
}

TEST_F(PlatformPipeTest, CallSendsOneRequestAndReadsOneAnswer) {
  platform_pipe_listener_t listener;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("ETDefaultPIPE", 1, &listener));
  // The server thread writes this and the test reads it only after the join, so it needs no lock.
  Bytes request_seen;
  // The listener exists before the thread starts, so the call below cannot come too early and find
  // no pipe. Each wait has a limit: if a step fails, the thread returns, the join still ends and
  // the checks report the failure.
  std::thread server([&] {
    size_t ready = 0;
    platform_handle_t fd = PLATFORM_INVALID_HANDLE;
    if (platform_wait_readable(&listener.handle, 1, 10000, &ready) != PLATFORM_IPC_OK ||
        platform_pipe_accept(listener.handle, &fd) != PLATFORM_IPC_OK ||
        platform_wait_readable(&fd, 1, 10000, &ready) != PLATFORM_IPC_OK) {
      return;
    }
    uint8_t buffer[64];
    size_t length = 0;
    if (platform_pipe_receive(fd, buffer, sizeof(buffer), &length) == PLATFORM_IPC_OK) {
      request_seen.assign(buffer, buffer + length);
      platform_pipe_send(fd, "answer", 6);
    }
    platform_handle_close(&fd);
  });
  char answer[16] = {};
  size_t length = 0;
  // One call connects, sends, waits for the answer and reads it. The name is given in another case
  // than the listener's, so the lookup without regard to case is covered too.
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_call("etdefaultpipe", "ask", 3, answer, sizeof(answer), &length, 10000));
  server.join();
  EXPECT_EQ(request_seen, (Bytes{'a', 's', 'k'}));
  EXPECT_EQ(std::string(answer, length), "answer");
  EXPECT_EQ(PLATFORM_IPC_NOT_FOUND, platform_pipe_call("nobody", "ask", 3, answer, sizeof(answer), &length, 100));
  platform_pipe_listener_close(&listener);
}

TEST(PlatformEvent, SignalWakesAndResetClears) {
  platform_handle_t event = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_create(&event));
  size_t ready = 9;
  EXPECT_EQ(PLATFORM_IPC_TIMED_OUT, platform_wait_readable(&event, 1, 0, &ready));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_signal(event));
  // Signals do not add up: after two of them, the single reset below makes the event quiet again.
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_signal(event));
  EXPECT_EQ(PLATFORM_IPC_OK, platform_wait_readable(&event, 1, 0, &ready));
  EXPECT_EQ(ready, 0u);
  EXPECT_EQ(PLATFORM_IPC_OK, platform_event_reset(event));
  EXPECT_EQ(PLATFORM_IPC_TIMED_OUT, platform_wait_readable(&event, 1, 0, &ready));
  // Resetting an event that is not signalled is no error.
  EXPECT_EQ(PLATFORM_IPC_OK, platform_event_reset(event));
  platform_handle_close(&event);
  EXPECT_EQ(event, PLATFORM_INVALID_HANDLE);
  // The first close set the handle to invalid, and closing an invalid handle does nothing.
  platform_handle_close(&event);
}

// The set is itself a handle and goes into the wait like an event, standing for all its members at
// once.
TEST(PlatformWait, SetOfDescriptorsIsReadyWhileAMemberIs) {
  platform_handle_t set = PLATFORM_INVALID_HANDLE, a = PLATFORM_INVALID_HANDLE, b = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_set_create(&set));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_create(&a));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_create(&b));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_set_add(set, a));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_set_add(set, b));
  size_t ready = 0;
  EXPECT_EQ(PLATFORM_IPC_TIMED_OUT, platform_wait_readable(&set, 1, 0, &ready));
  platform_event_signal(b);
  EXPECT_EQ(PLATFORM_IPC_OK, platform_wait_readable(&set, 1, 0, &ready));
  // The event b stays signalled, so the timeout that follows shows that the removal took effect
  // and not that the member went quiet.
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_set_remove(set, b));
  EXPECT_EQ(PLATFORM_IPC_TIMED_OUT, platform_wait_readable(&set, 1, 0, &ready));
  platform_handle_t many[PLATFORM_WAIT_MAX + 1];
  // Every entry is a valid handle, so only the count, one above the limit, can be the reason for
  // the refusal.
  for (platform_handle_t& handle : many) handle = a;
  EXPECT_EQ(PLATFORM_IPC_INVALID, platform_wait_readable(many, PLATFORM_WAIT_MAX + 1, 0, &ready));
  EXPECT_EQ(PLATFORM_IPC_INVALID, platform_wait_readable(many, 0, 0, &ready));
  platform_handle_close(&set);
  platform_handle_close(&a);
  platform_handle_close(&b);
}

// The set names its ready members, pipes and events alike, and a look
// leaves a pipe's message where it is.
TEST_F(PlatformPipeTest, SetNamesItsReadyMembersAndLeavesTheirMessages) {
  Connected first;
  ASSERT_NE(first.server, PLATFORM_INVALID_HANDLE);
  platform_pipe_listener_t listener;
  // The shared pair already holds the name dev, so the second pipe is built by hand under another
  // one.
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("second", 1, &listener));
  platform_handle_t client = PLATFORM_INVALID_HANDLE, server = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_connect("second", &client));
  size_t ready = 0;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_readable(&listener.handle, 1, 5000, &ready));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_accept(listener.handle, &server));
  platform_handle_t set = PLATFORM_INVALID_HANDLE, event = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_set_create(&set));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_create(&event));
  for (platform_handle_t member : {first.server, server, event}) {
    ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_set_add(set, member));
  }
  auto members = [set](size_t room) {
    std::vector<platform_handle_t> found(room);
    size_t count = 99;
    EXPECT_EQ(PLATFORM_IPC_OK, platform_wait_set_ready(set, found.data(), room, &count));
    // The count starts at 99. If the call left it unwritten or gave more than the room, the list
    // comes back empty instead of being padded with handles that were never filled in.
    found.resize(count <= room ? count : 0);
    // The order of the ready members is not relied on, so both sides of a comparison are sorted.
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_TRUE(members(4).empty());
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(client, "x", 1));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_readable(&set, 1, 5000, &ready));
  EXPECT_EQ(members(4), std::vector<platform_handle_t>{server});
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(first.client, "y", 1));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_signal(event));
  std::vector<platform_handle_t> all{first.server, server, event};
  std::sort(all.begin(), all.end());
  // The x found by the earlier look is still unread, so server is named again together with the
  // two new ones.
  EXPECT_EQ(members(4), all);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_reset(event));
  EXPECT_EQ(members(1).size(), 1u);  // no more than the room
  char buffer[4];
  size_t length = 0;
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_receive(server, buffer, sizeof(buffer), &length));
  EXPECT_EQ(std::string(buffer, length), "x");
  // The reset event and the emptied pipe have dropped out by themselves; nothing was removed from
  // the set.
  EXPECT_EQ(members(4), std::vector<platform_handle_t>{first.server});
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_receive(first.server, buffer, sizeof(buffer), &length));
  EXPECT_TRUE(members(4).empty());
  size_t count = 0;
  platform_handle_t out[1];
  // An event is a valid handle but not a set, and a set needs somewhere to write its members. Both
  // are refused.
  EXPECT_EQ(PLATFORM_IPC_INVALID, platform_wait_set_ready(event, out, 1, &count));
  EXPECT_EQ(PLATFORM_IPC_INVALID, platform_wait_set_ready(set, nullptr, 1, &count));
  platform_handle_close(&set);
  platform_handle_close(&event);
  platform_handle_close(&client);
  platform_handle_close(&server);
  platform_pipe_listener_close(&listener);
}

}  // namespace
