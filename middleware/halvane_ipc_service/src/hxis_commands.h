// Commands and properties of a device.
#ifndef HXIS_SRC_HXIS_COMMANDS_H
#define HXIS_SRC_HXIS_COMMANDS_H

#include <cstdint>

#include "hxis_device.h"
#include "hxis_handles.h"
#include "hxp/hxp_message.h"

// The handle tells which client asked, which the request itself is not relied on to say; the
// device alone cannot tell its clients apart.
bool command_handler_device(const hxp_command_request_t* request, hxp_command_response_t* response, device_t* device,
                            handle_t handle);
uint32_t commands_timestamp_get(device_t* device, int64_t* out_timestamp);
bool device_property_get(const hxp_property_t* request, hxp_property_get_response_t* response, device_t* device,
                         handle_t handle);
// Unlike device_property_get, this and the enumeration take no handle, so their results cannot
// depend on which client asks.
bool device_property_set(const hxp_property_t* request, hxp_property_set_response_t* response, device_t* device);
bool device_property_enumerate(const hxp_property_t* request, hxp_property_enumeration_response_t* response,
                               device_t* device);

#endif
