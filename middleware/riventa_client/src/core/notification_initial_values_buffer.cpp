/*
 * Holds pending values in a packed array guarded by one mutex, with two marks per entry for the
 * listener kinds still waiting. Adding sets a mark, taking clears one and drops the entry with its
 * last mark, and popping removes an entry with both. Live entries stay at indexes 0 to count - 1.
 * Create must come before the locking operations and destroy after them.
 */
#include "core/notification_initial_values_buffer.h"

#include <string.h>

namespace {

// The caller must hold the mutex, as the index is valid only until an entry is moved or removed.
int32_t find(const notification_initial_values_buffer_t* buffer, uint32_t property_id) {
  for (uint32_t i = 0; i < buffer->buffered_initial_values_count; ++i) {
    if (buffer->entries[i].property_id == property_id) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

bool notification_initial_values_buffer_create(notification_initial_values_buffer_t* buffer, sif_context* sif) {
  if (!buffer || !sif) return false;
  buffer->mutex = sif_mutex_create(sif);
  return buffer->mutex != nullptr;
}

void notification_initial_values_buffer_destroy(notification_initial_values_buffer_t* buffer) {
  if (buffer && buffer->mutex) {
    sif_mutex_destroy(buffer->mutex);
    // Clearing the pointer makes a second destroy do nothing.
    buffer->mutex = nullptr;
  }
}

uint32_t notification_initial_values_buffer_count(notification_initial_values_buffer_t* buffer) {
  if (!buffer) return 0;
  sif_scoped_lock lock(buffer->mutex);
  return buffer->buffered_initial_values_count;
}

bool notification_initial_values_buffer_add(notification_initial_values_buffer_t* buffer, uint32_t property_id,
                                            const hxp_property_union_t* value, bool own_callback) {
  if (!buffer || !value) return false;
  sif_scoped_lock lock(buffer->mutex);
  if (buffer->buffered_initial_values_count >= HXP_PROPERTYCOUNT) return false;
  int32_t index = find(buffer, property_id);
  if (index < 0) index = static_cast<int32_t>(buffer->buffered_initial_values_count++);
  notification_initial_value_t& entry = buffer->entries[index];
  // Both kinds share one value: adding 5 for one and then 7 for the other delivers 7 to both.
  memcpy(&entry.value, value, sizeof entry.value);
  entry.property_id = property_id;
  if (own_callback) {
    entry.own_callback_pending = true;
  } else {
    entry.notifications_pending = true;
  }
  return true;
}

bool notification_initial_values_buffer_take(notification_initial_values_buffer_t* buffer, uint32_t property_id,
                                             bool own_callback) {
  if (!buffer) return false;
  sif_scoped_lock lock(buffer->mutex);
  int32_t index = find(buffer, property_id);
  if (index < 0) return false;
  notification_initial_value_t& entry = buffer->entries[index];
  bool& flag = own_callback ? entry.own_callback_pending : entry.notifications_pending;
  bool was_pending = flag;
  flag = false;
  if (!entry.own_callback_pending && !entry.notifications_pending) {
    uint32_t last = --buffer->buffered_initial_values_count;
    // Fills the hole to keep the array packed: with three entries, removing index 0 moves entry 2
    // there. The test avoids copying an entry onto itself.
    if (static_cast<uint32_t>(index) != last) memcpy(&entry, &buffer->entries[last], sizeof entry);
    // A reused slot must start with both marks false, because add sets only one.
    memset(&buffer->entries[last], 0, sizeof buffer->entries[last]);
  }
  return was_pending;
}

bool notification_initial_values_buffer_pop(notification_initial_values_buffer_t* buffer,
                                            notification_initial_value_t* out) {
  if (!buffer || !out) return false;
  sif_scoped_lock lock(buffer->mutex);
  if (buffer->buffered_initial_values_count == 0) return false;
  uint32_t last = --buffer->buffered_initial_values_count;
  // The marks leave with the value, so the caller must serve each kind marked in *out.
  memcpy(out, &buffer->entries[last], sizeof *out);
  memset(&buffer->entries[last], 0, sizeof buffer->entries[last]);
  return true;
}

void notification_initial_values_buffer_clear(notification_initial_values_buffer_t* buffer) {
  if (!buffer) return;
  sif_scoped_lock lock(buffer->mutex);
  // Runs before the count is reset, since the count sets how much to zero.
  memset(buffer->entries, 0, sizeof(buffer->entries[0]) * buffer->buffered_initial_values_count);
  buffer->buffered_initial_values_count = 0;
}
