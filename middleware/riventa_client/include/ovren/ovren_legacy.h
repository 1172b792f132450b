/* Calls that only a legacy tracker serves, through the platform module that
 * runs it inside the process: raw and foveated-rendering gaze, camera and
 * clean-IR images, configuration keys and realms, diagnostics, the tracker's
 * stream types, columns and extensions, display information from the local
 * services process, the gaze-HID flag and statistics messages.
 *
 * A device that a runtime serves answers every call with
 * OVREN_ERROR_NOT_SUPPORTED and leaves outputs untouched. Callbacks and
 * receivers are handed to the module as they are: it calls them with its own
 * records (valid only during the call) and the caller's user data.
 * Subscription callbacks run later, inside ovren_device_process_callbacks;
 * receivers run inside the call. */
#ifndef OVREN_OVREN_LEGACY_H
#define OVREN_OVREN_LEGACY_H

#include <stddef.h>
#include <stdint.h>

#include "ovren/ovren.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OVREN_CONFIGURATION_KEY_SIZE 512
#define OVREN_DISPLAY_INFO_NAME_SIZE 64
#define OVREN_LEGACY_TEXT_SIZE 64

/* Display information from the local services process. */
typedef struct ovren_display_info_t {
  char display_name[OVREN_DISPLAY_INFO_NAME_SIZE];
  uint32_t value_1;
  uint32_t value_2;
} ovren_display_info_t;

/* One stream type of the tracker, in the client's stream numbering. */
typedef struct ovren_stream_type_t {
  uint32_t stream_type;
  uint32_t value;
  char name[OVREN_LEGACY_TEXT_SIZE];
  char description[OVREN_LEGACY_TEXT_SIZE];
} ovren_stream_type_t;

typedef struct ovren_stream_type_column_t {
  uint32_t column_type;
  uint32_t value_2;
  uint32_t value_3;
  char name[OVREN_LEGACY_TEXT_SIZE];
  char description[OVREN_LEGACY_TEXT_SIZE];
} ovren_stream_type_column_t;

typedef struct ovren_extension_t {
  uint32_t value_1;
  uint32_t value_2;
  char name[OVREN_LEGACY_TEXT_SIZE];
  uint32_t value_4;
} ovren_extension_t;

/* The record of each subscription callback is the module's own (the
 * tracker's full gaze record, the foveated gaze point, the camera or
 * clean-IR image record). */
typedef void (*ovren_legacy_record_callback_t)(const void* record, void* user_data);
typedef void (*ovren_legacy_data_receiver_t)(const void* data, size_t size, void* user_data);
typedef void (*ovren_stream_type_receiver_t)(const ovren_stream_type_t* stream_type, void* user_data);
typedef void (*ovren_stream_type_column_receiver_t)(const ovren_stream_type_column_t* column, void* user_data);
typedef void (*ovren_extension_receiver_t)(const ovren_extension_t* extension, void* user_data);

ovren_error_t ovren_gaze_raw_subscribe(ovren_device_t* device, ovren_legacy_record_callback_t callback,
                                       void* user_data);
ovren_error_t ovren_gaze_raw_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_foveated_rendering_gaze_point_subscribe(ovren_device_t* device,
                                                            ovren_legacy_record_callback_t callback, void* user_data);
ovren_error_t ovren_foveated_rendering_gaze_point_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_image_subscribe(ovren_device_t* device, ovren_legacy_record_callback_t callback, void* user_data);
ovren_error_t ovren_image_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_clean_ir_subscribe(ovren_device_t* device, ovren_legacy_record_callback_t callback,
                                       void* user_data);
ovren_error_t ovren_clean_ir_unsubscribe(ovren_device_t* device);

/* value: OVREN_CONFIGURATION_KEY_SIZE bytes. */
ovren_error_t ovren_get_configuration_key(ovren_device_t* device, void* value, const char* key_name);
/* The key is neither kept nor logged; key_length above 0. */
ovren_error_t ovren_open_realm(ovren_device_t* device, uint32_t realm_id, const void* key, int32_t key_length);

ovren_error_t ovren_diagnostics_dump_images(ovren_device_t* device, uint32_t value_1, uint32_t value_2);
/* The receiver gets the diagnostics blob once, inside the call. */
ovren_error_t ovren_diagnostics_get_data(ovren_device_t* device, uint32_t kind, ovren_legacy_data_receiver_t receiver,
                                         void* user_data);

ovren_error_t ovren_enumerate_stream_types(ovren_device_t* device, ovren_stream_type_receiver_t receiver,
                                           void* user_data);
ovren_error_t ovren_enumerate_stream_type_columns(ovren_device_t* device, uint32_t stream_type,
                                                  ovren_stream_type_column_receiver_t receiver, void* user_data);
ovren_error_t ovren_enumerate_extensions(ovren_device_t* device, ovren_extension_receiver_t receiver, void* user_data);
ovren_error_t ovren_enumerate_enabled_extensions(ovren_device_t* device, ovren_extension_receiver_t receiver,
                                                 void* user_data);
ovren_error_t ovren_enable_extension(ovren_device_t* device, uint32_t extension_id);

ovren_error_t ovren_get_display_info(ovren_device_t* device, ovren_display_info_t* info);
/* Writes 1 or 0. */
ovren_error_t ovren_get_gaze_hid_enabled(ovren_device_t* device, int32_t* enabled);
/* Each text shorter than 256 characters. */
ovren_error_t ovren_send_statistics(ovren_device_t* device, const char* text_a, const char* text_b);

#ifdef __cplusplus
}
#endif

#endif
