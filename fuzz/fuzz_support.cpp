/*
 * Gives the fuzz targets a reader that cuts their input, an edit step that damages well-formed
 * bytes, and a watchdog thread for waits that hang. Input moves one position forward through the
 * bytes, and its reads past the end yield zeros or short pieces instead of failing. The watchdog's
 * thread shares its flags and a generation count with arm, disarm and the destructor, all under
 * one mutex, and a condition variable wakes it after each change.
 */
#include "fuzz_support/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/process.h"
#include "sif/sif.h"
#include "testsupport/private_folder.h"

namespace fuzz {

namespace {

void drop_line(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}

// Aborts when the folder or the variable can't be set, since a target's peers would then not run
// in a folder of their own.
struct PipeDirectory {
  std::string path;
  PipeDirectory() {
    std::string error;
    path = testsupport::make_private_folder("ovren-fuzz", &error);
    if (path.empty() || platform_set_environment("OVREN_PIPE_DIR", path.c_str()) != 0) {
      fprintf(stderr, "no pipe folder: %s\n", error.c_str());
      abort();
    }
  }
  ~PipeDirectory() { testsupport::remove_folder(path); }
};

// Volatile, so the compiler can't drop the reads in touch as having no effect.
volatile uint64_t g_sink;

}  // namespace

const ovren_custom_alloc_t* heap_allocator() {
  static const ovren_custom_alloc_t allocator = {nullptr, sif_heap_malloc, sif_heap_free};
  return &allocator;
}

void touch(const void* bytes, uint64_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint64_t sum = 0;
  for (uint64_t i = 0; i < size; ++i) sum += p[i];
  g_sink = g_sink + sum;
}

void touch(const char* text) {
  if (text != nullptr) touch(text, strlen(text));
}

const logging_custom_log_t* quiet_log() {
  static const logging_custom_log_t log = {drop_line, nullptr, "fuzz", nullptr};
  return &log;
}

// The static is built on the first call; later calls change nothing.
void use_private_pipe_directory() { static PipeDirectory directory; }

uint8_t Input::byte() { return empty() ? 0 : data_[position_++]; }

uint32_t Input::u32() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
  return value;
}

std::vector<uint8_t> Input::piece(size_t max) {
  size_t length = std::min<size_t>(max, (static_cast<size_t>(byte()) << 8 | byte()));
  // The second cap keeps the copy inside the input: a length of 500 with max 48 and 20 bytes left
  // gives 20.
  length = std::min(length, remaining());
  std::vector<uint8_t> out(data_ + position_, data_ + position_ + length);
  position_ += length;
  return out;
}

std::vector<uint8_t> Input::rest() {
  std::vector<uint8_t> out(data_ + position_, data_ + size_);
  position_ = size_;
  return out;
}

void rewrite(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& edits) {
  // Each edit is three bytes: an operation, a position, a value.
  for (size_t i = 0; i + 2 < edits.size(); i += 3) {
    // Taken from the current size, so earlier edits shift later ones. In ten bytes, edit 0, 13,
    // 255 sets byte 3 to 255.
    const size_t at = bytes.empty() ? 0 : edits[i + 1] % bytes.size();
    switch (edits[i] % 4) {
      case 0:
        if (!bytes.empty()) bytes[at] = edits[i + 2];
        break;
      case 1:
        if (!bytes.empty()) bytes[at] ^= static_cast<uint8_t>(1u << (edits[i + 2] % 8));
        break;
      case 2:
        bytes.resize(at);
        break;
      default:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), edits[i + 2]);
        break;
    }
  }
}

// The thread starts in the initializer list, so thread_ must stay the last member: run uses all
// the others.
Watchdog::Watchdog(std::chrono::milliseconds limit, std::function<void()> fire)
    : limit_(limit), fire_(std::move(fire)), thread_([this] { run(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Watchdog::arm() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    // Lets run tell a new arming from the old one, which restarts the limit.
    ++generation_;
  }
  changed_.notify_all();
}

void Watchdog::disarm() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }
  changed_.notify_all();
}

void Watchdog::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || armed_; });
    if (stopping_) return;
    const uint64_t generation = generation_;
    const bool ended =
        changed_.wait_for(lock, limit_, [&] { return stopping_ || !armed_ || generation_ != generation; });
    if (stopping_) return;
    if (ended) continue;
    // Unlocked so that arm and disarm don't block while fire_ runs.
    lock.unlock();
    fire_();
    lock.lock();
    // Once per arming.
    changed_.wait(lock, [&] { return stopping_ || !armed_ || generation_ != generation; });
  }
}

}  // namespace fuzz
