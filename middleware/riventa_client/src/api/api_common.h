/* Shared helpers of the public calls: each logs its result under its own
 * public name, which is the name of the enclosing function. */
#ifndef OVREN_API_API_COMMON_H
#define OVREN_API_API_COMMON_H

#include <stdint.h>

#include "core/error_log.h"

/* Logs a non-zero error on the api (no line for a null api) and returns it. */
#define API_LOG(api, error) log_api_error((api), (error), __FILE__, __func__, __LINE__)
/* Logs on the device's api; a null device gives OVREN_ERROR_INVALID_PARAMETER
 * without a line. */
#define DEVICE_LOG(device, error) log_device_error((device), (error), __FILE__, __func__, __LINE__)

/* A subscribe and an unsubscribe call that bind one routing operation of the
 * core to one id, each logging the result under its own name. */
#define SUBSCRIPTION_PAIR(name, callback_type, route, id)                                                   \
  ovren_error_t ovren_##name##_subscribe(ovren_device_t* device, callback_type callback, void* user_data) { \
    return DEVICE_LOG(device, route##_subscribe(device, id, ovren_callback_cast(callback), user_data));     \
  }                                                                                                         \
  ovren_error_t ovren_##name##_unsubscribe(ovren_device_t* device) {                                        \
    return DEVICE_LOG(device, route##_unsubscribe(device, id));                                             \
  }

#ifdef __cplusplus
/* A count the runtime sent, cut to what a record holds (negative ones to 0). */
template <typename T>
inline T clamp_count(int32_t count, T capacity) {
  return count < 0 ? 0 : (static_cast<T>(count) > capacity ? capacity : static_cast<T>(count));
}
#endif

#endif
