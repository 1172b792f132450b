/*
 * Talks to the local services process over a command and a subscription connection. connect()
 * opens both, takes a client id from the subscription's handshake and sends it in an initialize
 * request, whose answer fills the capability flags. Requests go through run_request, which numbers
 * and sends them; wait_for_response then reads until on_response meets that number, an error
 * occurs or time runs out. A display query uses a second, short-lived services object, since the
 * device name is given at connection time. The time limits and the clock are shared by all
 * services objects.
 */
#include "rvsp_services.h"

#include <string.h>

#include <atomic>

#include "logging/log_format.h"
#include "platform/text.h"
#include "rvsp/rvsp_display_adapter.h"

namespace {

constexpr uint32_t kCommandKind = TRANSPORT_SERVICE_RVSP_COMMAND;
constexpr uint32_t kSubscriptionKind = TRANSPORT_SERVICE_RVSP_SUBSCRIPTION;
// Times are in microseconds: one second to connect, 20 ms to send, waits in slices of 50 ms, and
// three seconds for an answer.
constexpr uint64_t kConnectTimeoutUs = 1000000;
constexpr uint64_t kSendTimeoutUs = 20000;
constexpr uint64_t kWaitSliceUs = 50000;
constexpr uint64_t kAnswerTimeoutUs = 3000000;
// Preset before the handshake, so that a handshake without an id can be told from one that brought
// an id.
constexpr uint32_t kNoClientId = 0xFFFFFFFFu;

// The limits are independent numbers that order no other data, so relaxed loads and stores are
// enough for them.
std::atomic<uint64_t> g_connect_timeout_us{kConnectTimeoutUs};
std::atomic<uint64_t> g_answer_timeout_us{kAnswerTimeoutUs};
// Null selects the system's clock.
std::atomic<const platform_clock_t*> g_clock{nullptr};

// The send callback returns nothing, so it leaves the transport's result here for run_request to
// read afterwards.
struct forwarding_context {
  rvsp_services_t* services;
  uint32_t send_result;
};

// Lives for one receive call. What output points to follows from expected: the capability flags
// for initialize, the display record for a display query, and null for statistics.
struct response_context {
  rvsp_services_t* services;
  uint32_t request_number;
  rvsp_operation_type_t expected;  // the answer kind of the waiting request
  void* output;
  // Set once the awaited number arrives, even if that answer carries an error.
  bool responded;
  ovren_middleware_error_t result;
};

// Errors without a counterpart of their own, including values unknown to this code, become
// INTERNAL.
ovren_middleware_error_t op_error_to_middleware_error(rvsp_op_error_t error) {
  switch (error) {
    case RVSP_OP_ERROR_NO_ERROR:
      return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
    case RVSP_OP_ERROR_NOT_SUPPORTED:
    case RVSP_OP_ERROR_UNKNOWN_OPERATION:
      return OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED;
    case RVSP_OP_ERROR_CONNECTION_FAILED:
      return OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED;
    case RVSP_OP_ERROR_ALREADY_SUBSCRIBED:
      return OVREN_MIDDLEWARE_ERROR_ALREADY_SUBSCRIBED;
    case RVSP_OP_ERROR_NOT_SUBSCRIBED:
      return OVREN_MIDDLEWARE_ERROR_NOT_SUBSCRIBED;
    case RVSP_OP_ERROR_OPERATION_FAILED:
      return OVREN_MIDDLEWARE_ERROR_OPERATION_FAILED;
    default:
      return OVREN_MIDDLEWARE_ERROR_INTERNAL;
  }
}

// Given to the request writers as their output callback; the message leaves on the command
// connection.
void send_data(const void* data, size_t size, void* user) {
  auto* forwarding = static_cast<forwarding_context*>(user);
  if (size == 0) {
    forwarding->send_result = TRANSPORT_ERROR_INVALID_PARAMETER;
    return;
  }
  forwarding->send_result = transport_client_send(forwarding->services->command, data, size, kSendTimeoutUs);
}

// Leaves the caller's preset value alone when no item carries a client id; connect() relies on
// that.
void on_handshake(const transport_handshake_data_t* items, uint32_t count, void* user) {
  if (user == nullptr || items == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].key == TRANSPORT_HANDSHAKE_KEY_CLIENT_ID) *static_cast<uint32_t*>(user) = items[i].value.u32;
  }
}

// An answer numbered before the awaited request belongs to an earlier request
// that gave up waiting for it.
bool is_earlier(uint32_t number, uint32_t awaited) { return static_cast<int32_t>(awaited - number) > 0; }

void on_response(const rvsp_message_t* message, void* user) {
  auto* context = static_cast<response_context*>(user);
  // The first error is kept; a later message in the same read cannot replace it.
  if (context->result != OVREN_MIDDLEWARE_ERROR_NO_ERROR) return;
  if (message->request_number != context->request_number) {
    // A late answer is dropped without a trace and the wait goes on. A number not yet sent means
    // the two sides are out of step, so the request fails.
    if (!is_earlier(message->request_number, context->request_number)) {
      context->result = OVREN_MIDDLEWARE_ERROR_INTERNAL;
    }
    return;
  }
  context->responded = true;
  const rvsp_operation_type_t type = message->operation_type;
  // An answer meant for another kind of request must not touch this one's output.
  if ((type == RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE || type == RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO ||
       type == RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS) &&
      type != context->expected) {
    context->result = OVREN_MIDDLEWARE_ERROR_INTERNAL;
    return;
  }
  switch (type) {
    // The service did not recognise the request, which the caller sees as a missing feature.
    case RVSP_OPERATION_TYPE_INVALID_OPERATION:
      context->result = OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED;
      break;
    case RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE: {
      const rvsp_response_initialize_t& answer = message->operation.response_initialize;
      context->result = op_error_to_middleware_error(answer.error);
      // Output is the capabilities array that connect() passes in, so these three positions must
      // agree with the RVSP_SERVICES_CAPABILITY_ indexes used to read it. A value other than 1
      // counts as absent.
      bool* flags = static_cast<bool*>(context->output);
      flags[0] = answer.capabilities.capability_2 == 1;
      flags[1] = answer.capabilities.capability_8 == 1;
      flags[2] = answer.capabilities.capability_13 == 1;
      break;
    }
    case RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO: {
      const rvsp_response_get_display_info_t& answer = message->operation.response_get_display_info;
      context->result = op_error_to_middleware_error(answer.error);
      // Leaves before the first write, so a failed query does not disturb the caller's record.
      if (context->result != OVREN_MIDDLEWARE_ERROR_NO_ERROR) break;
      auto* output = static_cast<ovren_middleware_display_info_t*>(context->output);
      // The service names a monitor, but callers get the adapter that drives it. The lookup writes
      // the name just on a match, and the sizes follow after it, so no match leaves the whole
      // record untouched.
      if (!rvsp_find_display_adapter(output->display_device_name, sizeof(output->display_device_name),
                                     answer.display_name)) {
        context->result = OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE;
        break;
      }
      output->width_mm = answer.width;
      output->height_mm = answer.height;
      break;
    }
    case RVSP_OPERATION_TYPE_RESPONSE_LIST_DEVICES:
      context->result = OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED;
      break;
    case RVSP_OPERATION_TYPE_RESPONSE_NOTIFY_STREAM_STATUS:
      break;
    case RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS:
      context->result = op_error_to_middleware_error(message->operation.response_send_statistics.error);
      break;
    default:
      context->result = OVREN_MIDDLEWARE_ERROR_INTERNAL;
      break;
  }
}

// Returns true just while the message is incomplete. Parsing calls on_response, which fills the
// context before the checks below read it.
bool on_data_response(const void* data, size_t size, void* user) {
  auto* context = static_cast<response_context*>(user);
  const rvsp_error_t parsed = rvsp_parse_message(context->services->rvsp, data, size, on_response, context);
  if (parsed == RVSP_ERROR_NEED_MORE_DATA) return true;
  // An error already set by on_response is more exact than a parse failure, so it is kept and not
  // logged here.
  if (context->result != OVREN_MIDDLEWARE_ERROR_NO_ERROR || parsed == RVSP_ERROR_NO_ERROR) return false;
  MWC_LOG_ERROR(&context->services->log, OVREN_MIDDLEWARE_ERROR_INTERNAL);
  context->result = OVREN_MIDDLEWARE_ERROR_INTERNAL;
  return false;
}

// The system's clock is kept by waiting on the connection itself; a replaced
// clock only by looking and then letting that clock's time pass.
transport_error_t wait_slice(transport_wait_object_t* object, const platform_clock_t* clock) {
  // Returns early when data arrives; otherwise the caller gets control back after 50 ms to look at
  // its deadline.
  if (clock == nullptr) return transport_wait(&object, 1, kWaitSliceUs, nullptr);
  const transport_error_t waited = transport_wait(&object, 1, 0, nullptr);
  // Time passes on the replaced clock just when nothing was ready, so waiting data is read without
  // moving that clock.
  if (waited == TRANSPORT_ERROR_TIMED_OUT) platform_clock_wait_us(clock, kWaitSliceUs);
  return waited;
}

// Collects the answer over as many reads as it takes, until the deadline.
ovren_middleware_error_t wait_for_response(rvsp_services_t* services, uint32_t request_number,
                                           rvsp_operation_type_t expected, void* output, uint64_t timeout_us) {
  // Loaded once, so the deadline and the later comparisons use the same clock even if it is
  // replaced during the wait.
  const platform_clock_t* clock = g_clock.load();
  const uint64_t deadline = platform_clock_now_us(clock) + timeout_us;
  bool done = false;
  for (;;) {
    // Tested before the deadline, so an answer that arrived in the last slice still counts.
    if (done) return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
    // A timeout of zero would mean no deadline. The deadline is looked at between slices, so a
    // wait can overrun by about one slice: a slice begun at 2.99 s of 3 s may end near 3.04 s.
    if (timeout_us > 0 && platform_clock_now_us(clock) >= deadline) {
      return OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED;
    }
    const transport_error_t waited = wait_slice(transport_client_wait_object(services->command), clock);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    if (waited != TRANSPORT_ERROR_NO_ERROR) return OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED;
    // Fresh for each read. A read that brought just a late answer leaves responded false, and the
    // loop waits again.
    response_context context{services, request_number, expected, output, false, OVREN_MIDDLEWARE_ERROR_NO_ERROR};
    const transport_error_t received = transport_client_receive(services->command, on_data_response, &context);
    // An aborted receive is no failure by itself; the context tells how the read went.
    if (received != TRANSPORT_ERROR_NO_ERROR && received != TRANSPORT_ERROR_OPERATION_ABORTED) {
      return OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED;
    }
    if (context.result != OVREN_MIDDLEWARE_ERROR_NO_ERROR) return context.result;
    done = context.responded;
  }
}

// One request: number, writer, send result, then the wait for its answer.
template <typename Writer>
ovren_middleware_error_t run_request(rvsp_services_t* services, rvsp_operation_type_t expected, void* output,
                                     Writer write) {
  // The counter starts at zero, so the initialize request of a new object is number 1. It is not
  // reset by a reconnect, which keeps numbers rising.
  const uint32_t number = ++services->request_counter;
  forwarding_context forwarding{services, TRANSPORT_ERROR_NO_ERROR};
  const rvsp_error_t written = write(services->rvsp, number, &forwarding);
  // The send result is judged before the writer's, so that a lost connection is reported as such
  // and not as a general internal error.
  if (forwarding.send_result == TRANSPORT_ERROR_CONNECTION_FAILED) return OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED;
  if (forwarding.send_result != TRANSPORT_ERROR_NO_ERROR) return OVREN_MIDDLEWARE_ERROR_INTERNAL;
  // Nothing went out, so no answer can come.
  if (written != RVSP_ERROR_NO_ERROR) return OVREN_MIDDLEWARE_ERROR_INTERNAL;
  return wait_for_response(services, number, expected, output, g_answer_timeout_us.load(std::memory_order_relaxed));
}

// The caller passes its own line, so the log tells which step of connect() failed although each
// returns the same error.
ovren_middleware_error_t connect_failed(rvsp_services_t* services, int line) {
  mwc_log_error(&services->log, OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE, __FILE_NAME__, "connect", line);
  return OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE;
}

// What connected stays in place for the caller to close.
ovren_middleware_error_t connect(rvsp_services_t* services) {
  // On a reconnect the old context still occupies rvsp_memory, so it must be destroyed before a
  // new one is built in the same place.
  if (services->rvsp != nullptr) {
    rvsp_context_destroy(services->rvsp);
    services->rvsp = nullptr;
  }
  if (rvsp_context_create(&services->rvsp, services->rvsp_memory, sizeof(services->rvsp_memory),
                          &services->rvsp_allocator, &services->log) != RVSP_ERROR_NO_ERROR) {
    // Keeps a later destroy from touching a context that was never built.
    services->rvsp = nullptr;
    return connect_failed(services, __LINE__);
  }
  const uint64_t connect_timeout_us = g_connect_timeout_us.load(std::memory_order_relaxed);
  if (transport_client_connect(&services->command, RVSP_SERVICES_URL, kCommandKind, connect_timeout_us, nullptr,
                               nullptr, nullptr, nullptr, services->command_memory, sizeof(services->command_memory),
                               &services->log) != TRANSPORT_ERROR_NO_ERROR) {
    return connect_failed(services, __LINE__);
  }
  // The handshake callback writes here during the subscription's connect call, so the id can be
  // checked as soon as that call succeeds.
  uint32_t client_id = kNoClientId;
  if (transport_client_connect(&services->subscription, RVSP_SERVICES_URL, kSubscriptionKind, connect_timeout_us,
                               on_handshake, &client_id, nullptr, nullptr, services->subscription_memory,
                               sizeof(services->subscription_memory), &services->log) != TRANSPORT_ERROR_NO_ERROR) {
    return connect_failed(services, __LINE__);
  }
  if (client_id == kNoClientId) return connect_failed(services, __LINE__);
  // Comes last because it needs the context, the command connection and the client id. If the
  // service refuses it, the whole connection counts as failed.
  const ovren_middleware_error_t answered = run_request(
      services, RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE, services->capabilities,
      [&](rvsp_context_t* rvsp, uint32_t number, forwarding_context* forwarding) {
        return rvsp_request_initialize(rvsp, number, services->client_name, client_id, send_data, forwarding);
      });
  if (answered != OVREN_MIDDLEWARE_ERROR_NO_ERROR) return connect_failed(services, __LINE__);
  return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
}

void close_transport(transport_client_t** transport, sif_mutex* lock) {
  sif_scoped_lock held(lock);
  // The pointer is cleared under the same lock as the destroy, so a later holder of the lock finds
  // null and not a dead connection.
  if (*transport != nullptr) transport_client_destroy(*transport);
  *transport = nullptr;
}

}  // namespace

extern "C" {

// Reached mostly through MWC_LOG_ERROR. A timeout, for instance, is logged as "Error:
// OVREN_MIDDLEWARE_ERROR_TIMED_OUT".
void mwc_log_error(const rvsp_custom_log_t* log, ovren_middleware_error_t error, const char* file, const char* function,
                   int line) {
  tags list;
  log_make_tags(&list, 0, "MWC-RVSP", static_cast<const char*>(nullptr));
  log_structured(log, OVREN_LOG_LEVEL_ERROR, &list, nullptr, file, function, line, "Error: %s",
                 ovren_middleware_error_string(error));
}

const char* ovren_middleware_error_string(ovren_middleware_error_t error) {
  // Static because the table is a template argument, which needs static storage. A new error value
  // needs a line here, or it shows as undefined: 13 would read "Undefined ovren error (0xd)."
  static const platform_name_t kNames[] = {
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_NO_ERROR),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_INTERNAL),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_TIMED_OUT),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_ALLOCATION_FAILED),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_CALLBACK_IN_PROGRESS),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_OPERATION_FAILED),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_NOT_SUBSCRIBED),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_ALREADY_SUBSCRIBED),
      PLATFORM_NAMED(OVREN_MIDDLEWARE_ERROR_TOO_MANY_SUBSCRIBERS),
  };
  return platform_name_or_fallback<kNames>(static_cast<uint32_t>(error), "Undefined ovren error (0x%x).");
}

// Returns a connected object or none: *out is written just on success, and each failure after the
// allocation gives back what was built so far.
ovren_middleware_error_t rvsp_services_create(const rvsp_custom_log_t* log, const rvsp_allocator_t* allocator,
                                              const char* client_name, rvsp_services_t** out) {
  if (log == nullptr || allocator == nullptr || allocator->malloc == nullptr || allocator->free == nullptr ||
      out == nullptr) {
    return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  }
  auto* services = static_cast<rvsp_services_t*>(allocator->malloc(allocator->user_data, sizeof(rvsp_services_t)));
  if (services == nullptr) {
    MWC_LOG_ERROR(log, OVREN_MIDDLEWARE_ERROR_ALLOCATION_FAILED);
    return OVREN_MIDDLEWARE_ERROR_ALLOCATION_FAILED;
  }
  // Destroy tells by null pointers what exists, so the zeroing must come before the first step
  // that can fail.
  memset(services, 0, sizeof(*services));
  if (client_name != nullptr) {
    platform_text_copy_zeroed(services->client_name, sizeof(services->client_name), client_name);
  }
  // Log and allocator records are copied, so the caller's may be temporary.
  services->log = *log;
  services->allocator = *allocator;
  services->rvsp_allocator = *allocator;

  services->sif = sif_create(2, 0, 0, services->sif_memory, sizeof(services->sif_memory));
  // Each step runs only if the one before succeeded, so the last pointer alone tells whether all
  // three exist.
  if (services->sif != nullptr) services->command_lock = sif_mutex_create(services->sif);
  if (services->command_lock != nullptr) services->subscription_lock = sif_mutex_create(services->sif);
  if (services->subscription_lock == nullptr) {
    rvsp_services_destroy(services);
    // Logs through the caller's record, because the copy inside services has just been freed.
    MWC_LOG_ERROR(log, OVREN_MIDDLEWARE_ERROR_INTERNAL);
    return OVREN_MIDDLEWARE_ERROR_INTERNAL;
  }
  if (connect(services) != OVREN_MIDDLEWARE_ERROR_NO_ERROR) {
    rvsp_services_destroy(services);
    // The caller sees CONNECTION_FAILED whichever step failed; the step itself was logged by
    // connect().
    MWC_LOG_ERROR(log, OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED);
    return OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED;
  }
  *out = services;
  return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
}

// Accepts null and partly built objects, as create relies on. The connections go before their
// locks, and the locks before the sif object they were made from.
ovren_middleware_error_t rvsp_services_destroy(rvsp_services_t* services) {
  if (services == nullptr) return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
  if (services->rvsp != nullptr) {
    rvsp_context_destroy(services->rvsp);
    services->rvsp = nullptr;
  }
  close_transport(&services->subscription, services->subscription_lock);
  close_transport(&services->command, services->command_lock);
  if (services->subscription_lock != nullptr) sif_mutex_destroy(services->subscription_lock);
  if (services->command_lock != nullptr) sif_mutex_destroy(services->command_lock);
  if (services->sif != nullptr) sif_destroy(services->sif);
  // The allocator sits inside the block it frees, so it is copied out first.
  const rvsp_allocator_t allocator = services->allocator;
  allocator.free(allocator.user_data, services);
  return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
}

// Each call opens and closes its own connection, so it costs a full connect and initialize besides
// the query itself.
ovren_middleware_error_t rvsp_services_get_display_info(rvsp_services_t* services, const char* device_name,
                                                        ovren_middleware_display_info_t* output) {
  if (services == nullptr || output == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  // Held for the whole query, so statistics and other display queries on this object wait until it
  // ends.
  sif_scoped_lock held(services->command_lock);
  // The service answers for the device that the asking connection named.
  rvsp_services_t* query = nullptr;
  ovren_middleware_error_t result =
      rvsp_services_create(&services->log, &services->allocator, device_name != nullptr ? device_name : "", &query);
  // Not logged here, since create has already logged its failure through the same log.
  if (result != OVREN_MIDDLEWARE_ERROR_NO_ERROR) return result;
  // These flags come from the query's own initialize answer, not from the long-lived connection.
  // Without the capability no display request is sent.
  if (!query->capabilities[RVSP_SERVICES_CAPABILITY_DISPLAY_INFO]) {
    result = OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED;
  } else {
    result = run_request(query, RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO, output,
                         [](rvsp_context_t* rvsp, uint32_t number, forwarding_context* forwarding) {
                           return rvsp_request_get_display_info(rvsp, number, send_data, forwarding);
                         });
  }
  if (result != OVREN_MIDDLEWARE_ERROR_NO_ERROR) MWC_LOG_ERROR(&services->log, result);
  // Reached with and without an error, so the temporary connection does not outlive the call.
  rvsp_services_destroy(query);
  return result;
}

ovren_middleware_error_t rvsp_services_send_statistics(rvsp_services_t* services,
                                                       const ovren_middleware_statistics_t* statistics) {
  if (services == nullptr || statistics == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  // Requests share the command connection and the counter; the lock keeps another statistics call
  // from taking this one's answer.
  sif_scoped_lock held(services->command_lock);
  // The record's texts need not be terminated; the service gets at most 255
  // characters of each.
  char name[OVREN_MIDDLEWARE_STATISTICS_TEXT_SIZE];
  char value[OVREN_MIDDLEWARE_STATISTICS_TEXT_SIZE];
  // Copies the full 256 bytes rather than stopping at a zero, since the source may have none. The
  // last byte is then given up for the terminator.
  memcpy(name, statistics->name, sizeof(name));
  memcpy(value, statistics->value, sizeof(value));
  name[sizeof(name) - 1] = '\0';
  value[sizeof(value) - 1] = '\0';
  const ovren_middleware_error_t result =
      run_request(services, RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS, nullptr,
                  [&](rvsp_context_t* rvsp, uint32_t number, forwarding_context* forwarding) {
                    return rvsp_request_send_statistics(rvsp, number, name, value, send_data, forwarding);
                  });
  if (result != OVREN_MIDDLEWARE_ERROR_NO_ERROR) MWC_LOG_ERROR(&services->log, result);
  return result;
}

// Keeps the client name and both locks and replaces just the connections and the protocol context.
// On failure the object still belongs to the caller, who may try again or destroy it.
ovren_middleware_error_t rvsp_services_reconnect(rvsp_services_t* services) {
  if (services == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  {
    // The command lock is taken before the subscription lock; code that needs both must keep this
    // order to avoid a deadlock.
    sif_scoped_lock command(services->command_lock);
    sif_scoped_lock subscription(services->subscription_lock);
    if (services->subscription != nullptr) transport_client_destroy(services->subscription);
    if (services->command != nullptr) transport_client_destroy(services->command);
    // Cleared so that, if connecting fails, a later destroy does not close the old connections a
    // second time.
    services->subscription = nullptr;
    services->command = nullptr;
  }
  if (connect(services) != OVREN_MIDDLEWARE_ERROR_NO_ERROR) {
    MWC_LOG_ERROR(&services->log, OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED);
    return OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED;
  }
  return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
}

// A null record or a zero field restores the default: 0 and 5000 give one second to connect and 5
// ms for an answer. Later connects and requests of existing objects are affected too.
void rvsp_services_set_limits(const rvsp_services_limits_t* limits) {
  const uint64_t connect = limits != nullptr ? limits->connect_timeout_us : 0;
  const uint64_t answer = limits != nullptr ? limits->answer_timeout_us : 0;
  g_connect_timeout_us.store(connect != 0 ? connect : kConnectTimeoutUs, std::memory_order_relaxed);
  g_answer_timeout_us.store(answer != 0 ? answer : kAnswerTimeoutUs, std::memory_order_relaxed);
}

// The pointer itself is kept, so the clock must outlive its use here. A wait already running goes
// on with the clock it loaded.
void rvsp_services_set_clock(const platform_clock_t* clock) { g_clock.store(clock); }

// Gives the limits in force, so a zero passed to the setter comes back as the default.
rvsp_services_limits_t rvsp_services_get_limits(void) {
  return rvsp_services_limits_t{g_connect_timeout_us.load(std::memory_order_relaxed),
                                g_answer_timeout_us.load(std::memory_order_relaxed)};
}

}  // extern "C"
