#include "core/internal_legacy.h"

#include "core/error_log.h"

// The legacy road waits for the platform module and the embedded service;
// until they are built a legacy URL cannot be served.
device_error_t legacy_backend_create(ovren_device_t* device, char* hxp_url, size_t hxp_url_size) {
  (void)hxp_url;
  (void)hxp_url_size;
  return log_device_error_code(device->api, DEVICE_ERROR_NOT_SUPPORTED, __FILE__, "legacy_backend_create", __LINE__);
}
void legacy_backend_destroy(ovren_device_t*) {}
void legacy_backend_pump(ovren_device_t*) {}
device_error_t legacy_backend_process(ovren_device_t*) { return DEVICE_ERROR_CONNECTION_FAILED; }
bool legacy_backend_has_pending_data(ovren_device_t*) { return false; }
void legacy_backend_clear_stream_buffers(ovren_device_t*) {}
bool legacy_backend_stream_supported(const ovren_device_t*, uint32_t) { return false; }
bool legacy_backend_get_wait_objects(ovren_device_t*, legacy_wait_objects_t*) { return false; }
void legacy_backend_release_wait_objects(ovren_device_t*) {}
