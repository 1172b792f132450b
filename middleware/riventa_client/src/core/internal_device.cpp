/*
 * Creates, reconnects and releases the device record, and turns results of the HXP client into
 * device error codes. Creation allocates the record, sets up its locks and the initial-value
 * buffer, picks an embedded or an external runtime from the URL and then connects. The client
 * handle and the runtime's answer reach the record through device_connect_info_callback, and the
 * steps after the connect read them from there. A reconnect goes through the same callback and
 * then replays the subscriptions held in the callback table. Once the record exists, each failure
 * in creation ends in device_destroy, which therefore has to cope with a half-built record.
 */
#include "core/internal_device.h"

#include <string.h>

#include <new>

#include "core/error_log.h"
#include "core/internal_legacy.h"
#include "logging/internal_log.h"
#include "platform/text.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that failed.
#define DEVICE_LOG(api, code, function) log_device_error_code((api), (code), __FILE__, (function), __LINE__)

namespace {

// A new error code needs an entry here as well, or its log lines show only the fallback text with
// the number.
const platform_name_t kDeviceErrorNames[] = {
    PLATFORM_NAMED(DEVICE_ERROR_NO_ERROR),
    PLATFORM_NAMED(DEVICE_ERROR_INTERNAL),
    PLATFORM_NAMED(DEVICE_ERROR_NOT_SUPPORTED),
    PLATFORM_NAMED(DEVICE_ERROR_INVALID_PARAMETER),
    PLATFORM_NAMED(DEVICE_ERROR_CONNECTION_FAILED),
    PLATFORM_NAMED(DEVICE_ERROR_BUFFER_TOO_SMALL),
    PLATFORM_NAMED(DEVICE_ERROR_ALLOCATION_FAILED),
    PLATFORM_NAMED(DEVICE_ERROR_OPERATION_FAILED),
    PLATFORM_NAMED(DEVICE_ERROR_CONNECTION_FAILED_DRIVER),
    PLATFORM_NAMED(DEVICE_ERROR_TIMED_OUT),
    PLATFORM_NAMED(DEVICE_ERROR_NOT_AVAILABLE),
    PLATFORM_NAMED(DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS),
};

const char* const kExternalSchemes[] = {"ovren-hxp://", "ohxp-tcp://", "ovren-vaz-hxp://"};
// Also listed above, so such a URL still takes the external path and is not mistaken for a legacy
// one.
const char kUnservedScheme[] = "ohxp-tcp://";

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool is_external_url(const char* url) {
  for (const char* scheme : kExternalSchemes) {
    if (starts_with(url, scheme)) return true;
  }
  return false;
}

// Results without a case of their own become DEVICE_ERROR_INTERNAL, so a new client error stays a
// failure even before it is mapped.
device_error_t connection_error(uint32_t hxp_error) {
  switch (hxp_error) {
    case HXP_ERROR_ENUM_NO_ERROR:
      return DEVICE_ERROR_NO_ERROR;
    case HXP_ERROR_ENUM_CONNECTION_FAILED:
      return DEVICE_ERROR_CONNECTION_FAILED;
    case HXP_ERROR_ENUM_CONNECTION_FAILED_DRIVER:
      return DEVICE_ERROR_CONNECTION_FAILED_DRIVER;
    default:
      return DEVICE_ERROR_INTERNAL;
  }
}

// The answer's result for a restart after a reconnect: a runtime that still
// has the subscription is as good as one that takes it anew.
bool restarted(uint32_t hxp_error) {
  return hxp_error == HXP_ERROR_ENUM_NO_ERROR || hxp_error == HXP_ERROR_ENUM_ALREADY_SUBSCRIBED;
}

// Tells the receiver which kinds of listener the property had when its subscription was started
// again.
struct reinstall_context_t {
  ovren_device_t* device;
  uint32_t property;
  bool own_callback;
  bool notifications;
};

// Only buffers the value; the user's callbacks get it in a later processing pass. A property with
// both kinds of listener is added twice, once for each kind, and the last argument keeps the two
// entries apart.
void reinstall_initial_value_receiver(const hxp_property_union_t* value, void* context) {
  auto* c = static_cast<reinstall_context_t*>(context);
  if (!c || !value) return;
  if (c->notifications) notification_initial_values_buffer_add(&c->device->initial_values, c->property, value, false);
  if (c->own_callback) notification_initial_values_buffer_add(&c->device->initial_values, c->property, value, true);
}

// Starts again every subscription of the callback table, in the order
// notifications, streams, compounds, custom streams.
device_error_t reinstall_subscriptions(ovren_device_t* device) {
  // Held for the whole replay, so that no slot can change between the test of its callback and the
  // start call.
  sif_scoped_lock lock(device->callback_lock);
  for (uint32_t property = 0; property < HXP_PROPERTYCOUNT; ++property) {
    const uint8_t* flags = device->listener_flags[property];
    if (!flags[LISTENER_NOTIFICATIONS] && !flags[LISTENER_OWN_CALLBACK]) continue;
    // Exists for one turn of the loop only, so the receiver has to run before the start call
    // returns.
    reinstall_context_t context{device, property, flags[LISTENER_OWN_CALLBACK] != 0,
                                flags[LISTENER_NOTIFICATIONS] != 0};
    if (!restarted(hxp_client_property_notification_start(device->client, property, reinstall_initial_value_receiver,
                                                          &context))) {
      // The first failure ends the replay but leaves the table as it is. A later reconnect begins
      // again from the first property, and restarted() accepts those the runtime still has. The
      // log names device_reconnect, the operation the caller asked for.
      return DEVICE_LOG(device->api, DEVICE_ERROR_CONNECTION_FAILED, "device_reconnect");
    }
  }
  for (const device_stream_slot_t& slot : device->callbacks.streams) {
    if (slot.callback && !restarted(hxp_client_stream_start(device->client, slot.id))) {
      return DEVICE_LOG(device->api, DEVICE_ERROR_CONNECTION_FAILED, "device_reconnect");
    }
  }
  for (const device_stream_slot_t& slot : device->callbacks.compounds) {
    // The stored id is used and not the slot's index, because the two can differ for compounds.
    if (slot.callback && !restarted(hxp_client_compound_stream_start(device->client, slot.id))) {
      return DEVICE_LOG(device->api, DEVICE_ERROR_CONNECTION_FAILED, "device_reconnect");
    }
  }
  int32_t used = device->callbacks.custom_stream_count;
  // Keeps the loop inside the array if the count is ever larger than the table; a negative count
  // simply runs no turns.
  if (used > DEVICE_CUSTOM_STREAM_SLOTS) used = DEVICE_CUSTOM_STREAM_SLOTS;
  for (int32_t i = 0; i < used; ++i) {
    const device_custom_stream_slot_t& slot = device->callbacks.custom_streams[i];
    if (slot.callback && !restarted(hxp_client_custom_stream_start(device->client, slot.custom_stream_id))) {
      return DEVICE_LOG(device->api, DEVICE_ERROR_CONNECTION_FAILED, "device_reconnect");
    }
  }
  return DEVICE_ERROR_NO_ERROR;
}

}  // namespace

/* ---- errors ---- */

const char* device_error_string(device_error_t error) {
  return platform_name_or_fallback<kDeviceErrorNames>(static_cast<uint32_t>(error), "Undefined device error (0x%x).");
}

device_error_t log_device_error_code_level(const ovren_api_t* api, device_error_t code, ovren_log_level_t level,
                                           const char* file, const char* function, int line) {
  if (code != DEVICE_ERROR_NO_ERROR) {
    internal_logf(api, level, LOG_ERROR_LINE_FORMAT, log_file_base_name(file), line, device_error_string(code),
                  static_cast<unsigned>(code), function ? function : "");
  }
  return code;
}

device_error_t log_device_error_code(const ovren_api_t* api, device_error_t code, const char* file,
                                     const char* function, int line) {
  return log_device_error_code_level(api, code, OVREN_LOG_LEVEL_ERROR, file, function, line);
}

device_error_t log_device_error_code_on_device(const ovren_device_t* device, device_error_t code, const char* file,
                                               const char* function, int line) {
  if (!device) return DEVICE_ERROR_INVALID_PARAMETER;
  return log_device_error_code(device->api, code, file, function, line);
}

/* ---- callbacks of the client ---- */

void device_connect_info_callback(hxp_client_t* client, const hxp_connect_response_t* answer, void* user) {
  auto* device = static_cast<ovren_device_t*>(user);
  if (!device || !answer) return;
  // Creation and reconnect read the client and the answer from the record right after the client
  // call returns, so this has to have run by then.
  device->client = client;
  char build_version[HXP_TEXT_SIZE];
  platform_text_copy_zeroed(build_version, sizeof build_version, answer->build_version);
  internal_logf(device->api, OVREN_LOG_LEVEL_INFO, "Connected to platform module with build version \"%s\"",
                build_version);
  // Cleared on each answer, so a calibration begun on an earlier connection does not count as
  // started on the new one.
  device->calibration_started = 0;
  memcpy(&device->connect_answer, answer, sizeof device->connect_answer);
}

void device_embedded_pump_callback(void* device) {
  if (device) legacy_backend_pump(static_cast<ovren_device_t*>(device));
}

// Values other than 1 and 2, such as 0 or 7, give mode 0 and are not treated as an error.
uint32_t client_mode_from_field_of_use(int32_t field_of_use) {
  if (field_of_use == 1) return 1;
  if (field_of_use == 2) return 2;
  return 0;
}

// Judged by the embedded service and not by the URL, so it turns true only once
// legacy_backend_create has stored the service.
bool device_is_legacy(const ovren_device_t* device) { return device && device->embedded_service; }

/* ---- life cycle ---- */

device_error_t device_create(ovren_api_t* api, ovren_device_t** out, const char* url, int32_t field_of_use) {
  static const char kName[] = "device_create";
  // The bound leaves room for the terminator: 255 characters fit the 256-byte field, 256 are
  // refused. strnlen stops at the limit, so an overlong text is not read to its end.
  if (!api || !out || !url || url[0] == '\0' || strnlen(url, DEVICE_URL_SIZE) >= DEVICE_URL_SIZE) {
    return DEVICE_ERROR_INVALID_PARAMETER;
  }
  *out = nullptr;
  void* memory = custom_alloc_malloc(api, sizeof(ovren_device_t));
  if (!memory) return DEVICE_LOG(api, DEVICE_ERROR_ALLOCATION_FAILED, kName);
  // The empty parentheses zero-fill the record. device_destroy relies on that, as it tells by null
  // pointers which parts were never built.
  ovren_device_t* device = new (memory) ovren_device_t();
  device->api = api;
  platform_text_copy_zeroed(device->url, sizeof device->url, url);
  // Counted before the first step that can fail into device_destroy, which always subtracts one.
  api->live_devices.fetch_add(1);

  device->sif = sif_create(3, 2, 0, device->sif_area, sizeof device->sif_area);
  // Each step needs the handle from the one before, so the single test of api_lock below also
  // catches a missing context or callback lock.
  if (device->sif) device->callback_lock = sif_mutex_create(device->sif);
  if (device->callback_lock) device->api_lock = sif_mutex_create(device->sif);
  if (!device->api_lock || !notification_initial_values_buffer_create(&device->initial_values, device->sif)) {
    device_destroy(device);
    return DEVICE_LOG(api, DEVICE_ERROR_INTERNAL, kName);
  }

  hxp_client_config_t config{};
  bool legacy = !is_external_url(url);
  if (legacy) {
    device_error_t error = legacy_backend_create(device, config.url, sizeof config.url);
    if (error != DEVICE_ERROR_NO_ERROR) {
      device_destroy(device);
      // Not logged here, because legacy_backend_create has already logged its own failure.
      return error;
    }
    // The embedded service advances when it is pumped, so this hook lets it work on an answer
    // while the client waits for one.
    config.idle_callback = device_embedded_pump_callback;
    config.idle_context = device;
  } else {
    platform_text_copy_zeroed(config.url, sizeof config.url, url);
    if (starts_with(url, kUnservedScheme)) {
      internal_logf(api, OVREN_LOG_LEVEL_WARNING,
                    "The transport serves no \"%s\" endpoints; connecting \"%s\" will fail", kUnservedScheme, url);
    }
  }
  config.client_api_version[0] = 4;
  config.client_api_version[1] = 17;
  config.client_api_version[2] = 0;
  config.client_api_version[3] = 6;
  // Each callback gets the record itself as its context, so the record must stay in place for as
  // long as the client exists.
  config.stream_callback = device_stream_callback;
  config.stream_context = device;
  config.compound_stream_callback = device_compound_stream_callback;
  config.compound_stream_context = device;
  config.notification_callback = device_property_notification_callback;
  config.notification_context = device;
  config.client_mode = client_mode_from_field_of_use(field_of_use);
  config.deadline_clock = api->request_deadline_clock;
  config.deadline_clock_context = api->request_deadline_clock_context;

  logging_custom_log_t log{structured_log_receiver, nullptr, "RVC", api};
  hxp_client_t* client = nullptr;
  // The client is built inside the record's own area and needs no separate free. device->client is
  // filled by the connect callback, not from the local pointer.
  uint32_t result = hxp_client_create(&client, device->client_area, sizeof device->client_area, &config, &log,
                                      &api->allocator, device_connect_info_callback, device);
  // A failed create has already released the client's resources.
  if (result != HXP_ERROR_ENUM_NO_ERROR) device->client = nullptr;
  device_initial_timesync(device);
  device_error_t error = connection_error(result);
  if (error != DEVICE_ERROR_NO_ERROR) {
    // The record is gone after this call, so the log line goes through api.
    device_destroy(device);
    return DEVICE_LOG(api, error, kName);
  }
  // An upgrading runtime still accepts the connection, so this test needs the stored answer and
  // comes after the result check.
  if (device->connect_answer.fw_upgrading) {
    device_destroy(device);
    return log_device_error_code_level(api, DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS, OVREN_LOG_LEVEL_INFO, __FILE__,
                                       kName, __LINE__);
  }
  *out = device;
  return DEVICE_ERROR_NO_ERROR;
}

void device_destroy(ovren_device_t* device) {
  if (!device) return;
  // Kept aside because the counter and the allocator are needed after the record's destructor has
  // run.
  ovren_api_t* api = device->api;
  // The client goes first: its callbacks point at this record, and on legacy devices its idle hook
  // pumps the service that is destroyed next.
  if (device->client) hxp_client_destroy(device->client);
  device->client = nullptr;
  legacy_backend_destroy(device);
  if (device->callback_lock) sif_mutex_destroy(device->callback_lock);
  if (device->api_lock) sif_mutex_destroy(device->api_lock);
  notification_initial_values_buffer_destroy(&device->initial_values);
  // The context comes after the locks and the buffer, which were created from it.
  if (device->sif) sif_destroy(device->sif);
  // Placement new needs an explicit destructor call; the memory itself goes back to the api's
  // allocator below.
  device->~ovren_device_t();
  api->live_devices.fetch_sub(1);
  custom_alloc_free(api, device);
}

device_error_t device_reconnect(ovren_device_t* device) {
  static const char kName[] = "device_reconnect";
  if (!device || !device->client) return DEVICE_ERROR_INVALID_PARAMETER;
  if (device_is_legacy(device)) legacy_backend_pump(device);
  if (hxp_client_reconnect(device->client, device_connect_info_callback, device) != HXP_ERROR_ENUM_NO_ERROR) {
    return DEVICE_LOG(device->api, DEVICE_ERROR_CONNECTION_FAILED, kName);
  }
  device_initial_timesync(device);
  // The callback has replaced the answer by now, so this is the state of the new connection.
  // Subscriptions are not replayed during an upgrade, but the table keeps them for the next
  // reconnect.
  if (device->connect_answer.fw_upgrading) {
    return DEVICE_LOG(device->api, DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS, kName);
  }
  return reinstall_subscriptions(device);
}
