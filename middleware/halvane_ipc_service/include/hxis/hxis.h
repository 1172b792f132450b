/* The runtime service: an HXP server inside the caller's process around one
 * platform module. For every device the module reports it opens a command,
 * a subscription and a time-sync endpoint; an HXP client connects to them as
 * it would to an external runtime.
 *
 * Embedded mode (hxis_create_embedded) starts no thread: the caller pumps the
 * service with hxis_embedded_process (requests in, answers out) and
 * hxis_embedded_process_subscriptions (packages out) from its own threads,
 * never from two at once. Its command endpoint is "hxp-embedded://" + the
 * device's unique id and carries messages by reference; only clients of the
 * own process are accepted.
 *
 * Threaded mode (hxis_create) runs a client thread between hxis_start and
 * hxis_stop, three send threads and one command thread per device, serves
 * "ovren-hxp://" + the device's unique id with serialized frames, and reports
 * usage events through the embedder's table.
 *
 * No function throws; every result is an HXIS_ERROR. */
#ifndef HXIS_HXIS_H
#define HXIS_HXIS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "logging/log_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The platform module's record (its own header gives it in full). */
typedef struct platmod_t platmod_t;

typedef uint32_t HXIS_ERROR;
enum {
  HXIS_ERROR_NO_ERROR = 0,
  HXIS_ERROR_INVALID_PARAMETER = 1, /* a required pointer was null */
  HXIS_ERROR_ALLOCATION_FAILED = 2, /* the service record could not be allocated */
  HXIS_ERROR_INTERNAL = 3           /* anything else */
};

/* The service record; opaque, made only by the create functions, freed only
 * by hxis_destroy. */
typedef struct hxis_t hxis_t;

/* Log levels of the service's lines: 0 error, 1 warning, 2 information,
 * 3 debug. */
typedef void (*hxis_log_func_t)(void* log_context, uint32_t level, const char* text);

/* The embedder's log record, copied by the service. A null log_func logs
 * nothing. reserved is not read. log_context goes back to log_func; in
 * threaded mode, when not null, it must point to the embedder's log object
 * (hxis_log_object_t below). */
typedef struct hxis_custom_log_t {
  hxis_log_func_t log_func;
  void* reserved;
  void* log_context;
} hxis_custom_log_t;

/* The structured-log context the service hands to the codec and the
 * transport: {function; zero; name "hxis" or "hxp"; the service}. */
typedef logging_custom_log_t hxis_log_context_t;

/* Usage events of threaded mode. The client key is a client's handle as
 * counter << 32 | index; the functions may be called from several threads. */
typedef struct hxis_usage_table_t {
  void* context;
  void (*connected)(void* context, uint64_t client_key, const char* device_url, const char* process_name);
  void (*disconnected)(void* context, uint64_t client_key);
  void (*client_report)(void* context, uint64_t client_key, const char* event_key, const char* value);
  void (*device_report)(void* context, const char* event_key, const char* value);
  int32_t report_interval; /* seconds between two head-pose diagnostics reports */
} hxis_usage_table_t;

/* One entry of a log-file list: name, then the file's data and its size. */
typedef struct hxis_log_file_t {
  char name[256];
  const void* data;
  uint64_t size;
} hxis_log_file_t;

typedef struct hxis_log_file_list_t {
  uint32_t count;
  const hxis_log_file_t* entries;
} hxis_log_file_list_t;

/* Takes an embedder's log-file list; the list, its entries and their data
 * are valid only during the call. */
typedef void (*hxis_log_files_receiver_t)(const hxis_log_file_list_t* list, void* receiver_context);

/* The embedder's log object of threaded mode. When the platform module asks
 * for the embedder's log files, the service calls list_log_files (when not
 * null) with the object itself, a receiver and its context;
 * list_log_files calls that receiver once, before it returns, with its
 * files. Without a list function the answer is an empty list. */
typedef struct hxis_log_object_t {
  void* context; /* the embedder's own; not read by the service */
  void (*list_log_files)(struct hxis_log_object_t* log_object, hxis_log_files_receiver_t receiver,
                         void* receiver_context);
} hxis_log_object_t;

/* ---- Embedded mode ---- */

/* Builds a service around module (not owned; the caller destroys it after
 * the service) and starts the module, whose devices are made by the first
 * hxis_embedded_process. logger and allocator are copied. On failure *out is
 * null once the module's API version has matched. */
HXIS_ERROR hxis_create_embedded(hxis_t** out, platmod_t* module, const hxis_custom_log_t* logger,
                                const ovren_custom_alloc_t* allocator);

/* One pump step: device-list changes, request execution, the transport
 * (waiting at most 200 ms for something to do), request execution again,
 * then the command and time-sync answers. */
void hxis_embedded_process(hxis_t* service);

/* Sends the stream packages and notifications the module callbacks queued. */
void hxis_embedded_process_subscriptions(hxis_t* service);

/* Resets every device, stops the module, ends the service's threads and
 * frees everything the service made. */
HXIS_ERROR hxis_destroy(hxis_t* service);

/* ---- Threaded mode ---- */

/* Builds a threaded service on the process heap around module; usage may be
 * null (no usage events). The send threads run from here to hxis_destroy. */
HXIS_ERROR hxis_create(hxis_t** out, platmod_t* module, const hxis_custom_log_t* logger,
                       const hxis_usage_table_t* usage);

/* Threaded: starts the client thread. Embedded: runs the client loop on the
 * calling thread until hxis_stop. */
HXIS_ERROR hxis_start(hxis_t* service);

/* Ends the client loop and joins its thread when there is one. Not from the
 * client thread itself. */
HXIS_ERROR hxis_stop(hxis_t* service);

/* Descriptor of the endpoint named name; this platform has none, so *out_fd
 * is always -1 (a command-request name still restarts the endpoints). */
HXIS_ERROR hxis_get_fd(hxis_t* service, const char* name, int32_t* out_fd);
HXIS_ERROR hxis_release_fd(hxis_t* service, int32_t fd);

/* Calls function with each device's command URL, newest device first. */
HXIS_ERROR hxis_enumerate_device_urls(hxis_t* service, void (*function)(const char* command_url, void* user),
                                      void* user);

/* True when name ends in "_command_request" and holds it only there. */
bool hxis_is_command_request_name(const char* name);

/* "HXIS_ERROR_NO_ERROR" .. "HXIS_ERROR_INTERNAL", else a fallback text in a
 * per-thread buffer. */
const char* hxis_error_string(HXIS_ERROR error);

#ifdef __cplusplus
}
#endif

#endif
