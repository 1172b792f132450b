/* The error loggers through which the public functions and the core return
 * their results. */
#ifndef OVREN_CORE_ERROR_LOG_H
#define OVREN_CORE_ERROR_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "logging/log_format.h"
#include "ovren/ovren_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The error line of the core's loggers: file base name, line, error name,
 * error value, function name. */
#define LOG_ERROR_LINE_FORMAT "%s(%i): error \"%s\" (%08x) in function \"%s\""
#define LOG_ERROR_LINE_SIZE 256

/* The text after the last '/' or '\\' of path ("" for null). */
const char* log_file_base_name(const char* path);

/* The error line in a buffer of its own (cut to size and terminated), for
 * logs that take lines of a bounded length. */
void log_format_error_line(char* text, size_t size, const char* file, int line, const char* name, uint32_t code,
                           const char* function);

/* ovren_error_string: the name used in log lines. */
const char* log_error_string(ovren_error_t error);

/* For a non-zero error writes through the api's log (an owner record, see
 * logging/internal_log.h), at level, the line
 * "FILE(LINE): error \"NAME\" (%08x) in function \"FUNCTION\"" with the base
 * name of file. Returns error unchanged; error 0 writes nothing. */
ovren_error_t log_api_error_level(const void* api, ovren_error_t error, ovren_log_level_t level, const char* file,
                                  const char* function, int line);

/* log_api_error_level at level 0. */
ovren_error_t log_api_error(const void* api, ovren_error_t error, const char* file, const char* function, int line);

/* A null device gives OVREN_ERROR_INVALID_PARAMETER without a line, whatever
 * error was passed; else log_api_error on the device's api (a device record
 * begins with its api pointer). */
ovren_error_t log_device_error(const void* device, ovren_error_t error, const char* file, const char* function,
                               int line);

#ifdef __cplusplus
}
#endif

#endif
