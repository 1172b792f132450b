#include "hxp_client/hxp_client.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hxp/hxp_codec.h"
#include "hxp_client/embedded_message_ref.h"
#include "platform/text.h"
#include "platform_specific.h"
#include "sif/sif.h"

using hxp_client::report;

namespace {

constexpr size_t kInlineSendSize = 8192;
constexpr size_t kSifAreaSize = 800;
// 4740 in the layout this record follows, rounded down to whole words so the
// record keeps within its minimum; the transport needs less.
constexpr size_t kChannelMemorySize = 4736;
constexpr size_t kPartBufferSize = 512;
constexpr uint64_t kSendTimeoutUs = 1000000;
constexpr uint64_t kConnectTimeoutUs = 1000000;
constexpr uint64_t kResponseDeadlineUs = 30000000;
constexpr uint64_t kResponseSliceUs = 50000;
constexpr uint64_t kTimesyncConnectTimeoutUs = 100000;
constexpr uint64_t kTimesyncSendTimeoutUs = 100000;
constexpr uint64_t kTimesyncWaitUs = 1000000;
constexpr size_t kTimesyncFrameSize = 256;
constexpr uint32_t kNoClientId = 0xFFFFFFFFu;

constexpr char kEmbeddedScheme[] = "hxp-embedded://";
constexpr char kInternalScheme[] = "hxp-internal://";
constexpr char kVazScheme[] = "ovren-vaz-hxp://";
constexpr char kRuntimeScheme[] = "ovren-hxp://";
constexpr char kCommandSuffix[] = "_command";
// The longest suffix the runtime derives from a command URL.
constexpr size_t kCommandSuffixRoom = 16;  // "_command_request"

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// URLs a handshake may name: pipe endpoints of the runtime handshake, and for
// an embedded client only endpoints that refuse other processes.
bool acceptable_endpoint(const char* url, bool embedded) {
  if (starts_with(url, kEmbeddedScheme) || starts_with(url, kInternalScheme)) return true;
  return !embedded && (starts_with(url, kRuntimeScheme) || starts_with(url, kVazScheme));
}

// The codec needs a log function; a caller without one gets silence.
void silent_log(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}

struct staging_t {
  uint8_t bytes[EMBEDDED_MESSAGE_REF_SIZE];
  uint64_t count;
};

// An embedded request stays here, with the texts it points to, until its
// response has arrived or the client reconnects: the service reads it in
// place. The embedded road serializes nothing, so it shares the send buffer.
struct embedded_request_t {
  hxp_message_t message;
  uint8_t directory[kPartBufferSize];
  uint8_t file_name[kPartBufferSize];
};

union send_area_t {
  uint8_t bytes[kInlineSendSize];
  embedded_request_t embedded;
};
static_assert(sizeof(embedded_request_t) <= kInlineSendSize, "an embedded request fits the send buffer");

struct handshake_result_t {
  char subscription_url[HXP_CLIENT_TIMESYNC_URL_SIZE];
  char timesync_url[HXP_CLIENT_TIMESYNC_URL_SIZE];
};

}  // namespace

struct hxp_client_t {
  hxp_client_config_t config;
  hxp_accumulator_t command_accumulator;
  hxp_accumulator_t subscription_accumulator;
  hxp_accumulator_t timesync_accumulator;
  char timesync_url[HXP_CLIENT_TIMESYNC_URL_SIZE];
  staging_t subscription_staging;
  staging_t command_staging;
  logging_custom_log_t log;
  ovren_custom_alloc_t allocator;
  send_area_t inline_send;
  uint8_t* send_buffer;
  uint64_t send_capacity;
  sif_context* sif;
  alignas(8) uint8_t sif_area[kSifAreaSize];
  sif_mutex* command_mutex;
  sif_mutex* subscription_mutex;
  sif_mutex* timesync_mutex;
  transport_client_t* timesync_channel;
  alignas(8) uint8_t timesync_memory[kChannelMemorySize];
  transport_client_t* command_channel;
  alignas(8) uint8_t command_memory[kChannelMemorySize];
  transport_client_t* subscription_channel;
  alignas(8) uint8_t subscription_memory[kChannelMemorySize];
  // The small members come last, packed, so the record keeps within its minimum.
  uint32_t timesync_counter;
  uint32_t command_counter;
  uint32_t embedded_request_id;
  uint8_t embedded;
  uint8_t transport_acquired;
  uint8_t embedded_request_pending;
  // Set by a request that ended in CONNECTION_FAILED (its answer may still
  // come, or never), read by subscription processing on another thread;
  // cleared by the next connect.
  std::atomic<uint8_t> connection_lost;
};

static_assert(sizeof(hxp_client_t) <= HXP_CLIENT_MIN_SIZE, "the client fits its minimum block");
static_assert(alignof(hxp_client_t) <= alignof(void*), "pointer-aligned memory is enough");
static_assert(SIF_CONTEXT_SIZE(3, 0, 0) <= kSifAreaSize, "the client's system-interface context fits its area");
static_assert(TRANSPORT_CLIENT_MIN_SIZE <= kChannelMemorySize, "a channel fits its memory");

namespace {

#define REPORT(client, code, function) report(&(client)->log, (code), __FILE__, (function), __LINE__)

// ---- channels ----

void close_channel(transport_client_t** channel) {
  if (*channel) {
    transport_client_destroy(*channel);
    *channel = nullptr;
  }
}

uint32_t map_send_error(transport_error_t error) {
  if (error == TRANSPORT_ERROR_NO_ERROR) return HXP_ERROR_ENUM_NO_ERROR;
  return error == TRANSPORT_ERROR_CONNECTION_FAILED ? HXP_ERROR_ENUM_CONNECTION_FAILED : HXP_ERROR_ENUM_INTERNAL;
}

bool peer_is_this_process(transport_client_t* channel) {
  uint32_t peer = 0;
  return transport_client_peer_process_id(channel, &peer) == TRANSPORT_ERROR_NO_ERROR &&
         peer == hxp_client::platform_get_process_id();
}

void idle(hxp_client_t* client) {
  if (client->config.idle_callback) client->config.idle_callback(client->config.idle_context);
}

// Older than the awaited id, modulo the counter's wrap.
bool is_older(uint32_t id, uint32_t awaited) { return static_cast<int32_t>(id - awaited) < 0; }

void release_reference(const embedded_message_ref_t& ref) {
  if (ref.release) ref.release(ref.message, ref.release_context);
}

// Collects bytes into a staging area; true with *ref once 24 are complete.
bool stage_reference(staging_t* staging, const uint8_t** data, size_t* size, embedded_message_ref_t* ref) {
  size_t take = EMBEDDED_MESSAGE_REF_SIZE - static_cast<size_t>(staging->count);
  if (take > *size) take = *size;
  memcpy(staging->bytes + staging->count, *data, take);
  staging->count += take;
  *data += take;
  *size -= take;
  if (staging->count < EMBEDDED_MESSAGE_REF_SIZE) return false;
  staging->count = 0;
  memcpy(ref, staging->bytes, sizeof(*ref));
  return true;
}

// ---- sending ----

hxp_error_enum_t send_request_embedded(hxp_client_t* client, const hxp_message_t* message, uint64_t timeout_us) {
  if (!client->command_channel) return static_cast<hxp_error_enum_t>(
      REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "send_request_embedded"));
  embedded_message_ref_t ref{message, nullptr, nullptr};
  uint32_t result = map_send_error(transport_client_send(client->command_channel, &ref, sizeof(ref), timeout_us));
  if (result == HXP_ERROR_ENUM_NO_ERROR) {
    client->embedded_request_pending = 1;
    client->embedded_request_id = message->transaction_id;
  }
  return static_cast<hxp_error_enum_t>(REPORT(client, result, "send_request_embedded"));
}

hxp_error_enum_t send_request(hxp_client_t* client, const hxp_message_t* message, uint64_t timeout_us) {
  if (client->embedded) return send_request_embedded(client, message, timeout_us);
  if (!client->command_channel) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "send_request"));
  }
  uint64_t frame_size = 0;
  hxp_error_t encoded = hxp_serialize(&client->log, message, client->send_capacity, client->send_buffer, &frame_size);
  while (encoded == HXP_ERROR_BUFFER_TOO_SMALL) {
    uint64_t capacity = client->send_capacity * 2;
    auto* grown = static_cast<uint8_t*>(client->allocator.malloc_func(client->allocator.mem_context, capacity));
    if (!grown) return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INTERNAL, "send_request"));
    if (client->send_buffer != client->inline_send.bytes) {
      client->allocator.free_func(client->allocator.mem_context, client->send_buffer);
    }
    client->send_buffer = grown;
    client->send_capacity = capacity;
    encoded = hxp_serialize(&client->log, message, client->send_capacity, client->send_buffer, &frame_size);
  }
  if (encoded != HXP_ERROR_NO_ERROR) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INTERNAL, "send_request"));
  }
  uint32_t result =
      map_send_error(transport_client_send(client->command_channel, client->send_buffer, frame_size, timeout_us));
  return static_cast<hxp_error_enum_t>(REPORT(client, result, "send_request"));
}

// ---- waiting for a response ----

typedef uint32_t (*adapter_t)(const hxp_message_t* response, void* context);

struct response_context_t {
  uint32_t awaited;
  uint64_t deadline;
  hxp_client_t* client;
  uint32_t result;
  adapter_t adapter;  // null: only drain and release
  void* adapter_context;
  bool stopped;
};

void finish(response_context_t* context, uint32_t result) {
  context->result = result;
  context->stopped = true;
}

// Parses the frames the command accumulator holds: older responses are
// skipped; true once the wait is decided.
bool handle_held_frames(response_context_t* context) {
  hxp_client_t* client = context->client;
  hxp_accumulator_t* accumulator = &client->command_accumulator;
  hxp_message_t response;
  for (;;) {
    uint64_t consumed = 0;
    hxp_error_t parsed = hxp_deserialize(&client->log, accumulator->data, accumulator->length, &response, &consumed);
    if (parsed == HXP_ERROR_NEED_MORE_DATA) return false;
    if (parsed != HXP_ERROR_NO_ERROR) {
      // Nothing after an unreadable frame can be trusted to line up again.
      hxp_accumulator_clear(accumulator);
      finish(context, REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver"));
      return true;
    }
    uint32_t id = response.transaction_id;
    if (id == context->awaited) {
      uint32_t result = context->adapter(&response, context->adapter_context);
      hxp_accumulator_consume(accumulator, consumed);
      finish(context, result);
      return true;
    }
    hxp_accumulator_consume(accumulator, consumed);
    if (!is_older(id, context->awaited)) {
      finish(context, REPORT(client, HXP_ERROR_ENUM_INTERNAL, "receive_response::context_t::receiver"));
      return true;
    }
  }
}

uint64_t deadline_now(const hxp_client_t* client) {
  const hxp_client_config_t& config = client->config;
  return config.deadline_clock ? config.deadline_clock(config.deadline_clock_context) : sif_timestamp_us(client->sif);
}

bool frame_receiver(const void* data, size_t size, void* user) {
  auto* context = static_cast<response_context_t*>(user);
  hxp_client_t* client = context->client;
  if (deadline_now(client) >= context->deadline) {
    finish(context, REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver"));
    return false;
  }
  if (hxp_accumulator_append(&client->command_accumulator, data, size) != HXP_ERROR_NO_ERROR) {
    hxp_accumulator_clear(&client->command_accumulator);
    finish(context, REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver"));
    return false;
  }
  return !handle_held_frames(context);
}

// Every reference is released once, also those that are skipped or arrive
// after the wait was decided.
bool reference_receiver(const void* data, size_t size, void* user) {
  auto* context = static_cast<response_context_t*>(user);
  hxp_client_t* client = context->client;
  if (!context->stopped && context->adapter && deadline_now(client) >= context->deadline) {
    finish(context,
           REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver_embedded"));
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  embedded_message_ref_t ref;
  while (size > 0) {
    if (!stage_reference(&client->command_staging, &bytes, &size, &ref)) break;
    if (!ref.message) {
      // Without a message there is nothing to release either.
      if (!context->stopped) {
        finish(context,
               REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response::context_t::receiver_embedded"));
      }
      continue;
    }
    uint32_t id = ref.message->transaction_id;
    if (client->embedded_request_pending && id == client->embedded_request_id) client->embedded_request_pending = 0;
    if (!context->stopped && context->adapter) {
      if (id == context->awaited) {
        finish(context, context->adapter(ref.message, context->adapter_context));
      } else if (!is_older(id, context->awaited)) {
        finish(context, REPORT(client, HXP_ERROR_ENUM_INTERNAL, "receive_response::context_t::receiver_embedded"));
      }
    }
    release_reference(ref);
  }
  return !context->stopped;
}

hxp_error_enum_t receive_response(hxp_client_t* client, uint32_t transaction_id, adapter_t adapter,
                                  void* adapter_context) {
  if (!adapter) return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INTERNAL, "receive_response"));
  response_context_t context{transaction_id, deadline_now(client) + kResponseDeadlineUs, client,
                             HXP_ERROR_ENUM_NO_ERROR, adapter, adapter_context, false};
  if (!client->embedded && handle_held_frames(&context)) {
    return static_cast<hxp_error_enum_t>(REPORT(client, context.result, "receive_response"));
  }
  transport_data_callback_t receiver = client->embedded ? reference_receiver : frame_receiver;
  for (;;) {
    if (deadline_now(client) >= context.deadline || !client->command_channel) {
      return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response"));
    }
    idle(client);
    transport_wait_object_t* wait_object = transport_client_wait_object(client->command_channel);
    uint32_t index = 0;
    transport_error_t waited = transport_wait(&wait_object, 1, kResponseSliceUs, &index);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    if (waited != TRANSPORT_ERROR_NO_ERROR) {
      return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response"));
    }
    transport_error_t received = transport_client_receive(client->command_channel, receiver, &context);
    if (context.stopped) return static_cast<hxp_error_enum_t>(REPORT(client, context.result, "receive_response"));
    if (received != TRANSPORT_ERROR_NO_ERROR) {
      return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "receive_response"));
    }
  }
}

// An embedded request whose response never came may still be read by the
// service: its record stays untouched until the response has been drained.
bool embedded_slot_free(hxp_client_t* client) {
  if (!client->embedded_request_pending) return true;
  if (!client->command_channel) return false;
  response_context_t context{0, 0, client, 0, nullptr, nullptr, false};
  if (transport_client_receive(client->command_channel, reference_receiver, &context) != TRANSPORT_ERROR_NO_ERROR) {
    return false;
  }
  return !client->embedded_request_pending;
}

// ---- adapters ----

uint32_t response_error(const hxp_message_t* response) { return response->operation_union.invalid_operation.error; }

uint32_t plain_adapter(const hxp_message_t* response, void*) { return response_error(response); }

struct value_context_t {
  hxp_client_property_callback_t callback;
  void* user;
};

uint32_t notification_start_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<value_context_t*>(user);
  uint32_t error = response_error(response);
  if (error == 0 && context->callback) {
    context->callback(&response->operation_union.command_response.command_union.notification_start.property_union,
                      context->user);
  }
  return error;
}

uint32_t property_get_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<value_context_t*>(user);
  uint32_t error = response_error(response);
  if (error == 0) context->callback(&response->operation_union.property_get_response.property_union, context->user);
  return error;
}

struct enumerate_context_t {
  uint32_t property;
  hxp_client_enumeration_callback_t callback;
  void* user;
};

uint32_t enumerate_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<enumerate_context_t*>(user);
  const hxp_property_enumeration_response_t& answer = response->operation_union.property_enumeration_response;
  if (answer.error != 0) return answer.error;
  if (answer.property_enum != context->property) return HXP_ERROR_ENUM_INTERNAL;
  int32_t count = answer.value_count < 0 ? 0 : answer.value_count;
  if (count > HXP_ENUMERATION_VALUE_CAPACITY) count = HXP_ENUMERATION_VALUE_CAPACITY;
  for (int32_t i = 0; i < count; ++i) context->callback(&answer.values[i], context->user);
  return 0;
}

struct command_context_t {
  hxp_client_command_callback_t callback;
  void* user;
};

uint32_t command_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<command_context_t*>(user);
  uint32_t error = response_error(response);
  if (error == 0 && context->callback) {
    context->callback(&response->operation_union.command_response.command_union, context->user);
  }
  return error;
}

struct connect_context_t {
  hxp_client_t* client;
  hxp_client_connect_callback_t callback;
  void* user;
};

uint32_t connect_adapter(const hxp_message_t* response, void* user) {
  auto* context = static_cast<connect_context_t*>(user);
  uint32_t error = response_error(response);
  if (error == 0 && context->callback) {
    context->callback(context->client, &response->operation_union.command_response.command_union.device_connect,
                      context->user);
  }
  return error;
}

// ---- one request ----

// The record a request is built in: the stack for frames, the client for
// references. Null when the embedded record is still held by the service.
hxp_message_t* request_record(hxp_client_t* client, hxp_message_t* on_stack) {
  hxp_message_t* message = on_stack;
  if (client->embedded) {
    if (!embedded_slot_free(client)) return nullptr;
    message = &client->inline_send.embedded.message;
  }
  hxp_message_clear(message);
  message->transaction_id = ++client->command_counter;
  return message;
}

template <typename Fill>
hxp_error_enum_t run_request(hxp_client_t* client, const char* name, Fill fill, adapter_t adapter,
                             void* adapter_context) {
  sif_scoped_lock lock(client->command_mutex);
  hxp_message_t on_stack;
  hxp_message_t* message = request_record(client, &on_stack);
  if (!message) {
    client->connection_lost.store(1, std::memory_order_release);
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, name));
  }
  fill(message);
  hxp_error_enum_t result = send_request(client, message, kSendTimeoutUs);
  if (result == HXP_ERROR_ENUM_NO_ERROR) {
    result = receive_response(client, message->transaction_id, adapter, adapter_context);
  }
  // A request that ended so (unanswered in time, cut off, or answered so)
  // leaves the runtime's state unknown: the connection counts as lost until
  // the owner reconnects, which the next subscription processing tells it.
  if (result == HXP_ERROR_ENUM_CONNECTION_FAILED) client->connection_lost.store(1, std::memory_order_release);
  return static_cast<hxp_error_enum_t>(REPORT(client, result, name));
}

hxp_error_enum_t simple_command(hxp_client_t* client, const char* name, uint32_t command, uint32_t argument) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  return run_request(
      client, name,
      [command, argument](hxp_message_t* message) {
        message->operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
        message->operation_union.command_request.command_enum = command;
        // Every one-word request block keeps its word first.
        message->operation_union.command_request.command_union.stream = argument;
      },
      plain_adapter, nullptr);
}

// ---- connecting ----

void on_command_handshake(const transport_handshake_data_t* items, uint32_t count, void* user) {
  auto* result = static_cast<handshake_result_t*>(user);
  if (!result) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].key == TRANSPORT_HANDSHAKE_KEY_SUBSCRIPTION_URL) {
      platform_text_copy(result->subscription_url, sizeof(result->subscription_url), items[i].value.string);
    } else if (items[i].key == TRANSPORT_HANDSHAKE_KEY_TIME_SYNC_URL) {
      platform_text_copy(result->timesync_url, sizeof(result->timesync_url), items[i].value.string);
    }
  }
}

void on_subscription_handshake(const transport_handshake_data_t* items, uint32_t count, void* user) {
  auto* client_id = static_cast<uint32_t*>(user);
  if (!client_id) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].key == TRANSPORT_HANDSHAKE_KEY_CLIENT_ID) *client_id = items[i].value.u32;
  }
}

hxp_error_enum_t fail_connect(hxp_client_t* client, uint32_t code) {
  close_channel(&client->subscription_channel);
  close_channel(&client->command_channel);
  client->command_counter = 0;
  return static_cast<hxp_error_enum_t>(REPORT(client, code, "connect"));
}

hxp_error_enum_t connect(hxp_client_t* client, hxp_client_connect_callback_t callback, void* user) {
  if (client->send_buffer && client->send_buffer != client->inline_send.bytes) {
    client->allocator.free_func(client->allocator.mem_context, client->send_buffer);
  }
  client->send_buffer = client->inline_send.bytes;
  client->send_capacity = kInlineSendSize;
  client->transport_acquired = 0;
  // A reference split across a dropped connection must not be completed by
  // bytes of the next one.
  client->command_staging.count = 0;
  client->subscription_staging.count = 0;
  client->embedded_request_pending = 0;
  client->connection_lost.store(0, std::memory_order_release);
  handshake_result_t handshake{};

  char command_url[HXP_CLIENT_URL_SIZE];
  platform_text_copy(command_url, sizeof command_url, client->config.url);
  if (starts_with(command_url, kVazScheme)) {
    if (strlen(command_url) + kCommandSuffixRoom >= HXP_CLIENT_URL_SIZE) {
      return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INVALID_PARAMETER, "connect"));
    }
    strcat(command_url, kCommandSuffix);
  }

  transport_error_t connected = transport_client_connect(
      &client->command_channel, command_url, TRANSPORT_SERVICE_HXP_COMMAND, kConnectTimeoutUs, on_command_handshake,
      &handshake, client->config.idle_callback, client->config.idle_context, client->command_memory,
      sizeof(client->command_memory), &client->log);
  if (connected != TRANSPORT_ERROR_NO_ERROR) {
    // The runtime was not reached: the transaction count goes on where it stood.
    close_channel(&client->command_channel);
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "connect"));
  }
  bool embedded = client->embedded != 0;
  if (!acceptable_endpoint(handshake.subscription_url, embedded) ||
      (handshake.timesync_url[0] && !acceptable_endpoint(handshake.timesync_url, embedded)) ||
      (embedded && !peer_is_this_process(client->command_channel))) {
    return fail_connect(client, HXP_ERROR_ENUM_CONNECTION_FAILED);
  }

  uint32_t client_id = kNoClientId;
  connected = transport_client_connect(&client->subscription_channel, handshake.subscription_url,
                                       TRANSPORT_SERVICE_HXP_SUBSCRIPTION, kConnectTimeoutUs,
                                       on_subscription_handshake, &client_id, client->config.idle_callback,
                                       client->config.idle_context, client->subscription_memory,
                                       sizeof(client->subscription_memory), &client->log);
  if (connected != TRANSPORT_ERROR_NO_ERROR || client_id == kNoClientId ||
      (embedded && !peer_is_this_process(client->subscription_channel))) {
    return fail_connect(client, HXP_ERROR_ENUM_CONNECTION_FAILED);
  }
  platform_text_copy(client->timesync_url, sizeof(client->timesync_url), handshake.timesync_url);

  uint8_t file_name[kPartBufferSize];
  uint8_t directory[kPartBufferSize];
  uint64_t file_name_length = 0;
  uint64_t directory_length = 0;
  if (!hxp_client::platform_get_executable_name(file_name, sizeof file_name, &file_name_length, directory,
                                                sizeof directory, &directory_length)) {
    return fail_connect(client, HXP_ERROR_ENUM_CONNECTION_FAILED);
  }

  hxp_message_t on_stack;
  hxp_message_t* request = request_record(client, &on_stack);
  const void* directory_data = directory;
  const void* file_name_data = file_name;
  if (embedded) {
    memcpy(client->inline_send.embedded.directory, directory, sizeof directory);
    memcpy(client->inline_send.embedded.file_name, file_name, sizeof file_name);
    directory_data = client->inline_send.embedded.directory;
    file_name_data = client->inline_send.embedded.file_name;
  }
  request->operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
  request->operation_union.command_request.command_enum = HXP_COMMAND_ENUM_DEVICE_CONNECT;
  hxp_connect_request_t& connect_request = request->operation_union.command_request.command_union.device_connect;
  connect_request.subscription_client_id = client_id;
  memcpy(connect_request.client_api_version, client->config.client_api_version,
         sizeof(connect_request.client_api_version));
  connect_request.process_info.id = hxp_client::platform_get_process_id();
  connect_request.process_directory = hxp_blob_t{directory_data, directory_length};
  connect_request.process_file_name = hxp_blob_t{file_name_data, file_name_length};
  connect_request.field_of_use = client->config.client_mode;

  if (send_request(client, request, kSendTimeoutUs) != HXP_ERROR_ENUM_NO_ERROR) {
    return fail_connect(client, HXP_ERROR_ENUM_CONNECTION_FAILED);
  }
  connect_context_t context{client, callback, user};
  uint32_t result = receive_response(client, request->transaction_id, connect_adapter, &context);
  if (result == HXP_ERROR_ENUM_NO_ERROR) return HXP_ERROR_ENUM_NO_ERROR;
  return fail_connect(client, result);
}

void disconnect_timesync(hxp_client_t* client) {
  close_channel(&client->timesync_channel);
  hxp_accumulator_clear(&client->timesync_accumulator);
}

// ---- pushed messages ----

void dispatch_pushed(hxp_client_t* client, const hxp_message_t* message) {
  const hxp_client_config_t& config = client->config;
  switch (message->operation_enum) {
    case HXP_OPERATION_ENUM_STREAM_PACKAGE:
      if (config.stream_callback) {
        config.stream_callback(message->operation_union.stream_package.stream_enum,
                               &message->operation_union.stream_package.stream_union, config.stream_context);
      }
      break;
    case HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
      if (config.notification_callback) {
        config.notification_callback(&message->operation_union.property_notification, config.notification_context);
      }
      break;
    case HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      if (config.compound_stream_callback) {
        config.compound_stream_callback(message->operation_union.compound_stream_package.compound_stream_enum,
                                        &message->operation_union.compound_stream_package.compound_stream_union,
                                        config.compound_stream_context);
      }
      break;
    default:
      break;
  }
}

struct processing_context_t {
  uint32_t result;
  hxp_client_t* client;
};

bool subscription_frame_receiver(const void* data, size_t size, void* user) {
  auto* context = static_cast<processing_context_t*>(user);
  hxp_client_t* client = context->client;
  hxp_accumulator_t* accumulator = &client->subscription_accumulator;
  if (hxp_accumulator_append(accumulator, data, size) != HXP_ERROR_NO_ERROR) {
    context->result = REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_process_subscriptions::context_t::receiver");
    return false;
  }
  hxp_message_t message;
  for (;;) {
    uint64_t consumed = 0;
    hxp_error_t parsed = hxp_deserialize(&client->log, accumulator->data, accumulator->length, &message, &consumed);
    if (parsed == HXP_ERROR_NEED_MORE_DATA) return true;
    if (parsed != HXP_ERROR_NO_ERROR) {
      context->result =
          REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_process_subscriptions::context_t::receiver");
      return false;
    }
    dispatch_pushed(client, &message);
    hxp_accumulator_consume(accumulator, consumed);
  }
}

bool subscription_reference_receiver(const void* data, size_t size, void* user) {
  auto* context = static_cast<processing_context_t*>(user);
  hxp_client_t* client = context->client;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  embedded_message_ref_t ref;
  while (size > 0) {
    if (!stage_reference(&client->subscription_staging, &bytes, &size, &ref)) break;
    if (!ref.message) {
      // Nothing to dispatch or release; the rest of the chunk is still released.
      context->result = HXP_ERROR_ENUM_INTERNAL;
      continue;
    }
    if (context->result == HXP_ERROR_ENUM_NO_ERROR) dispatch_pushed(client, ref.message);
    release_reference(ref);
  }
  return context->result == HXP_ERROR_ENUM_NO_ERROR;
}

// Takes the channel only when no other thread holds it (processing or lent).
hxp_error_enum_t process_subscription_channel(hxp_client_t* client, transport_data_callback_t receiver,
                                              const char* name) {
  sif_scoped_lock lock(client->subscription_mutex, true);
  if (!lock.owns_lock()) return HXP_ERROR_ENUM_NO_ERROR;
  if (!client->subscription_channel || client->connection_lost.load(std::memory_order_acquire)) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, name));
  }
  processing_context_t context{HXP_ERROR_ENUM_NO_ERROR, client};
  if (transport_client_receive(client->subscription_channel, receiver, &context) != TRANSPORT_ERROR_NO_ERROR) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, name));
  }
  return static_cast<hxp_error_enum_t>(REPORT(client, context.result, name));
}

// ---- time sync ----

bool count_pending_bytes(const void*, size_t size, void* user) {
  *static_cast<uint64_t*>(user) += size;
  return true;
}

hxp_error_enum_t ensure_timesync_connected(hxp_client_t* client) {
  if (client->timesync_channel) {
    uint64_t discarded = 0;
    if (transport_client_receive(client->timesync_channel, count_pending_bytes, &discarded) ==
        TRANSPORT_ERROR_NO_ERROR) {
      return HXP_ERROR_ENUM_NO_ERROR;
    }
    disconnect_timesync(client);
  }
  transport_error_t connected = transport_client_connect(
      &client->timesync_channel, client->timesync_url, TRANSPORT_SERVICE_HXP_TIME_SYNC, kTimesyncConnectTimeoutUs,
      nullptr, nullptr, client->config.idle_callback, client->config.idle_context, client->timesync_memory,
      sizeof(client->timesync_memory), &client->log);
  if (connected != TRANSPORT_ERROR_NO_ERROR) {
    disconnect_timesync(client);
    return static_cast<hxp_error_enum_t>(
        REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "ensure_timesync_connected"));
  }
  return HXP_ERROR_ENUM_NO_ERROR;
}

struct timesync_context_t {
  hxp_client_t* client;
  uint32_t result;
  bool done;
  uint64_t request_time;
  hxp_client_timesync_t* out;
};

bool timesync_receiver(const void* data, size_t size, void* user) {
  auto* context = static_cast<timesync_context_t*>(user);
  if (context->done) return true;
  hxp_client_t* client = context->client;
  hxp_accumulator_t* accumulator = &client->timesync_accumulator;
  if (hxp_accumulator_append(accumulator, data, size) != HXP_ERROR_NO_ERROR) {
    context->result = REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_timesync::context_t::receiver");
    return false;
  }
  hxp_message_t response;
  uint64_t consumed = 0;
  hxp_error_t parsed = hxp_deserialize(&client->log, accumulator->data, accumulator->length, &response, &consumed);
  if (parsed == HXP_ERROR_NEED_MORE_DATA) return true;
  if (parsed != HXP_ERROR_NO_ERROR) {
    context->result = REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_timesync::context_t::receiver");
    return false;
  }
  if (response.transaction_id != client->timesync_counter) {
    context->result = REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_timesync::context_t::receiver");
  } else if (response_error(&response) != 0) {
    context->result = REPORT(client, response_error(&response), "hxp_client_timesync::context_t::receiver");
  } else {
    context->out->request_time_us = context->request_time;
    context->out->response_time_us = sif_timestamp_us(client->sif);
    context->out->device_time_us =
        static_cast<uint64_t>(response.operation_union.command_response.command_union.timestamp_us);
    context->result = HXP_ERROR_ENUM_NO_ERROR;
    context->done = true;
  }
  hxp_accumulator_consume(accumulator, consumed);
  return false;
}

hxp_error_enum_t timesync_locked(hxp_client_t* client, hxp_client_timesync_t* out) {
  if (ensure_timesync_connected(client) != HXP_ERROR_ENUM_NO_ERROR) return HXP_ERROR_ENUM_OPERATION_FAILED;
  hxp_message_t request;
  hxp_message_clear(&request);
  request.transaction_id = ++client->timesync_counter;
  request.operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
  request.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_TIMESTAMP_GET;
  uint8_t frame[kTimesyncFrameSize];
  uint64_t frame_size = 0;
  if (hxp_serialize(&client->log, &request, sizeof frame, frame, &frame_size) != HXP_ERROR_NO_ERROR) {
    return HXP_ERROR_ENUM_INTERNAL;
  }
  uint64_t request_time = sif_timestamp_us(client->sif);
  if (transport_client_send(client->timesync_channel, frame, frame_size, kTimesyncSendTimeoutUs) !=
      TRANSPORT_ERROR_NO_ERROR) {
    disconnect_timesync(client);
    return HXP_ERROR_ENUM_OPERATION_FAILED;
  }
  idle(client);
  transport_wait_object_t* wait_object = transport_client_wait_object(client->timesync_channel);
  uint32_t index = 0;
  transport_error_t waited = transport_wait(&wait_object, 1, kTimesyncWaitUs, &index);
  if (waited == TRANSPORT_ERROR_TIMED_OUT) return HXP_ERROR_ENUM_OPERATION_FAILED;
  if (waited != TRANSPORT_ERROR_NO_ERROR) {
    disconnect_timesync(client);
    return HXP_ERROR_ENUM_OPERATION_FAILED;
  }
  timesync_context_t context{client, HXP_ERROR_ENUM_NO_ERROR, false, request_time, out};
  transport_error_t received = transport_client_receive(client->timesync_channel, timesync_receiver, &context);
  if (received != TRANSPORT_ERROR_NO_ERROR && received != TRANSPORT_ERROR_OPERATION_ABORTED) {
    disconnect_timesync(client);
    return HXP_ERROR_ENUM_OPERATION_FAILED;
  }
  return context.done ? HXP_ERROR_ENUM_NO_ERROR : HXP_ERROR_ENUM_OPERATION_FAILED;
}

void destroy_resources(hxp_client_t* client) {
  close_channel(&client->timesync_channel);
  close_channel(&client->subscription_channel);
  close_channel(&client->command_channel);
  hxp_accumulator_destroy(&client->command_accumulator);
  hxp_accumulator_destroy(&client->subscription_accumulator);
  hxp_accumulator_destroy(&client->timesync_accumulator);
  if (client->command_mutex) sif_mutex_destroy(client->command_mutex);
  if (client->subscription_mutex) sif_mutex_destroy(client->subscription_mutex);
  if (client->timesync_mutex) sif_mutex_destroy(client->timesync_mutex);
  client->command_mutex = client->subscription_mutex = client->timesync_mutex = nullptr;
  if (client->sif) sif_destroy(client->sif);
  client->sif = nullptr;
  if (client->send_buffer && client->send_buffer != client->inline_send.bytes) {
    client->allocator.free_func(client->allocator.mem_context, client->send_buffer);
  }
  client->send_buffer = client->inline_send.bytes;
  client->send_capacity = kInlineSendSize;
}

}  // namespace

extern "C" {

hxp_error_enum_t hxp_client_create(hxp_client_t** out_client, void* memory, size_t memory_size,
                                   const hxp_client_config_t* config, const logging_custom_log_t* log,
                                   const ovren_custom_alloc_t* allocator, hxp_client_connect_callback_t callback,
                                   void* user) {
  if (!out_client || !memory || !config || memory_size < HXP_CLIENT_MIN_SIZE ||
      reinterpret_cast<uintptr_t>(memory) % alignof(hxp_client_t) != 0) {
    return HXP_ERROR_ENUM_INVALID_PARAMETER;
  }
  memset(memory, 0, HXP_CLIENT_MIN_SIZE);
  auto* client = static_cast<hxp_client_t*>(memory);
  client->config = *config;
  client->config.url[HXP_CLIENT_URL_SIZE - 1] = '\0';
  if (log) client->log = *log;
  if (!client->log.log_func) client->log.log_func = silent_log;
  client->log.subsystem = "hxp-client";
  if (allocator && allocator->malloc_func && allocator->free_func) {
    client->allocator = *allocator;
  } else {
    client->allocator = ovren_custom_alloc_t{nullptr, sif_heap_malloc, sif_heap_free};
  }
  client->embedded = starts_with(client->config.url, kEmbeddedScheme) ? 1 : 0;
  client->send_buffer = client->inline_send.bytes;
  client->send_capacity = kInlineSendSize;

  client->sif = sif_create(3, 0, 0, client->sif_area, sizeof(client->sif_area));
  if (client->sif) {
    client->command_mutex = sif_mutex_create(client->sif);
    client->subscription_mutex = sif_mutex_create(client->sif);
    client->timesync_mutex = sif_mutex_create(client->sif);
  }
  if (!client->sif || !client->command_mutex || !client->subscription_mutex || !client->timesync_mutex ||
      hxp_accumulator_create(&client->command_accumulator, &client->allocator) != HXP_ERROR_NO_ERROR ||
      hxp_accumulator_create(&client->subscription_accumulator, &client->allocator) != HXP_ERROR_NO_ERROR ||
      hxp_accumulator_create(&client->timesync_accumulator, &client->allocator) != HXP_ERROR_NO_ERROR) {
    destroy_resources(client);
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_create"));
  }
  if (connect(client, callback, user) != HXP_ERROR_ENUM_NO_ERROR) {
    destroy_resources(client);
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "hxp_client_create"));
  }
  *out_client = client;
  return HXP_ERROR_ENUM_NO_ERROR;
}

hxp_error_enum_t hxp_client_destroy(hxp_client_t* client) {
  if (client) destroy_resources(client);
  return HXP_ERROR_ENUM_NO_ERROR;
}

hxp_error_enum_t hxp_client_reconnect(hxp_client_t* client, hxp_client_connect_callback_t callback, void* user) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  // Callbacks run under the subscription mutex and may take owner locks under
  // which the owner makes requests: the subscription mutex comes first here
  // too, so no order of the three is ever reversed.
  sif_scoped_lock subscription(client->subscription_mutex);
  sif_scoped_lock command(client->command_mutex);
  sif_scoped_lock timesync(client->timesync_mutex);
  hxp_accumulator_clear(&client->command_accumulator);
  hxp_accumulator_clear(&client->subscription_accumulator);
  disconnect_timesync(client);
  close_channel(&client->subscription_channel);
  close_channel(&client->command_channel);
  if (connect(client, callback, user) != HXP_ERROR_ENUM_NO_ERROR) {
    return static_cast<hxp_error_enum_t>(
        REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "hxp_client_reconnect"));
  }
  return HXP_ERROR_ENUM_NO_ERROR;
}

hxp_error_t hxp_client_enumerate_devices(const logging_custom_log_t* log, hxp_client_device_receiver_t receiver,
                                         void* user) {
  hxp_error_t result = hxp_client::platform_enumerate_devices(log, receiver, user);
  return static_cast<hxp_error_t>(
      hxp_client::report_codec(log, "hxp-client", result, __FILE__, "hxp_client_enumerate_devices", __LINE__));
}

hxp_error_enum_t hxp_client_stream_start(hxp_client_t* client, uint32_t stream_type) {
  return simple_command(client, "hxp_client_stream_start", HXP_COMMAND_ENUM_STREAM_START, stream_type);
}

hxp_error_enum_t hxp_client_stream_stop(hxp_client_t* client, uint32_t stream_type) {
  return simple_command(client, "hxp_client_stream_stop", HXP_COMMAND_ENUM_STREAM_STOP, stream_type);
}

hxp_error_enum_t hxp_client_custom_stream_start(hxp_client_t* client, uint32_t custom_stream) {
  return simple_command(client, "hxp_client_custom_stream_start", HXP_COMMAND_ENUM_CUSTOM_STREAM_START,
                        custom_stream);
}

hxp_error_enum_t hxp_client_custom_stream_stop(hxp_client_t* client, uint32_t custom_stream) {
  return simple_command(client, "hxp_client_custom_stream_stop", HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP, custom_stream);
}

hxp_error_enum_t hxp_client_compound_stream_start(hxp_client_t* client, uint32_t compound_stream_type) {
  return simple_command(client, "hxp_client_compound_stream_start", HXP_COMMAND_ENUM_COMPOUND_STREAM_START,
                        compound_stream_type);
}

hxp_error_enum_t hxp_client_compound_stream_stop(hxp_client_t* client, uint32_t compound_stream_type) {
  return simple_command(client, "hxp_client_compound_stream_stop", HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP,
                        compound_stream_type);
}

hxp_error_enum_t hxp_client_property_notification_start(hxp_client_t* client, uint32_t property,
                                                        hxp_client_property_callback_t callback, void* user) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  value_context_t context{callback, user};
  return run_request(
      client, "hxp_client_property_notification_start",
      [property](hxp_message_t* message) {
        message->operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
        message->operation_union.command_request.command_enum = HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START;
        message->operation_union.command_request.command_union.property = property;
      },
      notification_start_adapter, &context);
}

hxp_error_enum_t hxp_client_property_notification_stop(hxp_client_t* client, uint32_t property) {
  return simple_command(client, "hxp_client_property_notification_stop", HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP,
                        property);
}

hxp_error_enum_t hxp_client_property_get(hxp_client_t* client, uint32_t property,
                                         hxp_client_property_callback_t callback, void* user) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  if (!callback) {
    return static_cast<hxp_error_enum_t>(
        REPORT(client, HXP_ERROR_ENUM_INVALID_PARAMETER, "hxp_client_property_get"));
  }
  value_context_t context{callback, user};
  return run_request(
      client, "hxp_client_property_get",
      [property](hxp_message_t* message) {
        message->operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
        message->operation_union.property_get_request.property_enum = property;
      },
      property_get_adapter, &context);
}

hxp_error_enum_t hxp_client_property_set(hxp_client_t* client, uint32_t property, const hxp_property_union_t* value) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  if (!value) {
    return static_cast<hxp_error_enum_t>(
        REPORT(client, HXP_ERROR_ENUM_INVALID_PARAMETER, "hxp_client_property_set"));
  }
  return run_request(
      client, "hxp_client_property_set",
      [property, value](hxp_message_t* message) {
        message->operation_enum = HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST;
        message->operation_union.property_set_request.property_enum = property;
        message->operation_union.property_set_request.property_union = *value;
      },
      plain_adapter, nullptr);
}

hxp_error_enum_t hxp_client_property_enumerate(hxp_client_t* client, uint32_t property,
                                               hxp_client_enumeration_callback_t callback, void* user) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  if (!callback) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_property_enumerate"));
  }
  if (property != HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY) {
    return static_cast<hxp_error_enum_t>(
        REPORT(client, HXP_ERROR_ENUM_NOT_SUPPORTED, "hxp_client_property_enumerate"));
  }
  enumerate_context_t context{property, callback, user};
  return run_request(
      client, "hxp_client_property_enumerate",
      [property](hxp_message_t* message) {
        message->operation_enum = HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST;
        message->operation_union.property_enumeration_request.property_enum = property;
      },
      enumerate_adapter, &context);
}

hxp_error_enum_t hxp_client_command(hxp_client_t* client, uint32_t command, const hxp_command_request_union_t* request,
                                    hxp_client_command_callback_t callback, void* user) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  command_context_t context{callback, user};
  return run_request(
      client, "hxp_client_command",
      [command, request](hxp_message_t* message) {
        message->operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
        message->operation_union.command_request.command_enum = command;
        if (request) message->operation_union.command_request.command_union = *request;
      },
      command_adapter, &context);
}

hxp_error_enum_t hxp_client_process_subscriptions(hxp_client_t* client) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  if (client->embedded) return hxp_client_process_subscriptions_embedded(client);
  return process_subscription_channel(client, subscription_frame_receiver, "hxp_client_process_subscriptions");
}

hxp_error_enum_t hxp_client_process_subscriptions_embedded(hxp_client_t* client) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  return process_subscription_channel(client, subscription_reference_receiver,
                                      "hxp_client_process_subscriptions_embedded");
}

transport_wait_object_t* hxp_client_acquire_transport(hxp_client_t* client) {
  if (!client || !sif_mutex_try_lock(client->subscription_mutex)) return nullptr;
  if (!client->subscription_channel || client->transport_acquired) {
    sif_mutex_unlock(client->subscription_mutex);
    return nullptr;
  }
  client->transport_acquired = 1;
  return transport_client_wait_object(client->subscription_channel);
}

void hxp_client_release_transport(hxp_client_t* client) {
  if (!client || !client->transport_acquired) return;
  client->transport_acquired = 0;
  sif_mutex_unlock(client->subscription_mutex);
}

hxp_error_enum_t hxp_client_timesync(hxp_client_t* client, hxp_client_timesync_t* out) {
  if (!client || !out) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  sif_scoped_lock lock(client->timesync_mutex);
  hxp_error_enum_t result = timesync_locked(client, out);
  // A partial answer left behind would be read as the start of the next one.
  if (result != HXP_ERROR_ENUM_NO_ERROR) hxp_accumulator_clear(&client->timesync_accumulator);
  return static_cast<hxp_error_enum_t>(REPORT(client, result, "hxp_client_timesync"));
}

}  // extern "C"
