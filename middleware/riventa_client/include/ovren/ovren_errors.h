/* The results of every public ovren_ function, with their names and
 * messages. */
#ifndef OVREN_OVREN_ERRORS_H
#define OVREN_OVREN_ERRORS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ovren_error_t
#ifdef __cplusplus
    : int32_t
#endif
{ OVREN_ERROR_NO_ERROR = 0,
  OVREN_ERROR_INTERNAL = 1,
  OVREN_ERROR_NOT_SUPPORTED = 3,
  OVREN_ERROR_NOT_AVAILABLE = 4,
  OVREN_ERROR_CONNECTION_FAILED = 5,
  OVREN_ERROR_TIMED_OUT = 6,
  OVREN_ERROR_ALLOCATION_FAILED = 7,
  OVREN_ERROR_INVALID_PARAMETER = 8,
  OVREN_ERROR_CALIBRATION_ALREADY_STARTED = 9,
  OVREN_ERROR_CALIBRATION_NOT_STARTED = 10,
  OVREN_ERROR_ALREADY_SUBSCRIBED = 11,
  OVREN_ERROR_NOT_SUBSCRIBED = 12,
  OVREN_ERROR_OPERATION_FAILED = 13,
  OVREN_ERROR_CONFLICTING_API_INSTANCES = 14,
  OVREN_ERROR_CALIBRATION_BUSY = 15,
  OVREN_ERROR_CALLBACK_IN_PROGRESS = 16,
  OVREN_ERROR_TOO_MANY_SUBSCRIBERS = 17,
  OVREN_ERROR_CONNECTION_FAILED_DRIVER = 18,
  OVREN_ERROR_UNAUTHORIZED = 19,
  OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS = 20 } ovren_error_t;

/* The value's name, e.g. "OVREN_ERROR_TIMED_OUT". Other values (2 among them)
 * give "Undefined ovren error (0x%x).", formatted into a buffer of the calling
 * thread that stays valid until that thread's next call with such a value. */
const char* ovren_error_string(ovren_error_t error);

/* A one-sentence message for the value. Other values give "Undefined error
 * (0x%x). Please contact support.", in a per-thread buffer as above. */
const char* ovren_error_message(ovren_error_t error);

#ifdef __cplusplus
}
#endif

#endif
