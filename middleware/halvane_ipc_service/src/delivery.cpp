// Answers and packages out, as frames or, in the embedded mode, as references
// to the pool message itself.
#include "hxis_device.h"
#include "hxis_handles.h"
#include "hxis_intake.h"
#include "hxis_log.h"
#include "hxis_queues.h"
#include "hxis_server.h"
#include "hxis_subscriptions.h"
#include "hxis_usage.h"

// Drains a device's outgoing queues in batches and sends the messages to the clients they concern.
// A command or timesync response carries the handle of its one client, while a subscription
// package is matched against a copy of the subscription list and may go to several. A client is
// acquired from the endpoint's handle manager before use, and that hold ends in a release after a
// good send or in a drop after a failed one. In threaded mode a message is serialized into the
// endpoint's outgoing buffer. In embedded mode commands and subscriptions pass a reference, and
// the receiver then returns the message to the pool.
#define DLOG(level, ...) HXIS_LOG(&device->logger, (level), device->unique_device_id, __VA_ARGS__)

// Upper bound for one call, not for the queue. With 200 responses waiting, a call takes 128 and
// leaves 72 for a later one.
static constexpr int32_t kBatch = 128;
// In microseconds, so 15 ms for one send. A client whose send fails is dropped, so it does not
// cost this wait again for its later messages.
static constexpr int64_t kSendTimeoutUs = 15000;

static void release(device_t* device, client_message_t* entry) {
  message_pool_release_client_message(&device->message_pool, entry);
}

// Sends one batch of command responses. A response whose client can no longer be acquired is
// logged and dropped; a serialize or send failure costs the client its connection as well.
void device_serialize_and_send_command_responses(device_t* device) {
  client_message_t entries[kBatch];
  int32_t count = circular_buffer_read_many(&device->command_response_queue, entries, kBatch);
  server_t* server = device->server;
  handle_manager_t* manager = &server->managers[ENDPOINT_COMMAND];
  transport_server_t* transport = server->endpoints[ENDPOINT_COMMAND].transport;
  bool threaded = device_is_threaded(device);
  for (int32_t i = 0; i < count; ++i) {
    client_message_t& entry = entries[i];
    // Releasing the message clears the entry's handle; the client's entry
    // lock is given back by this copy.
    const handle_t handle = entry.handle;
    // Only a reference that went out has a receiver that releases it; every
    // other message is given back here, once.
    bool handed_over = false;
    auto* client = static_cast<command_client_t*>(handle_manager_acquire(manager, handle));
    if (!client) {
      DLOG(HXIS_LEVEL_INFO,
           "Failed to acquire command client handle, dropping response package (%s) with transaction id %d",
           hxp_operation_string(entry.message->operation_enum), static_cast<int>(entry.message->transaction_id));
    } else {
      transport_error_t result = TRANSPORT_ERROR_NO_ERROR;
      uint32_t op = entry.message->operation_enum;
      uint64_t size = 0;
      // Serializing happens in threaded mode only, as the test order ensures. The bytes land in
      // the endpoint's single outgoing buffer, so each entry must be sent before the next one is
      // serialized.
      if (threaded && !server_serialize(server, ENDPOINT_COMMAND, entry.message, &client->codec_log, &size)) {
        DLOG(HXIS_LEVEL_WARNING,
             "Failed to serialize response to request to client %d with op %s. Dropping request and disconnecting "
             "client",
             client->client_id, hxp_operation_string(op));
        device_drop_command_client(device, client, handle);
      } else {
        if (threaded) {
          result = transport_server_send(transport, server->endpoints[ENDPOINT_COMMAND].outgoing_buffer, size,
                                         static_cast<uint32_t>(client->client_id), kSendTimeoutUs);
        } else {
          // The reference carries its own release function and the device as context, so the
          // receiver can return the message to this device's pool without knowing about the pool.
          embedded_message_ref_t ref = {entry.message, device_release_embedded_message, device};
          result = transport_server_send(transport, &ref, sizeof ref, static_cast<uint32_t>(client->client_id),
                                         kSendTimeoutUs);
          // A message send is whole or nothing.
          handed_over = result == TRANSPORT_ERROR_NO_ERROR;
        }
        if (result == TRANSPORT_ERROR_NO_ERROR) {
          handle_manager_release(manager, handle);
        } else {
          DLOG(HXIS_LEVEL_INFO, "Connection to client %d failed while trying to send response with op %s",
               client->client_id, hxp_operation_string(op));
          device_drop_command_client(device, client, handle);
        }
      }
    }
    if (!handed_over) release(device, &entry);
  }
}

// Timesync responses are serialized in both modes, so no reference leaves this function and the
// pool messages stay owned here throughout.
void device_serialize_and_send_timesync_responses(device_t* device) {
  client_message_t entries[kBatch];
  int32_t count = circular_buffer_read_many(&device->timesync_response_queue, entries, kBatch);
  server_t* server = device->server;
  handle_manager_t* manager = &server->managers[ENDPOINT_TIMESYNC];
  for (int32_t i = 0; i < count; ++i) {
    client_message_t& entry = entries[i];
    auto* client = static_cast<timesync_client_t*>(handle_manager_acquire(manager, entry.handle));
    if (!client) {
      DLOG(HXIS_LEVEL_INFO,
           "Failed to acquire timesync client handle, dropping response package (%s) with transaction id %d",
           hxp_operation_string(entry.message->operation_enum), static_cast<int>(entry.message->transaction_id));
      // Skipping ahead leaks nothing, because the loop at the end releases the whole batch,
      // whatever happened to each entry.
      continue;
    }
    uint64_t size = 0;
    if (!server_serialize(server, ENDPOINT_TIMESYNC, entry.message, &client->codec_log, &size)) {
      DLOG(HXIS_LEVEL_WARNING,
           "Failed to serialize response to request to client %d with op %s. Dropping request and disconnecting client",
           client->client_id, hxp_operation_string(entry.message->operation_enum));
      server_drop_timesync_client(server, entry.handle, client);
      // Freeing the handle takes the place of the release on the success path; a client gets one
      // or the other, not both.
      handle_manager_free(manager, entry.handle);
      continue;
    }
    transport_error_t result = transport_server_send(server->endpoints[ENDPOINT_TIMESYNC].transport,
                                                     server->endpoints[ENDPOINT_TIMESYNC].outgoing_buffer, size,
                                                     static_cast<uint32_t>(client->client_id), kSendTimeoutUs);
    if (result == TRANSPORT_ERROR_NO_ERROR) {
      handle_manager_release(manager, entry.handle);
    } else {
      DLOG(HXIS_LEVEL_INFO, "Connection to timesync client %d failed while trying to send timesync response",
           client->client_id);
      server_drop_timesync_client(server, entry.handle, client);
      handle_manager_free(manager, entry.handle);
    }
  }
  // Released after the sends because releasing an entry clears its handle, which the loop above
  // reads right up to the drop and free calls.
  for (int32_t i = 0; i < count; ++i) release(device, &entries[i]);
}

static uint32_t package_id(const hxp_message_t* message) { return message->operation_union.stream_package.stream_enum; }

// Type and id must both agree, since ids of different kinds can share a number. A property
// subscription with id 4 does not match a stream package whose enum is 4.
static bool entry_matches(const subscription_t& entry, const hxp_message_t* message) {
  const hxp_operation_union_t& op = message->operation_union;
  switch (message->operation_enum) {
    case HXP_OPERATION_ENUM_STREAM_PACKAGE:
      // Custom streams share one stream enum, so they are told apart by the custom id inside the
      // package instead.
      if (op.stream_package.stream_enum == HXP_STREAM_ENUM_CUSTOM)
        return entry.type == SUBSCRIPTION_TYPE_CUSTOM_STREAM &&
               entry.id == op.stream_package.stream_union.custom.custom_stream_id;
      return entry.type == SUBSCRIPTION_TYPE_STREAM && entry.id == op.stream_package.stream_enum;
    case HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
      return entry.type == SUBSCRIPTION_TYPE_PROPERTY && entry.id == op.property_notification.property_enum;
    case HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      return entry.type == SUBSCRIPTION_TYPE_COMPOUND_STREAM &&
             entry.id == op.compound_stream_package.compound_stream_enum;
    default:
      return false;
  }
}

// Sends one batch of subscription packages to the matching subscribers. The list is copied under
// the lock and used without it, so slow sends do not hold up callers that subscribe or
// unsubscribe. Such changes take effect with the next call. The copy lives in the device and has
// no lock of its own, so two calls for the same device must not overlap.
void device_serialize_and_send_subscriptions(device_t* device) {
  int32_t subscribers;
  {
    sif_scoped_lock lock(device->subscription_mutex);
    subscribers = device->subscription_count;
    for (int32_t i = 0; i < subscribers; ++i) device->subscription_snapshot[i] = device->subscriptions[i];
  }
  client_message_t entries[kBatch];
  int32_t count = circular_buffer_read_many(&device->subscription_queue, entries, kBatch);
  server_t* server = device->server;
  handle_manager_t* manager = &server->managers[ENDPOINT_SUBSCRIPTION];
  endpoint_t& endpoint = server->endpoints[ENDPOINT_SUBSCRIPTION];
  bool threaded = device_is_threaded(device);
  for (int32_t i = 0; i < count; ++i) {
    client_message_t& entry = entries[i];
    hxp_message_t* message = entry.message;
    uint32_t op = message->operation_enum;
    if (op != HXP_OPERATION_ENUM_STREAM_PACKAGE && op != HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION &&
        op != HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE) {
      DLOG(HXIS_LEVEL_INFO, "Non-subscription package in subscription buffer (%s), dropping it",
           hxp_stream_string(package_id(message)));
      release(device, &entry);
      continue;
    }
    // Without subscribers the remaining batch is given back at once. Starting at j = i matters:
    // with i = 1 and count = 5, entries 1 to 4 are released here, and entry 0 was already released
    // above.
    if (subscribers == 0) {
      for (int32_t j = i; j < count; ++j) release(device, &entries[j]);
      return;
    }
    uint64_t size = 0;
    // Serialized once per package, and the same bytes then go to each matching subscriber. A
    // failure here concerns the package and not a particular client, so nobody is disconnected.
    if (threaded && !server_serialize(server, ENDPOINT_SUBSCRIPTION, message, device_hxp_log_context(device), &size)) {
      DLOG(HXIS_LEVEL_WARNING, "Failed to serialize stream package (%s), dropping it",
           hxp_stream_string(package_id(message)));
      release(device, &entry);
      continue;
    }
    bool handed_over = false;
    for (int32_t s = 0; s < subscribers; ++s) {
      const subscription_t& subscription = device->subscription_snapshot[s];
      if (!entry_matches(subscription, message)) continue;
      auto* client = static_cast<subscription_client_t*>(handle_manager_acquire(manager, subscription.client));
      // The copied list may name a client that has gone since, perhaps dropped earlier in this
      // very batch. It is skipped, and there is nothing to release.
      if (!client) continue;
      transport_error_t result;
      if (threaded) {
        result = transport_server_send(endpoint.transport, endpoint.outgoing_buffer, size,
                                       static_cast<uint32_t>(client->client_id), kSendTimeoutUs);
      } else if (handed_over) {
        DLOG(HXIS_LEVEL_WARNING, "Embedded streams (%s) only supports 1 subscriber, dropping package",
             hxp_stream_string(package_id(message)));
        handle_manager_release(manager, subscription.client);
        continue;
      } else {
        embedded_message_ref_t ref = {message, device_release_embedded_message, device};
        result = transport_server_send(endpoint.transport, &ref, sizeof ref, static_cast<uint32_t>(client->client_id),
                                       kSendTimeoutUs);
        // Only a reference that went out has a receiver that releases it.
        handed_over = result == TRANSPORT_ERROR_NO_ERROR;
      }
      if (result == TRANSPORT_ERROR_NO_ERROR) {
        handle_manager_release(manager, subscription.client);
      } else {
        DLOG(HXIS_LEVEL_INFO, "Connection failed (client %d, reason: %s)", client->client_id,
             transport_error_string(result));
        device_drop_subscription_client(device, client, subscription.client);
      }
    }
    // In threaded mode the clients received bytes, so the pool message is always returned here. In
    // embedded mode it is returned only if no reference went out, which includes the case of no
    // matching subscriber.
    if (threaded || !handed_over) release(device, &entry);
  }
}

// Disconnects a subscription client that the caller has acquired, and takes its command connection
// down with it. The caller must not release the handle afterwards, as it is freed here.
void device_drop_subscription_client(device_t* device, subscription_client_t* client, handle_t handle) {
  server_t* server = device->server;
  // Read before the drop, since the client's record should not be relied on once it has been
  // dropped and its handle freed.
  handle_t command = client->command_handle;
  server_drop_subscription_client(server, handle, client);
  handle_manager_free(&server->managers[ENDPOINT_SUBSCRIPTION], handle);
  device_set_client_field_of_use(device, command, 0);
  // Subscriptions may still name this handle, so it is queued and the command event signalled,
  // leaving the cleanup to the consumer of that queue.
  device_queue_invalid_handle(device, handle);
  server_destroy_handle(server, command, ENDPOINT_COMMAND);
}
