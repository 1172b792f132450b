/* The legacy platform module's extension functions: features only legacy
 * trackers have, which the device core hands its public calls to. They take
 * no device handle and answer an ovren_error_t; otherwise they follow
 * platmod.h. */
#ifndef LEGACY_QLP_PLATMOD_QLP_H
#define LEGACY_QLP_PLATMOD_QLP_H

#include <stdbool.h>
#include <stdint.h>

#include "hxp/hxp_enums.h"
#include "ovren/ovren_errors.h"
#include "ovren/ovren_streams.h"
#include "platmod.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct platmod_qlp_stream_type_t {
  uint32_t stream_id; /* client numbering */
  uint32_t value_2;
  char name[64];
  char description[64];
} platmod_qlp_stream_type_t;

typedef struct platmod_qlp_stream_type_column_t {
  uint32_t column_type;
  uint32_t value_2;
  uint32_t value_3;
  char name[64];
  char description[64];
} platmod_qlp_stream_type_column_t;

typedef struct platmod_qlp_extension_t {
  uint32_t value_1;
  uint32_t value_2;
  char name[64];
  uint32_t value_4;
} platmod_qlp_extension_t;

typedef struct platmod_qlp_display_info_t {
  char display_name[64];
  uint32_t value_1;
  uint32_t value_2;
} platmod_qlp_display_info_t;

typedef void (*platmod_qlp_text_receiver_t)(const char* text, void* user_data);
typedef void (*platmod_qlp_stream_type_receiver_t)(const platmod_qlp_stream_type_t* record, void* user_data);
typedef void (*platmod_qlp_stream_type_column_receiver_t)(const platmod_qlp_stream_type_column_t* record,
                                                          void* user_data);
typedef void (*platmod_qlp_extension_receiver_t)(const platmod_qlp_extension_t* record, void* user_data);

ovren_error_t platmod_qlp_get_track_box(platmod_t* module, platmod_track_box_t* track_box);
/* Capability tests write 1 or 0. */
ovren_error_t platmod_qlp_capability_supported_combined_gaze_vr(platmod_t* module, uint32_t* supported);
ovren_error_t platmod_qlp_internal_capability_supported_eyeball_center(platmod_t* module, uint32_t* supported);
ovren_error_t platmod_qlp_capability_supported_face_type(platmod_t* module, uint32_t* supported);
/* 1 when the module can serve the stream (legacy client numbering: 1 gaze,
 * 4 presence, 5 wearable, 8 diagnostics image, 9 syncport, 10 head pose,
 * 11 image collection, ...), else 0. */
int32_t platmod_qlp_stream_supported(platmod_t* module, uint32_t stream_id);
ovren_error_t platmod_qlp_stream_supported_digital_syncport(platmod_t* module, uint32_t* supported);

/* The user's own notifications: power save, enabled eye, face type and track
 * box changes reach only this subscriber. */
ovren_error_t platmod_qlp_notifications_subscribe(platmod_t* module, ovren_notifications_callback_t callback,
                                                  void* user_data);
ovren_error_t platmod_qlp_notifications_unsubscribe(platmod_t* module);
ovren_error_t platmod_qlp_digital_syncport_subscribe(platmod_t* module, platmod_digital_syncport_callback_t callback,
                                                     void* user_data);
ovren_error_t platmod_qlp_digital_syncport_unsubscribe(platmod_t* module);
ovren_error_t platmod_qlp_gaze_raw_subscribe(platmod_t* module, platmod_gaze_raw_callback_t callback, void* user_data);
ovren_error_t platmod_qlp_gaze_raw_unsubscribe(platmod_t* module);
ovren_error_t platmod_qlp_foveated_rendering_gaze_point_subscribe(platmod_t* module,
                                                                  platmod_foveated_gaze_point_callback_t callback,
                                                                  void* user_data);
ovren_error_t platmod_qlp_foveated_rendering_gaze_point_unsubscribe(platmod_t* module);
ovren_error_t platmod_qlp_image_subscribe(platmod_t* module, platmod_camera_image_callback_t callback, void* user_data);
ovren_error_t platmod_qlp_image_unsubscribe(platmod_t* module);
ovren_error_t platmod_qlp_clean_ir_subscribe(platmod_t* module, platmod_clean_ir_image_callback_t callback,
                                             void* user_data);
ovren_error_t platmod_qlp_clean_ir_unsubscribe(platmod_t* module);

/* On low-blink models the modes are "Default" and "LOWBLINK". Mode and face
 * type buffers hold 64 characters. */
ovren_error_t platmod_qlp_enumerate_illumination_modes(platmod_t* module, platmod_qlp_text_receiver_t receiver,
                                                       void* user_data);
ovren_error_t platmod_qlp_set_illumination_mode(platmod_t* module, const char* mode);
ovren_error_t platmod_qlp_get_illumination_mode(platmod_t* module, char* mode);
ovren_error_t platmod_qlp_enumerate_face_types(platmod_t* module, platmod_qlp_text_receiver_t receiver,
                                               void* user_data);
ovren_error_t platmod_qlp_set_face_type(platmod_t* module, const char* face_type);
ovren_error_t platmod_qlp_get_face_type(platmod_t* module, char* face_type);

ovren_error_t platmod_qlp_enumerate_stream_types(platmod_t* module, platmod_qlp_stream_type_receiver_t receiver,
                                                 void* user_data);
ovren_error_t platmod_qlp_enumerate_stream_type_columns(platmod_t* module, uint32_t stream_id,
                                                        platmod_qlp_stream_type_column_receiver_t receiver,
                                                        void* user_data);
ovren_error_t platmod_qlp_enumerate_extensions(platmod_t* module, platmod_qlp_extension_receiver_t receiver,
                                               void* user_data);
ovren_error_t platmod_qlp_enumerate_enabled_extensions(platmod_t* module, platmod_qlp_extension_receiver_t receiver,
                                                       void* user_data);
ovren_error_t platmod_qlp_enable_extension(platmod_t* module, uint32_t extension_id);

ovren_error_t platmod_qlp_diagnostics_dump_images(platmod_t* module, uint32_t value_1, uint32_t value_2);
ovren_error_t platmod_qlp_diagnostics_get_data(platmod_t* module, uint32_t kind, platmod_data_receiver_t receiver,
                                               void* user_data);

ovren_error_t platmod_qlp_get_gaze_hid_enabled(platmod_t* module, uint32_t* enabled);
/* The buffer receives the 512-byte configuration-key record. */
ovren_error_t platmod_qlp_get_configuration_key(platmod_t* module, void* value, const char* key_name);
/* The key is neither kept nor logged. */
ovren_error_t platmod_qlp_open_realm(platmod_t* module, uint32_t realm_id, const void* key, uint32_t key_length);
/* OVREN_ERROR_NOT_AVAILABLE without a services connection; not logged. */
ovren_error_t platmod_qlp_get_display_info(platmod_t* module, platmod_qlp_display_info_t* info);
/* Each text shorter than 256 characters. */
ovren_error_t platmod_qlp_send_statistics(platmod_t* module, const char* text_a, const char* text_b);

/* True for the properties with a subscription of their own (user presence,
 * face id state and parameters, field of use, display id, presence, ambient
 * light level), which the notifications subscription skips. */
bool property_has_own_subscription(hxp_property_enum_t property);

#ifdef __cplusplus
}
#endif

#endif
