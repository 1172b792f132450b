// What the HXP client needs of the operating system: the executable's
// directory and file name as UTF-16LE text, the process id and the listing of
// local runtimes.
#ifndef HXP_CLIENT_SRC_PLATFORM_SPECIFIC_H
#define HXP_CLIENT_SRC_PLATFORM_SPECIFIC_H

#include <stddef.h>
#include <stdint.h>

#include "hxp/hxp_enums.h"
#include "logging/log_format.h"

namespace hxp_client {

// The longest executable path taken, in UTF-16 units with the terminator.
constexpr size_t kExecutablePathUnits = 260;

// Splits a path (UTF-8, '/' or '\' as separators, an optional drive "X:"
// dropped) into its directory with the trailing separator and its file name
// without the extension, each written as UTF-16LE with a terminating zero unit
// into a buffer of the given byte capacity. Lengths are in bytes without the
// terminator. False when the path is empty or longer than the path limit, or
// a part does not fit its buffer with its terminator.
bool split_executable_path(const char* path, void* file_name, size_t file_name_capacity, uint64_t* file_name_length,
                           void* directory, size_t directory_capacity, uint64_t* directory_length);

// The same for the running executable.
bool platform_get_executable_name(void* file_name, size_t file_name_capacity, uint64_t* file_name_length,
                                  void* directory, size_t directory_capacity, uint64_t* directory_length);

uint32_t platform_get_process_id();

typedef void (*device_receiver_t)(const char* url, void* user);

// Reports every pipe whose name begins with "OVRENHXP-" (any case) as
// "ovren-hxp://" and the rest of the name. HXP_ERROR_NO_ERROR also when there
// is no listing; HXP_ERROR_INTERNAL (reported) for a name too long for a URL.
hxp_error_t platform_enumerate_devices(const logging_custom_log_t* log, device_receiver_t receiver, void* user);

// The error reports: one line at level 0 for a non-zero code, which is
// returned unchanged. Tags "HXP", "hxp-client" and "hxp" by site.
uint32_t report(const logging_custom_log_t* log, uint32_t code, const char* file, const char* function, int line);
uint32_t report_codec(const logging_custom_log_t* log, const char* tag, uint32_t code, const char* file,
                      const char* function, int line);

}  // namespace hxp_client

#endif
