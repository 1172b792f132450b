/*
 * Reads a calibration blob without a device and hands its points to the receiver one by one. The
 * layout is a 32-bit header length, that many header bytes, a 32-bit count and then 40-byte
 * points. Both lengths are checked before the loop, so a malformed blob yields no points at all.
 */
#include <stdint.h>
#include <string.h>

#include "api/api_common.h"
#include "ovren/ovren_calibration.h"

namespace {

constexpr uint64_t kPointSize = 40;

// Assembles little-endian bytes, so neither host byte order nor alignment matters. The casts come
// before the shifts because a top byte of 128 or more would overflow an int.
int32_t read_i32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

float read_f32(const uint8_t* p) {
  uint32_t bits = static_cast<uint32_t>(read_i32(p));
  float v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

// Raw 0 becomes 1, raw 1 becomes 2, and anything else, such as 2 or -1, becomes 0.
int32_t status_from_raw(int32_t raw) {
  switch (raw) {
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

extern "C" ovren_error_t ovren_calibration_parse(ovren_api_t* api, const void* data, size_t size,
                                                 ovren_calibration_point_receiver_t receiver, void* user_data) {
  if (!api) return OVREN_ERROR_INVALID_PARAMETER;
  if (!data || size < 8 || !receiver) return API_LOG(api, OVREN_ERROR_INVALID_PARAMETER);

  // The blob carries no check of its own: every length it names is tested
  // against size, in 64 bits, before anything past the first word is read.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  int32_t header_size = read_i32(bytes);
  if (header_size < 0 || 8 + static_cast<uint64_t>(header_size) > size) {
    return API_LOG(api, OVREN_ERROR_OPERATION_FAILED);
  }
  const uint8_t* count_at = bytes + 4 + header_size;
  int32_t count = read_i32(count_at);
  // With a header of 12 and a count of 2, size must be at least 8 + 12 + 80 = 100.
  if (count < 0 || 8 + static_cast<uint64_t>(header_size) + kPointSize * static_cast<uint64_t>(count) > size) {
    return API_LOG(api, OVREN_ERROR_OPERATION_FAILED);
  }

  const uint8_t* p = count_at + 4;
  for (int32_t i = 0; i < count; ++i, p += kPointSize) {
    ovren_calibration_point_data_t point;
    point.point_xy[0] = read_f32(p);
    point.point_xy[1] = read_f32(p + 4);
    point.left_xy[0] = read_f32(p + 8);
    point.left_xy[1] = read_f32(p + 12);
    point.left_status = status_from_raw(read_i32(p + 16));
    point.right_xy[0] = read_f32(p + 24);
    point.right_xy[1] = read_f32(p + 28);
    point.right_status = status_from_raw(read_i32(p + 32));
    receiver(&point, user_data);
  }
  return OVREN_ERROR_NO_ERROR;
}
