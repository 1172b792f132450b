/*
 * Tests the static allocator, which serves requests from pools of fixed-size blocks and falls back
 * to the heap when no pool can. PoolIndexOf shows where a block came from, with -1 for the heap,
 * and free returns true only for a block taken back by a pool. DebugCapture gathers the line the
 * allocator writes for a request, so the fallback messages can be checked too. The final test has
 * several threads claim and release blocks at once.
 */
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/static_pools.h"
#include "platform/debug_output.h"

namespace OvrenKavisto {
namespace {

// Collects the debug-output lines written while it lives.
class DebugCapture {
 public:
  // The hook receives this object as its context, so the destructor has to remove it before the
  // object goes away. Installing a second capture while one lives would interfere with the first.
  DebugCapture() { platform_debug_output_set_capture(&DebugCapture::Hook, this); }
  ~DebugCapture() { platform_debug_output_set_capture(nullptr, nullptr); }
  std::vector<std::string> Lines() {
    // The lock covers both the hook and this copy, so lines may arrive from other threads while a
    // test reads them.
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }

 private:
  static void Hook(void* context, const char* text) {
    DebugCapture* self = static_cast<DebugCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lines.emplace_back(text);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class PoolsTest : public ::testing::Test {
 protected:
  // 3.4 MB: too large for the stack.
  std::unique_ptr<OvrenStaticAllocatorForRiventa> allocator = std::make_unique<OvrenStaticAllocatorForRiventa>();
};

TEST_F(PoolsTest, RequestsGoToTheSmallestFittingPoolWithRoom) {
  struct Case {
    uint64_t size;
    // The sizes sit on the pool borders: 64 still fits pool 0 while 65 moves to pool 1, and 256
    // and 257 part pools 1 and 2. Each block is released before the next case, so a full pool
    // never affects the result.
    int pool;
  } cases[] = {{1, 0}, {64, 0}, {65, 1}, {256, 1}, {257, 2}, {600, 3}, {1024, 3}, {2049, 4}, {1048576, 9}};
  for (const Case& c : cases) {
    void* block = allocator->malloc(c.size);
    EXPECT_EQ(allocator->PoolIndexOf(block), c.pool) << c.size;
    EXPECT_TRUE(allocator->free(block)) << c.size;
  }
}

// Pool 0 holds 16 blocks. When they are taken, a request that would fit there moves up to the next
// pool instead of failing or going to the heap.
TEST_F(PoolsTest, SeventeenthSmallRequestSpillsToThe256BytePool) {
  std::vector<void*> blocks;
  for (int i = 0; i < 16; ++i) {
    blocks.push_back(allocator->malloc(64));
    EXPECT_EQ(allocator->PoolIndexOf(blocks.back()), 0);
  }
  // A set drops duplicates, so a size of 16 proves that the blocks are distinct.
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), 16u);
  void* seventeenth = allocator->malloc(64);
  EXPECT_EQ(allocator->PoolIndexOf(seventeenth), 1);
  EXPECT_TRUE(allocator->free(seventeenth));
  for (void* b : blocks) EXPECT_TRUE(allocator->free(b));
}

TEST_F(PoolsTest, LargeRequestsWithoutAPoolGoToTheHeapWithTheDebugLine) {
  DebugCapture capture;
  // One byte more than the largest pool block of 1048576.
  void* big = allocator->malloc(1048577);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(allocator->PoolIndexOf(big), -1);
  static_cast<char*>(big)[1048576] = 1;  // the whole size is usable
  // False here means that no pool owned the block; the memory has still been released.
  EXPECT_FALSE(allocator->free(big));    // released on the heap

  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix. The thread number that follows varies, so the rest
  // of the line is searched separately.
  EXPECT_EQ(lines[0].rfind("OvrenStaticAllocator::malloc(1048577), thread: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" ... passed to ::malloc. TODO, FIX BEFORE RELEASE!!!\n"), std::string::npos) << lines[0];

  // With both 1 MiB blocks taken, a request above 256 KiB also goes to the heap.
  void* a = allocator->malloc(300000);
  void* b = allocator->malloc(300000);
  void* c = allocator->malloc(300000);
  EXPECT_EQ(allocator->PoolIndexOf(a), 9);
  EXPECT_EQ(allocator->PoolIndexOf(b), 9);
  EXPECT_EQ(allocator->PoolIndexOf(c), -1);
  EXPECT_TRUE(allocator->free(a));
  EXPECT_TRUE(allocator->free(b));
  EXPECT_FALSE(allocator->free(c));
}

TEST_F(PoolsTest, HandledLineCarriesTheBlockAddress) {
  DebugCapture capture;
  void* block = allocator->malloc(100);
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  char expected[64];
  // The address is printed as two halves of 8 hex digits because unsigned long may have only 32
  // bits. Address 0x100000010, for example, appears as 0x0000000100000010.
  std::snprintf(expected, sizeof(expected), " ... handled (0x%08lx%08lx) \n", static_cast<unsigned long>(address >> 32),
                static_cast<unsigned long>(address & 0xFFFFFFFFu));
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("OvrenStaticAllocator::malloc(100), thread: ", 0), 0u);
  EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
  EXPECT_EQ(address % 8, 0u);
  allocator->free(block);
}

// A pointer into the middle of a block releases the whole block. Once it is free, a second release
// is refused, whether through its start or through an inner address.
TEST_F(PoolsTest, ReleaseInsideABlockFreesThatBlockAndASecondReleaseIsRefused) {
  char* block = static_cast<char*>(allocator->malloc(2000));
  ASSERT_EQ(allocator->PoolIndexOf(block), 3);
  EXPECT_TRUE(allocator->free(block + 1500));
  // The same block comes back for the next request of that pool.
  void* again = allocator->malloc(2000);
  EXPECT_EQ(again, block);
  EXPECT_TRUE(allocator->free(again));
  // Released twice: refused, and (under ASan) never handed to the heap.
  EXPECT_FALSE(allocator->free(again));
  EXPECT_FALSE(allocator->free(block + 10));
}

// A pool whose blocks are misaligned by one byte, to reach the guard.
class MisalignedPool final : public IOvrenStaticPool {
 public:
  void* alloc(uint64_t size) override {
    // There is a single block, so a second request gets null until the first is released.
    if (size > 32 || taken) return nullptr;
    taken = true;
    // The storage is aligned to 16, so an offset of one byte always gives an odd address, which
    // fails the allocator's alignment check.
    return storage + 1;
  }
  bool free(void* pointer) override {
    if (!contains(pointer) || !taken) return false;
    taken = false;
    return true;
  }
  void reset() override { taken = false; }
  bool contains(const void* pointer) const override {
    const unsigned char* p = static_cast<const unsigned char*>(pointer);
    return p >= storage && p < storage + sizeof(storage);
  }
  bool taken = false;

 private:
  alignas(16) unsigned char storage[64] = {};
};

// When the alignment check fails, the allocator must return the block to its pool before turning
// to the heap, or the pool would lose it for good. A cleared taken flag shows that it did.
TEST(PoolGuardTest, MisalignedBlockIsGivenBackAndTheHeapServes) {
  MisalignedPool pool;
  std::vector<IOvrenStaticPool*> list{&pool};
  OvrenStaticAllocatorBase allocator(&list);
  DebugCapture capture;
  void* block = allocator.malloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(pool.contains(block));
  EXPECT_FALSE(pool.taken);
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("pointer from pool badly aligned (0x"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("). passed to ::malloc instead. FIX BEFORE RELEASE!!!\n"), std::string::npos);
  EXPECT_FALSE(allocator.free(block));
}

TEST_F(PoolsTest, ConcurrentClaimsNeverShareABlock) {
  // Four threads holding six blocks each can claim 24 at once, more than the 16 in pool 0, so the
  // spill to the next pool is exercised under contention as well.
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  // Each block carries the number of its current owner; another owner's
  // number in it means the block was handed out twice.
  auto worker = [&](int id) {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      const uint64_t size = (round % 3 == 0) ? 64 : 200;
      std::vector<int*> held;
      for (int k = 0; k < 6; ++k) {
        int* block = static_cast<int*>(allocator->malloc(size));
        if (!block) {
          failures.fetch_add(1);
          continue;
        }
        // Heap blocks are released at once and left out, since free returns false for them and
        // would be counted as a failure below.
        if (allocator->PoolIndexOf(block) < 0) {
          allocator->free(block);
          continue;
        }
        *block = id;
        held.push_back(block);
      }
      for (int* block : held) {
        // Failures are only counted in the threads and checked after the join, so one bad block
        // does not stop the others.
        if (*block != id) failures.fetch_add(1);
        if (!allocator->free(block)) failures.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i + 1);
  // The workers wait for this flag, so they begin claiming together instead of one after another
  // as they are created.
  go.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Everything was given back: all 16 small blocks are free again.
  std::vector<void*> blocks;
  // A block lost during the run would leave fewer than 16 in pool 0, and one of these requests
  // would land in another pool.
  for (int i = 0; i < 16; ++i) blocks.push_back(allocator->malloc(64));
  for (void* b : blocks) EXPECT_EQ(allocator->PoolIndexOf(b), 0);
  for (void* b : blocks) allocator->free(b);
}

}  // namespace
}  // namespace OvrenKavisto
