/*
 * Frames fields into packets for the simulated tracker and takes a request's payload apart again.
 * A packet is a 24-byte header of six big-endian words, then a two-byte zero status and the
 * fields.
 */
#include "sim_wire.h"

namespace sim {

std::vector<uint8_t> packet(uint32_t kind, uint32_t transaction_id, uint32_t code, uint32_t error_word,
                            const std::vector<uint8_t>& fields, bool with_status) {
  Bytes p;
  // An error word or a missing status leaves the payload out, fields included; otherwise 9 bytes
  // of fields give a length of 11.
  const uint32_t length = error_word ? 0 : static_cast<uint32_t>(with_status ? 2 + fields.size() : 0);
  p.be32(kind);
  p.be32(transaction_id);
  p.be32(0);
  p.be32(code);
  p.be32(error_word);
  p.be32(length);
  if (length) {
    p.be16(0);
    p.raw(fields.data(), fields.size());
  }
  return p.b;
}

std::vector<uint8_t> presence_packet(int64_t timestamp_us) {
  Bytes f;
  f.tree(3000, 2);
  f.column(1);
  f.s64f(timestamp_us);
  f.column(2);
  f.s32f(2);
  return packet(kStream, 0, 1284, 0, f.b, true);
}

uint32_t be32_at(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t le32_at(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<Field> fields_of(const uint8_t* payload, size_t size) {
  std::vector<Field> out;
  size_t pos = 0;
  // A field needs 5 bytes of tag and length; a cut-off last field ends the walk and those before
  // it are kept.
  while (pos + 5 <= size) {
    Field f{payload[pos], payload + pos + 5, be32_at(payload + pos + 1)};
    if (pos + 5 + f.length > size) break;
    out.push_back(f);
    pos += 5 + f.length;
  }
  return out;
}

}  // namespace sim
