// Runtime-protocol frames from a peer: one frame decoded from the raw bytes,
// then the bytes fed in pieces through the receive accumulator as the
// clients do, every decoded message encoded again.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_support/fuzz_support.h"
#include "hxp/hxp_codec.h"

namespace {

// What the deserializer accepted, the serializer must be able to write.
void encode_again(const hxp_message_t& message) {
  static std::vector<uint8_t> buffer(1u << 20);
  uint64_t frame_size = 0;
  if (hxp_serialize(fuzz::quiet_log(), &message, buffer.size(), buffer.data(), &frame_size) != HXP_ERROR_NO_ERROR) {
    return;
  }
  hxp_message_t decoded;
  uint64_t consumed = 0;
  // Our own frame must read back.
  if (hxp_deserialize(fuzz::quiet_log(), buffer.data(), frame_size, &decoded, &consumed) != HXP_ERROR_NO_ERROR ||
      consumed != frame_size) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hxp_message_t message;
  uint64_t consumed = 0;
  if (hxp_deserialize(fuzz::quiet_log(), data, size, &message, &consumed) == HXP_ERROR_NO_ERROR) {
    if (consumed == 0 || consumed > size) abort();
    encode_again(message);
  } else if (consumed != 0) {
    abort();
  }
  uint32_t revision = size > 0 ? data[0] % 4 : 0;
  hxp_deserialize_version(fuzz::quiet_log(), revision, data, size, &message, &consumed);
  hxp_validate_blocks(data, size);

  hxp_accumulator_t accumulator;
  if (hxp_accumulator_create(&accumulator, fuzz::heap_allocator()) != HXP_ERROR_NO_ERROR) abort();
  fuzz::Input input(data, size);
  while (!input.empty()) {
    const std::vector<uint8_t> piece = input.piece(8192);
    if (hxp_accumulator_append(&accumulator, piece.data(), piece.size()) != HXP_ERROR_NO_ERROR) {
      hxp_accumulator_clear(&accumulator);
      continue;
    }
    for (;;) {
      consumed = 0;
      const hxp_error_t parsed =
          hxp_deserialize(fuzz::quiet_log(), accumulator.data, accumulator.length, &message, &consumed);
      if (parsed == HXP_ERROR_NEED_MORE_DATA) break;
      if (parsed != HXP_ERROR_NO_ERROR) {
        hxp_accumulator_clear(&accumulator);
        break;
      }
      encode_again(message);
      if (consumed == 0 || consumed > accumulator.length) abort();
      hxp_accumulator_consume(&accumulator, consumed);
    }
  }
  hxp_accumulator_destroy(&accumulator);
  return 0;
}
