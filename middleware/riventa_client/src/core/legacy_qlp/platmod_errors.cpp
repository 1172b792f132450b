// Names of the module's results, on their own so that the service's tests
// name them through the module while standing in for the rest of it.
#include "platform/text.h"
#include "platmod.h"

extern "C" const char* platmod_error_string(platmod_error_t error) {
  static const platform_name_t kNames[] = {
      PLATFORM_NAMED(PLATMOD_ERROR_NO_ERROR),
      PLATFORM_NAMED(PLATMOD_ERROR_INTERNAL),
      PLATFORM_NAMED(PLATMOD_ERROR_INVALID_PARAMETER),
      PLATFORM_NAMED(PLATMOD_ERROR_NOT_SUPPORTED),
      PLATFORM_NAMED(PLATMOD_ERROR_NOT_AVAILABLE),
      PLATFORM_NAMED(PLATMOD_ERROR_ALREADY_SUBSCRIBED),
      PLATFORM_NAMED(PLATMOD_ERROR_NOT_SUBSCRIBED),
      PLATFORM_NAMED(PLATMOD_ERROR_CONNECTION_FAILED),
      PLATFORM_NAMED(PLATMOD_ERROR_CALIBRATION_IN_PROGRESS),
      PLATFORM_NAMED(PLATMOD_ERROR_CALIBRATION_NOT_STARTED),
      PLATFORM_NAMED(PLATMOD_ERROR_OPERATION_FAILED),
      PLATFORM_NAMED(PLATMOD_ERROR_UNAUTHORIZED),
  };
  return platform_name_or_fallback<kNames>(static_cast<uint32_t>(error), "Undefined platmod error (0x%x).");
}
