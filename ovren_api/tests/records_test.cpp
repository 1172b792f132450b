/*
 * Sends a record of each type through a channel of its own and compares the raw bytes that come
 * out with bytes assembled by hand. The expected side spells out order, width and padding without
 * using the record types, so a moved field, a changed width or a short copy appears as a
 * difference. Both sides are computed while the case table is initialised, and the loop at the end
 * compares them under the record's name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lock_free_channel.h"
#include "ovren_api/ovren_api.h"

namespace OvrenAPI {
namespace {

using Bytes = std::vector<uint8_t>;

// A record's expected bytes, written field by field from its table:
// little-endian, packed in the order given.
class Fields {
 public:
  Fields& u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Fields& u32(uint32_t v) {
    // Taking the lowest byte first fixes the order whatever the host's own is: 0x3FF becomes FF 03
    // 00 00.
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  // The cast wraps modulo 2^32, so -3 is written as 0xFFFFFFFD, bytes FD FF FF FF.
  Fields& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Fields& i64(int64_t v) {
    const uint64_t u = static_cast<uint64_t>(v);
    for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(static_cast<uint8_t>(u >> shift));
    return *this;
  }
  Fields& f32(float v) {
    uint32_t u;
    // Copies the bit pattern; a cast would convert the value, turning 0.25f into 0 instead of
    // 0x3E800000.
    std::memcpy(&u, &v, sizeof u);
    return u32(u);
  }
  Fields& f32s(std::initializer_list<float> values) {
    for (float v : values) f32(v);
    return *this;
  }
  // Stands for bytes that no field covers, such as the seven that bring a record from 17 to 24
  // bytes.
  Fields& zeros(size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The record after one trip through a channel, as the consumer's bytes; the
// consumer's record starts out filled with 0xEE so that a short copy shows.
template <typename Record, typename Fill>
Bytes throughChannel(Fill fill) {
  Record in;
  // The comparison covers padding too, so the bytes that no filler sets must start from a known
  // value.
  std::memset(&in, 0, sizeof in);
  fill(in);
  TypedChannel<Record, 4> channel;
  channel.push(in);
  Record out;
  std::memset(&out, 0xEE, sizeof out);
  // ASSERT_TRUE cannot be used in a function that returns a value; after a failed pop the
  // comparison still runs.
  EXPECT_TRUE(channel.pop(out));
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&out);
  return Bytes(raw, raw + sizeof out);
}

// Gives the ten floats consecutive values from base, so bases 10 and 30 yield 10 to 19 and 30 to
// 39 and a mix-up between the two eyes shows.
void fillEye(HMDEye& eye, float base) {
  for (int i = 0; i < 3; ++i) eye.origin[i] = base + static_cast<float>(i);
  for (int i = 0; i < 3; ++i) eye.direction[i] = base + 3.0f + static_cast<float>(i);
  eye.position2d[0] = base + 6.0f;
  eye.position2d[1] = base + 7.0f;
  eye.scalar = base + 8.0f;
  eye.scalar2 = base + 9.0f;
}

// Must keep the order in which fillEye counts up, or the two sides disagree.
Fields& eyeFields(Fields& f, float base) {
  return f.f32s({base, base + 1, base + 2, base + 3, base + 4, base + 5, base + 6, base + 7, base + 8, base + 9});
}

// Channels copy records as raw bytes of their size: every field arrives in
// its place, down to the last byte.
TEST(Records, EachRecordCrossesAChannelInItsTableLayout) {
  // Eight different bytes, so that any swap shows; they are expected as 08 07 06 05 04 03 02 01.
  const int64_t t = 0x0102030405060708;
  struct Case {
    const char* name;
    Bytes actual;
    Bytes expected;
  };
  Fields hmd;
  // The zero word after the time stamp is set by no filler and comes from the memset in
  // throughChannel. The whole is 8 + 4 + 4 + 40 + 40 = 96 bytes.
  hmd.i64(t).u32(0).u32(0x3FF);
  eyeFields(hmd, 10.0f);
  eyeFields(hmd, 30.0f);
  const Case cases[] = {
      {"OvrenPresence", throughChannel<OvrenPresence>([&](OvrenPresence& r) {
         r.timestampUs = t;
         r.status = 2;
       }),
       Fields().i64(t).u32(0).u32(2).bytes()},
      {"OvrenHead", throughChannel<OvrenHead>([&](OvrenHead& r) {
         r.timestampUs = t;
         r.validity = 63;
         for (int i = 0; i < 3; ++i) r.position[i] = 1.5f + static_cast<float>(i);
         for (int i = 0; i < 3; ++i) r.rotation[i] = -0.25f - static_cast<float>(i);
       }),
       Fields().i64(t).u32(0).u32(63).f32s({1.5f, 2.5f, 3.5f, -0.25f, -1.25f, -2.25f}).bytes()},
      {"OvrenGaze", throughChannel<OvrenGaze>([&](OvrenGaze& r) {
         r.timestampUs = t;
         r.x = 0.25f;
         r.y = 0.75f;
       }),
       Fields().i64(t).f32(0.25f).f32(0.75f).bytes()},
      {"OvrenGazeOS", throughChannel<OvrenGazeOS>([&](OvrenGazeOS& r) {
         r.timestampUs = t;
         r.x = -3;
         r.y = 1080;
       }),
       Fields().i64(t).i32(-3).i32(1080).bytes()},
      {"OvrenFoveation", throughChannel<OvrenFoveation>([&](OvrenFoveation& r) {
         r.timestampUs = t;
         r.first = {0.1f, 0.2f};
         r.second = {0.3f, 0.4f};
         r.combined = {0.5f, 0.6f};
       }),
       Fields().i64(t).f32s({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}).bytes()},
      // Coordinates first; the time stamp at the third position, then the
      // flag and the record's trailing padding.
      {"OvrenUnfilteredGaze", throughChannel<OvrenUnfilteredGaze>([&](OvrenUnfilteredGaze& r) {
         r.x = 0.125f;
         r.y = 0.875f;
         r.timestampUs = t;
         r.valid = 1;
       }),
       Fields().f32(0.125f).f32(0.875f).i64(t).u8(1).zeros(7).bytes()},
      {"OvrenEyeInfo", throughChannel<OvrenEyeInfo>([&](OvrenEyeInfo& r) {
         r.timestampUs = t;
         for (int i = 0; i < 3; ++i) {
           r.first[i] = 1.0f + static_cast<float>(i);
           r.second[i] = 4.0f + static_cast<float>(i);
           r.combined[i] = 7.0f + static_cast<float>(i);
           r.scalar[i] = 10.0f + static_cast<float>(i);
         }
       }),
       Fields().i64(t).f32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).bytes()},
      {"OvrenHMD", throughChannel<OvrenHMD>([&](OvrenHMD& r) {
         r.timestampUs = t;
         r.validity = 0x3FF;
         fillEye(r.first, 10.0f);
         fillEye(r.second, 30.0f);
       }),
       hmd.bytes()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
}  // namespace OvrenAPI
