/* Message transport: client and server connections by URL over pairs of
 * one-way message pipes or loopback sockets, the connection handshakes of the
 * legacy tracker, services and runtime protocols, wake events and one wait
 * over up to 64 objects.
 *
 * Every object lives in caller memory of at least the stated size, aligned
 * for a pointer (misaligned memory is refused with
 * TRANSPORT_ERROR_INVALID_PARAMETER). The transport allocates nothing, starts
 * no thread and takes no lock: one owner thread uses each object at a time.
 * It keeps a copy of the caller's log record and writes one line only: when
 * a server finds its name taken by something it must not replace. Time
 * limits are microseconds and are used in whole milliseconds. */
#ifndef TRANSPORT_TRANSPORT_H
#define TRANSPORT_TRANSPORT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "logging/log_format.h"
#include "platform/clock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum transport_error_t {
  TRANSPORT_ERROR_NO_ERROR = 0,
  TRANSPORT_ERROR_INTERNAL = 1,
  TRANSPORT_ERROR_TIMED_OUT = 2,
  TRANSPORT_ERROR_INVALID_PARAMETER = 3,
  TRANSPORT_ERROR_CONNECTION_FAILED = 4,
  TRANSPORT_ERROR_BUFFER_TOO_SMALL = 5,
  TRANSPORT_ERROR_OPERATION_ABORTED = 6
} transport_error_t;

/* The value's name ("TRANSPORT_ERROR_NO_ERROR" ...); other values give
 * "Undefined transport error (0x%x)." in a 64-character buffer of the calling
 * thread, valid until its next such text. */
const char* transport_error_string(uint32_t error);

/* ---- sizes of the caller memory ---- */

#define TRANSPORT_CLIENT_MIN_SIZE 4376u
#define TRANSPORT_EVENT_MIN_SIZE 56u
#define TRANSPORT_SERVER_HEAD_SIZE 456u
#define TRANSPORT_SERVER_PER_CLIENT_SIZE 4236u
#define TRANSPORT_SERVER_MIN_SIZE(max_clients) \
  ((size_t)(max_clients) * (size_t)TRANSPORT_SERVER_PER_CLIENT_SIZE + (size_t)TRANSPORT_SERVER_HEAD_SIZE)

/* At most this many operating-system objects in one transport_wait. */
#define TRANSPORT_WAIT_MAX_OBJECTS 64u

/* ---- service kinds (they pick the TCP port and are checked by servers) ---- */

#define TRANSPORT_SERVICE_LEGACY_DATA 1u      /* TCP "4455", stream */
#define TRANSPORT_SERVICE_LEGACY_TIME_SYNC 3u /* TCP "4457", datagram */
#define TRANSPORT_SERVICE_LEGACY_OTHER 4u     /* TCP "4459", stream */
#define TRANSPORT_SERVICE_RVSP_COMMAND 10001u
#define TRANSPORT_SERVICE_RVSP_SUBSCRIPTION 10002u
#define TRANSPORT_SERVICE_RVSP_OTHER_3 10003u
#define TRANSPORT_SERVICE_RVSP_OTHER_4 10004u
#define TRANSPORT_SERVICE_HXP_COMMAND 20001u      /* TCP "4453", stream */
#define TRANSPORT_SERVICE_HXP_SUBSCRIPTION 20002u /* TCP "4454", stream */
#define TRANSPORT_SERVICE_HXP_TIME_SYNC 20003u

/* Pipe name prefixes of the runtime and of legacy trackers. */
#define TRANSPORT_HXP_PIPE_PREFIX "OVRENHXP-"
#define TRANSPORT_QLP_PIPE_PREFIX "OVREN-"

/* Replaces the TCP port of a service kind for this process (tests run their
 * peers on free ports); port 0 restores the default. INVALID_PARAMETER for a
 * kind that has no TCP port. */
transport_error_t transport_set_tcp_port(uint32_t service_kind, uint16_t port);
/* The TCP port a service kind uses in this process (its override, else the
 * default); 0 for a kind that has no TCP port. */
uint16_t transport_get_tcp_port(uint32_t service_kind);

/* Puts a clock in place of the system's for the transport's time limits in
 * this process: the waits for a busy pipe, the handshake limits and the
 * retries of a server whose name is taken, and the window of its refusal
 * lines (waits on the operating system's objects keep real time). The record
 * is not copied: it must live until the clock is replaced; null restores the
 * system's. Tests step it so that these limits run out at once. */
void transport_set_clock(const platform_clock_t* clock);

/* ---- objects and wait objects ---- */

typedef struct transport_client_t transport_client_t;
typedef struct transport_server_t transport_server_t;
typedef struct transport_event_t transport_event_t;

#define TRANSPORT_WAIT_OBJECT_EVENT 0u
#define TRANSPORT_WAIT_OBJECT_CLIENT 1u
#define TRANSPORT_WAIT_OBJECT_SERVER 2u

/* {kind; the object}; every object embeds its own. */
typedef struct transport_wait_object_t {
  uint32_t kind;
  void* object;
} transport_wait_object_t;

/* ---- handshake items and the byte cursor ---- */

/* Keys of the items a client's handshake callback receives: the services
 * handshake hands {0, client id}; the runtime handshake {0, client id},
 * {1, subscription URL}, {2, time-synchronisation URL}. */
#define TRANSPORT_HANDSHAKE_KEY_CLIENT_ID 0u
#define TRANSPORT_HANDSHAKE_KEY_SUBSCRIPTION_URL 1u
#define TRANSPORT_HANDSHAKE_KEY_TIME_SYNC_URL 2u

/* One handshake item (16 bytes: the key, then the value at byte 8). String
 * values are valid only during the callback that receives them. */
typedef struct transport_handshake_data_t {
  uint32_t key;
  union {
    uint32_t u32;
    const char* string;
  } value;
} transport_handshake_data_t;

/* A cursor over a caller buffer for building and parsing handshake messages:
 * u32 values little-endian, strings with their terminating zero. */
typedef struct transport_message_t {
  uint8_t* buffer;
  size_t capacity;
  size_t position;
} transport_message_t;

void transport_message_init(transport_message_t* message, void* buffer, size_t capacity);
bool transport_message_write_u32(transport_message_t* message, uint32_t value);
bool transport_message_write_string(transport_message_t* message, const char* text);
/* Sets *value to 0 first; false when four bytes do not remain. */
bool transport_message_read_u32(transport_message_t* message, uint32_t* value);
/* Sets *text to null first; false when no terminated text remains. The text
 * stays in the buffer. */
bool transport_message_read_string(transport_message_t* message, const char** text);

/* ---- callbacks ---- */

/* Called before every slice of at most 5 ms of a wait while connecting. */
typedef void (*transport_idle_callback_t)(void* user);

/* Receives the server's handshake answer before connect returns. */
typedef void (*transport_handshake_callback_t)(const transport_handshake_data_t* items, uint32_t count, void* user);

/* Receives one chunk (at most 4096 bytes, valid during the call); false stops
 * the receive with TRANSPORT_ERROR_OPERATION_ABORTED. */
typedef bool (*transport_data_callback_t)(const void* data, size_t size, void* user);

/* ---- client ---- */

/* Connects by URL:
 *   "ovren-qlp://" rest      pipes to "OVREN-"+rest when such a pipe exists,
 *                            else to rest; legacy tracker handshake
 *   "kuv-tcp://" host        TCP (datagram for kind 3) to host and the kind's
 *                            port; no handshake
 *   "ovren-rvsp://" rest,
 *   "ovren-mwsp://" rest     pipes to rest; services handshake (one item)
 *   "ovren-hxp://" rest      pipes to "OVRENHXP-"+rest when such a pipe
 *                            exists, else to rest; runtime handshake
 *   "hxp-internal://" rest,
 *   "hxp-embedded://" rest   pipes to rest; runtime handshake; the server must
 *                            be this very process
 *   "ovren-vaz-hxp://" rest  pipes to rest; runtime handshake
 * Pipe names consist of letters, digits, '.', '_' and '-'. Memory of at
 * least TRANSPORT_CLIENT_MIN_SIZE bytes. On success *out_client is the
 * memory; a client whose handshake failed is stored there too, with the
 * handshake's error, and must be destroyed by the caller. */
transport_error_t transport_client_connect(transport_client_t** out_client, const char* url, uint32_t service_kind,
                                           uint64_t timeout_us, transport_handshake_callback_t handshake_callback,
                                           void* handshake_user, transport_idle_callback_t idle_callback,
                                           void* idle_user, void* memory, size_t memory_size,
                                           const logging_custom_log_t* log);

/* What connect checks of a URL before it opens anything: NO_ERROR for a
 * socket URL and for a pipe URL whose names are made of the characters above,
 * are not dots alone and fit the system's pipe names with the client's own
 * pipe; else the error connect would return (INVALID_PARAMETER, INTERNAL). */
transport_error_t transport_client_check_url(const char* url);

/* Closes pipes or socket; a second call does nothing. */
transport_error_t transport_client_destroy(transport_client_t* client);

transport_wait_object_t* transport_client_wait_object(transport_client_t* client);

/* Pipes: writes of at most 4096 bytes, each one message, each waited for at
 * most timeout_us / 1000 ms. Sockets: sends until every byte is out or the
 * time limit has passed. */
transport_error_t transport_client_send(transport_client_t* client, const void* data, size_t size, uint64_t timeout_us);

/* Hands the chunks that have arrived to the callback without waiting, at
 * most 64 in one call so that a peer that never pauses cannot hold its owner:
 * NO_ERROR when nothing more is pending or the call's share is handed on (the
 * wait object then stays ready), OPERATION_ABORTED when the callback answered
 * false, CONNECTION_FAILED when the connection broke. */
transport_error_t transport_client_receive(transport_client_t* client, transport_data_callback_t callback, void* user);

/* The process at the other end (the server process of a pipe connection, as
 * the system recorded it). INVALID_PARAMETER for null arguments,
 * CONNECTION_FAILED when the client has no pipe connection. */
transport_error_t transport_client_peer_process_id(transport_client_t* client, uint32_t* process_id);

/* ---- waiting ---- */

/* Waits until any object is ready, at most timeout_us / 1000 ms (under
 * 1000 µs polls once). NO_ERROR with *index the array position of the first
 * ready object in array order; TIMED_OUT; INVALID_PARAMETER for a null array,
 * a null or unknown object or more than 64 objects; INTERNAL otherwise (a
 * count of 0 included). A wake event that is reported is consumed. */
transport_error_t transport_wait(transport_wait_object_t* const* objects, uint32_t count, uint64_t timeout_us,
                                 uint32_t* index);

/* As transport_wait, and on NO_ERROR and TIMED_OUT every client that the
 * wait found with nothing to read (no data, no hang-up) is noted as empty:
 * its next receive returns NO_ERROR at once without asking the system, as a
 * message that came after the wait keeps the next wait from waiting. The
 * note lasts for that one receive; any other wait on the client clears it,
 * and a send by a server of this process since the wait voids it, so that
 * a server on the receiving thread is never missed. Meant for a loop that
 * waits and then receives on each of its objects. */
transport_error_t transport_wait_noting(transport_wait_object_t* const* objects, uint32_t count, uint64_t timeout_us,
                                        uint32_t* index);

/* Waits until the client's connection is readable (NO_ERROR, or what
 * transport_wait reports of a peer that is gone) or the clock reaches
 * deadline_us (TIMED_OUT, also when it already has), in waits of at most
 * slice_us, with the idle callback, when not null, before each. A null clock
 * is the system's. INVALID_PARAMETER for a null client. */
transport_error_t transport_client_wait_until(transport_client_t* client, const platform_clock_t* clock,
                                              uint64_t deadline_us, uint64_t slice_us, transport_idle_callback_t idle,
                                              void* idle_user);

/* ---- wake events: auto-reset, created non-signalled ---- */

transport_error_t transport_event_create(transport_event_t** out_event, void* memory, size_t memory_size,
                                         const logging_custom_log_t* log);
transport_error_t transport_event_destroy(transport_event_t* event);
transport_error_t transport_event_signal(transport_event_t* event);
transport_error_t transport_event_reset(transport_event_t* event);
transport_wait_object_t* transport_event_wait_object(transport_event_t* event);

/* ---- server ---- */

#define TRANSPORT_SERVER_EVENT_DATA 0u
#define TRANSPORT_SERVER_EVENT_CONNECTED 1u
#define TRANSPORT_SERVER_EVENT_DISCONNECTED 2u
#define TRANSPORT_SERVER_EVENT_HANDSHAKE 3u

/* What a server reports to its owner. Data bytes are valid only during the
 * callback. */
typedef struct transport_server_event_t {
  uint32_t type;
  union {
    struct {
      const void* data;
      uint64_t size;
      uint32_t client_id;
    } data;
    struct {
      uint32_t client_id;
      uint32_t process_id;
      uint32_t service_kind;
    } connected;
    struct {
      uint32_t client_id;
    } disconnected;
    struct {
      uint32_t client_id;
      uint32_t step; /* 0, 1 or 2 */
    } handshake;
  } u;
} transport_server_event_t;

/* The owner's event callback. For HANDSHAKE events item is the answer for
 * the step, preset to 0 (step 0, value.u32) or "" (steps 1 and 2,
 * value.string, copied right after the call); false refuses the client. For
 * the other events item is null and the answer is not used. */
typedef bool (*transport_server_event_callback_t)(const transport_server_event_t* event,
                                                  transport_handshake_data_t* item, void* user);

/* Opens an endpoint for at most max_clients clients (a name held by a live
 * listener, a socket of another user, a link or a file is not taken over:
 * the pump retries it as it retries a slot that cannot listen, and the log
 * says once, as "The endpoint's name is taken" with the name and the
 * holder's kind):
 *   "ovren-rvsp://" name, "ovren-mwsp://" name   services handshake on name
 *   "ovren-hxp://" name                          runtime handshake on
 *                                                "OVRENHXP-"+name
 *   "hxp-internal://" name, "hxp-embedded://" name
 *                                                runtime handshake on name;
 *                                                only this process may connect
 *                                                (others are turned away at
 *                                                their accept)
 *   "ovren-vaz-hxp://" name                      runtime handshake on name
 * Memory of at least TRANSPORT_SERVER_MIN_SIZE(max_clients) bytes. The
 * service kind is not used. */
transport_error_t transport_server_create(transport_server_t** out_server, const char* url, uint32_t service_kind,
                                          int32_t max_clients, void* memory, size_t memory_size,
                                          const logging_custom_log_t* log);

/* Sets how long a client may take from its accept to the end of its
 * handshake (default 1 s; under 1 ms restores the default). One that takes
 * longer, idle or stopped halfway, is refused without an event and its slot
 * listens again; the wait object becomes ready when that time is up.
 * INVALID_PARAMETER for a null server. */
transport_error_t transport_server_set_handshake_timeout(transport_server_t* server, uint64_t timeout_us);

/* Sets the least time between two lines about refused peers (a client of
 * another user, or of another process at an endpoint for this process
 * alone; default 1 s): the first refusal writes a line with the peer's user
 * and process ids, those within the time after it are counted, and the next
 * line gives the count. 0 writes a line for each. INVALID_PARAMETER for a
 * null server. */
transport_error_t transport_server_set_refusal_log_interval(transport_server_t* server, uint64_t interval_us);

/* Closes every client and the listener; reports no events. */
transport_error_t transport_server_destroy(transport_server_t* server);

transport_wait_object_t* transport_server_wait_object(transport_server_t* server);

/* Runs the endpoint's pending work on the calling thread (accepts clients,
 * runs handshakes, reads data) and reports it to the callback. Each slot has
 * a share of at most 64 steps (chunks, accepts) per call, so that every
 * client is served and the call ends; what is left keeps the wait object
 * ready. */
transport_error_t transport_server_process(transport_server_t* server, transport_server_event_callback_t callback,
                                           void* user);

/* Writes to one connected client in messages of at most 4096 bytes, each
 * waited for up to timeout_us / 1000 ms at most three times. */
transport_error_t transport_server_send(transport_server_t* server, const void* data, uint64_t size, uint32_t client_id,
                                        int64_t timeout_us);

/* Closes a client's pipes, frees its slot and listens on it again; raises no
 * event. */
transport_error_t transport_server_disconnect_client(transport_server_t* server, uint32_t client_id);

/* Endpoint descriptors are not offered: both answer INTERNAL. */
transport_error_t transport_server_get_fd(transport_server_t* server, const char* name, int32_t* fd);
transport_error_t transport_server_release_fd(transport_server_t* server, int32_t fd);

#ifdef __cplusplus
}
#endif

#endif
