// A device's state as the module reports it, and the module's values in HXP's terms.
#ifndef HXIS_SRC_HXIS_DEVICE_STATE_H
#define HXIS_SRC_HXIS_DEVICE_STATE_H

#include <cstdint>

#include "hxp/hxp_message.h"
#include "platmod.h"
#include "sif/sif.h"

// Holds what is known of the device between two reports from the module, so that questions such as
// whether a property is writable can be answered from these lists.
struct device_state_t {
  sif_mutex* mutex;
  bool fw_upgrading;
  hxp_geometry_mounting_t geometry_mounting;
  char device_info[5][HXP_TEXT_SIZE];
  char device_info_ext[4][HXP_SHORT_TEXT_SIZE];
  char device_info_internal[2][HXP_SHORT_TEXT_SIZE];
  // The seven lists lie as in the connect response, so they copy as one block.
  struct lists_t {
    // The order and types of these seven members are part of the contract with
    // hxp_connect_response_t. A member added, moved or resized on one side alone would shift the
    // lists after it in the block copy.
    hxp_property_list_t readable_properties;
    hxp_property_list_t writable_properties;
    hxp_property_list_t notifiable_properties;
    hxp_property_list_t enumerable_properties;
    hxp_stream_list_t supported_streams;
    hxp_command_list_t supported_commands;
    hxp_compound_stream_list_t supported_compound_streams;
  } lists;
  uint64_t platmod_device;
  bool pending_shutdown;
};

// The module's handle and a copy of its change data travel together by value, so a change can be
// queued and handled after the module's callback has returned.
struct device_list_change_t {
  uint64_t platmod_device;
  platmod_device_list_changed_data_t change_data;
};

bool device_state_create(device_state_t* state, sif_context* sif);
void device_state_destroy(device_state_t* state);
void device_state_clear_pending_shutdown(device_state_t* state);
void device_state_update(device_state_t* state, const device_list_change_t* change);
void device_state_reset(device_state_t* state, uint64_t invalid_handle);
// Two answers come out of one call, so the caller need not ask twice with a possible change in
// between.
void device_state_take_pending_shutdown(device_state_t* state, uint64_t handle, bool* differs, bool* pending);
bool device_state_is_pending_shutdown(device_state_t* state);
uint64_t device_state_get_platmod_device(device_state_t* state);
bool device_state_command_supported(device_state_t* state, uint32_t command);
bool device_state_property_readable(device_state_t* state, uint32_t property);
bool device_state_property_writable(device_state_t* state, uint32_t property);
bool device_state_property_enumerable(device_state_t* state, uint32_t property);
void device_state_fill_connect_response(device_state_t* state, hxp_connect_response_t* response);

// The five maps all take and return plain uint32_t, so the compiler will not notice a stream value
// handed to the property map; the caller must pick the map that fits the value.
uint32_t platmod_stream_to_hxp(uint32_t stream);
uint32_t platmod_property_to_hxp(uint32_t property);
uint32_t platmod_command_to_hxp(uint32_t command);
uint32_t platmod_compound_stream_to_hxp(uint32_t compound);
uint32_t platmod_error_to_hxp_error(uint32_t error);

#endif
