// Entry points not yet backed by the service: each refuses.
#include "hxis/hxis.h"

extern "C" {

// A null out or module gets its own error code. *out is not written on either path, so the caller
// must go by the return value and not look at the pointer.
HXIS_ERROR hxis_create_embedded(hxis_t** out, platmod_t* module, const hxis_custom_log_t*,
                                const ovren_custom_alloc_t*) {
  if (!out || !module) return HXIS_ERROR_INVALID_PARAMETER;
  return HXIS_ERROR_INTERNAL;
}

void hxis_embedded_process(hxis_t*) {}
void hxis_embedded_process_subscriptions(hxis_t*) {}

HXIS_ERROR hxis_destroy(hxis_t* service) { return service ? HXIS_ERROR_NO_ERROR : HXIS_ERROR_INVALID_PARAMETER; }

HXIS_ERROR hxis_create(hxis_t** out, platmod_t* module, const hxis_custom_log_t*, const hxis_usage_table_t*) {
  if (!out || !module) return HXIS_ERROR_INVALID_PARAMETER;
  return HXIS_ERROR_INTERNAL;
}

// Starting fails for a real service as well, while stopping and destroying report success for one,
// so a caller's teardown runs through after a failed start.
HXIS_ERROR hxis_start(hxis_t* service) { return service ? HXIS_ERROR_INTERNAL : HXIS_ERROR_INVALID_PARAMETER; }
HXIS_ERROR hxis_stop(hxis_t* service) { return service ? HXIS_ERROR_NO_ERROR : HXIS_ERROR_INVALID_PARAMETER; }

// Success here does not mean there is a descriptor: out_fd receives -1, and a null out_fd is
// accepted.
HXIS_ERROR hxis_get_fd(hxis_t*, const char*, int32_t* out_fd) {
  if (out_fd) *out_fd = -1;
  return HXIS_ERROR_NO_ERROR;
}

HXIS_ERROR hxis_release_fd(hxis_t*, int32_t) { return HXIS_ERROR_NO_ERROR; }

// The receiver is not called, so the caller sees an empty list and no error.
HXIS_ERROR hxis_enumerate_device_urls(hxis_t*, void (*)(const char*, void*), void*) { return HXIS_ERROR_NO_ERROR; }

}  // extern "C"
