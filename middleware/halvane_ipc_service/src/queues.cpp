// The ring of message references every queue uses, and the device's fixed
// pool of messages.
#include <cstring>

#include "hxis_handles.h"
#include "hxis_log.h"
#include "hxis_queues.h"
#include "hxis_server.h"

// Implements a locked ring of message references, and on top of it a fixed pool of messages whose
// free list is such a ring. Taking a message reads a reference from the free list, and releasing
// one frees its payload, clears it and writes the reference back. The pool also counts how many
// messages each client holds, so that one client cannot use up more than its share. The ring's
// mutex guards its indices, and a separate pool mutex guards the holder counts; where both are
// needed, the pool mutex is taken first.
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

// Hands the remaining entries to on_release, oldest first, so that whatever they refer to can be
// given up. No lock is taken, so other threads must have stopped using the ring. Clearing the
// mutex pointer makes a second call return at once.
void circular_buffer_destroy(circular_buffer_t* ring) {
  if (!ring || !ring->mutex) return;
  if (ring->on_release) {
    while (ring->read_index != ring->write_index) {
      client_message_t entry = ring->entries[ring->read_index];
      ring->read_index = (ring->read_index + 1) % ring->capacity;
      ring->on_release(&entry, ring->context);
    }
  }
  // The mutex goes before the sif context it belongs to.
  sif_mutex_destroy(ring->mutex);
  sif_destroy(ring->sif);
  ring->mutex = nullptr;
  ring->sif = nullptr;
}

// Never refuses an entry for lack of room: when the ring is full, the oldest entry makes way for
// the new one. Equal indices mean empty, so the ring holds one entry fewer than its capacity. With
// a capacity of 4 and three entries in slots 0 to 2, a fourth write fills slot 3, write_index
// wraps to 0 and meets read_index, the entry in slot 0 is dropped and read_index becomes 1.
void circular_buffer_write(circular_buffer_t* ring, const client_message_t* entry) {
  if (!ring || !ring->mutex || !entry) return;
  client_message_t dropped;
  {
    sif_scoped_lock lock(ring->mutex);
    ring->entries[ring->write_index] = *entry;
    ring->write_index = (ring->write_index + 1) % ring->capacity;
    if (ring->write_index != ring->read_index) return;
    // Copied out under the lock, because the slot may be written again as soon as the lock is
    // gone.
    dropped = ring->entries[ring->read_index];
    ring->read_index = (ring->read_index + 1) % ring->capacity;
  }
  // The callbacks run after the lock is released, so they may use the ring themselves. on_discard
  // reports the loss first, and on_release then gives up the entry.
  if (ring->on_discard) ring->on_discard(&dropped, ring->context);
  if (ring->on_release) ring->on_release(&dropped, ring->context);
}

// Takes the oldest entry and passes it to the caller without calling on_release, so the caller now
// answers for it. An empty ring gives false and leaves *out alone.
bool circular_buffer_read(circular_buffer_t* ring, client_message_t* out) {
  if (!ring || !ring->mutex || !out) return false;
  sif_scoped_lock lock(ring->mutex);
  if (ring->read_index == ring->write_index) return false;
  *out = ring->entries[ring->read_index];
  ring->read_index = (ring->read_index + 1) % ring->capacity;
  return true;
}

// Takes up to capacity entries, oldest first, under a single lock, so no other reader can take
// entries from the middle of the batch. Returns how many were written to out, which is 0 for an
// empty ring or invalid arguments.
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
  // Without a release callback nothing has to be done per entry, so moving the read index is
  // enough to empty the ring.
  if (!ring->on_release) {
    ring->read_index = ring->write_index;
    return;
  }
  while (ring->read_index != ring->write_index) {
    client_message_t entry = ring->entries[ring->read_index];
    ring->read_index = (ring->read_index + 1) % ring->capacity;
    // Unlike in circular_buffer_write, the callback runs here with the ring's mutex held, so it
    // should be short and not call back into the same ring.
    ring->on_release(&entry, ring->context);
  }
}

// ---- message pool ----

static void message_pool_on_release(client_message_t*, void*) {}

// Reached when a returned message finds the free list full. The context is the pool itself, as
// given to circular_buffer_create.
static void on_discarded_message_pool(client_message_t*, void* context) {
  message_pool_t* pool = static_cast<message_pool_t*>(context);
  HXIS_LOG(&pool->logger, HXIS_LEVEL_ERROR, pool->unique_device_id, "Message pool overflow");
}

// Builds the free list, then the pool's own lock, then fills the list with every message. The
// allocator and logger are copied without a null check and so must be given. A failure at the
// second step undoes the first, so the caller has nothing to destroy after false.
bool message_pool_create(message_pool_t* pool, const ovren_custom_alloc_t* allocator, const char* unique_device_id,
                         const hxis_custom_log_t* logger) {
  if (!pool || !unique_device_id) return false;
  pool->allocator = *allocator;
  pool->logger = *logger;
  pool->unique_device_id = unique_device_id;
  // The logger and device id are already set at this point because the discard callback reads them
  // from the pool. The ring keeps the pool's address as context, so the pool must not be moved
  // afterwards.
  if (!circular_buffer_create(&pool->free_list, message_pool_on_release, on_discarded_message_pool, pool)) {
    HXIS_LOG(&pool->logger, HXIS_LEVEL_ERROR, unique_device_id, "Failed to create message pool circular buffer");
    return false;
  }
  if (!ring_lock_create(pool)) {
    HXIS_LOG(&pool->logger, HXIS_LEVEL_ERROR, unique_device_id, "Failed to create message pool circular buffer");
    circular_buffer_destroy(&pool->free_list);
    return false;
  }
  // Zero means "none" in both tables: holder_of stores a slot number plus one, and a holder stores
  // its kind plus one. Slot 0 and kind 0 can thus be told from an unused element.
  std::memset(pool->holder_of, 0, sizeof pool->holder_of);
  std::memset(pool->holders, 0, sizeof pool->holders);
  pool->empty_log = log_limit_t{};
  pool->log_window_us = HXIS_LOG_WINDOW_US;
  // HXIS_POOL_SIZE must stay below HXIS_RING_CAPACITY, because the ring keeps one slot empty;
  // otherwise this loop would already push out the first messages.
  for (int32_t i = 0; i < HXIS_POOL_SIZE; ++i) {
    client_message_t entry = {HXIS_INVALID_HANDLE, &pool->messages[i]};
    circular_buffer_write(&pool->free_list, &entry);
  }
  return true;
}

// Frees the bookkeeping only. Payloads of messages still in use are not visited, so messages
// should be released before this is called.
void message_pool_destroy(message_pool_t* pool) {
  if (!pool) return;
  circular_buffer_destroy(&pool->free_list);
  if (pool->mutex) sif_mutex_destroy(pool->mutex);
  if (pool->sif) sif_destroy(pool->sif);
  pool->mutex = nullptr;
  pool->sif = nullptr;
}

// Gives -1 for a pointer outside the pool's own array, which lets the callers skip messages that
// were not taken from this pool.
static int32_t index_of(const message_pool_t* pool, const hxp_message_t* message) {
  if (message < pool->messages || message >= pool->messages + HXIS_POOL_SIZE) return -1;
  return static_cast<int32_t>(message - pool->messages);
}

// The holder slot of the client, or a free one to start it in (-1 when every
// slot is taken: its work then goes uncounted).
static int32_t holder_slot(message_pool_t* pool, uint32_t kind, handle_t handle, bool* found) {
  int32_t spare = -1;
  for (int32_t i = 0; i < HXIS_POOL_HOLDER_SLOTS; ++i) {
    const pool_holder_t& holder = pool->holders[i];
    if (holder.kind == kind + 1 && handle_equal(holder.handle, handle)) {
      *found = true;
      return i;
    }
    // Only the first free slot is remembered and the search goes on, because the client's own slot
    // may come later. Stopping here could give one client two slots and split its count.
    if (holder.kind == 0 && spare < 0) spare = i;
  }
  *found = false;
  return spare;
}

// Takes a free record for the holder (kind, handle), or for no client when
// kind is ENDPOINT_COUNT.
static pool_take_t acquire(message_pool_t* pool, uint32_t kind, handle_t handle, client_message_t* out) {
  pool_take_t taken = POOL_TAKEN;
  uint32_t repeats = 0;
  log_limit_verdict_t verdict = LOG_LIMIT_HOLD;
  {
    // One lock covers the share check, the read from the free list and the count, so two threads
    // working for the same client cannot both pass the check on its last allowed message.
    sif_scoped_lock lock(pool->mutex);
    bool found = false;
    int32_t slot = kind < ENDPOINT_COUNT ? holder_slot(pool, kind, handle, &found) : -1;
    // Tested before the free list is touched, so a client at its limit takes nothing out and needs
    // nothing put back. With a share of 8, the eighth message is granted and the ninth refused.
    if (found && pool->holders[slot].count >= HXIS_POOL_CLIENT_SHARE) {
      taken = POOL_SHARE_USED;
    } else if (!circular_buffer_read(&pool->free_list, out)) {
      taken = POOL_EMPTY;
      // Only the decision to log is made under the lock; the message itself is written after it,
      // so slow logging does not hold up other threads.
      verdict = log_limit_admit(&pool->empty_log, sif_timestamp_us(pool->sif), pool->log_window_us, &repeats);
    } else if (slot >= 0) {
      pool->holders[slot].kind = kind + 1;
      pool->holders[slot].handle = handle;
      pool->holders[slot].count++;
      // Remembers the slot by message, so a release can find the right count without being told
      // the client. The value is stored in eight bits, which limits HXIS_POOL_HOLDER_SLOTS to 255.
      pool->holder_of[index_of(pool, out->message)] = static_cast<uint8_t>(slot + 1);
    }
  }
  HXIS_LOG_LIMITED(verdict, repeats, &pool->logger, HXIS_LEVEL_ERROR, pool->unique_device_id,
                   "Failed to allocate message from message pool");
  if (taken == POOL_TAKEN) out->handle = HXIS_INVALID_HANDLE;
  return taken;
}

// ENDPOINT_COUNT is no real kind, so acquire looks up no holder and the message counts against no
// client.
bool message_pool_acquire_client_message(message_pool_t* pool, client_message_t* out) {
  if (!pool || !out) return false;
  return acquire(pool, ENDPOINT_COUNT, HXIS_INVALID_HANDLE, out) == POOL_TAKEN;
}

// Tells a client that has used its share from a pool that has run dry, so the caller can treat the
// two differently. Missing arguments are reported as an empty pool.
pool_take_t message_pool_acquire_for_client(message_pool_t* pool, uint32_t kind, handle_t handle,
                                            client_message_t* out) {
  if (!pool || !out) return POOL_EMPTY;
  return acquire(pool, kind, handle, out);
}

// Moves the charge for one message to another without changing the client's count. The two must be
// different messages, and the receiving one must have no holder yet, because its entry is
// overwritten without lowering any count.
void message_pool_pass_holder(message_pool_t* pool, const hxp_message_t* from, const hxp_message_t* to) {
  if (!pool) return;
  int32_t a = index_of(pool, from), b = index_of(pool, to);
  if (a < 0 || b < 0) return;
  sif_scoped_lock lock(pool->mutex);
  pool->holder_of[b] = pool->holder_of[a];
  pool->holder_of[a] = 0;
}

// The message no longer counts for the client whose work it carried.
static void forget_holder(message_pool_t* pool, const hxp_message_t* message) {
  int32_t index = index_of(pool, message);
  if (index < 0) return;
  sif_scoped_lock lock(pool->mutex);
  uint8_t slot = pool->holder_of[index];
  // Zero means the message was not charged to anyone, as with those from
  // message_pool_acquire_client_message.
  if (slot == 0) return;
  pool->holder_of[index] = 0;
  pool_holder_t& holder = pool->holders[slot - 1];
  // When the last message is given back the whole slot is reset, and its kind of 0 makes it free
  // for another client. A count of 2 drops to 1 and keeps the slot; the next release empties it.
  if (--holder.count <= 0) holder = pool_holder_t{};
}

static void free_part(message_pool_t* pool, const void* data) {
  if (data) pool->allocator.free_func(pool->allocator.mem_context, const_cast<void*>(data));
}

// A count read from a message bounds nothing until held to its array.
static int32_t count_within(int32_t count, int32_t capacity) {
  if (count < 0) return 0;
  return count > capacity ? capacity : count;
}

// Visits every variable-length part the message may own by its operation and
// id, so freeing and zeroing name the same parts.
template <typename Visit>
static void for_each_variable_part(hxp_message_t* message, Visit visit) {
  // The enums decide which member of the union is valid, so they must still be intact when this
  // runs. The visitor gets references to the pointer and the size, which lets it change them in
  // place. A new operation with a payload needs a case here, or its memory is never freed.
  hxp_operation_union_t& op = message->operation_union;
  switch (message->operation_enum) {
    case HXP_OPERATION_ENUM_STREAM_PACKAGE: {
      hxp_stream_union_t& s = op.stream_package.stream_union;
      switch (op.stream_package.stream_enum) {
        case HXP_STREAM_ENUM_CUSTOM:
          visit(s.custom.payload.data, s.custom.payload.size);
          break;
        case HXP_STREAM_ENUM_IMAGE_COLLECTION:
          visit(s.image_collection.image.data, s.image_collection.image.size);
          break;
        case HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
          for (auto& image : s.wearable_limited_image.images) visit(image.image.data, image.image.size);
          break;
        case HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE:
          visit(s.diagnostics_image.image.data, s.diagnostics_image.image.size);
          break;
        case HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
        case HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
          visit(s.camera_image.image.data, s.camera_image.image.size);
          break;
        case HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
        case HXP_STREAM_ENUM_WEARABLE_IMAGE:
          visit(s.wearable_image.image.data, s.wearable_image.image.size);
          break;
        default:
          break;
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
        case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
          visit(c.custom_command.data.data, c.custom_command.data.size);
          break;
        case HXP_COMMAND_ENUM_CALIBRATION_APPLY:
          visit(c.calibration_data.data, c.calibration_data.size);
          break;
        default:
          break;
      }
      break;
    }
    case HXP_OPERATION_ENUM_COMMAND_RESPONSE: {
      hxp_command_response_union_t& c = op.command_response.command_union;
      switch (op.command_response.command_enum) {
        case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
          visit(c.custom_command.data.data, c.custom_command.data.size);
          break;
        case HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
          visit(c.calibration_data.data, c.calibration_data.size);
          break;
        case HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE: {
          // The number of images comes from the message, so it is limited to the array before the
          // loop; a negative count visits nothing.
          int32_t n = count_within(c.diagnostic_images.count, HXP_DIAGNOSTIC_IMAGE_CAPACITY);
          for (int32_t i = 0; i < n; ++i)
            visit(c.diagnostic_images.images[i].data.data, c.diagnostic_images.images[i].data.size);
          break;
        }
        case HXP_COMMAND_ENUM_LOGS_RETRIEVE: {
          int32_t n = count_within(c.logs.count, HXP_LOG_CAPACITY);
          for (int32_t i = 0; i < n; ++i) visit(c.logs.logs[i].data.data, c.logs.logs[i].data.size);
          break;
        }
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
}

// Frees the parts but leaves the old pointers in the message, so it has to be cleared or
// overwritten before anyone reads it or frees it again.
void message_pool_free_message_payload(message_pool_t* pool, hxp_message_t* message) {
  for_each_variable_part(message, [pool](const void*& data, uint64_t&) { free_part(pool, data); });
}

// Forgets the parts without freeing them. Use it only when something else owns the memory, since
// the pointers are lost here.
void message_pool_zero_variable_parts(hxp_message_t* message) {
  for_each_variable_part(message, [](const void*& data, uint64_t& size) {
    data = nullptr;
    size = 0;
  });
}

// The order matters: the payload is freed while the enums still say what the message holds, then
// the message is cleared, and only then does it go to the free list, where another thread may take
// it at once. The entry keeps its message pointer, so the caller must not release or use it again.
void message_pool_release_client_message(message_pool_t* pool, client_message_t* entry) {
  if (!pool || !entry) return;
  if (entry->message) {
    forget_holder(pool, entry->message);
    message_pool_free_message_payload(pool, entry->message);
    hxp_message_clear(entry->message);
    client_message_t free_entry = {HXIS_INVALID_HANDLE, entry->message};
    circular_buffer_write(&pool->free_list, &free_entry);
  }
  entry->handle = HXIS_INVALID_HANDLE;
}
