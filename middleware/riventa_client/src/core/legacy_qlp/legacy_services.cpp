// The module's client of the local services process.
#include "legacy_services.h"

#include <string.h>

#include "logging/internal_log.h"
#include "platform/text.h"
#include "rvsp/rvsp_display_adapter.h"

namespace {

// Subscription frames handled in one process call before it yields; the
// rest stays queued for the next call, so a flooding peer cannot hold the
// device thread.
constexpr uint32_t kSubscriptionBudget = 256;
// Longest single wait, in microseconds, inside legacy_services_wait_response. The loop looks at
// its deadline again after each slice: with a timeout of 120000 and no data it wakes after about
// 50000, 100000 and 120000, the last slice being cut to what remains.
constexpr uint64_t kWaitSliceUs = 50000;

// Lives on the stack of legacy_services_request for one request. The send callback returns
// nothing, so the outcome of the transport comes back through here, apart from the return code of
// the writer.
struct forwarding_context {
  legacy_services_t* services;
  transport_error_t result;
  // Set as soon as the callback runs, even for empty data, so false means that the writer never
  // tried to send.
  bool sent;
};

// State of one receive call while a request waits for its answer. The wait loop builds a new one
// for each pass.
struct response_context {
  legacy_services_t* services;
  uint32_t awaited;
  // Untyped: the response handler casts it according to the operation type of the answer. A
  // request must therefore pass the type its response case expects, or nullptr when that case
  // writes nothing.
  void* output;
  bool received;
  legacy_services_error_t error;
};

// State of one legacy_services_process call, handed through the transport and the parser to the
// message handler.
struct subscription_context {
  legacy_services_t* services;
  void* user_data;
  legacy_services_error_t error;
  // Counts parsed messages, not chunks of data, so a message that arrives in several pieces uses
  // up the budget only once.
  uint32_t frames;
};

// Output of a device list request: there is no array to fill, each device goes straight to the
// receiver.
struct list_devices_context {
  legacy_services_device_receiver_t receiver;
  void* user_data;
};

// Output of a profile list request. The handler writes count only after all the profiles have been
// copied, so a failed request leaves it as it was.
struct list_context {
  uint32_t* count;
  legacy_services_profile_t* profiles;
  int32_t capacity;
};

// Allocator hooks given to the rvsp contexts. The owner is the user_data set in
// legacy_services_create; both hooks must go through the same custom allocator, since one frees
// what the other hands out.
void* legacy_services_alloc(void* owner, size_t size) { return custom_alloc_malloc(owner, size); }
void legacy_services_free(void* owner, void* pointer) { custom_alloc_free(owner, pointer); }

// Picks the client id out of the handshake of the subscription channel. Without such an item *id
// keeps its starting value, which legacy_services_connect takes as a failure; if the key comes
// twice, the last one wins.
void legacy_services_on_handshake(const transport_handshake_data_t* items, uint32_t count, void* user) {
  uint32_t* id = static_cast<uint32_t*>(user);
  for (uint32_t i = 0; i < count; ++i)
    if (items[i].key == TRANSPORT_HANDSHAKE_KEY_CLIENT_ID) *id = items[i].value.u32;
}

// Called by the rvsp writers with the finished message. It runs inside legacy_services_request,
// which reads the forwarding context right after the writer returns.
void legacy_services_send(const void* data, size_t size, void* user) {
  forwarding_context* forward = static_cast<forwarding_context*>(user);
  forward->sent = true;
  if (data == nullptr || size == 0) {
    forward->result = TRANSPORT_ERROR_INVALID_PARAMETER;
    return;
  }
  // The result is only stored here; legacy_services_request turns it into an error of this module.
  forward->result =
      transport_client_send(forward->services->command_transport, data, size, LEGACY_SERVICES_SEND_TIMEOUT_US);
}

// Folds the error codes of the peer into those of this module. Two codes share NOT_SUPPORTED, and
// a value outside the list, which the peer is free to send, ends up as INTERNAL.
legacy_services_error_t legacy_services_map_op_error(rvsp_op_error_t error) {
  switch (error) {
    case RVSP_OP_ERROR_NO_ERROR:
      return LEGACY_SERVICES_ERROR_NO_ERROR;
    case RVSP_OP_ERROR_NOT_SUPPORTED:
    case RVSP_OP_ERROR_UNKNOWN_OPERATION:
      return LEGACY_SERVICES_ERROR_NOT_SUPPORTED;
    case RVSP_OP_ERROR_CONNECTION_FAILED:
      return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
    case RVSP_OP_ERROR_ALREADY_SUBSCRIBED:
      return LEGACY_SERVICES_ERROR_ALREADY_SUBSCRIBED;
    case RVSP_OP_ERROR_NOT_SUBSCRIBED:
      return LEGACY_SERVICES_ERROR_NOT_SUBSCRIBED;
    case RVSP_OP_ERROR_OPERATION_FAILED:
      return LEGACY_SERVICES_ERROR_OPERATION_FAILED;
    default:
      return LEGACY_SERVICES_ERROR_INTERNAL;
  }
}

// The first error wins: a later one is usually a consequence and would hide the cause.
void record(response_context* context, legacy_services_error_t error) {
  if (context->error == LEGACY_SERVICES_ERROR_NO_ERROR) context->error = error;
}

// A success code from the peer records nothing, so it cannot clear an error that is already there.
void record_op(response_context* context, rvsp_op_error_t error) {
  if (error != RVSP_OP_ERROR_NO_ERROR) record(context, legacy_services_map_op_error(error));
}

// Converts a profile from the wire. A correction above 2 is outside the range used here and
// becomes mode 0: 2 stays 2, 3 turns into 0.
void copy_profile(legacy_services_profile_t* out, const rvsp_profile_t* in) {
  platform_text_copy_zeroed(out->name, sizeof out->name, in->name);
  out->mode = in->correction <= 2 ? in->correction : 0;
}

// Handles one complete message of the command channel: matches it to the awaited request, then
// writes its payload to the output or records why it cannot. Strings are copied out here, so
// nothing handed on points into the message.
void legacy_services_on_response(const rvsp_message_t* message, void* user) {
  response_context* context = static_cast<response_context*>(user);
  // The signed difference keeps the order right when the counter wraps. Awaiting 2, an answer
  // numbered 4294967295 gives -3 and is skipped as old; awaiting 5, an answer numbered 7 gives +2,
  // a number not yet used, and is an error.
  if (message->request_number != context->awaited) {
    // An answer to an earlier request that gave up waiting: not ours, and no
    // reason to fail the request at hand.
    if (static_cast<int32_t>(message->request_number - context->awaited) < 0) return;
    record(context, LEGACY_SERVICES_ERROR_WRONG_RESPONSE);
    return;
  }
  // From here on the message counts as the answer, whatever it says. Errors found below travel
  // separately in the context, and the wait loop looks at them first.
  context->received = true;
  const auto& op = message->operation;
  switch (message->operation_type) {
    case RVSP_OPERATION_TYPE_INVALID_OPERATION:
      record(context, LEGACY_SERVICES_ERROR_NOT_SUPPORTED);
      break;
    // The numbers on the wire do not follow the order of the local flags, so each pair is spelled
    // out. Only the exact value 1 means present; a 2 reads as absent. The flags are written even
    // when the peer reports an error, but then legacy_services_connect fails.
    case RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE: {
      record_op(context, op.response_initialize.error);
      bool* flags = static_cast<bool*>(context->output);
      const rvsp_capabilities_t& c = op.response_initialize.capabilities;
      flags[LEGACY_SERVICES_CAPABILITY_HEAD_POSE] = c.capability_1 == 1;
      flags[LEGACY_SERVICES_CAPABILITY_DISPLAY_INFO] = c.capability_2 == 1;
      flags[LEGACY_SERVICES_CAPABILITY_STREAM_STATUS] = c.capability_3 == 1;
      flags[LEGACY_SERVICES_CAPABILITY_LIST_DEVICES] = c.capability_8 == 1;
      flags[LEGACY_SERVICES_CAPABILITY_FW_UPGRADE] = c.capability_10 == 1;
      flags[LEGACY_SERVICES_CAPABILITY_DEVICE_LIST_CHANGES] = c.capability_9 == 1;
      flags[LEGACY_SERVICES_CAPABILITY_STATISTICS] = c.capability_13 == 1;
      flags[LEGACY_SERVICES_CAPABILITY_PROFILES] = c.capability_7 == 1;
      break;
    }
    case RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_START:
      record_op(context, op.response_headpose_start.error);
      break;
    case RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_STOP:
      record_op(context, op.response_headpose_stop.error);
      break;
    case RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_START:
      record_op(context, op.response_device_list_changes_start.error);
      break;
    case RVSP_OPERATION_TYPE_RESPONSE_DEVICE_LIST_CHANGES_STOP:
      record_op(context, op.response_device_list_changes_stop.error);
      break;
    case RVSP_OPERATION_TYPE_RESPONSE_SET_FW_UPGRADE_ALLOWED:
      record_op(context, op.response_set_fw_upgrade_allowed.error);
      break;
    case RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS:
      record_op(context, op.response_send_statistics.error);
      break;
    case RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO: {
      const rvsp_response_get_display_info_t& answer = op.response_get_display_info;
      if (answer.error != RVSP_OP_ERROR_NO_ERROR) {
        record_op(context, answer.error);
        break;
      }
      legacy_services_display_info_t* info = static_cast<legacy_services_display_info_t*>(context->output);
      // The lookup fills this local buffer first, so a failed search leaves the caller's info
      // untouched. It has the size of info->name, which lets the whole buffer be copied below.
      char name[sizeof info->name];
      // An empty path is a substring of every monitor name: it names none.
      if (answer.display_name == nullptr || answer.display_name[0] == '\0' ||
          !rvsp_find_display_adapter(name, sizeof name, answer.display_name)) {
        record(context, LEGACY_SERVICES_ERROR_NOT_AVAILABLE);
        break;
      }
      memcpy(info->name, name, sizeof name);
      info->value_1 = answer.width;
      info->value_2 = answer.height;
      break;
    }
    // Devices are handed over one by one from a struct on the stack, so the receiver must copy
    // whatever it wants to keep. It runs inside the request, with the command lock held and the
    // answer still being parsed, so it should be short and start no request of its own.
    case RVSP_OPERATION_TYPE_RESPONSE_LIST_DEVICES: {
      const rvsp_response_list_devices_t& answer = op.response_list_devices;
      if (answer.error != RVSP_OP_ERROR_NO_ERROR) {
        record_op(context, answer.error);
        break;
      }
      const list_devices_context* list = static_cast<const list_devices_context*>(context->output);
      for (uint32_t i = 0; i < answer.device_count; ++i) {
        const rvsp_device_info_t& in = answer.devices[i];
        legacy_services_device_t device;
        // Clears padding and any field not set below before the struct leaves this module.
        memset(&device, 0, sizeof device);
        platform_text_copy_zeroed(device.url, sizeof device.url, in.url);
        platform_text_copy_zeroed(device.name, sizeof device.name, in.name);
        platform_text_copy_zeroed(device.info_1, sizeof device.info_1, in.info_1);
        platform_text_copy_zeroed(device.info_2, sizeof device.info_2, in.info_2);
        platform_text_copy_zeroed(device.info_3, sizeof device.info_3, in.info_3);
        platform_text_copy_zeroed(device.info_4, sizeof device.info_4, in.info_4);
        // Values above 7 fall back to 7, so receivers need to handle only 0 to 7: a 9 from the
        // peer arrives as 7.
        device.kind = in.readiness <= 7 ? in.readiness : 7;
        if (list->receiver != nullptr) list->receiver(&device, list->user_data);
      }
      break;
    }
    // All or nothing: with room for 4 and an answer of 5, nothing is copied, the count stays as it
    // was and the caller gets NOT_AVAILABLE.
    case RVSP_OPERATION_TYPE_RESPONSE_LIST_PROFILES: {
      const rvsp_response_list_profiles_t& answer = op.response_list_profiles;
      if (answer.error != RVSP_OP_ERROR_NO_ERROR) {
        record_op(context, answer.error);
        break;
      }
      const list_context* list = static_cast<const list_context*>(context->output);
      // The negative test must come first: cast to unsigned, a capacity of -1 would be 4294967295
      // and let any count through.
      if (list->capacity < 0 || answer.profile_count > static_cast<uint32_t>(list->capacity)) {
        record(context, LEGACY_SERVICES_ERROR_NOT_AVAILABLE);
        break;
      }
      for (uint32_t i = 0; i < answer.profile_count; ++i) copy_profile(&list->profiles[i], &answer.profiles[i]);
      *list->count = answer.profile_count;
      break;
    }
    case RVSP_OPERATION_TYPE_RESPONSE_GET_CURRENT_PROFILE: {
      const rvsp_response_get_current_profile_t& answer = op.response_get_current_profile;
      if (answer.error != RVSP_OP_ERROR_NO_ERROR) {
        record_op(context, answer.error);
        break;
      }
      // An answer may name no profile. That still counts as success and leaves the output alone,
      // so callers should initialize it beforehand.
      if (answer.profile != nullptr)
        copy_profile(static_cast<legacy_services_profile_t*>(context->output), answer.profile);
      break;
    }
    // Nothing is read from these two answers; their arrival with the right number is enough to
    // complete the request.
    case RVSP_OPERATION_TYPE_RESPONSE_SET_CURRENT_PROFILE:
    case RVSP_OPERATION_TYPE_RESPONSE_NOTIFY_STREAM_STATUS:
      break;
    // The number fits but the operation is not a known response, so the output was not filled and
    // success would mislead the caller.
    default:
      record(context, LEGACY_SERVICES_ERROR_UNEXPECTED_MESSAGE);
      break;
  }
}

// Receives raw data of the command channel. Returning true asks the transport for more, false ends
// the receive call; the parser calls legacy_services_on_response once a message is complete.
bool legacy_services_on_command_data(const void* data, size_t size, void* user) {
  response_context* context = static_cast<response_context*>(user);
  rvsp_error_t parsed =
      rvsp_parse_message(context->services->command_rvsp, data, size, legacy_services_on_response, context);
  // The message is not complete yet, so neither an answer nor an error has been seen.
  if (parsed == RVSP_ERROR_NEED_MORE_DATA) return true;
  if (parsed != RVSP_ERROR_NO_ERROR) {
    record(context, LEGACY_SERVICES_ERROR_INVALID_DATA);
    return false;
  }
  // A skipped stale answer: go on reading for ours.
  return !context->received && context->error == LEGACY_SERVICES_ERROR_NO_ERROR;
}

// A response_timeout_us of zero means not configured and selects the default, so zero cannot be
// used to ask for an endless wait.
uint64_t response_timeout(const legacy_services_t* services) {
  return services->response_timeout_us != 0 ? services->response_timeout_us : LEGACY_SERVICES_RESPONSE_TIMEOUT_US;
}

// Waits until the answer with this number has been read, an error turns up or the time is over.
// Each pass waits for data in a short slice, then drains the transport through
// legacy_services_on_command_data. Old answers met on the way do not extend the deadline, which is
// fixed at the start.
legacy_services_error_t legacy_services_wait_response(legacy_services_t* services, uint32_t number, void* output,
                                                      int64_t timeout_us) {
  const uint64_t start = sif_timestamp_us(services->sif_ctx);
  // A timeout of zero or less waits without limit; the deadline computed next is then never looked
  // at.
  const bool has_deadline = timeout_us > 0;
  const uint64_t deadline = start + static_cast<uint64_t>(timeout_us);
  bool received = false;
  for (;;) {
    // Tested before the deadline, so an answer read in the very last slice still counts even if
    // the time has run out meanwhile.
    if (received) return LEGACY_SERVICES_ERROR_NO_ERROR;
    uint64_t now = sif_timestamp_us(services->sif_ctx);
    if (has_deadline && now >= deadline) return LEGACY_SERVICES_ERROR_TIMED_OUT;
    uint64_t slice = kWaitSliceUs;
    // Cannot go below zero: the check above has already returned if now had reached the deadline.
    if (has_deadline && deadline - now < slice) slice = deadline - now;
    transport_wait_object_t* object = transport_client_wait_object(services->command_transport);
    uint32_t index = 0;
    transport_error_t waited = transport_wait(&object, 1, slice, &index);
    // Only the slice is over, not the request; the next pass checks the real deadline.
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    if (waited != TRANSPORT_ERROR_NO_ERROR) return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
    // Started afresh for each pass, as a receive call may end without our answer, for example
    // after a stale one.
    response_context context{services, number, output, false, LEGACY_SERVICES_ERROR_NO_ERROR};
    transport_error_t got =
        transport_client_receive(services->command_transport, legacy_services_on_command_data, &context);
    // The data callback ends reading by returning false, so an aborted receive is expected here
    // and is no lost connection. The context tells whether it stopped for an answer or for an
    // error.
    if (got != TRANSPORT_ERROR_NO_ERROR && got != TRANSPORT_ERROR_OPERATION_ABORTED)
      return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
    if (context.error != LEGACY_SERVICES_ERROR_NO_ERROR) return context.error;
    received = context.received;
  }
}

// Steps 3 to 6 of every request: number, write, send, wait. The writer is
// called as write(context, number, send, user).
template <typename Writer>
legacy_services_error_t legacy_services_request(legacy_services_t* services, void* output, Writer write) {
  // The transport is null after a connection attempt that failed at the command channel.
  if (services->command_transport == nullptr) return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  // Counts up even if the send fails later, so a number is not used again until the 32 bits wrap
  // and a late answer cannot pass for a new one.
  uint32_t number = ++services->request_counter;
  forwarding_context forward{services, TRANSPORT_ERROR_NO_ERROR, false};
  rvsp_error_t written = write(services->command_rvsp, number, legacy_services_send, &forward);
  // A writer that refused its arguments sent nothing: there is no answer to wait for.
  if (written != RVSP_ERROR_NO_ERROR || !forward.sent) return LEGACY_SERVICES_ERROR_INTERNAL;
  // Only a lost connection is reported as such, since reconnecting can help there; other send
  // failures, a timeout among them, become INTERNAL.
  if (forward.result == TRANSPORT_ERROR_CONNECTION_FAILED) return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  if (forward.result != TRANSPORT_ERROR_NO_ERROR) return LEGACY_SERVICES_ERROR_INTERNAL;
  return legacy_services_wait_response(services, number, output, static_cast<int64_t>(response_timeout(services)));
}

// Steps 1 and 2 around a request: the command lock and the capability.
template <typename Body>
legacy_services_error_t legacy_services_locked(legacy_services_t* services, int32_t capability, Body body) {
  // The lock is null before creation and after destruction, so calls on such a struct fail here
  // instead of touching the mutex.
  if (services == nullptr || services->command_lock == nullptr) return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  // Held for the whole round trip including the wait. Requests from several threads thus run one
  // after another, and only one number is awaited at a time; a slow answer holds up the other
  // callers.
  sif_mutex_lock(services->command_lock);
  legacy_services_error_t result =
      capability >= 0 && !legacy_services_supports(services, capability) ? LEGACY_SERVICES_ERROR_NOT_SUPPORTED : body();
  sif_mutex_unlock(services->command_lock);
  return result;
}

// The start without lock and capability check, shared by the public call and by
// legacy_services_reconnect. The flag is set only after the peer agreed and tells a later
// reconnect to start the stream again.
legacy_services_error_t legacy_services_start_headpose(legacy_services_t* services) {
  legacy_services_error_t result = legacy_services_request(services, nullptr, rvsp_request_headpose_start);
  if (result == LEGACY_SERVICES_ERROR_NO_ERROR) services->head_pose_started = true;
  return result;
}

// Counterpart of legacy_services_start_headpose for device list changes, with its own flag for the
// reconnect.
legacy_services_error_t legacy_services_start_device_list_changes(legacy_services_t* services) {
  legacy_services_error_t result = legacy_services_request(services, nullptr, rvsp_request_device_list_changes_start);
  if (result == LEGACY_SERVICES_ERROR_NO_ERROR) services->device_list_changes_started = true;
  return result;
}

// Accepts a transport that was never connected and leaves null behind, so it can be called
// repeatedly.
void destroy_transport(transport_client_t** transport) {
  if (*transport != nullptr) transport_client_destroy(*transport);
  *transport = nullptr;
}

// Drops both parser contexts along with any half-read message in them. Either may be null after a
// partial setup.
void destroy_contexts(legacy_services_t* services) {
  if (services->command_rvsp != nullptr) rvsp_context_destroy(services->command_rvsp);
  if (services->subscription_rvsp != nullptr) rvsp_context_destroy(services->subscription_rvsp);
  services->command_rvsp = nullptr;
  services->subscription_rvsp = nullptr;
}

// Builds both channels in a fixed order: parser contexts, command channel, subscription channel,
// then the initialize request. That request needs both channels, as it goes out on the first and
// carries the id learned from the second. The old transports must be gone before the call.
legacy_services_error_t legacy_services_connect(legacy_services_t* services) {
  destroy_contexts(services);
  // The contexts live in memory inside the services struct, so the old ones had to be destroyed
  // above before the same bytes are used again.
  if (rvsp_context_create(&services->command_rvsp, services->command_rvsp_memory.bytes,
                          sizeof services->command_rvsp_memory.bytes, &services->allocator,
                          &services->log) != RVSP_ERROR_NO_ERROR ||
      rvsp_context_create(&services->subscription_rvsp, services->subscription_rvsp_memory.bytes,
                          sizeof services->subscription_rvsp_memory.bytes, &services->allocator,
                          &services->log) != RVSP_ERROR_NO_ERROR) {
    return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  }
  transport_error_t connected = transport_client_connect(
      &services->command_transport, LEGACY_SERVICES_URL, LEGACY_SERVICES_COMMAND_KIND,
      LEGACY_SERVICES_CONNECT_TIMEOUT_US, nullptr, nullptr, nullptr, nullptr, services->command_transport_memory.bytes,
      sizeof services->command_transport_memory.bytes, &services->log);
  if (connected != TRANSPORT_ERROR_NO_ERROR) {
    destroy_transport(&services->command_transport);
    return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  }
  // Starts at the marker for no id, so that a handshake without one can be told apart from a real
  // value.
  uint32_t channel_id = LEGACY_SERVICES_NO_CHANNEL_ID;
  connected = transport_client_connect(&services->subscription_transport, LEGACY_SERVICES_URL,
                                       LEGACY_SERVICES_SUBSCRIPTION_KIND, LEGACY_SERVICES_CONNECT_TIMEOUT_US,
                                       legacy_services_on_handshake, &channel_id, nullptr, nullptr,
                                       services->subscription_transport_memory.bytes,
                                       sizeof services->subscription_transport_memory.bytes, &services->log);
  // A connection without an id is useless here: the initialize request would have no channel to
  // name. The command transport stays connected on this path; legacy_services_create and
  // legacy_services_reconnect both clean it up, the latter on its next call.
  if (connected != TRANSPORT_ERROR_NO_ERROR || channel_id == LEGACY_SERVICES_NO_CHANNEL_ID) {
    destroy_transport(&services->subscription_transport);
    return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  }
  const char* name = services->client_name != nullptr ? services->client_name : "";
  // The answer fills the capabilities array directly, so the flags always describe the service
  // connected last.
  legacy_services_error_t initialized = legacy_services_request(
      services, services->capabilities, [&](rvsp_context_t* context, uint32_t number, rvsp_send_fn send, void* user) {
        return rvsp_request_initialize(context, number, name, channel_id, send, user);
      });
  // Whatever went wrong with initialize, be it a timeout or a refusal, the connection cannot be
  // used, so callers see a single error.
  return initialized == LEGACY_SERVICES_ERROR_NO_ERROR ? LEGACY_SERVICES_ERROR_NO_ERROR
                                                       : LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
}

// Translates one subscription message and calls the matching user callback on the thread that runs
// legacy_services_process, with the subscription lock held. The structs passed on live only for
// the duration of the callback.
void legacy_services_on_subscription_message(const rvsp_message_t* message, void* user) {
  subscription_context* context = static_cast<subscription_context*>(user);
  legacy_services_t* services = context->services;
  // Counted before any early return, so messages without a callback also use up the budget.
  ++context->frames;
  switch (message->operation_type) {
    case RVSP_OPERATION_TYPE_SUBSCRIPTION_HEADPOSE: {
      if (services->head_pose_callback == nullptr) return;
      const rvsp_head_pose_t& in = message->operation.subscription_headpose;
      legacy_services_head_pose_t pose;
      pose.timestamp_us = in.timestamp;
      // The size is that of the destination, so position and rotation must have the same layout on
      // both sides.
      memcpy(pose.position, in.position, sizeof pose.position);
      memcpy(pose.rotation, in.rotation, sizeof pose.rotation);
      pose.position_validity = static_cast<uint32_t>(in.position_validity);
      for (int i = 0; i < 3; ++i) pose.rotation_validity[i] = static_cast<uint32_t>(in.rotation_validity[i]);
      services->head_pose_callback(context->user_data, &pose);
      return;
    }
    case RVSP_OPERATION_TYPE_SUBSCRIPTION_DEVICE_LIST_CHANGE: {
      if (services->device_list_callback == nullptr) return;
      const rvsp_subscription_device_list_change_t& in = message->operation.subscription_device_list_change;
      legacy_services_device_list_change_t change;
      memset(&change, 0, sizeof change);
      change.timestamp_us = static_cast<uint64_t>(in.timestamp);
      platform_text_copy_zeroed(change.url, sizeof change.url, in.device);
      // Unknown values get a fixed fallback: a change type of 3 becomes 0, a readiness of 9
      // becomes 7. Callbacks thus see only 0 to 2 and 0 to 7.
      change.change_kind = in.change_type <= 2 ? in.change_type : 0;
      change.second_kind = in.readiness <= 7 ? in.readiness : 7;
      services->device_list_callback(context->user_data, &change);
      return;
    }
    default:
      // The channel itself is fine; one odd message is no reason to rebuild it.
      internal_logf(services->owner, OVREN_LOG_LEVEL_WARNING,
                    "legacy service: skipped message %u on the subscription channel",
                    static_cast<unsigned>(message->operation_type));
      return;
  }
}

// Receives raw data of the subscription channel. Unlike the command side it goes on after a
// complete message, until the budget is spent or the data cannot be parsed.
bool legacy_services_on_subscription_data(const void* data, size_t size, void* user) {
  subscription_context* context = static_cast<subscription_context*>(user);
  rvsp_error_t parsed = rvsp_parse_message(context->services->subscription_rvsp, data, size,
                                           legacy_services_on_subscription_message, context);
  if (parsed == RVSP_ERROR_NEED_MORE_DATA) return true;  // the rest of the frame follows
  if (parsed != RVSP_ERROR_NO_ERROR) {
    context->error = LEGACY_SERVICES_ERROR_INVALID_DATA;
    return false;
  }
  // The message that brings the count to 256 is still delivered; then false ends this receive
  // call.
  return context->frames < kSubscriptionBudget;
}

}  // namespace

extern "C" {

// The range check keeps the array index valid for any argument. A negative capability is false
// here, whereas legacy_services_locked reads it as no capability needed and does not ask.
bool legacy_services_supports(const legacy_services_t* services, int32_t capability) {
  if (services == nullptr || capability < 0 || capability >= LEGACY_SERVICES_CAPABILITY_COUNT) return false;
  return services->capabilities[capability];
}

// Tears down a complete or a half-built client, which is why each handle is tested;
// legacy_services_create uses it for its own failures. The struct itself belongs to the caller and
// is not freed.
legacy_services_error_t legacy_services_destroy(legacy_services_t* services) {
  if (services == nullptr) return LEGACY_SERVICES_ERROR_NO_ERROR;
  destroy_contexts(services);
  // A thread inside legacy_services_wait_for_data holds this lock while it uses the transport, so
  // taking it here waits for that thread to finish.
  if (services->subscription_lock != nullptr) sif_mutex_lock(services->subscription_lock);
  destroy_transport(&services->subscription_transport);
  if (services->subscription_lock != nullptr) sif_mutex_unlock(services->subscription_lock);
  if (services->command_lock != nullptr) sif_mutex_lock(services->command_lock);
  destroy_transport(&services->command_transport);
  if (services->command_lock != nullptr) sif_mutex_unlock(services->command_lock);
  if (services->command_lock != nullptr) sif_mutex_destroy(services->command_lock);
  if (services->subscription_lock != nullptr) sif_mutex_destroy(services->subscription_lock);
  services->command_lock = nullptr;
  services->subscription_lock = nullptr;
  // Must come after the mutexes, which were created from this context.
  if (services->sif_ctx != nullptr) sif_destroy(services->sif_ctx);
  services->sif_ctx = nullptr;
  services->transport_acquired = false;
  return LEGACY_SERVICES_ERROR_NO_ERROR;
}

// Sets up the caller's struct and connects at once. The client name is kept as a pointer and read
// again on each reconnect, so it must outlive the client. The request counter, the started flags
// and response_timeout_us are not set here and must already hold their initial values. SYSTEM
// means that the locks could not be made, CONNECTION_FAILED that the service was not reached.
legacy_services_error_t legacy_services_create(const void* owner, legacy_services_t* services, const char* client_name,
                                               legacy_services_head_pose_callback_t head_pose_callback,
                                               legacy_services_device_list_callback_t device_list_callback) {
  if (services == nullptr) return LEGACY_SERVICES_ERROR_SYSTEM;
  services->owner = owner;
  services->client_name = client_name;
  services->log.log_func = structured_log_receiver;
  services->log.reserved = nullptr;
  services->log.subsystem = "legacy service";
  services->log.context = const_cast<void*>(owner);
  services->sif_ctx = sif_create(2, 0, 0, services->sif_memory.bytes, sizeof services->sif_memory.bytes);
  if (services->sif_ctx != nullptr) services->command_lock = sif_mutex_create(services->sif_ctx);
  if (services->command_lock != nullptr) services->subscription_lock = sif_mutex_create(services->sif_ctx);
  // One test covers all three steps above: if an earlier one fails, the later ones are skipped and
  // this lock stays null.
  if (services->subscription_lock == nullptr) {
    legacy_services_destroy(services);
    return LEGACY_SERVICES_ERROR_SYSTEM;
  }
  services->transport_acquired = false;
  services->command_rvsp = nullptr;
  services->subscription_rvsp = nullptr;
  services->command_transport = nullptr;
  services->subscription_transport = nullptr;
  services->allocator.user_data = const_cast<void*>(owner);
  services->allocator.malloc = legacy_services_alloc;
  services->allocator.free = legacy_services_free;
  services->head_pose_callback = head_pose_callback;
  services->device_list_callback = device_list_callback;
  if (legacy_services_connect(services) != LEGACY_SERVICES_ERROR_NO_ERROR) {
    legacy_services_destroy(services);
    return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  }
  return LEGACY_SERVICES_ERROR_NO_ERROR;
}

// Replaces both channels and then restarts the streams that were running. If a restart fails, its
// flag stays set, so the next reconnect tries again.
legacy_services_error_t legacy_services_reconnect(legacy_services_t* services) {
  if (services == nullptr || services->command_lock == nullptr) return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  // Both locks are needed, since each guards one transport. Code that holds both at once must take
  // the command lock first, as here, or two threads could block each other.
  sif_mutex_lock(services->command_lock);
  sif_mutex_lock(services->subscription_lock);
  destroy_transport(&services->subscription_transport);
  destroy_transport(&services->command_transport);
  sif_mutex_unlock(services->subscription_lock);
  sif_mutex_unlock(services->command_lock);
  if (legacy_services_connect(services) != LEGACY_SERVICES_ERROR_NO_ERROR)
    return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  // A new connection knows nothing of earlier subscriptions, so without this the callbacks would
  // simply fall silent.
  if (services->head_pose_started && legacy_services_start_headpose(services) != LEGACY_SERVICES_ERROR_NO_ERROR)
    return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  if (services->device_list_changes_started &&
      legacy_services_start_device_list_changes(services) != LEGACY_SERVICES_ERROR_NO_ERROR)
    return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  return LEGACY_SERVICES_ERROR_NO_ERROR;
}

// Reads what has arrived on the subscription channel and runs the callbacks; user_data is passed
// on to them. An error usually calls for legacy_services_reconnect.
legacy_services_error_t legacy_services_process(legacy_services_t* services, void* user_data) {
  if (services == nullptr || services->subscription_lock == nullptr) return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  // If another thread holds the lock, for instance while waiting for data, this returns at once
  // with success. Success therefore does not mean that messages were handled.
  if (!sif_mutex_try_lock(services->subscription_lock)) return LEGACY_SERVICES_ERROR_NO_ERROR;
  subscription_context context{services, user_data, LEGACY_SERVICES_ERROR_NO_ERROR, 0};
  transport_error_t got =
      services->subscription_transport == nullptr
          ? TRANSPORT_ERROR_CONNECTION_FAILED
          : transport_client_receive(services->subscription_transport, legacy_services_on_subscription_data, &context);
  sif_mutex_unlock(services->subscription_lock);
  // An abort comes from the data callback, either because the budget is spent, which is no error,
  // or because of bad data, which context.error reports.
  if (got != TRANSPORT_ERROR_NO_ERROR && got != TRANSPORT_ERROR_OPERATION_ABORTED)
    return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  return context.error;
}

// Lends out the wait object for use in a wait of the caller's own. The subscription lock stays
// held after the return, so that the transport cannot be replaced meanwhile; the same thread must
// give it back with legacy_services_release_wait_object. Null comes back at once when another
// thread holds the lock.
transport_wait_object_t* legacy_services_get_wait_object(legacy_services_t* services) {
  if (services == nullptr || services->subscription_lock == nullptr) return nullptr;
  if (!sif_mutex_try_lock(services->subscription_lock)) return nullptr;
  if (services->transport_acquired) {  // already lent to this very thread
    // Undoes only the lock taken just now; the one from the first loan stays until the release.
    sif_mutex_unlock(services->subscription_lock);
    return nullptr;
  }
  services->transport_acquired = true;
  return services->subscription_transport != nullptr ? transport_client_wait_object(services->subscription_transport)
                                                     : nullptr;
}

void legacy_services_release_wait_object(legacy_services_t* services) {
  if (services == nullptr || services->subscription_lock == nullptr || !services->transport_acquired) return;
  // Cleared before the unlock, because the lock guards the flag and another thread may take it
  // right afterwards.
  services->transport_acquired = false;
  sif_mutex_unlock(services->subscription_lock);
}

// Waits on the subscription channel without reading from it; legacy_services_process does that.
// The lock is held for the whole wait, so a reconnect on another thread can be held up for as long
// as timeout_us.
legacy_services_error_t legacy_services_wait_for_data(legacy_services_t* services, uint64_t timeout_us,
                                                      bool* timed_out) {
  if (services == nullptr || services->subscription_lock == nullptr) return LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  // Cleared before the wait, but after the check above, so that early failure leaves the caller's
  // variable untouched.
  if (timed_out != nullptr) *timed_out = false;
  sif_mutex_lock(services->subscription_lock);
  // Stands for a missing transport and for any wait result not handled below.
  legacy_services_error_t result = LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  if (services->subscription_transport != nullptr) {
    transport_wait_object_t* object = transport_client_wait_object(services->subscription_transport);
    uint32_t index = 0;
    transport_error_t waited = transport_wait(&object, 1, timeout_us, &index);
    if (waited == TRANSPORT_ERROR_NO_ERROR) {
      result = LEGACY_SERVICES_ERROR_NO_ERROR;
    } else if (waited == TRANSPORT_ERROR_TIMED_OUT) {
      // Running out of time is a normal result: the call succeeds and only this flag tells it from
      // data being ready.
      if (timed_out != nullptr) *timed_out = true;
      result = LEGACY_SERVICES_ERROR_NO_ERROR;
    }
  }
  sif_mutex_unlock(services->subscription_lock);
  return result;
}

legacy_services_error_t legacy_services_headpose_start(legacy_services_t* services) {
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_HEAD_POSE,
                                [&] { return legacy_services_start_headpose(services); });
}

// The flag is cleared only once the peer confirms. If the answer times out, it stays set and a
// later reconnect starts the stream again.
legacy_services_error_t legacy_services_headpose_stop(legacy_services_t* services) {
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_HEAD_POSE, [&] {
    legacy_services_error_t result = legacy_services_request(services, nullptr, rvsp_request_headpose_stop);
    if (result == LEGACY_SERVICES_ERROR_NO_ERROR) services->head_pose_started = false;
    return result;
  });
}

// On any error the caller's info is left as it was, as the response handler writes to it only
// after a monitor has been found.
legacy_services_error_t legacy_services_get_display_info(legacy_services_t* services,
                                                         legacy_services_display_info_t* info) {
  if (info == nullptr) return LEGACY_SERVICES_ERROR_INTERNAL;
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_DISPLAY_INFO,
                                [&] { return legacy_services_request(services, info, rvsp_request_get_display_info); });
}

// Both arrays are read while the request is written, so they need to live only until this call
// returns. The counts are narrowed to signed and must not exceed 2147483647.
legacy_services_error_t legacy_services_notify_stream_status(legacy_services_t* services, const uint32_t* started,
                                                             uint32_t started_count, const uint32_t* stopped,
                                                             uint32_t stopped_count) {
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_STREAM_STATUS, [&] {
    return legacy_services_request(
        services, nullptr, [&](rvsp_context_t* context, uint32_t number, rvsp_send_fn send, void* user) {
          return rvsp_request_notify_stream_status(context, number, started, static_cast<int32_t>(started_count),
                                                   stopped, static_cast<int32_t>(stopped_count), send, user);
        });
  });
}

// Blocks until the service has answered, like any other request, so it can take the full response
// timeout.
legacy_services_error_t legacy_services_send_statistics(legacy_services_t* services, const char* text_a,
                                                        const char* text_b) {
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_STATISTICS, [&] {
    return legacy_services_request(services, nullptr,
                                   [&](rvsp_context_t* context, uint32_t number, rvsp_send_fn send, void* user) {
                                     return rvsp_request_send_statistics(context, number, text_a, text_b, send, user);
                                   });
  });
}

legacy_services_error_t legacy_services_device_list_changes_start(legacy_services_t* services) {
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_DEVICE_LIST_CHANGES,
                                [&] { return legacy_services_start_device_list_changes(services); });
}

legacy_services_error_t legacy_services_device_list_changes_stop(legacy_services_t* services) {
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_LIST_DEVICES, [&] {
    legacy_services_error_t result = legacy_services_request(services, nullptr, rvsp_request_device_list_changes_stop);
    // Keeps a later reconnect from starting the notifications again; it stays set if the stop was
    // not confirmed.
    if (result == LEGACY_SERVICES_ERROR_NO_ERROR) services->device_list_changes_started = false;
    return result;
  });
}

legacy_services_error_t legacy_services_list_devices(legacy_services_t* services,
                                                     legacy_services_device_receiver_t receiver, void* user_data) {
  // May live on the stack, because the request returns only after the answer has been handled or
  // given up; the receiver is not called afterwards.
  list_devices_context list{receiver, user_data};
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_LIST_DEVICES,
                                [&] { return legacy_services_request(services, &list, rvsp_request_list_devices); });
}

// For operations this client does not offer. The capability of -1 skips the check, so the result
// is NOT_AVAILABLE, or CONNECTION_FAILED if the client was not set up.
legacy_services_error_t legacy_services_unavailable(legacy_services_t* services) {
  return legacy_services_locked(services, -1, [] { return LEGACY_SERVICES_ERROR_NOT_AVAILABLE; });
}

// The wire carries a number, so the flag is sent as exactly 1 or 0.
legacy_services_error_t legacy_services_set_fw_upgrade_allowed(legacy_services_t* services, bool allowed) {
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_FW_UPGRADE, [&] {
    return legacy_services_request(
        services, nullptr, [&](rvsp_context_t* context, uint32_t number, rvsp_send_fn send, void* user) {
          return rvsp_request_set_fw_upgrade_allowed(context, number, allowed ? 1u : 0u, send, user);
        });
  });
}

legacy_services_error_t legacy_services_list_profiles(legacy_services_t* services, uint32_t* count,
                                                      legacy_services_profile_t* profiles, int32_t capacity) {
  // A null array is accepted with a capacity of 0, but then the call succeeds only if the service
  // has no profiles. It cannot be used to ask for the needed size, as count is not written on
  // failure.
  if (count == nullptr || (profiles == nullptr && capacity > 0)) return LEGACY_SERVICES_ERROR_INTERNAL;
  list_context list{count, profiles, capacity};
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_PROFILES,
                                [&] { return legacy_services_request(services, &list, rvsp_request_list_profiles); });
}

// Success does not prove that the profile was filled, since the service may answer without one.
legacy_services_error_t legacy_services_get_current_profile(legacy_services_t* services,
                                                            legacy_services_profile_t* profile) {
  if (profile == nullptr) return LEGACY_SERVICES_ERROR_INTERNAL;
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_PROFILES, [&] {
    return legacy_services_request(services, profile, rvsp_request_get_current_profile);
  });
}

legacy_services_error_t legacy_services_set_current_profile(legacy_services_t* services,
                                                            const legacy_services_profile_t* profile) {
  if (profile == nullptr) return LEGACY_SERVICES_ERROR_INTERNAL;
  // Built before the lock is taken and captured by reference; it stays valid because the request
  // finishes within this call.
  rvsp_profile_t wire;
  memset(&wire, 0, sizeof wire);
  platform_text_copy_zeroed(wire.name, sizeof wire.name, profile->name);
  wire.correction = profile->mode;
  wire.tracked_eyes = 0;
  return legacy_services_locked(services, LEGACY_SERVICES_CAPABILITY_PROFILES, [&] {
    return legacy_services_request(services, nullptr,
                                   [&](rvsp_context_t* context, uint32_t number, rvsp_send_fn send, void* user) {
                                     return rvsp_request_set_current_profile(context, number, &wire, send, user);
                                   });
  });
}

}  // extern "C"
