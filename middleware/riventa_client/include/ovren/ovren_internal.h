/* Internal and diagnostic calls that a runtime device serves: the internal
 * streams and custom streams, the internal properties (pause, power save,
 * remote wake, presence, field of use, face identification, hardware
 * configuration, combined-gaze track box, faults, warnings, ambient light
 * level), the internal commands, the internal capability and stream tests and
 * the internal device information.
 *
 * Every call takes the device first and answers an ovren_error_t: a null
 * device gives OVREN_ERROR_INVALID_PARAMETER without a log line, a call from
 * inside a callback of the same api OVREN_ERROR_CALLBACK_IN_PROGRESS, an id
 * the device does not offer OVREN_ERROR_NOT_SUPPORTED; every other failure is
 * logged under the call's name. Subscribers run later, inside
 * ovren_device_process_callbacks; the command receivers run inside the call
 * and may not call back into the api. */
#ifndef OVREN_OVREN_INTERNAL_H
#define OVREN_OVREN_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "ovren/ovren.h"
#include "ovren/ovren_internal_streams.h"
#include "ovren/ovren_legacy.h"
#include "ovren/ovren_streams.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Leaves room for nine characters when the name is terminated. */
#define OVREN_DIAGNOSTIC_IMAGE_NAME_SIZE 10
/* The three hardware capacities size arrays held inside the records, so changing one changes the
   record layout, and callers and library must then be rebuilt together. */
#define OVREN_HARDWARE_UNIT_CAPACITY 4
#define OVREN_HARDWARE_COEFFICIENT_CAPACITY 64
#define OVREN_HARDWARE_POINT_CAPACITY 40

/* The name is stored inside the record while the image bytes are behind a pointer: copying the
   struct keeps the name but not the image. To keep an image, copy size bytes from data as well. */
typedef struct ovren_diagnostic_image_t {
  uint64_t size;
  const void* data;
  char name[OVREN_DIAGNOSTIC_IMAGE_NAME_SIZE];
} ovren_diagnostic_image_t;

/* Unlike the diagnostic image, the name is a pointer too, so a receiver that keeps a file has to
   copy both the name and the size bytes at data. */
typedef struct ovren_log_file_t {
  const char* name;
  const void* data;
  uint64_t size;
} ovren_log_file_t;

typedef struct ovren_device_info_internal_t {
  char extra_text_1[OVREN_DEVICE_SHORT_TEXT_SIZE];
  char extra_text_2[OVREN_DEVICE_SHORT_TEXT_SIZE];
} ovren_device_info_internal_t;

/* With doubles aligned to 8 bytes one unit takes 744 bytes, 512 of them the coefficient array,
   which has its full length whatever coefficient_count says. */
typedef struct ovren_hardware_unit_t {
  uint32_t id;
  float value_a;
  float value_b;
  double vector_a[3];
  double values[15];
  uint32_t ids[3];
  /* Bounds the loop over coefficients: with a count of 5, entries 0 to 4 belong to the unit and
     the rest carry no meaning. */
  uint32_t coefficient_count; /* at most OVREN_HARDWARE_COEFFICIENT_CAPACITY */
  double coefficients[OVREN_HARDWARE_COEFFICIENT_CAPACITY];
  double vector_b[3];
  double vector_c[3];
  double value_c;
} ovren_hardware_unit_t;

/* A flat record without pointers, so plain assignment copies it completely. With 8-byte aligned
   doubles it comes to 3960 bytes: 2976 for the four units, 960 for the 40 points and 24 for the
   counts, the kind and padding. */
typedef struct ovren_hardware_configuration_t {
  uint32_t unit_count; /* at most OVREN_HARDWARE_UNIT_CAPACITY */
  ovren_hardware_unit_t units[OVREN_HARDWARE_UNIT_CAPACITY];
  uint32_t point_count; /* at most OVREN_HARDWARE_POINT_CAPACITY */
  double points[OVREN_HARDWARE_POINT_CAPACITY][3];
  int32_t kind; /* 0, 1 or 2 */
} ovren_hardware_configuration_t;

/* Face enrolment results 0 to 4. */
typedef uint32_t ovren_face_id_enroll_result_t;

typedef void (*ovren_image_collection_callback_t)(const ovren_image_collection_t* data, void* user_data);
typedef void (*ovren_proximity_data_callback_t)(const ovren_proximity_data_t* data, void* user_data);
/* Serves both the low-frequency rotation and the low-frequency position stream. The record does
   not say which one it came from, so a function shared by both needs different user_data for each. */
typedef void (*ovren_head_vector_callback_t)(const ovren_head_vector_t* data, void* user_data);
typedef void (*ovren_multiple_faces_callback_t)(const ovren_multiple_faces_t* data, void* user_data);
typedef void (*ovren_wearable_limited_image_callback_t)(const ovren_wearable_limited_image_t* data, void* user_data);
typedef void (*ovren_entrance_pupil_position_callback_t)(const ovren_entrance_pupil_position_t* data, void* user_data);
/* Shared by the wearable image and the wearable diagnostics image; the record holds no stream id,
   so separate functions or separate user_data must tell them apart. */
typedef void (*ovren_wearable_image_callback_t)(const ovren_wearable_image_t* data, void* user_data);
typedef void (*ovren_diagnostics_image_callback_t)(const ovren_diagnostics_image_t* data, void* user_data);
typedef void (*ovren_custom_stream_callback_t)(const ovren_custom_stream_data_t* data, void* user_data);
typedef void (*ovren_field_of_use_callback_t)(int32_t field_of_use, void* user_data);
/* Used for presence and for ambient light level alike, and the record names neither, so the
   subscriber has to know the source from its function or its user_data. */
typedef void (*ovren_presence_callback_t)(const ovren_presence_data_t* data, void* user_data);
/* Faults and warnings both arrive through this type as bare text, with nothing in the arguments to
   show which of the two changed. */
typedef void (*ovren_text_callback_t)(const char* text, void* user_data);
typedef void (*ovren_face_id_state_callback_t)(const ovren_face_id_state_t* state, void* user_data);
/* Passes a bare uint32_t pointer, as the matching getter and setter do, and not an
   ovren_face_id_parameters_t. */
typedef void (*ovren_face_id_parameters_callback_t)(const uint32_t* parameters, void* user_data);
/* Receives the images as one array with its length, so a single invocation can walk indexes 0 to
   count - 1. */
typedef void (*ovren_diagnostic_images_receiver_t)(uint32_t count, const ovren_diagnostic_image_t* images,
                                                   void* user_data);
/* Carries one file per invocation, with no count and no end marker; a receiver that wants a total
   keeps it in user_data. */
typedef void (*ovren_log_file_receiver_t)(const ovren_log_file_t* file, void* user_data);
typedef void (*ovren_custom_command_receiver_t)(const void* data, size_t size, void* user_data);

/* ---- internal streams ---- */

ovren_error_t ovren_image_collection_subscribe(ovren_device_t* device, ovren_image_collection_callback_t callback,
                                               void* user_data);
/* Names the device but no callback, so the stream itself identifies the subscription to end. The
   other unsubscribe calls here work alike, apart from custom streams, which also need an id. */
ovren_error_t ovren_image_collection_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_proximity_data_collection_subscribe(ovren_device_t* device,
                                                        ovren_proximity_data_callback_t callback, void* user_data);
ovren_error_t ovren_proximity_data_collection_unsubscribe(ovren_device_t* device);
/* Rotation and position are two independent subscriptions, each with its own unsubscribe call;
   ending one does not name the other. */
ovren_error_t ovren_low_frequency_head_rotation_subscribe(ovren_device_t* device, ovren_head_vector_callback_t callback,
                                                          void* user_data);
ovren_error_t ovren_low_frequency_head_rotation_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_low_frequency_head_position_subscribe(ovren_device_t* device, ovren_head_vector_callback_t callback,
                                                          void* user_data);
ovren_error_t ovren_low_frequency_head_position_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_multiple_faces_subscribe(ovren_device_t* device, ovren_multiple_faces_callback_t callback,
                                             void* user_data);
ovren_error_t ovren_multiple_faces_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_wearable_limited_image_subscribe(ovren_device_t* device,
                                                     ovren_wearable_limited_image_callback_t callback, void* user_data);
ovren_error_t ovren_wearable_limited_image_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_wearable_entrance_pupil_position_subscribe(ovren_device_t* device,
                                                               ovren_entrance_pupil_position_callback_t callback,
                                                               void* user_data);
ovren_error_t ovren_wearable_entrance_pupil_position_unsubscribe(ovren_device_t* device);
/* Takes the same callback type as ovren_wearable_image_subscribe but is a different stream with
   its own id, 13 against 14, so each has to be tested for support and unsubscribed separately. */
ovren_error_t ovren_wearable_diagnostics_image_subscribe(ovren_device_t* device,
                                                         ovren_wearable_image_callback_t callback, void* user_data);
ovren_error_t ovren_wearable_diagnostics_image_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_wearable_image_subscribe(ovren_device_t* device, ovren_wearable_image_callback_t callback,
                                             void* user_data);
ovren_error_t ovren_wearable_image_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_diagnostics_image_subscribe(ovren_device_t* device, ovren_diagnostics_image_callback_t callback,
                                                void* user_data);
ovren_error_t ovren_diagnostics_image_unsubscribe(ovren_device_t* device);

/* At most 256 custom streams per device, each id once: a further one gives
 * OVREN_ERROR_TOO_MANY_SUBSCRIBERS. A subscription made while the runtime
 * cannot be reached is kept and started by the next reconnection. */
ovren_error_t ovren_custom_stream_subscribe(ovren_device_t* device, ovren_custom_stream_callback_t callback,
                                            uint32_t custom_stream_id, void* user_data);
/* The id is required because one device can hold many custom streams at once; it must be the id
   given when subscribing. */
ovren_error_t ovren_custom_stream_unsubscribe(ovren_device_t* device, uint32_t custom_stream_id);

/* ---- internal properties ---- */

ovren_error_t ovren_pause_device(ovren_device_t* device);
/* The state is chosen by which function is called, not by an argument, and there is no getter
   beside the pair. Power save and remote wake follow the same pattern. */
ovren_error_t ovren_resume_device(ovren_device_t* device);
ovren_error_t ovren_power_save_activate(ovren_device_t* device);
ovren_error_t ovren_power_save_deactivate(ovren_device_t* device);
ovren_error_t ovren_remote_wake_activate(ovren_device_t* device);
ovren_error_t ovren_remote_wake_deactivate(ovren_device_t* device);

/* 1 interactive, 2 analytical. */
ovren_error_t ovren_get_field_of_use(ovren_device_t* device, int32_t* field_of_use);
/* The callback receives the value itself and not a pointer, so unlike the record callbacks there
   is nothing to copy before returning. */
ovren_error_t ovren_field_of_use_subscribe(ovren_device_t* device, ovren_field_of_use_callback_t callback,
                                           void* user_data);
ovren_error_t ovren_field_of_use_unsubscribe(ovren_device_t* device);

/* Separate from ovren_user_presence_subscribe in ovren_streams.h: this one delivers a record with
   a plain integer, that one passes an enum and a timestamp as arguments. Their callbacks are not
   interchangeable. */
ovren_error_t ovren_presence_subscribe(ovren_device_t* device, ovren_presence_callback_t callback, void* user_data);
ovren_error_t ovren_presence_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_ambient_light_level_subscribe(ovren_device_t* device, ovren_presence_callback_t callback,
                                                  void* user_data);
ovren_error_t ovren_ambient_light_level_unsubscribe(ovren_device_t* device);

/* text: OVREN_STATE_TEXT_SIZE bytes, always terminated. */
ovren_error_t ovren_get_faults(ovren_device_t* device, char* text);
/* Faults and warnings are read by separate calls, so a caller that wants both at once needs two
   buffers; reusing one overwrites the first text. */
ovren_error_t ovren_get_warnings(ovren_device_t* device, char* text);
ovren_error_t ovren_faults_subscribe(ovren_device_t* device, ovren_text_callback_t callback, void* user_data);
ovren_error_t ovren_faults_unsubscribe(ovren_device_t* device);
ovren_error_t ovren_warnings_subscribe(ovren_device_t* device, ovren_text_callback_t callback, void* user_data);
ovren_error_t ovren_warnings_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_get_face_id_state(ovren_device_t* device, ovren_face_id_state_t* state);
ovren_error_t ovren_face_id_state_subscribe(ovren_device_t* device, ovren_face_id_state_callback_t callback,
                                            void* user_data);
ovren_error_t ovren_face_id_state_unsubscribe(ovren_device_t* device);
/* The caller owns the storage behind parameters, and no length is passed, so the call cannot check
   its size. */
ovren_error_t ovren_get_face_id_parameters(ovren_device_t* device, uint32_t* parameters);
ovren_error_t ovren_set_face_id_parameters(ovren_device_t* device, const uint32_t* parameters);
ovren_error_t ovren_face_id_parameters_subscribe(ovren_device_t* device, ovren_face_id_parameters_callback_t callback,
                                                 void* user_data);
ovren_error_t ovren_face_id_parameters_unsubscribe(ovren_device_t* device);

/* The caller provides the whole record, close to 4 KB, which is worth remembering on threads with
   a small stack. */
ovren_error_t ovren_hardware_configuration_get(ovren_device_t* device, ovren_hardware_configuration_t* configuration);
/* A device without the property gives the default box and NO_ERROR. */
ovren_error_t ovren_get_combined_gaze_hid_track_box(ovren_device_t* device, ovren_track_box_t* track_box);

/* ---- internal commands ---- */

ovren_error_t ovren_force_frame_sequence(ovren_device_t* device, uint32_t value_1, uint32_t value_2);
ovren_error_t ovren_set_algo_box_mode(ovren_device_t* device, uint32_t mode);
/* Reports on two levels: the returned error concerns the call, while result holds the enrolment
   outcome. OVREN_ERROR_NO_ERROR alone therefore does not tell how the enrolment ended. */
ovren_error_t ovren_face_id_enroll(ovren_device_t* device, const uint32_t* parameter,
                                   ovren_face_id_enroll_result_t* result);
/* Has no result argument, unlike the enrolment call, so the returned error is all the caller
   learns. */
ovren_error_t ovren_face_id_enroll_clear(ovren_device_t* device, const uint32_t* parameter);
/* Because the receiver has finished when this returns, user_data may point to a local variable of
   the caller. A subscription differs: its user_data has to stay valid until the subscription ends. */
ovren_error_t ovren_diagnostic_images_retrieve(ovren_device_t* device, ovren_diagnostic_images_receiver_t receiver,
                                               void* user_data);
ovren_error_t ovren_logs_retrieve(ovren_device_t* device, ovren_log_file_receiver_t receiver, void* user_data);
/* The payload travels with an explicit size in both directions, so it may contain zero bytes and
   must not be treated as a C string by the receiver. */
ovren_error_t ovren_send_custom_command(ovren_device_t* device, uint32_t command_id, const void* data, size_t size,
                                        ovren_custom_command_receiver_t receiver, void* user_data);

/* ---- internal tests and information ---- */

/* Ids 0 to 9; 10 and above are never supported; id 0 only on legacy
 * trackers. */
ovren_error_t ovren_internal_capability_supported(ovren_device_t* device, int32_t capability, int32_t* supported);
/* Uses the ovren_internal_stream_t numbering, which is separate from the capability ids above and
   runs past 9: 14 is the wearable image here but is never a supported capability. The answer is in
   supported; the returned error tells whether the question could be answered. */
ovren_error_t ovren_internal_stream_supported(ovren_device_t* device, int32_t internal_stream, int32_t* supported);
ovren_error_t ovren_get_device_info_internal(ovren_device_t* device, ovren_device_info_internal_t* info);

/* Never supported. */
ovren_error_t ovren_set_fw_upgrade_allowed(ovren_device_t* device, int32_t allowed);
/* Takes the same record type that ovren_get_display_info in ovren_legacy.h fills. */
ovren_error_t ovren_set_display_info(ovren_device_t* device, const ovren_display_info_t* info);

#ifdef __cplusplus
}
#endif

#endif
