// The module's callbacks and the module subscriptions behind them.
#ifndef HXIS_SRC_HXIS_CALLBACKS_H
#define HXIS_SRC_HXIS_CALLBACKS_H

#include <cstdint>

#include "hxis_device.h"

// The module subscription of a first subscriber and the unsubscription of
// the last; PLATMOD_ERROR_NOT_SUPPORTED where no module function serves it.
uint32_t callbacks_module_subscribe(device_t* device, uint32_t type, uint32_t id);
uint32_t callbacks_module_unsubscribe(device_t* device, uint32_t type, uint32_t id, bool* known);
void field_of_use_callback(device_t* device, uint32_t value);

#endif
