/* Reading the connect answer that a device keeps: the counts it carries are
 * the runtime's, so every walk clamps them to the list's room. The caller
 * holds the device's API lock. */
#ifndef OVREN_API_API_DEVICE_SUPPORT_H
#define OVREN_API_API_DEVICE_SUPPORT_H

#include <stdint.h>

#include "api/api_common.h"
#include "core/internal_device.h"

/* Whether the device's compound list holds the compound with the stream among
 * its parts. */
inline bool compound_holds_stream(const ovren_device_t* device, uint32_t compound, uint32_t stream) {
  const hxp_compound_stream_list_t& list = device->connect_answer.supported_compound_streams;
  int32_t count = clamp_count<int32_t>(list.count, HXP_COMPOUND_STREAM_CAPACITY);
  for (int32_t i = 0; i < count; ++i) {
    const hxp_compound_stream_entry_t& entry = list.entries[i];
    if (entry.compound_stream != compound) continue;
    int32_t parts = clamp_count<int32_t>(entry.stream_count, HXP_STREAMCOUNT);
    for (int32_t j = 0; j < parts; ++j) {
      if (entry.streams[j] == stream) return true;
    }
  }
  return false;
}

#endif
