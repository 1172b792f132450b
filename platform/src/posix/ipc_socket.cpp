/*
 * Opens, accepts and drives IPv4 sockets, handing descriptors out as platform handles and turning
 * errno into a small set of results. The sockets are non-blocking, so a transfer or accept that
 * cannot proceed says PLATFORM_IPC_WOULD_BLOCK and the caller waits before trying again. A client
 * connects, waits for writable, then asks for the connect result; a server binds to loopback and,
 * for streams, accepts. Both receive paths end in one helper that judges the byte count, and the
 * sender address of a datagram can be handed back to answer it.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ipc.h"
#include "posix/handle.h"

// recvfrom writes the sender's address straight into bytes, so the array has room even for the
// larger IPv6 form.
static_assert(sizeof(platform_socket_address_t::bytes) >= sizeof(sockaddr_in6), "room for a sender address");

namespace {

int socket_kind(platform_socket_type_t type) { return type == PLATFORM_SOCKET_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM; }

// Small messages go out as written; held back for an acknowledgement the
// peer delays, a stream reaches it in clumps. Without it a stream is slower,
// not wrong, so a refusal is no failure.
void send_at_once(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

platform_ipc_result_t receive_error(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
    case EINPROGRESS:
    case EMSGSIZE:
    case ETIMEDOUT:
      return PLATFORM_IPC_WOULD_BLOCK;
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case ECONNREFUSED:
    case EPIPE:
      return PLATFORM_IPC_CLOSED;
    default:
      return PLATFORM_IPC_ERROR;
  }
}

// Reads errno, so it must run right after the receive call. A count of 0 means the peer closed a
// stream, but is a valid empty datagram. A 1500-byte datagram read into 1000 bytes gives
// PLATFORM_IPC_TOO_BIG with *length left at the caller's 0, and its tail is lost.
platform_ipc_result_t received(ssize_t got, platform_socket_type_t type, size_t size, size_t* length) {
  if (got < 0) return receive_error(errno);
  if (got == 0 && type == PLATFORM_SOCKET_STREAM) return PLATFORM_IPC_CLOSED;
  // Datagrams are read with MSG_TRUNC, so got is the datagram's real size.
  if (static_cast<size_t>(got) > size) return PLATFORM_IPC_TOO_BIG;
  *length = static_cast<size_t>(got);
  return PLATFORM_IPC_OK;
}

}  // namespace

using posix::fd_of;
using posix::handle_of;

extern "C" {

// PLATFORM_IPC_OK may mean only that the connect has started; wait for writable, then ask
// platform_socket_connect_result. The name lookup itself can block, and only the first address
// found is tried.
platform_ipc_result_t platform_socket_connect(const char* host, const char* port, platform_socket_type_t type,
                                              platform_handle_t* out) {
  if (!host || !port || !out) return PLATFORM_IPC_INVALID;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = socket_kind(type);
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0 || !found) return PLATFORM_IPC_ERROR;
  int fd = socket(AF_INET, socket_kind(type) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(found);
    return PLATFORM_IPC_ERROR;
  }
  if (type == PLATFORM_SOCKET_STREAM) send_at_once(fd);
  int rc;
  do {
    rc = connect(fd, found->ai_addr, found->ai_addrlen);
  } while (rc != 0 && errno == EINTR);
  // freeaddrinfo may change errno, so the connect error is kept first; the list had to live until
  // connect had read the address.
  int error = errno;
  freeaddrinfo(found);
  if (rc != 0 && error != EINPROGRESS) {
    close(fd);
    return PLATFORM_IPC_ERROR;
  }
  *out = handle_of(fd);
  return PLATFORM_IPC_OK;
}

// Ask once the socket is writable: while the connect is still under way SO_ERROR is 0 and reads as
// success. Reading it also clears it, so a failure is told once.
platform_ipc_result_t platform_socket_connect_result(platform_handle_t handle) {
  int fd = fd_of(handle);
  int error = 0;
  socklen_t size = sizeof(error);
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return PLATFORM_IPC_ERROR;
  return error == 0 ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
}

// A stream may take only part: with 1000 bytes offered and 600 taken, the result is
// PLATFORM_IPC_OK and *sent is 600, and the caller sends the rest.
platform_ipc_result_t platform_socket_send(platform_handle_t handle, const void* data, size_t size, size_t* sent) {
  int fd = fd_of(handle);
  if (fd < 0 || (!data && size > 0) || !sent) return PLATFORM_IPC_INVALID;
  *sent = 0;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t rc = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (rc >= 0) {
      *sent = static_cast<size_t>(rc);
      return PLATFORM_IPC_OK;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return PLATFORM_IPC_WOULD_BLOCK;
    return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == ECONNREFUSED ? PLATFORM_IPC_CLOSED
                                                                                               : PLATFORM_IPC_ERROR;
  }
}

platform_ipc_result_t platform_socket_receive(platform_handle_t handle, platform_socket_type_t type, void* data,
                                              size_t size, size_t* length) {
  int fd = fd_of(handle);
  if (fd < 0 || !data || !length) return PLATFORM_IPC_INVALID;
  *length = 0;
  // On a TCP stream MSG_TRUNC would throw the bytes away instead of storing them, so type must
  // match the socket.
  int flags = MSG_DONTWAIT | (type == PLATFORM_SOCKET_DATAGRAM ? MSG_TRUNC : 0);
  return received(recv(fd, data, size, flags), type, size, length);
}

platform_ipc_result_t platform_socket_bind_loopback(uint16_t port, platform_socket_type_t type, platform_handle_t* out,
                                                    uint16_t* bound_port) {
  if (!out) return PLATFORM_IPC_INVALID;
  int fd = socket(AF_INET, socket_kind(type) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return PLATFORM_IPC_ERROR;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // Port 0 lets the kernel choose, so getsockname comes after bind and overwrites address with the
  // port really taken.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      (type == PLATFORM_SOCKET_STREAM && listen(fd, 16) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return errno == EADDRINUSE ? PLATFORM_IPC_IN_USE : PLATFORM_IPC_ERROR;
  }
  if (bound_port) *bound_port = ntohs(address.sin_port);
  *out = handle_of(fd);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_socket_accept(platform_handle_t listener, platform_handle_t* out) {
  int listen_fd = fd_of(listener);
  if (listen_fd < 0 || !out) return PLATFORM_IPC_INVALID;
  for (;;) {
    // Linux does not pass the listener's non-blocking and close-on-exec flags on, so they are
    // asked for again.
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      send_at_once(fd);
      *out = handle_of(fd);
      return PLATFORM_IPC_OK;
    }
    // ECONNABORTED concerns one peer that gave up while queued; another may be waiting behind it.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return errno == EAGAIN ? PLATFORM_IPC_WOULD_BLOCK : PLATFORM_IPC_ERROR;
  }
}

platform_ipc_result_t platform_socket_receive_from(platform_handle_t handle, void* data, size_t size, size_t* length,
                                                   platform_socket_address_t* from) {
  int fd = fd_of(handle);
  if (fd < 0 || !data || !length || !from) return PLATFORM_IPC_INVALID;
  *length = 0;
  memset(from, 0, sizeof(*from));
  socklen_t address_size = sizeof(from->bytes);
  ssize_t got =
      recvfrom(fd, data, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(from->bytes), &address_size);
  // The kernel has replaced the room in address_size with the address's length. A 0 after a
  // failure makes platform_socket_send_to refuse the address.
  from->length = got >= 0 ? address_size : 0;
  return received(got, PLATFORM_SOCKET_DATAGRAM, size, length);
}

platform_ipc_result_t platform_socket_send_to(platform_handle_t handle, const void* data, size_t size,
                                              const platform_socket_address_t* to) {
  int fd = fd_of(handle);
  if (fd < 0 || (!data && size > 0) || !to || to->length == 0) return PLATFORM_IPC_INVALID;
  for (;;) {
    ssize_t rc =
        sendto(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(to->bytes), to->length);
    if (rc >= 0) return static_cast<size_t>(rc) == size ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? PLATFORM_IPC_WOULD_BLOCK : PLATFORM_IPC_ERROR;
  }
}

}  // extern "C"
