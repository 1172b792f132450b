/*
 * Carries named pipes over Unix sockets that keep message boundaries. A name becomes a socket file
 * in a folder that must belong to the current user alone; listening, connecting and listing all go
 * through that folder. Every connected socket, from either side, gets its peek offset switched on
 * before it is handed out, because receiving relies on it to deliver a long message in pieces. The
 * sockets are nonblocking, so waiting is done apart from sending and receiving, and
 * platform_pipe_call joins all these steps under one deadline.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/text.h"
#include "pipe_lookup.h"
#include "posix/handle.h"

static_assert(PLATFORM_PIPE_PATH_MAX == sizeof(sockaddr_un::sun_path), "socket path room");

namespace {

using posix::fd_of;
using posix::handle_of;

// What a listener keeps of its socket file, so that only ours is removed.
struct pipe_identity {
  uint64_t device;
  uint64_t inode;
  char path[PLATFORM_PIPE_PATH_MAX];
};
static_assert(sizeof(pipe_identity) <= sizeof(platform_pipe_listener_t::identity), "identity fits the listener");

pipe_identity identity_of(const platform_pipe_listener_t* listener) {
  pipe_identity identity;
  memcpy(&identity, listener->identity, sizeof(identity));
  return identity;
}

uint64_t now_ms() { return platform_monotonic_us() / 1000u; }

// The most empty messages one receive takes off before it gives up with WOULD_BLOCK. As a round
// can remove two, the count may end at 65, from 63 + 2.
constexpr uint32_t kEmptyMessagesPerReceive = 64;

using platform_pipes::copy_text;

bool name_is_usable(const char* name) { return platform_pipes::name_is_usable(name, "/"); }

platform_ipc_result_t make_address(const char* name, sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  return platform_pipe_path(name, address->sun_path, sizeof(address->sun_path));
}

// SOCK_SEQPACKET gives a connection in which each send stays one message, so a receive never joins
// two of them.
int new_pipe_socket() { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Receives peek at an offset that the kernel keeps, so that a long message can
// be handed on in pieces without holding all of it.
bool enable_peek_offset(int fd) {
  // Any offset from 0 up switches the feature on. From then on a peek moves the offset forward by
  // the bytes it copied, and a real receive moves it back by the message it removed.
  int offset = 0;
  return setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof(offset)) == 0;
}

platform_ipc_result_t connect_path(const sockaddr_un& address, int* out_fd) {
  int fd = new_pipe_socket();
  if (fd < 0) return PLATFORM_IPC_ERROR;
  if (!enable_peek_offset(fd)) {
    close(fd);
    return PLATFORM_IPC_ERROR;
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    *out_fd = fd;
    return PLATFORM_IPC_OK;
  }
  // Kept before close, which may change errno.
  int error = errno;
  close(fd);
  switch (error) {
    // On a nonblocking Unix socket this means that the listener exists but its queue of waiting
    // connections is full.
    case EAGAIN:
      return PLATFORM_IPC_BUSY;
    case ENOENT:
    // A socket file that nobody listens on refuses the connection. It counts as absent, just like
    // a missing file, and platform_pipe_listen relies on this to recognise a leftover.
    case ECONNREFUSED:
      return PLATFORM_IPC_NOT_FOUND;
    case EACCES:
    case EPERM:
      return PLATFORM_IPC_DENIED;
    default:
      return PLATFORM_IPC_ERROR;
  }
}

bool socket_file_identity(const char* path, uint64_t* device, uint64_t* inode) {
  struct stat st {};
  // lstat does not follow links, so a link to a socket has no identity here and is never taken for
  // the socket itself.
  if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace

extern "C" {

void platform_handle_close(platform_handle_t* handle) {
  if (!handle || fd_of(*handle) < 0) return;
  close(fd_of(*handle));
  *handle = PLATFORM_INVALID_HANDLE;
}

platform_ipc_result_t platform_pipe_directory(char* out, size_t size) {
  if (!out || size == 0) return PLATFORM_IPC_INVALID;
  char path[PATH_MAX];
  const char* configured = getenv("OVREN_PIPE_DIR");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  int written;
  // An empty variable counts as unset. With neither variable set, user 1000 gets
  // /tmp/ovren-pipes-1000.
  if (configured && *configured) {
    written = snprintf(path, sizeof(path), "%s", configured);
  } else if (runtime && *runtime) {
    written = snprintf(path, sizeof(path), "%s/ovren-pipes", runtime);
  } else {
    written = snprintf(path, sizeof(path), "/tmp/ovren-pipes-%u", static_cast<unsigned>(geteuid()));
  }
  if (written < 0 || static_cast<size_t>(written) >= sizeof(path)) return PLATFORM_IPC_NAME_TOO_LONG;
  // Only the last level is created, so the parent must exist. Whatever already stands there passes
  // this line and is judged by the checks below.
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return PLATFORM_IPC_ERROR;
  // Anyone who could swap or enter this folder could impersonate our pipes.
  struct stat st {};
  if (lstat(path, &st) != 0) return PLATFORM_IPC_ERROR;
  // As lstat was used, a link is refused even when it leads to a proper folder. So is a folder
  // with mode 0750.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return PLATFORM_IPC_DENIED;
  return copy_text(out, size, path) ? PLATFORM_IPC_OK : PLATFORM_IPC_NAME_TOO_LONG;
}

platform_ipc_result_t platform_pipe_path(const char* name, char* out, size_t size) {
  if (!out) return PLATFORM_IPC_INVALID;
  if (!name_is_usable(name)) return PLATFORM_IPC_DENIED;
  char directory[PATH_MAX];
  platform_ipc_result_t result = platform_pipe_directory(directory, sizeof(directory));
  if (result != PLATFORM_IPC_OK) return result;
  int written = snprintf(out, size, "%s/%s", directory, name);
  // snprintf returns the length without the zero, so a result equal to size is already cut: 108
  // bytes hold at most 107 characters.
  if (written < 0 || static_cast<size_t>(written) >= size) return PLATFORM_IPC_NAME_TOO_LONG;
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_pipe_list(bool (*visit)(const char* name, void* user), void* user) {
  if (!visit) return PLATFORM_IPC_INVALID;
  char directory[PATH_MAX];
  platform_ipc_result_t result = platform_pipe_directory(directory, sizeof(directory));
  if (result != PLATFORM_IPC_OK) return result;
  DIR* listing = opendir(directory);
  if (!listing) return PLATFORM_IPC_ERROR;
  while (dirent* entry = readdir(listing)) {
    bool is_socket = entry->d_type == DT_SOCK;
    // Some file systems do not tell the type while listing; the entry itself is then looked at,
    // without following a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_socket = fstatat(dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode);
    }
    // A visitor that returns false ends the listing early, and the result is still OK; find_listed
    // stops this way at its first match.
    if (is_socket && !visit(entry->d_name, user)) break;
  }
  closedir(listing);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_pipe_find(const char* name, char* found, size_t size) {
  if (!name || !found) return PLATFORM_IPC_INVALID;
  return platform_pipes::find_listed(name, found, size);
}

bool platform_running_under_wine(void) { return false; }

void platform_pipe_listener_init(platform_pipe_listener_t* listener) {
  if (!listener) return;
  memset(listener, 0, sizeof(*listener));
  // The zeroed field would name descriptor 0, which is a valid one, so it has to be set apart.
  listener->handle = PLATFORM_INVALID_HANDLE;
}

platform_ipc_result_t platform_pipe_listen(const char* name, uint32_t instances, platform_pipe_listener_t* listener) {
  if (!listener || instances < 1) return PLATFORM_IPC_INVALID;
  // Done before anything can fail, so that after an error the listener can still be passed to
  // platform_pipe_listener_close, which then does nothing.
  platform_pipe_listener_init(listener);
  sockaddr_un address;
  platform_ipc_result_t result = make_address(name, &address);
  if (result != PLATFORM_IPC_OK) return result;
  int fd = new_pipe_socket();
  if (fd < 0) return PLATFORM_IPC_ERROR;
  // The folder already keeps others out; the file mode says the same.
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    return PLATFORM_IPC_ERROR;
  }
  // At most two rounds. The first bind may meet a leftover file, which is removed below; if the
  // name is taken again at the second, somebody else was quicker and it is left to them.
  for (int attempt = 0;; ++attempt) {
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
    if (errno != EADDRINUSE || attempt > 0) {
      close(fd);
      return errno == EADDRINUSE ? PLATFORM_IPC_IN_USE : PLATFORM_IPC_ERROR;
    }
    // Take the name over only from a socket file that nobody listens on.
    uint64_t device = 0, inode = 0;
    if (!socket_file_identity(address.sun_path, &device, &inode)) {
      close(fd);
      return PLATFORM_IPC_IN_USE;
    }
    int probe = -1;
    platform_ipc_result_t probed = connect_path(address, &probe);
    if (probe >= 0) close(probe);
    // NOT_FOUND means that the connection was refused or the file has gone. A successful or busy
    // connection proves a live listener, and any other error is treated as one too. A live
    // listener sees the probe as a client that leaves at once.
    if (probed != PLATFORM_IPC_NOT_FOUND) {
      close(fd);
      return PLATFORM_IPC_IN_USE;
    }
    unlink(address.sun_path);
  }
  pipe_identity identity{};
  // Linux lets one more connection wait than the backlog says, so instances - 1 gives room for
  // exactly that many: 1 becomes backlog 0, which still holds one client. The identity can only be
  // read after bind, which creates the file.
  if (chmod(address.sun_path, 0600) != 0 || listen(fd, static_cast<int>(instances - 1)) != 0 ||
      !socket_file_identity(address.sun_path, &identity.device, &identity.inode)) {
    close(fd);
    unlink(address.sun_path);
    return PLATFORM_IPC_ERROR;
  }
  memcpy(identity.path, address.sun_path, sizeof(identity.path));
  memcpy(listener->identity, &identity, sizeof(identity));
  listener->handle = handle_of(fd);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_pipe_holder(const char* name, platform_pipe_holder_t* holder) {
  if (!holder) return PLATFORM_IPC_INVALID;
  *holder = PLATFORM_PIPE_HOLDER_NONE;
  char path[PLATFORM_PIPE_PATH_MAX];
  platform_ipc_result_t result = platform_pipe_path(name, path, sizeof(path));
  if (result != PLATFORM_IPC_OK) return result;
  struct stat st {};
  // A free name is a valid answer: the result is OK and the holder stays NONE.
  if (lstat(path, &st) != 0) return errno == ENOENT ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
  if (S_ISLNK(st.st_mode)) {
    *holder = PLATFORM_PIPE_HOLDER_LINK;
  } else if (S_ISSOCK(st.st_mode)) {
    *holder = st.st_uid == geteuid() ? PLATFORM_PIPE_HOLDER_OWN_PIPE : PLATFORM_PIPE_HOLDER_FOREIGN_PIPE;
  } else {
    *holder = PLATFORM_PIPE_HOLDER_FILE;
  }
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_pipe_set_instances(const platform_pipe_listener_t* listener, uint32_t instances) {
  if (!listener || fd_of(listener->handle) < 0 || instances < 1) return PLATFORM_IPC_INVALID;
  // Calling listen on a listening socket only changes its backlog; connections already waiting
  // stay in the queue.
  return listen(fd_of(listener->handle), static_cast<int>(instances - 1)) == 0 ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
}

void platform_pipe_listener_close(platform_pipe_listener_t* listener) {
  if (!listener || fd_of(listener->handle) < 0) return;
  pipe_identity ours = identity_of(listener);
  ours.path[sizeof(ours.path) - 1] = '\0';
  uint64_t device = 0, inode = 0;
  // The file may have been replaced since, so it is removed only while device and inode still
  // match. This comes before the close: the other way round, the name would for a moment look like
  // a leftover that another listener may take over.
  if (socket_file_identity(ours.path, &device, &inode) && device == ours.device && inode == ours.inode) {
    unlink(ours.path);
  }
  platform_handle_close(&listener->handle);
  platform_pipe_listener_init(listener);
}

platform_ipc_result_t platform_pipe_accept(platform_handle_t listener, platform_handle_t* out) {
  int listen_fd = fd_of(listener);
  if (listen_fd < 0 || !out) return PLATFORM_IPC_INVALID;
  for (;;) {
    // An accepted socket does not inherit these two flags from the listener on Linux, so they are
    // asked for again.
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (!enable_peek_offset(fd)) {
        close(fd);
        return PLATFORM_IPC_ERROR;
      }
      *out = handle_of(fd);
      return PLATFORM_IPC_OK;
    }
    // ECONNABORTED concerns one client that gave up while waiting, so the next one is tried.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return errno == EAGAIN ? PLATFORM_IPC_WOULD_BLOCK : PLATFORM_IPC_ERROR;
  }
}

platform_ipc_result_t platform_pipe_connect(const char* name, platform_handle_t* out) {
  if (!out) return PLATFORM_IPC_INVALID;
  sockaddr_un address;
  platform_ipc_result_t result = make_address(name, &address);
  if (result != PLATFORM_IPC_OK) return result;
  int fd = -1;
  result = connect_path(address, &fd);
  if (result == PLATFORM_IPC_OK) *out = handle_of(fd);
  // Another spelling is looked for only when the exact one has no file. A file that exists but
  // refuses connections ends the search with NOT_FOUND.
  if (result != PLATFORM_IPC_NOT_FOUND || access(address.sun_path, F_OK) == 0) return result;
  // Pipe names are not case-sensitive; the file keeps the case it was made with.
  char actual[PLATFORM_PIPE_PATH_MAX];
  // For "Main" the listing may offer "main", which is then tried once. The same spelling again
  // would bring nothing new.
  if (platform_pipe_find(name, actual, sizeof(actual)) != PLATFORM_IPC_OK || strcmp(actual, name) == 0) {
    return PLATFORM_IPC_NOT_FOUND;
  }
  result = make_address(actual, &address);
  if (result == PLATFORM_IPC_OK) result = connect_path(address, &fd);
  if (result == PLATFORM_IPC_OK) *out = handle_of(fd);
  return result;
}

platform_ipc_result_t platform_pipe_open(const char* name, uint32_t busy_waits, uint32_t wait_ms,
                                         platform_handle_t* out) {
  // There is no notice when an instance frees up, so look again now and then.
  return platform_pipes::open_polling(name, busy_waits, wait_ms, nullptr, out);
}

platform_ipc_result_t platform_pipe_call(const char* name, const void* request, size_t request_size, void* answer,
                                         size_t answer_size, size_t* answer_length, uint32_t timeout_ms) {
  if (!request || !answer || !answer_length) return PLATFORM_IPC_INVALID;
  *answer_length = 0;
  // All steps share this deadline: of 1000 ms, 300 spent on a busy pipe leave 700 for sending and
  // for the answer.
  uint64_t deadline = now_ms() + timeout_ms;
  auto remaining = [deadline]() {
    uint64_t now = now_ms();
    return now >= deadline ? 0 : static_cast<int32_t>(deadline - now);
  };
  platform_handle_t pipe = PLATFORM_INVALID_HANDLE;
  // The first attempt stands outside the loop, so even a timeout of 0 tries once.
  platform_ipc_result_t result = platform_pipe_connect(name, &pipe);
  while (result == PLATFORM_IPC_BUSY && remaining() > 0) {
    platform_sleep_ms(10);
    result = platform_pipe_connect(name, &pipe);
  }
  // Checked before the first byte is sent, so a request never goes to a process of another
  // ordinary user. The 0 accepts any process id.
  if (result == PLATFORM_IPC_OK) result = platform_pipe_check_peer(pipe, 0);
  if (result == PLATFORM_IPC_OK) {
    result = platform_pipe_send(pipe, request, request_size);
    // A message goes out whole or not at all, so after the wait the entire request can be sent
    // again without doubling any part.
    if (result == PLATFORM_IPC_WOULD_BLOCK && platform_wait_writable(pipe, remaining()) == PLATFORM_IPC_OK) {
      result = platform_pipe_send(pipe, request, request_size);
    }
    if (result == PLATFORM_IPC_WOULD_BLOCK) result = PLATFORM_IPC_TIMED_OUT;
  }
  if (result == PLATFORM_IPC_OK) {
    size_t ready = 0;
    result = platform_wait_readable(&pipe, 1, remaining(), &ready);
  }
  if (result == PLATFORM_IPC_OK) {
    // There is just one receive before the pipe is closed, so answer_size has to cover the whole
    // answer.
    result = platform_pipe_receive(pipe, answer, answer_size, answer_length);
    if (result == PLATFORM_IPC_WOULD_BLOCK) result = PLATFORM_IPC_TIMED_OUT;
  }
  platform_handle_close(&pipe);
  return result;
}

platform_ipc_result_t platform_pipe_send(platform_handle_t handle, const void* data, size_t size) {
  int fd = fd_of(handle);
  if (fd < 0 || (!data && size > 0)) return PLATFORM_IPC_INVALID;
  ssize_t sent;
  do {
    // Without MSG_NOSIGNAL, sending to a peer that has left would raise SIGPIPE, which by default
    // ends the process; this way it comes back as EPIPE.
    sent = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return static_cast<size_t>(sent) == size ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
  switch (errno) {
    case EAGAIN:
      return PLATFORM_IPC_WOULD_BLOCK;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return PLATFORM_IPC_CLOSED;
    default:
      return PLATFORM_IPC_ERROR;
  }
}

platform_ipc_result_t platform_pipe_receive(platform_handle_t handle, void* data, size_t size, size_t* length) {
  return platform_pipe_receive_chunk(handle, data, size, length, nullptr);
}

platform_ipc_result_t platform_pipe_receive_chunk(platform_handle_t handle, void* data, size_t size, size_t* length,
                                                  bool* more) {
  int fd = fd_of(handle);
  // A size of 0 is refused because no message could then make progress: each call would hand on
  // nothing and leave it queued.
  if (fd < 0 || !data || size == 0 || !length) return PLATFORM_IPC_INVALID;
  *length = 0;
  // Stays true on every return except one: a message handed on to its end with nothing behind it.
  if (more) *more = true;
  char none = 0;
  // A peer sending nothing but empty messages must not hold the caller here.
  for (uint32_t empties = 0; empties < kEmptyMessagesPerReceive;) {
    // One call copies the rest of the oldest message beyond what earlier
    // calls handed on and learns its whole length; the second entry peeks
    // past it only to tell whether another message waits behind.
    iovec chunk{data, size};
    mmsghdr peeked[2]{};
    peeked[0].msg_hdr.msg_iov = &chunk;
    peeked[0].msg_hdr.msg_iovlen = 1;
    // MSG_TRUNC makes msg_len the whole rest of the message, not just what fitted. For 250 bytes
    // read with size 100, three calls see 250, 150 and 50 left and hand on 100, 100 and 50; the
    // third takes the message off, which brings the peek offset back to 0.
    int count = recvmmsg(fd, peeked, 2, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT, nullptr);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return PLATFORM_IPC_WOULD_BLOCK;
      return errno == ECONNRESET || errno == ENOTCONN ? PLATFORM_IPC_CLOSED : PLATFORM_IPC_ERROR;
    }
    size_t left = peeked[0].msg_len;
    // Peeking marks an empty message as seen, and later peeks pass over a
    // seen one: an empty message that the look behind found (or the end
    // there) is taken off together with the oldest one, so none stays.
    bool empty_behind = count > 1 && peeked[1].msg_len == 0;
    if (left == 0) {
      // An empty message or the end; a peer that sent one and then left may
      // still have messages queued behind it.
      int queued = 0;
      // FIONREAD counts the bytes of all queued messages. If a peer sends an empty message and
      // then "abc" and leaves, it gives 3, so the empty one is taken off and the next round
      // delivers "abc" instead of reporting the end.
      bool queued_more = ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
      pollfd probe{fd, POLLRDHUP, 0};
      if (!queued_more && poll(&probe, 1, 0) > 0 && (probe.revents & (POLLRDHUP | POLLHUP))) {
        return PLATFORM_IPC_CLOSED;
      }
      recv(fd, &none, 0, MSG_DONTWAIT);  // an empty message carries nothing
      ++empties;
      if (empty_behind) {
        recv(fd, &none, 0, MSG_DONTWAIT);
        ++empties;
      }
      continue;
    }
    // Handed on whole: the message comes off. A longer one stays, the
    // kernel's peek offset past what was handed on.
    if (left <= size) {
      recv(fd, &none, 0, MSG_DONTWAIT);
      if (empty_behind) recv(fd, &none, 0, MSG_DONTWAIT);
      // The end of the connection also fills the second entry, so more is then true and the next
      // call reports CLOSED.
      if (more) *more = count > 1;
    }
    *length = left <= size ? left : size;
    return PLATFORM_IPC_OK;
  }
  return PLATFORM_IPC_WOULD_BLOCK;  // the rest stays queued and the handle readable
}

platform_ipc_result_t platform_pipe_peer(platform_handle_t handle, uint32_t* uid, uint32_t* pid) {
  int fd = fd_of(handle);
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  // The kernel fixes these credentials when the connection is made, or for the connecting side
  // when the listener called listen; they do not follow later changes in the peer.
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
    return PLATFORM_IPC_ERROR;
  }
  if (uid) *uid = static_cast<uint32_t>(credentials.uid);
  if (pid) *pid = static_cast<uint32_t>(credentials.pid);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_pipe_check_peer(platform_handle_t handle, uint32_t required_pid) {
  uint32_t uid = 0, pid = 0;
  // A peer that cannot be identified is refused like a wrong one.
  if (platform_pipe_peer(handle, &uid, &pid) != PLATFORM_IPC_OK) return PLATFORM_IPC_DENIED;
  // Besides the user's own processes, those of root are accepted.
  if (uid != static_cast<uint32_t>(geteuid()) && uid != 0) return PLATFORM_IPC_DENIED;
  if (required_pid != 0 && pid != required_pid) return PLATFORM_IPC_DENIED;
  return PLATFORM_IPC_OK;
}

uint32_t platform_process_id(void) { return static_cast<uint32_t>(getpid()); }

}  // extern "C"
