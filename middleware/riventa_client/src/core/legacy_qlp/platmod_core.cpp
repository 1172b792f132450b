// Module lifecycle, wait objects, logging and the allocator shims.
#include <stdio.h>
#include <string.h>

#include "logging/internal_log.h"
#include "platform/random.h"
#include "platmod_internal.h"

using namespace platmod_impl;

namespace platmod_impl {

namespace {

// Runs the module from creation to destruction and supplies the error logging, error mapping and
// allocation helpers its other code uses. platmod_create lays the record out in memory the caller
// owns, platmod_start adds the locks, the tracker and the services client, platmod_stop takes them
// down, and platmod_destroy wipes the record, so stop has to come before destroy. The tracker
// allocates and logs through shims that receive the module as context. A missing services
// connection is tolerated and remembered in services_connected, which guards later use of that
// client. This helper strips the directories from the file name shown in log lines.
const char* base_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

const char* const kFile = base_name(__FILE__);

// The owner that receives the log line is read from the module, so without a module the error is
// dropped silently.
void log_error_line(const platmod_t* module, const char* name, uint32_t value, const char* function, int line) {
  if (module == nullptr) return;
  internal_logf(module->owner, OVREN_LOG_LEVEL_ERROR, "%s(%i): error \"%s\" (%08x) in function \"%s\"", kFile, line,
                name, value, function);
}

}  // namespace

// Hands its argument back unchanged, so a return statement can wrap an error in it; NO_ERROR
// produces no log line. The tracker and ovren variants below work alike.
platmod_error_t log_platmod_error(const platmod_t* module, platmod_error_t error, const char* function, int line) {
  if (error != PLATMOD_ERROR_NO_ERROR) log_error_line(module, platmod_error_string(error), error, function, line);
  return error;
}

tracker_error_t log_tracker_error(const platmod_t* module, tracker_error_t error, const char* function, int line) {
  if (error != TRACKER_ERROR_NO_ERROR) log_error_line(module, tracker_error_to_string(error), error, function, line);
  return error;
}

ovren_error_t log_ovren_error(const platmod_t* module, ovren_error_t error, const char* function, int line) {
  if (error != OVREN_ERROR_NO_ERROR)
    log_error_line(module, ovren_error_string(error), static_cast<uint32_t>(error), function, line);
  return error;
}

void log_error_text(const platmod_t* module, const char* text, const char* function, int line) {
  if (module == nullptr || text == nullptr) return;
  internal_logf(module->owner, OVREN_LOG_LEVEL_ERROR, "%s(%i): error \"%s\" in function \"%s\"", kFile, line, text,
                function);
}

// An allocator without malloc_func behaves like one that is out of memory, so callers need only
// the null check.
void* platmod_internal_malloc(const platmod_t* module, size_t size) {
  if (module->allocator.malloc_func == nullptr) return nullptr;
  return module->allocator.malloc_func(module->allocator.mem_context, size);
}

void platmod_internal_free(const platmod_t* module, void* block) {
  if (block != nullptr && module->allocator.free_func != nullptr)
    module->allocator.free_func(module->allocator.mem_context, block);
}

// Gives the same results as kStandardMap except for TOO_MANY_SUBSCRIBERS, which is
// OPERATION_FAILED here and falls into the table's last column, INTERNAL, there.
platmod_error_t map_tracker_error(tracker_error_t error) {
  switch (error) {
    case TRACKER_ERROR_NO_ERROR:
      return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_INTERNAL:
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE:
      return PLATMOD_ERROR_CONNECTION_FAILED;
    case TRACKER_ERROR_NOT_SUPPORTED:
      return PLATMOD_ERROR_NOT_SUPPORTED;
    case TRACKER_ERROR_INVALID_PARAMETER:
      return PLATMOD_ERROR_INVALID_PARAMETER;
    case TRACKER_ERROR_OPERATION_FAILED:
    case TRACKER_ERROR_TOO_MANY_SUBSCRIBERS:
      return PLATMOD_ERROR_OPERATION_FAILED;
    default:
      return PLATMOD_ERROR_INTERNAL;
  }
}

// Picks the table column for a tracker error. Success bypasses the table, a silent firmware shares
// the connection column, and unlisted errors take the last one. With kStepMap, for example,
// BAD_STATE gives CALIBRATION_NOT_STARTED.
platmod_error_t map_tracker_result(const tracker_map_t& map, tracker_error_t error) {
  switch (error) {
    case TRACKER_ERROR_NO_ERROR:
      return PLATMOD_ERROR_NO_ERROR;
    case TRACKER_ERROR_INTERNAL:
      return map.internal;
    case TRACKER_ERROR_NOT_SUPPORTED:
      return map.not_supported;
    case TRACKER_ERROR_INVALID_PARAMETER:
      return map.invalid_parameter;
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE:
      return map.connection_failed;
    case TRACKER_ERROR_ALLOCATION_FAILED:
      return map.allocation_failed;
    case TRACKER_ERROR_OPERATION_FAILED:
      return map.operation_failed;
    case TRACKER_ERROR_BAD_STATE:
      return map.bad_state;
    default:
      return map.other;
  }
}

// For commands without special cases, such as calibration retrieve and timestamp get.
const tracker_map_t kStandardMap = {PLATMOD_ERROR_CONNECTION_FAILED, PLATMOD_ERROR_NOT_SUPPORTED,
                                    PLATMOD_ERROR_INVALID_PARAMETER, PLATMOD_ERROR_CONNECTION_FAILED,
                                    PLATMOD_ERROR_INTERNAL,          PLATMOD_ERROR_OPERATION_FAILED,
                                    PLATMOD_ERROR_INTERNAL,          PLATMOD_ERROR_INTERNAL};

}  // namespace platmod_impl

namespace {

// The tracker passes the module back as user_data, so its memory comes from the allocator given to
// platmod_create.
void* platmod_alloc(void* user_data, size_t size) {
  return platmod_internal_malloc(static_cast<platmod_t*>(user_data), size);
}

void platmod_free(void* user_data, void* block) { platmod_internal_free(static_cast<platmod_t*>(user_data), block); }

void tracker_log_receiver(ovren_log_level_t level, void* context, const char*, const char* message, const tags*,
                          const logging_kvps*) {
  const platmod_t* module = static_cast<const platmod_t*>(context);
  if (module == nullptr || message == nullptr) return;
  // A level outside ERROR to TRACE is logged as an error, so the logger only sees levels in that
  // range.
  ovren_log_level_t out =
      level >= OVREN_LOG_LEVEL_ERROR && level <= OVREN_LOG_LEVEL_TRACE ? level : OVREN_LOG_LEVEL_ERROR;
  internal_log(module->owner, out, message);
}

// Coarser than map_tracker_error: a start failure other than a bad parameter or a lost connection
// is INTERNAL, including NOT_SUPPORTED and OPERATION_FAILED.
platmod_error_t map_start_error(tracker_error_t error) {
  switch (error) {
    case TRACKER_ERROR_INVALID_PARAMETER:
      return PLATMOD_ERROR_INVALID_PARAMETER;
    case TRACKER_ERROR_CONNECTION_FAILED:
    case TRACKER_ERROR_FIRMWARE_NO_RESPONSE:
      return PLATMOD_ERROR_CONNECTION_FAILED;
    default:
      return PLATMOD_ERROR_INTERNAL;
  }
}

// Its result is only logged by platmod_start and never returned, because the module runs on
// without the services.
platmod_error_t map_services_start_error(legacy_services_error_t error) {
  switch (error) {
    case LEGACY_SERVICES_ERROR_NOT_AVAILABLE:
      return PLATMOD_ERROR_NOT_AVAILABLE;
    case LEGACY_SERVICES_ERROR_CONNECTION_FAILED:
    case LEGACY_SERVICES_ERROR_TIMED_OUT:
      return PLATMOD_ERROR_CONNECTION_FAILED;
    default:
      return PLATMOD_ERROR_INTERNAL;
  }
}

// The bounded scan never reads past PLATMOD_TEXT_SIZE bytes, even when the terminator is missing.
// The longest accepted text has PLATMOD_TEXT_SIZE - 1 characters.
bool text_fits(const char* text) { return text != nullptr && strnlen(text, PLATMOD_TEXT_SIZE) < PLATMOD_TEXT_SIZE; }

}  // namespace

extern "C" {

int32_t platmod_get_api_version(void) { return PLATMOD_API_VERSION; }

platmod_error_t platmod_create(platmod_t** module, const platmod_config_t* config) {
  // Everything is checked before the caller's memory is touched. The alignment matters because the
  // record is used in place in that memory.
  if (module == nullptr || config == nullptr || config->memory == nullptr || config->memory_size < PLATMOD_MIN_SIZE ||
      !text_fits(config->url) || !text_fits(config->device_id) ||
      reinterpret_cast<uintptr_t>(config->memory) % alignof(platmod_t) != 0)
    return PLATMOD_ERROR_INVALID_PARAMETER;
  // Zeroed handles mean "not created", which platmod_stop relies on when a start never happened or
  // ended early.
  memset(config->memory, 0, PLATMOD_MIN_SIZE);
  platmod_t* created = static_cast<platmod_t*>(config->memory);
  created->owner = config->log_context;
  created->allocator = config->allocator;
  platform_text_copy(created->url, sizeof created->url, config->url);
  platform_text_copy(created->device_id, sizeof created->device_id, config->device_id);
  *module = created;
  return PLATMOD_ERROR_NO_ERROR;
}

// On an early failure the parts built so far stay in the record; platmod_stop releases them, as it
// tests each handle. The sync context and the tracker use storage inside the module, so the record
// must not move while they exist.
platmod_error_t platmod_start(platmod_t* module, const platmod_device_list_changed_t* device_list_changed,
                              const platmod_logging_t* logging) {
  if (module == nullptr || logging == nullptr || logging->log_func == nullptr) return PLATMOD_ERROR_INVALID_PARAMETER;
  module->logging = *logging;
  module->sif_ctx = sif_create(3, 0, 0, module->sif_area.bytes, sizeof module->sif_area.bytes);
  if (module->sif_ctx == nullptr) return PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);
  // The locks are created before the tracker, because its receivers get the module as user_data
  // and may run as soon as it connects.
  module->data_lock = sif_mutex_create(module->sif_ctx);
  if (module->data_lock == nullptr) return PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);
  module->callbacks_lock = sif_mutex_create(module->sif_ctx);
  if (module->callbacks_lock == nullptr) return PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);
  module->state_lock = sif_mutex_create(module->sif_ctx);
  if (module->state_lock == nullptr) return PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);

  module->last_presence_value = 0;
  module->foveated[0] = 3.4028235e38f;
  module->foveated[1] = 3.4028235e38f;

  tracker_config_t config;
  memset(&config, 0, sizeof config);
  platform_text_copy(config.url, sizeof config.url, module->url);
  config.user_data = module;
  config.gaze = receive_gaze_data_tracker;
  config.presence = receive_presence_tracker;
  config.image = receive_image_tracker;
  config.clean_ir = receive_clean_ir_tracker;
  config.wearable = receive_wearable_tracker;
  config.diagnostics_image = receive_diagnostics_image_tracker;
  config.digital_syncport = receive_digital_syncport_tracker;
  config.notification = receive_notification_tracker;
  config.image_collection = receive_image_collection_tracker;
  config.custom_stream = receive_custom_data_tracker;
  tracker_custom_alloc_t alloc{module, platmod_alloc, platmod_free};
  tracker_custom_log_t log{tracker_log_receiver, nullptr, "legacy-tracker", module};
  tracker_t* tracker = nullptr;
  tracker_error_t created = tracker_create(&tracker, &config, &alloc, &log, module->tracker_area.bytes,
                                           sizeof module->tracker_area.bytes, on_tracker_connected, module);
  if (created != TRACKER_ERROR_NO_ERROR) {
    // The connected callback may have stored the handle before a later step
    // failed; the tracker is gone, so must the handle be.
    module->tracker = nullptr;
    PLATMOD_LOG_TRACKER(module, created);
    return map_start_error(created);
  }
  module->tracker = tracker;

  legacy_services_error_t services = LEGACY_SERVICES_ERROR_CONNECTION_FAILED;
  // Up to three attempts, with a pause after each failed one. legacy_services_create destroys the
  // record again when the connection fails, so the next attempt starts from a disconnected one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    services =
        legacy_services_create(module->owner, &module->services, module->url, receive_head_pose_services, nullptr);
    if (services == LEGACY_SERVICES_ERROR_NO_ERROR) break;
    sif_sleep(50);
  }
  // Only a connected client is later lent for waiting, released or destroyed.
  module->services_connected = services == LEGACY_SERVICES_ERROR_NO_ERROR;
  if (!module->services_connected) PLATMOD_LOG(module, map_services_start_error(services));

  platmod_device_list_changed_data_t* record = static_cast<platmod_device_list_changed_data_t*>(
      platmod_internal_malloc(module, sizeof(platmod_device_list_changed_data_t)));
  // The tracker is already running here, so platmod_stop is still needed after this failure.
  if (record == nullptr) return PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);
  build_device_record(module, record);
  // Called once on the starting thread, before platmod_start returns. The record is freed right
  // afterwards, so the callback must copy whatever it wants to keep.
  if (device_list_changed != nullptr && device_list_changed->callback != nullptr)
    device_list_changed->callback(module, 0, record, device_list_changed->user_data);
  platmod_internal_free(module, record);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_stop(platmod_t* module) {
  if (module == nullptr) return PLATMOD_ERROR_NO_ERROR;
  // Services and tracker go first because both hold callbacks into the module; the buffers and
  // locks may go only once no callback can need them.
  if (module->services_connected) legacy_services_destroy(&module->services);
  module->services_connected = false;
  if (module->tracker != nullptr) tracker_destroy(module->tracker);
  module->tracker = nullptr;
  clear_stream_buffers(module);
  free_frame_buffers(module);
  // The mutexes were created from sif_ctx, so they are destroyed before it. Clearing the handles
  // makes a repeated stop skip them.
  if (module->callbacks_lock != nullptr) sif_mutex_destroy(module->callbacks_lock);
  if (module->data_lock != nullptr) sif_mutex_destroy(module->data_lock);
  if (module->state_lock != nullptr) sif_mutex_destroy(module->state_lock);
  module->callbacks_lock = nullptr;
  module->data_lock = nullptr;
  module->state_lock = nullptr;
  if (module->sif_ctx != nullptr) sif_destroy(module->sif_ctx);
  module->sif_ctx = nullptr;
  return PLATMOD_ERROR_NO_ERROR;
}

// Frees nothing, since the memory belongs to the caller. Wiping a module that is still started
// would lose the handles platmod_stop needs.
platmod_error_t platmod_destroy(platmod_t* module) {
  if (module != nullptr) memset(static_cast<void*>(module), 0, PLATMOD_MIN_SIZE);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_get_module_description(platmod_t*, char* description) {
  // Writes "Legacy QLP (4.17.0/6)". The caller's buffer must hold PLATMOD_TEXT_SIZE bytes, as no
  // size is passed in.
  if (description != nullptr) snprintf(description, PLATMOD_TEXT_SIZE, "Legacy QLP (%d.%d.%d/%d)", 4, 17, 0, 6);
  return PLATMOD_ERROR_NO_ERROR;
}

bool platmod_generate_device_uuid(char* text, size_t capacity) {
  if (text == nullptr) return false;
  // Cleared first, so a later failure leaves an empty text rather than old contents.
  memset(text, 0, capacity);
  char uuid[PLATFORM_UUID_TEXT_SIZE];
  if (platform_uuid_v4_text(uuid, sizeof uuid) != 0) return false;
  // The terminator needs room too: a UUID text of 36 characters needs a capacity of at least 37.
  if (strlen(uuid) >= capacity) return false;
  memcpy(text, uuid, strlen(uuid) + 1);
  return true;
}

// Nothing is written to objects on failure. Each successful call is to be paired with
// platmod_release_wait_objects, since the services wait object goes to one waiter at a time.
platmod_error_t platmod_get_wait_objects(platmod_t* module, platmod_wait_objects_t* objects) {
  if (module == nullptr || objects == nullptr || module->tracker == nullptr) return PLATMOD_ERROR_INTERNAL;
  tracker_transports_t transports;
  memset(&transports, 0, sizeof transports);
  if (tracker_get_wait_objects(module->tracker, &transports) != TRACKER_ERROR_NO_ERROR) return PLATMOD_ERROR_INTERNAL;
  objects->tracker_transport = transports.transport;
  objects->operation_waiting = transports.operation_waiting;
  objects->operation_done = transports.operation_done;
  objects->data_processed = transports.data_processed;
  // Null when the services are not connected or their wait object cannot be lent now; the call
  // still succeeds, so the caller has to check it.
  objects->services = module->services_connected ? legacy_services_get_wait_object(&module->services) : nullptr;
  objects->lock_lent = transports.lock_lent;
  return PLATMOD_ERROR_NO_ERROR;
}

void platmod_release_wait_objects(platmod_t* module) {
  if (module == nullptr) return;
  // A failed release is only logged, so the services wait object is still given back.
  if (module->tracker != nullptr) PLATMOD_LOG_TRACKER(module, tracker_release_wait_objects(module->tracker));
  if (module->services_connected) legacy_services_release_wait_object(&module->services);
}

}  // extern "C"
