/*
 * Counts allocations under one mutex, refuses those chosen by number or size, and uses that to
 * drive a test through its allocation failures one by one. The loop arms the allocator, runs the
 * test body, then reads the counters to decide whether another round is needed.
 */
#include "testsupport/failing_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TESTSUPPORT_LEAK_CHECK 1
#endif

namespace testsupport {

void FailingAllocator::fail_at(long n) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_at_ = n;
}

void FailingAllocator::fail_from(long n) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_from_ = n;
}

void FailingAllocator::fail_size(size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_size_ = size;
}

void FailingAllocator::fail_none() {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_at_ = kNever;
  fail_from_ = kNever;
  fail_size_ = 0;
}

// The failure settings and the live and freed counts survive a restart.
void FailingAllocator::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_ = 0;
  failures_ = 0;
  sizes_.clear();
}

long FailingAllocator::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

long FailingAllocator::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

long FailingAllocator::live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

long FailingAllocator::frees() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frees_;
}

std::vector<size_t> FailingAllocator::sizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sizes_;
}

size_t FailingAllocator::last_size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sizes_.empty() ? 0 : sizes_.back();
}

void* FailingAllocator::allocate(void* self, size_t size) {
  auto* a = static_cast<FailingAllocator*>(self);
  std::lock_guard<std::mutex> lock(a->mutex_);
  const long call = a->calls_++;
  // Numbers start at 0, so kNever (-1) can never equal one; fail_from_ needs its own test because
  // every number is >= -1.
  if (call == a->fail_at_ || (a->fail_from_ != kNever && call >= a->fail_from_) ||
      (a->fail_size_ != 0 && size == a->fail_size_)) {
    ++a->failures_;
    return nullptr;
  }
  void* block = std::malloc(size);
  if (block != nullptr) {
    ++a->live_;
    a->sizes_.push_back(size);
  }
  return block;
}

void FailingAllocator::release(void* self, void* block) {
  if (block == nullptr) return;
  auto* a = static_cast<FailingAllocator*>(self);
  {
    std::lock_guard<std::mutex> lock(a->mutex_);
    --a->live_;
    ++a->frees_;
  }
  std::free(block);
}

long fail_each_allocation(FailingAllocator& allocator, const std::function<void()>& run, long limit) {
  const bool failed_before = ::testing::Test::HasFailure();
  bool failed = false;
  long n = 0;
  // With a run of three allocations, rounds 0 to 2 each fail one and round 3 fails none, so the
  // loop breaks at n = 3 and the function returns 4.
  for (; n < limit; ++n) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << n);
    allocator.fail_none();
    // Resets the numbering and the failure count, which the exit test below reads for this round
    // alone.
    allocator.restart();
    allocator.fail_at(n);
    run();
    EXPECT_EQ(allocator.live(), 0) << "blocks left after the run";
#ifdef TESTSUPPORT_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak report is above";
#endif
    // HasFailure covers the whole test, so after an earlier failure it cannot show whether this
    // run failed, and the loop then goes on.
    failed = !failed_before && ::testing::Test::HasFailure();
    if (failed || allocator.failures() == 0) break;
  }
  if (!failed) {
    EXPECT_GT(n, 0) << "the run allocated nothing";
    EXPECT_LT(n, limit) << "every run reached its failing allocation";
  }
  allocator.fail_none();
  // A break leaves n at the index of the last run, hence the + 1; at the limit n already equals
  // the number of runs.
  return n < limit ? n + 1 : n;
}

}  // namespace testsupport
