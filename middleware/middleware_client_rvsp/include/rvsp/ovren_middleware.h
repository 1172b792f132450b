/* The middleware client: display information and usage statistics from the
 * local services process. */
#ifndef RVSP_OVREN_MIDDLEWARE_H
#define RVSP_OVREN_MIDDLEWARE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ovren_middleware_error_t {
  OVREN_MIDDLEWARE_ERROR_NO_ERROR = 0,
  OVREN_MIDDLEWARE_ERROR_INTERNAL = 1,
  OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE = 2,
  OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED = 3,
  OVREN_MIDDLEWARE_ERROR_TIMED_OUT = 4,
  OVREN_MIDDLEWARE_ERROR_ALLOCATION_FAILED = 5,
  OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER = 6,
  OVREN_MIDDLEWARE_ERROR_CALLBACK_IN_PROGRESS = 7,
  OVREN_MIDDLEWARE_ERROR_OPERATION_FAILED = 8,
  OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED = 9,
  OVREN_MIDDLEWARE_ERROR_NOT_SUBSCRIBED = 10,
  OVREN_MIDDLEWARE_ERROR_ALREADY_SUBSCRIBED = 11,
  OVREN_MIDDLEWARE_ERROR_TOO_MANY_SUBSCRIBERS = 12
} ovren_middleware_error_t;

typedef struct ovren_middleware_api_t ovren_middleware_api_t;

/* Both functions are required when the record is given. */
typedef struct ovren_middleware_custom_alloc_t {
  void* user;
  void* (*malloc_func)(void* user, size_t size);
  void (*free_func)(void* user, void* block);
} ovren_middleware_custom_alloc_t;

/* level: 0 error, 1 warning, 2 information, 3 debug, 4 trace; text is one
 * complete, zero-terminated line. */
typedef struct ovren_middleware_custom_log_t {
  void* user;
  void (*log_func)(void* user, int32_t level, const char* text);
} ovren_middleware_custom_log_t;

typedef struct ovren_middleware_version_t {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
  uint32_t build;
} ovren_middleware_version_t;

#define OVREN_MIDDLEWARE_DISPLAY_NAME_SIZE 64
#define OVREN_MIDDLEWARE_STATISTICS_TEXT_SIZE 256

/* Written only on success. */
typedef struct ovren_middleware_display_info_t {
  char display_device_name[OVREN_MIDDLEWARE_DISPLAY_NAME_SIZE]; /* the display adapter's device name */
  uint32_t width_mm;
  uint32_t height_mm;
} ovren_middleware_display_info_t;

typedef struct ovren_middleware_statistics_t {
  char name[OVREN_MIDDLEWARE_STATISTICS_TEXT_SIZE];
  char value[OVREN_MIDDLEWARE_STATISTICS_TEXT_SIZE];
} ovren_middleware_statistics_t;

/* allocator and log may be null. Connects to the local services process
 * (OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED when it cannot be reached). */
ovren_middleware_error_t ovren_middleware_api_create(const ovren_middleware_custom_alloc_t* allocator,
                                                     const ovren_middleware_custom_log_t* log,
                                                     ovren_middleware_api_t** api);
ovren_middleware_error_t ovren_middleware_api_destroy(ovren_middleware_api_t* api);

ovren_middleware_error_t ovren_middleware_send_statistics(ovren_middleware_api_t* api,
                                                          const ovren_middleware_statistics_t* statistics);

/* device_url: the device whose display is asked for (may be null). */
ovren_middleware_error_t ovren_middleware_get_display_info(ovren_middleware_api_t* api, const char* device_url,
                                                           ovren_middleware_display_info_t* display_info);

ovren_middleware_error_t ovren_middleware_get_api_version(ovren_middleware_version_t* version);

/* The value's name, e.g. "OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED". */
const char* ovren_middleware_error_string(ovren_middleware_error_t error);

#ifdef __cplusplus
}
#endif

#endif
