// The built-in thread provider and the layer's recursive try-lock.
#ifndef OVREN_API_SRC_THREADING_H
#define OVREN_API_SRC_THREADING_H

#include <atomic>
#include <cstdint>
#include <thread>

#include "ovren_api/ovren_api.h"

namespace OvrenAPI {

class OvrenStdThread : public IOvrenThread {
 public:
  OvrenStdThread();
  ~OvrenStdThread();

  bool start(void (*entry)(void*), void* argument) override;
  bool isJoinable() override;
  void join() override;
  bool hasFinished() override;

 private:
  // A union member, so that the destructor can leave it untouched.
  union {
    std::thread thread_;
  };
  std::atomic<bool> finished_{true};
};

class OvrenStdThreading : public IOvrenThreading {
 public:
  static constexpr uint32_t kThreadCount = 32;

  OvrenStdThreading() = default;

  IOvrenThread* acquireThread() override;
  void releaseThread(IOvrenThread* thread) override;

  uint32_t inUseMask() const { return inUse_; }

 private:
  uint32_t inUse_ = 0;
  OvrenStdThread threads_[kThreadCount];
};

// Serialises the operations of the finder and of each device thread: a
// caller that finds it taken is told so at once, or waits in 1 ms sleeps.
class BusyFlag {
 public:
  bool tryTake() { return flag_.exchange(1, std::memory_order_acquire) == 0; }
  void take();
  void release() { flag_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> flag_{0};
};

// A small non-zero id of the calling thread, stable for its life.
uint32_t currentThreadId();

class ThreadLock {
 public:
  ThreadLock(std::memory_order lockOrder, std::memory_order unlockOrder)
      : lockOrder_(lockOrder), unlockOrder_(unlockOrder) {}
  virtual ~ThreadLock() = default;

  // Never waits; the owning thread may take it again.
  bool tryLock();
  void unlock();
  bool isOwner() const;

 private:
  std::atomic<uint32_t> owner_{0};
  uint32_t count_ = 0;
  std::memory_order lockOrder_;
  std::memory_order unlockOrder_;
};

class ScopedThreadLock {
 public:
  explicit ScopedThreadLock(ThreadLock& lock) : lock_(&lock), locked_(lock.tryLock()) {}
  virtual ~ScopedThreadLock() {
    if (locked_) lock_->unlock();
  }
  ScopedThreadLock(const ScopedThreadLock&) = delete;
  ScopedThreadLock& operator=(const ScopedThreadLock&) = delete;

  bool owns() const { return lock_->isOwner(); }

 private:
  ThreadLock* lock_;
  bool locked_;
};

}  // namespace OvrenAPI

#endif
