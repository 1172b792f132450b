// The service's three endpoints and the clients connected to them.
#ifndef HXIS_SRC_HXIS_SERVER_H
#define HXIS_SRC_HXIS_SERVER_H

#include <cstddef>
#include <cstdint>

#include "hxis/hxis.h"
#include "hxis_handles.h"
#include "hxp/hxp_message.h"
#include "transport/transport.h"

// Declares the record behind one device's server: three transport endpoints, indexed by the
// ENDPOINT_ values, and the tables kept for each of them. The pump listens, runs the transport
// events of the endpoints in turn and then calls server_process_pending once for that server. The
// queue functions take an endpoint kind or a typed client, and each group of tables carries its
// own mutex. ENDPOINT_COUNT sizes the arrays and is not itself an endpoint.
enum : uint32_t { ENDPOINT_COMMAND = 0, ENDPOINT_SUBSCRIPTION = 1, ENDPOINT_TIMESYNC = 2, ENDPOINT_COUNT = 3 };

constexpr size_t HXIS_URL_SIZE = 256;
constexpr size_t HXIS_ENDPOINT_MEMORY = 9736;

struct endpoint_t {
  transport_server_t* transport;
  alignas(8) uint8_t memory[HXIS_ENDPOINT_MEMORY];
  uint8_t* outgoing_buffer;
  uint64_t outgoing_capacity;
};

// Pairs the id the transport uses for a client with the handle the service uses, the translation
// server_find_handle offers.
struct handle_by_id_t {
  int32_t client_id;
  handle_t handle;
};

struct server_t {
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
  // Both sets of arrays are indexed by endpoint kind first and have room for
  // HXIS_CLIENTS_PER_ENDPOINT ids per kind, so one endpoint's entries cannot use up another's
  // room.
  struct {
    sif_mutex* mutex;
    int32_t ids[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t counts[ENDPOINT_COUNT];
    int32_t work_ids[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t work_counts[ENDPOINT_COUNT];
  } pending_client_disconnecs;
  struct {
    sif_mutex* mutex;
    void* contexts[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t counts[ENDPOINT_COUNT];
    void* work_contexts[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t work_counts[ENDPOINT_COUNT];
  } pending_client_cleanups;
  // The entries carry no endpoint kind of their own, so a client id has meaning only together with
  // the row it is in.
  struct {
    sif_mutex* mutex;
    handle_by_id_t entries[ENDPOINT_COUNT][HXIS_CLIENTS_PER_ENDPOINT];
    int32_t counts[ENDPOINT_COUNT];
  } handles_by_ids;
  handle_manager_t managers[ENDPOINT_COUNT];
};

bool server_create(server_t** out, const char* command_url, const char* subscription_url, const char* timesync_url,
                   const hxis_custom_log_t* logger, const hxis_log_context_t* log_context,
                   const ovren_custom_alloc_t* allocator, const hxis_usage_table_t* usage);
void server_destroy(server_t* server);
// The pump calls this on every pass for each connected device it has room for, so it must cope
// with a server that already listens; on false the device sits out that pass.
bool server_listen(server_t* server);
void server_shutdown(server_t* server);
bool server_serialize(server_t* server, uint32_t endpoint, const hxp_message_t* message,
                      const hxis_log_context_t* codec_log, uint64_t* out_size);
bool server_get_fd(server_t* server, const char* name, int32_t* out_fd);
bool server_release_fd(server_t* server, int32_t fd);

bool server_on_client_connected(server_t* server, uint32_t kind, int32_t client_id, uint32_t process_id);
handle_t server_on_client_disconnected(server_t* server, uint32_t kind, int32_t client_id);
handle_t server_destroy_handle(server_t* server, handle_t handle, uint32_t kind);
void server_drop_command_client(server_t* server, handle_t handle, command_client_t* client);
void server_drop_subscription_client(server_t* server, handle_t handle, subscription_client_t* client);
void server_drop_timesync_client(server_t* server, handle_t handle, timesync_client_t* client);
bool server_find_handle(server_t* server, uint32_t kind, int32_t client_id, handle_t* out);
bool server_take_handle(server_t* server, uint32_t kind, int32_t client_id, handle_t* out);
bool server_remove_handle(server_t* server, uint32_t kind, handle_t handle);
void server_queue_disconnect_transport_client(server_t* server, uint32_t kind, int32_t client_id);
void server_queue_client_cleanup(server_t* server, command_client_t* command, subscription_client_t* subscription,
                                 timesync_client_t* timesync);
void server_process_pending(server_t* server);
uint32_t server_max_field_of_use(server_t* server);

#endif
