/* Converters from runtime property values to public records that copy capped
 * arrays: on the embedded road records arrive in place, with the runtime's
 * counts unclamped, so each converter clamps the count it hands out to what
 * it copied. out is the public record. */
#ifndef OVREN_API_API_RECEIVERS_H
#define OVREN_API_API_RECEIVERS_H

#include "hxp/hxp_message.h"

/* out: ovren_calibration_stimulus_points_t. */
void stimulus_points_receiver(const hxp_property_union_t* value, void* out);
/* out: ovren_hardware_configuration_t; a kind above 3 leaves out's kind. */
void hardware_configuration_receiver(const hxp_property_union_t* value, void* out);

#endif
