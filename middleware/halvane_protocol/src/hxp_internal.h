// What the codec's source files share besides the word helpers.
#pragma once

#include "hxp/hxp_codec.h"

namespace hxp_internal {

// Logs a failure as the codec does (level 0, "%s (%08x)", tag "HXP",
// FileName and Function) and returns the code.
hxp_error_t report(const logging_custom_log_t* log_context, hxp_error_t code, const char* file, const char* function,
                   int line);

// A usable log context has a log function; without one nothing is logged and
// every entry point refuses to run.
inline bool usable(const logging_custom_log_t* log_context) {
  return log_context != nullptr && log_context->log_func != nullptr;
}

}  // namespace hxp_internal

#define HXP_REPORT(log, code, function) ::hxp_internal::report((log), (code), __FILE_NAME__, (function), __LINE__)
