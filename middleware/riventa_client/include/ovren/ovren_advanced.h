/* Calls that only a legacy tracker serves (through its platform module):
 * digital syncport, illumination modes and face types. A device that a
 * runtime serves answers OVREN_ERROR_NOT_SUPPORTED. Mode and face-type texts
 * hold 64 characters. */
#ifndef OVREN_OVREN_ADVANCED_H
#define OVREN_OVREN_ADVANCED_H

#include <stdint.h>

#include "ovren/ovren.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The platform module calls it directly: the syncport signal with its time
 * stamp in the device's clock and in system time. */
typedef void (*ovren_digital_syncport_callback_t)(uint32_t signal, int64_t device_timestamp_us, int64_t timestamp_us,
                                                  void* user_data);
typedef void (*ovren_illumination_mode_receiver_t)(const char* mode, void* user_data);
typedef void (*ovren_face_type_receiver_t)(const char* face_type, void* user_data);

ovren_error_t ovren_digital_syncport_subscribe(ovren_device_t* device, ovren_digital_syncport_callback_t callback,
                                               void* user_data);
ovren_error_t ovren_digital_syncport_unsubscribe(ovren_device_t* device);

ovren_error_t ovren_enumerate_illumination_modes(ovren_device_t* device, ovren_illumination_mode_receiver_t receiver,
                                                 void* user_data);
ovren_error_t ovren_set_illumination_mode(ovren_device_t* device, const char* mode);
ovren_error_t ovren_get_illumination_mode(ovren_device_t* device, char* mode);

ovren_error_t ovren_enumerate_face_types(ovren_device_t* device, ovren_face_type_receiver_t receiver, void* user_data);
ovren_error_t ovren_set_face_type(ovren_device_t* device, const char* face_type);
ovren_error_t ovren_get_face_type(ovren_device_t* device, char* face_type);

#ifdef __cplusplus
}
#endif

#endif
