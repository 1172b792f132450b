// Word-level helpers shared by the writers and readers: the payload writer,
// a block being filled, and a bounds-checked view of a received block and its
// data stream. Words are little-endian and may sit at any address, so every
// access goes through memcpy.
#pragma once

#include <cstdint>
#include <cstring>

#include "hxp/hxp_codec.h"

namespace hxp_wire {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire is little-endian; add byte swapping here");

inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t float_bits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

inline float bits_float(uint32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

inline uint64_t double_bits(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}

inline double bits_double(uint64_t v) {
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

inline uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

// Counts on the wire are signed; a negative one means nothing.
inline uint32_t clamp_count(uint32_t wire_count, uint32_t capacity) {
  int32_t c = static_cast<int32_t>(wire_count);
  if (c <= 0) return 0;
  return static_cast<uint32_t>(c) < capacity ? static_cast<uint32_t>(c) : capacity;
}

// ---- Writing ----

// The payload writer: one per serialization, on the caller's stack.
struct prot_buffer_t {
  uint8_t* data;
  uint32_t capacity;
  uint32_t position;
  bool writing_data_stream;
  uint32_t data_stream_start;
};

void prot_buffer_init(prot_buffer_t* writer, uint8_t* area, uint32_t capacity);
// Closes the open data stream, reserves a zeroed block of size rounded up to
// 4 and opens the block's data stream.
bool prot_buffer_begin_block(prot_buffer_t* writer, uint8_t** out_block, uint32_t block_size);
// Appends the bytes, zero-padded to 4; an empty blob is {0, 0} and writes
// nothing.
bool prot_buffer_write_blob(prot_buffer_t* writer, const void* data, uint64_t size, uint32_t out_reference[2]);
// Appends text with its NUL; the reference is its offset. A record's text
// field need not be terminated: at most field_size - 1 characters are taken.
bool prot_buffer_write_string(prot_buffer_t* writer, const char* text, uint32_t field_size, uint32_t* out_reference);
// Reserves count elements of element_size bytes (zeroed) for the caller to
// fill in place.
bool prot_buffer_write_array(prot_buffer_t* writer, uint32_t count, uint32_t element_size, uint32_t out_reference[2],
                             uint8_t** out_elements);
// Closes the open data stream and appends the word 0; the payload size, or 0
// when it does not fit.
uint32_t prot_buffer_finish(prot_buffer_t* writer);

// A reserved block: word-indexed stores. References go into the data stream
// that the writer has open for this block.
struct block_out {
  uint8_t* p;
  prot_buffer_t* writer;

  bool blob(unsigned word, const void* data, uint64_t size) const {
    uint32_t r[2];
    if (!prot_buffer_write_blob(writer, data, size, r)) return false;
    u32(word, r[0]);
    u32(word + 1, r[1]);
    return true;
  }
  bool string(unsigned word, const char* text, uint32_t field_size) const {
    uint32_t r;
    if (!prot_buffer_write_string(writer, text, field_size, &r)) return false;
    u32(word, r);
    return true;
  }
  // Reserves count elements and stores the reference; the caller fills them.
  bool array(unsigned word, uint32_t count, uint32_t element_size, uint8_t** out_elements) const {
    uint32_t r[2];
    if (!prot_buffer_write_array(writer, count, element_size, r, out_elements)) return false;
    u32(word, r[0]);
    u32(word + 1, r[1]);
    return true;
  }

  void u32(unsigned word, uint32_t v) const { store_u32(p + 4 * word, v); }
  void i32(unsigned word, int32_t v) const { u32(word, static_cast<uint32_t>(v)); }
  void f32(unsigned word, float v) const { u32(word, float_bits(v)); }
  void flag(unsigned word, bool v) const { u32(word, v ? 1u : 0u); }
  // 64-bit values travel high half first.
  void u64(unsigned word, uint64_t v) const {
    u32(word, static_cast<uint32_t>(v >> 32));
    u32(word + 1, static_cast<uint32_t>(v));
  }
  void time(int64_t t) const { u64(1, static_cast<uint64_t>(t)); }
  void point3(unsigned word, const hxp_point3_t& v) const {
    f32(word, v.x);
    f32(word + 1, v.y);
    f32(word + 2, v.z);
  }
  void point2(unsigned word, const hxp_point2_t& v) const {
    f32(word, v.x);
    f32(word + 1, v.y);
  }
};

// Stores into an array element or any byte area.
struct bytes_out {
  uint8_t* p;
  void u32(unsigned byte, uint32_t v) const { store_u32(p + byte, v); }
  void f32(unsigned byte, float v) const { u32(byte, float_bits(v)); }
  void f64(unsigned byte, double v) const {
    uint64_t b = double_bits(v);
    u32(byte, static_cast<uint32_t>(b >> 32));
    u32(byte + 4, static_cast<uint32_t>(b));
  }
};

// ---- Reading ----

// A received block with its data stream. Both lie inside the payload (the
// cursor checked it); references are checked against the data stream.
struct block_in {
  const uint8_t* p;
  uint32_t size;
  const uint8_t* stream;
  uint32_t stream_length;
  uint32_t revision;

  // A word introduced by a revision is read only when the block is long
  // enough for it and the reader's revision is at least that revision.
  bool has(uint32_t min_size, uint32_t since_revision) const { return size >= min_size && revision >= since_revision; }

  uint32_t u32(unsigned word) const { return load_u32(p + 4 * word); }
  int32_t i32(unsigned word) const { return static_cast<int32_t>(u32(word)); }
  float f32(unsigned word) const { return bits_float(u32(word)); }
  bool flag(unsigned word) const { return u32(word) != 0; }
  uint64_t u64(unsigned word) const { return (static_cast<uint64_t>(u32(word)) << 32) | u32(word + 1); }
  int64_t time() const { return static_cast<int64_t>(u64(1)); }
  hxp_point3_t point3(unsigned word) const { return {f32(word), f32(word + 1), f32(word + 2)}; }
  hxp_point2_t point2(unsigned word) const { return {f32(word), f32(word + 1)}; }

  // Blob reference at words (size, offset).
  bool blob(unsigned word, const void** out_data, uint64_t* out_size) const {
    return blob_at(u32(word), u32(word + 1), out_data, out_size);
  }
  bool blob_at(uint32_t size, uint32_t offset, const void** out_data, uint64_t* out_size) const;
  // String reference at word: copies at most capacity - 1 characters.
  bool string(unsigned word, char* out, uint32_t capacity) const { return string_at(u32(word), out, capacity); }
  bool string_at(uint32_t offset, char* out, uint32_t capacity) const;
  // Array reference at words (count, offset): checks that every element the
  // wire announces lies in the data stream and gives the first one and the
  // count clamped to capacity.
  bool array(unsigned word, uint32_t element_size, uint32_t capacity, const uint8_t** out_elements,
             uint32_t* out_count) const {
    return array_at(u32(word), u32(word + 1), element_size, capacity, out_elements, out_count);
  }
  bool array_at(uint32_t count, uint32_t offset, uint32_t element_size, uint32_t capacity, const uint8_t** out_elements,
                uint32_t* out_count) const;
};

// Loads from an array element.
struct bytes_in {
  const uint8_t* p;
  uint32_t u32(unsigned byte) const { return load_u32(p + byte); }
  float f32(unsigned byte) const { return bits_float(u32(byte)); }
  double f64(unsigned byte) const { return bits_double((static_cast<uint64_t>(u32(byte)) << 32) | u32(byte + 4)); }
};

// Walks the payload element by element: each block, then its data stream.
struct cursor_in {
  const uint8_t* payload;
  uint64_t size;
  uint64_t position;
  uint32_t revision;

  // The block at the position and its data stream; fails when the block is
  // shorter than min_size or either element leaves the payload.
  bool next(uint32_t min_size, block_in* out);
};

}  // namespace hxp_wire
