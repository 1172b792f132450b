/*
 * Exercises the layer through its public calls: the size rule, slot reuse, recursive locking,
 * counted waits, thread names and clocks. Most tests build a Context fixture with just the slots
 * they need, so running out of slots can be checked too. Where a second thread takes part, events
 * or a join order the steps instead of sleeps, and results come back through a struct on the
 * test's stack, which the join keeps valid long enough.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "sif/sif.h"

namespace {

// Owns a block and the context inside it. The destructor body runs before the vector is freed, so
// the context is destroyed while its memory still exists.
struct Context {
  // The 8 extra bytes leave 7 after the shift by one, so the size check still passes.
  Context(int n, int m, int k) : block(SIF_CONTEXT_SIZE(n, m, k) + 8) {
    // Deliberately misaligned: owners embed their areas anywhere.
    ctx = sif_create(n, m, k, block.data() + 1, block.size() - 1);
  }
  ~Context() { sif_destroy(ctx); }
  std::vector<unsigned char> block;
  sif_context* ctx;
};

TEST(SifContext, SizeRuleIsEnforcedExactly) {
  std::vector<unsigned char> block(SIF_CONTEXT_SIZE(2, 1, 1));
  // The rule gives 440 bytes here: 439 are refused, 440 are enough.
  EXPECT_EQ(sif_create(2, 1, 1, block.data(), block.size() - 1), nullptr);
  sif_context* c = sif_create(2, 1, 1, block.data(), block.size());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sif_get_size(c), SIF_CONTEXT_SIZE(2, 1, 1));
  EXPECT_GE(sif_processor_count(c), 1u);
  sif_destroy(c);

  // Without a block the size argument plays no part. The mutex is left in use on purpose, so
  // sif_destroy has a slot to release.
  sif_context* heap = sif_create(1, 1, 1, nullptr, 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_NE(sif_mutex_create(heap), nullptr);
  sif_destroy(heap);
}

TEST(SifMutex, SlotsExhaustAndAreReused) {
  Context none(0, 0, 0);
  ASSERT_NE(none.ctx, nullptr);
  EXPECT_EQ(sif_mutex_create(none.ctx), nullptr);

  Context c(3, 0, 0);
  sif_mutex* m[3];
  for (auto& x : m) {
    x = sif_mutex_create(c.ctx);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(sif_mutex_get_context(x), c.ctx);
  }
  EXPECT_EQ(sif_mutex_create(c.ctx), nullptr);
  sif_mutex_destroy(m[1]);
  // Slot 1 is the only free one, so the search must return the same address.
  EXPECT_EQ(sif_mutex_create(c.ctx), m[1]);
  for (auto& x : m) sif_mutex_destroy(x);
}

struct TryResult {
  sif_mutex* mutex;
  // -1 means the thread has not reported yet, which tells "did not run" from "was refused" (0).
  std::atomic<int> got{-1};
};

uint32_t try_lock_entry(sif_thread*, const char*, void* arg) {
  auto* r = static_cast<TryResult*>(arg);
  bool got = sif_mutex_try_lock(r->mutex);
  // Gives the mutex back at once, so the thread does not end while holding it.
  if (got) sif_mutex_unlock(r->mutex);
  r->got = got ? 1 : 0;
  return 0;
}

TEST(SifMutex, TryLockFailsInOtherThreadWhileOwnerReenters) {
  Context c(1, 0, 1);
  sif_mutex* m = sif_mutex_create(c.ctx);
  ASSERT_NE(m, nullptr);
  // First of the two locks kept. The try below adds the second, and the scoped one comes and goes,
  // so two unlocks follow after the join.
  sif_mutex_lock(m);
  EXPECT_TRUE(sif_mutex_try_lock(m));  // re-entry
  {
    sif_scoped_lock again(m, true);
    EXPECT_TRUE(again.owns_lock());
  }
  TryResult r{m};
  sif_thread* t = sif_thread_create(c.ctx, try_lock_entry, nullptr, "trier", &r);
  ASSERT_NE(t, nullptr);
  sif_thread_join(t);
  EXPECT_EQ(r.got.load(), 0);
  sif_mutex_unlock(m);
  sif_mutex_unlock(m);

  r.got = -1;
  // Works with a single thread slot because the join above freed it.
  t = sif_thread_create(c.ctx, try_lock_entry, nullptr, "trier", &r);
  ASSERT_NE(t, nullptr);
  sif_thread_join(t);
  EXPECT_EQ(r.got.load(), 1);
  sif_mutex_destroy(m);
}

struct Holder {
  sif_mutex* mutex;
  sif_event* held;
  sif_event* release;
};

uint32_t hold_entry(sif_thread*, const char*, void* arg) {
  auto* h = static_cast<Holder*>(arg);
  sif_scoped_lock lock(h->mutex);
  // Signals while holding the mutex, so whoever passes a wait on this event knows that it is
  // taken.
  sif_event_signal(h->held);
  // No reset: a release signalled before this wait begins still counts.
  sif_event_wait(h->release, 0);
  return 0;
}

TEST(SifScopedLock, TryOnAMutexHeldElsewhereDoesNotUnlockIt) {
  Context c(1, 2, 1);
  Holder h{sif_mutex_create(c.ctx), sif_event_create(c.ctx, 1), sif_event_create(c.ctx, 1)};
  sif_thread* t = sif_thread_create(c.ctx, hold_entry, nullptr, "holder", &h);
  ASSERT_NE(t, nullptr);
  sif_event_wait(h.held, 0);
  {
    sif_scoped_lock attempt(h.mutex, true);
    EXPECT_FALSE(attempt.owns_lock());
  }
  // Still held by the other thread after the failed attempt ended.
  EXPECT_FALSE(sif_mutex_try_lock(h.mutex));
  sif_event_signal(h.release);
  sif_thread_join(t);
  // Declared after the context, so it unlocks before the context is destroyed.
  sif_scoped_lock after(h.mutex, true);
  EXPECT_TRUE(after.owns_lock());
}

TEST(SifScopedLock, NullMutexLocksNothing) {
  sif_scoped_lock lock(nullptr);
  EXPECT_FALSE(lock.owns_lock());
  sif_scoped_lock try_lock(nullptr, true);
  EXPECT_FALSE(try_lock.owns_lock());
}

struct Waiter {
  sif_event* event;
  std::atomic<int> passed{0};
  // 99 is a value no wait returns, so it shows up if the thread never stored a result.
  std::atomic<int> result{99};
};

uint32_t wait_entry(sif_thread*, const char*, void* arg) {
  auto* w = static_cast<Waiter*>(arg);
  // The limit of 60 s makes a lost wake-up fail the test instead of hanging it.
  w->result = sif_event_wait_timeout(w->event, 0, 60u * 1000u * 1000u);
  w->passed = 1;
  return 0;
}

TEST(SifEvent, TargetTwoNeedsTwoSignals) {
  Context c(0, 2, 1);
  sif_event* e = sif_event_create(c.ctx, 2);
  ASSERT_NE(e, nullptr);
  sif_event_signal(e);
  // One signal of two: a test-only wait sees the target not reached.
  EXPECT_EQ(sif_event_wait_timeout(e, 0, 0), -1);
  // That wait dropped the signal; count again with a waiter on the way.
  Waiter w{e};
  sif_thread* t = sif_thread_create(c.ctx, wait_entry, nullptr, "waiter", &w);
  ASSERT_NE(t, nullptr);
  // Order does not matter here: if both signals come before the thread waits, it finds a count of
  // 2 and passes without sleeping.
  sif_event_signal(e);
  sif_event_signal(e);
  sif_thread_join(t);
  EXPECT_EQ(w.result.load(), 0);
  // The wait left the count at 0.
  EXPECT_EQ(sif_event_wait_timeout(e, 0, 0), -1);
  sif_event_destroy(e);
}

TEST(SifEvent, SignalsBeyondTargetLetOneWaitPass) {
  Context c(0, 1, 0);
  sif_event* e = sif_event_create(c.ctx, 1);
  sif_event_signal(e);
  sif_event_signal(e);
  sif_event_signal(e);
  // The count is 3 against a target of 1. The wait passes and sets it to 0 instead of subtracting
  // the target, so the next one fails.
  EXPECT_EQ(sif_event_wait_timeout(e, 0, 0), 0);
  EXPECT_EQ(sif_event_wait_timeout(e, 0, 0), -1);
  sif_event_destroy(e);
}

TEST(SifEvent, TimedWaitRunsOutWithMinusOne) {
  Context c(0, 1, 0);
  sif_event* e = sif_event_create(c.ctx, 1);
  // Read before the wait computes its deadline, so the measured span covers the full 20 ms.
  uint64_t start = sif_timestamp_us(c.ctx);
  EXPECT_EQ(sif_event_wait_timeout(e, 0, 20 * 1000), -1);
  EXPECT_GE(sif_timestamp_us(c.ctx) - start, 20u * 1000u);
  // Below a millisecond the limit is zero: at once, -1.
  EXPECT_EQ(sif_event_wait_timeout(e, 0, 999), -1);
  sif_event_signal(e);
  EXPECT_EQ(sif_event_wait_timeout(e, 1, 0), -1);  // reset drops the earlier signal
  sif_event_signal(e);
  // The limit rounds down to 0 ms, but the count already meets the target, so the deadline is
  // never looked at.
  EXPECT_EQ(sif_event_wait_timeout(e, 0, 999), 0);
  sif_event_destroy(e);
}

TEST(SifEvent, SlotsExhaustAndAreReused) {
  Context c(0, 2, 0);
  sif_event* a = sif_event_create(c.ctx, 1);
  sif_event* b = sif_event_create(c.ctx, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sif_event_create(c.ctx, 1), nullptr);
  sif_event_destroy(a);
  // Both events stay in use at the end; the fixture's sif_destroy releases them.
  EXPECT_EQ(sif_event_create(c.ctx, 1), a);
  EXPECT_EQ(sif_event_get_context(a), c.ctx);
}

struct NameProbe {
  sif_event* started;
  sif_event* release;
  std::string seen;
};

uint32_t name_entry(sif_thread*, const char* name, void* arg) {
  auto* p = static_cast<NameProbe*>(arg);
  // Written before the signal and read by the test after its wait; the event's lock orders the
  // two.
  p->seen = name;
  sif_event_signal(p->started);
  // Keeps the thread alive while the test looks it up and tries to start a second one.
  sif_event_wait(p->release, 0);
  return 0;
}

TEST(SifThread, NameIsCutTo31Characters) {
  Context c(0, 2, 1);
  NameProbe p{sif_event_create(c.ctx, 1), sif_event_create(c.ctx, 1), {}};
  const std::string name40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  sif_thread* t = sif_thread_create(c.ctx, name_entry, nullptr, name40.c_str(), &p);
  ASSERT_NE(t, nullptr);
  sif_event_wait(p.started, 0);
  // The 40 characters lose their last 9, which leaves the digits and the letters a to u.
  EXPECT_EQ(p.seen, name40.substr(0, 31));
  EXPECT_EQ(std::string(sif_thread_get_name(t)), name40.substr(0, 31));
  EXPECT_EQ(sif_thread_find(c.ctx, name40.c_str()), nullptr);
  EXPECT_EQ(sif_thread_find(c.ctx, name40.substr(0, 31).c_str()), t);
  // The only slot is taken.
  EXPECT_EQ(sif_thread_create(c.ctx, name_entry, nullptr, "second", &p), nullptr);
  sif_event_signal(p.release);
  sif_thread_join(t);
  EXPECT_EQ(sif_thread_find(c.ctx, name40.substr(0, 31).c_str()), nullptr);
}

uint32_t noop_entry(sif_thread*, const char*, void*) { return 0; }

TEST(SifThread, ValidateChecksPriorityAndAffinity) {
  Context c(0, 0, 1);
  sif_thread_options o{0, 3, SIF_AFFINITY_ANY};
  EXPECT_EQ(sif_thread_validate(c.ctx, noop_entry, &o, "t"), 0);
  EXPECT_EQ(sif_thread_validate(c.ctx, noop_entry, nullptr, "t"), 0);
  EXPECT_EQ(sif_thread_validate(nullptr, noop_entry, nullptr, "t"), -1);
  EXPECT_EQ(sif_thread_validate(c.ctx, nullptr, nullptr, "t"), -1);
  EXPECT_EQ(sif_thread_validate(c.ctx, noop_entry, nullptr, nullptr), -1);
  o.priority_index = 7;
  EXPECT_EQ(sif_thread_validate(c.ctx, noop_entry, &o, "t"), -1);
  o.priority_index = -1;
  EXPECT_EQ(sif_thread_validate(c.ctx, noop_entry, &o, "t"), -1);
  o.priority_index = 3;
  o.affinity_mask = 1;
  EXPECT_EQ(sif_thread_validate(c.ctx, noop_entry, &o, "t"), 0);
  uint32_t cpus = sif_processor_count(c.ctx);
  // Picks the first bit above the real processors: with 8 of them, 0x100 must fail. From 32
  // processors up no such bit exists, and the shift would be out of range.
  if (cpus < 32) {
    o.affinity_mask = 1u << cpus;
    EXPECT_EQ(sif_thread_validate(c.ctx, noop_entry, &o, "t"), -1);
  }
  o.affinity_mask = 1;
  sif_thread* t = sif_thread_create(c.ctx, noop_entry, &o, "pinned", nullptr);
  ASSERT_NE(t, nullptr);
  sif_thread_join(t);
}

TEST(SifClock, TimestampAndSystemTime) {
  Context c(0, 0, 0);
  uint64_t a = sif_timestamp_us(c.ctx);
  sif_sleep(2);
  uint64_t b = sif_timestamp_us(c.ctx);
  // A sleep of 2 ms lasts at least that long, so the microsecond clock must advance by 2000 or
  // more.
  EXPECT_GE(b - a, 2000u);
  // The bound is 1577836800 seconds written in microseconds, so a result in seconds or
  // milliseconds would fall far below it.
  EXPECT_GT(sif_system_time_us(nullptr), UINT64_C(1577836800000000));
  unsigned char bytes[32] = {};
  EXPECT_EQ(sif_random_bytes(c.ctx, bytes, sizeof bytes), 0);
}

}  // namespace
