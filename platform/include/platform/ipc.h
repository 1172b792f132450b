/* Local message pipes, wake events, waits and sockets.
 *
 * A pipe is a Unix-domain message socket file in the pipe directory: the
 * directory named by OVREN_PIPE_DIR, else $XDG_RUNTIME_DIR/ovren-pipes, else
 * /tmp/ovren-pipes-<uid>. It is created with mode 0700 and refused when it is
 * a symbolic link, owned by another user or open to group or others. Every
 * descriptor is non-blocking and close-on-exec; every send suppresses
 * SIGPIPE. Descriptors are plain ints; PLATFORM_INVALID_FD marks none. */
#ifndef PLATFORM_IPC_H
#define PLATFORM_IPC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum platform_ipc_result_t {
  PLATFORM_IPC_OK = 0,
  PLATFORM_IPC_WOULD_BLOCK = 1,   /* nothing to do right now */
  PLATFORM_IPC_TIMED_OUT = 2,
  PLATFORM_IPC_CLOSED = 3,        /* the peer closed or the connection broke */
  PLATFORM_IPC_NOT_FOUND = 4,     /* no such pipe, or nobody listens on it */
  PLATFORM_IPC_BUSY = 5,          /* the pipe exists but has no free instance */
  PLATFORM_IPC_IN_USE = 6,        /* the name belongs to a live listener */
  PLATFORM_IPC_NAME_TOO_LONG = 7,
  PLATFORM_IPC_DENIED = 8,        /* unsafe directory, bad name or untrusted peer */
  PLATFORM_IPC_TOO_BIG = 9,       /* a datagram larger than the buffer was dropped */
  PLATFORM_IPC_INVALID = 10,      /* a null or bad argument */
  PLATFORM_IPC_ERROR = 11         /* any other system failure */
} platform_ipc_result_t;

#define PLATFORM_INVALID_FD (-1)

/* Room for a full socket path, terminating zero included. */
#define PLATFORM_PIPE_PATH_MAX 108

/* Closes a valid descriptor and marks it invalid; harmless when repeated. */
void platform_fd_close(int* fd);

/* ---- pipe directory ---- */

/* Writes the pipe directory's path, creating it when missing and checking
 * that it is safe to use. DENIED when it is not, NAME_TOO_LONG when size is
 * too small. */
platform_ipc_result_t platform_pipe_directory(char* out, size_t size);

/* The full path of a pipe name inside the pipe directory. Names holding a
 * '/' or consisting of dots only are DENIED. */
platform_ipc_result_t platform_pipe_path(const char* name, char* out, size_t size);

/* Calls visit for every pipe in the directory, in no particular order, until
 * it answers false. */
platform_ipc_result_t platform_pipe_list(bool (*visit)(const char* name, void* user), void* user);

/* Finds a pipe whose name equals name without regard to case and writes its
 * name as it is on disk. NOT_FOUND when there is none. */
platform_ipc_result_t platform_pipe_find(const char* name, char* found, size_t size);

/* ---- listening end of a pipe ---- */

typedef struct platform_pipe_listener_t {
  int fd;
  uint64_t device; /* identity of our socket file, so only ours is removed */
  uint64_t inode;
  char path[PLATFORM_PIPE_PATH_MAX];
} platform_pipe_listener_t;

/* Marks a listener as closed (all fields cleared, fd invalid). */
void platform_pipe_listener_init(platform_pipe_listener_t* listener);

/* Creates the pipe with mode 0600 and starts listening with room for
 * `instances` clients that are not yet accepted (at least 1). A socket file of
 * that name is replaced only when it is stale; a live listener's name gives
 * IN_USE. */
platform_ipc_result_t platform_pipe_listen(const char* name, uint32_t instances,
                                           platform_pipe_listener_t* listener);

/* What holds a pipe name in the directory. */
typedef enum platform_pipe_holder_t {
  PLATFORM_PIPE_HOLDER_NONE = 0,           /* nothing of that name */
  PLATFORM_PIPE_HOLDER_OWN_SOCKET = 1,     /* a socket file of this user */
  PLATFORM_PIPE_HOLDER_FOREIGN_SOCKET = 2, /* a socket file of another user */
  PLATFORM_PIPE_HOLDER_LINK = 3,           /* a symbolic link */
  PLATFORM_PIPE_HOLDER_FILE = 4            /* anything else: a plain file, a folder */
} platform_pipe_holder_t;

/* Tells what holds a name, for a listen that found it taken. */
platform_ipc_result_t platform_pipe_holder(const char* name, platform_pipe_holder_t* holder);

/* Changes the number of clients that may wait unaccepted (at least 1; a
 * listener that must take nobody is plugged by its owner instead). */
platform_ipc_result_t platform_pipe_set_instances(const platform_pipe_listener_t* listener, uint32_t instances);

/* Closes the listener and removes its socket file when it is still ours. */
void platform_pipe_listener_close(platform_pipe_listener_t* listener);

/* Takes one waiting client: OK with a connected descriptor, WOULD_BLOCK when
 * none waits. */
platform_ipc_result_t platform_pipe_accept(int listen_fd, int* out_fd);

/* ---- connecting end ---- */

/* One attempt to open a pipe for writing (falls back to a case-insensitive
 * match when the exact name does not exist): OK, BUSY, NOT_FOUND,
 * NAME_TOO_LONG, DENIED or ERROR. */
platform_ipc_result_t platform_pipe_connect(const char* name, int* out_fd);

/* Opens a pipe, waiting for a free instance while it is busy: at most
 * busy_waits waits of up to wait_ms each. */
platform_ipc_result_t platform_pipe_open(const char* name, uint32_t busy_waits, uint32_t wait_ms, int* out_fd);

/* Connects to the pipe, sends one message, receives one answer message of
 * at most answer_size bytes (a longer one is cut) and closes, all within
 * timeout_ms. The server must be the same user or root. */
platform_ipc_result_t platform_pipe_call(const char* name, const void* request, size_t request_size, void* answer,
                                         size_t answer_size, size_t* answer_length, uint32_t timeout_ms);

/* ---- messages on a connected pipe ---- */

/* Sends data as one message without waiting: OK, WOULD_BLOCK, CLOSED or
 * ERROR (also for a message larger than the system allows). */
platform_ipc_result_t platform_pipe_send(int fd, const void* data, size_t size);

/* Receives the next chunk of the oldest message without waiting: messages
 * are taken whole and handed on in pieces of at most `size` bytes, so a
 * message longer than the buffer arrives in consecutive calls. Empty messages
 * are passed over, at most 64 in one call. OK with the chunk's length,
 * WOULD_BLOCK (nothing now, or the empty ones ran out the call; the
 * descriptor then stays readable), CLOSED or ERROR. */
platform_ipc_result_t platform_pipe_receive(int fd, void* data, size_t size, size_t* length);

/* ---- peers ---- */

/* The user and process of a connected pipe's peer as the system recorded
 * them when the connection was made. */
platform_ipc_result_t platform_pipe_peer(int fd, uint32_t* uid, uint32_t* pid);

/* OK when the peer runs as this process's user or as root and, when
 * required_pid is not 0, is that very process; DENIED otherwise. */
platform_ipc_result_t platform_pipe_check_peer(int fd, uint32_t required_pid);

/* The id of the calling process. */
uint32_t platform_process_id(void);

/* ---- wake events: auto-reset, consumed by the wait that reports them ---- */

platform_ipc_result_t platform_event_create(int* out_fd);
platform_ipc_result_t platform_event_signal(int fd);
/* Clears the event; OK also when it was not signalled. */
platform_ipc_result_t platform_event_reset(int fd);

/* ---- one-shot timers: readable from their deadline until set again ---- */

platform_ipc_result_t platform_timer_create(int* out_fd);
/* Sets the deadline on the clock of platform_monotonic_us; 0 disarms. Either
 * clears an expiry that was not yet set again. */
platform_ipc_result_t platform_timer_set(int fd, uint64_t deadline_us);

/* ---- waiting ---- */

/* Waits until one of at most PLATFORM_WAIT_MAX descriptors is readable, hung
 * up or failed, at most timeout_ms (0 polls once, negative waits without
 * limit). OK with the smallest ready index, TIMED_OUT, INVALID (no or too
 * many descriptors) or ERROR. */
#define PLATFORM_WAIT_MAX 64
platform_ipc_result_t platform_wait_readable(const int* fds, size_t count, int32_t timeout_ms, size_t* ready);

/* Waits until a descriptor can take more data: OK, TIMED_OUT or ERROR. */
platform_ipc_result_t platform_wait_writable(int fd, int32_t timeout_ms);

/* A set of descriptors that is itself one descriptor, readable while any of
 * its members is. */
platform_ipc_result_t platform_fd_set_create(int* out_fd);
platform_ipc_result_t platform_fd_set_add(int set_fd, int fd);
platform_ipc_result_t platform_fd_set_remove(int set_fd, int fd);

/* ---- sockets ---- */

typedef enum platform_socket_type_t {
  PLATFORM_SOCKET_STREAM = 1,
  PLATFORM_SOCKET_DATAGRAM = 2
} platform_socket_type_t;

/* Starts a non-blocking IPv4 connection to host and port: OK (possibly still
 * in progress) or ERROR. */
platform_ipc_result_t platform_socket_connect(const char* host, const char* port, platform_socket_type_t type,
                                              int* out_fd);

/* The outcome of a connection that became writable: OK or ERROR. */
platform_ipc_result_t platform_socket_connect_result(int fd);

/* Sends what the socket takes now: OK with the count (possibly short),
 * WOULD_BLOCK, CLOSED or ERROR. */
platform_ipc_result_t platform_socket_send(int fd, const void* data, size_t size, size_t* sent);

/* Receives without waiting: OK with the count, WOULD_BLOCK, CLOSED (peer
 * closed or reset), TOO_BIG (a datagram over `size` bytes was dropped) or
 * ERROR. */
platform_ipc_result_t platform_socket_receive(int fd, platform_socket_type_t type, void* data, size_t size,
                                              size_t* length);

/* A loopback listener (stream) or bound socket (datagram) on port (0 picks
 * a free one, reported in bound_port). */
platform_ipc_result_t platform_socket_bind_loopback(uint16_t port, platform_socket_type_t type, int* out_fd,
                                                    uint16_t* bound_port);

/* Takes one waiting stream connection: OK, WOULD_BLOCK or ERROR. */
platform_ipc_result_t platform_socket_accept(int listen_fd, int* out_fd);

/* The address of a datagram's sender. */
typedef struct platform_socket_address_t {
  uint8_t bytes[28];
  uint32_t length;
} platform_socket_address_t;

/* Datagrams on a bound socket: as platform_socket_receive, and the sender. */
platform_ipc_result_t platform_socket_receive_from(int fd, void* data, size_t size, size_t* length,
                                                   platform_socket_address_t* from);
platform_ipc_result_t platform_socket_send_to(int fd, const void* data, size_t size,
                                              const platform_socket_address_t* to);

#ifdef __cplusplus
}
#endif

#endif
