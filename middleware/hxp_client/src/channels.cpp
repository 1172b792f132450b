/*
 * Supports the command, subscription and time-sync channels with closing, error mapping, waiting
 * against a deadline and the reassembly of message references. Waits and deadline_now read the
 * same configured clock, so a deadline has to be computed from deadline_now.
 */
#include "hxp_client_internal.h"

namespace hxp_client {

// Clears the caller's pointer as well, so failure paths may close a channel that was never opened
// or is already closed.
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

// A peer whose process id cannot be obtained counts as foreign.
bool peer_is_this_process(transport_client_t* channel) {
  uint32_t peer = 0;
  return transport_client_peer_process_id(channel, &peer) == TRANSPORT_ERROR_NO_ERROR &&
         peer == hxp_client::platform_get_process_id();
}

namespace {

platform_clock_t deadline_clock(const hxp_client_t* client) {
  return {client->config.deadline_clock, nullptr, client->config.deadline_clock_context};
}

}  // namespace

uint64_t deadline_now(const hxp_client_t* client) {
  const platform_clock_t clock = deadline_clock(client);
  return platform_clock_now_us(&clock);
}

transport_error_t wait_until_readable(hxp_client_t* client, transport_client_t* channel, uint64_t deadline) {
  const platform_clock_t clock = deadline_clock(client);
  return transport_client_wait_until(channel, &clock, deadline, kResponseSliceUs, client->config.idle_callback,
                                     client->config.idle_context);
}

// Older than the awaited id, modulo the counter's wrap.
bool is_older(uint32_t id, uint32_t awaited) { return static_cast<int32_t>(id - awaited) < 0; }

void release_reference(const embedded_message_ref_t& ref) {
  if (ref.release) ref.release(ref.message, ref.release_context);
}

// Collects bytes into a staging area; true with *ref once 24 are complete.
bool stage_reference(staging_t* staging, const uint8_t** data, size_t* size, embedded_message_ref_t* ref) {
  // With 10 bytes staged and 20 arriving, take is 14: the reference completes and 6 bytes stay in
  // *data for the next call. With only 5 arriving, all are staged and the result is false.
  size_t take = EMBEDDED_MESSAGE_REF_SIZE - static_cast<size_t>(staging->count);
  if (take > *size) take = *size;
  memcpy(staging->bytes + staging->count, *data, take);
  staging->count += take;
  *data += take;
  *size -= take;
  if (staging->count < EMBEDDED_MESSAGE_REF_SIZE) return false;
  // Only the count is reset; the staged bytes remain intact for the copy below.
  staging->count = 0;
  memcpy(ref, staging->bytes, sizeof(*ref));
  return true;
}

}  // namespace hxp_client
