#include "core/discovery.h"

#include <stdio.h>

const char* discovery_error_string(discovery_error_t error) {
  switch (error) {
    case DISCOVERY_ERROR_NO_ERROR: return "DISCOVERY_ERROR_NO_ERROR";
    case DISCOVERY_ERROR_INTERNAL: return "DISCOVERY_ERROR_INTERNAL";
  }
  static thread_local char fallback[64];
  snprintf(fallback, sizeof fallback, "Undefined ovren error (0x%x).", static_cast<unsigned>(error));
  return fallback;
}

discovery_error_t discovery_enumerate_devices(const discovery_log_t*, ovren_url_receiver_t, void*, uint32_t) {
  return DISCOVERY_ERROR_NO_ERROR;
}
