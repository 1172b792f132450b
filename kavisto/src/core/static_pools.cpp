/*
 * Serves allocations from a list of fixed pools and falls back to the heap. malloc takes the first
 * pool that yields a block; free finds the owner by address, so pool and heap blocks go back
 * through the same call. The derived allocator lists its pools from smallest to largest block, so
 * a request lands in the tightest pool with room.
 */
#include "core/static_pools.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/debug_output.h"

namespace OvrenKavisto {
namespace {

// A small number per thread for the debug lines.
uint32_t CurrentThreadNumber() {
  static std::atomic<uint32_t> next{1};
  // Set on a thread's first call and fixed from then on; relaxed order is enough because only
  // uniqueness matters.
  thread_local uint32_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

// Addresses are printed as two halves because unsigned long can be 32 bits wide, as on 64-bit
// Windows.
unsigned long High32(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p) >> 32); }
unsigned long Low32(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu); }

}  // namespace

void* OvrenStaticAllocatorBase::malloc(size_t size) {
  IOvrenStaticPool* owner = nullptr;
  void* block = nullptr;
  for (IOvrenStaticPool* pool : *pools) {
    // A pool refuses a request above its block size or when it is full: 100 bytes skip the 64-byte
    // pool, take a 256-byte block, and move on to the 512-byte pool once those 8 are in use.
    block = pool->alloc(size);
    if (block) {
      owner = pool;
      break;
    }
  }
  char line[256];
  const unsigned size32 = static_cast<unsigned>(size);
  const unsigned thread = CurrentThreadNumber();
  if (!block) {
    std::snprintf(line, sizeof(line),
                  "OvrenStaticAllocator::malloc(%u), thread: %u ... passed to ::malloc. TODO, FIX "
                  "BEFORE RELEASE!!!\n",
                  size32, thread);
    platform_debug_output(line);
    return std::malloc(size);
  }
  if (reinterpret_cast<uintptr_t>(block) % 8 == 0) {
    std::snprintf(line, sizeof(line), "OvrenStaticAllocator::malloc(%u), thread: %u ... handled (0x%08lx%08lx) \n",
                  size32, thread, High32(block), Low32(block));
    platform_debug_output(line);
    return block;
  }
  std::snprintf(line, sizeof(line),
                "OvrenStaticAllocator::malloc(%u), thread: %u ... pointer from pool badly aligned "
                "(0x%08lx%08lx). passed to ::malloc instead. FIX BEFORE RELEASE!!!\n",
                size32, thread, High32(block), Low32(block));
  platform_debug_output(line);
  // The misaligned block goes back to its pool instead of staying claimed.
  owner->free(block);
  return std::malloc(size);
}

bool OvrenStaticAllocatorBase::free(void* block) {
  for (IOvrenStaticPool* pool : *pools) {
    if (pool->contains(block)) return pool->free(block);
  }
  std::free(block);
  return false;
}

void OvrenStaticAllocatorBase::ResetPools() {
  for (IOvrenStaticPool* pool : *pools) pool->reset();
}

int OvrenStaticAllocatorBase::PoolIndexOf(const void* pointer) const {
  for (size_t i = 0; i < pools->size(); ++i) {
    if ((*pools)[i]->contains(pointer)) return static_cast<int>(i);
  }
  return -1;
}

// The base gets the address of poolList before that vector is built, which works because its
// constructor only stores the pointer.
OvrenStaticAllocatorForRiventa::OvrenStaticAllocatorForRiventa()
    : OvrenStaticAllocatorBase(&poolList), poolList{&pool64,   &pool256,   &pool512,   &pool2048,   &pool4096,
                                                    &pool8192, &pool16384, &pool32768, &pool262144, &pool1048576} {}

OvrenStaticAllocatorForRiventa::~OvrenStaticAllocatorForRiventa() { poolList.clear(); }

}  // namespace OvrenKavisto
