// The names and messages of the public error values, on their own so that
// the legacy platform module logs with them without the device core.
#include "ovren/ovren_errors.h"
#include "platform/text.h"

namespace {

// Pairs each public error value with its name for ovren_error_string. It holds the same twenty
// values in the same order as kMessages below. A new error value needs a row in both tables, since
// a value found in one and not in the other would get a proper text from one function and the
// "Undefined" text from the other.
const platform_name_t kNames[] = {
    PLATFORM_NAMED(OVREN_ERROR_NO_ERROR),
    PLATFORM_NAMED(OVREN_ERROR_INTERNAL),
    PLATFORM_NAMED(OVREN_ERROR_NOT_SUPPORTED),
    PLATFORM_NAMED(OVREN_ERROR_NOT_AVAILABLE),
    PLATFORM_NAMED(OVREN_ERROR_CONNECTION_FAILED),
    PLATFORM_NAMED(OVREN_ERROR_TIMED_OUT),
    PLATFORM_NAMED(OVREN_ERROR_ALLOCATION_FAILED),
    PLATFORM_NAMED(OVREN_ERROR_INVALID_PARAMETER),
    PLATFORM_NAMED(OVREN_ERROR_CALIBRATION_ALREADY_STARTED),
    PLATFORM_NAMED(OVREN_ERROR_CALIBRATION_NOT_STARTED),
    PLATFORM_NAMED(OVREN_ERROR_ALREADY_SUBSCRIBED),
    PLATFORM_NAMED(OVREN_ERROR_NOT_SUBSCRIBED),
    PLATFORM_NAMED(OVREN_ERROR_OPERATION_FAILED),
    PLATFORM_NAMED(OVREN_ERROR_CONFLICTING_API_INSTANCES),
    PLATFORM_NAMED(OVREN_ERROR_CALIBRATION_BUSY),
    PLATFORM_NAMED(OVREN_ERROR_CALLBACK_IN_PROGRESS),
    PLATFORM_NAMED(OVREN_ERROR_TOO_MANY_SUBSCRIBERS),
    PLATFORM_NAMED(OVREN_ERROR_CONNECTION_FAILED_DRIVER),
    PLATFORM_NAMED(OVREN_ERROR_UNAUTHORIZED),
    PLATFORM_NAMED(OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS),
};

// The sentences for people, as opposed to the identifiers in kNames. The "API usage error:" prefix
// marks mistakes in how the caller used the api, such as a second start of a calibration, while
// faults of the device or the connection go without it.
const platform_name_t kMessages[] = {
    {OVREN_ERROR_NO_ERROR, "No error."},
    {OVREN_ERROR_INTERNAL, "Internal error. Not recoverable. Please contact support."},
    {OVREN_ERROR_NOT_SUPPORTED, "Attempt to use a feature which is not supported."},
    {OVREN_ERROR_NOT_AVAILABLE, "No device is available."},
    {OVREN_ERROR_CONNECTION_FAILED, "Connection to the eye tracker was lost or could not be established."},
    {OVREN_ERROR_TIMED_OUT, "The wait timed out after the specified time period."},
    {OVREN_ERROR_ALLOCATION_FAILED, "Memory could not be allocated."},
    {OVREN_ERROR_INVALID_PARAMETER, "API usage error: Invalid parameter."},
    {OVREN_ERROR_CALIBRATION_ALREADY_STARTED, "API usage error: Calibration already started."},
    {OVREN_ERROR_CALIBRATION_NOT_STARTED, "API usage error: Calibration not started."},
    {OVREN_ERROR_ALREADY_SUBSCRIBED, "API usage error: Already subscribed."},
    {OVREN_ERROR_NOT_SUBSCRIBED, "API usage error: Not subscribed."},
    {OVREN_ERROR_OPERATION_FAILED, "Operation failed."},
    {OVREN_ERROR_CONFLICTING_API_INSTANCES, "API usage error: Conflicting API instances."},
    {OVREN_ERROR_CALIBRATION_BUSY, "Another client is currently calibrating the device."},
    {OVREN_ERROR_CALLBACK_IN_PROGRESS, "API usage error: An API function was called from within an API callback."},
    {OVREN_ERROR_TOO_MANY_SUBSCRIBERS, "Too many subscribers for requested stream."},
    {OVREN_ERROR_CONNECTION_FAILED_DRIVER, "A connection failure occurred in the halvane driver."},
    {OVREN_ERROR_UNAUTHORIZED, "The caller does not have the rights required for the requested operation."},
    {OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS, "Tracker firmware upgrade is in progress."},
};

}  // namespace

extern "C" {

// Looks the value up in kNames, which is given as a template argument and so must stay an array
// with static storage.
const char* ovren_error_string(ovren_error_t error) {
  // The cast gives the fallback format the unsigned 32-bit value that %x takes, so an unlisted
  // value of 300 reads "Undefined ovren error (0x12c)."
  return platform_name_or_fallback<kNames>(static_cast<uint32_t>(error), "Undefined ovren error (0x%x).");
}

// Same lookup as ovren_error_string but over kMessages, with a fallback that also keeps the number
// in the text.
const char* ovren_error_message(ovren_error_t error) {
  // An unlisted value of 300 gives "Undefined error (0x12c). Please contact support."
  return platform_name_or_fallback<kMessages>(static_cast<uint32_t>(error),
                                              "Undefined error (0x%x). Please contact support.");
}

}  // extern "C"
