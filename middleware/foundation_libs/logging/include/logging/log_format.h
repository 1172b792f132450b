/* Log levels, the allocator and log records handed down by creators, and the
 * structured log line. */
#ifndef LOGGING_LOG_FORMAT_H
#define LOGGING_LOG_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ovren_log_level_t
#ifdef __cplusplus
    : int32_t
#endif
{ OVREN_LOG_LEVEL_ERROR = 0,
  OVREN_LOG_LEVEL_WARNING = 1,
  OVREN_LOG_LEVEL_INFO = 2,
  OVREN_LOG_LEVEL_DEBUG = 3,
  OVREN_LOG_LEVEL_TRACE = 4 } ovren_log_level_t;

/* An allocator: malloc_func returns null when it cannot allocate. */
typedef struct ovren_custom_alloc_t {
  void* mem_context;
  void* (*malloc_func)(void* mem_context, size_t size);
  void (*free_func)(void* mem_context, void* pointer);
} ovren_custom_alloc_t;

/* A plain-text log: log_func receives each line with its level. */
typedef struct ovren_custom_log_t {
  void* log_context;
  void (*log_func)(void* log_context, ovren_log_level_t level, const char* text);
} ovren_custom_log_t;

/* The shape every owner record begins with (the device client's api object,
 * the legacy platform module's owners): internal_log, internal_logf and the
 * allocation helpers take any record that starts like this. */
typedef struct logging_owner_t {
  ovren_custom_alloc_t allocator;
  ovren_custom_log_t log;
} logging_owner_t;

#define LOGGING_MAX_TAG_COUNT 5
#define LOGGING_MAX_KVP_COUNT 32
#define LOGGING_LINE_SIZE 4096
#define LOGGING_TIME_SIZE 29

/* The tag list of a structured line. */
typedef struct tags {
  uint32_t count; /* 1 to LOGGING_MAX_TAG_COUNT */
  const char* tags[LOGGING_MAX_TAG_COUNT];
} tags;

/* One key-value pair, and a list of them. */
typedef struct logging_kvp {
  const char* key;
  const char* value;
} logging_kvp;

typedef struct logging_kvps {
  uint32_t count;
  logging_kvp pairs[LOGGING_MAX_KVP_COUNT];
} logging_kvps;

/* The structured log function: (level, the record's context, subsystem name,
 * message, tag list, key-value list). Texts are valid only during the call. */
typedef void (*logging_log_func)(ovren_log_level_t level, void* context, const char* subsystem, const char* message,
                                 const tags* tag_list, const logging_kvps* pairs);

/* The structured log record handed down by creators (the legacy tracker's and
 * the RVSP libraries' log records have this shape). A record without a
 * function logs nothing. */
typedef struct logging_custom_log_t {
  logging_log_func log_func;
  void* reserved; /* neither read nor written by the receiving library */
  const char* subsystem;
  void* context;
} logging_custom_log_t;

/* Receives one finished line. */
typedef void (*logging_line_sink)(const char* line, void* sink_context);

/* Writes the local time of time_us (microseconds since 1970 UTC) as
 * "YYYY-MM-DDTHH:MM:SS.mmm+hhmm" (28 characters and a zero) into buffer, or
 * "0000-00-00T00:00:00.000+0000" when the local time cannot be formed. */
void log_format_time(char* buffer, uint64_t time_us);

/* Writes Tags:["t1","t2",...] and returns its length; a null list, a count
 * outside 1 to 5 or a text that needs size characters or more writes nothing
 * and returns 0. */
size_t log_format_tags(char* buffer, size_t size, const tags* tag_list);

/* Writes key:"value" and returns its length; a null buffer, key or value, or
 * a text that does not fit with its zero, writes nothing and returns 0. */
size_t log_format_kvp(char* buffer, size_t size, const logging_kvp* pair);

/* Writes the body: "{", each pair with a following "," while it fits, the
 * tags, and "}" when something follows the "{" and it fits. A size below 3
 * writes nothing. Returns the length; the text is always terminated. */
size_t log_format_kvps(char* buffer, size_t size, const logging_kvps* pairs, const tags* tag_list);

/* Formats the whole line (time, level name, tag field of exactly ten
 * characters padded with '-', quoted message, body), at most 4095 characters,
 * and hands it to sink once. Nothing for a null sink or a level outside 0 to
 * 4. */
void log_format_line(logging_line_sink sink, ovren_log_level_t level, uint64_t time_us, const char* tag,
                     const char* message, const tags* tag_list, const logging_kvps* pairs, void* sink_context);

/* The level name: "ERROR", "WARN-", "INFO-", "DEBUG", "TRACE"; null outside
 * 0 to 4. */
const char* log_level_name(ovren_log_level_t level);

/* Sink context of log_line_without_time. */
typedef struct logging_line_target {
  const void* owner; /* a record that begins with logging_owner_t */
  uint32_t level;
} logging_line_target;

/* A logging_log_func whose context is an owner record: formats the line
 * without its time and passes it to internal_log at the given level (values
 * outside 0 to 4 become 0). */
void structured_log_receiver(ovren_log_level_t level, void* owner, const char* tag, const char* message,
                             const tags* tag_list, const logging_kvps* pairs);

/* Sink for log_format_line with a logging_line_target: a line of 30
 * characters or more loses its first 29 (the time and its blank), then goes to
 * internal_log. */
void log_line_without_time(const char* line, void* target);

/* Fills list with the texts that follow (ending with a null), at most five;
 * unused is not read. Returns list. */
tags* log_make_tags(tags* list, int unused, ...);

/* Formats the message (at most 1024 characters) and hands it, with the pairs
 * "FileName" = "file(line)" (when file is given; only the text after the
 * file's last '/' or '\\'), "Function" (when given) and
 * the caller's pairs (at most 32 in all), to the record's function. Nothing
 * when the record or its function is null. */
void log_structured(const logging_custom_log_t* record, ovren_log_level_t level, const tags* tag_list,
                    const logging_kvps* pairs, const char* file, const char* function, int line, const char* format,
                    ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 8, 9)))
#endif
    ;

/* For a non-zero code logs "name (%08x)" at level 0 through log_structured;
 * returns the code unchanged. */
int32_t log_error_code(const logging_custom_log_t* record, int32_t code, const char* code_name, const tags* tag_list,
                       const char* file, const char* function, int line);

#ifdef __cplusplus
}
#endif

#endif
