// The rings of client messages and the device's message pool.
#ifndef HXIS_SRC_HXIS_QUEUES_H
#define HXIS_SRC_HXIS_QUEUES_H

#include <cstdint>

#include "hxis/hxis.h"
#include "hxis_handles.h"
#include "hxp/hxp_message.h"
#include "logging/log_limit.h"
#include "sif/sif.h"

struct client_message_t {
  handle_t handle;
  hxp_message_t* message;
};

typedef void (*circular_buffer_callback_t)(client_message_t* entry, void* context);

constexpr int32_t HXIS_RING_CAPACITY = 256;
constexpr int32_t HXIS_POOL_SIZE = 192;

// A ring's lock lives in the ring's own block; on failure nothing of it is left.
template <typename Ring>
bool ring_lock_create(Ring* ring) {
  ring->sif = sif_create(1, 0, 0, ring->sif_block, sizeof ring->sif_block);
  if (ring->sif) ring->mutex = sif_mutex_create(ring->sif);
  if (!ring->mutex) {
    if (ring->sif) sif_destroy(ring->sif);
    ring->sif = nullptr;
    return false;
  }
  return true;
}

struct circular_buffer_t {
  alignas(8) uint8_t sif_block[232];
  sif_context* sif;
  sif_mutex* mutex;
  client_message_t entries[HXIS_RING_CAPACITY];
  int32_t capacity;
  int32_t read_index;
  int32_t write_index;
  circular_buffer_callback_t on_release;
  circular_buffer_callback_t on_discard;
  void* context;
};

bool circular_buffer_create(circular_buffer_t* ring, circular_buffer_callback_t on_release,
                            circular_buffer_callback_t on_discard, void* context);
void circular_buffer_destroy(circular_buffer_t* ring);
void circular_buffer_write(circular_buffer_t* ring, const client_message_t* entry);
bool circular_buffer_read(circular_buffer_t* ring, client_message_t* out);
int32_t circular_buffer_read_many(circular_buffer_t* ring, client_message_t* out, int32_t capacity);
void circular_buffer_clear(circular_buffer_t* ring);

// Messages a single client's requests and answers may hold at once; the
// rest of the pool stays for the device's other clients and its packages.
constexpr int32_t HXIS_POOL_CLIENT_SHARE = 32;
constexpr int32_t HXIS_POOL_HOLDER_SLOTS = 8;
constexpr uint64_t HXIS_LOG_WINDOW_US = 1000000;

// A client whose work holds pool messages.
struct pool_holder_t {
  uint32_t kind;  // endpoint kind + 1; 0 marks a free slot
  handle_t handle;
  int32_t count;
};

struct message_pool_t {
  hxp_message_t messages[HXIS_POOL_SIZE];
  circular_buffer_t free_list;
  const char* unique_device_id;
  ovren_custom_alloc_t allocator;
  hxis_custom_log_t logger;
  alignas(8) uint8_t sif_block[232];
  sif_context* sif;
  sif_mutex* mutex;                   // guards the fields below
  uint8_t holder_of[HXIS_POOL_SIZE];  // each message's holder slot + 1; 0: no client's
  pool_holder_t holders[HXIS_POOL_HOLDER_SLOTS];
  log_limit_t empty_log;
  uint64_t log_window_us;  // least time between two lines of one kind
};

enum pool_take_t : uint32_t { POOL_TAKEN = 0, POOL_EMPTY = 1, POOL_SHARE_USED = 2 };

bool message_pool_create(message_pool_t* pool, const ovren_custom_alloc_t* allocator, const char* unique_device_id,
                         const hxis_custom_log_t* logger);
void message_pool_destroy(message_pool_t* pool);
bool message_pool_acquire_client_message(message_pool_t* pool, client_message_t* out);
// A message for work of the client (endpoint kind, handle); refused with
// POOL_SHARE_USED while that client's work holds its share of the pool.
pool_take_t message_pool_acquire_for_client(message_pool_t* pool, uint32_t kind, handle_t handle,
                                            client_message_t* out);
// The client's work that from carries is carried by to from now on (an
// answer taking the place of its request).
void message_pool_pass_holder(message_pool_t* pool, const hxp_message_t* from, const hxp_message_t* to);
void message_pool_release_client_message(message_pool_t* pool, client_message_t* entry);
void message_pool_free_message_payload(message_pool_t* pool, hxp_message_t* message);
void message_pool_zero_variable_parts(hxp_message_t* message);

#endif
