#include "lock_free_channel.h"

#include <cstring>

namespace OvrenAPI {

namespace {
constexpr uint32_t kIndexMask = 3u;
constexpr uint32_t kParityBit = 4u;
}  // namespace

LockFreeChannel::LockFreeChannel(void* storage, size_t elementSize, uint32_t capacity)
    : capacity_(capacity), elementSize_(elementSize), bufferBytes_(elementSize * capacity) {
  unsigned char* base = static_cast<unsigned char*>(storage);
  for (uint32_t i = 0; i < 4; ++i) buffers_[i] = base + i * bufferBytes_;
  readerBuffer_ = buffers_[1];
}

void LockFreeChannel::push(const void* record) {
  head_ = (head_ + capacity_ - 1) % capacity_;
  Counts& c = counts_[0];
  if (c.sinceTake != capacity_) ++c.sinceTake;
  if (c.sincePublish != capacity_) ++c.sincePublish;
  std::memcpy(buffer(0) + head_ * elementSize_, record, elementSize_);
  publish(true);
}

void LockFreeChannel::publish(bool copy) {
  const uint32_t back = writerBack_ & kIndexMask;
  counts_[back] = counts_[0];
  if (copy) {
    // Newest first: ring positions head..N-1, then 0..head-1.
    const size_t tail = (capacity_ - head_) * elementSize_;
    std::memcpy(buffer(back), buffer(0) + head_ * elementSize_, tail);
    std::memcpy(buffer(back) + tail, buffer(0), head_ * elementSize_);
  }
  const uint32_t old = word_.exchange(writerBack_, std::memory_order_acq_rel);
  const uint32_t published = writerBack_;
  if ((old & kIndexMask) == 0) {
    // The consumer took the previous publication and released the third
    // snapshot; adopt the parity it left in the word.
    writerBack_ = (old & kParityBit) | ((writerBack_ ^ writerPublished_) & kIndexMask);
    counts_[0].sinceTake = counts_[0].sincePublish;
  } else {
    // The previous publication came back untaken: reuse its snapshot.
    writerBack_ = (writerBack_ & kParityBit) | (writerPublished_ & kIndexMask);
  }
  counts_[0].sincePublish = 0;
  writerPublished_ = published;
}

bool LockFreeChannel::tryPush(const void* record) {
  Counts& c = counts_[0];
  if (c.sinceTake >= capacity_) {
    if (c.sincePublish > 0) {
      publish(true);
    } else if ((word_.load(std::memory_order_acquire) & kIndexMask) == 0) {
      c.sinceTake = 0;
    }
    if (c.sinceTake >= capacity_) return false;
  }
  push(record);
  return true;
}

bool LockFreeChannel::pop(void* out) {
  if (readerRemaining_ == 0 && (word_.load(std::memory_order_acquire) & kIndexMask) != 0) {
    // Deposit the parity this consumer will hold after the take, so that the
    // producer's next publications carry it and the count choice below stays
    // right however many publications pass between two takes.
    const uint32_t parityBefore = readerWord_ & kParityBit;
    const uint32_t parityAfter = parityBefore ^ kParityBit;
    const uint32_t old = word_.exchange(parityAfter, std::memory_order_acq_rel);
    const uint32_t index = old & kIndexMask;
    // Only the producer writes a non-zero index, so the word still holds one.
    readerWord_ = index | parityAfter;
    readerRemaining_ = (old & kParityBit) == parityBefore ? counts_[index].sinceTake : counts_[index].sincePublish;
    readerBuffer_ = buffer(index);
  }
  if (readerRemaining_ == 0) return false;
  --readerRemaining_;
  std::memcpy(out, readerBuffer_ + readerRemaining_ * elementSize_, elementSize_);
  return true;
}

void LockFreeChannel::clear() {
  head_ = 0;
  counts_[0].sinceTake = 0;
  counts_[0].sincePublish = 0;
  publish(false);
}

TripleBuffer::TripleBuffer() { std::memset(buffers_, 0, sizeof(buffers_)); }

void TripleBuffer::publish() {
  std::memcpy(buffers_[writerBack_], buffers_[0], kSize);
  const uint32_t old = word_.exchange(writerBack_ | kParityBit, std::memory_order_acq_rel);
  const uint32_t previous = writerPublished_;
  writerPublished_ = writerBack_;
  writerBack_ = (old & kParityBit) != 0 ? previous : (previous ^ writerBack_);
}

bool TripleBuffer::fetch() {
  const uint32_t old = word_.exchange(0, std::memory_order_acq_rel);
  if ((old & kParityBit) == 0) return false;
  readerIndex_ = old & kIndexMask;
  return true;
}

}  // namespace OvrenAPI
