// Non-blocking loopback and TCP/UDP sockets over Winsock 2.2.
#include "ipc_object.h"

#include <ws2tcpip.h>
#include <string.h>

#include "platform/clock.h"

// Opens, connects, binds and moves data over IPv4 sockets, handing them out as handles that the
// shared waits can watch. Each new socket goes through adopt, which makes it non-blocking and ties
// it to a Winsock event, so calls return a would-block result instead of sleeping. A stream
// connect therefore only starts here: the caller waits until the socket is writable, then asks for
// the connect result. Errors from Winsock are folded into a few result codes, with receive_error
// as the shared table for send and receive.
static_assert(sizeof(platform_socket_address_t::bytes) >= sizeof(sockaddr_in6), "room for a sender address");

namespace platform_win32 {
namespace {

INIT_ONCE g_winsock_once = INIT_ONCE_STATIC_INIT;
bool g_winsock_ready = false;

// Started once for the process and left running: sockets may live until exit.
BOOL CALLBACK start_winsock(PINIT_ONCE, PVOID, PVOID*) {
  WSADATA data;
  g_winsock_ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  // TRUE even when startup failed marks the one-time run as done, so a failure sticks and later
  // calls just read g_winsock_ready as false.
  return TRUE;
}

bool winsock() {
  // Threads that arrive together wait here until the first has finished, so the flag is set before
  // it is read.
  InitOnceExecuteOnce(&g_winsock_once, start_winsock, nullptr, nullptr);
  return g_winsock_ready;
}

int socket_kind(platform_socket_type_t type) { return type == PLATFORM_SOCKET_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM; }

// Small messages go out as written; held back for an acknowledgement the
// peer delays, a stream reaches it in clumps. Without it a stream is slower,
// not wrong, so a refusal is no failure.
void send_at_once(SOCKET s) {
  const BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
}

// What select says about one socket right now.
bool socket_ready(SOCKET s, bool writable) {
  // Winsock reports a failed non-blocking connect in the except set, not as writable. Without the
  // failed set, a wait for a refused connect would run to its time-out.
  fd_set wanted, failed;
  FD_ZERO(&wanted);
  FD_ZERO(&failed);
  FD_SET(s, &wanted);
  FD_SET(s, &failed);
  timeval none{0, 0};
  // Winsock ignores the first argument. The zero timeval makes this a poll, and the result is 1
  // when the socket is in either set, 0 when nothing has happened and -1 on failure.
  int rc = select(0, writable ? nullptr : &wanted, writable ? &wanted : nullptr, &failed, &none);
  return rc != 0;  // a failed select is reported, so the caller looks and learns
}

struct socket_object : ipc_object {
  socket_object() : ipc_object(ipc_kind::socket) {}
  ~socket_object() override {
    if (s != INVALID_SOCKET) closesocket(s);
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
  }
  HANDLE signal() const override { return event; }
  bool readable() override { return socket_ready(s, false); }
  // Called when the event woke a wait but nothing can be read, for instance after FD_WRITE. Unless
  // the event is reset, the next wait would return at once and the loop would spin.
  void settle() override { take_network_events(); }

  // Also resets the event; a failed connect leaves its error here.
  void take_network_events() {
    WSANETWORKEVENTS happened{};
    // Reading the record also clears it, so a connect failure is seen by one call only. That is
    // why it is copied into connect_error, which nothing here sets back to 0.
    if (WSAEnumNetworkEvents(s, event, &happened) == 0 && (happened.lNetworkEvents & FD_CONNECT) &&
        happened.iErrorCode[FD_CONNECT_BIT] != 0) {
      connect_error = happened.iErrorCode[FD_CONNECT_BIT];
    }
  }

  SOCKET s = INVALID_SOCKET;
  WSAEVENT event = WSA_INVALID_EVENT;
  int connect_error = 0;
};

socket_object* socket_of(platform_handle_t handle) { return object_as<socket_object>(handle, ipc_kind::socket); }

// Wraps a socket: non-blocking, with an event for every change a wait cares about.
platform_ipc_result_t adopt(SOCKET s, platform_handle_t* out) {
  auto* object = new socket_object;
  object->s = s;
  object->event = WSACreateEvent();
  if (object->event == WSA_INVALID_EVENT ||
      WSAEventSelect(s, object->event, FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE) != 0) {
    delete object;
    return PLATFORM_IPC_ERROR;
  }
  *out = handle_of(object);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t new_socket(platform_socket_type_t type, SOCKET* out) {
  if (!winsock()) return PLATFORM_IPC_ERROR;
  // Not inherited by child processes.
  SOCKET s = WSASocketW(AF_INET, socket_kind(type), 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return PLATFORM_IPC_ERROR;
  *out = s;
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t receive_error(int error) {
  switch (error) {
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
    case WSAETIMEDOUT:
      return PLATFORM_IPC_WOULD_BLOCK;
    case WSAEMSGSIZE:
      return PLATFORM_IPC_TOO_BIG;  // the system dropped the rest of the datagram
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAECONNREFUSED:
    case WSAESHUTDOWN:
      return PLATFORM_IPC_CLOSED;
    default:
      return PLATFORM_IPC_ERROR;
  }
}

// Call this straight after the receive, since it reads the thread's last Winsock error. Zero bytes
// mean the peer has finished sending on a stream, but on a datagram socket they are a valid empty
// message, returned as OK with length 0.
platform_ipc_result_t received(int got, platform_socket_type_t type, size_t* length) {
  if (got == SOCKET_ERROR) return receive_error(WSAGetLastError());
  if (got == 0 && type == PLATFORM_SOCKET_STREAM) return PLATFORM_IPC_CLOSED;
  *length = static_cast<size_t>(got);
  return PLATFORM_IPC_OK;
}

// Winsock takes lengths as int. A size of 3,000,000,000 becomes 2,147,483,647 rather than turning
// negative in the cast.
int clamp(size_t size) { return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size); }

}  // namespace

// Waits in rounds against one fixed start time: with a 100 ms limit and a wake after 30 ms that
// brought no room, the next round gets 70 ms. A limit of 0 checks once, and a negative one has no
// end.
platform_ipc_result_t socket_wait_writable(ipc_object* object, int32_t timeout_ms) {
  auto* socket = static_cast<socket_object*>(object);
  uint64_t start = platform_monotonic_us();
  for (;;) {
    // A failed connect also ends the wait with OK; platform_socket_connect_result is what tells
    // failure from success. Checking before sleeping matters because FD_WRITE is not signalled
    // again while the socket simply stays writable.
    if (socket->connect_error != 0 || socket_ready(socket->s, true)) return PLATFORM_IPC_OK;
    DWORD wait_ms = remaining_ms(timeout_ms, start);
    if (wait_ms == 0) return PLATFORM_IPC_TIMED_OUT;
    DWORD woke = WaitForSingleObject(socket->event, wait_ms);
    if (woke == WAIT_TIMEOUT) return PLATFORM_IPC_TIMED_OUT;
    if (woke != WAIT_OBJECT_0) return PLATFORM_IPC_ERROR;
    // Resets the event before the loop checks again, so a change that comes after this point sets
    // it anew and is not lost.
    socket->take_network_events();
  }
}

}  // namespace platform_win32

using namespace platform_win32;

extern "C" {

platform_ipc_result_t platform_socket_connect(const char* host, const char* port, platform_socket_type_t type,
                                              platform_handle_t* out) {
  if (!host || !port || !out) return PLATFORM_IPC_INVALID;
  // Name lookup needs Winsock running, and it comes before new_socket would have started it.
  if (!winsock()) return PLATFORM_IPC_ERROR;
  addrinfo hints{};
  // Matches the AF_INET socket made by new_socket; only the first address found is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = socket_kind(type);
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0 || !found) return PLATFORM_IPC_ERROR;
  SOCKET s = INVALID_SOCKET;
  platform_handle_t handle = PLATFORM_INVALID_HANDLE;
  platform_ipc_result_t result = new_socket(type, &s);
  if (result == PLATFORM_IPC_OK) {
    result = adopt(s, &handle);
    if (result != PLATFORM_IPC_OK) closesocket(s);
  }
  if (result == PLATFORM_IPC_OK && type == PLATFORM_SOCKET_STREAM) send_at_once(s);
  // The socket is adopted before this call so that the outcome of the connect reaches its event.
  // WSAEWOULDBLOCK is the normal answer for a stream whose handshake is under way, and the handle
  // is returned with that still pending.
  if (result == PLATFORM_IPC_OK && connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    // The object owns the socket by now, so closing the handle closes both, and *out is left
    // unwritten.
    platform_handle_close(&handle);
    result = PLATFORM_IPC_ERROR;
  }
  freeaddrinfo(found);
  if (result == PLATFORM_IPC_OK) *out = handle;
  return result;
}

// Ask after the socket has become writable: a connect still in progress has no error yet and also
// gives OK. Pending events are taken first, so a failure no wait has collected is still found.
platform_ipc_result_t platform_socket_connect_result(platform_handle_t handle) {
  socket_object* socket = socket_of(handle);
  if (!socket) return PLATFORM_IPC_ERROR;
  socket->take_network_events();
  int error = 0;
  int size = sizeof(error);
  if (socket->connect_error != 0 ||
      getsockopt(socket->s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0) {
    return PLATFORM_IPC_ERROR;
  }
  return PLATFORM_IPC_OK;
}

// A stream may take fewer bytes than offered, so the caller goes on from *sent. On failure *sent
// stays 0.
platform_ipc_result_t platform_socket_send(platform_handle_t handle, const void* data, size_t size, size_t* sent) {
  socket_object* socket = socket_of(handle);
  if (!socket || (!data && size > 0) || !sent) return PLATFORM_IPC_INVALID;
  *sent = 0;
  int rc = send(socket->s, static_cast<const char*>(data), clamp(size), 0);
  if (rc != SOCKET_ERROR) {
    *sent = static_cast<size_t>(rc);
    return PLATFORM_IPC_OK;
  }
  int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return PLATFORM_IPC_WOULD_BLOCK;
  platform_ipc_result_t result = receive_error(error);
  // Only a lost connection keeps its own code; other results from the receive table, such as too
  // big, become a plain error.
  return result == PLATFORM_IPC_CLOSED ? result : PLATFORM_IPC_ERROR;
}

platform_ipc_result_t platform_socket_receive(platform_handle_t handle, platform_socket_type_t type, void* data,
                                              size_t size, size_t* length) {
  socket_object* socket = socket_of(handle);
  if (!socket || !data || !length) return PLATFORM_IPC_INVALID;
  *length = 0;
  return received(recv(socket->s, static_cast<char*>(data), clamp(size), 0), type, length);
}

platform_ipc_result_t platform_socket_bind_loopback(uint16_t port, platform_socket_type_t type, platform_handle_t* out,
                                                    uint16_t* bound_port) {
  if (!out) return PLATFORM_IPC_INVALID;
  SOCKET s = INVALID_SOCKET;
  if (new_socket(type, &s) != PLATFORM_IPC_OK) return PLATFORM_IPC_ERROR;
  // Here an address reused by default could be taken over by another
  // program; exclusive use is the safe form of the same wish.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  // The order matters: listen needs a bound socket, and getsockname then overwrites address with
  // the port really in use. For port 0 the system picks one, and this is how the caller learns it.
  // Datagram sockets skip listen.
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      (type == PLATFORM_SOCKET_STREAM && listen(s, 16) != 0) ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Read before closesocket, which may replace the last error.
    int error = WSAGetLastError();
    closesocket(s);
    // WSAEACCES counts as in use because Windows can answer so when another socket holds the port
    // exclusively.
    return error == WSAEADDRINUSE || error == WSAEACCES ? PLATFORM_IPC_IN_USE : PLATFORM_IPC_ERROR;
  }
  platform_handle_t handle = PLATFORM_INVALID_HANDLE;
  if (adopt(s, &handle) != PLATFORM_IPC_OK) {
    closesocket(s);
    return PLATFORM_IPC_ERROR;
  }
  if (bound_port) *bound_port = ntohs(address.sin_port);
  *out = handle;
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_socket_accept(platform_handle_t listener, platform_handle_t* out) {
  socket_object* socket = socket_of(listener);
  if (!socket || !out) return PLATFORM_IPC_INVALID;
  for (;;) {
    SOCKET s = accept(socket->s, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      int error = WSAGetLastError();
      // The waiting peer gave up before it was accepted, or the call was interrupted; neither says
      // anything about the listener, so the next connection is tried.
      if (error == WSAECONNRESET || error == WSAEINTR) continue;
      return error == WSAEWOULDBLOCK ? PLATFORM_IPC_WOULD_BLOCK : PLATFORM_IPC_ERROR;
    }
    send_at_once(s);
    // An accepted socket inherits the listener's event selection; it gets its own.
    if (adopt(s, out) != PLATFORM_IPC_OK) {
      closesocket(s);
      return PLATFORM_IPC_ERROR;
    }
    return PLATFORM_IPC_OK;
  }
}

platform_ipc_result_t platform_socket_receive_from(platform_handle_t handle, void* data, size_t size, size_t* length,
                                                   platform_socket_address_t* from) {
  socket_object* socket = socket_of(handle);
  if (!socket || !data || !length || !from) return PLATFORM_IPC_INVALID;
  *length = 0;
  memset(from, 0, sizeof(*from));
  int address_size = sizeof(from->bytes);
  int got = recvfrom(socket->s, static_cast<char*>(data), clamp(size), 0, reinterpret_cast<sockaddr*>(from->bytes),
                     &address_size);
  // A failed receive leaves length 0, which platform_socket_send_to refuses, so such an address
  // cannot be used for a reply. That includes a datagram too big for the buffer.
  from->length = got != SOCKET_ERROR ? static_cast<uint32_t>(address_size) : 0;
  return received(got, PLATFORM_SOCKET_DATAGRAM, length);
}

platform_ipc_result_t platform_socket_send_to(platform_handle_t handle, const void* data, size_t size,
                                              const platform_socket_address_t* to) {
  socket_object* socket = socket_of(handle);
  if (!socket || (!data && size > 0) || !to || to->length == 0) return PLATFORM_IPC_INVALID;
  int rc = sendto(socket->s, static_cast<const char*>(data), clamp(size), 0,
                  reinterpret_cast<const sockaddr*>(to->bytes), static_cast<int>(to->length));
  // A datagram goes out whole or not at all, so a count below size is an error, not progress to
  // continue from.
  if (rc != SOCKET_ERROR) return static_cast<size_t>(rc) == size ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
  return WSAGetLastError() == WSAEWOULDBLOCK ? PLATFORM_IPC_WOULD_BLOCK : PLATFORM_IPC_ERROR;
}

}  // extern "C"
