// Requests taken in, dispatched and answered, and what is sent to clients.
#ifndef HXIS_SRC_HXIS_INTAKE_H
#define HXIS_SRC_HXIS_INTAKE_H

#include <cstdint>

#include "hxis_device.h"
#include "hxis_handles.h"
#include "hxp/hxp_message.h"
#include "hxp_client/embedded_message_ref.h"
#include "sif/sif.h"

// The client is given by the transport's id, which server_find_handle maps to a handle. The
// timesync call below needs the same id looked up under its own endpoint kind, as the two kinds
// have separate tables.
void device_deserialize_incoming_data_command(device_t* device, int32_t client_id, const void* data, uint64_t size);
void device_deserialize_incoming_data_timesync(device_t* device, int32_t client_id, const void* data, uint64_t size);
void device_process_commands(device_t* device);
void device_process_timesync_requests(device_t* device);
// The request is not const, so the caller must not count on it being unchanged afterwards.
bool device_message_handler(hxp_message_t* request, device_t* device, handle_t handle, hxp_message_t* response);
void device_prepare_response(const hxp_message_t* request, hxp_message_t* response);
void device_drop_command_client(device_t* device, command_client_t* client, handle_t handle);
uint32_t device_command_processing_thread_proc(sif_thread* thread, const char* name, void* argument);

void device_serialize_and_send_command_responses(device_t* device);
void device_serialize_and_send_subscriptions(device_t* device);
void device_serialize_and_send_timesync_responses(device_t* device);
// Takes the record and its handle together: the record alone does not say which entry it sits in.
void device_drop_subscription_client(device_t* device, subscription_client_t* client, handle_t handle);

#endif
