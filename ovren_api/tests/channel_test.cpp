/*
 * Feeds the 32-sample channel and the triple text buffer known sequences and compares what comes
 * out. The channel cases run on one thread first, covering overflow, interleaving, clear and
 * refusal, and then with a producer and a consumer thread. When the channel is full, push drops
 * the oldest samples while tryPush refuses the new one. The triple buffer keeps just the newest
 * text, so its reader may skip some but must get whole texts in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lock_free_channel.h"

namespace OvrenAPI {
namespace {

using Channel = TypedChannel<uint64_t, 32>;

std::vector<uint64_t> drain(Channel& c) {
  std::vector<uint64_t> out;
  uint64_t v = 0;
  while (c.pop(v)) out.push_back(v);
  return out;
}

std::vector<uint64_t> range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> v;
  for (uint64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(LockFreeChannel, OneSampleThenNothing) {
  Channel c;
  c.push(7);
  uint64_t v = 0;
  EXPECT_TRUE(c.pop(v));
  EXPECT_EQ(v, 7u);
  EXPECT_FALSE(c.pop(v));
  EXPECT_FALSE(c.pop(v));
}

// push does not refuse: of 40 samples the oldest 8 are lost, which leaves 9 to 40.
TEST(LockFreeChannel, FortyPushesKeepTheNewestThirtyTwoInOrder) {
  Channel c;
  for (uint64_t i = 1; i <= 40; ++i) c.push(i);
  EXPECT_EQ(drain(c), range(9, 40));
}

TEST(LockFreeChannel, PushPopPushPushDrainGivesEverySampleOnce) {
  Channel c;
  uint64_t v = 0;
  c.push(1);
  ASSERT_TRUE(c.pop(v));
  EXPECT_EQ(v, 1u);
  c.push(2);
  c.push(3);
  EXPECT_EQ(drain(c), (std::vector<uint64_t>{2, 3}));
}

// Publications between two takes in every pattern the consumer can meet:
// each sample comes out exactly once, oldest first.
TEST(LockFreeChannel, InterleavedPatternsDeliverEachSampleOnce) {
  // The pattern 31, 1, 31 makes 63 samples, more than 32, and still loses none: the first pop
  // takes a snapshot of 31, and the 32 pushes after it just fit.
  const std::vector<std::vector<int>> patterns = {{1, 1, 1, 1}, {2, 1, 3, 1}, {1, 2, 2, 1},  {3, 3, 3},
                                                  {5, 1, 1, 5}, {31, 1, 31},  {1, 31, 2, 30}};
  for (const auto& pattern : patterns) {
    Channel c;
    uint64_t next = 1;
    std::vector<uint64_t> got;
    for (int pushes : pattern) {
      for (int i = 0; i < pushes; ++i) c.push(next++);
      uint64_t v = 0;
      if (c.pop(v)) got.push_back(v);  // a single pop between bursts
    }
    for (uint64_t v : drain(c)) got.push_back(v);
    EXPECT_EQ(got, range(1, next - 1)) << "pattern starting " << pattern[0];
  }
}

TEST(LockFreeChannel, ClearDropsWhatWasPushed) {
  Channel c;
  for (uint64_t i = 1; i <= 5; ++i) c.push(i);
  c.clear();
  uint64_t v = 0;
  EXPECT_FALSE(c.pop(v));
  c.push(42);
  EXPECT_EQ(drain(c), (std::vector<uint64_t>{42}));
}

TEST(LockFreeChannel, ClearAfterAPartialDrainThenPush) {
  Channel c;
  for (uint64_t i = 1; i <= 4; ++i) c.push(i);
  uint64_t v = 0;
  ASSERT_TRUE(c.pop(v));
  EXPECT_EQ(v, 1u);
  // The snapshot already held is still drained; then only the new sample.
  c.clear();
  c.push(9);
  EXPECT_EQ(drain(c), (std::vector<uint64_t>{2, 3, 4, 9}));
}

TEST(LockFreeChannel, TryPushRefusesWhenFullAndRecoversAfterDrain) {
  Channel c;
  std::vector<bool> results;
  // Samples 33 and 34 find the channel full and are refused, so 1 to 32 stay untouched, unlike
  // with push.
  for (uint64_t i = 1; i <= 34; ++i) results.push_back(c.tryPush(i));
  for (size_t i = 0; i < 32; ++i) EXPECT_TRUE(results[i]) << i;
  EXPECT_FALSE(results[32]);
  EXPECT_FALSE(results[33]);
  EXPECT_EQ(drain(c), range(1, 32));
  EXPECT_TRUE(c.tryPush(100));
  EXPECT_EQ(drain(c), (std::vector<uint64_t>{100}));
}

TEST(LockFreeChannel, LargeRecordsKeepTheirBytes) {
  struct Big {
    uint64_t id;
    char text[88];
  };
  TypedChannel<Big, 32> c;
  for (uint64_t i = 1; i <= 3; ++i) {
    Big b = {};
    b.id = i;
    std::snprintf(b.text, sizeof(b.text), "sample %llu", static_cast<unsigned long long>(i));
    c.push(b);
  }
  Big out = {};
  for (uint64_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(c.pop(out));
    EXPECT_EQ(out.id, i);
    EXPECT_EQ(std::string(out.text), "sample " + std::to_string(i));
  }
  EXPECT_FALSE(c.pop(out));
}

// Producer and consumer on their own threads; the producer retries a refused
// tryPush, so nothing may be lost, repeated or reordered.
TEST(LockFreeChannel, TwoThreadsMillionSamplesExactlyOnceInOrder) {
  constexpr uint64_t kCount = 1000000;
  Channel c;
  std::atomic<bool> failed{false};
  std::thread consumer([&] {
    uint64_t expected = 1;
    uint64_t v = 0;
    while (expected <= kCount && !failed.load(std::memory_order_relaxed)) {
      if (c.pop(v)) {
        if (v != expected) {
          // The flag ends both loops; otherwise the producer would retry for ever on a full
          // channel that nobody empties.
          failed = true;
          ADD_FAILURE() << "expected " << expected << " got " << v;
        }
        ++expected;
      } else {
        std::this_thread::yield();
      }
    }
  });
  // i moves on just when tryPush accepts, so a refused sample is offered again.
  for (uint64_t i = 1; i <= kCount && !failed.load(std::memory_order_relaxed);) {
    if (c.tryPush(i)) {
      ++i;
    } else {
      std::this_thread::yield();
    }
  }
  consumer.join();
  EXPECT_FALSE(failed.load());
}

TEST(TripleBuffer, SecondPublishWinsAndReadBufferStays) {
  TripleBuffer t;
  std::strcpy(t.writeBuffer(), "first");
  t.publish();
  std::strcpy(t.writeBuffer(), "second");
  t.publish();
  ASSERT_TRUE(t.fetch());
  EXPECT_STREQ(t.readBuffer(), "second");
  // With nothing published since the last fetch, fetch reports false and the text already taken
  // stays readable.
  EXPECT_FALSE(t.fetch());
  EXPECT_STREQ(t.readBuffer(), "second");
  std::strcpy(t.writeBuffer(), "third");
  t.publish();
  ASSERT_TRUE(t.fetch());
  EXPECT_STREQ(t.readBuffer(), "third");
}

TEST(TripleBuffer, TwoThreadsSeeWholeTextsInOrder) {
  TripleBuffer t;
  constexpr int kCount = 20000;
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    int last = -1;
    for (;;) {
      // Read before fetch: if it were read after a failed fetch, the last text could be published
      // in between and the loop would end without it.
      const bool finished = done.load(std::memory_order_acquire);
      if (t.fetch()) {
        const std::string text = t.readBuffer();
        const int n = std::atoi(text.c_str());
        // Both halves come from one i, for example "3:21", so a text mixed from two writes would
        // not match.
        EXPECT_EQ(text, std::to_string(n) + ":" + std::to_string(n * 7));
        // Texts may be skipped, so the number has to grow but not by one.
        EXPECT_GT(n, last);
        last = n;
      } else if (finished) {
        break;
      }
    }
    EXPECT_EQ(last, kCount - 1);
  });
  for (int i = 0; i < kCount; ++i) {
    std::snprintf(t.writeBuffer(), TripleBuffer::kSize, "%d:%d", i, i * 7);
    t.publish();
  }
  done.store(true, std::memory_order_release);
  consumer.join();
}

}  // namespace
}  // namespace OvrenAPI
