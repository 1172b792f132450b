// An allocator for tests that counts what it hands out and fails on request,
// and a loop that fails each allocation of a run in turn.
//
// Every subsystem's allocator record has the same shape, {context, allocate,
// free}; record<R>() fills any of them. Allocation numbers count the calls
// since construction or the last restart(), from 0, failed calls included.
// Every member may be called from any thread.
#ifndef TESTSUPPORT_FAILING_ALLOCATOR_H
#define TESTSUPPORT_FAILING_ALLOCATOR_H

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace testsupport {

class FailingAllocator {
 public:
  static constexpr long kNever = -1;

  // Fails the allocation numbered n alone; kNever fails none by number.
  void fail_at(long n);
  // Fails the allocation numbered n and every later one; kNever fails none.
  void fail_from(long n);
  // Fails every allocation of exactly this size; 0 fails none by size.
  void fail_size(size_t size);
  // Fails nothing from now on.
  void fail_none();
  // Numbers the next allocation 0 again and forgets the sizes and failures;
  // blocks still held stay counted in live().
  void restart();

  // Allocation calls since the last restart, the failed ones included.
  long calls() const;
  // Calls since the last restart that were answered with null.
  long failures() const;
  // Blocks handed out and not yet freed.
  long live() const;
  // Blocks freed (null pointers are not counted).
  long frees() const;
  // The sizes of the successful allocations since the last restart, in order.
  std::vector<size_t> sizes() const;
  // The size of the latest successful allocation, 0 when there was none.
  size_t last_size() const;

  // The subsystem's allocator record bound to this allocator.
  template <typename Record>
  Record record() {
    return Record{this, &allocate, &release};
  }

  // The record's functions: self is the allocator.
  static void* allocate(void* self, size_t size);
  static void release(void* self, void* block);

 private:
  mutable std::mutex mutex_;
  long fail_at_ = kNever;
  long fail_from_ = kNever;
  size_t fail_size_ = 0;
  long calls_ = 0;
  long failures_ = 0;
  long live_ = 0;
  long frees_ = 0;
  std::vector<size_t> sizes_;
};

// Runs run() for N = 0, 1, 2, ... with the allocator failing only its Nth
// allocation, until a run no longer reaches allocation N; after every run it
// expects no block of the allocator to be live and, under AddressSanitizer,
// no unreachable heap block at all. run() makes and tears down what it tests
// and checks that each failure it sees is a clean error. Stops at the first
// run that failed the test, or after limit runs; a first run that allocates
// nothing, and reaching the limit, fail the test. Returns the number of runs;
// the allocator fails nothing afterwards.
long fail_each_allocation(FailingAllocator& allocator, const std::function<void()>& run, long limit = 10000);

}  // namespace testsupport

#endif
