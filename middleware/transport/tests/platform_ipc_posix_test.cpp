// The pipe layer's POSIX side: pipes as socket files in a private folder,
// and the peer's user id.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform_ipc_fixture.h"
#include "testsupport/pipe_directory.h"

namespace {

class PlatformPipePosixTest : public testsupport::PipeDirectoryTest {
 protected:
  std::string directory() { return pipe_directory_.path(); }
};

// Points OVREN_PIPE_DIR somewhere else for one test.
struct PipeDirOverride {
  // Setting replaces any earlier value, and the end of the scope removes the variable instead of
  // putting that value back, so code after the scope runs with no folder named.
  explicit PipeDirOverride(const std::string& path) { setenv("OVREN_PIPE_DIR", path.c_str(), 1); }
  ~PipeDirOverride() { unsetenv("OVREN_PIPE_DIR"); }
};

// The folder does not exist before the call, so asking for the directory is what creates it. The
// check uses lstat, which would show a symbolic link as a link and so fail S_ISDIR.
TEST_F(PlatformPipePosixTest, DirectoryIsCreatedPrivate) {
  std::string nested = pipe_directory_.file("pipes");
  PipeDirOverride use(nested);
  char out[PLATFORM_PIPE_PATH_MAX];
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_directory(out, sizeof(out)));
  EXPECT_EQ(nested, out);
  struct stat st {};
  ASSERT_EQ(0, lstat(nested.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: 0700 gives the owner everything
  // and the group and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PlatformPipePosixTest, DefaultDirectoryFollowsTheRuntimeFolder) {
  // OVREN_PIPE_DIR decides the folder when it is set, so it has to go before the default can be
  // seen.
  unsetenv("OVREN_PIPE_DIR");
  const char* old = getenv("XDG_RUNTIME_DIR");
  // The text is copied because setenv may invalidate what getenv returned. After this, old only
  // tells whether the variable existed.
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", directory().c_str(), 1);
  char out[PLATFORM_PIPE_PATH_MAX];
  // These are EXPECT and not ASSERT because an ASSERT would return at once and leave
  // XDG_RUNTIME_DIR changed for the tests that follow.
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_directory(out, sizeof(out)));
  EXPECT_EQ(directory() + "/ovren-pipes", out);
  if (old) {
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST_F(PlatformPipePosixTest, UnsafeDirectoriesAreRefused) {
  char out[PLATFORM_PIPE_PATH_MAX];
  std::string open_dir = pipe_directory_.file("open");
  ASSERT_EQ(0, mkdir(open_dir.c_str(), 0700));
  // The umask can strip bits from the mode given to mkdir but not from chmod, so only this call
  // makes sure that the group really has access.
  ASSERT_EQ(0, chmod(open_dir.c_str(), 0770));
  {
    PipeDirOverride use(open_dir);
    EXPECT_EQ(PLATFORM_IPC_DENIED, platform_pipe_directory(out, sizeof(out)));
  }
  // The link's target is itself a private folder of this user, so the refusal below can only come
  // from the link.
  std::string private_dir = pipe_directory_.file("private");
  std::string link = pipe_directory_.file("link");
  ASSERT_EQ(0, mkdir(private_dir.c_str(), 0700));
  ASSERT_EQ(0, symlink(private_dir.c_str(), link.c_str()));
  {
    PipeDirOverride use(link);
    EXPECT_EQ(PLATFORM_IPC_DENIED, platform_pipe_directory(out, sizeof(out)));
    platform_pipe_listener_t listener;
    // Listening has to pass the same check of the folder, so no socket file gets created behind
    // the link.
    EXPECT_EQ(PLATFORM_IPC_DENIED, platform_pipe_listen("dev", 1, &listener));
  }
  // The cases above run for every user. Only the last one needs root, so the skip stands here and
  // not at the top.
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  std::string foreign = pipe_directory_.file("foreign");
  ASSERT_EQ(0, mkdir(foreign.c_str(), 0700));
  ASSERT_EQ(0, chown(foreign.c_str(), 12345, 12345));
  // Without an inner block this override lasts to the end of the test, so it covers the connect
  // below as well.
  PipeDirOverride use(foreign);
  EXPECT_EQ(PLATFORM_IPC_DENIED, platform_pipe_directory(out, sizeof(out)));
  platform_handle_t fd = PLATFORM_INVALID_HANDLE;
  EXPECT_EQ(PLATFORM_IPC_DENIED, platform_pipe_connect("dev", &fd));
}

TEST_F(PlatformPipePosixTest, NamesStayInsideTheDirectory) {
  char out[PLATFORM_PIPE_PATH_MAX];
  // The refused names are the empty one, those made of dots alone and those with a slash. A slash
  // is enough even where the path would stay below the folder, as with a/b.
  for (const char* name : {"", ".", "..", "...", "a/b", "../x"}) {
    EXPECT_EQ(PLATFORM_IPC_DENIED, platform_pipe_path(name, out, sizeof(out))) << name;
  }
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_path("dev", out, sizeof(out)));
  EXPECT_EQ(pipe_directory_.file("dev"), out);
  // The name alone is as long as the whole path may be, which leaves no room for the folder, the
  // slash or the terminating zero.
  std::string long_name(PLATFORM_PIPE_PATH_MAX, 'n');
  EXPECT_EQ(PLATFORM_IPC_NAME_TOO_LONG, platform_pipe_path(long_name.c_str(), out, sizeof(out)));
}

TEST_F(PlatformPipePosixTest, StaleSocketIsReplacedButALiveOneIsNot) {
  // A socket file whose listener is gone.
  int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, pipe_directory_.file("dev").c_str());
  // The bind creates the socket file and the close does not remove it. What remains is a name in
  // the folder that nobody listens on.
  ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  close(stale);

  platform_pipe_listener_t first, second;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("dev", 1, &first));
  struct stat st {};
  ASSERT_EQ(0, stat(pipe_directory_.file("dev").c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The first listener is alive now, so the same call that replaced the stale file has to leave
  // this one alone.
  EXPECT_EQ(PLATFORM_IPC_IN_USE, platform_pipe_listen("dev", 1, &second));
  // The struct was never initialised, so the failed listen itself must have written the invalid
  // handle. That makes closing it later harmless.
  EXPECT_EQ(second.handle, PLATFORM_INVALID_HANDLE);

  // A regular file of that name is not ours to remove either.
  FILE* file = fopen(pipe_directory_.file("plain").c_str(), "w");
  fclose(file);
  EXPECT_EQ(PLATFORM_IPC_IN_USE, platform_pipe_listen("plain", 1, &second));

  platform_pipe_listener_close(&first);
  // Closing a listener takes its socket file away too, so the next listen finds no stale one.
  EXPECT_NE(0, access(pipe_directory_.file("dev").c_str(), F_OK));
  platform_pipe_listener_close(&first);  // harmless twice
}

// The unlink frees the name while the first listener still holds its socket, and the second then
// creates a new file at the same path. Closing the first must notice that the file is not its own;
// were it to remove the file by name alone, the connect below would find nothing.
TEST_F(PlatformPipePosixTest, ClosingKeepsAFileThatIsNoLongerOurs) {
  platform_pipe_listener_t first, second;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("dev", 1, &first));
  ASSERT_EQ(0, unlink(pipe_directory_.file("dev").c_str()));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("dev", 1, &second));
  platform_pipe_listener_close(&first);
  platform_handle_t fd = PLATFORM_INVALID_HANDLE;
  EXPECT_EQ(PLATFORM_IPC_OK, platform_pipe_connect("dev", &fd));
  platform_handle_close(&fd);
  platform_pipe_listener_close(&second);
}

TEST_F(PlatformPipePosixTest, PeerCredentialsNameThisUser) {
  platform_pipe_listener_t listener;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("dev", 1, &listener));
  platform_handle_t client = PLATFORM_INVALID_HANDLE, server = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_connect("dev", &client));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_accept(listener.handle, &server));
  // No ordinary process has id 0, so the pid check cannot pass on a value left unwritten. Both
  // ends belong to this process, hence its own ids are expected.
  uint32_t uid = 1, pid = 0;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_peer(server, &uid, &pid));
  EXPECT_EQ(uid, static_cast<uint32_t>(geteuid()));
  EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
  platform_handle_close(&client);
  platform_handle_close(&server);
  platform_pipe_listener_close(&listener);
}

}  // namespace

// One receive of a chunk, as text, with what it told of the rest.
struct Chunk {
  platform_ipc_result_t result;
  std::string text;
  bool more;
};

// The size may be at most 64, the room in the buffer. The length counts only after
// PLATFORM_IPC_OK; with any other result the text is empty. As more starts out true, a false one
// was written by the call.
Chunk receive_chunk(platform_handle_t handle, size_t size) {
  char buffer[64];
  size_t length = 0;
  bool more = true;
  platform_ipc_result_t result = platform_pipe_receive_chunk(handle, buffer, size, &length, &more);
  return Chunk{result, std::string(buffer, result == PLATFORM_IPC_OK ? length : 0), more};
}

TEST_F(PlatformPipePosixTest, ReceiveTellsWhetherAnythingIsLeft) {
  Connected pipe;
  ASSERT_NE(pipe.server, PLATFORM_INVALID_HANDLE);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "one", 3));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "long message", 12));
  Chunk first = receive_chunk(pipe.server, 16);
  EXPECT_EQ(first.text, "one");
  // The first message was taken whole, so this speaks of the second one waiting behind it.
  EXPECT_TRUE(first.more);
  // Cut to the buffer, the rest is still there.
  Chunk head = receive_chunk(pipe.server, 5);
  // The 12 bytes are cut at 5, and the remaining 7 come with the next receive.
  EXPECT_EQ(head.text, "long ");
  EXPECT_TRUE(head.more);
  Chunk rest = receive_chunk(pipe.server, 16);
  EXPECT_EQ(rest.text, "message");
  EXPECT_FALSE(rest.more);
  EXPECT_EQ(PLATFORM_IPC_WOULD_BLOCK, receive_chunk(pipe.server, 16).result);
}

// The look past the oldest message must not leave an empty message behind
// it in a state that later receives pass by: the pipe would stay readable
// with nothing to take, or hand a message on twice.
TEST_F(PlatformPipePosixTest, EmptyMessagesBehindOthersAreNotLeftQueued) {
  Connected pipe;
  ASSERT_NE(pipe.server, PLATFORM_INVALID_HANDLE);
  // Empty messages stand in pairs, alone and at the very end, so the look ahead meets each of
  // these cases.
  const char* sent[] = {"ab", "", "", "cd", "", "ef", ""};
  for (const char* text : sent) ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, text, strlen(text)));
  std::vector<std::string> texts;
  for (Chunk chunk; (chunk = receive_chunk(pipe.server, 16)).result == PLATFORM_IPC_OK;) texts.push_back(chunk.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"ab", "cd", "ef"}));
  size_t ready = 0;
  // An empty message still queued at the end would make the pipe readable here.
  EXPECT_EQ(PLATFORM_IPC_TIMED_OUT, platform_wait_readable(&pipe.server, 1, 0, &ready));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "gh", 2));
  Chunk later = receive_chunk(pipe.server, 16);
  EXPECT_EQ(later.text, "gh");
  EXPECT_FALSE(later.more);
}

// One poll looks at every handle, so the wait tells which of them it found
// with nothing to take; a hung-up pipe is not one of them.
TEST_F(PlatformPipePosixTest, WaitTellsEveryHandleItFoundEmpty) {
  Connected pipe;
  ASSERT_NE(pipe.server, PLATFORM_INVALID_HANDLE);
  platform_handle_t quiet = PLATFORM_INVALID_HANDLE, late = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_create(&quiet));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_create(&late));
  // Bit i of idle belongs to handles[i], so 0b101 means that quiet and late were empty and the
  // pipe was not.
  const platform_handle_t handles[] = {quiet, pipe.server, late};
  size_t ready = 99;
  uint64_t idle = 0;
  EXPECT_EQ(PLATFORM_IPC_TIMED_OUT, platform_wait_readable_noting(handles, 3, 0, &ready, &idle));
  EXPECT_EQ(idle, 0b111u);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(pipe.client, "x", 1));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_readable_noting(handles, 3, 1000, &ready, &idle));
  EXPECT_EQ(ready, 1u);
  EXPECT_EQ(idle, 0b101u);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_signal(late));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_readable_noting(handles, 3, 1000, &ready, &idle));
  // Both the pipe and late are ready now. The lower index is reported, while idle loses the bits
  // of both and keeps only that of quiet.
  EXPECT_EQ(ready, 1u);
  EXPECT_EQ(idle, 0b001u);
  EXPECT_EQ(receive_chunk(pipe.server, 16).text, "x");
  // Without the reset, late would stay ready and its bit would be missing from the last mask.
  platform_event_reset(late);
  platform_handle_close(&pipe.client);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_wait_readable_noting(handles, 3, 1000, &ready, &idle));
  EXPECT_EQ(ready, 1u);
  // The message is gone and the client has hung up. The pipe still counts as ready, so that its
  // owner comes to see the end, and bit 1 stays clear.
  EXPECT_EQ(idle, 0b101u);
  platform_handle_close(&quiet);
  platform_handle_close(&late);
}
