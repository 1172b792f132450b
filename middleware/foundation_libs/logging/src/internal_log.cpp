/*
 * Sends plain text to an owner record's log function and memory requests to its allocator.
 * Formatting tries a stack buffer first; a longer text is formatted again in memory from that
 * allocator, logged and freed. The receiver at the end works from a bare log record instead of an
 * owner.
 */
#include "logging/internal_log.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

const logging_owner_t* as_owner(const void* owner) { return static_cast<const logging_owner_t*>(owner); }

constexpr size_t kStackText = 256;

}  // namespace

extern "C" {

void internal_log(const void* owner, ovren_log_level_t level, const char* text) {
  const logging_owner_t* o = as_owner(owner);
  if (!o || !o->log.log_func || !text) return;
  o->log.log_func(o->log.log_context, level, text);
}

void internal_logf(const void* owner, ovren_log_level_t level, const char* format, ...) {
  if (!owner || !format) return;
  char text[kStackText];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy, which each return
  // path below has to end.
  va_copy(again, args);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // A length of 255 would still fit with its zero but takes the allocating path too; 254 is the
  // longest that avoids it.
  if (static_cast<size_t>(n) < kStackText - 1) {
    va_end(again);
    internal_log(owner, level, text);
    return;
  }
  auto* big = static_cast<char*>(custom_alloc_malloc(owner, static_cast<size_t>(n) + 1));
  if (!big) {
    va_end(again);
    internal_log(owner, level, text);  // already cut to 255 characters
    return;
  }
  int m = vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  if (m >= 0) internal_log(owner, level, big);
  custom_alloc_free(owner, big);
}

void* custom_alloc_malloc(const void* owner, size_t size) {
  const logging_owner_t* o = as_owner(owner);
  if (!o || !o->allocator.malloc_func) return nullptr;
  return o->allocator.malloc_func(o->allocator.mem_context, size);
}

void custom_alloc_free(const void* owner, void* pointer) {
  const logging_owner_t* o = as_owner(owner);
  if (!o || !o->allocator.free_func) return;
  o->allocator.free_func(o->allocator.mem_context, pointer);
}

void device_platmod_log_receiver(void* log_record, ovren_log_level_t level, const char* text) {
  const auto* record = static_cast<const ovren_custom_log_t*>(log_record);
  if (!record || !record->log_func) return;
  int32_t l = static_cast<int32_t>(level);
  // Trace, level 4, is not dropped: it is passed on as an error.
  if (l >= 1 && l <= 3) return;
  record->log_func(record->log_context, OVREN_LOG_LEVEL_ERROR, text);
}

}  // extern "C"
