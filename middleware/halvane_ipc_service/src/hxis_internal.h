// The service's records and the functions its source units share, one header
// a concern.
#ifndef HXIS_INTERNAL_H
#define HXIS_INTERNAL_H

#include "hxis_callbacks.h"
#include "hxis_commands.h"
#include "hxis_device.h"
#include "hxis_device_state.h"
#include "hxis_handles.h"
#include "hxis_intake.h"
#include "hxis_log.h"
#include "hxis_module_host.h"
#include "hxis_queues.h"
#include "hxis_server.h"
#include "hxis_service.h"
#include "hxis_subscriptions.h"
#include "hxis_usage.h"

#endif
