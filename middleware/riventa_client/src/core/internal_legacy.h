/* Every call the device core makes into the legacy backend (the platform
 * module and the embedded runtime service that serves it), in one place. */
#ifndef OVREN_CORE_INTERNAL_LEGACY_H
#define OVREN_CORE_INTERNAL_LEGACY_H

#include <stddef.h>
#include <stdint.h>

#include "core/internal_device.h"
#include "transport/transport.h"

/* The module's wait objects as the wait uses them (null where absent). */
typedef struct legacy_wait_objects_t {
  transport_wait_object_t* data;
  transport_wait_object_t* lock_wanted;
  transport_wait_object_t* lock_free;
  transport_wait_object_t* data_queued;
  transport_wait_object_t* services;
  uint8_t lock_lent;
} legacy_wait_objects_t;

/* Makes the UUID, the module (in a block of the api's allocator) and the
 * embedded service around it, runs one service step and writes the
 * "hxp-embedded://" URL the client connects to. What was built stays in the
 * device for device_destroy to release. */
device_error_t legacy_backend_create(ovren_device_t* device, char* hxp_url, size_t hxp_url_size);
/* Destroys the service, then the module, then frees the module's block. */
void legacy_backend_destroy(ovren_device_t* device);
/* One step of the embedded service. */
void legacy_backend_pump(ovren_device_t* device);
/* The module's processing with the pass's clock offset, then the service's
 * subscription sends; CONNECTION_FAILED when the module reports a failure. */
device_error_t legacy_backend_process(ovren_device_t* device, int64_t clock_offset_us);
bool legacy_backend_has_pending_data(ovren_device_t* device);
void legacy_backend_clear_stream_buffers(ovren_device_t* device);
/* The module's answer for one of its stream types. */
bool legacy_backend_stream_supported(const ovren_device_t* device, uint32_t module_stream_type);
bool legacy_backend_get_wait_objects(ovren_device_t* device, legacy_wait_objects_t* out);
void legacy_backend_release_wait_objects(ovren_device_t* device);

#endif
