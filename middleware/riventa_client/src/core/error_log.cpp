/*
 * Formats error results into log lines and passes the error code back, so that a caller can log
 * and return in one expression. The device logger finds the api and defers to the api logger,
 * which writes nothing for success.
 */
#include "core/error_log.h"

#include <stdio.h>
#include <string.h>

#include "logging/internal_log.h"

extern "C" {

const char* log_file_base_name(const char* path) {
  if (!path) return "";
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    // Both separators count on every platform. The result points into path itself, and a path
    // ending in a separator gives an empty string.
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

const char* log_error_string(ovren_error_t error) { return ovren_error_string(error); }

void log_format_error_line(char* text, size_t size, const char* file, int line, const char* name, uint32_t code,
                           const char* function) {
  if (!text || size == 0) return;
  // Null names are replaced because the format prints them as strings.
  snprintf(text, size, LOG_ERROR_LINE_FORMAT, log_file_base_name(file), line, name ? name : "",
           static_cast<unsigned>(code), function ? function : "");
  text[size - 1] = '\0';
}

ovren_error_t log_api_error_level(const void* api, ovren_error_t error, ovren_log_level_t level, const char* file,
                                  const char* function, int line) {
  if (error != OVREN_ERROR_NO_ERROR) {
    internal_logf(api, level, LOG_ERROR_LINE_FORMAT, log_file_base_name(file), line, log_error_string(error),
                  static_cast<unsigned>(error), function ? function : "");
  }
  return error;
}

ovren_error_t log_api_error(const void* api, ovren_error_t error, const char* file, const char* function, int line) {
  return log_api_error_level(api, error, OVREN_LOG_LEVEL_ERROR, file, function, line);
}

ovren_error_t log_device_error(const void* device, ovren_error_t error, const char* file, const char* function,
                               int line) {
  if (!device) return OVREN_ERROR_INVALID_PARAMETER;
  // Reads the record's first pointer without knowing its type, so the api pointer must stay the
  // first member.
  const void* api = *static_cast<const void* const*>(device);
  return log_api_error(api, error, file, function, line);
}

}  // extern "C"
