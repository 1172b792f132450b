/*
 * Builds and drives the runtime that lives inside the process: a platform module with an embedded
 * service created on top of it. Creation stores each part in the device once it exists, and
 * destruction takes them down in reverse order. In between, the pump steps the service alone,
 * while legacy_backend_process runs the module first and then the service's subscriptions. The
 * other backend functions hand a question or request to the module and give false or do nothing
 * when the device has none.
 */
#include "core/internal_legacy.h"

#include <stdio.h>
#include <string.h>

#include "hxis/hxis.h"
#include "logging/internal_log.h"
#include "platmod_qlp.h"

#define LEGACY_LOG(device, code, function) log_device_error_code((device)->api, (code), __FILE__, (function), __LINE__)

static_assert(PLATMOD_CORE_BLOCK_SIZE >= PLATMOD_MIN_SIZE, "the module fits the block the core gives it");

namespace {

constexpr size_t kUuidBufferSize = 128;
const char kEmbeddedScheme[] = "hxp-embedded://";

// The service's log function has its own level type; its lines go to the
// api log as the module's do.
void embedded_service_log(void* log_record, uint32_t level, const char* text) {
  // The number is passed on unchanged, so both level types have to give the same meaning to the
  // same value.
  device_platmod_log_receiver(log_record, static_cast<ovren_log_level_t>(level), text);
}

platmod_t* module_of(const ovren_device_t* device) { return device->platform_module; }

}  // namespace

device_error_t legacy_backend_create(ovren_device_t* device, char* hxp_url, size_t hxp_url_size) {
  static const char kName[] = "legacy_backend_create";
  ovren_api_t* api = device->api;
  char uuid[kUuidBufferSize];
  memset(uuid, 0, sizeof uuid);
  if (!platmod_generate_device_uuid(uuid, sizeof uuid)) return LEGACY_LOG(device, DEVICE_ERROR_INTERNAL, kName);
  int written = snprintf(hxp_url, hxp_url_size, "%s%s", kEmbeddedScheme, uuid);
  // snprintf returns the length the full text needs, so a result equal to the size already means a
  // cut URL. The scheme has 15 characters; with a UUID of 36 the result is 51 and the buffer needs
  // at least 52 bytes.
  if (written < 0 || static_cast<size_t>(written) >= hxp_url_size) {
    return LEGACY_LOG(device, DEVICE_ERROR_INTERNAL, kName);
  }

  void* block = custom_alloc_malloc(api, PLATMOD_CORE_BLOCK_SIZE);
  if (!block) return LEGACY_LOG(device, DEVICE_ERROR_ALLOCATION_FAILED, kName);
  platmod_config_t config{};
  config.log_context = api;
  config.allocator = api->allocator;
  config.url = device->url;
  config.device_id = uuid;
  config.memory = block;
  config.memory_size = PLATMOD_CORE_BLOCK_SIZE;
  platmod_t* module = nullptr;
  if (platmod_create(&module, &config) != PLATMOD_ERROR_NO_ERROR || !module) {
    // The device does not know the block yet, so device_destroy could not release it and it has to
    // be freed here.
    custom_alloc_free(api, block);
    return LEGACY_LOG(device, DEVICE_ERROR_INTERNAL, kName);
  }
  // From here on the device owns the module and its block; a failure of the service below leaves
  // both to device_destroy.
  device->platform_module = module;

  hxis_custom_log_t log{embedded_service_log, nullptr, &api->log};
  ovren_custom_alloc_t allocator = api->allocator;
  hxis_t* service = nullptr;
  if (hxis_create_embedded(&service, module, &log, &allocator) != HXIS_ERROR_NO_ERROR || !service) {
    return LEGACY_LOG(device, DEVICE_ERROR_CONNECTION_FAILED, kName);
  }
  device->embedded_service = service;
  // Gives the service its first step before device_create goes on to connect the client.
  hxis_embedded_process(service);
  return DEVICE_ERROR_NO_ERROR;
}

void legacy_backend_destroy(ovren_device_t* device) {
  // The service was created around the module, so it has to go while the module still exists.
  // Clearing both pointers makes a second call do nothing, and a device with an external runtime
  // passes straight through.
  if (device->embedded_service) hxis_destroy(device->embedded_service);
  device->embedded_service = nullptr;
  if (device->platform_module) {
    // The module is its block.
    platmod_t* module = device->platform_module;
    platmod_destroy(module);
    custom_alloc_free(device->api, module);
  }
  device->platform_module = nullptr;
}

void legacy_backend_pump(ovren_device_t* device) {
  if (device->embedded_service) hxis_embedded_process(device->embedded_service);
}

// Needs a device that has both the module and the service, as neither pointer is tested here.
device_error_t legacy_backend_process(ovren_device_t* device, int64_t clock_offset_us) {
  platmod_error_t result;
  {
    // The module's subscribers are the service's callbacks; nothing they
    // run may re-enter the api.
    callback_scope_guard guard(device->api);
    result = platmod_process(module_of(device), clock_offset_us);
  }
  // The guard has ended with its block, so it does not cover the service's step below. Whatever
  // the module's error was, the caller sees a lost connection, and the subscriptions are not run
  // in that pass.
  if (result != PLATMOD_ERROR_NO_ERROR) return DEVICE_ERROR_CONNECTION_FAILED;
  hxis_embedded_process_subscriptions(device->embedded_service);
  return DEVICE_ERROR_NO_ERROR;
}

bool legacy_backend_has_pending_data(ovren_device_t* device) {
  return module_of(device) && platmod_has_pending_data(module_of(device)) != 0;
}

void legacy_backend_clear_stream_buffers(ovren_device_t* device) {
  if (module_of(device)) platmod_clear_stream_buffers(module_of(device));
}

bool legacy_backend_stream_supported(const ovren_device_t* device, uint32_t module_stream_type) {
  // Only the answer 1 counts as supported; any other value reads as no.
  return module_of(device) && platmod_qlp_stream_supported(module_of(device), module_stream_type) == 1;
}

bool legacy_backend_get_wait_objects(ovren_device_t* device, legacy_wait_objects_t* out) {
  if (!module_of(device) || !out) return false;
  platmod_wait_objects_t objects{};
  // On failure *out is left as it was, so the caller must not read it after false.
  if (platmod_get_wait_objects(module_of(device), &objects) != PLATMOD_ERROR_NO_ERROR) return false;
  out->data = objects.tracker_transport;
  out->lock_wanted = objects.operation_waiting;
  out->lock_free = objects.operation_done;
  out->data_queued = objects.data_processed;
  out->services = objects.services;
  out->lock_lent = objects.lock_lent;
  return true;
}

void legacy_backend_release_wait_objects(ovren_device_t* device) {
  if (module_of(device)) platmod_release_wait_objects(module_of(device));
}
