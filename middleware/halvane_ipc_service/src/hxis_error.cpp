/*
 * Turns error codes into text and tests whether a name ends in the command request suffix; the two
 * functions share no state.
 */
#include <cstdio>
#include <cstring>

#include "hxis/hxis.h"

extern "C" const char* hxis_error_string(HXIS_ERROR error) {
  switch (error) {
    case HXIS_ERROR_NO_ERROR: return "HXIS_ERROR_NO_ERROR";
    case HXIS_ERROR_INVALID_PARAMETER: return "HXIS_ERROR_INVALID_PARAMETER";
    case HXIS_ERROR_ALLOCATION_FAILED: return "HXIS_ERROR_ALLOCATION_FAILED";
    case HXIS_ERROR_INTERNAL: return "HXIS_ERROR_INTERNAL";
    default: break;
  }
  // One buffer per thread: the text stays valid until the same thread asks for another unknown
  // code. The known names are literals and last for good.
  thread_local char text[64];
  std::snprintf(text, sizeof text, "Undefined hxis error (0x%x).", error);
  return text;
}

extern "C" bool hxis_is_command_request_name(const char* name) {
  static const char suffix[] = "_command_request";
  if (!name) return false;
  // The first occurrence must also be the end of the name. "dev_command_request" passes, while
  // "a_command_request_command_request" does not, because text follows the first match.
  const char* first = std::strstr(name, suffix);
  return first && first[sizeof suffix - 1] == '\0';
}
