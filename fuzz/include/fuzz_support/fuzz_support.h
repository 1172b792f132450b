// Helpers shared by the fuzz targets: a quiet log, a private pipe directory
// for targets that run real peers, and a watchdog that breaks a wait the
// fuzzed bytes left hanging, so that no input costs a full answer deadline.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_format.h"

namespace fuzz {

// A structured log record that drops every line.
const logging_custom_log_t* quiet_log();

// An allocator record over the process heap.
const ovren_custom_alloc_t* heap_allocator();

// Reads every byte, so that the sanitizers see a block a peer's bytes made
// shorter than it claims; touch(text) reads up to and with its end.
void touch(const void* bytes, uint64_t size);
void touch(const char* text);

// Points OVREN_PIPE_DIR at a fresh private folder for the life of the
// process and removes it at exit.
void use_private_pipe_directory();

// Cuts the fuzzer's bytes into pieces the way a peer's sends would arrive.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  size_t remaining() const { return size_ - position_; }
  uint8_t byte();
  uint32_t u32();
  // Up to max bytes (the length read from the input).
  std::vector<uint8_t> piece(size_t max);
  std::vector<uint8_t> rest();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Overwrites, truncates or extends bytes as the input says: the edits of a
// peer that answers almost correctly.
void rewrite(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& edits);

// Runs `fire` on its own thread when armed for longer than the limit.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::function<void()> fire);
  ~Watchdog();
  void arm();
  void disarm();

 private:
  void run();
  std::chrono::milliseconds limit_;
  std::function<void()> fire_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool stopping_ = false;
  uint64_t generation_ = 0;
  std::thread thread_;
};

// Arms a watchdog for one scope.
class Armed {
 public:
  explicit Armed(Watchdog& watchdog) : watchdog_(watchdog) { watchdog_.arm(); }
  ~Armed() { watchdog_.disarm(); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

 private:
  Watchdog& watchdog_;
};

}  // namespace fuzz

#endif
