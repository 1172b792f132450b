// The embedded service shares these records by pointer: their layout is fixed.
#include <cstddef>

#include "hxp/hxp_message.h"

// C++ leaves the size of bool to the implementation, and a wider one would shift the members that
// follow a flag.
static_assert(sizeof(bool) == 1, "records keep flags in one byte");
static_assert(offsetof(hxp_property_t, property_union) == 8, "a property value starts 8 bytes into its record");
static_assert(offsetof(hxp_property_get_response_t, property_union) == 8, "a property value starts at byte 8");
static_assert(sizeof(hxp_hardware_entry_t) == 744, "hardware-configuration entry");
// Measured to the end of the four bytes at kind, not with sizeof, so tail padding does not count
// towards the value size.
static_assert(offsetof(hxp_hardware_configuration_t, kind) + 4 == HXP_HARDWARE_CONFIGURATION_SIZE,
              "hardware-configuration value");
static_assert(sizeof(hxp_stimulus_point_t) == 36, "stimulus point slot");
static_assert(sizeof(hxp_geometry_mounting_t) == 36, "geometry mounting record");
static_assert(sizeof(hxp_blob_t) == 16 && sizeof(hxp_image_blob_t) == 16, "blob records");
// Two 4-byte words end at 8, so even an 8-byte-aligned union follows them without padding.
static_assert(offsetof(hxp_message_t, operation_union) == 8, "operation record after two words");
static_assert(offsetof(hxp_command_response_t, command_union) == 8, "command response block after two words");
static_assert(offsetof(hxp_connect_response_t, readable_properties) == 260, "lists follow the flag");
// Start-to-start distance covers six lists, each with one extra word: 416 + 132 + 136 = 684 bytes.
// The seventh list's own length is not checked here.
static_assert(offsetof(hxp_connect_response_t, supported_compound_streams) -
                      offsetof(hxp_connect_response_t, readable_properties) ==
                  4 * (25 + 1) * 4 + (32 + 1) * 4 + (33 + 1) * 4,
              "the seven lists lie back to back");
