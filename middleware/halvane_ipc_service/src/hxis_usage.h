// Usage events of clients, subscriptions and commands.
#ifndef HXIS_SRC_HXIS_USAGE_H
#define HXIS_SRC_HXIS_USAGE_H

#include <cstdint>

#include "hxis_handles.h"

// Declares the calls that report usage: client connections and disconnections, stream
// subscriptions and commands, each tied to a server and a handle; the enum converts implicitly to
// the plain uint32_t in which a subscription's type is passed.
enum subscription_type_t : uint32_t {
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

#endif
