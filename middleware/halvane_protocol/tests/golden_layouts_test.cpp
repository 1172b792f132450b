// Record blocks written out word by word from the layout tables, for the
// layouts whose word order a round trip through our own writer and reader
// cannot vouch for: revision-dependent words, eye records, element arrays and
// the order of items in a data stream. Every float carries the number of the
// block word (or element byte) it belongs in, so a word in the wrong place
// shows as a wrong number.
#include <gtest/gtest.h>

#include <cstring>

#include "hxp_test_support.h"

using namespace hxp_test;

namespace {

// Gives the bit pattern of a float, not its integer value, so a golden word list can hold it
// beside plain integers: fw(3) is 0x40400000. fv below gives the same number as a float for
// filling the message, and the two must agree for a comparison to hold.
uint32_t fw(int word) { return f32(static_cast<float>(word)); }
float fv(int word) { return static_cast<float>(word); }
// Takes the number of the first of three consecutive words, so p3(4) is {4, 5, 6} and matches
// put_floats(w, 4, 6) on the golden side.
hxp_point3_t p3(int word) { return {fv(word), fv(word + 1), fv(word + 2)}; }
hxp_point2_t p2(int word) { return {fv(word), fv(word + 1)}; }

// Both ends are included: first 4 and last 6 append three words. The numbers are values only; the
// words land at the current end of w, so the calls have to come in block order for value and
// position to agree.
void put_floats(words& w, int first, int last) {
  for (int n = first; n <= last; ++n) w.push_back(fw(n));
}

// Message block, its stream, the operation block, its stream, then the
// record block's words and its data stream, then the terminating word.
bytes framed(uint32_t operation, const words& operation_block, const words& record_and_stream) {
  // A block and a data stream each open with their size in bytes, counting that size word itself.
  // The message block is therefore 12 for three words, and a 4 stands for a stream that holds
  // nothing. The same rule gives the leading numbers in the tests below.
  words w{12, 0, operation, 4};
  append(w, operation_block);
  w.push_back(4);
  append(w, record_and_stream);
  w.push_back(0);
  return frame(w);
}

// Our writer produces exactly the golden bytes at the given revision, and
// what our reader takes from them the writer puts back word for word.
void expect_golden(const hxp_message_t& m, const bytes& golden, uint32_t revision, hxp_message_t* read) {
  // The ASSERT macros return from this helper alone, so after a failure the calling test goes on
  // and may look at a message that was not filled in.
  bytes written;
  ASSERT_EQ(serialize(m, &written, revision), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(written, golden);
  // The reader's blobs point into keep, which ends with this function. The second serialize
  // therefore has to happen here, and callers may look only at values stored in the message itself
  // once the helper has returned.
  uint64_t consumed = 0;
  bytes keep;
  ASSERT_EQ(deserialize(golden, read, &consumed, &keep, revision), HXP_ERROR_NO_ERROR);
  bytes again;
  ASSERT_EQ(serialize(*read, &again, revision), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(again, golden);
}

hxp_message_t stream_message(uint32_t type) {
  // Starting from zeros matters, because fields a test leaves unset are still written and the
  // golden words expect 0 for them.
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  m.operation_union.stream_package.stream_enum = type;
  return m;
}

hxp_message_t compound_message(uint32_t type) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE;
  m.operation_union.compound_stream_package.compound_stream_enum = type;
  return m;
}

// Eye of the advanced-gaze stream starting at block word w: validities
// 1, 3, 4 and 5 set as given, the second one travels in word 41 or 42.
hxp_advanced_gaze_eye_t advanced_gaze_eye(int w, bool v1, bool v2, bool v3, bool v4, bool v5) {
  // An eye takes 19 words, w to w + 18. The second vector follows the first with no validity word
  // between them, which is why vector_2 starts at w + 4 and validity_3 sits at w + 7.
  hxp_advanced_gaze_eye_t e{};
  e.validity_1 = v1;
  e.vector_1 = p3(w + 1);
  e.validity_2 = v2;
  e.vector_2 = p3(w + 4);
  e.validity_3 = v3;
  e.vector_3 = p3(w + 8);
  e.point = p2(w + 11);
  e.validity_4 = v4;
  e.vector_4 = p3(w + 14);
  e.validity_5 = v5;
  e.value_5 = fv(w + 18);
  return e;
}

// Writes the 19 words that match advanced_gaze_eye. There is no parameter for the second validity
// because it lies outside the eye; the test appends both of them after the right eye.
void put_advanced_gaze_eye(words& b, int w, uint32_t v1, uint32_t v3, uint32_t v4, uint32_t v5) {
  b.push_back(v1);
  put_floats(b, w + 1, w + 6);
  b.push_back(v3);
  put_floats(b, w + 8, w + 12);
  b.push_back(v4);
  put_floats(b, w + 14, w + 16);
  b.push_back(v5);
  b.push_back(fw(w + 18));
}

TEST(GoldenLayout, AdvancedGazeAtBothRevisions) {
  hxp_message_t m = stream_message(HXP_STREAM_ENUM_ADVANCED_GAZE);
  hxp_stream_advanced_gaze_t& g = m.operation_union.stream_package.stream_union.advanced_gaze;
  // Different values in the two halves show their order: a 64-bit timestamp travels high word
  // first, so it becomes the words 7, 9 and not 9, 7.
  g.timestamp_us = (int64_t{7} << 32) | 9;
  g.left = advanced_gaze_eye(3, true, false, false, true, true);
  g.right = advanced_gaze_eye(22, false, true, true, false, true);

  // Word 0 is a placeholder for the size, which depends on the revision. Three words come before
  // the eyes, so the left eye fills words 3 to 21 and the right one 22 to 40.
  words block{0, 7, 9};
  put_advanced_gaze_eye(block, 3, 1, 0, 1, 1);
  put_advanced_gaze_eye(block, 22, 0, 1, 0, 1);
  words r0 = block;
  // 41 words of 4 bytes make 164. The 4 pushed next is the empty data stream and is not part of
  // the block size.
  r0[0] = 164;
  r0.push_back(4);
  words r1 = block;
  // The two second validities bring the block to 43 words, hence 172 bytes.
  r1[0] = 172;
  append(r1, {0, 1, 4});  // second validities: left, right

  hxp_message_t read;
  expect_golden(m, framed(1, {8, HXP_STREAM_ENUM_ADVANCED_GAZE}, r1), HXP_PROTOCOL_REVISION_NEWEST, &read);
  const hxp_stream_advanced_gaze_t& rg = read.operation_union.stream_package.stream_union.advanced_gaze;
  EXPECT_FALSE(rg.left.validity_2);
  EXPECT_TRUE(rg.right.validity_2);
  // The right eye starts at word 22 and its last value is 18 words further on, so the expected
  // number is 40.
  EXPECT_EQ(rg.right.value_5, 40.0f);

  // Revision 0 has no second validities: a reader copies the first ones.
  m.operation_union.stream_package.stream_union.advanced_gaze.left.validity_2 = true;
  // These two values equal the first validities set above, true for the left eye and false for the
  // right, so the message now holds what a revision 0 reader would give back.
  m.operation_union.stream_package.stream_union.advanced_gaze.right.validity_2 = false;
  expect_golden(m, framed(1, {8, HXP_STREAM_ENUM_ADVANCED_GAZE}, r0), HXP_PROTOCOL_REVISION_0, &read);
}

TEST(GoldenLayout, HeadPoseAndTwoEyeShapes) {
  hxp_message_t m = stream_message(HXP_STREAM_ENUM_HEADPOSE);
  hxp_stream_headpose_t& h = m.operation_union.stream_package.stream_union.headpose;
  h.timestamp_us = 5;
  h.position_validity = true;
  h.position = p3(4);
  // The three rotation validities sit together in words 7 to 9, ahead of the three rotation values
  // in words 10 to 12, instead of being paired with them. The mixed values help show a swap.
  h.rotation_validity[0] = false;
  h.rotation_validity[1] = true;
  h.rotation_validity[2] = true;
  h.rotation[0] = fv(10);
  h.rotation[1] = fv(11);
  h.rotation[2] = fv(12);
  // Thirteen words in all: size, two timestamp words, one validity, three position floats, three
  // validities and three rotation floats, which gives 52 bytes.
  words block{52, 0, 5, 1};
  put_floats(block, 4, 6);
  append(block, {0, 1, 1});
  put_floats(block, 10, 12);
  block.push_back(4);
  hxp_message_t read;
  expect_golden(m, framed(1, {8, HXP_STREAM_ENUM_HEADPOSE}, block), HXP_PROTOCOL_REVISION_NEWEST, &read);

  hxp_message_t e = compound_message(HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ);
  hxp_stream_eyes_t& eyes = e.operation_union.compound_stream_package.compound_stream_union.user_position_guide_xyz;
  eyes.timestamp_us = 6;
  // An eye marked as not valid still has its coordinates written. The golden block expects 4, 5
  // and 6 after the 0, so neither the writer nor the reader may drop or clear them.
  eyes.left_validity = false;
  eyes.left = p3(4);
  eyes.right_validity = true;
  eyes.right = p3(8);
  // Three leading words and two eyes of four words each make 11 words, or 44 bytes. Compound
  // streams travel under operation 11, where plain streams use 1.
  words two{44, 0, 6, 0};
  put_floats(two, 4, 6);
  two.push_back(1);
  put_floats(two, 8, 10);
  two.push_back(4);
  expect_golden(e, framed(11, {8, HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ}, two), HXP_PROTOCOL_REVISION_NEWEST,
                &read);
}

// Eye of the wearable compound at block word w with its revision-1
// extension at word x.
hxp_wearable_eye_t wearable_eye(int w, int x) {
  // The part at w is 15 words long, and validity_6 with point_6 is a separate run of three words
  // at x. The flags are the same for both eyes, so only the float numbers tell left from right.
  hxp_wearable_eye_t e{};
  e.validity_1 = true;
  e.vector_1 = p3(w + 1);
  e.validity_2 = false;
  e.vector_2 = p3(w + 5);
  e.validity_3 = true;
  e.value_3 = fv(w + 9);
  e.validity_4 = false;
  e.value_4 = fv(w + 11);
  e.validity_5 = true;
  e.point_5 = p2(w + 13);
  e.validity_6 = true;
  e.point_6 = p2(x + 1);
  return e;
}

// Writes the 15 words present at each revision and leaves out validity_6 and point_6, which the
// test adds through its extension words.
void put_wearable_eye(words& b, int w) {
  b.push_back(1);
  put_floats(b, w + 1, w + 3);
  b.push_back(0);
  put_floats(b, w + 5, w + 7);
  b.push_back(1);
  b.push_back(fw(w + 9));
  b.push_back(0);
  b.push_back(fw(w + 11));
  b.push_back(1);
  put_floats(b, w + 13, w + 14);
}

TEST(GoldenLayout, WearableCompoundAtEveryRevision) {
  hxp_message_t m = compound_message(HXP_COMPOUND_STREAM_ENUM_WEARABLE);
  hxp_compound_wearable_t& c = m.operation_union.compound_stream_package.compound_stream_union.wearable;
  c.timestamp_us = 8;
  c.values[0] = 0x303;
  c.values[1] = 0x404;
  // The left eye fills words 5 to 19 and the right one 20 to 34. The combined vectors end at word
  // 42, so the extensions start at 43 and 46, with their points one word later.
  c.left = wearable_eye(5, 43);
  c.right = wearable_eye(20, 46);
  c.combined_validity_1 = true;
  c.combined_1 = p3(36);
  c.combined_validity_2 = false;
  c.combined_2 = p3(40);
  c.kind_count = 3;
  c.kinds[0] = 0xa1;
  c.kinds[1] = 0xa2;
  c.kinds[2] = 0xa3;
  c.flag_1 = true;
  c.value = fv(52);
  c.flag_2 = false;
  c.flag_3 = true;

  // This is the part common to all the cases, 43 words or 172 bytes. Later revisions only append
  // to it, so no word here moves from one revision to the next.
  words base{0, 0, 8, 0x303, 0x404};
  put_wearable_eye(base, 5);
  put_wearable_eye(base, 20);
  base.push_back(1);
  put_floats(base, 36, 38);
  base.push_back(0);
  put_floats(base, 40, 42);
  words extension{1, fw(44), fw(45), 1, fw(47), fw(48)};

  // The sizes follow from the words added: 172 plus 6 words is 196, plus 4 words is 212, plus 2
  // words is 220. The newest revision is expected to have the same layout as revision 3.
  struct revision_case {
    uint32_t revision;
    uint32_t size;
  } cases[] = {{0, 172}, {1, 196}, {2, 212}, {3, 220}, {HXP_PROTOCOL_REVISION_NEWEST, 220}};
  // The steps below test the size and not the revision, so the newest revision needs no branch of
  // its own. They must stay in this order, because each one appends where the previous one ended.
  for (const revision_case& rc : cases) {
    SCOPED_TRACE(rc.revision);
    words block = base;
    block[0] = rc.size;
    if (rc.size >= 196) append(block, extension);
    // The kinds array is the only item in the data stream, right after
    // the block: offset 4, three 4-byte elements.
    if (rc.size >= 212) append(block, {3, 4, 1, fw(52)});
    if (rc.size >= 220) append(block, {0, 1});
    // With the kinds present the stream is its size word plus three elements, 4 + 12 = 16 bytes;
    // without them it is an empty stream of 4.
    block.push_back(rc.size >= 212 ? 16 : 4);
    if (rc.size >= 212) append(block, {0xa1, 0xa2, 0xa3});
    // Declared without an initializer, so the zeros expected below for fields an older revision
    // lacks have to come from the reader, not from this test.
    hxp_message_t read;
    expect_golden(m, framed(11, {8, HXP_COMPOUND_STREAM_ENUM_WEARABLE}, block), rc.revision, &read);
    const hxp_compound_wearable_t& r = read.operation_union.compound_stream_package.compound_stream_union.wearable;
    EXPECT_EQ(r.kind_count, rc.size >= 212 ? 3 : 0);
    EXPECT_EQ(r.flag_3, rc.size >= 220);
    // The right eye's extension starts at word 46, which puts y of its point at 48. Revision 0
    // does not carry the point, and the reader must give 0 for it.
    EXPECT_EQ(r.right.point_6.y, rc.size >= 196 ? 48.0f : 0.0f);
  }
}

// The tail the consumer and advanced compounds share, from block word w.
template <typename R>
void set_compound_tail(R& r, int w, bool v1, bool v2, bool v3, bool f1, bool f2) {
  // The tail is 12 words, w to w + 11: two validities with three floats each, a validity with one
  // value, then two flags. A template serves here because the two compounds are separate types
  // with the same field names.
  r.validity_1 = v1;
  r.vector_1 = p3(w + 1);
  r.validity_2 = v2;
  r.vector_2 = p3(w + 5);
  r.validity_3 = v3;
  r.value_3 = fv(w + 9);
  r.flag_1 = f1;
  r.flag_2 = f2;
}

// The golden counterpart of set_compound_tail. Its flags are given again as numbers, so a call
// here has to repeat the pattern of the matching set call: true, false, true, false, true becomes
// 1, 0, 1, 0, 1.
void put_compound_tail(words& b, int w, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t f1, uint32_t f2) {
  b.push_back(v1);
  put_floats(b, w + 1, w + 3);
  b.push_back(v2);
  put_floats(b, w + 5, w + 7);
  append(b, {v3, fw(w + 9), f1, f2});
}

TEST(GoldenLayout, ConsumerAndAdvancedCompounds) {
  hxp_message_t m = compound_message(HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER);
  hxp_compound_wearable_consumer_t& c =
      m.operation_union.compound_stream_package.compound_stream_union.wearable_consumer;
  c.timestamp_us = 1;
  hxp_consumer_eye_t* eyes[] = {&c.left, &c.right};
  for (int i = 0; i < 2; ++i) {
    // A consumer eye is 8 words, so the eyes start at words 3 and 11 and the tail at 19. The flags
    // depend on i, which gives the two eyes opposite patterns and makes swapped eyes show even
    // where no float is involved.
    const int w = 3 + 8 * i;
    *eyes[i] = {i == 0, p2(w + 1), i == 1, p2(w + 4), i == 0, i == 1};
  }
  set_compound_tail(c, 19, true, false, true, false, true);
  // The tail ends at word 30, so the block has 31 words, or 124 bytes.
  words block{124, 0, 1};
  for (int i = 0; i < 2; ++i) {
    const int w = 3 + 8 * i;
    block.push_back(i == 0);
    put_floats(block, w + 1, w + 2);
    block.push_back(i == 1);
    put_floats(block, w + 4, w + 5);
    append(block, {uint32_t(i == 0), uint32_t(i == 1)});
  }
  put_compound_tail(block, 19, 1, 0, 1, 0, 1);
  block.push_back(4);
  hxp_message_t read;
  expect_golden(m, framed(11, {8, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER}, block), HXP_PROTOCOL_REVISION_NEWEST,
                &read);

  hxp_message_t a = compound_message(HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED);
  hxp_compound_wearable_advanced_t& d =
      a.operation_union.compound_stream_package.compound_stream_union.wearable_advanced;
  d.timestamp_us = 2;
  hxp_advanced_eye_t* aeyes[] = {&d.left, &d.right};
  for (int i = 0; i < 2; ++i) {
    // An advanced eye is 18 words, so the eyes start at words 3 and 21 and the tail at 39. It ends
    // at word 50, which gives the 204 bytes used below.
    const int w = 3 + 18 * i;
    *aeyes[i] = {i == 0, p3(w + 1),  i == 1, p3(w + 5),  i == 0, fv(w + 9),
                 i == 1, p2(w + 11), i == 0, p2(w + 14), i == 1, i == 0};
  }
  set_compound_tail(d, 39, false, true, false, true, false);
  words ablock{204, 0, 2};
  for (int i = 0; i < 2; ++i) {
    const int w = 3 + 18 * i;
    ablock.push_back(i == 0);
    put_floats(ablock, w + 1, w + 3);
    ablock.push_back(i == 1);
    put_floats(ablock, w + 5, w + 7);
    ablock.push_back(i == 0);
    ablock.push_back(fw(w + 9));
    ablock.push_back(i == 1);
    put_floats(ablock, w + 11, w + 12);
    ablock.push_back(i == 0);
    put_floats(ablock, w + 14, w + 15);
    append(ablock, {uint32_t(i == 1), uint32_t(i == 0)});
  }
  put_compound_tail(ablock, 39, 0, 1, 0, 1, 0);
  ablock.push_back(4);
  expect_golden(a, framed(11, {8, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED}, ablock), HXP_PROTOCOL_REVISION_NEWEST,
                &read);
}

TEST(GoldenLayout, ImageCollectionArraysThenImage) {
  static const uint8_t image[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  hxp_message_t m = stream_message(HXP_STREAM_ENUM_IMAGE_COLLECTION);
  hxp_stream_image_collection_t& c = m.operation_union.stream_package.stream_union.image_collection;
  c.timestamp_us = 3;
  for (int i = 0; i < 6; ++i) c.values_1[i] = 0x300u + i;
  c.first_count = 1;
  // List elements are numbered by byte offset instead of block word: 100 plus 4 for each float
  // here, and 200 plus 16 for each element in the second list. The two bases keep the lists apart.
  for (int k = 0; k < 9; ++k) c.first[0][k] = fv(100 + 4 * k);
  for (int i = 0; i < 5; ++i) c.values_2[i] = 0xb00u + i;
  c.second_count = 2;
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 4; ++k) c.second[i][k] = fv(200 + 16 * i + 4 * k);
  c.image = {sizeof image, image};

  // Data stream: the first list at 4 (36 bytes), the second at 40 (32
  // bytes), the image at 72 (5 bytes and 3 zero bytes).
  words block{80, 0,     3,     0x300, 0x301, 0x302, 0x303, 0x304, 0x305, 1,
              4,  0xb00, 0xb01, 0xb02, 0xb03, 0xb04, 2,     40,    5,     72};
  // This 80 is the size of the data stream, 4 + 36 + 32 + 8. It equals the block size of 20 words
  // only by coincidence, so a change to one does not carry over to the other.
  block.push_back(80);
  for (int k = 0; k < 9; ++k) block.push_back(fw(100 + 4 * k));
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 4; ++k) block.push_back(fw(200 + 16 * i + 4 * k));
  // Bytes are packed into little-endian words, so 11 22 33 44 reads as 0x44332211. The fifth byte
  // gets a word of its own, yet the length in the block stays 5.
  append(block, {0x44332211, 0x55});
  hxp_message_t read;
  expect_golden(m, framed(1, {8, HXP_STREAM_ENUM_IMAGE_COLLECTION}, block), HXP_PROTOCOL_REVISION_NEWEST, &read);
}

TEST(GoldenLayout, DiagnosticsImageAtBothRevisions) {
  static const uint8_t image[4] = {9, 8, 7, 6};
  hxp_message_t m = stream_message(HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE);
  hxp_stream_diagnostics_image_t& d = m.operation_union.stream_package.stream_union.diagnostics_image;
  d.timestamp_us = 4;
  d.value_a = 0xaa;
  d.value_b = 0xbb;
  d.region_count = 2;
  for (int i = 0; i < 2; ++i) {
    // The high digit names the region and the low digit the word within it, so 0x24 is word 4 of
    // the second region. Words 0 and 3 are floats and use 1000 and 2000 plus the region index
    // instead.
    const uint32_t b = 0x10u * (i + 1);
    d.regions[i] = {fv(1000 + i), b + 1, b + 2, fv(2000 + i), b + 4, b + 5, b + 6};
  }
  d.kind = 0xcc;
  d.image = {sizeof image, image};

  // Region 0's words 3, 4 and 0 sit in block words 4, 5 and 6; the image
  // comes before the region array in the data stream.
  words head_words{0, 0, 4, 0xaa, fw(2000), 0x14, fw(1000), 0xcc, 4, 4};
  words r1 = head_words;
  r1[0] = 52;
  // Three more block words, value_b, the region count and the array offset, raise the size from 40
  // to 52. The array sits at 8, behind the 4 image bytes, and the stream is 4 + 4 + 2 * 28 = 64
  // bytes.
  append(r1, {0xbb, 2, 8, 64, 0x06070809});
  for (int i = 0; i < 2; ++i) {
    const uint32_t b = 0x10u * (i + 1);
    append(r1, {fw(1000 + i), b + 1, b + 2, fw(2000 + i), b + 4, b + 5, b + 6});
  }
  hxp_message_t read;
  expect_golden(m, framed(1, {8, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE}, r1), HXP_PROTOCOL_REVISION_NEWEST, &read);

  words r0 = head_words;
  // Revision 0 ends after the image's length and offset. Neither value_b nor the second region is
  // carried, although the message still holds both.
  r0[0] = 40;
  append(r0, {8, 0x06070809});
  // A reader of revision 0 takes one region from those three words, which
  // the writer puts back in the same places.
  expect_golden(m, framed(1, {8, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE}, r0), HXP_PROTOCOL_REVISION_0, &read);
  EXPECT_EQ(read.operation_union.stream_package.stream_union.diagnostics_image.region_count, 1);
}

TEST(GoldenLayout, OtherStreamBlocks) {
  static const uint8_t a[3] = {1, 2, 3};
  static const uint8_t b[6] = {4, 5, 6, 7, 8, 9};
  hxp_message_t read;

  hxp_message_t faces = stream_message(HXP_STREAM_ENUM_MULTIPLE_FACES);
  hxp_stream_multiple_faces_t& f = faces.operation_union.stream_package.stream_union.multiple_faces;
  f.timestamp_us = 1;
  f.validity = true;
  f.face_count = 1;
  // The values are byte offsets within the 24-byte element: floats at 0 to 12, then integers at
  // 0x10 and 0x14. With its size word the stream comes to 28 bytes.
  f.faces[0] = {{fv(0), fv(4), fv(8), fv(12)}, 0x10, 0x14};
  expect_golden(
      faces,
      framed(1, {8, HXP_STREAM_ENUM_MULTIPLE_FACES}, {24, 0, 1, 1, 1, 4, 28, fw(0), fw(4), fw(8), fw(12), 0x10, 0x14}),
      HXP_PROTOCOL_REVISION_NEWEST, &read);

  hxp_message_t limited = stream_message(HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE);
  hxp_stream_wearable_limited_image_t& l = limited.operation_union.stream_package.stream_union.wearable_limited_image;
  l.timestamp_us = 2;
  l.value = 3;
  // The integers 4, 5, 8 and 9 are their own block word numbers. The length and offset of an image
  // follow its two integers. The first image has 3 bytes but takes 4 in the stream, so the second
  // one starts at offset 8.
  l.images[0] = {4, 5, {sizeof a, a}};
  l.images[1] = {8, 9, {sizeof b, b}};
  expect_golden(limited,
                framed(1, {8, HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE},
                       {48, 0, 2, 3, 4, 5, 3, 4, 8, 9, 6, 8, 16, 0x030201, 0x07060504, 0x0908}),
                HXP_PROTOCOL_REVISION_NEWEST, &read);

  hxp_message_t foveated = stream_message(HXP_STREAM_ENUM_WEARABLE_FOVEATED);
  hxp_stream_wearable_foveated_t& v = foveated.operation_union.stream_package.stream_union.wearable_foveated;
  v.timestamp_us = 3;
  v.tracking_state = 2;
  v.vector_1 = p3(4);
  v.vector_2 = p3(7);
  v.vector_3 = p3(10);
  v.value = fv(13);
  words fov{56, 0, 3, 2};
  put_floats(fov, 4, 13);
  fov.push_back(4);
  expect_golden(foveated, framed(1, {8, HXP_STREAM_ENUM_WEARABLE_FOVEATED}, fov), HXP_PROTOCOL_REVISION_NEWEST, &read);

  hxp_message_t camera = stream_message(HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE);
  hxp_stream_camera_image_t& c = camera.operation_union.stream_package.stream_union.camera_image;
  c.timestamp_us = 4;
  for (int i = 0; i < 4; ++i) c.values[i] = 0x30u + i;
  c.image = {sizeof a, a};
  expect_golden(
      camera,
      framed(1, {8, HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE}, {36, 0, 4, 0x30, 0x31, 0x32, 0x33, 3, 4, 8, 0x030201}),
      HXP_PROTOCOL_REVISION_NEWEST, &read);

  hxp_message_t wimage = stream_message(HXP_STREAM_ENUM_WEARABLE_IMAGE);
  hxp_stream_wearable_image_t& w = wimage.operation_union.stream_package.stream_union.wearable_image;
  w.timestamp_us = 5;
  w.value_a = 0xa;
  w.value_b = 0xb;
  w.element_count = 1;
  for (int k = 0; k < 5; ++k) w.elements[0][k] = 0x70u + k;
  w.image = {sizeof a, a};
  // The image (word 4) enters the data stream before the array (word 7).
  expect_golden(wimage,
                framed(1, {8, HXP_STREAM_ENUM_WEARABLE_IMAGE},
                       {36, 0, 5, 0xa, 3, 4, 0xb, 1, 8, 28, 0x030201, 0x70, 0x71, 0x72, 0x73, 0x74}),
                HXP_PROTOCOL_REVISION_NEWEST, &read);

  hxp_message_t custom = stream_message(HXP_STREAM_ENUM_CUSTOM);
  // The blob here is given as data and then size, the reverse of the image fields above. This
  // record has no timestamp, so its value comes directly after the block size.
  custom.operation_union.stream_package.stream_union.custom = {0x55, {b, sizeof b}};
  expect_golden(custom, framed(1, {8, HXP_STREAM_ENUM_CUSTOM}, {16, 0x55, 6, 4, 12, 0x07060504, 0x0908}),
                HXP_PROTOCOL_REVISION_NEWEST, &read);
}

TEST(GoldenLayout, HardwareConfigurationEntryBytesAndStreamOrder) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  m.operation_union.property_notification.property_enum = HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION;
  hxp_hardware_configuration_t& h = m.operation_union.property_notification.property_union.hardware_configuration;
  h.entry_count = 1;
  hxp_hardware_entry_t& e = h.entries[0];
  for (int k = 0; k < 3; ++k) e.values_1[k] = 0x100u + k;
  // The numbers are byte offsets within the 232-byte entry. After three 4-byte values the first
  // double is at 12, so doubles in this layout are not aligned to 8 bytes.
  for (int k = 0; k < 3; ++k) e.vector_1[k] = 12 + 8 * k;
  for (int k = 0; k < 15; ++k) e.matrix[k] = 36 + 8 * k;
  for (int k = 0; k < 3; ++k) e.values_2[k] = 0x200u + k;
  e.list_count = 2;
  // The list is not stored inside the entry. The entry holds a count at byte 168 and an offset at
  // byte 172, and the two doubles follow the entry in the stream.
  e.list[0] = 1.5;
  e.list[1] = -2.0;
  for (int k = 0; k < 3; ++k) e.vector_2[k] = 176 + 8 * k;
  for (int k = 0; k < 3; ++k) e.vector_3[k] = 200 + 8 * k;
  e.scalar = 224;
  h.point_count = 1;
  h.points[0] = {0.25, 0.5, 0.75};
  h.kind = 0x77;

  // 64-bit floats travel high word first.
  auto f64 = [](words& w, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    w.push_back(static_cast<uint32_t>(bits >> 32));
    w.push_back(static_cast<uint32_t>(bits));
  };
  // Data stream: the entry at 4 (232 bytes), its float list at 236, the
  // point array at 252.
  words block{24, 1, 4, 1, 252, 0x77, 4 + 232 + 16 + 24};
  append(block, {0x100, 0x101, 0x102});
  for (int k = 0; k < 3; ++k) f64(block, 12 + 8 * k);
  for (int k = 0; k < 15; ++k) f64(block, 36 + 8 * k);
  // The 236 counts from the start of the whole data stream, not from the entry: 4 + 232. The
  // nested list comes before the point array, which puts the points at 236 + 16 = 252.
  append(block, {0x200, 0x201, 0x202, 2, 236});
  for (int k = 0; k < 3; ++k) f64(block, 176 + 8 * k);
  for (int k = 0; k < 3; ++k) f64(block, 200 + 8 * k);
  f64(block, 224);
  // Checks the hand-written entry before anything follows it: six block words, the stream's size
  // word and 58 entry words. A miscount here would shift the list and the points and make the
  // later comparison hard to read.
  ASSERT_EQ(block.size(), 7u + 232u / 4);
  f64(block, 1.5);
  f64(block, -2.0);
  f64(block, 0.25);
  f64(block, 0.5);
  f64(block, 0.75);
  hxp_message_t read;
  expect_golden(m, framed(2, {8, HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION}, block), HXP_PROTOCOL_REVISION_NEWEST,
                &read);
}

TEST(GoldenLayout, StimulusPointsAndSmallPropertyBlocks) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST;
  m.operation_union.property_set_request.property_enum = HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS;
  hxp_stimulus_points_t& s = m.operation_union.property_set_request.property_union.calibration_stimulus_points;
  s.count = 2;
  for (int i = 0; i < 2; ++i) {
    // A point is 9 words and the first one follows the size and the count, so the points start at
    // words 2 and 11.
    const int w = 2 + 9 * i;
    s.points[i] = {p3(w), 0x40u + i, {fv(w + 4), fv(w + 5)}, 0x50u + i, {fv(w + 7), fv(w + 8)}};
  }
  // The points lie in the block itself, with room for 32 whatever the count: 2 + 32 * 9 = 290
  // words, or 1160 bytes. The unused slots must be written as zeros.
  words block{1160, 2};
  for (int i = 0; i < 2; ++i) {
    const int w = 2 + 9 * i;
    put_floats(block, w, w + 2);
    block.push_back(0x40u + i);
    put_floats(block, w + 4, w + 5);
    block.push_back(0x50u + i);
    put_floats(block, w + 7, w + 8);
  }
  block.resize(290, 0);  // the other 30 slots
  block.push_back(4);
  hxp_message_t read;
  expect_golden(m, framed(3, {8, HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS}, block), HXP_PROTOCOL_REVISION_NEWEST,
                &read);

  hxp_message_t g{};
  g.operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE;
  g.operation_union.property_get_response.property_enum = HXP_PROPERTY_ENUM_FACE_ID_STATE;
  g.operation_union.property_get_response.property_union.face_id_state = {0x61, 0x62};
  // A get response has an operation block of three words, with a 0 ahead of the property number,
  // where the notification and the set request have two.
  expect_golden(g, framed(6, {12, 0, HXP_PROPERTY_ENUM_FACE_ID_STATE}, {12, 0x61, 0x62, 4}),
                HXP_PROTOCOL_REVISION_NEWEST, &read);

  g.operation_union.property_get_response.property_enum = HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL;
  g.operation_union.property_get_response.property_union.ambient_light_level = {(int64_t{2} << 32) | 3, 0x63};
  expect_golden(g, framed(6, {12, 0, HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL}, {16, 2, 3, 0x63, 4}),
                HXP_PROTOCOL_REVISION_NEWEST, &read);

  g.operation_union.property_get_response.property_enum = HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED;
  for (int i = 0; i < 4; ++i)
    g.operation_union.property_get_response.property_union.lens_configuration_extended.points[i] = p3(1 + 3 * i);
  // Four points of three floats behind the size word give 13 words, or 52 bytes. Point i starts at
  // word 1 + 3 * i.
  words lens{52};
  put_floats(lens, 1, 12);
  lens.push_back(4);
  expect_golden(g, framed(6, {12, 0, HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED}, lens),
                HXP_PROTOCOL_REVISION_NEWEST, &read);

  g.operation_union.property_get_response.property_enum = HXP_PROPERTY_ENUM_DEVICE_NAME;
  // The name shares a union with the lens points set just before, so bytes behind its NUL may be
  // left over. The golden words want zeros there: 5 letters and a NUL are padded to 8 bytes. The
  // block holds only an offset for a string, no length.
  std::strcpy(g.operation_union.property_get_response.property_union.device_name, "abcde");
  expect_golden(g, framed(6, {12, 0, HXP_PROPERTY_ENUM_DEVICE_NAME}, {8, 4, 12, 0x64636261, 0x65}),
                HXP_PROTOCOL_REVISION_NEWEST, &read);
}

TEST(GoldenLayout, CommandBlocks) {
  static const uint8_t data[5] = {1, 2, 3, 4, 5};
  hxp_message_t read;

  hxp_message_t q{};
  q.operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
  q.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D;
  q.operation_union.command_request.command_union.per_eye = {HXP_EYE_ENUM_RIGHT, p2(2)};
  // The command number is written as a literal here and in most cases of this test, so a changed
  // enum value shows as a mismatch instead of altering both sides alike.
  expect_golden(q, framed(9, {8, 28}, {16, 2, fw(2), fw(3), 4}), HXP_PROTOCOL_REVISION_NEWEST, &read);

  q.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D;
  q.operation_union.command_request.command_union.point_3d = p3(1);
  expect_golden(q, framed(9, {8, 12}, {16, fw(1), fw(2), fw(3), 4}), HXP_PROTOCOL_REVISION_NEWEST, &read);

  q.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE;
  q.operation_union.command_request.command_union.frame_sequence[0] = 0x31;
  q.operation_union.command_request.command_union.frame_sequence[1] = 0x32;
  expect_golden(q, framed(9, {8, 31}, {12, 0x31, 0x32, 4}), HXP_PROTOCOL_REVISION_NEWEST, &read);

  q.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_CUSTOM_COMMAND;
  q.operation_union.command_request.command_union.custom_command = {0x99, {data, sizeof data}};
  expect_golden(q, framed(9, {8, 2}, {16, 0x99, 5, 4, 12, 0x04030201, 0x05}), HXP_PROTOCOL_REVISION_NEWEST, &read);

  // A connect request of revision 0 stops before the field of use.
  q.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_DEVICE_CONNECT;
  hxp_connect_request_t& c = q.operation_union.command_request.command_union.device_connect;
  // The command union still holds the custom command from the case above. Clearing it first gives
  // the zeros that the golden block expects in the fields not set here.
  c = hxp_connect_request_t{};
  c.subscription_client_id = 7;
  c.process_info.id = 99;
  c.process_directory = {data, 4};
  // Set to a nonzero value on purpose: it must leave no trace in the revision 0 bytes, and it
  // makes the 0 read back below meaningful.
  c.field_of_use = 2;
  // The block is 15 words, or 60 bytes, with the directory's length and offset in words 10 and 11
  // and the process id last, in word 14.
  bytes golden0 = framed(9, {8, 1}, {60, 7, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0, 0, 99, 8, 0x04030201});
  bytes written;
  ASSERT_EQ(serialize(q, &written, HXP_PROTOCOL_REVISION_0), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(written, golden0);
  uint64_t consumed;
  bytes keep;
  // Read at the newest revision, the default, although the bytes were written at revision 0. The
  // reader has to accept the shorter block and give 0 for the absent field, which is why
  // expect_golden with its single revision does not fit here.
  ASSERT_EQ(deserialize(golden0, &read, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(read.operation_union.command_request.command_union.device_connect.field_of_use, 0u);
  EXPECT_EQ(read.operation_union.command_request.command_union.device_connect.process_info.id, 99u);

  hxp_message_t r{};
  r.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  // The error travels as the 2 in the operation block. The record is still written and read in
  // full, so an error code does not suppress the data.
  r.operation_union.command_response.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
  r.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE;
  r.operation_union.command_response.command_union.calibration_data = {data, 3};
  expect_golden(r, framed(10, {12, 2, 17}, {12, 3, 4, 8, 0x030201}), HXP_PROTOCOL_REVISION_NEWEST, &read);
}

TEST(GoldenLayout, NamedBlobListsAlternateNameAndData) {
  static const uint8_t a[2] = {0xa1, 0xa2};
  static const uint8_t b[5] = {0xb1, 0xb2, 0xb3, 0xb4, 0xb5};
  hxp_message_t r{};
  r.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  r.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_LOGS_RETRIEVE;
  hxp_logs_t& logs = r.operation_union.command_response.command_union.logs;
  logs.count = 2;
  std::strcpy(logs.logs[0].name, "one");
  logs.logs[0].data = {a, sizeof a};
  std::strcpy(logs.logs[1].name, "second");
  logs.logs[1].data = {b, sizeof b};
  // Elements at 4 (24 bytes); "one" at 28, its data at 32; "second" at
  // 36, its data at 44.
  words block{12, 2, 4, 52, 28, 2, 32, 36, 5, 44};
  append(block, text_words("one"));
  block.push_back(0xa2a1);
  append(block, text_words("second"));
  append(block, {0xb4b3b2b1, 0xb5});
  hxp_message_t read;
  expect_golden(r, framed(10, {12, 0, HXP_COMMAND_ENUM_LOGS_RETRIEVE}, block), HXP_PROTOCOL_REVISION_NEWEST, &read);
  // The name is stored in the message itself, so it can be checked here. The data blob could not,
  // since its bytes ended with expect_golden.
  EXPECT_STREQ(read.operation_union.command_response.command_union.logs.logs[1].name, "second");

  r.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE;
  hxp_diagnostic_images_t& images = r.operation_union.command_response.command_union.diagnostic_images;
  // The images share the union with the logs filled in above, so the old contents are cleared
  // before the count and the first entry are set.
  images = hxp_diagnostic_images_t{};
  images.count = 1;
  images.images[0].data = {b, sizeof b};
  std::strcpy(images.images[0].name, "img");
  // One element of 12 bytes puts the name at 4 + 12 = 16 and its data at 20. The 5 data bytes take
  // 8, so the stream ends at 28.
  words iblock{12, 1, 4, 28, 16, 5, 20};
  append(iblock, text_words("img"));
  append(iblock, {0xb4b3b2b1, 0xb5});
  expect_golden(r, framed(10, {12, 0, HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE}, iblock),
                HXP_PROTOCOL_REVISION_NEWEST, &read);
}

}  // namespace
