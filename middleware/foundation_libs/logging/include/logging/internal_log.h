/* Plain-text logging and allocation through an owner record (any record that
 * begins with logging_owner_t: the allocator, then the log). */
#ifndef LOGGING_INTERNAL_LOG_H
#define LOGGING_INTERNAL_LOG_H

#include <stddef.h>

#include "logging/log_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hands text to the owner's log function with its log context; nothing when
 * the owner or its function is null. */
void internal_log(const void* owner, ovren_log_level_t level, const char* text);

/* Formats printf-style and hands the text to internal_log. Texts of up to 254
 * characters cost no allocation; longer ones are formatted in memory from the
 * owner's allocator, or cut to 255 characters when that fails. A formatting
 * error logs nothing; a null owner makes it a no-op. */
void internal_logf(const void* owner, ovren_log_level_t level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Allocate and free through the owner's allocator (null for a null owner or
 * a missing function). */
void* custom_alloc_malloc(const void* owner, size_t size);
void custom_alloc_free(const void* owner, void* pointer);

/* A log function (ovren_custom_log_t form) whose context is an
 * ovren_custom_log_t: passes errors on, at level 0, to that record; levels 1
 * to 3 are dropped; level 0 and any value outside 0 to 3 arrive at level 0.
 * Nothing when the record or its function is null. */
void device_platmod_log_receiver(void* log_record, ovren_log_level_t level, const char* text);

#ifdef __cplusplus
}
#endif

#endif
