/*
 * Drives the packet writer and reader directly, without the parser on top, and checks which step
 * result each input gives. Test bytes go in through qlp_packet_reader_set_input, one
 * qlp_packet_reader_step call assembles at most one packet, and the field readers then take values
 * off the front of that packet's payload fifo. The Reader fixture ties a packet reader to an
 * allocator that counts and can refuse requests. The calls must keep their order: init, allocator,
 * input, step, field reads, release of the payload.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qlp.h"
#include "qlp_test_bytes.h"
#include "testsupport/failing_allocator.h"

using qlp_test::Bytes;
using qlp_test::packet;
using testsupport::FailingAllocator;

namespace {

// Owns one packet reader together with the allocator it points to. The reader holds the address of
// alloc, so a Reader must stay where it was built; the unique_ptr and the declared destructor
// already rule out copies and moves. The destructor body releases the payload while alloc is still
// alive, because members are destroyed after it.
struct Reader {
  explicit Reader(uint32_t limit = QLP_PAYLOAD_LIMIT) : r(std::make_unique<qlp_packet_reader_t>()) {
    EXPECT_EQ(0, qlp_packet_reader_init(r.get(), limit));
    EXPECT_EQ(0,
              qlp_packet_reader_set_allocator(r.get(), FailingAllocator::allocate, FailingAllocator::release, &alloc));
  }
  ~Reader() { qlp_packet_reader_release_payload(r.get()); }
  // Hands over one input and takes a single step. Later packets in the same input come out through
  // direct calls to qlp_packet_reader_step, so b has to outlive those calls; a temporary is fine
  // where no further step follows.
  int feed(const Bytes& b) {
    qlp_packet_reader_set_input(r.get(), b.data(), static_cast<uint32_t>(b.size()));
    return qlp_packet_reader_step(r.get());
  }
  FailingAllocator alloc;
  std::unique_ptr<qlp_packet_reader_t> r;
};

// Builds a packet whose payload, status included, is exactly payload_len bytes: 2 for the status,
// 9 for the blob field's own header and the rest as body. 1025 gives a body of 1014 bytes. A
// payload_len below 11 would wrap around in the subtraction.
Bytes payload_of(size_t payload_len) {
  // A blob field filling the payload after the status word.
  std::vector<uint8_t> body(payload_len - 2 - 9, 0xAB);
  return packet('R', 1, 1100, 0, Bytes().blob(body));
}

TEST(QlpPacketWriter, InitRejectsBuffersThatCannotHoldTheStatus) {
  uint8_t buffer[64];
  qlp_packet_writer_t w;
  // The header takes 24 bytes and the status 2 more. A buffer of 24 is accepted as a header-only
  // packet, 25 is refused because it would cut the status in half, and 64 leaves 64 - 24 - 2 = 38
  // bytes for fields.
  EXPECT_EQ(-1, qlp_packet_writer_init(&w, buffer, 23));
  EXPECT_EQ(-1, qlp_packet_writer_init(&w, buffer, 25));
  ASSERT_EQ(0, qlp_packet_writer_init(&w, buffer, 24));
  EXPECT_EQ(0u, w.body.capacity);
  ASSERT_EQ(0, qlp_packet_writer_init(&w, buffer, 64));
  EXPECT_EQ(38u, w.body.capacity);
}

TEST(QlpPacketWriter, PayloadLengthCountsTheStatus) {
  uint8_t buffer[64];
  qlp_packet_writer_t w;
  qlp_packet_writer_init(&w, buffer, sizeof buffer);
  uint32_t len;
  qlp_packet_payload_length(&w, &len);
  // With no field written the status is not counted either, so the length is 0. The first u32
  // field adds its own 9 bytes and brings in the 2 of the status, which makes 11.
  EXPECT_EQ(0u, len);
  qlp_packet_write_u32_field(&w, 1);
  qlp_packet_payload_length(&w, &len);
  EXPECT_EQ(11u, len);
}

TEST(QlpPacketReader, InitAndAllocatorRules) {
  qlp_packet_reader_t r;
  // 512 is the lowest payload limit that init takes.
  EXPECT_EQ(-1, qlp_packet_reader_init(&r, 511));
  ASSERT_EQ(0, qlp_packet_reader_init(&r, 512));
  FailingAllocator a;
  // Both hooks are needed. A refused call does not use up the one chance to set them, which is why
  // the complete pair is still accepted afterwards, while a second complete pair is not.
  EXPECT_EQ(-1, qlp_packet_reader_set_allocator(&r, nullptr, FailingAllocator::release, &a));
  EXPECT_EQ(-1, qlp_packet_reader_set_allocator(&r, FailingAllocator::allocate, nullptr, &a));
  EXPECT_EQ(0, qlp_packet_reader_set_allocator(&r, FailingAllocator::allocate, FailingAllocator::release, &a));
  EXPECT_EQ(-1, qlp_packet_reader_set_allocator(&r, FailingAllocator::allocate, FailingAllocator::release, &a));
}

TEST(QlpPacketReader, WholeAndByteByByteGiveTheSamePacket) {
  const Bytes p = packet('R', 0x1234, 1420, 0, Bytes().str("a").str("bc"));
  Reader whole;
  ASSERT_EQ(QLP_STEP_PACKET, whole.feed(p));
  Reader bytes;
  for (size_t i = 0; i < p.size(); ++i) {
    qlp_packet_reader_set_input(bytes.r.get(), p.data() + i, 1);
    const int step = qlp_packet_reader_step(bytes.r.get());
    // The index of the byte decides the expected result: just the last one completes the packet,
    // and the end of the header must not be reported as anything special.
    ASSERT_EQ(i + 1 == p.size() ? QLP_STEP_PACKET : QLP_STEP_NEED_INPUT, step) << i;
  }
  EXPECT_EQ(0x1234u, bytes.r->hdr.transaction_id);
  EXPECT_EQ(1420u, bytes.r->hdr.code);
  EXPECT_EQ(whole.r->hdr.len, bytes.r->hdr.len);
  EXPECT_EQ(whole.r->payload_fifo.used, bytes.r->payload_fifo.used);
  const char* a;
  ASSERT_EQ(0, qlp_packet_read_string_field(bytes.r.get(), &a));
  EXPECT_STREQ("a", a);
}

TEST(QlpPacketReader, TwoPacketsInOneInput) {
  Bytes both = packet('R', 1, 1000, 0, Bytes().u32f(5));
  both.add(packet('R', 2, 1000, 0, Bytes().u32f(6)));
  Reader rd;
  ASSERT_EQ(QLP_STEP_PACKET, rd.feed(both));
  uint32_t v;
  // Read before the next step, because that step replaces the payload with the one of the second
  // packet.
  ASSERT_EQ(0, qlp_packet_read_u32_field(rd.r.get(), &v));
  EXPECT_EQ(5u, v);
  ASSERT_EQ(QLP_STEP_PACKET, qlp_packet_reader_step(rd.r.get()));
  EXPECT_EQ(2u, rd.r->hdr.transaction_id);
  ASSERT_EQ(0, qlp_packet_read_u32_field(rd.r.get(), &v));
  EXPECT_EQ(6u, v);
  EXPECT_EQ(QLP_STEP_NEED_INPUT, qlp_packet_reader_step(rd.r.get()));
}

TEST(QlpPacketReader, EmptyPacketHasAnEmptyPayload) {
  Reader rd;
  ASSERT_EQ(QLP_STEP_PACKET, rd.feed(payload_of(2000)));
  // 2000 bytes are above the inline size, so this payload was allocated. Releasing it first means
  // that a stale pointer in the fifo would now lead to freed memory.
  qlp_packet_reader_release_payload(rd.r.get());
  // The false argument leaves the status out, so the packet is its 24-byte header and nothing
  // else.
  const Bytes empty = packet('R', 3, 1000, 0, Bytes(), false);
  ASSERT_EQ(24u, empty.size());
  ASSERT_EQ(QLP_STEP_PACKET, rd.feed(empty));
  // Nothing of the earlier, released payload may be read.
  EXPECT_EQ(0u, rd.r->payload_fifo.used);
  uint32_t length;
  EXPECT_EQ(-1, qlp_read_field_header(&rd.r->payload_fifo, QLP_TAG_BLOB, &length));
}

TEST(QlpPacketReader, InlineUpTo1024BytesAllocatedAbove) {
  Reader rd;
  ASSERT_EQ(QLP_STEP_PACKET, rd.feed(payload_of(1024)));
  EXPECT_EQ(nullptr, rd.r->allocated_payload);
  EXPECT_EQ(0u, rd.alloc.sizes().size());
  // One byte more than the inline size moves the payload to the allocator, which is asked for the
  // whole payload of 1025 bytes, status included.
  ASSERT_EQ(QLP_STEP_PACKET, rd.feed(payload_of(1025)));
  EXPECT_NE(nullptr, rd.r->allocated_payload);
  EXPECT_EQ(1u, rd.alloc.sizes().size());
  EXPECT_EQ(1025u, rd.alloc.last_size());
  const uint8_t* bytes;
  uint32_t n;
  ASSERT_EQ(0, qlp_packet_read_blob_field(rd.r.get(), &bytes, &n));
  EXPECT_EQ(1025u - 11u, n);
  // Releasing also clears the pointer, so the second release in the Reader destructor finds
  // nothing to free.
  qlp_packet_reader_release_payload(rd.r.get());
  EXPECT_EQ(1, rd.alloc.frees());
  EXPECT_EQ(nullptr, rd.r->allocated_payload);
}

TEST(QlpPacketReader, PayloadAtTheLimitIsRead) {
  // The limit is inclusive: 600 passes here, while 601 is refused in the test below.
  Reader rd(600);
  ASSERT_EQ(QLP_STEP_PACKET, rd.feed(payload_of(600)));
  EXPECT_EQ(600u, rd.r->hdr.len);
}

// A header no device sends means the stream lost its packet boundaries:
// skipping by its length would swallow the good packets behind it.
TEST(QlpPacketReader, HeaderThatCannotBeAPacketPutsTheReaderOutOfStepForGood) {
  const Bytes good = packet('R', 9, 1000, 0, Bytes().u32f(1));
  Bytes stray;
  // One extra byte shifts every header word, so the kind is read as 0 and not as 'R'.
  stray.u8(0).add(good);
  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"a stray byte before a packet", stray},
      {"an unknown kind", packet('X', 1, 1000, 0, Bytes().u32f(1))},
      {"a length above the limit", payload_of(601)},
      {"a length of 2 GiB", Bytes().be32('S').be32(0).be32(0).be32(1280).be32(0).be32(0x80000000u)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader rd(600);
    Bytes input = c.input;
    input.add(good);
    EXPECT_EQ(QLP_STEP_OUT_OF_STEP, rd.feed(input));
    // The rest of the input is dropped with the error, including the good packet behind it. The
    // next step therefore asks for input, and the error comes back once new input arrives.
    EXPECT_EQ(0u, rd.r->input_remaining);
    EXPECT_EQ(QLP_STEP_NEED_INPUT, qlp_packet_reader_step(rd.r.get()));
    EXPECT_EQ(QLP_STEP_OUT_OF_STEP, rd.feed(good)) << "a good packet later does not put it back in step";
    // A bad length has to be refused before memory is requested for it.
    EXPECT_EQ(0u, rd.alloc.sizes().size());
  }
}

TEST(QlpPacketReader, FailedAllocationSkipsThePacket) {
  Reader rd;
  // Refuses requests from the first one on. The 5000-byte payload needs an allocation, yet its
  // header is valid, so its length can be used to step over it and reach packet 9.
  rd.alloc.fail_from(0);
  Bytes input = payload_of(5000);
  input.add(packet('R', 9, 1000, 0, Bytes().u32f(1)));
  ASSERT_EQ(QLP_STEP_SKIPPED, rd.feed(input));
  ASSERT_EQ(QLP_STEP_PACKET, qlp_packet_reader_step(rd.r.get()));
  EXPECT_EQ(9u, rd.r->hdr.transaction_id);
}

TEST(QlpPacketReader, BadStatusOrShortPayloadIsRejected) {
  Reader rd;
  // Status 1 in place of the default. Both rejected packets are consumed whole, which is what lets
  // the third one be found.
  Bytes input = packet('R', 1, 1000, 0, Bytes().u32f(1), true, 0x0001);
  input.be32('R').be32(2).be32(0).be32(1000).be32(0).be32(1).u8(0);  // payload of one byte
  input.add(packet('R', 3, 1000, 0, Bytes().u32f(1)));
  ASSERT_EQ(QLP_STEP_REJECTED, rd.feed(input));
  EXPECT_EQ(1u, rd.r->status);
  ASSERT_EQ(QLP_STEP_REJECTED, qlp_packet_reader_step(rd.r.get()));
  ASSERT_EQ(QLP_STEP_PACKET, qlp_packet_reader_step(rd.r.get()));
  EXPECT_EQ(3u, rd.r->hdr.transaction_id);
}

TEST(QlpPacketReader, NoInputReturnsAtOnce) {
  Reader rd;
  qlp_packet_reader_set_input(rd.r.get(), nullptr, 0);
  EXPECT_EQ(QLP_STEP_NEED_INPUT, qlp_packet_reader_step(rd.r.get()));
}

}  // namespace

namespace {

// Every field and tree reader of the payload, in one packet written out by hand.
TEST(QlpPacketReader, PayloadReadersTakeEachFieldInTurn) {
  // The fields are written in the same order as they are read below, since each reader takes the
  // field at the front. A new field needs its read at the matching place.
  Bytes fields;
  fields.s32f(-5).u32f(7).s64f(-9).u64f(11).f16f(1.5f).str("txt").blob({1, 2, 3});
  // Three floats are sent but the read below has room for two. The list header announces two
  // elements of type 11000 without being checked against what follows.
  fields.f16arr({0.5f, 1.0f, 2.0f}).strarr({"a", "bc"}).list(2, 11000);
  fields.tree(11000, 2).u32f(3).u32f(4);
  fields.p2d(1.5, -2.0).p3d(1.0, 2.0, 3.0).p3f(0.5f, 1.0f, 2.0f);
  fields.tree(5001, 4).u32f(1280).str("gaze").str("Gaze data").u32f(2);
  fields.tree(5000, 5).u32f(6).str("col").str("column").u32f(8).u32f(9);
  fields.tree(9000, 4).u32f(1).u32f(2).str("ext").u32f(4);
  fields.tree(10000, 2).u32f(5).str("true");
  fields.tree(6000, 5).str("key").u32f(1).u32f(2).u32f(3).u32f(42);
  fields.tree(12000, 4).u32f(1).u32f(2).u32f(3).f16f(0.25f);
  fields.tree(13000, 9).u32f(1).f16f(0.5f).f16f(-0.5f).u32f(4).u32f(5).u32f(6).u32f(7).u32f(8).u32f(9);
  fields.tree(3000, 1).column(12).u32f(99);
  Reader rd;
  ASSERT_EQ(QLP_STEP_PACKET, rd.feed(packet('R', 1, 1000, 0, fields)));
  qlp_packet_reader_t* r = rd.r.get();

  int32_t s32 = 0;
  uint32_t u32 = 0, n = 0, type = 0;
  int64_t s64 = 0;
  uint64_t u64 = 0;
  float f = 0, floats[2] = {};
  const char* text = nullptr;
  const char* texts[2] = {};
  const uint8_t* bytes = nullptr;
  ASSERT_EQ(0, qlp_packet_read_s32_field(r, &s32));
  EXPECT_EQ(-5, s32);
  ASSERT_EQ(0, qlp_packet_read_u32_field(r, &u32));
  EXPECT_EQ(7u, u32);
  ASSERT_EQ(0, qlp_packet_read_s64_field(r, &s64));
  EXPECT_EQ(-9, s64);
  ASSERT_EQ(0, qlp_packet_read_u64_field(r, &u64));
  EXPECT_EQ(11u, u64);
  ASSERT_EQ(0, qlp_packet_read_f16x16_field(r, &f));
  EXPECT_EQ(1.5f, f);
  ASSERT_EQ(0, qlp_packet_read_string_field(r, &text));
  EXPECT_STREQ("txt", text);
  ASSERT_EQ(0, qlp_packet_read_blob_field(r, &bytes, &n));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), std::vector<uint8_t>(bytes, bytes + n));
  ASSERT_EQ(0, qlp_packet_read_f16x16_array_field(r, floats, &n, 2));
  // The count is cut to the room given, and the third float is consumed with its field; otherwise
  // the string array read would start in the wrong place.
  EXPECT_EQ(2u, n);
  EXPECT_EQ(1.0f, floats[1]);
  ASSERT_EQ(0, qlp_packet_read_string_array_field(r, texts, &n, 2));
  EXPECT_STREQ("bc", texts[1]);
  ASSERT_EQ(0, qlp_packet_read_list_header(r, &n, &type));
  EXPECT_EQ(2u, n);
  EXPECT_EQ(11000u, type);
  qlp_pair_t pair{};
  ASSERT_EQ(0, qlp_packet_read_pair(r, &pair));
  EXPECT_EQ(4u, pair.second);
  qlp_p2d_t p2{};
  ASSERT_EQ(0, qlp_packet_read_p2d(r, &p2));
  EXPECT_EQ(-2.0, p2.y);
  qlp_p3d_t p3{};
  ASSERT_EQ(0, qlp_packet_read_p3d(r, &p3));
  EXPECT_EQ(3.0, p3.z);
  qlp_p3f_t p3f{};
  ASSERT_EQ(0, qlp_packet_read_p3f(r, &p3f));
  EXPECT_EQ(0.5f, p3f.x);
  qlp_sttype_t st{};
  ASSERT_EQ(0, qlp_packet_read_stream_type(r, &st));
  EXPECT_EQ(1280u, st.stream_code);
  EXPECT_EQ(2u, st.value_4);
  EXPECT_STREQ("Gaze data", st.description);
  qlp_sttype_column_t stc{};
  ASSERT_EQ(0, qlp_packet_read_stream_type_column(r, &stc));
  EXPECT_EQ(9u, stc.value_5);
  EXPECT_STREQ("col", stc.name);
  qlp_extension_t ext{};
  ASSERT_EQ(0, qlp_packet_read_extension(r, &ext));
  EXPECT_EQ(4u, ext.value_4);
  EXPECT_STREQ("ext", ext.name);
  qlp_kvp_t kvp{};
  ASSERT_EQ(0, qlp_packet_read_kvp(r, &kvp));
  EXPECT_EQ(5u, kvp.key);
  EXPECT_STREQ("true", kvp.value);
  qlp_config_key_t key{};
  ASSERT_EQ(0, qlp_packet_read_config_key(r, &key));
  EXPECT_STREQ("key", key.name);
  EXPECT_EQ(uint32_t{ETP_CONFKEY_VAL_U32}, key.value_type);
  EXPECT_EQ(42u, key.value.u32);
  qlp_led_conf_t led{};
  ASSERT_EQ(0, qlp_packet_read_led_conf(r, &led));
  EXPECT_EQ(0.25f, led.value_4);
  qlp_region_t region{};
  ASSERT_EQ(0, qlp_packet_read_region(r, &region));
  EXPECT_EQ(-0.5f, region.value_3);
  EXPECT_EQ(9u, region.value_9);
  ASSERT_EQ(0, qlp_packet_read_stream_columns_header(r, &n));
  EXPECT_EQ(1u, n);
  ASSERT_EQ(0, qlp_packet_read_stream_column_header(r, &u32));
  EXPECT_EQ(12u, u32);
  ASSERT_EQ(0, qlp_packet_read_skip_field(r));
  // An empty fifo shows that the readers together took exactly the bytes that were written.
  EXPECT_EQ(0u, r->payload_fifo.used);
  EXPECT_EQ(-1, qlp_packet_read_u32_field(r, &u32)) << "nothing is left";
}

}  // namespace
