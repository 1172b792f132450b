// The receive accumulator with a counting allocator.
#include <gtest/gtest.h>

#include <cstdlib>

#include "hxp_test_support.h"
#include "testsupport/failing_allocator.h"

using namespace hxp_test;

namespace {

// Each test gets a fresh accumulator on its own counting allocator, and the teardown expects no
// allocation to be left over, so a test need not destroy the accumulator itself.
struct Accumulator : testing::Test {
  testsupport::FailingAllocator allocator;
  // Built from the allocator, so it has to be declared after it.
  ovren_custom_alloc_t record = allocator.record<ovren_custom_alloc_t>();
  hxp_accumulator_t acc;
  void SetUp() override { ASSERT_EQ(hxp_accumulator_create(&acc, &record), HXP_ERROR_NO_ERROR); }
  void TearDown() override {
    // Destroying sets the capacity to 0, which marks an accumulator that a test has already
    // destroyed.
    if (acc.capacity != 0) hxp_accumulator_destroy(&acc);
    EXPECT_EQ(allocator.live(), 0);
  }
  hxp_error_t append(size_t n, uint8_t fill = 0x5a) {
    bytes b(n, fill);
    return hxp_accumulator_append(&acc, b.data(), b.size());
  }
  // A header whose check word holds: a real frame's beginning.
  hxp_error_t append_header(uint32_t payload, bool valid = true) {
    // The check word is the first word XOR the payload size; adding 1 breaks it while the other
    // two words stay plausible.
    words h{0x5058484fu, payload, (0x5058484fu ^ payload) + (valid ? 0 : 1)};
    return hxp_accumulator_append(&acc, h.data(), 12);
  }
};

// An allocator record without a free function is refused as firmly as a null accumulator. The
// fixture's own accumulator shows the starting state: its data points at the inline storage.
TEST_F(Accumulator, CreateRefusesMissingParts) {
  hxp_accumulator_t other;
  ovren_custom_alloc_t no_free{&allocator, &testsupport::FailingAllocator::allocate, nullptr};
  EXPECT_EQ(hxp_accumulator_create(nullptr, &record), HXP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(hxp_accumulator_create(&other, &no_free), HXP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(acc.capacity, HXP_ACCUMULATOR_INLINE_SIZE);
  EXPECT_EQ(acc.data, acc.inline_storage);
}

// 4000 + 96 = 4096 bytes still fit inline; the 4200 bytes of FailedGrowthKeepsWhatIsHeld do not.
TEST_F(Accumulator, FullInlineStorageNeedsNoAllocation) {
  ASSERT_EQ(append(4000), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(append(96), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(acc.data, acc.inline_storage);
  EXPECT_EQ(allocator.calls(), 0);
}

// The filler bytes do not form a valid header, since 0x5a5a5a5a XOR itself is 0, so only the 5000
// bytes held decide the size, and 8192 is the next power of two.
TEST_F(Accumulator, GrowsToThePowerOfTwoAboveWhatIsHeld) {
  ASSERT_EQ(append(5000), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(acc.capacity, 8192u);
  EXPECT_EQ(acc.length, 5000u);
}

// The header announces 20000 bytes of payload plus its own 12, so 20012 bytes lead to 32768. The
// 9000 bytes held would by themselves ask for only 16384.
TEST_F(Accumulator, GrowsForTheWholeAnnouncedFrame) {
  ASSERT_EQ(append_header(20000), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(append(4988), HXP_ERROR_NO_ERROR);  // 5000 held
  ASSERT_EQ(append(4000), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(acc.capacity, 32768u);
  EXPECT_EQ(acc.length, 9000u);
  // The first twelve bytes survived the move.
  uint32_t payload;
  std::memcpy(&payload, acc.data + 4, 4);
  EXPECT_EQ(payload, 20000u);
}

// With the check word off by one, the huge payload size is ignored and the 9000 bytes held give
// 16384.
TEST_F(Accumulator, ABadHeaderAnnouncesNothing) {
  ASSERT_EQ(append_header(0x7ffffff0u, false), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(append(4988), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(append(4000), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(acc.capacity, 16384u);
}

// Here the check word holds, but the announced size is beyond what a frame may have, so growth
// again follows the 9000 bytes held.
TEST_F(Accumulator, AHeaderAboveTheFrameCapAnnouncesNothing) {
  ASSERT_EQ(append_header(0xfffffff0u), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(append(4988), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(append(4000), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(acc.capacity, 16384u);
  // deserializing refuses those bytes
  log_capture log;
  hxp_message_t m;
  uint64_t consumed;
  // The answer is an error and not HXP_ERROR_NEED_MORE_DATA, so a receiver does not wait for a
  // frame that can't come.
  EXPECT_EQ(hxp_deserialize(&log.context, acc.data, acc.length, &m, &consumed), HXP_ERROR_INVALID_DATA);
}

// 4200 bytes need a larger area, and the allocation for it fails. The refused append must not
// change length, capacity or content, so none of its 200 bytes are taken.
TEST_F(Accumulator, FailedGrowthKeepsWhatIsHeld) {
  ASSERT_EQ(append(4000, 1), HXP_ERROR_NO_ERROR);
  allocator.fail_from(0);
  EXPECT_EQ(append(200), HXP_ERROR_INTERNAL);
  EXPECT_EQ(acc.length, 4000u);
  EXPECT_EQ(acc.capacity, HXP_ACCUMULATOR_INLINE_SIZE);
  EXPECT_EQ(acc.data[3999], 1);
}

// Consuming more than is held is refused as a whole, while 0 is allowed. After 3 of 8 bytes are
// consumed, the other five start at acc.data again, where the next frame is parsed.
TEST_F(Accumulator, ConsumeMovesTheRestToTheFront) {
  bytes b{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(hxp_accumulator_append(&acc, b.data(), b.size()), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(hxp_accumulator_consume(&acc, 10), HXP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(acc.length, 8u);
  EXPECT_EQ(hxp_accumulator_consume(&acc, 0), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(hxp_accumulator_consume(&acc, 3), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(bytes(acc.data, acc.data + acc.length), (bytes{4, 5, 6, 7, 8}));
}

// Clearing resets the length only. The same pointer and a single recorded allocation show that the
// grown area is used again.
TEST_F(Accumulator, ClearKeepsGrownStorage) {
  ASSERT_EQ(append(5000), HXP_ERROR_NO_ERROR);
  uint8_t* grown = acc.data;
  ASSERT_EQ(hxp_accumulator_clear(&acc), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(acc.length, 0u);
  EXPECT_EQ(acc.capacity, 8192u);
  ASSERT_EQ(append(100), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(acc.data, grown);
  EXPECT_EQ(allocator.sizes().size(), 1u);
}

TEST_F(Accumulator, RefusalsAndDestruction) {
  uint8_t byte = 0;
  EXPECT_EQ(hxp_accumulator_append(&acc, &byte, 0), HXP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(hxp_accumulator_append(&acc, nullptr, 1), HXP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(hxp_accumulator_append(nullptr, &byte, 1), HXP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(hxp_accumulator_clear(nullptr), HXP_ERROR_INVALID_PARAMETER);
  // 10000 bytes force an allocated area, so that destroying has something to free.
  ASSERT_EQ(append(10000), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(hxp_accumulator_destroy(&acc), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(allocator.frees(), 1);
  EXPECT_EQ(acc.capacity, 0u);
  // A destroyed accumulator answers an append with an internal error, unlike the bad arguments
  // above.
  EXPECT_EQ(hxp_accumulator_append(&acc, &byte, 1), HXP_ERROR_INTERNAL);
  EXPECT_EQ(hxp_accumulator_destroy(&acc), HXP_ERROR_INVALID_PARAMETER);
}

// The receiver's loop: frames arrive in pieces, are parsed at the front and
// consumed once handled.
TEST_F(Accumulator, FramesSplitAcrossAppends) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  m.operation_union.property_notification.property_enum = HXP_PROPERTY_ENUM_FAULTS;
  std::string big(3000, 'f');
  std::memcpy(m.operation_union.property_notification.property_union.faults, big.c_str(), 511);
  bytes one, stream;
  ASSERT_EQ(serialize(m, &one), HXP_ERROR_NO_ERROR);
  for (int i = 0; i < 12; ++i) stream.insert(stream.end(), one.begin(), one.end());
  log_capture log;
  int handled = 0;
  // A frame is longer than the 511 characters it carries, so a 333-byte piece can complete at most
  // one frame and frame boundaries fall inside pieces.
  for (size_t at = 0; at < stream.size(); at += 333) {
    size_t n = std::min<size_t>(333, stream.size() - at);
    ASSERT_EQ(hxp_accumulator_append(&acc, stream.data() + at, n), HXP_ERROR_NO_ERROR);
    for (;;) {
      hxp_message_t r;
      uint64_t consumed = 0;
      hxp_error_t e = hxp_deserialize(&log.context, acc.data, acc.length, &r, &consumed);
      // This is the normal way out of the loop, and it has to hold for an empty accumulator too,
      // once the last frame has been consumed.
      if (e == HXP_ERROR_NEED_MORE_DATA) break;
      ASSERT_EQ(e, HXP_ERROR_NO_ERROR);
      EXPECT_EQ(std::string(r.operation_union.property_notification.property_union.faults), big.substr(0, 511));
      // Consuming moves the bytes held, and a message's blobs point into them, so a message has to
      // be used before this call.
      ASSERT_EQ(hxp_accumulator_consume(&acc, consumed), HXP_ERROR_NO_ERROR);
      ++handled;
    }
  }
  EXPECT_EQ(handled, 12);
  EXPECT_EQ(acc.length, 0u);
}

// Growth that fails at any step keeps what was held, and nothing is left
// once the accumulator is destroyed.
TEST(AccumulatorAllocation, EachFailedAllocationIsACleanError) {
  testsupport::FailingAllocator allocator;
  const ovren_custom_alloc_t record = allocator.record<ovren_custom_alloc_t>();
  testsupport::fail_each_allocation(allocator, [&] {
    hxp_accumulator_t acc;
    ASSERT_EQ(hxp_accumulator_create(&acc, &record), HXP_ERROR_NO_ERROR);
    uint64_t held = 0;
    // An append may succeed after one that failed: if growing for 20000 fails with 5000 held in
    // 8192 bytes, the last 100 still fit. That is why held counts successful appends only.
    for (size_t size : {5000, 20000, 100}) {
      const bytes b(size, static_cast<uint8_t>(size));
      const hxp_error_t result = hxp_accumulator_append(&acc, b.data(), b.size());
      ASSERT_TRUE(result == HXP_ERROR_NO_ERROR || result == HXP_ERROR_INTERNAL) << result;
      if (result == HXP_ERROR_NO_ERROR) held += size;
      EXPECT_EQ(acc.length, held);
    }
    // Consuming exactly what the successful appends added must work, whichever of them failed.
    EXPECT_EQ(hxp_accumulator_consume(&acc, held), HXP_ERROR_NO_ERROR);
    EXPECT_EQ(hxp_accumulator_destroy(&acc), HXP_ERROR_NO_ERROR);
  });
}

}  // namespace
