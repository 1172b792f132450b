// Single-producer single-consumer hand-over of fixed-size records between a
// device thread and the consuming thread: a ring of the newest samples on the
// producer's side and three snapshots exchanged through one atomic word.
#ifndef OVREN_API_SRC_LOCK_FREE_CHANNEL_H
#define OVREN_API_SRC_LOCK_FREE_CHANNEL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace OvrenAPI {

class LockFreeChannel {
 public:
  // storage: 4 * capacity * elementSize bytes owned by the caller.
  LockFreeChannel(void* storage, size_t elementSize, uint32_t capacity);

  LockFreeChannel(const LockFreeChannel&) = delete;
  LockFreeChannel& operator=(const LockFreeChannel&) = delete;

  // Producer: stores the record as the newest, overwriting the oldest when
  // capacity samples wait, and publishes.
  void push(const void* record);
  // Producer: as push, but refuses when capacity samples wait untaken.
  bool tryPush(const void* record);
  // Consumer: the oldest sample not yet popped.
  bool pop(void* out);
  // Producer side (or any thread while the producer is stopped): drops every
  // sample the consumer has not taken yet.
  void clear();

  uint32_t capacity() const { return capacity_; }
  size_t elementSize() const { return elementSize_; }

 private:
  struct Counts {
    uint32_t sinceTake;
    uint32_t sincePublish;
  };

  void publish(bool copy);
  unsigned char* buffer(uint32_t index) const { return buffers_[index]; }

  std::atomic<uint32_t> word_{0};
  uint32_t readerWord_ = 1;
  uint32_t writerPublished_ = 1;
  uint32_t writerBack_ = 2;
  uint32_t head_ = 0;
  uint32_t readerRemaining_ = 0;
  uint32_t capacity_;
  Counts counts_[4] = {};
  unsigned char* buffers_[4];
  unsigned char* readerBuffer_;
  size_t elementSize_;
  size_t bufferBytes_;
};

// A channel with its own storage for Record.
template <typename Record, uint32_t Capacity = 32>
class TypedChannel {
 public:
  TypedChannel() : channel_(storage_, sizeof(Record), Capacity) {}
  void push(const Record& r) { channel_.push(&r); }
  bool tryPush(const Record& r) { return channel_.tryPush(&r); }
  bool pop(Record& out) { return channel_.pop(&out); }
  void clear() { channel_.clear(); }

 private:
  LockFreeChannel channel_;
  Record storage_[4 * Capacity];
};

// One text of 256 bytes handed from a producer to a consumer.
class TripleBuffer {
 public:
  static constexpr size_t kSize = 256;

  TripleBuffer();

  char* writeBuffer() { return buffers_[0]; }
  void publish();
  bool fetch();
  const char* readBuffer() const { return buffers_[readerIndex_]; }

 private:
  std::atomic<uint32_t> word_{0};
  uint32_t readerIndex_ = 1;
  uint32_t writerPublished_ = 1;
  uint32_t writerBack_ = 2;
  char buffers_[4][kSize];
};

}  // namespace OvrenAPI

#endif
