// Wire bytes written out by hand from the field and packet tables, so that
// tests do not depend on the codec's own writers.
#ifndef QLP_TEST_BYTES_H
#define QLP_TEST_BYTES_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qlp_test {

// Builds wire messages as a growing byte vector. The plain writers append big-endian integers and
// raw bytes, the field writers put a tag and a length in front of them, and the composite ones
// chain several fields. Each writer returns the same object, so calls must be chained in wire
// order. packet() then puts a finished run of fields behind a header whose length word it
// computes, and response(), stream() and notification() fix the kind and the header words that do
// not vary for it.
struct Bytes {
  std::vector<uint8_t> b;

  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& be32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  Bytes& be64(uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  Bytes& raw(const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
  Bytes& add(const Bytes& o) { return raw(o.b.data(), o.b.size()); }

  // Tagged fields: tag, big-endian length, value.
  Bytes& s32f(int32_t v) { return u8(1).be32(4).be32(static_cast<uint32_t>(v)); }
  Bytes& u32f(uint32_t v) { return u8(2).be32(4).be32(v); }
  Bytes& f16f_raw(int32_t fixed) { return u8(3).be32(4).be32(static_cast<uint32_t>(fixed)); }
  // 16 fraction bits, cut toward zero: 1.5 becomes 98304.
  Bytes& f16f(float v) { return f16f_raw(static_cast<int32_t>(v * 65536.0f)); }
  Bytes& f22f_raw(int64_t fixed) { return u8(4).be32(8).be64(static_cast<uint64_t>(fixed)); }
  // The factor is 2^42, so the 64-bit value has 42 fraction bits.
  Bytes& f22f(double v) { return f22f_raw(static_cast<int64_t>(v * 4398046511104.0)); }
  // The child count takes the high half of the word: tree(8001, 3) writes 0x00031F41.
  Bytes& tree(uint16_t id, uint16_t children) { return u8(5).be32(4).be32(uint32_t{id} | uint32_t{children} << 16); }
  Bytes& s64f(int64_t v) { return u8(6).be32(8).be64(static_cast<uint64_t>(v)); }
  Bytes& u64f(uint64_t v) { return u8(7).be32(8).be64(v); }
  // The field length covers the count word as well as the text: "abc" gives length 7, count 3 and
  // no closing zero.
  Bytes& str(const std::string& s) {
    u8(20).be32(static_cast<uint32_t>(s.size() + 4)).be32(static_cast<uint32_t>(s.size()));
    return raw(s.data(), s.size());
  }
  Bytes& blob(const std::vector<uint8_t>& v) {
    u8(21).be32(static_cast<uint32_t>(v.size() + 4)).be32(static_cast<uint32_t>(v.size()));
    return raw(v.data(), v.size());
  }
  Bytes& f16arr(const std::vector<float>& v) {
    u8(24).be32(static_cast<uint32_t>(4 + 4 * v.size())).be32(static_cast<uint32_t>(v.size()));
    for (float f : v) be32(static_cast<uint32_t>(static_cast<int32_t>(f * 65536.0f)));
    return *this;
  }
  Bytes& strarr(const std::vector<std::string>& v) {
    // The length goes out before the elements, so it is summed first: {"ab", "c"} gives 4 + 6 + 5
    // = 15.
    uint32_t len = 4;
    for (const auto& s : v) len += 4 + static_cast<uint32_t>(s.size());
    u8(26).be32(len).be32(static_cast<uint32_t>(v.size()));
    for (const auto& s : v) be32(static_cast<uint32_t>(s.size())).raw(s.data(), s.size());
    return *this;
  }
  Bytes& p3d(double x, double y, double z) { return tree(8001, 3).f22f(x).f22f(y).f22f(z); }
  Bytes& p2d(double x, double y) { return tree(8000, 2).f22f(x).f22f(y); }
  Bytes& p3f(float x, float y, float z) { return tree(8002, 3).f16f(x).f16f(y).f16f(z); }
  // The element type counts as a child too, hence the extra one; the caller appends the elements.
  Bytes& list(uint16_t elements, uint32_t element_type) { return tree(256, elements + 1).u32f(element_type); }
  // Writes only the first of its two children; the caller must append the second.
  Bytes& column(uint32_t id) { return tree(3001, 2).u32f(id); }

  size_t size() const { return b.size(); }
  const uint8_t* data() const { return b.data(); }
};

// A packet: six header words, then (when there are fields or a status is
// forced) the status word and the fields.
inline Bytes packet(uint32_t kind, uint32_t txid, uint32_t code, uint32_t error, const Bytes& fields,
                    bool with_status = true, uint16_t status = 0) {
  // The status word counts toward the length: one u32f field of 9 bytes gives 11. Without a status
  // the length is 0 and the fields are left out.
  const uint32_t len = with_status ? static_cast<uint32_t>(fields.size() + 2) : 0;
  Bytes p;
  p.be32(kind).be32(txid).be32(0).be32(code).be32(error).be32(len);
  if (with_status) p.u8(static_cast<uint8_t>(status >> 8)).u8(static_cast<uint8_t>(status)).add(fields);
  return p;
}

inline Bytes response(uint32_t txid, uint32_t code, const Bytes& fields) { return packet('R', txid, code, 0, fields); }
inline Bytes stream(uint32_t code, const Bytes& fields) { return packet('S', 0, code, 0, fields); }
inline Bytes notification(uint32_t code, const Bytes& fields, bool with_status = true) {
  return packet('N', 0, code, 0, fields, with_status);
}

}  // namespace qlp_test

#endif
