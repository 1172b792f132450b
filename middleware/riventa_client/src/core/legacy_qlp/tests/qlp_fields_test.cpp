/*
 * Checks the qlp FIFO and the field and tree readers and writers built on it, against bytes
 * written out by hand. The tests go up layer by layer: raw integers, fixed-point numbers, tagged
 * fields, peeking and skipping, then records and nested configuration keys. ReadFifo wraps
 * finished input for the readers, WriteFifo collects output from the writers. Functions return 0
 * on success and -1 when data or space runs short or the shape is wrong. Many tests put an extra
 * field behind the one under test, to show that reading stopped at the right byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qlp.h"
#include "qlp_test_bytes.h"

using qlp_test::Bytes;

namespace {

// A FIFO holding exactly the given bytes, so that reads past them are caught
// by the address sanitizer.
struct ReadFifo {
  // The buffer is already a copy of the bytes; the put moves the write position so that all of
  // them count as readable. Capacity equals the input size, so no spare byte follows the data.
  explicit ReadFifo(const Bytes& bytes) : memory(bytes.b) {
    qlp_fifo_init(&fifo, memory.data(), static_cast<uint32_t>(memory.size()));
    qlp_fifo_put(&fifo, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // The FIFO keeps a pointer into this vector, so the vector must live as long as the FIFO and
  // must not be resized.
  std::vector<uint8_t> memory;
  qlp_fifo_t fifo;
};

struct WriteFifo {
  explicit WriteFifo(uint32_t capacity = 256) : memory(capacity) { qlp_fifo_init(&fifo, memory.data(), capacity); }
  // Takes everything up to the write position, whether or not it has been read since.
  std::vector<uint8_t> bytes() const { return {memory.begin(), memory.begin() + fifo.write_position}; }
  std::vector<uint8_t> memory;
  qlp_fifo_t fifo;
};

// Traces an 8-byte FIFO: after putting 4 bytes and reading 1, used is 3 and free is 4. Putting 4
// more leaves used at 7 and free at 0, although one byte has been read.
TEST(QlpFifo, CountsStayConsistentAndNeverWrap) {
  uint8_t memory[8];
  qlp_fifo_t f;
  qlp_fifo_init(&f, memory, sizeof memory);
  ASSERT_EQ(0, qlp_fifo_put_u32(&f, 0x01020304u));
  uint8_t b;
  ASSERT_EQ(0, qlp_fifo_get_u8(&f, &b));
  EXPECT_EQ(1, b);
  // The two rules the counters keep: free and written bytes add up to the capacity, and used is
  // the distance between the two positions.
  EXPECT_EQ(f.capacity, f.free + f.write_position);
  EXPECT_EQ(f.used, f.write_position - f.read_position);
  EXPECT_EQ(0, qlp_fifo_put_u32(&f, 7));
  // Read space is not reused: only the 8 bytes of capacity ever exist.
  EXPECT_EQ(-1, qlp_fifo_put_u8(&f, 9));
  uint64_t v;
  EXPECT_EQ(-1, qlp_fifo_get_u64(&f, &v));  // 7 bytes left
  EXPECT_EQ(0, f.free);
}

// Negative numbers travel as two's complement, so -2 is written as FF FF FF FE and reads back
// through the unsigned getter as 0xFFFFFFFE.
TEST(QlpFifo, IntegersAreBigEndian) {
  WriteFifo w;
  qlp_fifo_put_u32(&w.fifo, 0x01020304u);
  qlp_fifo_put_s32(&w.fifo, -2);
  qlp_fifo_put_s64(&w.fifo, 0x0102030405060708ll);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8}), w.bytes());
  uint32_t a;
  uint64_t c;
  ASSERT_EQ(0, qlp_fifo_get_u32(&w.fifo, &a));
  EXPECT_EQ(0x01020304u, a);
  ASSERT_EQ(0, qlp_fifo_get_u32(&w.fifo, &a));
  EXPECT_EQ(0xFFFFFFFEu, a);
  ASSERT_EQ(0, qlp_fifo_get_u64(&w.fifo, &c));
  EXPECT_EQ(0x0102030405060708ull, c);
}

// The wire value is the number times 65536, cut off toward zero: 1.5 gives 0x18000, 0.1 gives
// 6553.6 and so 6553, and -0.00001 gives 0, where rounding down would give -1. NaN, infinity and
// values outside the range become 0x80000000.
TEST(QlpFixedPoint, F16x16Encodings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    uint32_t wire;
  } cases[] = {
      {1.5f, 0x00018000u},      {-0.5f, 0xFFFF8000u},     {32767.5f, 0x7FFF8000u}, {32768.0f, 0x80000000u},
      {1e9f, 0x80000000u},      {-1e9f, 0x80000000u},     {nan, 0x80000000u},      {inf, 0x80000000u},
      {-0.00001f, 0x00000000u}, {-32768.0f, 0x80000000u}, {0.1f, 6553u},
  };
  for (const Case& c : cases) {
    WriteFifo w;
    ASSERT_EQ(0, qlp_fifo_put_f16x16(&w.fifo, c.value));
    uint32_t wire;
    qlp_fifo_get_u32(&w.fifo, &wire);
    EXPECT_EQ(c.wire, wire) << c.value;
  }
  WriteFifo w;
  // That pattern is also the regular encoding of -32768, and the reader returns it as that number,
  // so a reader cannot tell an out-of-range value from a real -32768.
  qlp_fifo_put_u32(&w.fifo, 0x80000000u);
  qlp_fifo_put_u32(&w.fifo, 6553u);
  float f;
  qlp_fifo_get_f16x16(&w.fifo, &f);
  EXPECT_EQ(-32768.0f, f);
  qlp_fifo_get_f16x16(&w.fifo, &f);
  EXPECT_NEAR(0.0999908f, f, 1e-7f);
}

// The same scheme with 42 fraction bits: 1.0 is 2 to the power 42. The signed range ends just
// below 2097152, which is 2 to the power 21, so that value already becomes the out-of-range
// pattern.
TEST(QlpFixedPoint, F22x42Encodings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    uint64_t wire;
  } cases[] = {
      {1.0, 0x0000040000000000ull},       {-1.0, 0xFFFFFC0000000000ull}, {0.5, 0x0000020000000000ull},
      {2097152.0, 0x8000000000000000ull}, {-3e6, 0x8000000000000000ull}, {nan, 0x8000000000000000ull},
  };
  for (const Case& c : cases) {
    WriteFifo w;
    ASSERT_EQ(0, qlp_fifo_put_f22x42(&w.fifo, c.value));
    uint64_t wire;
    qlp_fifo_get_u64(&w.fifo, &wire);
    EXPECT_EQ(c.wire, wire) << c.value;
  }
  WriteFifo w;
  // Minus 3 times 2 to the power 40, divided by 2 to the power 42, is -0.75.
  qlp_fifo_put_s64(&w.fifo, -(int64_t{3} << 40));
  double d;
  qlp_fifo_get_f22x42(&w.fifo, &d);
  EXPECT_EQ(-0.75, d);
}

// A field is a tag byte, a four-byte length and the payload. Strings, blobs and arrays start their
// payload with a count, so "ab" has length 6: four bytes of count and two of text.
TEST(QlpFieldWriters, BytesFollowTheTagTable) {
  WriteFifo w;
  const uint32_t values[] = {7, 8};
  const qlp_pair_t pair{1, 2};
  const qlp_p3d_t p3d{1.0, -1.0, 0.5};
  qlp_write_s32_field(&w.fifo, -1);
  qlp_write_u32_field(&w.fifo, 3);
  qlp_write_f16x16_field(&w.fifo, 1.5f);
  qlp_write_f22x42_field(&w.fifo, 1.0);
  qlp_write_string_field(&w.fifo, "ab");
  qlp_write_string_field(&w.fifo, "");
  qlp_write_blob_field(&w.fifo, "xyz", 3);
  qlp_write_u32_array_field(&w.fifo, values, 2);
  qlp_write_list_header(&w.fifo, 2, 12345);
  qlp_write_pair(&w.fifo, &pair);
  qlp_write_p3d(&w.fifo, &p3d);
  Bytes expect;
  expect.u8(1).be32(4).be32(0xFFFFFFFF);
  expect.u8(2).be32(4).be32(3);
  expect.u8(3).be32(4).be32(0x00018000);
  expect.u8(4).be32(8).be64(0x0000040000000000ull);
  expect.u8(20).be32(6).be32(2).u8('a').u8('b');
  expect.u8(20).be32(4).be32(0);
  expect.u8(21).be32(7).be32(3).u8('x').u8('y').u8('z');
  expect.u8(23).be32(12).be32(2).be32(7).be32(8);
  // A tree field holds the id in the low 16 bits and the child count above them. A list of 2
  // elements has 3 children, because the element type goes first as a child of its own.
  expect.u8(5).be32(4).be32(256 | 3 << 16).u8(2).be32(4).be32(12345);
  expect.u8(5).be32(4).be32(11000 | 2 << 16).u8(2).be32(4).be32(1).u8(2).be32(4).be32(2);
  expect.u8(5).be32(4).be32(8001 | 3 << 16);
  expect.u8(4).be32(8).be64(0x0000040000000000ull);
  expect.u8(4).be32(8).be64(0xFFFFFC0000000000ull);
  expect.u8(4).be32(8).be64(0x0000020000000000ull);
  EXPECT_EQ(expect.b, w.bytes());
}

// A u32 field needs 1 + 4 + 4 = 9 bytes, one more than the FIFO has. The string needs 1 + 4 + 4 +
// 4 = 13 and finds 12.
TEST(QlpFieldWriters, FieldThatDoesNotFitFails) {
  WriteFifo w(8);
  EXPECT_EQ(-1, qlp_write_u32_field(&w.fifo, 1));
  WriteFifo s(12);
  EXPECT_EQ(-1, qlp_write_string_field(&s.fifo, "abcd"));
}

// Reads one field of each scalar type in a row. The final check for zero used bytes shows that
// each reader consumed its whole field and nothing more.
TEST(QlpFieldReaders, ScalarsOfEveryTag) {
  ReadFifo r(Bytes().s32f(-5).u32f(6).f16f_raw(0x00018000).f22f_raw(-(int64_t{1} << 41)).s64f(-7).u64f(8));
  int32_t s32;
  uint32_t u32;
  float f;
  double d;
  int64_t s64;
  uint64_t u64;
  ASSERT_EQ(0, qlp_read_s32_field(&r.fifo, &s32));
  ASSERT_EQ(0, qlp_read_u32_field(&r.fifo, &u32));
  ASSERT_EQ(0, qlp_read_f16x16_field(&r.fifo, &f));
  ASSERT_EQ(0, qlp_read_f22x42_field(&r.fifo, &d));
  ASSERT_EQ(0, qlp_read_s64_field(&r.fifo, &s64));
  ASSERT_EQ(0, qlp_read_u64_field(&r.fifo, &u64));
  EXPECT_EQ(-5, s32);
  EXPECT_EQ(6u, u32);
  EXPECT_EQ(1.5f, f);
  EXPECT_EQ(-0.5, d);
  EXPECT_EQ(-7, s64);
  EXPECT_EQ(8u, u64);
  EXPECT_EQ(0u, r.fifo.used);
}

// Three ways to fail a u32 read: another tag, a length of 8 with all 8 bytes present, and a
// correct header followed by two of the four payload bytes.
TEST(QlpFieldReaders, WrongTagOrLengthFails) {
  uint32_t v;
  ReadFifo tag(Bytes().s32f(1));
  EXPECT_EQ(-1, qlp_read_u32_field(&tag.fifo, &v));
  ReadFifo length(Bytes().u8(2).be32(8).be64(1));
  EXPECT_EQ(-1, qlp_read_u32_field(&length.fifo, &v));
  ReadFifo truncated(Bytes().u8(2).be32(4).u8(0).u8(0));
  EXPECT_EQ(-1, qlp_read_u32_field(&truncated.fifo, &v));
}

// The reader returns a pointer into the FIFO memory instead of a copy, so the text lives no longer
// than that memory. A terminator written right behind the text would hit the next field's tag,
// which the following reads would reveal.
TEST(QlpFieldReaders, StringsAreTerminatedInPlace) {
  ReadFifo r(Bytes().str("hello").str("").u32f(9));
  const char* a;
  const char* b;
  ASSERT_EQ(0, qlp_read_string_field(&r.fifo, &a));
  ASSERT_EQ(0, qlp_read_string_field(&r.fifo, &b));
  EXPECT_STREQ("hello", a);
  EXPECT_STREQ("", b);
  // The texts lie inside the FIFO memory and the next field is intact.
  EXPECT_GE(reinterpret_cast<const uint8_t*>(a), r.memory.data());
  EXPECT_LT(reinterpret_cast<const uint8_t*>(a), r.memory.data() + r.memory.size());
  uint32_t v;
  ASSERT_EQ(0, qlp_read_u32_field(&r.fifo, &v));
  EXPECT_EQ(9u, v);
}

TEST(QlpFieldReaders, StringCountBeyondTheDataFails) {
  // Length 104 and count 100 agree with each other, so the error shows up only against the bytes
  // that are really there.
  ReadFifo r(Bytes().u8(20).be32(104).be32(100).u8('a'));
  const char* t;
  EXPECT_EQ(-1, qlp_read_string_field(&r.fifo, &t));
}

// As with strings, the result points into the FIFO and is not copied. The second blob announces 10
// bytes but has one.
TEST(QlpFieldReaders, BlobPointsIntoTheFifo) {
  ReadFifo r(Bytes().blob({1, 2, 3}));
  const uint8_t* bytes;
  uint32_t n;
  ASSERT_EQ(0, qlp_read_blob_field(&r.fifo, &bytes, &n));
  EXPECT_EQ(3u, n);
  EXPECT_EQ(3, bytes[2]);
  ReadFifo bad(Bytes().u8(21).be32(14).be32(10).u8(1));
  EXPECT_EQ(-1, qlp_read_blob_field(&bad.fifo, &bytes, &n));
}

// Twelve values meet room for ten: the first ten are stored and the count says 10, so the caller
// is not told that two were dropped. These two must still be consumed, or the next read would
// start inside the array.
TEST(QlpFieldReaders, FloatArrayKeepsWhatFitsAndConsumesTheRest) {
  std::vector<float> values;
  for (int i = 0; i < 12; ++i) values.push_back(static_cast<float>(i) + 0.5f);
  ReadFifo r(Bytes().f16arr(values).u32f(77));
  float out[10];
  uint32_t n = 0;
  ASSERT_EQ(0, qlp_read_f16x16_array_field(&r.fifo, out, &n, 10));
  EXPECT_EQ(10u, n);
  EXPECT_EQ(9.5f, out[9]);
  uint32_t next;
  ASSERT_EQ(0, qlp_read_u32_field(&r.fifo, &next));
  EXPECT_EQ(77u, next);
}

// Unlike the float array, a string array with more entries than the capacity fails as a whole
// instead of being cut short.
TEST(QlpFieldReaders, StringArrayBoundedByCapacity) {
  std::vector<std::string> texts(11, "t");
  ReadFifo r(Bytes().strarr(texts));
  const char* out[10];
  uint32_t n;
  EXPECT_EQ(-1, qlp_read_string_array_field(&r.fifo, out, &n, 10));
  ReadFifo ok(Bytes().strarr({"one", "", "three"}));
  ASSERT_EQ(0, qlp_read_string_array_field(&ok.fifo, out, &n, 10));
  ASSERT_EQ(3u, n);
  EXPECT_STREQ("one", out[0]);
  EXPECT_STREQ("", out[1]);
  EXPECT_STREQ("three", out[2]);
}

// Peeking decodes the tag, and for a tree its id and child count, but leaves all 9 bytes in place.
// The short FIFO holds 8 bytes, one too few for the announced payload, and peeking already reports
// that.
TEST(QlpPeekSkip, PeekDoesNotMove) {
  ReadFifo r(Bytes().tree(13000, 9));
  qlp_field_desc_t d;
  ASSERT_EQ(0, qlp_peek_field(&r.fifo, &d));
  EXPECT_EQ(5, d.tag);
  EXPECT_EQ(13000, d.tree_id);
  EXPECT_EQ(9, d.child_count);
  EXPECT_EQ(9u, r.fifo.used);
  ReadFifo short_fifo(Bytes().u8(2).be32(4).u8(0).u8(0).u8(0));
  EXPECT_EQ(8u, short_fifo.fifo.used);
  EXPECT_EQ(-1, qlp_peek_field(&short_fifo.fifo, &d));
}

// Skipping a tree has to skip its children too, since the length in a tree field covers just its
// own header. The outer tree ends after the blob, so the next field read is 99.
TEST(QlpPeekSkip, SkipFollowsNestedTrees) {
  ReadFifo r(Bytes().tree(1, 2).u32f(1).tree(2, 2).str("x").blob({1}).u32f(99));
  ASSERT_EQ(0, qlp_skip_field(&r.fifo));
  uint32_t v;
  ASSERT_EQ(0, qlp_read_u32_field(&r.fifo, &v));
  EXPECT_EQ(99u, v);
  // The innermost child has a header without a payload, so the error occurs two levels down and
  // must be passed up.
  ReadFifo truncated(Bytes().tree(1, 2).u32f(1).tree(2, 1).u8(2).be32(4));
  EXPECT_EQ(-1, qlp_skip_field(&truncated.fifo));
}

// Builds a chain of trees with one child each, ending in a plain u32 field, so that the depth is
// the one thing that varies.
Bytes nested_trees(int depth) {
  Bytes b;
  for (int i = 0; i < depth; ++i) b.tree(42, 1);
  return b.u32f(0);
}

// The limit itself is still accepted and one level more is refused, which pins down the exact
// bound.
TEST(QlpPeekSkip, NestingDepthIsBounded) {
  ReadFifo deepest(nested_trees(QLP_MAX_TREE_DEPTH));
  EXPECT_EQ(0, qlp_skip_field(&deepest.fifo));
  ReadFifo too_deep(nested_trees(QLP_MAX_TREE_DEPTH + 1));
  EXPECT_EQ(-1, qlp_skip_field(&too_deep.fifo));
  // A peer may send far deeper nesting; it must fail, not exhaust the stack.
  ReadFifo hostile(nested_trees(200000));
  EXPECT_EQ(-1, qlp_skip_field(&hostile.fifo));
}

// For a pair the whole tree word must match. A set bit 28 fails although the id and child count
// are right, and a third child fails instead of being ignored.
TEST(QlpTrees, FixedShapeReadersNeedTheExactProlog) {
  qlp_pair_t pair;
  ReadFifo good(Bytes().tree(11000, 2).u32f(4).u32f(5));
  ASSERT_EQ(0, qlp_read_pair(&good.fifo, &pair));
  EXPECT_EQ(4u, pair.first);
  EXPECT_EQ(5u, pair.second);
  ReadFifo high_bits(Bytes().u8(5).be32(4).be32(11000 | 2 << 16 | 1u << 28).u32f(4).u32f(5));
  EXPECT_EQ(-1, qlp_read_pair(&high_bits.fifo, &pair));
  ReadFifo three(Bytes().tree(11000, 3).u32f(4).u32f(5).u32f(6));
  EXPECT_EQ(-1, qlp_read_pair(&three.fifo, &pair));
}

// List headers are more tolerant: the four top bits are ignored and the child count is free. The
// count returned leaves out the type child, so 3 children mean 2 elements. A list without children
// has no type to read and fails.
TEST(QlpTrees, ListHeaderComparesOnlyTheId) {
  ReadFifo r(Bytes().u8(5).be32(4).be32(256 | 3 << 16 | 0xF0000000u).u32f(12000));
  uint32_t count, type;
  ASSERT_EQ(0, qlp_read_list_header(&r.fifo, &count, &type));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(12000u, type);
  ReadFifo empty(Bytes().tree(256, 0));
  EXPECT_EQ(-1, qlp_read_list_header(&empty.fifo, &count, &type));
}

// The records lie back to back in one FIFO, so a reader that consumes too much or too little makes
// the next one fail. The order of the reads must therefore follow the order of the bytes.
TEST(QlpTrees, RecordReaders) {
  ReadFifo r(Bytes()
                 .tree(5001, 4)
                 .u32f(1280)
                 .str("gaze")
                 .str("Gaze data")
                 .u32f(3)
                 .tree(5000, 5)
                 .u32f(1)
                 .str("ts")
                 .str("time")
                 .u32f(4)
                 .u32f(5)
                 .tree(9000, 4)
                 .u32f(1)
                 .u32f(2)
                 .str("ext")
                 .u32f(4)
                 .tree(10000, 2)
                 .u32f(12)
                 .str("value")
                 .tree(12000, 4)
                 .u32f(1)
                 .u32f(2)
                 .u32f(3)
                 .f16f(0.5f)
                 .tree(13000, 9)
                 .u32f(1)
                 .f16f(1.5f)
                 .f16f(-2.0f)
                 .u32f(4)
                 .u32f(5)
                 .u32f(6)
                 .u32f(7)
                 .u32f(8)
                 .u32f(9)
                 .p2d(0.5, 0.25)
                 .p3f(1.0f, 2.0f, -3.0f));
  qlp_sttype_t st;
  qlp_sttype_column_t stc;
  qlp_extension_t ext;
  qlp_kvp_t kvp;
  qlp_led_conf_t led;
  qlp_region_t region;
  qlp_p2d_t p2;
  qlp_p3f_t p3;
  ASSERT_EQ(0, qlp_read_stream_type(&r.fifo, &st));
  ASSERT_EQ(0, qlp_read_stream_type_column(&r.fifo, &stc));
  ASSERT_EQ(0, qlp_read_extension(&r.fifo, &ext));
  ASSERT_EQ(0, qlp_read_kvp(&r.fifo, &kvp));
  ASSERT_EQ(0, qlp_read_led_conf(&r.fifo, &led));
  ASSERT_EQ(0, qlp_read_region(&r.fifo, &region));
  ASSERT_EQ(0, qlp_read_p2d(&r.fifo, &p2));
  ASSERT_EQ(0, qlp_read_p3f(&r.fifo, &p3));
  // The values are checked after all the reads, which also shows that the text pointers from the
  // first records are not damaged by reading the later ones.
  EXPECT_EQ(1280u, st.stream_code);
  EXPECT_EQ(3u, st.value_4);
  EXPECT_STREQ("Gaze data", st.description);
  EXPECT_EQ(5u, stc.value_5);
  EXPECT_STREQ("ts", stc.name);
  EXPECT_STREQ("ext", ext.name);
  EXPECT_EQ(4u, ext.value_4);
  EXPECT_EQ(12u, kvp.key);
  EXPECT_STREQ("value", kvp.value);
  EXPECT_EQ(0.5f, led.value_4);
  EXPECT_EQ(-2.0f, region.value_3);
  EXPECT_EQ(9u, region.value_9);
  EXPECT_EQ(0.25, p2.y);
  EXPECT_EQ(-3.0f, p3.z);
}

// Writes the four children that start a key. The count passed in includes them, so 4 is a key
// without a value, and for 5 or more the caller must append the remaining children.
Bytes key_head(uint16_t children) { return Bytes().tree(6000, children).str("key").u32f(1).u32f(2).u32f(3); }

// The type of a key's value is not stored separately but follows from the tag of the fifth child.
// With four children there is no value, and a tag outside the accepted ones, here u64, makes the
// read fail.
TEST(QlpConfigKey, ValueByTagOfTheFifthChild) {
  qlp_config_key_t key;
  ReadFifo none(key_head(4));
  ASSERT_EQ(0, qlp_read_config_key(&none.fifo, &key));
  EXPECT_EQ(ETP_CONFKEY_VAL_NONE, key.value_type);
  EXPECT_STREQ("key", key.name);

  ReadFifo u(key_head(5).u32f(42));
  ASSERT_EQ(0, qlp_read_config_key(&u.fifo, &key));
  EXPECT_EQ(ETP_CONFKEY_VAL_U32, key.value_type);
  EXPECT_EQ(42u, key.value.u32);

  ReadFifo s(key_head(5).s32f(-42));
  ASSERT_EQ(0, qlp_read_config_key(&s.fifo, &key));
  EXPECT_EQ(ETP_CONFKEY_VAL_S32, key.value_type);
  EXPECT_EQ(-42, key.value.s32);

  ReadFifo d(key_head(5).f22f(0.5));
  ASSERT_EQ(0, qlp_read_config_key(&d.fifo, &key));
  EXPECT_EQ(ETP_CONFKEY_VAL_DOUBLE, key.value_type);
  EXPECT_EQ(0.5, key.value.f64);

  ReadFifo t(key_head(5).str("text"));
  ASSERT_EQ(0, qlp_read_config_key(&t.fifo, &key));
  EXPECT_EQ(ETP_CONFKEY_VAL_STRING, key.value_type);
  EXPECT_STREQ("text", key.value.text);

  ReadFifo u64(key_head(5).u64f(1));
  EXPECT_EQ(-1, qlp_read_config_key(&u64.fifo, &key));
}

// Children that are themselves keys are read past and not returned, so the outer key reports no
// value. The u32 behind the whole structure shows that both nested keys, one of them two levels
// deep, were consumed completely.
TEST(QlpConfigKey, NestedKeysAreConsumed) {
  Bytes inner =
      Bytes().tree(6000, 5).str("inner").u32f(0).u32f(0).u32f(0).tree(6000, 4).str("deep").u32f(0).u32f(0).u32f(0);
  ReadFifo r(key_head(6).add(inner).add(Bytes().tree(6000, 5).str("b").u32f(0).u32f(0).u32f(0).blob({1})).u32f(5));
  qlp_config_key_t key;
  ASSERT_EQ(0, qlp_read_config_key(&r.fifo, &key));
  EXPECT_EQ(ETP_CONFKEY_VAL_NONE, key.value_type);
  uint32_t v;
  ASSERT_EQ(0, qlp_read_u32_field(&r.fifo, &v));
  EXPECT_EQ(5u, v);
}

// Each of the 200 keys has the next one as its fifth child, and the last is a complete key with
// four children. The input is thus well formed throughout, and the depth is what makes it fail.
TEST(QlpConfigKey, NestingDepthIsBounded) {
  Bytes b;
  for (int i = 0; i < 200; ++i) b.tree(6000, 5).str("k").u32f(0).u32f(0).u32f(0);
  b.tree(6000, 4).str("k").u32f(0).u32f(0).u32f(0);
  ReadFifo r(b);
  qlp_config_key_t key;
  EXPECT_EQ(-1, qlp_read_config_key(&r.fifo, &key));
}

// The header readers consume just the opening of a column: after the id has been read, the
// column's value is still in the FIFO for the caller to fetch with the matching field reader.
TEST(QlpStreamTrees, ColumnHeaders) {
  ReadFifo r(Bytes().tree(3000, 2).column(7).u32f(1));
  uint32_t count, id, v;
  ASSERT_EQ(0, qlp_read_stream_columns_header(&r.fifo, &count));
  EXPECT_EQ(2u, count);
  ASSERT_EQ(0, qlp_read_stream_column_header(&r.fifo, &id));
  EXPECT_EQ(7u, id);
  ASSERT_EQ(0, qlp_read_u32_field(&r.fifo, &v));
  // A column tree must have its exact child count; one announcing three children is refused even
  // though the id follows as expected.
  ReadFifo bad(Bytes().tree(3001, 3).u32f(7));
  EXPECT_EQ(-1, qlp_read_stream_column_header(&bad.fifo, &id));
}

}  // namespace
