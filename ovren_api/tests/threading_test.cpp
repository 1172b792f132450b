/*
 * Checks the handing out of 32 thread slots, the states of a thread from start to join, and a lock
 * that its owner may take repeatedly, alone and through a scope guard. Flags and joins order the
 * threads, so the checks do not depend on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ovren_api_test_fakes/fake_ovren.h"
#include "threading.h"

namespace OvrenAPI {
namespace {

TEST(OvrenStdThreading, ThirtyTwoSlotsInOrderThenNoneAndReuse) {
  OvrenStdThreading threading;
  IOvrenThread* slots[32];
  for (int i = 0; i < 32; ++i) {
    slots[i] = threading.acquireThread();
    ASSERT_NE(slots[i], nullptr);
    if (i > 0) {
      EXPECT_GT(slots[i], slots[i - 1]);
    }
  }
  EXPECT_EQ(threading.acquireThread(), nullptr);
  // With all other slots taken, the freed one is the sole candidate for the next request.
  threading.releaseThread(slots[5]);
  EXPECT_EQ(threading.acquireThread(), slots[5]);
  OvrenStdThread stranger;
  // Releasing a foreign thread or null must change nothing: all 32 bits stay set.
  threading.releaseThread(&stranger);
  threading.releaseThread(nullptr);
  EXPECT_EQ(threading.inUseMask(), 0xFFFFFFFFu);
}

TEST(OvrenStdThread, FinishedStates) {
  OvrenStdThread thread;
  EXPECT_TRUE(thread.hasFinished());
  EXPECT_FALSE(thread.isJoinable());
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  // Only the address of this struct reaches the thread, so it must outlive the join.
  struct Args {
    std::atomic<bool>* release;
    std::atomic<bool>* returned;
  } args{&release, &returned};
  ASSERT_TRUE(thread.start(
      [](void* p) {
        Args* a = static_cast<Args*>(p);
        while (!a->release->load()) std::this_thread::yield();
        a->returned->store(true);
      },
      &args));
  // Certain to hold, as the thread spins until release is set.
  EXPECT_FALSE(thread.hasFinished());
  EXPECT_TRUE(thread.isJoinable());
  release = true;
  ASSERT_TRUE(fake::waitUntil([&] { return thread.hasFinished(); }));
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(thread.isJoinable());  // finished, not yet joined
  thread.join();
  EXPECT_FALSE(thread.isJoinable());
  EXPECT_TRUE(thread.hasFinished());
}

TEST(ThreadLock, RecursiveAndExclusive) {
  ThreadLock lock(std::memory_order_acquire, std::memory_order_release);
  ASSERT_TRUE(lock.tryLock());
  ASSERT_TRUE(lock.tryLock());
  auto otherTry = [&] {
    bool got = true;
    // A second thread is needed because the owner's own tryLock would succeed.
    std::thread t([&] {
      got = lock.tryLock();
      // Unlocked on the thread that took it, so that the probe leaves the lock free.
      if (got) lock.unlock();
    });
    t.join();
    return got;
  };
  EXPECT_FALSE(otherTry());
  // Two locks need two unlocks; after the first the lock is still owned.
  lock.unlock();
  EXPECT_TRUE(lock.isOwner());
  EXPECT_FALSE(otherTry());
  lock.unlock();
  EXPECT_FALSE(lock.isOwner());
  EXPECT_TRUE(otherTry());
}

TEST(ScopedThreadLock, OwnsWhileHeld) {
  ThreadLock lock(std::memory_order_acquire, std::memory_order_release);
  {
    ScopedThreadLock outer(lock);
    EXPECT_TRUE(outer.owns());
    {
      ScopedThreadLock inner(lock);
      EXPECT_TRUE(inner.owns());
    }
    // The inner guard gave back one level, and the outer one still holds the lock.
    EXPECT_TRUE(lock.isOwner());
  }
  EXPECT_FALSE(lock.isOwner());
}

}  // namespace
}  // namespace OvrenAPI
