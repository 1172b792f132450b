// Fixed pools of fixed-size blocks that serve the device layer's allocations
// from static storage. Blocks are claimed by atomic flags, so any thread may
// allocate and release without a lock.
#ifndef KAVISTO_CORE_STATIC_POOLS_H
#define KAVISTO_CORE_STATIC_POOLS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ovren_api/ovren_api.h"

namespace OvrenKavisto {

class IOvrenStaticPool {
 public:
  virtual void* alloc(uint64_t size) = 0;
  // True when the pointer lay inside one of this pool's blocks in use and that
  // block is now free.
  virtual bool free(void* pointer) = 0;
  virtual void reset() = 0;
  // True when the pointer lies inside this pool's blocks, in use or not.
  virtual bool contains(const void* pointer) const = 0;

 protected:
  ~IOvrenStaticPool() = default;
};

template <size_t BlockSize, size_t Count>
class OvrenStaticPool final : public IOvrenStaticPool {
  static_assert(BlockSize % 16 == 0, "blocks keep the alignment of the first");

 public:
  OvrenStaticPool() { reset(); }

  void* alloc(uint64_t size) override {
    if (size > BlockSize) return nullptr;
    for (size_t i = 0; i < Count; ++i) {
      bool expected = false;
      if (inUse[i].compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return blocks[i];
      }
    }
    return nullptr;
  }

  bool free(void* pointer) override {
    if (!contains(pointer)) return false;
    const size_t index = static_cast<size_t>(static_cast<unsigned char*>(pointer) - &blocks[0][0]) / BlockSize;
    // Exchange, not load-then-store: two racing releases of one block must not
    // both report success.
    return inUse[index].exchange(false, std::memory_order_seq_cst);
  }

  void reset() override {
    for (size_t i = 0; i < Count; ++i) inUse[i].store(false, std::memory_order_seq_cst);
  }

  bool contains(const void* pointer) const override {
    const unsigned char* p = static_cast<const unsigned char*>(pointer);
    return p >= &blocks[0][0] && p < &blocks[0][0] + sizeof(blocks);
  }

 private:
  std::atomic<bool> inUse[Count];
  alignas(16) unsigned char blocks[Count][BlockSize];
};

class OvrenStaticAllocatorBase : public OvrenAPI::IOvrenCustomMemoryAllocator {
 public:
  explicit OvrenStaticAllocatorBase(const std::vector<IOvrenStaticPool*>* pools) : pools(pools) {}
  virtual ~OvrenStaticAllocatorBase() = default;

  void* malloc(size_t size) override;
  // True when a pool took the block back. A pointer from no pool goes to the
  // heap (false); a block released twice is refused (false) and never reaches
  // the heap.
  bool free(void* block) override;
  void ResetPools();
  // Position in the search list of the pool holding the pointer, -1 for none.
  int PoolIndexOf(const void* pointer) const;

 private:
  const std::vector<IOvrenStaticPool*>* pools;
};

class OvrenStaticAllocatorForRiventa final : public OvrenStaticAllocatorBase {
 public:
  OvrenStaticAllocatorForRiventa();
  ~OvrenStaticAllocatorForRiventa() override;

 private:
  OvrenStaticPool<64, 16> pool64;
  OvrenStaticPool<256, 8> pool256;
  OvrenStaticPool<512, 8> pool512;
  OvrenStaticPool<2048, 8> pool2048;
  OvrenStaticPool<4096, 8> pool4096;
  OvrenStaticPool<8192, 4> pool8192;
  OvrenStaticPool<16384, 4> pool16384;
  OvrenStaticPool<32768, 4> pool32768;
  OvrenStaticPool<262144, 4> pool262144;
  OvrenStaticPool<1048576, 2> pool1048576;
  std::vector<IOvrenStaticPool*> poolList;
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_STATIC_POOLS_H
