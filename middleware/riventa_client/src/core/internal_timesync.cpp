/*
 * Estimates the offset between the system clock and a device's clock from timed request and
 * response exchanges. Each accepted exchange goes into the device's ring of samples, and the
 * offset with the lowest age-weighted round trip is stored in the atomic clock_offset_us. A
 * processing pass copies that value to pass_clock_offset_us, which device_system_time adds to
 * device times. The initial sync clears ring and offset first, so old samples cannot compete with
 * new ones.
 */
#include <string.h>

#include "core/internal_device.h"

namespace {

constexpr int64_t kMaxRoundTripUs = 6000;
constexpr int64_t kHistoryUs = 30000000;
constexpr int64_t kAgeStepUs = 30000;
// One slot stays empty so that head == tail can only mean an empty ring; a full ring therefore
// holds one sample less than it has slots.
constexpr int32_t kHistoryCapacity = TIMESYNC_RING_SLOTS - 1;

device_error_t timesync_error(uint32_t hxp_error) {
  switch (hxp_error) {
    case HXP_ERROR_ENUM_NOT_SUPPORTED:
      return DEVICE_ERROR_NOT_SUPPORTED;
    case HXP_ERROR_ENUM_CONNECTION_FAILED:
      return DEVICE_ERROR_CONNECTION_FAILED;
    case HXP_ERROR_ENUM_OPERATION_FAILED:
      return DEVICE_ERROR_OPERATION_FAILED;
    case HXP_ERROR_ENUM_INVALID_PARAMETER:
      return DEVICE_ERROR_INVALID_PARAMETER;
    case HXP_ERROR_ENUM_ALLOCATION_FAILED:
      return DEVICE_ERROR_ALLOCATION_FAILED;
    case HXP_ERROR_ENUM_NOT_AVAILABLE:
      return DEVICE_ERROR_NOT_AVAILABLE;
    case HXP_ERROR_ENUM_CONNECTION_FAILED_DRIVER:
      return DEVICE_ERROR_CONNECTION_FAILED_DRIVER;
    default:
      return DEVICE_ERROR_INTERNAL;
  }
}

}  // namespace

/* ---- ring ---- */

void timesync_ring_push(timesync_ring_t* ring, const timesync_sample_t* sample, timesync_ring_callback_t overflow) {
  if (!ring || !sample) return;
  ring->slots[ring->tail] = *sample;
  ring->tail = (ring->tail + 1) % TIMESYNC_RING_SLOTS;
  // The write used up the free slot, so the oldest sample is dropped to make a new one. The
  // callback gets a copy, after head has moved on.
  if (ring->tail == ring->head) {
    timesync_sample_t oldest = ring->slots[ring->head];
    ring->head = (ring->head + 1) % TIMESYNC_RING_SLOTS;
    if (overflow) overflow(&oldest);
  }
}

int32_t timesync_ring_count(const timesync_ring_t* ring) {
  if (!ring) return 0;
  return ring->tail >= ring->head ? ring->tail - ring->head : TIMESYNC_RING_SLOTS - ring->head + ring->tail;
}

bool timesync_ring_pop(timesync_ring_t* ring, timesync_sample_t* out) {
  if (!ring || !out || ring->head == ring->tail) return false;
  *out = ring->slots[ring->head];
  memset(&ring->slots[ring->head], 0, sizeof ring->slots[ring->head]);
  ring->head = (ring->head + 1) % TIMESYNC_RING_SLOTS;
  return true;
}

// Copies oldest first without removing anything, so a capacity below the count leaves out the
// newest samples.
int32_t timesync_ring_copy(const timesync_ring_t* ring, timesync_sample_t* destination, int32_t capacity) {
  if (!ring || !destination || capacity < 0) return 0;
  int32_t copied = 0;
  for (int32_t i = ring->head; i != ring->tail && copied < capacity; i = (i + 1) % TIMESYNC_RING_SLOTS) {
    destination[copied++] = ring->slots[i];
  }
  return copied;
}

void timesync_ring_clear(timesync_ring_t* ring, timesync_ring_callback_t callback) {
  if (!ring) return;
  if (!callback) {
    ring->tail = ring->head;
    return;
  }
  // The count is taken once, so samples that the callback pushes do not prolong the loop.
  for (int32_t n = timesync_ring_count(ring); n > 0; --n) {
    timesync_sample_t sample;
    if (!timesync_ring_pop(ring, &sample)) break;
    callback(&sample);
  }
}

/* ---- 96-bit multiply-divide ---- */

uint64_t mul_div_u64(uint64_t a, uint32_t b, uint64_t c) {
  if (c == 0) return 0;
  // Splits a * b into high * 2^32 + low32 and divides in two steps, rounding down. For a = 2^33, b
  // = 3, c = 4: high is 6, q_hi 1, r 2, q_lo 2^31, giving 2^32 + 2^31. A quotient above 64 bits
  // loses its upper bits.
  uint64_t low_product = (a & 0xffffffffu) * b;
  uint64_t high = (a >> 32) * b + (low_product >> 32);
  uint64_t low32 = low_product & 0xffffffffu;
  uint64_t q_hi = high / c;
  uint64_t r = high % c;
  if (c < (uint64_t{1} << 32)) {
    uint64_t q_lo = ((r << 32) | low32) / c;
    return (q_hi << 32) + q_lo;
  }
  // r < c needs up to 64 bits, so one more bit can carry out: keep it apart.
  uint64_t q_lo = 0;
  for (int bit = 31; bit >= 0; --bit) {
    bool carry = (r >> 63) != 0;
    r = (r << 1) | ((low32 >> bit) & 1u);
    // As r < c before the shift, one subtraction is enough; after a carry, the unsigned wrap still
    // leaves the right remainder.
    if (carry || r >= c) {
      r -= c;
      q_lo |= uint64_t{1} << bit;
    }
  }
  return (q_hi << 32) + q_lo;
}

/* ---- exchanges ---- */

bool timesync_record_exchange(timesync_ring_t* ring, const hxp_client_timesync_t* exchange, int64_t* offset_us) {
  if (!ring || !exchange || !offset_us) return false;
  timesync_sample_t sample{};
  sample.system_before_us = static_cast<int64_t>(exchange->request_time_us);
  sample.system_after_us = static_cast<int64_t>(exchange->response_time_us);
  sample.device_time_us = static_cast<int64_t>(exchange->device_time_us);
  sample.round_trip_us = sample.system_after_us - sample.system_before_us;
  // A slow exchange is neither stored nor allowed to change *offset_us; exactly 6000 us still
  // passes.
  if (sample.round_trip_us > kMaxRoundTripUs) return false;
  // The device is taken to have read its clock midway: before 1000000, after 1002000 and device
  // 400000 give 1001000 - 400000 = 601000.
  int64_t sum = static_cast<int64_t>(static_cast<uint64_t>(sample.system_before_us) +
                                     static_cast<uint64_t>(sample.system_after_us));
  sample.offset_us = sum / 2 - sample.device_time_us;
  timesync_ring_push(ring, &sample, nullptr);

  // The newest exchange competes with its plain round trip, older ones with
  // theirs multiplied by one more for every 30 ms of age.
  int64_t best_offset = sample.offset_us;
  int64_t best_weight = sample.round_trip_us;
  timesync_sample_t history[kHistoryCapacity];
  int32_t count = timesync_ring_copy(ring, history, kHistoryCapacity);
  // Going from newest to oldest lets the first sample over 30 s old end the search.
  for (int32_t i = count - 1; i >= 0; --i) {
    int64_t age = sample.system_after_us - history[i].system_after_us;
    if (age > kHistoryUs) break;
    // A 500 us round trip aged 75 ms weighs 500 * (2 + 1) = 1500 and beats a new one of 2000 us.
    // On a tie the newer sample stays.
    int64_t weight = history[i].round_trip_us * (age / kAgeStepUs + 1);
    if (weight < best_weight) {
      best_weight = weight;
      best_offset = history[i].offset_us;
    }
  }
  *offset_us = best_offset;
  return true;
}

device_error_t device_timesync(ovren_device_t* device, ovren_timesync_data_t* out) {
  if (!device) return DEVICE_ERROR_INVALID_PARAMETER;
  hxp_client_timesync_t exchange{};
  uint32_t result = hxp_client_timesync(device->client, &exchange);
  if (result != HXP_ERROR_ENUM_NO_ERROR) {
    return log_device_error_code(device->api, timesync_error(result), __FILE__, "device_timesync", __LINE__);
  }
  if (out) {
    out->system_request_time_us = static_cast<int64_t>(exchange.request_time_us);
    out->system_response_time_us = static_cast<int64_t>(exchange.response_time_us);
    out->device_time_us = static_cast<int64_t>(exchange.device_time_us);
  }
  int64_t offset = 0;
  // A rejected exchange keeps the previous offset and still counts as success; out already has its
  // raw times.
  if (timesync_record_exchange(&device->timesync, &exchange, &offset)) device->clock_offset_us.store(offset);
  return DEVICE_ERROR_NO_ERROR;
}

void device_initial_timesync(ovren_device_t* device) {
  timesync_ring_clear(&device->timesync, nullptr);
  device->clock_offset_us.store(0);
  if (!device->client || !device_command_supported(device, HXP_COMMAND_ENUM_TIMESTAMP_GET)) return;
  // Several exchanges give the selection a choice of round trips; the first failure ends the
  // series.
  for (int i = 0; i < 4; ++i) {
    if (device_timesync(device, nullptr) != DEVICE_ERROR_NO_ERROR) break;
  }
}

int64_t device_system_time(const ovren_device_t* device, int64_t device_time_us) {
  return static_cast<int64_t>(static_cast<uint64_t>(device_time_us) +
                              static_cast<uint64_t>(device->pass_clock_offset_us));
}
