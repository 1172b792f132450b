/* Local message pipes, wake events, timers, waits and sockets.
 *
 * A pipe is a named, message-mode, one-way channel that only this user (and
 * the system's administrators) may open. Every object here is reached through
 * a handle of our own type: it never blocks the caller except in the calls
 * that say they wait, it is not inherited by child processes, and sending on
 * a broken connection reports CLOSED instead of stopping the process. A handle
 * is "readable" when a wait on it returns at once: a pipe or socket with data
 * or a hang-up, a listener with a client to accept, a signalled event, an
 * expired timer, a wait set with a readable member.
 *
 * On POSIX: a pipe is a message socket file in the pipe directory, the folder
 * named by OVREN_PIPE_DIR, else $XDG_RUNTIME_DIR/ovren-pipes, else
 * /tmp/ovren-pipes-<uid>, created private to this user and refused when it is
 * a symbolic link, owned by another user or open to others. On Windows: a
 * pipe lives in the "\\.\pipe\" namespace with an access list of the local
 * system, the administrators and the creating account, and refuses remote
 * clients; while OVREN_PIPE_DIR is set, every name gets a prefix made from
 * its value ("\\.\pipe\ovren-" and 8 hexadecimal digits, then "\\"), so
 * that tests with directories of their own never meet. */
#ifndef PLATFORM_IPC_H
#define PLATFORM_IPC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/clock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum platform_ipc_result_t {
  PLATFORM_IPC_OK = 0,
  PLATFORM_IPC_WOULD_BLOCK = 1, /* nothing to do right now */
  PLATFORM_IPC_TIMED_OUT = 2,
  PLATFORM_IPC_CLOSED = 3,    /* the peer closed or the connection broke */
  PLATFORM_IPC_NOT_FOUND = 4, /* no such pipe, or nobody listens on it */
  PLATFORM_IPC_BUSY = 5,      /* the pipe exists but has no free instance */
  PLATFORM_IPC_IN_USE = 6,    /* the name belongs to a live listener */
  PLATFORM_IPC_NAME_TOO_LONG = 7,
  PLATFORM_IPC_DENIED = 8,   /* unsafe directory, bad name or untrusted peer */
  PLATFORM_IPC_TOO_BIG = 9,  /* a datagram larger than the buffer was dropped */
  PLATFORM_IPC_INVALID = 10, /* a null or bad argument */
  PLATFORM_IPC_ERROR = 11    /* any other system failure */
} platform_ipc_result_t;

/* A pipe, event, timer, wait set or socket: a value of the back end's
 * choosing (a descriptor, a system handle or an object of its own) that
 * callers only store, compare with PLATFORM_INVALID_HANDLE and pass back. */
typedef intptr_t platform_handle_t;
#define PLATFORM_INVALID_HANDLE ((platform_handle_t)-1)

/* Room for a pipe's full name as the system knows it (the pipe directory or
 * namespace in front of the pipe name), terminating zero included. */
#define PLATFORM_PIPE_PATH_MAX 108

/* Closes a valid handle and marks it invalid; harmless when repeated. */
void platform_handle_close(platform_handle_t* handle);

/* ---- pipe directory ---- */

/* Writes the place where pipes are named, checked safe to use: on POSIX the
 * pipe directory (created when missing), on Windows "\\.\pipe" or the
 * prefix above without its last "\\". DENIED when it is not safe,
 * NAME_TOO_LONG when size is too small. */
platform_ipc_result_t platform_pipe_directory(char* out, size_t size);

/* The full system name of a pipe name (the place above, a separator, the
 * name). Names holding a '/' or consisting of dots only are DENIED;
 * NAME_TOO_LONG when it does not fit in size bytes. */
platform_ipc_result_t platform_pipe_path(const char* name, char* out, size_t size);

/* Calls visit with the name of every existing pipe, in no particular order,
 * until it answers false. */
platform_ipc_result_t platform_pipe_list(bool (*visit)(const char* name, void* user), void* user);

/* Finds a pipe whose name equals name without regard to case and writes its
 * name as the system lists it. NOT_FOUND when there is none. Where pipes
 * cannot be listed, the system is asked for that one name, and the name is
 * written as given. */
platform_ipc_result_t platform_pipe_find(const char* name, char* found, size_t size);

/* True when this program runs under Wine, which cannot list the pipe
 * namespace, so that the tests of a listing can say why they stand aside. */
bool platform_running_under_wine(void);

/* ---- listening end of a pipe ---- */

/* A listening pipe. The handle is readable while a client waits to be
 * accepted. The identity is the back end's own record of the pipe it made
 * (so that it only ever removes its own and can open further instances);
 * callers copy the whole listener and never look inside. */
#define PLATFORM_PIPE_IDENTITY_WORDS 20
typedef struct platform_pipe_listener_t {
  platform_handle_t handle;
  uint64_t identity[PLATFORM_PIPE_IDENTITY_WORDS];
} platform_pipe_listener_t;

/* Marks a listener as closed (identity cleared, handle invalid). */
void platform_pipe_listener_init(platform_pipe_listener_t* listener);

/* Creates the pipe, open to this user alone, and starts listening with room
 * for `instances` clients that are not yet accepted (at least 1). A leftover
 * pipe of that name that nobody listens on any more is replaced; a live
 * listener's name, or one held by anything else, gives IN_USE. */
platform_ipc_result_t platform_pipe_listen(const char* name, uint32_t instances, platform_pipe_listener_t* listener);

/* What holds a pipe name. */
typedef enum platform_pipe_holder_t {
  PLATFORM_PIPE_HOLDER_NONE = 0,         /* nothing of that name */
  PLATFORM_PIPE_HOLDER_OWN_PIPE = 1,     /* a pipe of this user */
  PLATFORM_PIPE_HOLDER_FOREIGN_PIPE = 2, /* a pipe of another user */
  PLATFORM_PIPE_HOLDER_LINK = 3,         /* a symbolic link (POSIX only) */
  PLATFORM_PIPE_HOLDER_FILE = 4          /* anything else: a plain file, a folder */
} platform_pipe_holder_t;

/* Tells what holds a name, for a listen that found it taken. */
platform_ipc_result_t platform_pipe_holder(const char* name, platform_pipe_holder_t* holder);

/* Changes the number of clients that may wait unaccepted (at least 1; a
 * listener that must take nobody is plugged by its owner instead: while its
 * places are held, a further connect finds the pipe BUSY). */
platform_ipc_result_t platform_pipe_set_instances(const platform_pipe_listener_t* listener, uint32_t instances);

/* Closes the listener and removes its pipe when the name is still ours;
 * clients already accepted stay connected. */
void platform_pipe_listener_close(platform_pipe_listener_t* listener);

/* Takes one waiting client: OK with a connected handle to read its
 * messages, WOULD_BLOCK when none waits. */
platform_ipc_result_t platform_pipe_accept(platform_handle_t listener, platform_handle_t* out);

/* ---- connecting end ---- */

/* One attempt to open a pipe for writing (falls back to a case-insensitive
 * match when the exact name does not exist): OK, BUSY, NOT_FOUND,
 * NAME_TOO_LONG, DENIED or ERROR. */
platform_ipc_result_t platform_pipe_connect(const char* name, platform_handle_t* out);

/* Opens a pipe, waiting for a free instance while it is busy: at most
 * busy_waits waits of up to wait_ms each. */
platform_ipc_result_t platform_pipe_open(const char* name, uint32_t busy_waits, uint32_t wait_ms,
                                         platform_handle_t* out);

/* As platform_pipe_open, the waits kept on the given clock: with a clock it
 * looks again every 10 ms of that clock; null is platform_pipe_open. */
platform_ipc_result_t platform_pipe_open_on(const char* name, uint32_t busy_waits, uint32_t wait_ms,
                                            const platform_clock_t* clock, platform_handle_t* out);

/* Connects to the pipe, sends one message, receives one answer message of
 * at most answer_size bytes (a longer one is cut) and closes, all within
 * timeout_ms. The server must be the same user or root. */
platform_ipc_result_t platform_pipe_call(const char* name, const void* request, size_t request_size, void* answer,
                                         size_t answer_size, size_t* answer_length, uint32_t timeout_ms);

/* ---- messages on a connected pipe ---- */

/* Sends data as one message without waiting: OK, WOULD_BLOCK, CLOSED or
 * ERROR (also for a message larger than the system allows). */
platform_ipc_result_t platform_pipe_send(platform_handle_t handle, const void* data, size_t size);

/* Receives the next chunk of the oldest message without waiting: messages
 * are taken whole and handed on in pieces of at most `size` bytes, so a
 * message longer than the buffer arrives in consecutive calls. Empty messages
 * are passed over, at most 64 in one call. OK with the chunk's length,
 * WOULD_BLOCK (nothing now, or the empty ones ran out the call; the
 * handle then stays readable), CLOSED or ERROR. */
platform_ipc_result_t platform_pipe_receive(platform_handle_t handle, void* data, size_t size, size_t* length);

/* As platform_pipe_receive; on OK *more is false when nothing else (neither
 * another message nor the rest of this one) was waiting as the chunk was
 * taken, so that the caller can go back to its wait without asking again.
 * The answer may be true when nothing is left. */
platform_ipc_result_t platform_pipe_receive_chunk(platform_handle_t handle, void* data, size_t size, size_t* length,
                                                  bool* more);

/* ---- peers ---- */

/* The user and process of a connected pipe's peer as the system recorded
 * them when the connection was made (the user as the back end numbers
 * users; platform_pipe_check_peer is the one judge of it). */
platform_ipc_result_t platform_pipe_peer(platform_handle_t handle, uint32_t* uid, uint32_t* pid);

/* OK when the peer runs as this process's user or as the system (root) and,
 * when required_pid is not 0, is that very process; DENIED otherwise. */
platform_ipc_result_t platform_pipe_check_peer(platform_handle_t handle, uint32_t required_pid);

/* The id of the calling process. */
uint32_t platform_process_id(void);

/* ---- wake events: auto-reset, consumed by the wait that reports them ---- */

/* A new event, not signalled. */
platform_ipc_result_t platform_event_create(platform_handle_t* out);
/* Makes the event readable until a wait reports it or it is reset. */
platform_ipc_result_t platform_event_signal(platform_handle_t event);
/* Clears the event; OK also when it was not signalled. */
platform_ipc_result_t platform_event_reset(platform_handle_t event);

/* ---- one-shot timers: readable from their deadline until set again ---- */

/* A new timer, disarmed. */
platform_ipc_result_t platform_timer_create(platform_handle_t* out);
/* Sets the deadline on the clock of platform_monotonic_us; 0 disarms. Either
 * clears an expiry that was not yet set again. */
platform_ipc_result_t platform_timer_set(platform_handle_t timer, uint64_t deadline_us);

/* ---- waiting ---- */

/* Waits until one of at most PLATFORM_WAIT_MAX handles is readable, hung
 * up or failed, at most timeout_ms (0 polls once, negative waits without
 * limit). OK with the smallest ready index, TIMED_OUT, INVALID (no or too
 * many handles) or ERROR. A reported event is consumed; any other handle
 * stays readable until its data is taken. */
#define PLATFORM_WAIT_MAX 64
platform_ipc_result_t platform_wait_readable(const platform_handle_t* handles, size_t count, int32_t timeout_ms,
                                             size_t* ready);

/* As platform_wait_readable; on OK and TIMED_OUT *idle also gets bit i set
 * for each handle i that the wait found neither readable, hung up nor
 * failed (a back end that cannot tell leaves the bit clear), so that its
 * owner need not ask the handle again before the next wait. */
platform_ipc_result_t platform_wait_readable_noting(const platform_handle_t* handles, size_t count, int32_t timeout_ms,
                                                    size_t* ready, uint64_t* idle);

/* Waits until a pipe or socket can take more data (or a connection in
 * progress has its outcome): OK, TIMED_OUT or ERROR. */
platform_ipc_result_t platform_wait_writable(platform_handle_t handle, int32_t timeout_ms);

/* A wait set: a set of handles that is itself one handle, readable while
 * any of its members is (waiting on it consumes no member's readiness but an
 * event's). Members are added and removed by the set's owner; a handle is
 * removed from every set before it is closed. */
platform_ipc_result_t platform_wait_set_create(platform_handle_t* out);
platform_ipc_result_t platform_wait_set_add(platform_handle_t set, platform_handle_t member);
platform_ipc_result_t platform_wait_set_remove(platform_handle_t set, platform_handle_t member);
/* Writes the members of a set that are readable now, at most room of them,
 * and their count, without waiting, so that its owner need not try the
 * others; with room members written, more may be ready. Like a wait on the
 * set it consumes no member's readiness but an event's. OK or INVALID. */
platform_ipc_result_t platform_wait_set_ready(platform_handle_t set, platform_handle_t* ready, size_t room,
                                              size_t* count);

/* ---- sockets ---- */

typedef enum platform_socket_type_t { PLATFORM_SOCKET_STREAM = 1, PLATFORM_SOCKET_DATAGRAM = 2 } platform_socket_type_t;

/* Starts a non-blocking IPv4 connection to host and port: OK (possibly still
 * in progress) or ERROR. Stream sockets, connected or accepted, send each
 * write at once rather than hold it to join a later one. */
platform_ipc_result_t platform_socket_connect(const char* host, const char* port, platform_socket_type_t type,
                                              platform_handle_t* out);

/* The outcome of a connection that became writable: OK or ERROR. */
platform_ipc_result_t platform_socket_connect_result(platform_handle_t socket);

/* Sends what the socket takes now: OK with the count (possibly short),
 * WOULD_BLOCK, CLOSED or ERROR. */
platform_ipc_result_t platform_socket_send(platform_handle_t socket, const void* data, size_t size, size_t* sent);

/* Receives without waiting: OK with the count, WOULD_BLOCK, CLOSED (peer
 * closed or reset), TOO_BIG (a datagram over `size` bytes was dropped) or
 * ERROR. */
platform_ipc_result_t platform_socket_receive(platform_handle_t socket, platform_socket_type_t type, void* data,
                                              size_t size, size_t* length);

/* A loopback listener (stream) or bound socket (datagram) on port (0 picks
 * a free one, reported in bound_port). */
platform_ipc_result_t platform_socket_bind_loopback(uint16_t port, platform_socket_type_t type, platform_handle_t* out,
                                                    uint16_t* bound_port);

/* Takes one waiting stream connection: OK, WOULD_BLOCK or ERROR. */
platform_ipc_result_t platform_socket_accept(platform_handle_t listener, platform_handle_t* out);

/* The address of a datagram's sender, as the system wrote it. */
typedef struct platform_socket_address_t {
  uint8_t bytes[28];
  uint32_t length;
} platform_socket_address_t;

/* Datagrams on a bound socket: as platform_socket_receive, and the sender. */
platform_ipc_result_t platform_socket_receive_from(platform_handle_t socket, void* data, size_t size, size_t* length,
                                                   platform_socket_address_t* from);
platform_ipc_result_t platform_socket_send_to(platform_handle_t socket, const void* data, size_t size,
                                              const platform_socket_address_t* to);

#ifdef __cplusplus
}
#endif

#endif
