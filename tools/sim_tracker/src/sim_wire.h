// The QLP bytes of the simulated tracker, its own code apart from the
// product codec: a big-endian writer of fields, the packet frame and a flat
// reader of a request's fields.
#ifndef TOOLS_SIM_TRACKER_SIM_WIRE_H
#define TOOLS_SIM_TRACKER_SIM_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

// Appends big-endian fields, each a tag byte, a 32-bit length and the value. Nothing checks
// nesting: a tree only announces its number of children, and the caller must write exactly that
// many after it.
class Bytes {
 public:
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void be16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void be32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) u8(static_cast<uint8_t>(v >> s));
  }
  void be64(uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) u8(static_cast<uint8_t>(v >> s));
  }
  void raw(const void* p, size_t n) {
    auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  // The id takes the low 16 bits and the count the high 16: tree(3000, 2) writes 0x00020bb8. An id
  // above 65535 would spill into the count.
  void tree(uint32_t id, uint32_t children) {
    u8(5);
    be32(4);
    be32(id | (children << 16));
  }
  void u32f(uint32_t v) {
    u8(2);
    be32(4);
    be32(v);
  }
  void s32f(int32_t v) {
    u8(1);
    be32(4);
    be32(static_cast<uint32_t>(v));
  }
  void s64f(int64_t v) {
    u8(6);
    be32(8);
    be64(static_cast<uint64_t>(v));
  }
  // 16 bits of fraction: 1.5 becomes 0x00018000 and -2.0 becomes 0xfffe0000. The step through
  // int32_t matters, as a negative float cast straight to unsigned is undefined.
  static uint32_t fixed16(float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 65536.0f)); }
  void f16f(float v) {
    u8(3);
    be32(4);
    be32(fixed16(v));
  }
  void f22f(double v) {
    u8(4);
    be32(8);
    // The factor is 2 to the 42nd, so 0.5 is stored as 2 to the 41st, and values must stay within
    // about 2097152 either side of zero.
    be64(static_cast<uint64_t>(static_cast<int64_t>(v * 4398046511104.0)));
  }
  // Two lengths: the field's own includes the 4 bytes of the inner count, so "key" writes 7, then
  // 3.
  void str(const std::string& s) {
    u8(20);
    be32(static_cast<uint32_t>(4 + s.size()));
    be32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  void blob(const std::vector<uint8_t>& data) {
    u8(21);
    be32(static_cast<uint32_t>(4 + data.size()));
    be32(static_cast<uint32_t>(data.size()));
    raw(data.data(), data.size());
  }
  void f16_array(const std::vector<float>& values) {
    u8(24);
    be32(static_cast<uint32_t>(4 + 4 * values.size()));
    be32(static_cast<uint32_t>(values.size()));
    for (float v : values) be32(fixed16(v));
  }
  void str_array(const std::vector<std::string>& texts) {
    // The length goes out before the texts, so it is summed first: "a" and "bc" give 4 + 5 + 6 =
    // 15.
    size_t length = 4;
    for (const std::string& t : texts) length += 4 + t.size();
    u8(26);
    be32(static_cast<uint32_t>(length));
    be32(static_cast<uint32_t>(texts.size()));
    for (const std::string& t : texts) {
      be32(static_cast<uint32_t>(t.size()));
      raw(t.data(), t.size());
    }
  }
  void p3d(double x, double y, double z) {
    tree(8001, 3);
    f22f(x);
    f22f(y);
    f22f(z);
  }
  void p2d(double x, double y) {
    tree(8000, 2);
    f22f(x);
    f22f(y);
  }
  void pair(uint32_t a, uint32_t c) {
    tree(11000, 2);
    u32f(a);
    u32f(c);
  }
  void kvp(uint32_t key, const std::string& value) {
    tree(10000, 2);
    u32f(key);
    str(value);
  }
  // One child more than the elements, for the element type written here; the caller then writes
  // count elements.
  void list(uint32_t count, uint32_t element_type) {
    tree(256, count + 1);
    u32f(element_type);
  }
  // Announces two children but writes just the id; the next field written becomes the column's
  // value.
  void column(uint32_t id) {
    tree(3001, 2);
    u32f(id);
  }
};

constexpr uint32_t kRequest = 81, kResponse = 82, kStream = 83, kNotification = 78;

std::vector<uint8_t> packet(uint32_t kind, uint32_t transaction_id, uint32_t code, uint32_t error_word,
                            const std::vector<uint8_t>& fields, bool with_status);
// The presence sample (present) of the given device time.
std::vector<uint8_t> presence_packet(int64_t timestamp_us);
uint32_t be32_at(const uint8_t* p);
uint32_t le32_at(const uint8_t* p);
void put_le32(uint8_t* p, uint32_t v);

// A request's fields, flattened: tree headers and their children in order.
struct Field {
  uint8_t tag;
  // Points into the payload given to fields_of(), which must outlive the Field.
  const uint8_t* value;
  uint32_t length;
  uint32_t u32() const { return length >= 4 ? be32_at(value) : 0; }
  double f22() const {
    if (length < 8) return 0;
    uint64_t raw = (uint64_t(be32_at(value)) << 32) | be32_at(value + 4);
    return static_cast<double>(static_cast<int64_t>(raw)) / 4398046511104.0;
  }
  std::vector<uint8_t> bytes() const {
    if (length < 4) return {};
    uint32_t n = be32_at(value);
    // A count larger than the field is cut to what is there: length 7 with a count of 100 yields 3
    // bytes.
    if (n > length - 4) n = length - 4;
    return std::vector<uint8_t>(value + 4, value + 4 + n);
  }
  std::string text() const {
    std::vector<uint8_t> b = bytes();
    return std::string(b.begin(), b.end());
  }
};

std::vector<Field> fields_of(const uint8_t* payload, size_t size);

}  // namespace sim

#endif
