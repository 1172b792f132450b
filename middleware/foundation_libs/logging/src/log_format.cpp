/*
 * Turns log records into text lines and hands them to a sink. log_structured formats the message,
 * puts file and function pairs ahead of the caller's and calls the record's log_func;
 * structured_log_receiver has the parameters of such a function, builds a line with
 * log_format_line and forwards it without its time to internal_log. The piece formatters write
 * into the caller's buffer and return the length, 0 when a piece does not fit. Lines and messages
 * live in stack buffers, so a receiver that keeps them has to copy.
 */
#include "logging/log_format.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "logging/internal_log.h"
#include "platform/clock.h"

namespace {

// As long as a real time, 28 characters and the zero, so that cutting a line at LOGGING_TIME_SIZE
// works for both.
const char kNoTime[] = "0000-00-00T00:00:00.000+0000";
constexpr size_t kTagField = 10;
constexpr size_t kMessageSize = 1025;
constexpr size_t kFileNameSize = 1024;

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

extern "C" {

const char* log_level_name(ovren_log_level_t level) {
  static const char* const names[] = {"ERROR", "WARN-", "INFO-", "DEBUG", "TRACE"};
  int32_t i = static_cast<int32_t>(level);
  // The null result is what makes log_format_line drop a line of unknown level.
  return i >= 0 && i <= 4 ? names[i] : nullptr;
}

// buffer must hold LOGGING_TIME_SIZE bytes. 1614834367089123 splits into 1614834367 seconds and 89
// ms; the microseconds are cut, not rounded.
void log_format_time(char* buffer, uint64_t time_us) {
  if (!buffer) return;
  platform_local_time_t t{};
  int64_t seconds = static_cast<int64_t>(time_us / 1000000u);
  unsigned ms = static_cast<unsigned>((time_us % 1000000u) / 1000u);
  if (platform_local_time(seconds, &t) != 0 || t.year < 0 || t.year > 9999) {
    memcpy(buffer, kNoTime, sizeof kNoTime);
    return;
  }
  int offset = t.utc_offset_minutes;
  // The sign is taken before the division: -30 minutes has 0 hours and would lose it. -300 gives
  // "-0500".
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[96];
  int n = snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03u%c%02d%02d", t.year, t.month, t.day, t.hour,
                   t.minute, t.second, ms, sign, (offset / 60) % 100, offset % 60);
  // A field wider than its format changes the length; the fixed text then keeps the columns.
  if (n != LOGGING_TIME_SIZE - 1) {
    memcpy(buffer, kNoTime, sizeof kNoTime);
    return;
  }
  memcpy(buffer, text, LOGGING_TIME_SIZE);
}

size_t log_format_tags(char* buffer, size_t size, const tags* tag_list) {
  if (!buffer || !tag_list || tag_list->count < 1 || tag_list->count > LOGGING_MAX_TAG_COUNT) return 0;
  // Measured first, so the list is written whole or not at all and no snprintf below is cut. One
  // tag "a" needs 7 + 1 + 2 = 10 characters and one byte more.
  size_t need = strlen("Tags:[]");
  for (uint32_t i = 0; i < tag_list->count; ++i) need += strlen(text_or_empty(tag_list->tags[i])) + 2 + (i ? 1 : 0);
  if (need >= size) return 0;
  size_t pos = static_cast<size_t>(snprintf(buffer, size, "Tags:[\"%s\"", text_or_empty(tag_list->tags[0])));
  for (uint32_t i = 1; i < tag_list->count; ++i) {
    pos += static_cast<size_t>(snprintf(buffer + pos, size - pos, ",\"%s\"", text_or_empty(tag_list->tags[i])));
  }
  buffer[pos++] = ']';
  buffer[pos] = '\0';
  return pos;
}

size_t log_format_kvp(char* buffer, size_t size, const logging_kvp* pair) {
  if (!buffer || !pair || !pair->key || !pair->value) return 0;
  size_t need = strlen(pair->key) + strlen(pair->value) + 3;
  if (need >= size) return 0;
  return static_cast<size_t>(snprintf(buffer, size, "%s:\"%s\"", pair->key, pair->value));
}

// Joins the pairs and then the tags inside braces. Each pair brings its comma, which stays when no
// tags follow; with nothing to write the result is a lone "{".
size_t log_format_kvps(char* buffer, size_t size, const logging_kvps* pairs, const tags* tag_list) {
  if (!buffer || size < 3) return 0;
  size_t pos = 0;
  buffer[pos++] = '{';
  buffer[pos] = '\0';
  if (pairs) {
    uint32_t count = pairs->count < LOGGING_MAX_KVP_COUNT ? pairs->count : LOGGING_MAX_KVP_COUNT;
    for (uint32_t i = 0; i < count; ++i) {
      // Keep room for the comma and the terminating zero.
      if (size - pos < 2) break;
      size_t n = log_format_kvp(buffer + pos, size - pos - 1, &pairs->pairs[i]);
      // A pair that is incomplete or too long is skipped; a shorter one after it may still fit.
      if (n == 0) continue;
      pos += n;
      buffer[pos++] = ',';
      buffer[pos] = '\0';
    }
  }
  pos += log_format_tags(buffer + pos, size - pos, tag_list);
  if (pos > 1 && pos + 1 < size) {
    buffer[pos++] = '}';
    buffer[pos] = '\0';
  }
  return pos;
}

void log_format_line(logging_line_sink sink, ovren_log_level_t level, uint64_t time_us, const char* tag,
                     const char* message, const tags* tag_list, const logging_kvps* pairs, void* sink_context) {
  const char* level_name = log_level_name(level);
  if (!sink || !level_name) return;
  char time_text[LOGGING_TIME_SIZE];
  log_format_time(time_text, time_us);
  char tag_field[kTagField + 1];
  size_t tag_len = tag ? strnlen(tag, kTagField) : 0;
  // A null tag copies 0 bytes from "", since memcpy must not get a null pointer. "RVC" becomes
  // "RVC-------".
  memcpy(tag_field, tag ? tag : "", tag_len);
  memset(tag_field + tag_len, '-', kTagField - tag_len);
  tag_field[kTagField] = '\0';

  char line[LOGGING_LINE_SIZE];
  int head =
      snprintf(line, sizeof line, "%s %s [%s] \"%s\" ", time_text, level_name, tag_field, text_or_empty(message));
  if (head <= 0) return;
  // snprintf returns the uncut length. For a message longer than the line the clamp leaves size 0,
  // and log_format_kvps writes nothing.
  size_t head_len = static_cast<size_t>(head) < sizeof line - 1 ? static_cast<size_t>(head) : sizeof line - 1;
  log_format_kvps(line + head_len, sizeof line - 1 - head_len, pairs, tag_list);
  line[sizeof line - 1] = '\0';
  sink(line, sink_context);
}

void log_line_without_time(const char* line, void* target) {
  if (!line || !target) return;
  const auto* t = static_cast<const logging_line_target*>(target);
  const size_t cut = LOGGING_TIME_SIZE;  // the time and the blank after it
  // A line of 29 characters or fewer is passed whole; of 30, the last one is left.
  const char* rest = strnlen(line, cut + 1) > cut ? line + cut : line;
  internal_log(t->owner, static_cast<ovren_log_level_t>(t->level), rest);
}

void structured_log_receiver(ovren_log_level_t level, void* owner, const char* tag, const char* message,
                             const tags* tag_list, const logging_kvps* pairs) {
  int32_t l = static_cast<int32_t>(level);
  // The 0 for an unknown level never reaches the owner, because log_format_line drops that line.
  logging_line_target target{owner, static_cast<uint32_t>(l >= 0 && l <= 4 ? l : 0)};
  log_format_line(log_line_without_time, level, 0, tag, message, tag_list, pairs, &target);
}

// The texts must end with a null pointer. Only their pointers are stored, so they must outlive the
// list; those past LOGGING_MAX_TAG_COUNT are read and dropped.
tags* log_make_tags(tags* list, int unused, ...) {
  if (!list) return list;
  list->count = 0;
  va_list args;
  va_start(args, unused);
  for (;;) {
    const char* text = va_arg(args, const char*);
    if (!text) break;
    if (list->count < LOGGING_MAX_TAG_COUNT) list->tags[list->count++] = text;
  }
  va_end(args);
  for (uint32_t i = list->count; i < LOGGING_MAX_TAG_COUNT; ++i) list->tags[i] = nullptr;
  return list;
}

void log_structured(const logging_custom_log_t* record, ovren_log_level_t level, const tags* tag_list,
                    const logging_kvps* pairs, const char* file, const char* function, int line, const char* format,
                    ...) {
  if (!record || !record->log_func) return;
  char message[kMessageSize];
  message[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  message[sizeof message - 1] = '\0';

  // Declared outside the block below because the list points into it until log_func returns.
  char file_line[kFileNameSize];
  logging_kvps list{};
  if (file) {
    // Only the base name: the text after the last separator of either kind.
    const char* base = file;
    for (const char* c = file; *c; ++c) {
      if (*c == '/' || *c == '\\') base = c + 1;
    }
    snprintf(file_line, sizeof file_line, "%s(%i)", base, line);
    list.pairs[list.count++] = {"FileName", file_line};
  }
  if (function) list.pairs[list.count++] = {"Function", function};
  if (pairs) {
    // The caller's pairs come last, so they are the ones lost when the list is full.
    for (uint32_t i = 0; i < pairs->count && i < LOGGING_MAX_KVP_COUNT && list.count < LOGGING_MAX_KVP_COUNT; ++i) {
      list.pairs[list.count++] = pairs->pairs[i];
    }
  }
  record->log_func(level, record->context, record->subsystem, message, tag_list, &list);
}

// Returns code unchanged, so a call can wrap a return value. Code 6 is logged as "(00000006)".
int32_t log_error_code(const logging_custom_log_t* record, int32_t code, const char* code_name, const tags* tag_list,
                       const char* file, const char* function, int line) {
  if (code != 0) {
    log_structured(record, OVREN_LOG_LEVEL_ERROR, tag_list, nullptr, file, function, line, "%s (%08x)",
                   text_or_empty(code_name), static_cast<unsigned>(code));
  }
  return code;
}

}  // extern "C"
