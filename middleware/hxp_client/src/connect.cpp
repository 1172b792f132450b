/*
 * Establishes a session in a fixed order: the command channel's handshake names the other
 * endpoints, the subscription channel's handshake yields a client id, and the connect command then
 * sends that id with the process details over the command channel. Once the command channel is up,
 * failures go through fail_connect, which closes both channels. The time-sync endpoint is only
 * remembered here, not opened.
 */
#include "hxp_client_internal.h"
#include "platform/text.h"

namespace hxp_client {

// A text shorter than the prefix does not match, because strncmp stops at its terminator.
bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

namespace {

// URLs a handshake may name: pipe endpoints of the runtime handshake, and for
// an embedded client only endpoints that refuse other processes.
bool acceptable_endpoint(const char* url, bool embedded) {
  if (starts_with(url, kEmbeddedScheme) || starts_with(url, kInternalScheme)) return true;
  return !embedded && (starts_with(url, kRuntimeScheme) || starts_with(url, kVazScheme));
}

// Runs within transport_client_connect and copies the URLs into the caller's result, bounded by
// each array's size. Unknown keys are skipped, and a repeated key overwrites the earlier value.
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

// Leaves the caller's initial value in place when no item carries a client id, which is how
// connect notices that none was given.
void on_subscription_handshake(const transport_handshake_data_t* items, uint32_t count, void* user) {
  auto* client_id = static_cast<uint32_t*>(user);
  if (!client_id) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].key == TRANSPORT_HANDSHAKE_KEY_CLIENT_ID) *client_id = items[i].value.u32;
  }
}

// Undoes an attempt that got past the command channel's connection: both channels are closed, the
// transaction count restarts at 0, and the code is logged and returned. The subscription channel
// may still be null at this point.
hxp_error_enum_t fail_connect(hxp_client_t* client, uint32_t code) {
  close_channel(&client->subscription_channel);
  close_channel(&client->command_channel);
  client->command_counter = 0;
  return static_cast<hxp_error_enum_t>(REPORT(client, code, "connect"));
}

}  // namespace

// Closes no earlier channels itself, so the command and subscription channels must already be
// closed when it is called: their pointers and memory are reused for the new connection.
hxp_error_enum_t connect(hxp_client_t* client, hxp_client_connect_callback_t callback, void* user) {
  // An earlier session may have left a separately allocated send buffer. The comparison keeps the
  // inline buffer, which is part of the client, from being passed to free_func.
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
  // Cleared at the start rather than on success, so that a loss recorded during this attempt is
  // not wiped out.
  client->connection_lost.store(0, std::memory_order_release);
  handshake_result_t handshake{};

  char command_url[HXP_CLIENT_URL_SIZE];
  platform_text_copy(command_url, sizeof command_url, client->config.url);
  if (starts_with(command_url, kVazScheme)) {
    // Keeps strcat inside the array, provided kCommandSuffixRoom covers the suffix: the longest
    // URL accepted has 255 minus that many characters, leaving one byte for the terminator. No
    // channel is open yet, so there is nothing to close.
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
  // The handshake starts zeroed, so a missing subscription URL is empty and refused, while a
  // missing time-sync URL is let through. An embedded client also insists that the command peer is
  // its own process, since references carry raw pointers that mean nothing elsewhere.
  if (!acceptable_endpoint(handshake.subscription_url, embedded) ||
      (handshake.timesync_url[0] && !acceptable_endpoint(handshake.timesync_url, embedded)) ||
      (embedded && !peer_is_this_process(client->command_channel))) {
    return fail_connect(client, HXP_ERROR_ENUM_CONNECTION_FAILED);
  }

  uint32_t client_id = kNoClientId;
  connected = transport_client_connect(&client->subscription_channel, handshake.subscription_url,
                                       TRANSPORT_SERVICE_HXP_SUBSCRIPTION, kConnectTimeoutUs, on_subscription_handshake,
                                       &client_id, client->config.idle_callback, client->config.idle_context,
                                       client->subscription_memory, sizeof(client->subscription_memory), &client->log);
  // A channel without a client id is refused too, because the connect request below has to name
  // this subscription to the runtime.
  if (connected != TRANSPORT_ERROR_NO_ERROR || client_id == kNoClientId ||
      (embedded && !peer_is_this_process(client->subscription_channel))) {
    return fail_connect(client, HXP_ERROR_ENUM_CONNECTION_FAILED);
  }
  // Stored only once the subscription channel stands; an attempt that fails earlier keeps the
  // previous URL.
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
  // An embedded request travels as a reference, so the service reads these blobs through their
  // pointers. They are therefore moved from the stack into the client, where they outlive this
  // call even if the service reads them late.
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

  // Whatever the reason for a failed send, the caller sees CONNECTION_FAILED; a failure while
  // receiving keeps its own code.
  if (send_request(client, request, kSendTimeoutUs) != HXP_ERROR_ENUM_NO_ERROR) {
    return fail_connect(client, HXP_ERROR_ENUM_CONNECTION_FAILED);
  }
  connect_context_t context{client, callback, user};
  // The transaction id is taken from the record after sending, as connect does not set it itself.
  // On success connect_adapter calls the callback before this returns, with both channels open.
  uint32_t result = receive_response(client, request->transaction_id, connect_adapter, &context);
  if (result == HXP_ERROR_ENUM_NO_ERROR) return HXP_ERROR_ENUM_NO_ERROR;
  return fail_connect(client, result);
}

// Drops partly received bytes along with the channel, so that they cannot be joined to the start
// of a later connection's answer. The stored URL is kept.
void disconnect_timesync(hxp_client_t* client) {
  close_channel(&client->timesync_channel);
  hxp_accumulator_clear(&client->timesync_accumulator);
}

}  // namespace hxp_client
