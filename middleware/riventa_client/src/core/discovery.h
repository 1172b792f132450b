/* Local discovery of legacy trackers that the library reaches without a
 * runtime: trackers that publish "OVREN-" pipes of their own (mask bit 8),
 * trackers named by the older local service on the pipe "ETDefaultPIPE" and a
 * network tracker at a configured address (bit 2), and a tracker listening on
 * the loopback address (bit 4). Each is reported as "ovren-qlp://" followed by
 * a name or "kuv-tcp://" followed by a host, synchronously on the calling
 * thread; nothing is kept between calls.
 *
 * The network tracker's address comes from the environment variable
 * OVREN_NETWORK_TRACKER_ADDRESS: a dotted-quad IPv4 address; unset or empty
 * means no probe, anything else is ignored with a debug line. */
#ifndef OVREN_CORE_DISCOVERY_H
#define OVREN_CORE_DISCOVERY_H

#include <stddef.h>
#include <stdint.h>

#include "logging/log_format.h"
#include "ovren/ovren.h"

#define DISCOVERY_NETWORK_TRACKER_VARIABLE "OVREN_NETWORK_TRACKER_ADDRESS"
#define DISCOVERY_SERVICE_PIPE "ETDefaultPIPE"
#define DISCOVERY_SERVICE_ANSWER_SIZE 4096u
#define DISCOVERY_SERVICE_NAME_SIZE 512u
#define DISCOVERY_URL_SIZE 256u
#define DISCOVERY_TCP_WAIT_MS 50u

typedef enum discovery_error_t { DISCOVERY_ERROR_NO_ERROR = 0, DISCOVERY_ERROR_INTERNAL = 1 } discovery_error_t;

/* Where discovery writes its lines. */
typedef struct discovery_log_t {
  void* log_context;
  void (*log_func)(void* log_context, ovren_log_level_t level, const char* text);
} discovery_log_t;

const char* discovery_error_string(discovery_error_t error);

/* Runs the pipe scan, the service query and the TCP probes in that order;
 * the first error stops the run (URLs reported so far stay reported) and is
 * logged once more under "discovery_enumerate_devices". */
discovery_error_t discovery_enumerate_devices(const discovery_log_t* log, ovren_url_receiver_t receiver,
                                              void* user_data, uint32_t mask);
discovery_error_t enumerate_OVRENprefixed_pipe_urls(const discovery_log_t* log, ovren_url_receiver_t receiver,
                                                    void* user_data, uint32_t mask);
discovery_error_t enumerate_ETDefaultPIPE_urls(const discovery_log_t* log, ovren_url_receiver_t receiver,
                                               void* user_data, uint32_t mask);
discovery_error_t enumerate_local_tcp_urls(const discovery_log_t* log, ovren_url_receiver_t receiver, void* user_data,
                                           uint32_t mask);

/* Reports the names of one service-pipe answer of received bytes (held in a
 * buffer of DISCOVERY_SERVICE_ANSWER_SIZE bytes): a kind other than 1 reports
 * nothing and succeeds; a size other than 8 + 512 x N, or an N whose names do
 * not fit the buffer, is an error. */
discovery_error_t discovery_report_service_answer(const discovery_log_t* log, const uint8_t* answer, size_t received,
                                                  ovren_url_receiver_t receiver, void* user_data);

/* The network tracker address of the environment, validated; empty when
 * there is none or it is not a dotted quad (a debug line then says so). */
void discovery_network_tracker_address(const discovery_log_t* log, char* out, size_t size);

#endif
