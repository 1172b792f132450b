/*
 * Implements the client's C interface over a record that lives in memory supplied by the caller.
 * Creation fills the record, builds its mutexes and accumulators and connects; after that, calls
 * with a callback or a larger payload fill a message in a lambda and go through run_request, which
 * sends it, waits for the answer and feeds that to an adapter. Commands, pushed messages and time
 * sync have a channel, an accumulator and a mutex each, so a slow command need not hold up the
 * other two. Reconnecting takes all three mutexes, and destruction takes none, so no other call
 * may be running then.
 */
#include "hxp_client/hxp_client.h"

#include <string.h>

#include "hxp_client_internal.h"

using namespace hxp_client;

namespace {

// The codec needs a log function; a caller without one gets silence.
void silent_log(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}

// Also runs on a half-built record after a failed create, which is why pointers are tested before
// use and reset afterwards. The record's own memory stays with the caller.
void destroy_resources(hxp_client_t* client) {
  close_channel(&client->timesync_channel);
  close_channel(&client->subscription_channel);
  close_channel(&client->command_channel);
  hxp_accumulator_destroy(&client->command_accumulator);
  hxp_accumulator_destroy(&client->subscription_accumulator);
  hxp_accumulator_destroy(&client->timesync_accumulator);
  // The mutexes were created from the sif context, so they go before it does.
  if (client->command_mutex) sif_mutex_destroy(client->command_mutex);
  if (client->subscription_mutex) sif_mutex_destroy(client->subscription_mutex);
  if (client->timesync_mutex) sif_mutex_destroy(client->timesync_mutex);
  client->command_mutex = client->subscription_mutex = client->timesync_mutex = nullptr;
  if (client->sif) sif_destroy(client->sif);
  client->sif = nullptr;
  // The inline buffer is part of the record and must not reach free_func; only a separately
  // allocated buffer does.
  if (client->send_buffer && client->send_buffer != client->inline_send.bytes) {
    client->allocator.free_func(client->allocator.mem_context, client->send_buffer);
  }
  client->send_buffer = client->inline_send.bytes;
  client->send_capacity = kInlineSendSize;
}

}  // namespace

extern "C" {

// Writes out_client only on success, so after a failure the caller's pointer keeps its former
// value. A connect failure of whatever kind comes back as CONNECTION_FAILED.
hxp_error_enum_t hxp_client_create(hxp_client_t** out_client, void* memory, size_t memory_size,
                                   const hxp_client_config_t* config, const logging_custom_log_t* log,
                                   const ovren_custom_alloc_t* allocator, hxp_client_connect_callback_t callback,
                                   void* user) {
  // Nothing is logged for these failures, because the log is part of the record and the record
  // does not exist yet.
  if (!out_client || !memory || !config || memory_size < HXP_CLIENT_MIN_SIZE ||
      reinterpret_cast<uintptr_t>(memory) % alignof(hxp_client_t) != 0) {
    return HXP_ERROR_ENUM_INVALID_PARAMETER;
  }
  // The zero fill is what lets destroy_resources run after a failure at any later step: a mutex or
  // channel not yet made reads as null.
  memset(memory, 0, HXP_CLIENT_MIN_SIZE);
  auto* client = static_cast<hxp_client_t*>(memory);
  client->config = *config;
  // A URL that fills the whole array without a terminator is cut by one character here, so later
  // string reads stay inside the array.
  client->config.url[HXP_CLIENT_URL_SIZE - 1] = '\0';
  if (log) client->log = *log;
  // Covers both a missing log and a log given without a function; code further on can then call
  // log_func without testing it.
  if (!client->log.log_func) client->log.log_func = silent_log;
  client->log.subsystem = "hxp-client";
  // The two functions are taken only as a pair. With one missing both fall back to the sif heap,
  // so a block is never freed by a different allocator than the one that made it.
  if (allocator && allocator->malloc_func && allocator->free_func) {
    client->allocator = *allocator;
  } else {
    client->allocator = ovren_custom_alloc_t{nullptr, sif_heap_malloc, sif_heap_free};
  }
  client->embedded = starts_with(client->config.url, kEmbeddedScheme) ? 1 : 0;
  // The record now points into itself, so it must stay at this address and cannot be copied or
  // moved as plain bytes.
  client->send_buffer = client->inline_send.bytes;
  client->send_capacity = kInlineSendSize;

  // The 3 is the number of mutexes created below. Adding another means raising it here and in the
  // header's size assertion, and perhaps enlarging kSifAreaSize.
  client->sif = sif_create(3, 0, 0, client->sif_area, sizeof(client->sif_area));
  if (client->sif) {
    client->command_mutex = sif_mutex_create(client->sif);
    client->subscription_mutex = sif_mutex_create(client->sif);
    client->timesync_mutex = sif_mutex_create(client->sif);
  }
  // Evaluation stops at the first failure, so the accumulators are created only once the context
  // and the mutexes exist. They use the allocator chosen above, which must therefore be set first.
  if (!client->sif || !client->command_mutex || !client->subscription_mutex || !client->timesync_mutex ||
      hxp_accumulator_create(&client->command_accumulator, &client->allocator) != HXP_ERROR_NO_ERROR ||
      hxp_accumulator_create(&client->subscription_accumulator, &client->allocator) != HXP_ERROR_NO_ERROR ||
      hxp_accumulator_create(&client->timesync_accumulator, &client->allocator) != HXP_ERROR_NO_ERROR) {
    destroy_resources(client);
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INTERNAL, "hxp_client_create"));
  }
  if (connect(client, callback, user) != HXP_ERROR_ENUM_NO_ERROR) {
    // destroy_resources leaves the log alone, so the report after it can still use the client.
    destroy_resources(client);
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "hxp_client_create"));
  }
  *out_client = client;
  return HXP_ERROR_ENUM_NO_ERROR;
}

// Accepts null. The block passed to hxp_client_create is not freed, and the caller may reuse or
// release it afterwards.
hxp_error_enum_t hxp_client_destroy(hxp_client_t* client) {
  if (client) destroy_resources(client);
  return HXP_ERROR_ENUM_NO_ERROR;
}

// A failure leaves the mutexes, accumulators and context in place, so the caller can try again
// with the same client or destroy it. The connect callback runs with all three mutexes held.
hxp_error_enum_t hxp_client_reconnect(hxp_client_t* client, hxp_client_connect_callback_t callback, void* user) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  // Callbacks run under the subscription mutex and may take owner locks under
  // which the owner makes requests: the subscription mutex comes first here
  // too, so no order of the three is ever reversed.
  sif_scoped_lock subscription(client->subscription_mutex);
  sif_scoped_lock command(client->command_mutex);
  sif_scoped_lock timesync(client->timesync_mutex);
  // Bytes of an unfinished message from the old channels would otherwise be joined to the first
  // bytes from the new ones.
  hxp_accumulator_clear(&client->command_accumulator);
  hxp_accumulator_clear(&client->subscription_accumulator);
  disconnect_timesync(client);
  close_channel(&client->subscription_channel);
  close_channel(&client->command_channel);
  if (connect(client, callback, user) != HXP_ERROR_ENUM_NO_ERROR) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "hxp_client_reconnect"));
  }
  return HXP_ERROR_ENUM_NO_ERROR;
}

// Needs no client, so the log comes from the caller. The platform function reports its own failure
// under "hxp", and the same code is reported again here under "hxp-client".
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
  return simple_command(client, "hxp_client_custom_stream_start", HXP_COMMAND_ENUM_CUSTOM_STREAM_START, custom_stream);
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
  // The check comes first because run_request locks a mutex inside the client straight away.
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  // The context can live on the stack because run_request returns only after the answer has been
  // handled or given up. The callback runs inside that call, with the command mutex held.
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
  // The value is delivered through the callback alone, so a get without one is refused before
  // anything is sent.
  if (!callback) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INVALID_PARAMETER, "hxp_client_property_get"));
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
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_INVALID_PARAMETER, "hxp_client_property_set"));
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
  // This is the one property that can be enumerated. Others are turned down locally, without a
  // message and without marking the connection lost.
  if (property != HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY) {
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_NOT_SUPPORTED, "hxp_client_property_enumerate"));
  }
  // The property travels with the callback so that the adapter knows which one was asked for when
  // the answer arrives.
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
        // A null request is allowed for commands without a payload; the union then stays as
        // request_record left it.
        if (request) message->operation_union.command_request.command_union = *request;
      },
      command_adapter, &context);
}

hxp_error_enum_t hxp_client_process_subscriptions(hxp_client_t* client) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  // On an embedded connection the channel carries references to messages instead of serialized
  // frames, so the receiver has to match.
  if (client->embedded) return hxp_client_process_subscriptions_embedded(client);
  return process_subscription_channel(client, subscription_frame_receiver, "hxp_client_process_subscriptions");
}

// Uses the reference receiver without looking at the embedded flag, so it is meant for a client
// created with an embedded URL.
hxp_error_enum_t hxp_client_process_subscriptions_embedded(hxp_client_t* client) {
  if (!client) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  return process_subscription_channel(client, subscription_reference_receiver,
                                      "hxp_client_process_subscriptions_embedded");
}

// On success the subscription mutex stays locked after the return, until
// hxp_client_release_transport. A reconnect waits for that long, so the wait object should be held
// only briefly. Null means there is nothing to release.
transport_wait_object_t* hxp_client_acquire_transport(hxp_client_t* client) {
  // Trying instead of waiting keeps the caller from blocking while another thread processes
  // subscriptions or reconnects.
  if (!client || !sif_mutex_try_lock(client->subscription_mutex)) return nullptr;
  if (!client->subscription_channel || client->transport_acquired) {
    sif_mutex_unlock(client->subscription_mutex);
    return nullptr;
  }
  client->transport_acquired = 1;
  return transport_client_wait_object(client->subscription_channel);
}

void hxp_client_release_transport(hxp_client_t* client) {
  // Without a successful acquire this does nothing, so the mutex is not unlocked by a caller who
  // never got it.
  if (!client || !client->transport_acquired) return;
  // Cleared while the mutex is still held, so the next thread to lock it cannot find a stale flag
  // and be refused.
  client->transport_acquired = 0;
  sif_mutex_unlock(client->subscription_mutex);
}

// Has its own mutex because a command may wait up to 30 seconds (kResponseDeadlineUs) for its
// answer. A zero result passes through REPORT without a log line.
hxp_error_enum_t hxp_client_timesync(hxp_client_t* client, hxp_client_timesync_t* out) {
  if (!client || !out) return HXP_ERROR_ENUM_INVALID_PARAMETER;
  sif_scoped_lock lock(client->timesync_mutex);
  hxp_error_enum_t result = timesync_locked(client, out);
  // A partial answer left behind would be read as the start of the next one.
  if (result != HXP_ERROR_ENUM_NO_ERROR) hxp_accumulator_clear(&client->timesync_accumulator);
  return static_cast<hxp_error_enum_t>(REPORT(client, result, "hxp_client_timesync"));
}

}  // extern "C"
