/*
 * Asks the runtime for its timestamp over a channel of its own and returns it with the local times
 * before and after. timesync_locked connects on first use, sends one request, waits for the
 * channel to become readable and lets timesync_receiver judge the answer. One call makes one
 * attempt and does not retry. Transport errors drop the channel so that the next call connects
 * again, while a timeout or a wrong answer keeps it.
 */
#include "hxp_client_internal.h"

namespace hxp_client {

namespace {

bool count_pending_bytes(const void*, size_t size, void* user) {
  *static_cast<uint64_t*>(user) += size;
  return true;
}

hxp_error_enum_t ensure_timesync_connected(hxp_client_t* client) {
  // Bytes still pending belong to an earlier request that was given up. They are read and thrown
  // away, or they would be taken for the next answer. If even that fails, the channel is replaced
  // within this call.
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
    return static_cast<hxp_error_enum_t>(REPORT(client, HXP_ERROR_ENUM_CONNECTION_FAILED, "ensure_timesync_connected"));
  }
  return HXP_ERROR_ENUM_NO_ERROR;
}

// Success is told by done alone. The output record is written only together with it, so a failed
// sync leaves the caller's values as they were.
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
  // An older answer is not skipped as it is in receive_response. The sync fails at once, and the
  // right answer behind it is left for the next call to discard.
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

}  // namespace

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
  // Taken after encoding and right before the send, so the interval up to response_time_us covers
  // little more than the round trip.
  uint64_t request_time = sif_timestamp_us(client->sif);
  if (transport_client_send(client->timesync_channel, frame, frame_size, kTimesyncSendTimeoutUs) !=
      TRANSPORT_ERROR_NO_ERROR) {
    disconnect_timesync(client);
    return HXP_ERROR_ENUM_OPERATION_FAILED;
  }
  const transport_error_t waited =
      wait_until_readable(client, client->timesync_channel, deadline_now(client) + kTimesyncWaitUs);
  // A slow answer does not mean a broken channel, so it stays connected. Other wait errors drop
  // it.
  if (waited == TRANSPORT_ERROR_TIMED_OUT) return HXP_ERROR_ENUM_OPERATION_FAILED;
  if (waited != TRANSPORT_ERROR_NO_ERROR) {
    disconnect_timesync(client);
    return HXP_ERROR_ENUM_OPERATION_FAILED;
  }
  timesync_context_t context{client, HXP_ERROR_ENUM_NO_ERROR, false, request_time, out};
  transport_error_t received = transport_client_receive(client->timesync_channel, timesync_receiver, &context);
  // The receiver returns false even after a good answer, which shows up here as an abort, so that
  // code has to count as normal.
  if (received != TRANSPORT_ERROR_NO_ERROR && received != TRANSPORT_ERROR_OPERATION_ABORTED) {
    disconnect_timesync(client);
    return HXP_ERROR_ENUM_OPERATION_FAILED;
  }
  return context.done ? HXP_ERROR_ENUM_NO_ERROR : HXP_ERROR_ENUM_OPERATION_FAILED;
}

}  // namespace hxp_client
