// Records and internal operations shared by the HXP client's sources.
#ifndef HXP_CLIENT_SRC_HXP_CLIENT_INTERNAL_H
#define HXP_CLIENT_SRC_HXP_CLIENT_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "hxp/hxp_codec.h"
#include "hxp_client/embedded_message_ref.h"
#include "hxp_client/hxp_client.h"
#include "platform_specific.h"
#include "sif/sif.h"

namespace hxp_client {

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

}  // namespace hxp_client

struct hxp_client_t {
  hxp_client_config_t config;
  hxp_accumulator_t command_accumulator;
  hxp_accumulator_t subscription_accumulator;
  hxp_accumulator_t timesync_accumulator;
  char timesync_url[HXP_CLIENT_TIMESYNC_URL_SIZE];
  hxp_client::staging_t subscription_staging;
  hxp_client::staging_t command_staging;
  logging_custom_log_t log;
  ovren_custom_alloc_t allocator;
  hxp_client::send_area_t inline_send;
  uint8_t* send_buffer;
  uint64_t send_capacity;
  sif_context* sif;
  alignas(8) uint8_t sif_area[hxp_client::kSifAreaSize];
  sif_mutex* command_mutex;
  sif_mutex* subscription_mutex;
  sif_mutex* timesync_mutex;
  transport_client_t* timesync_channel;
  alignas(8) uint8_t timesync_memory[hxp_client::kChannelMemorySize];
  transport_client_t* command_channel;
  alignas(8) uint8_t command_memory[hxp_client::kChannelMemorySize];
  transport_client_t* subscription_channel;
  alignas(8) uint8_t subscription_memory[hxp_client::kChannelMemorySize];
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
static_assert(SIF_CONTEXT_SIZE(3, 0, 0) <= hxp_client::kSifAreaSize,
              "the client's system-interface context fits its area");
static_assert(TRANSPORT_CLIENT_MIN_SIZE <= hxp_client::kChannelMemorySize, "a channel fits its memory");

#define REPORT(client, code, function) report(&(client)->log, (code), __FILE__, (function), __LINE__)

namespace hxp_client {

// Connecting (connect.cpp).

bool starts_with(const char* text, const char* prefix);
// Opens the command and subscription channels and sends the connect request;
// the callback sees the runtime's answer.
hxp_error_enum_t connect(hxp_client_t* client, hxp_client_connect_callback_t callback, void* user);
void disconnect_timesync(hxp_client_t* client);

// Channels and embedded references (channels.cpp).

void close_channel(transport_client_t** channel);
uint32_t map_send_error(transport_error_t error);
bool peer_is_this_process(transport_client_t* channel);
// The deadline clock's time: the config's, else the system's.
uint64_t deadline_now(const hxp_client_t* client);
// Waits for the channel to become readable until the deadline clock reaches
// the deadline (TIMED_OUT), in slices of kResponseSliceUs, calling the idle
// hook before each.
transport_error_t wait_until_readable(hxp_client_t* client, transport_client_t* channel, uint64_t deadline);
bool is_older(uint32_t id, uint32_t awaited);
void release_reference(const embedded_message_ref_t& ref);
bool stage_reference(staging_t* staging, const uint8_t** data, size_t* size, embedded_message_ref_t* ref);

// Answers to requests (adapters.cpp): each gives the request's result and
// hands what the answer carries to the caller's callback.

typedef uint32_t (*adapter_t)(const hxp_message_t* response, void* context);

uint32_t response_error(const hxp_message_t* response);
uint32_t plain_adapter(const hxp_message_t* response, void*);

struct value_context_t {
  hxp_client_property_callback_t callback;
  void* user;
};

uint32_t notification_start_adapter(const hxp_message_t* response, void* user);
uint32_t property_get_adapter(const hxp_message_t* response, void* user);

struct enumerate_context_t {
  uint32_t property;
  hxp_client_enumeration_callback_t callback;
  void* user;
};

uint32_t enumerate_adapter(const hxp_message_t* response, void* user);

struct command_context_t {
  hxp_client_command_callback_t callback;
  void* user;
};

uint32_t command_adapter(const hxp_message_t* response, void* user);

struct connect_context_t {
  hxp_client_t* client;
  hxp_client_connect_callback_t callback;
  void* user;
};

uint32_t connect_adapter(const hxp_message_t* response, void* user);

// Requests (requests.cpp).

hxp_error_enum_t send_request(hxp_client_t* client, const hxp_message_t* message, uint64_t timeout_us);
// Waits for the answer to one transaction and hands it to the adapter.
hxp_error_enum_t receive_response(hxp_client_t* client, uint32_t transaction_id, adapter_t adapter,
                                  void* adapter_context);
hxp_message_t* request_record(hxp_client_t* client, hxp_message_t* on_stack);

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

hxp_error_enum_t simple_command(hxp_client_t* client, const char* name, uint32_t command, uint32_t argument);

// Pushed messages (subscriptions.cpp).

bool subscription_frame_receiver(const void* data, size_t size, void* user);
bool subscription_reference_receiver(const void* data, size_t size, void* user);
hxp_error_enum_t process_subscription_channel(hxp_client_t* client, transport_data_callback_t receiver,
                                              const char* name);

// Time sync (timesync.cpp).

hxp_error_enum_t timesync_locked(hxp_client_t* client, hxp_client_timesync_t* out);

}  // namespace hxp_client

#endif
