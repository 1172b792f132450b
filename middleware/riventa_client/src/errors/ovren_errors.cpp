// The names and messages of the public error values, on their own so that
// the legacy platform module logs with them without the device core.
#include <stdio.h>

#include "ovren/ovren_errors.h"

namespace {

struct error_text {
  const char* name;
  const char* message;
};

// Indexed by value; value 2 is unused and has no texts.
const error_text kTexts[] = {
    {"OVREN_ERROR_NO_ERROR", "No error."},
    {"OVREN_ERROR_INTERNAL", "Internal error. Not recoverable. Please contact support."},
    {nullptr, nullptr},
    {"OVREN_ERROR_NOT_SUPPORTED", "Attempt to use a feature which is not supported."},
    {"OVREN_ERROR_NOT_AVAILABLE", "No device is available."},
    {"OVREN_ERROR_CONNECTION_FAILED", "Connection to the eye tracker was lost or could not be established."},
    {"OVREN_ERROR_TIMED_OUT", "The wait timed out after the specified time period."},
    {"OVREN_ERROR_ALLOCATION_FAILED", "Memory could not be allocated."},
    {"OVREN_ERROR_INVALID_PARAMETER", "API usage error: Invalid parameter."},
    {"OVREN_ERROR_CALIBRATION_ALREADY_STARTED", "API usage error: Calibration already started."},
    {"OVREN_ERROR_CALIBRATION_NOT_STARTED", "API usage error: Calibration not started."},
    {"OVREN_ERROR_ALREADY_SUBSCRIBED", "API usage error: Already subscribed."},
    {"OVREN_ERROR_NOT_SUBSCRIBED", "API usage error: Not subscribed."},
    {"OVREN_ERROR_OPERATION_FAILED", "Operation failed."},
    {"OVREN_ERROR_CONFLICTING_API_INSTANCES", "API usage error: Conflicting API instances."},
    {"OVREN_ERROR_CALIBRATION_BUSY", "Another client is currently calibrating the device."},
    {"OVREN_ERROR_CALLBACK_IN_PROGRESS", "API usage error: An API function was called from within an API callback."},
    {"OVREN_ERROR_TOO_MANY_SUBSCRIBERS", "Too many subscribers for requested stream."},
    {"OVREN_ERROR_CONNECTION_FAILED_DRIVER", "A connection failure occurred in the halvane driver."},
    {"OVREN_ERROR_UNAUTHORIZED", "The caller does not have the rights required for the requested operation."},
    {"OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS", "Tracker firmware upgrade is in progress."},
};

const error_text* find(ovren_error_t error) {
  int32_t v = static_cast<int32_t>(error);
  if (v < 0 || static_cast<size_t>(v) >= sizeof kTexts / sizeof kTexts[0] || !kTexts[v].name) return nullptr;
  return &kTexts[v];
}

}  // namespace

extern "C" {

const char* ovren_error_string(ovren_error_t error) {
  if (const error_text* t = find(error)) return t->name;
  static thread_local char fallback[64];
  snprintf(fallback, sizeof fallback, "Undefined ovren error (0x%x).", static_cast<unsigned>(error));
  fallback[sizeof fallback - 1] = '\0';
  return fallback;
}

const char* ovren_error_message(ovren_error_t error) {
  if (const error_text* t = find(error)) return t->message;
  static thread_local char fallback[64];
  snprintf(fallback, sizeof fallback, "Undefined error (0x%x). Please contact support.", static_cast<unsigned>(error));
  fallback[sizeof fallback - 1] = '\0';
  return fallback;
}

}  // extern "C"
