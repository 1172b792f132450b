// The ring of message references every queue uses, and the device's fixed
// pool of messages.
#include <cstring>

#include "hxis_internal.h"

bool circular_buffer_create(circular_buffer_t* ring, circular_buffer_callback_t on_release,
                            circular_buffer_callback_t on_discard, void* context) {
  if (!ring) return false;
  std::memset(ring, 0, sizeof *ring);
  ring->capacity = HXIS_RING_CAPACITY;
  if (!ring_lock_create(ring)) return false;
  ring->on_release = on_release;
  ring->on_discard = on_discard;
  ring->context = context;
  return true;
}

void circular_buffer_destroy(circular_buffer_t* ring) {
  if (!ring || !ring->mutex) return;
  if (ring->on_release) {
    while (ring->read_index != ring->write_index) {
      client_message_t entry = ring->entries[ring->read_index];
      ring->read_index = (ring->read_index + 1) % ring->capacity;
      ring->on_release(&entry, ring->context);
    }
  }
  sif_mutex_destroy(ring->mutex);
  sif_destroy(ring->sif);
  ring->mutex = nullptr;
  ring->sif = nullptr;
}

void circular_buffer_write(circular_buffer_t* ring, const client_message_t* entry) {
  if (!ring || !ring->mutex || !entry) return;
  client_message_t dropped;
  {
    sif_scoped_lock lock(ring->mutex);
    ring->entries[ring->write_index] = *entry;
    ring->write_index = (ring->write_index + 1) % ring->capacity;
    if (ring->write_index != ring->read_index) return;
    dropped = ring->entries[ring->read_index];
    ring->read_index = (ring->read_index + 1) % ring->capacity;
  }
  if (ring->on_discard) ring->on_discard(&dropped, ring->context);
  if (ring->on_release) ring->on_release(&dropped, ring->context);
}

bool circular_buffer_read(circular_buffer_t* ring, client_message_t* out) {
  if (!ring || !ring->mutex || !out) return false;
  sif_scoped_lock lock(ring->mutex);
  if (ring->read_index == ring->write_index) return false;
  *out = ring->entries[ring->read_index];
  ring->read_index = (ring->read_index + 1) % ring->capacity;
  return true;
}

int32_t circular_buffer_read_many(circular_buffer_t* ring, client_message_t* out, int32_t capacity) {
  if (!ring || !ring->mutex || !out || capacity < 0) return 0;
  sif_scoped_lock lock(ring->mutex);
  int32_t count = 0;
  while (count < capacity && ring->read_index != ring->write_index) {
    out[count++] = ring->entries[ring->read_index];
    ring->read_index = (ring->read_index + 1) % ring->capacity;
  }
  return count;
}

void circular_buffer_clear(circular_buffer_t* ring) {
  if (!ring || !ring->mutex) return;
  sif_scoped_lock lock(ring->mutex);
  if (!ring->on_release) {
    ring->read_index = ring->write_index;
    return;
  }
  while (ring->read_index != ring->write_index) {
    client_message_t entry = ring->entries[ring->read_index];
    ring->read_index = (ring->read_index + 1) % ring->capacity;
    ring->on_release(&entry, ring->context);
  }
}

// ---- message pool ----

static void message_pool_on_release(client_message_t*, void*) {}

static void on_discarded_message_pool(client_message_t*, void* context) {
  message_pool_t* pool = static_cast<message_pool_t*>(context);
  HXIS_LOG(&pool->logger, HXIS_LEVEL_ERROR, pool->unique_device_id, "Message pool overflow");
}

bool message_pool_create(message_pool_t* pool, const ovren_custom_alloc_t* allocator, const char* unique_device_id,
                         const hxis_custom_log_t* logger) {
  if (!pool || !unique_device_id) return false;
  pool->allocator = *allocator;
  pool->logger = *logger;
  pool->unique_device_id = unique_device_id;
  if (!circular_buffer_create(&pool->free_list, message_pool_on_release, on_discarded_message_pool, pool)) {
    HXIS_LOG(&pool->logger, HXIS_LEVEL_ERROR, unique_device_id, "Failed to create message pool circular buffer");
    return false;
  }
  for (int32_t i = 0; i < HXIS_POOL_SIZE; ++i) {
    client_message_t entry = {HXIS_INVALID_HANDLE, &pool->messages[i]};
    circular_buffer_write(&pool->free_list, &entry);
  }
  return true;
}

void message_pool_destroy(message_pool_t* pool) {
  if (pool) circular_buffer_destroy(&pool->free_list);
}

bool message_pool_acquire_client_message(message_pool_t* pool, client_message_t* out) {
  if (!pool || !out) return false;
  if (!circular_buffer_read(&pool->free_list, out)) {
    HXIS_LOG(&pool->logger, HXIS_LEVEL_ERROR, pool->unique_device_id, "Failed to allocate message from message pool");
    return false;
  }
  out->handle = HXIS_INVALID_HANDLE;
  return true;
}

static void free_part(message_pool_t* pool, const void* data) {
  if (data) pool->allocator.free_func(pool->allocator.mem_context, const_cast<void*>(data));
}

// Visits every variable-length part the message may own by its operation and
// id, so freeing and zeroing name the same parts.
template <typename Visit>
static void for_each_variable_part(hxp_message_t* message, Visit visit) {
  hxp_operation_union_t& op = message->operation_union;
  switch (message->operation_enum) {
    case HXP_OPERATION_ENUM_STREAM_PACKAGE: {
      hxp_stream_union_t& s = op.stream_package.stream_union;
      switch (op.stream_package.stream_enum) {
        case HXP_STREAM_ENUM_CUSTOM: visit(s.custom.payload.data, s.custom.payload.size); break;
        case HXP_STREAM_ENUM_IMAGE_COLLECTION: visit(s.image_collection.image.data, s.image_collection.image.size); break;
        case HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
          for (auto& image : s.wearable_limited_image.images) visit(image.image.data, image.image.size);
          break;
        case HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE: visit(s.diagnostics_image.image.data, s.diagnostics_image.image.size); break;
        case HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
        case HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE: visit(s.camera_image.image.data, s.camera_image.image.size); break;
        case HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
        case HXP_STREAM_ENUM_WEARABLE_IMAGE: visit(s.wearable_image.image.data, s.wearable_image.image.size); break;
        default: break;
      }
      break;
    }
    case HXP_OPERATION_ENUM_COMMAND_REQUEST: {
      hxp_command_request_union_t& c = op.command_request.command_union;
      switch (op.command_request.command_enum) {
        case HXP_COMMAND_ENUM_DEVICE_CONNECT:
          visit(c.device_connect.process_directory.data, c.device_connect.process_directory.size);
          visit(c.device_connect.process_file_name.data, c.device_connect.process_file_name.size);
          break;
        case HXP_COMMAND_ENUM_CUSTOM_COMMAND: visit(c.custom_command.data.data, c.custom_command.data.size); break;
        case HXP_COMMAND_ENUM_CALIBRATION_APPLY: visit(c.calibration_data.data, c.calibration_data.size); break;
        default: break;
      }
      break;
    }
    case HXP_OPERATION_ENUM_COMMAND_RESPONSE: {
      hxp_command_response_union_t& c = op.command_response.command_union;
      switch (op.command_response.command_enum) {
        case HXP_COMMAND_ENUM_CUSTOM_COMMAND: visit(c.custom_command.data.data, c.custom_command.data.size); break;
        case HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE: visit(c.calibration_data.data, c.calibration_data.size); break;
        case HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE: {
          int32_t n = c.diagnostic_images.count;
          if (n < 0) n = 0;
          if (n > HXP_DIAGNOSTIC_IMAGE_CAPACITY) n = HXP_DIAGNOSTIC_IMAGE_CAPACITY;
          for (int32_t i = 0; i < n; ++i) visit(c.diagnostic_images.images[i].data.data, c.diagnostic_images.images[i].data.size);
          break;
        }
        case HXP_COMMAND_ENUM_LOGS_RETRIEVE: {
          int32_t n = c.logs.count;
          if (n < 0) n = 0;
          if (n > HXP_LOG_CAPACITY) n = HXP_LOG_CAPACITY;
          for (int32_t i = 0; i < n; ++i) visit(c.logs.logs[i].data.data, c.logs.logs[i].data.size);
          break;
        }
        default: break;
      }
      break;
    }
    default: break;
  }
}

void message_pool_free_message_payload(message_pool_t* pool, hxp_message_t* message) {
  for_each_variable_part(message, [pool](const void*& data, uint64_t&) { free_part(pool, data); });
}

void message_pool_zero_variable_parts(hxp_message_t* message) {
  for_each_variable_part(message, [](const void*& data, uint64_t& size) {
    data = nullptr;
    size = 0;
  });
}

void message_pool_release_client_message(message_pool_t* pool, client_message_t* entry) {
  if (!pool || !entry) return;
  if (entry->message) {
    message_pool_free_message_payload(pool, entry->message);
    hxp_message_clear(entry->message);
    client_message_t free_entry = {HXIS_INVALID_HANDLE, entry->message};
    circular_buffer_write(&pool->free_list, &free_entry);
  }
  entry->handle = HXIS_INVALID_HANDLE;
}
