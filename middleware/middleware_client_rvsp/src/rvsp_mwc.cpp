// The middleware API: owns the allocator and the log route of the middleware
// and one long-lived services connection.
#include <string.h>

#include "logging/log_format.h"
#include "rvsp/ovren_middleware.h"
#include "rvsp_services.h"
#include "sif/sif.h"

// The record behind the public handle. Its own address is the context of services_log, so it must
// stay in place and outlive the services object that logs through it.
struct ovren_middleware_api_t {
  ovren_middleware_custom_log_t user_log;
  rvsp_custom_log_t services_log;
  ovren_middleware_custom_alloc_t allocator;
  rvsp_services_t* services;
};

namespace {

constexpr const char kComponent[] = "MWC-RVSP";

// Stands in when the caller gives no log, so that log_func is never null and the sink can call it
// unchecked.
void mwc_default_log(void*, int32_t, const char*) {}

// The line formatter passes its sink just the text and one user pointer, so the level travels here
// beside the API object.
struct log_target {
  ovren_middleware_api_t* api;
  int32_t level;
};

void mwc_log_sink(const char* line, void* user) {
  auto* target = static_cast<log_target*>(user);
  target->api->user_log.log_func(target->api->user_log.user, target->level, line);
}

// Route of a log entry: the services log calls this with the API object as context, the formatter
// builds one line, and mwc_log_sink hands that line to the user's function.
void mwc_log_receiver(ovren_log_level_t level, void* context, const char* subsystem, const char* message,
                      const tags* tag_list, const logging_kvps* pairs) {
  log_target target{static_cast<ovren_middleware_api_t*>(context),
                    level >= OVREN_LOG_LEVEL_ERROR && level <= OVREN_LOG_LEVEL_TRACE ? level : 0};
  // Levels outside 0 to 4 are dropped by the line formatter.
  log_format_line(mwc_log_sink, level, sif_system_time_us(nullptr), subsystem, message, tag_list, pairs, &target);
}

#define MWC_LOG(api, error) MWC_LOG_ERROR(&(api)->services_log, (error))

// The two allocator records hold the same three values but are separate types, so they are copied
// field by field.
rvsp_allocator_t services_allocator(const ovren_middleware_custom_alloc_t& allocator) {
  return rvsp_allocator_t{allocator.user, allocator.malloc_func, allocator.free_func};
}

}  // namespace

extern "C" {

// On success the caller owns *api and must destroy it; on failure *api is left unwritten. The
// parameter failures and a failed allocation are returned without a log line, since the log route
// exists only once the object does.
ovren_middleware_error_t ovren_middleware_api_create(const ovren_middleware_custom_alloc_t* allocator,
                                                     const ovren_middleware_custom_log_t* log,
                                                     ovren_middleware_api_t** api) {
  if (api == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  if (allocator != nullptr && (allocator->malloc_func == nullptr || allocator->free_func == nullptr)) {
    return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  }
  if (log != nullptr && log->log_func == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;

  // Copied by value, so the caller's record need not outlive this call.
  const ovren_middleware_custom_alloc_t alloc =
      allocator != nullptr ? *allocator : ovren_middleware_custom_alloc_t{nullptr, sif_heap_malloc, sif_heap_free};
  auto* object = static_cast<ovren_middleware_api_t*>(alloc.malloc_func(alloc.user, sizeof(ovren_middleware_api_t)));
  if (object == nullptr) return OVREN_MIDDLEWARE_ERROR_ALLOCATION_FAILED;
  // Leaves services null, which lets the destroy call below work even when no services object was
  // created.
  memset(object, 0, sizeof(*object));
  object->user_log = log != nullptr ? *log : ovren_middleware_custom_log_t{nullptr, mwc_default_log};
  object->allocator = alloc;
  object->services_log = rvsp_custom_log_t{mwc_log_receiver, nullptr, kComponent, object};

  const rvsp_custom_log_t services_log = object->services_log;
  const rvsp_allocator_t services_alloc = services_allocator(object->allocator);
  const ovren_middleware_error_t result =
      rvsp_services_create(&services_log, &services_alloc, nullptr, &object->services);
  if (result != OVREN_MIDDLEWARE_ERROR_NO_ERROR) {
    // Must come before the destroy, because the log route lives inside the object.
    MWC_LOG(object, result);
    ovren_middleware_api_destroy(object);
    return result;
  }
  *api = object;
  return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
}

// Ends the connection first, while the object that its log route points to still exists, and then
// frees the object.
ovren_middleware_error_t ovren_middleware_api_destroy(ovren_middleware_api_t* api) {
  if (api == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  rvsp_services_destroy(api->services);
  // Copied out because the allocator is stored in the very block that is about to be freed.
  const ovren_middleware_custom_alloc_t allocator = api->allocator;
  allocator.free_func(allocator.user, api);
  return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
}

// A null api is reported by the return value alone, because the log route hangs on it; a null
// record can be logged as well.
ovren_middleware_error_t ovren_middleware_send_statistics(ovren_middleware_api_t* api,
                                                          const ovren_middleware_statistics_t* statistics) {
  if (api == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  if (statistics == nullptr) {
    MWC_LOG(api, OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER);
    return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  }
  return rvsp_services_send_statistics(api->services, statistics);
}

// The answer is written straight to the caller's record. A null device_url is passed on, and the
// services layer turns it into an empty name.
ovren_middleware_error_t ovren_middleware_get_display_info(ovren_middleware_api_t* api, const char* device_url,
                                                           ovren_middleware_display_info_t* display_info) {
  if (api == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  if (display_info == nullptr) {
    MWC_LOG(api, OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER);
    return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  }
  return rvsp_services_get_display_info(api->services, device_url, display_info);
}

// Needs no API object, so it can be called before one is created.
ovren_middleware_error_t ovren_middleware_get_api_version(ovren_middleware_version_t* version) {
  if (version == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  *version = ovren_middleware_version_t{0, 0, 2, 6};
  return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
}

}  // extern "C"
