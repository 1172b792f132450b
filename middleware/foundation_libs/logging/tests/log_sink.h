// An owner record whose log keeps every line, and whose allocator can be
// told to fail.
#pragma once

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "logging/internal_log.h"

struct RecordingOwner {
  logging_owner_t owner{};
  std::vector<std::pair<int, std::string>> lines;
  int allocations = 0;
  bool fail_allocations = false;

  RecordingOwner() {
    owner.allocator = {this, &RecordingOwner::alloc, &RecordingOwner::release};
    owner.log = {this, &RecordingOwner::log};
  }
  static void* alloc(void* self, size_t size) {
    auto* o = static_cast<RecordingOwner*>(self);
    if (o->fail_allocations) return nullptr;
    ++o->allocations;
    return malloc(size);
  }
  static void release(void*, void* p) { free(p); }
  static void log(void* self, ovren_log_level_t level, const char* text) {
    static_cast<RecordingOwner*>(self)->lines.emplace_back(static_cast<int>(level), text);
  }
};
