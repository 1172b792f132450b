// The service's records and the functions its source units share.
#ifndef HXIS_INTERNAL_H
#define HXIS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "hxis/hxis.h"
#include "hxp/hxp_codec.h"
#include "hxp/hxp_message.h"
#include "hxp_client/embedded_message_ref.h"
#include "logging/log_limit.h"
#include "platmod.h"
#include "sif/sif.h"
#include "transport/transport.h"

// ---- logging (hxis_log.cpp) ----

enum : uint32_t { HXIS_LEVEL_ERROR = 0, HXIS_LEVEL_WARNING = 1, HXIS_LEVEL_INFO = 2, HXIS_LEVEL_DEBUG = 3 };

// The format attribute counts parameters from one: format is the seventh and its arguments start
// at the eighth. A parameter added before format means changing both numbers, or the compiler
// checks the wrong ones.
void hxis_log(const hxis_custom_log_t* logger, uint32_t level, const char* tag, const char* file, const char* function,
              int line, const char* format, ...) __attribute__((format(printf, 7, 8)));
// Takes finished text and no arguments, so text that may contain percent signs belongs here and
// not in the format of hxis_log.
void hxis_log_write(const hxis_custom_log_t* logger, uint32_t level, const char* tag, const char* text);
void hxis_hxp_log_receiver(ovren_log_level_t level, void* user, const char* ignored, const char* message,
                           const tags* tag_list, const logging_kvps* pairs);
void hxis_platmod_log_receiver(uint32_t level, const char* text, void* log_context);
// The user pointer must stay valid as long as the context is in use. Client creation passes the
// address of the server's logger, which ties the client's codec_log to the life of the server.
void hxis_fill_log_context(hxis_log_context_t* context, const char* name, const void* user);
const char* transport_error_string(uint32_t error);

// A macro because __func__ and __LINE__ must be taken where the line is written. Inside a shared
// helper they name the helper, which is why create_with_accumulator puts the kind of client into
// its messages.
#define HXIS_LOG(logger, level, tag, ...) hxis_log((logger), (level), (tag), __FILE_NAME__, __func__, __LINE__, __VA_ARGS__)

// A line that a peer can make repeat without end, under the verdict of its
// log_limit_t: held lines are counted, and the first line written after them
// says how many it stands for. The _AT form names the writing function.
#define HXIS_LOG_LIMITED_AT(verdict, count, logger, level, tag, function, format, ...)                       \
  do {                                                                                                       \
    if ((verdict) == LOG_LIMIT_WRITE)                                                                        \
      hxis_log((logger), (level), (tag), __FILE_NAME__, (function), __LINE__, format, ##__VA_ARGS__);        \
    else if ((verdict) == LOG_LIMIT_WRITE_COUNT)                                                             \
      hxis_log((logger), (level), (tag), __FILE_NAME__, (function), __LINE__,                                \
               format " (%u times in the last second)", ##__VA_ARGS__, (count));                             \
  } while (0)
// The format must be a string literal, since the count is glued to it: "pool empty" held back 12
// times is written as "pool empty (12 times in the last second)". The verdict can be evaluated
// twice, so pass a stored value and not the call that asks the limit.
#define HXIS_LOG_LIMITED(verdict, count, logger, level, tag, format, ...) \
  HXIS_LOG_LIMITED_AT(verdict, count, logger, level, tag, __func__, format, ##__VA_ARGS__)

namespace hx_ipc_util {
void initialize();
// The query side of the marks that scoped_handle sets and clears around its lifetime, with which
// code can check the rule of holding one service lock at a time.
bool is_any_lock_acquired();
bool set_lock_acquired();
bool clear_lock_acquired();
uint64_t current_thread_id();
bool create_uuid_string(char* buffer, uint64_t capacity);

// Holds two mutexes for the length of a scope. Copying is ruled out because a second object would
// unlock both again.
class lock_both {
 public:
  lock_both(sif_mutex* mutex_a, sif_mutex* mutex_b);
  ~lock_both();
  lock_both(const lock_both&) = delete;
  lock_both& operator=(const lock_both&) = delete;

 private:
  sif_mutex* mutex_a_;
  sif_mutex* mutex_b_;
};
}  // namespace hx_ipc_util

// A client process's name: its executable's file name without folder and
// extension, at most 260 characters (wide text as platform/text.h gives it);
// 0 and an empty text when the process cannot be looked at or the capacity
// is below 260.
uint64_t process_get_name_w(uint32_t process_id, wchar_t* buffer, uint64_t capacity);
// The 512 bytes of process.name in command_client_t meet the minimum capacity of 260.
size_t process_get_name(uint32_t process_id, char* buffer, uint64_t capacity);
bool process_get_image_path_w(uint32_t process_id, wchar_t* buffer, uint32_t capacity);
// Small utilities that the service offers and nothing of the library calls.
int32_t text_compare_w(const wchar_t* a, const wchar_t* b, bool case_insensitive);
void sleep_ms(uint32_t milliseconds);
int stub_return_zero();
const char* build_date_text();

// ---- handles (handles.cpp) ----

struct handle_t {
  // Compared with the entry's counter on acquire; a difference means the entry was freed after
  // this handle was given out.
  uint32_t counter;
  // Position in the entries of one manager. The same numbers can be valid in another endpoint's
  // manager for another client, so the endpoint kind has to travel with a handle.
  uint32_t index;
};
// Zero would not do as the empty value, because {0, 0} is the first handle a new manager gives
// out. The index 0xffffffff is out of range and is refused without a look at an entry.
constexpr handle_t HXIS_INVALID_HANDLE = {0xffffffffu, 0xffffffffu};
inline bool handle_equal(handle_t a, handle_t b) { return a.counter == b.counter && a.index == b.index; }
inline bool handle_is_invalid(handle_t h) { return handle_equal(h, HXIS_INVALID_HANDLE); }
// The cast comes before the shift, as shifting a 32-bit value by 32 is undefined. {1, 0} gives
// 0x100000000.
inline uint64_t handle_key(handle_t h) { return (static_cast<uint64_t>(h.counter) << 32) | h.index; }

// Sizes the handle entries, the pending queues and the id table alike, so a third client on an
// endpoint finds no free entry and handle_manager_allocate returns false.
constexpr int HXIS_CLIENTS_PER_ENDPOINT = 2;

struct handle_entry_t {
  sif_mutex* mutex;
  // Goes up by one when the entry is freed and is left alone by allocate, so a client keeps its
  // number for as long as it is there.
  uint32_t counter;
  // Index of the next free entry, -1 at the end of the list and also while the entry is in use. It
  // forms the list together with free_head.
  int32_t next_free;
  // A command, subscription or timesync record, depending on which endpoint the manager belongs
  // to; the cast in scoped_handle must name the matching type. Null means vacant.
  void* context;
};

struct handle_manager_t {
  alignas(8) uint8_t sif_block[392];
  sif_context* sif;
  // Guards the free list, while an entry's own mutex guards its counter and context. Where both
  // are held, this one is taken first.
  sif_mutex* table_mutex;
  int32_t free_head;
  handle_entry_t entries[HXIS_CLIENTS_PER_ENDPOINT];
};

bool handle_manager_create(handle_manager_t* manager);
void handle_manager_destroy(handle_manager_t* manager);
bool handle_manager_allocate(handle_manager_t* manager, void* context, handle_t* out);
// Blocks while another thread holds the same entry, so work done on an acquired client should be
// short.
void* handle_manager_acquire(handle_manager_t* manager, handle_t handle);
void handle_manager_release(handle_manager_t* manager, handle_t handle);
// Ends the caller's hold as well, so it takes the place of handle_manager_release and is not
// followed by it.
void handle_manager_free(handle_manager_t* manager, handle_t handle);

// Holds one client's entry for its own lifetime; the thread may hold no other
// service lock meanwhile.
template <typename T>
class scoped_handle {
 public:
  // The static_cast cannot check the type: a timesync manager's handle read as a command client
  // would compile and give a wrong record.
  scoped_handle(handle_manager_t* manager, handle_t handle) : manager_(manager), handle_(handle) {
    context_ = static_cast<T*>(handle_manager_acquire(manager_, handle_));
    hx_ipc_util::set_lock_acquired();
  }
  // The mark is cleared before the mutex is unlocked, so it does not outlast the lock.
  ~scoped_handle() {
    hx_ipc_util::clear_lock_acquired();
    if (context_) handle_manager_release(manager_, handle_);
  }
  scoped_handle(const scoped_handle&) = delete;
  scoped_handle& operator=(const scoped_handle&) = delete;
  T* get() const { return context_; }

 private:
  handle_manager_t* manager_;
  handle_t handle_;
  T* context_;
};

struct command_client_t {
  int32_t client_id;
  // False from creation on, so code that needs a finished handshake has to test it and not infer
  // it from the client's existence.
  bool handshake_finished;
  struct {
    uint32_t id;
    char name[512];
    uint64_t name_length;
  } process;
  uint32_t client_api_version[4];
  // Belongs to this one client, so bytes from two connections do not mix. It is created with the
  // record and destroyed just before the record is freed.
  hxp_accumulator_t accumulator;
  hxis_log_context_t codec_log;
  uint32_t field_of_use;
  handle_t subscription_handle;
};

struct subscription_client_t {
  int32_t client_id;
  // Starts as HXIS_INVALID_HANDLE, so until it is set an acquire with it returns null.
  handle_t command_handle;
  uint32_t process_id;
};

struct timesync_client_t {
  int32_t client_id;
  hxp_accumulator_t accumulator;
  hxis_log_context_t codec_log;
};

struct server_t;
HXIS_ERROR command_client_create(server_t* server, int32_t client_id, uint32_t process_id, command_client_t** out);
HXIS_ERROR subscription_client_create(server_t* server, int32_t client_id, uint32_t process_id,
                                      subscription_client_t** out);
// Takes no process id, unlike the other two; a timesync record has no field for one.
HXIS_ERROR timesync_client_create(server_t* server, int32_t client_id, timesync_client_t** out);
void command_client_destroy(server_t* server, command_client_t* client);
void subscription_client_destroy(server_t* server, subscription_client_t* client);
void timesync_client_destroy(server_t* server, timesync_client_t* client);

// ---- server (server.cpp, server_clients.cpp) ----

enum : uint32_t { ENDPOINT_COMMAND = 0, ENDPOINT_SUBSCRIPTION = 1, ENDPOINT_TIMESYNC = 2, ENDPOINT_COUNT = 3 };

constexpr size_t HXIS_URL_SIZE = 256;
constexpr size_t HXIS_ENDPOINT_MEMORY = 9736;

struct endpoint_t {
  transport_server_t* transport;
  alignas(8) uint8_t memory[HXIS_ENDPOINT_MEMORY];
  uint8_t* outgoing_buffer;
  uint64_t outgoing_capacity;
};

// The transport knows a client by its id and the service by its handle; this pair joins them. Ids
// are looked up per endpoint kind, so one number may appear under two kinds.
struct handle_by_id_t {
  int32_t client_id;
  handle_t handle;
};

struct server_t {
  // Indexed by endpoint kind, as are the arrays of the queues, the id table and the managers
  // below. ENDPOINT_COUNT must stay one above the highest kind.
  endpoint_t endpoints[ENDPOINT_COUNT];
  bool listening;
  alignas(8) uint8_t sif_block[392];
  sif_context* sif;
  hxis_custom_log_t logger;
  hxis_log_context_t log_context;
  ovren_custom_alloc_t custom_alloc;
  const hxis_usage_table_t* usage;
  char command_url[HXIS_URL_SIZE];
  char subscription_url[HXIS_URL_SIZE];
  char timesync_url[HXIS_URL_SIZE];
  struct {
    sif_mutex* mutex;
    int32_t ids[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t counts[ENDPOINT_COUNT];
    // The work arrays have the shape of the queue above them, which gives room to take over a full
    // queue under the mutex and act on it after the mutex is given up.
    int32_t work_ids[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t work_counts[ENDPOINT_COUNT];
  } pending_client_disconnecs;
  struct {
    sif_mutex* mutex;
    // The row is the endpoint kind and the one thing that tells which record a pointer means, and
    // so which destroy function it needs.
    void* contexts[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t counts[ENDPOINT_COUNT];
    void* work_contexts[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t work_counts[ENDPOINT_COUNT];
  } pending_client_cleanups;
  struct {
    sif_mutex* mutex;
    // With at most two rows in use per kind, a plain search by id is enough. The kind's count says
    // how many rows are valid.
    handle_by_id_t entries[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t counts[ENDPOINT_COUNT];
  } handles_by_ids;
  // One manager per endpoint, so each kind has its own two entries and timesync clients cannot use
  // up the room of command clients.
  handle_manager_t managers[ENDPOINT_COUNT];
};

bool server_create(server_t** out, const char* command_url, const char* subscription_url, const char* timesync_url,
                   const hxis_custom_log_t* logger, const hxis_log_context_t* log_context,
                   const ovren_custom_alloc_t* allocator, const hxis_usage_table_t* usage);
void server_destroy(server_t* server);
bool server_listen(server_t* server);
void server_shutdown(server_t* server);
bool server_serialize(server_t* server, uint32_t endpoint, const hxp_message_t* message,
                      const hxis_log_context_t* codec_log, uint64_t* out_size);
bool server_get_fd(server_t* server, const char* name, int32_t* out_fd);
bool server_release_fd(server_t* server, int32_t fd);

bool server_on_client_connected(server_t* server, uint32_t kind, int32_t client_id, uint32_t process_id);
handle_t server_on_client_disconnected(server_t* server, uint32_t kind, int32_t client_id);
handle_t server_destroy_handle(server_t* server, handle_t handle, uint32_t kind);
// Handle and record go in together because the record does not contain its own handle.
void server_drop_command_client(server_t* server, handle_t handle, command_client_t* client);
void server_drop_subscription_client(server_t* server, handle_t handle, subscription_client_t* client);
void server_drop_timesync_client(server_t* server, handle_t handle, timesync_client_t* client);
bool server_find_handle(server_t* server, uint32_t kind, int32_t client_id, handle_t* out);
bool server_take_handle(server_t* server, uint32_t kind, int32_t client_id, handle_t* out);
bool server_remove_handle(server_t* server, uint32_t kind, handle_t handle);
void server_queue_disconnect_transport_client(server_t* server, uint32_t kind, int32_t client_id);
// One typed parameter per kind lets the compiler check the record, although the queue then stores
// it as a plain pointer under its kind.
void server_queue_client_cleanup(server_t* server, command_client_t* command, subscription_client_t* subscription,
                                 timesync_client_t* timesync);
void server_process_pending(server_t* server);
uint32_t server_max_field_of_use(server_t* server);

// ---- usage events (usage.cpp) ----

enum subscription_type_t : uint32_t {
  // The type is needed beside an id: property 3 and stream 3 are different subscriptions with the
  // same number.
  SUBSCRIPTION_TYPE_PROPERTY = 0,
  SUBSCRIPTION_TYPE_STREAM = 1,
  SUBSCRIPTION_TYPE_CUSTOM_STREAM = 2,
  SUBSCRIPTION_TYPE_COMPOUND_STREAM = 3
};

void usage_client_connected(server_t* server, handle_t handle, const char* device_url, uint32_t field_of_use,
                            const char* process_name);
void usage_client_disconnected(server_t* server, handle_t handle);
void usage_stream_subscription(server_t* server, handle_t handle, uint32_t type, uint32_t id, bool subscribed);
void usage_command(server_t* server, handle_t handle, uint32_t command);
const char* usage_field_of_use_text(uint32_t field_of_use);

// ---- device state and remaps (device_state.cpp) ----

struct device_state_t {
  sif_mutex* mutex;
  bool fw_upgrading;
  hxp_geometry_mounting_t geometry_mounting;
  char device_info[5][HXP_TEXT_SIZE];
  char device_info_ext[4][HXP_SHORT_TEXT_SIZE];
  char device_info_internal[2][HXP_SHORT_TEXT_SIZE];
  // The seven lists lie as in the connect response, so they copy as one block.
  struct lists_t {
    // The first member of the block. A copy that starts here and runs for the size of lists_t must
    // find the same layout in the response, so both definitions change together or not at all.
    hxp_property_list_t readable_properties;
    hxp_property_list_t writable_properties;
    hxp_property_list_t notifiable_properties;
    hxp_property_list_t enumerable_properties;
    hxp_stream_list_t supported_streams;
    hxp_command_list_t supported_commands;
    hxp_compound_stream_list_t supported_compound_streams;
  } lists;
  // The module's own handle for the device, kept as a plain number. It is not a handle_t and must
  // not be given to a handle manager.
  uint64_t platmod_device;
  bool pending_shutdown;
};

struct device_list_change_t {
  uint64_t platmod_device;
  // Held by value, so the queued change does not depend on the struct passed to the module's
  // callback.
  platmod_device_list_changed_data_t change_data;
};

bool device_state_create(device_state_t* state, sif_context* sif);
void device_state_destroy(device_state_t* state);
void device_state_clear_pending_shutdown(device_state_t* state);
void device_state_update(device_state_t* state, const device_list_change_t* change);
void device_state_reset(device_state_t* state, uint64_t invalid_handle);
void device_state_take_pending_shutdown(device_state_t* state, uint64_t handle, bool* differs, bool* pending);
bool device_state_is_pending_shutdown(device_state_t* state);
uint64_t device_state_get_platmod_device(device_state_t* state);
bool device_state_command_supported(device_state_t* state, uint32_t command);
bool device_state_property_readable(device_state_t* state, uint32_t property);
bool device_state_property_writable(device_state_t* state, uint32_t property);
bool device_state_property_enumerable(device_state_t* state, uint32_t property);
void device_state_fill_connect_response(device_state_t* state, hxp_connect_response_t* response);

// HXP and the module number streams, properties, commands and errors independently, so values must
// pass through these maps and not be cast.
uint32_t platmod_stream_to_hxp(uint32_t stream);
uint32_t platmod_property_to_hxp(uint32_t property);
uint32_t platmod_command_to_hxp(uint32_t command);
uint32_t platmod_compound_stream_to_hxp(uint32_t compound);
uint32_t platmod_error_to_hxp_error(uint32_t error);

// ---- ring buffer and message pool (queues.cpp) ----

struct client_message_t {
  // Carries the client with the message, so an answer finds its way back even though the message
  // holds no pointer to the client. By the time it is sent the handle may be stale, in which case
  // the acquire fails.
  handle_t handle;
  hxp_message_t* message;
};

// Receives the entry by pointer, so a callback can act on the message it refers to; the context is
// the one given when the ring was created.
typedef void (*circular_buffer_callback_t)(client_message_t* entry, void* context);

// Larger than the pool's 192 messages, so a ring that serves as free list can take back all of
// them.
constexpr int32_t HXIS_RING_CAPACITY = 256;
constexpr int32_t HXIS_POOL_SIZE = 192;

// A ring's lock lives in the ring's own block; on failure nothing of it is left.
template <typename Ring>
bool ring_lock_create(Ring* ring) {
  // Works for a struct with sif_block, sif and mutex under these names. One mutex per ring is all
  // the block has to hold.
  ring->sif = sif_create(1, 0, 0, ring->sif_block, sizeof ring->sif_block);
  if (ring->sif) ring->mutex = sif_mutex_create(ring->sif);
  // Covers both failures with one test. When sif_create fails, mutex is not assigned above, so it
  // must be null on entry, which means the ring has to be zeroed first.
  if (!ring->mutex) {
    if (ring->sif) sif_destroy(ring->sif);
    ring->sif = nullptr;
    return false;
  }
  return true;
}

struct circular_buffer_t {
  // The ring's context lies in here, so a ring in use must stay where it is; a copy would point at
  // the lock of the original.
  alignas(8) uint8_t sif_block[232];
  sif_context* sif;
  sif_mutex* mutex;
  client_message_t entries[HXIS_RING_CAPACITY];
  int32_t capacity;
  // Both indexes are changed by reads and writes from different threads and therefore belong under
  // the mutex.
  int32_t read_index;
  int32_t write_index;
  circular_buffer_callback_t on_release;
  circular_buffer_callback_t on_discard;
  void* context;
};

bool circular_buffer_create(circular_buffer_t* ring, circular_buffer_callback_t on_release,
                            circular_buffer_callback_t on_discard, void* context);
void circular_buffer_destroy(circular_buffer_t* ring);
// Returns nothing, so the caller gets no word of a full ring and should not assume that its entry
// will be read.
void circular_buffer_write(circular_buffer_t* ring, const client_message_t* entry);
bool circular_buffer_read(circular_buffer_t* ring, client_message_t* out);
int32_t circular_buffer_read_many(circular_buffer_t* ring, client_message_t* out, int32_t capacity);
void circular_buffer_clear(circular_buffer_t* ring);

// Messages a single client's requests and answers may hold at once; the
// rest of the pool stays for the device's other clients and its packages.
constexpr int32_t HXIS_POOL_CLIENT_SHARE = 32;
// Two clients on each of three endpoints make at most six at a time, so eight slots leave two
// over.
constexpr int32_t HXIS_POOL_HOLDER_SLOTS = 8;
// One second in microseconds, the unit of time that the text in HXIS_LOG_LIMITED_AT speaks of. A
// different window makes that text wrong.
constexpr uint64_t HXIS_LOG_WINDOW_US = 1000000;

// A client whose work holds pool messages.
struct pool_holder_t {
  uint32_t kind;  // endpoint kind + 1; 0 marks a free slot
  // Compared together with kind, because the managers number their clients independently: a
  // command client and a timesync client can both be {0, 0}.
  handle_t handle;
  // Messages now counted against this client; at HXIS_POOL_CLIENT_SHARE the next request for one
  // is refused with POOL_SHARE_USED.
  int32_t count;
};

struct message_pool_t {
  // The messages live in the pool itself, and a message's position here is also its position in
  // holder_of.
  hxp_message_t messages[HXIS_POOL_SIZE];
  // Has its own lock inside the ring, separate from the pool's mutex, which covers the bookkeeping
  // of holders.
  circular_buffer_t free_list;
  const char* unique_device_id;
  ovren_custom_alloc_t allocator;
  hxis_custom_log_t logger;
  alignas(8) uint8_t sif_block[232];
  sif_context* sif;
  sif_mutex* mutex;  // guards the fields below
  // One byte is enough, as the highest value is 8. Slot 0 is stored as 1, so zeroed memory means
  // that no client holds a message.
  uint8_t holder_of[HXIS_POOL_SIZE];  // each message's holder slot + 1; 0: no client's
  pool_holder_t holders[HXIS_POOL_HOLDER_SLOTS];
  log_limit_t empty_log;
  uint64_t log_window_us;  // least time between two lines of one kind
};

// Success is 0, the reverse of the bool functions around it, so results must be compared with
// POOL_TAKEN and not tested for truth. The two refusals differ in scope: POOL_EMPTY concerns
// everyone, POOL_SHARE_USED just the asking client.
enum pool_take_t : uint32_t { POOL_TAKEN = 0, POOL_EMPTY = 1, POOL_SHARE_USED = 2 };

bool message_pool_create(message_pool_t* pool, const ovren_custom_alloc_t* allocator, const char* unique_device_id,
                         const hxis_custom_log_t* logger);
void message_pool_destroy(message_pool_t* pool);
// Takes no client, so such a message is not charged to anyone's share. Work done for a client's
// request should use message_pool_acquire_for_client instead.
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

// ---- subscriptions and property cache (subscriptions.cpp) ----

constexpr int32_t HXIS_MAX_SUBSCRIPTIONS = 140;

// A row means that one client wants one type and id. Two clients on the same stream have two rows,
// so the last subscriber is known by the absence of other rows with that type and id.
struct subscription_t {
  handle_t client;
  uint32_t type;
  uint32_t id;
};

struct property_cache_t {
  sif_mutex* mutex;
  hxp_property_union_t values[HXP_PROPERTYCOUNT];
  // Tells a cached value from one that was never stored, which the value itself cannot do. It has
  // one entry fewer than values, so a bound check for one array does not serve for the other.
  bool cached[HXP_PROPERTYCOUNT - 1];
};

bool property_cache_create(sif_context* sif, property_cache_t* cache);
void property_cache_destroy(property_cache_t* cache);
// The record is both input and output: it names the property and has room for the value. When the
// result is false, the value must not be used.
bool property_cache_get(property_cache_t* cache, hxp_property_t* record);
bool property_cache_store(property_cache_t* cache, const hxp_property_t* record);
void property_cache_reset(property_cache_t* cache);
void property_cache_clear(property_cache_t* cache, uint32_t property);
namespace hx_ipc_util {
char* bounded_string_copy(char* destination, const char* source, size_t n);
}
using hx_ipc_util::bounded_string_copy;

// ---- device (device.cpp) ----

struct module_t;

struct device_t {
  // Requests and answers of this device draw on one pool, so a slow device cannot take messages
  // from another.
  message_pool_t message_pool;
  circular_buffer_t subscription_queue;
  // Requests and answers wait in separate rings, and each ring locks itself, so intake, processing
  // and sending can run on different threads without a lock on the whole device.
  circular_buffer_t command_request_queue;
  circular_buffer_t command_response_queue;
  circular_buffer_t timesync_request_queue;
  circular_buffer_t timesync_response_queue;
  circular_buffer_t invalid_handle_queue;
  sif_mutex* subscription_mutex;
  // Just the first subscription_count rows are valid.
  subscription_t subscriptions[HXIS_MAX_SUBSCRIPTIONS];
  int32_t subscription_count;
  // As large as the table, so a full copy fits. It lies in the device and not on a stack, which
  // also means that one thread at a time may fill and read it.
  subscription_t subscription_snapshot[HXIS_MAX_SUBSCRIPTIONS];
  device_state_t state;
  property_cache_t property_cache;
  sif_mutex* calibration_mutex;
  handle_t calibration_owner;
  bool calibration_active;
  sif_mutex* field_of_use_mutex;
  bool field_of_use_subscribed;
  hxis_t* service;
  server_t* server;
  char command_url[HXIS_URL_SIZE];
  char timesync_url[HXIS_URL_SIZE];
  char subscription_url[HXIS_URL_SIZE];
  char unique_device_id[HXIS_URL_SIZE];
  sif_context* sif;
  // Kept apart from stop_event, so that the command thread can tell new work from a request to
  // end.
  sif_event* command_event;
  sif_event* stop_event;
  sif_thread* command_thread;
  alignas(8) uint8_t sif_block[1024];
  hxis_custom_log_t logger;
  sif_mutex* link_mutex;
  device_t* next;
  // What a request beyond its client's share is decoded into and dropped
  // from; intake runs on one thread at a time.
  hxp_message_t intake_scratch;
  // One limit for each kind of line, so a flood of one does not hold back the first report of
  // another.
  log_limit_t share_log;          // intake
  log_limit_t intake_empty_log;   // intake
  log_limit_t response_empty_log; // command processing
};

bool device_create(hxis_t* service, const device_list_change_t* change);
void device_update(device_t* device, const device_list_change_t* change);
void device_reset(device_t* device);
// Ends the device's command thread, if it runs; it makes module calls of its own.
void device_stop_command_thread(device_t* device);
device_t* device_destroy(device_t* device);
void device_queue_invalid_handle(device_t* device, handle_t handle);
bool device_on_client_connected(device_t* device, uint32_t kind, uint32_t client_id, uint32_t process_id);
// Gives back a handle, which stays usable as a key for clearing what is filed under the client,
// such as subscriptions, even when it can no longer be acquired.
handle_t device_on_client_disconnected(device_t* device, uint32_t kind, uint32_t client_id);
bool device_is_calibration_owner(device_t* device, handle_t handle);
void device_release_calibration(device_t* device);
const char* subscription_to_string(uint32_t type, uint32_t id);
void device_release_embedded_message(const hxp_message_t* message, void* context);
platmod_t* device_platmod(device_t* device);
bool device_is_threaded(device_t* device);
void device_signal_service_event(device_t* device, uint32_t which);
const ovren_custom_alloc_t* device_allocator(device_t* device);
const hxis_log_context_t* device_hxp_log_context(device_t* device);

enum : uint32_t { SERVICE_EVENT_COMMAND_SEND = 0, SERVICE_EVENT_SUBSCRIPTION_SEND = 1, SERVICE_EVENT_TIMESYNC_SEND = 2 };

// ---- subscriptions (subscriptions.cpp) ----

uint32_t subscribe(device_t* device, handle_t client, uint32_t type, uint32_t id);
// The module is concerned just with the first and last subscriber. With two clients on one stream,
// the first unsubscribe removes a row and the second also ends the module's subscription.
uint32_t unsubscribe(device_t* device, handle_t client, uint32_t type, uint32_t id);
void device_remove_subscription(device_t* device, handle_t client, uint32_t type, uint32_t id);
void device_remove_client_subscriptions(device_t* device, handle_t client);
void device_set_client_field_of_use(device_t* device, handle_t command_client, uint32_t value);
uint32_t device_field_of_use_subscribe(device_t* device);
uint32_t device_field_of_use_unsubscribe(device_t* device);

// ---- module callbacks (callbacks.cpp) ----

// The module subscription of a first subscriber and the unsubscription of
// the last; PLATMOD_ERROR_NOT_SUPPORTED where no module function serves it.
uint32_t callbacks_module_subscribe(device_t* device, uint32_t type, uint32_t id);
uint32_t callbacks_module_unsubscribe(device_t* device, uint32_t type, uint32_t id, bool* known);
void field_of_use_callback(device_t* device, uint32_t value);

// ---- intake, dispatch and delivery (intake.cpp, delivery.cpp) ----

void device_deserialize_incoming_data_command(device_t* device, int32_t client_id, const void* data, uint64_t size);
void device_deserialize_incoming_data_timesync(device_t* device, int32_t client_id, const void* data, uint64_t size);
void device_process_commands(device_t* device);
void device_process_timesync_requests(device_t* device);
bool device_message_handler(hxp_message_t* request, device_t* device, handle_t handle, hxp_message_t* response);
void device_prepare_response(const hxp_message_t* request, hxp_message_t* response);
void device_drop_command_client(device_t* device, command_client_t* client, handle_t handle);
uint32_t device_command_processing_thread_proc(sif_thread* thread, const char* name, void* argument);

void device_serialize_and_send_command_responses(device_t* device);
void device_serialize_and_send_subscriptions(device_t* device);
void device_serialize_and_send_timesync_responses(device_t* device);
void device_drop_subscription_client(device_t* device, subscription_client_t* client, handle_t handle);

// ---- commands and properties (commands.cpp, properties.cpp) ----

bool command_handler_device(const hxp_command_request_t* request, hxp_command_response_t* response, device_t* device,
                            handle_t handle);
uint32_t commands_timestamp_get(device_t* device, int64_t* out_timestamp);
bool device_property_get(const hxp_property_t* request, hxp_property_get_response_t* response, device_t* device,
                         handle_t handle);
// Has no handle to go by, so checks that depend on the asking client have to be made before the
// call.
bool device_property_set(const hxp_property_t* request, hxp_property_set_response_t* response, device_t* device);
bool device_property_enumerate(const hxp_property_t* request, hxp_property_enumeration_response_t* response,
                               device_t* device);

// ---- module host (module_host.cpp) ----

constexpr int32_t HXIS_CHANGE_CAPACITY = 16;

// Gets the change that is dropped and the buffer's own context, in the same way as the ring
// callbacks get theirs.
typedef void (*device_change_discard_t)(device_list_change_t* change, void* context);

// Has the sif_block, sif and mutex members that ring_lock_create expects, so it can set up its
// lock in the same way as circular_buffer_t.
struct device_list_change_buffer_t {
  alignas(8) uint8_t sif_block[232];
  sif_context* sif;
  sif_mutex* mutex;
  // Sixteen changes held by value, so queueing one allocates nothing.
  device_list_change_t slots[HXIS_CHANGE_CAPACITY];
  int32_t capacity;
  int32_t read_index;
  int32_t write_index;
  device_change_discard_t on_discard;
  void* context;
};

struct module_t {
  // Lets the module's callback hand a change over and return, with module_process_device_changes
  // picking it up later.
  device_list_change_buffer_t changes;
  hxis_t* service;
  hxis_custom_log_t logger;
  hxis_log_context_t log_context;
  alignas(8) uint8_t sif_block[576];
  sif_context* sif;
  sif_event* change_event;
  sif_event* stop_event;
  sif_thread* device_manager_thread;
  // Memory within the record for the wake event, sized by the transport's own constant, so the
  // event needs no allocation but also cannot outlive the module record.
  alignas(8) uint8_t wake_block[TRANSPORT_EVENT_MIN_SIZE];
  transport_event_t* wake_event;
};

bool module_create(hxis_t* service, module_t** out, bool threaded);
// Ends the device manager thread (threaded mode); changes it left stay
// queued.
void module_stop_thread(module_t* module);
void module_destroy(module_t* module);
void platmod_device_list_change_callback(platmod_t* module, uint64_t device,
                                         const platmod_device_list_changed_data_t* data, void* user_data);
// Works through what is queued; in threaded mode the device manager thread is there for this,
// otherwise the owner has to call it.
void module_process_device_changes(module_t* module);
void module_on_device_changed_handler(const device_list_change_t* change, hxis_t* service);
device_t* module_find_device(hxis_t* service, const char* unique_id);
void module_set_internal_display_id(platmod_t* module, uint64_t device, const platmod_device_list_changed_data_t* data);
// The identifier text of the first internal monitor of the display table;
// false when there is none.
bool module_internal_display_identifier(char* out, size_t size);

// ---- the service record (hxis_service.cpp) ----

struct hxis_t {
  hxis_custom_log_t logger;
  hxis_log_context_t log_context;
  ovren_custom_alloc_t custom_alloc;
  // Larger than the blocks elsewhere because the service's events, threads and list lock share one
  // context. Adding another of them means checking this size.
  alignas(8) uint8_t sif_block[1472];
  sif_context* sif;
  // Commands, timesync and subscriptions each have a send event, a stop event and a thread, so a
  // slow send of one kind does not delay the others.
  sif_event* command_send_event;
  sif_event* command_stop_event;
  sif_thread* command_send_thread;
  sif_event* timesync_send_event;
  sif_event* timesync_stop_event;
  sif_thread* timesync_send_thread;
  sif_event* subscription_send_event;
  sif_event* subscription_stop_event;
  sif_thread* subscription_send_thread;
  sif_event* client_stop_event;
  sif_thread* client_thread;
  platmod_t* platmod;
  // Fixed by the argument to hxis_internal_create. Without threads, processing and sending happen
  // when the hxis_process and hxis_send functions are called.
  bool threaded;
  char url_prefix[64];
  hxis_log_context_t hxp_log_context;
  const hxis_usage_table_t* usage;
  module_t* module;
  // Guards the head of the list; the links further on have the link_mutex of the device they start
  // from.
  sif_mutex* device_list_mutex;
  device_t* devices;
};

HXIS_ERROR hxis_internal_create(hxis_t** out, platmod_t* module, const hxis_custom_log_t* logger,
                                const ovren_custom_alloc_t* allocator, const hxis_usage_table_t* usage, bool threaded,
                                const char* prefix);
void hxis_process_commands(hxis_t* service);
void hxis_process_clients(hxis_t* service);
void hxis_send_responses(hxis_t* service);
void hxis_send_timesync_responses(hxis_t* service);
void hxis_send_command_responses(hxis_t* service);
void hxis_send_subscriptions(hxis_t* service);
void hxis_query_log_files(void* user, platmod_log_files_receiver_t receiver, void* receiver_context);
void hxis_log_files_receiver(const hxis_log_file_list_t* list, void* record);
// The endpoint event handlers handed to transport_server_process, with the
// device as user data.
bool on_command_transport_event(const transport_server_event_t* event, transport_handshake_data_t* item, void* user);
// Each endpoint has a handler of its own, so the kind of client is known from which handler runs
// and user carries just the device.
bool on_subscription_transport_event(const transport_server_event_t* event, transport_handshake_data_t* item,
                                     void* user);
bool on_timesync_transport_event(const transport_server_event_t* event, transport_handshake_data_t* item, void* user);
// The first device of the list, and the next one (each read under its lock).
device_t* hxis_first_device(hxis_t* service);
// The lock covers the reading of the link and not the device it leads to, so the caller must make
// sure by other means that devices are not destroyed during a walk.
device_t* hxis_next_device(device_t* device);

// The most devices one transport pass can wait on.
constexpr int HXIS_MAX_SERVED_DEVICES = 21;

#endif
