// The services client: one connection (a command and a subscription pipe
// pair) to the local services process, with synchronous request/answer
// exchanges over it.
#ifndef MWC_RVSP_SERVICES_H
#define MWC_RVSP_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "platform/clock.h"
#include "rvsp/ovren_middleware.h"
#include "rvsp/rvsp.h"
#include "sif/sif.h"
#include "transport/transport.h"

#define RVSP_SERVICES_URL "ovren-rvsp://riventaservices"
#define RVSP_SERVICES_CLIENT_NAME_SIZE 256
#define RVSP_SERVICES_CONTEXT_AREA 512
#define RVSP_SERVICES_SIF_AREA 664
#define RVSP_SERVICES_TRANSPORT_AREA 4740

/* Capability flags of the last initialize answer. */
#define RVSP_SERVICES_CAPABILITY_DISPLAY_INFO 0
#define RVSP_SERVICES_CAPABILITY_COUNT 3

static_assert(RVSP_CONTEXT_SIZE <= RVSP_SERVICES_CONTEXT_AREA, "the context fits its area");
static_assert(SIF_CONTEXT_SIZE(2, 0, 0) <= RVSP_SERVICES_SIF_AREA, "the sif context fits its area");
static_assert(TRANSPORT_CLIENT_MIN_SIZE <= RVSP_SERVICES_TRANSPORT_AREA, "a transport fits its area");

typedef struct rvsp_services_t {
  rvsp_custom_log_t log;
  rvsp_allocator_t allocator; /* the object itself is freed through it */
  char client_name[RVSP_SERVICES_CLIENT_NAME_SIZE];
  rvsp_context_t* rvsp;
  alignas(8) unsigned char rvsp_memory[RVSP_SERVICES_CONTEXT_AREA];
  rvsp_allocator_t rvsp_allocator;
  sif_context* sif;
  alignas(8) unsigned char sif_memory[RVSP_SERVICES_SIF_AREA];
  sif_mutex* command_lock;
  sif_mutex* subscription_lock;
  uint32_t request_counter;
  transport_client_t* command;
  alignas(8) unsigned char command_memory[RVSP_SERVICES_TRANSPORT_AREA];
  transport_client_t* subscription;
  alignas(8) unsigned char subscription_memory[RVSP_SERVICES_TRANSPORT_AREA];
  bool capabilities[RVSP_SERVICES_CAPABILITY_COUNT];
} rvsp_services_t;

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates and connects a services object (client_name may be null); both
 * records are copied. */
ovren_middleware_error_t rvsp_services_create(const rvsp_custom_log_t* log, const rvsp_allocator_t* allocator,
                                              const char* client_name, rvsp_services_t** out);

/* Closes and frees the object; null is accepted. Always NO_ERROR. */
ovren_middleware_error_t rvsp_services_destroy(rvsp_services_t* services);

/* Asks over a short-lived second connection that names the device. */
ovren_middleware_error_t rvsp_services_get_display_info(rvsp_services_t* services, const char* device_name,
                                                        ovren_middleware_display_info_t* output);

ovren_middleware_error_t rvsp_services_send_statistics(rvsp_services_t* services,
                                                       const ovren_middleware_statistics_t* statistics);

/* Drops both connections and connects again; the request numbers go on. */
ovren_middleware_error_t rvsp_services_reconnect(rvsp_services_t* services);

/* The time limits of every services object: each connection's handshake and
 * each request's wait for its answer (1 s and 3 s). Process-wide, so that
 * tests can shorten them. */
typedef struct rvsp_services_limits_t {
  uint64_t connect_timeout_us;
  uint64_t answer_timeout_us;
} rvsp_services_limits_t;

/* Replaces the limits; null, or a zero member, restores the default. */
void rvsp_services_set_limits(const rvsp_services_limits_t* limits);
rvsp_services_limits_t rvsp_services_get_limits(void);

/* Puts a clock in place of the system's for every request's wait for its
 * answer, in this process (the handshake limit is the transport's and keeps
 * real time). The record is not copied: it must live until it is replaced;
 * null restores the system's. Tests step it so that the limit runs out at
 * once. */
void rvsp_services_set_clock(const platform_clock_t* clock);

/* Logs "Error: <name of error>" at level 0 with the tag "MWC-RVSP". */
void mwc_log_error(const rvsp_custom_log_t* log, ovren_middleware_error_t error, const char* file, const char* function,
                   int line);

#ifdef __cplusplus
}
#endif

#define MWC_LOG_ERROR(log, error) mwc_log_error((log), (error), __FILE_NAME__, __func__, __LINE__)

#endif
