/*
 * Checks how internal_logf formats a text and hands it to the owner's log function, when it turns
 * to the owner's allocator, and what happens when that fails. The owner is a RecordingOwner, which
 * keeps each line with its level and counts allocations. The last test covers the receiver that
 * filters by level.
 */
#include <gtest/gtest.h>

#include <string>

#include "log_sink.h"
#include "logging/internal_log.h"

namespace {

TEST(InternalLog, ShortTextsNeedNoAllocation) {
  RecordingOwner o;
  internal_logf(&o.owner, OVREN_LOG_LEVEL_WARNING, "value %d of %s", 3, "x");
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0], std::make_pair(1, std::string("value 3 of x")));
  std::string t254(254, 'a');
  // 254 characters are still formatted without a heap call.
  internal_logf(&o.owner, OVREN_LOG_LEVEL_ERROR, "%s", t254.c_str());
  EXPECT_EQ(o.lines.back().second, t254);
  EXPECT_EQ(o.heap.calls(), 0);
}

TEST(InternalLog, LongTextArrivesWhole) {
  RecordingOwner o;
  std::string t300(300, 'z');
  internal_logf(&o.owner, OVREN_LOG_LEVEL_ERROR, "%s", t300.c_str());
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].second, t300);
  // 300 characters take one block, requested once.
  EXPECT_EQ(o.heap.sizes().size(), 1u);
}

TEST(InternalLog, LongTextIsCutWhenAllocationFails) {
  RecordingOwner o;
  // Every allocation fails from the first on, so the text falls back to its first 255 characters.
  o.heap.fail_from(0);
  std::string t300(300, 'z');
  internal_logf(&o.owner, OVREN_LOG_LEVEL_ERROR, "%s", t300.c_str());
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].second, t300.substr(0, 255));
}

TEST(InternalLog, MissingRecordOrFunctionIsNoOp) {
  internal_logf(nullptr, OVREN_LOG_LEVEL_ERROR, "x");
  internal_log(nullptr, OVREN_LOG_LEVEL_ERROR, "x");
  // An owner without functions must be as harmless as no owner at all.
  logging_owner_t silent{};
  internal_logf(&silent, OVREN_LOG_LEVEL_ERROR, "x");
  EXPECT_EQ(custom_alloc_malloc(&silent, 8), nullptr);
  EXPECT_EQ(custom_alloc_malloc(nullptr, 8), nullptr);
}

TEST(InternalLog, AllocationGoesThroughOwner) {
  RecordingOwner o;
  void* p = custom_alloc_malloc(&o.owner, 16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(o.heap.sizes().size(), 1u);
  custom_alloc_free(&o.owner, p);
}

TEST(DevicePlatmodLogReceiver, OnlyErrorsPassAtLevelZero) {
  RecordingOwner o;
  struct Case {
    int level;
    // Levels 1 to 3 are dropped; values outside the known range, such as 7 and -1, pass and arrive
    // as level 0.
    bool passes;
  } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, true}, {7, true}, {-1, true}};
  for (const auto& c : cases) {
    o.lines.clear();
    device_platmod_log_receiver(&o.owner.log, static_cast<ovren_log_level_t>(c.level), "text");
    if (c.passes) {
      ASSERT_EQ(o.lines.size(), 1u) << c.level;
      EXPECT_EQ(o.lines[0], std::make_pair(0, std::string("text")));
    } else {
      EXPECT_TRUE(o.lines.empty()) << c.level;
    }
  }
  device_platmod_log_receiver(nullptr, OVREN_LOG_LEVEL_ERROR, "x");
  ovren_custom_log_t empty{};
  device_platmod_log_receiver(&empty, OVREN_LOG_LEVEL_ERROR, "x");
}

}  // namespace
