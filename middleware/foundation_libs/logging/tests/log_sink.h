// An owner record whose log keeps every line, with the failing test
// allocator.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "logging/internal_log.h"
#include "testsupport/failing_allocator.h"

struct RecordingOwner {
  logging_owner_t owner{};
  std::vector<std::pair<int, std::string>> lines;
  testsupport::FailingAllocator heap;

  RecordingOwner() {
    owner.allocator = heap.record<ovren_custom_alloc_t>();
    owner.log = {this, &RecordingOwner::log};
  }
  static void log(void* self, ovren_log_level_t level, const char* text) {
    static_cast<RecordingOwner*>(self)->lines.emplace_back(static_cast<int>(level), text);
  }
};
