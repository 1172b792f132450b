/*
 * Runs the layer's worker threads on std::thread and gives it a lock that is tried, not waited
 * for. A thread object is borrowed from a fixed array through a bit mask, started with a plain
 * function, polled or joined, and given back. The lock stores its owner's thread id, so the same
 * thread can nest it and must unlock as often as it locked.
 */
#include "threading.h"

#include <new>
#include <system_error>

#include "clock.h"
#include "platform/process.h"

namespace OvrenAPI {

OvrenStdThread::OvrenStdThread() { new (&thread_) std::thread(); }

OvrenStdThread::~OvrenStdThread() {
  // While the process ends, the system has already stopped the thread,
  // perhaps inside a lock of the thread library that joining or detaching it
  // would wait for forever, and destroying it joinable would abort: it is
  // left to the system.
  if (platform_process_ending()) return;
  if (thread_.joinable()) thread_.join();
  thread_.~thread();
}

bool OvrenStdThread::start(void (*entry)(void*), void* argument) {
  // A joinable thread must be joined before a restart: assigning to a joinable std::thread would
  // terminate the process.
  if (entry == nullptr || thread_.joinable()) return false;
  finished_.store(false, std::memory_order_release);
  try {
    thread_ = std::thread([this, entry, argument] {
      entry(argument);
      finished_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    finished_.store(true, std::memory_order_release);
    return false;
  }
  return true;
}

bool OvrenStdThread::isJoinable() { return thread_.joinable(); }

void OvrenStdThread::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool OvrenStdThread::hasFinished() {
  if (!thread_.joinable()) return true;
  return finished_.load(std::memory_order_acquire);
}

IOvrenThread* OvrenStdThreading::acquireThread() {
  for (uint32_t i = 0; i < kThreadCount; ++i) {
    if ((inUse_ & (1u << i)) == 0) {
      inUse_ |= 1u << i;
      return &threads_[i];
    }
  }
  return nullptr;
}

void OvrenStdThreading::releaseThread(IOvrenThread* thread) {
  for (uint32_t i = 0; i < kThreadCount; ++i) {
    if (thread == &threads_[i]) {
      inUse_ &= ~(1u << i);
      return;
    }
  }
}

void BusyFlag::take() {
  while (!tryTake()) clockSleepMs(1);
}

uint32_t currentThreadId() {
  static std::atomic<uint32_t> next{1};
  thread_local uint32_t id = 0;
  if (id == 0) {
    id = next.fetch_add(1, std::memory_order_relaxed);
    // 0 means unowned in ThreadLock, so an id of 0 after the counter wraps is skipped.
    if (id == 0) id = next.fetch_add(1, std::memory_order_relaxed);
  }
  return id;
}

bool ThreadLock::tryLock() {
  const uint32_t self = currentThreadId();
  if (owner_.load(std::memory_order_acquire) == self) {
    ++count_;
    return true;
  }
  uint32_t expected = 0;
  if (owner_.compare_exchange_strong(expected, self, lockOrder_, std::memory_order_relaxed)) {
    // The count needs no atomic, because just the owner touches it.
    count_ = 1;
    return true;
  }
  return false;
}

void ThreadLock::unlock() {
  if (!isOwner()) return;
  // Locked twice, the first unlock takes the count from 2 to 1 and keeps the owner; the second
  // clears it.
  if (--count_ == 0) owner_.store(0, unlockOrder_);
}

bool ThreadLock::isOwner() const { return owner_.load(std::memory_order_acquire) == currentThreadId(); }

}  // namespace OvrenAPI
