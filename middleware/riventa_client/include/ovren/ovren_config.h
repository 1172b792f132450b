/* Configuration calls: enabled eye, mounting geometry, display area, device
 * name, advanced-gaze output frequency and display identifier. */
#ifndef OVREN_OVREN_CONFIG_H
#define OVREN_OVREN_CONFIG_H

#include <stdint.h>

#include "ovren/ovren.h"
#include "ovren/ovren_streams.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The notification record carries these same numbers in value.enabled_eye, declared there as a
   plain int32_t because ovren_streams.h does not include this header. Changing a number here
   changes how that field must be read. */
typedef enum ovren_enabled_eye_t {
  OVREN_ENABLED_EYE_LEFT = 0,
  OVREN_ENABLED_EYE_RIGHT = 1,
  OVREN_ENABLED_EYE_BOTH = 2
} ovren_enabled_eye_t;

typedef struct ovren_geometry_mounting_t {
  int32_t int_value; /* passed on unchanged */
  float float_value; /* passed on unchanged */
  float tilt_deg;
  /* Kept apart from the offset after the tilt because a shift and a rotation do not commute: 10 mm
     along y, then turned 90 degrees about x, ends up along z, while the same shift made after the
     turn stays along y. */
  float offset_before_tilt_mm[3];
  float offset_after_tilt_mm[3];
} ovren_geometry_mounting_t;

#define OVREN_DEVICE_NAME_SIZE 64
/* Four times the device name size. The getters take a bare char pointer without a length, so a
   buffer sized for a name must not be passed for an identifier. */
#define OVREN_DISPLAY_ID_SIZE 256

/* Has the same signature as the subscription callback below, so the compiler accepts one in place
   of the other; this one belongs to the enumeration call. */
typedef void (*ovren_output_frequency_receiver_t)(float frequency_hz, void* user_data);
typedef void (*ovren_output_frequency_callback_t)(float frequency_hz, void* user_data);
typedef void (*ovren_display_id_callback_t)(const char* display_id, void* user_data);

ovren_error_t ovren_set_enabled_eye(ovren_device_t* device, ovren_enabled_eye_t enabled_eye);
ovren_error_t ovren_get_enabled_eye(ovren_device_t* device, ovren_enabled_eye_t* enabled_eye);

ovren_error_t ovren_get_geometry_mounting(ovren_device_t* device, ovren_geometry_mounting_t* geometry);

ovren_error_t ovren_get_display_area(ovren_device_t* device, ovren_display_area_t* display_area);
ovren_error_t ovren_set_display_area(ovren_device_t* device, const ovren_display_area_t* display_area);
/* Takes the api and not a device, so the mounting has to be passed in, for example from
   ovren_get_geometry_mounting, and the result reaches a device through a separate
   ovren_set_display_area. */
ovren_error_t ovren_calculate_display_area_basic(ovren_api_t* api, float width_mm, float height_mm, float offset_x_mm,
                                                 const ovren_geometry_mounting_t* geometry,
                                                 ovren_display_area_t* display_area);

/* name: OVREN_DEVICE_NAME_SIZE bytes. */
ovren_error_t ovren_get_device_name(ovren_device_t* device, char* name);
ovren_error_t ovren_set_device_name(ovren_device_t* device, const char* name);

ovren_error_t ovren_enumerate_output_frequencies(ovren_device_t* device, ovren_output_frequency_receiver_t receiver,
                                                 void* user_data);
ovren_error_t ovren_set_output_frequency(ovren_device_t* device, float frequency_hz);
ovren_error_t ovren_get_output_frequency(ovren_device_t* device, float* frequency_hz);
ovren_error_t ovren_output_frequency_subscribe(ovren_device_t* device, ovren_output_frequency_callback_t callback,
                                               void* user_data);
ovren_error_t ovren_output_frequency_unsubscribe(ovren_device_t* device);

/* display_id: OVREN_DISPLAY_ID_SIZE bytes. */
ovren_error_t ovren_get_display_id(ovren_device_t* device, char* display_id);
ovren_error_t ovren_set_display_id(ovren_device_t* device, const char* display_id);
ovren_error_t ovren_display_id_subscribe(ovren_device_t* device, ovren_display_id_callback_t callback, void* user_data);
ovren_error_t ovren_display_id_unsubscribe(ovren_device_t* device);

#ifdef __cplusplus
}
#endif

#endif
