// Names of the module's results.
#include <stdio.h>

#include "platmod.h"

extern "C" const char* platmod_error_string(platmod_error_t error) {
  switch (error) {
    case PLATMOD_ERROR_NO_ERROR: return "PLATMOD_ERROR_NO_ERROR";
    case PLATMOD_ERROR_INTERNAL: return "PLATMOD_ERROR_INTERNAL";
    case PLATMOD_ERROR_INVALID_PARAMETER: return "PLATMOD_ERROR_INVALID_PARAMETER";
    case PLATMOD_ERROR_NOT_SUPPORTED: return "PLATMOD_ERROR_NOT_SUPPORTED";
    case PLATMOD_ERROR_NOT_AVAILABLE: return "PLATMOD_ERROR_NOT_AVAILABLE";
    case PLATMOD_ERROR_ALREADY_SUBSCRIBED: return "PLATMOD_ERROR_ALREADY_SUBSCRIBED";
    case PLATMOD_ERROR_NOT_SUBSCRIBED: return "PLATMOD_ERROR_NOT_SUBSCRIBED";
    case PLATMOD_ERROR_CONNECTION_FAILED: return "PLATMOD_ERROR_CONNECTION_FAILED";
    case PLATMOD_ERROR_CALIBRATION_IN_PROGRESS: return "PLATMOD_ERROR_CALIBRATION_IN_PROGRESS";
    case PLATMOD_ERROR_CALIBRATION_NOT_STARTED: return "PLATMOD_ERROR_CALIBRATION_NOT_STARTED";
    case PLATMOD_ERROR_OPERATION_FAILED: return "PLATMOD_ERROR_OPERATION_FAILED";
    case PLATMOD_ERROR_UNAUTHORIZED: return "PLATMOD_ERROR_UNAUTHORIZED";
  }
  // Per thread, so that two threads naming unknown values do not mix texts.
  static thread_local char text[64];
  snprintf(text, sizeof text, "Undefined platmod error (0x%x).", static_cast<unsigned>(error));
  return text;
}

extern "C" int32_t platmod_get_api_version(void) { return PLATMOD_API_VERSION; }
