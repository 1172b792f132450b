// Conversions between the record enumerations and the wire enumerations.
// They never fail: a value outside its range becomes the fallback of its
// enumeration.

#include "platform/text.h"
#include "rvsp_internal.h"

namespace rvsp {
namespace {

// The value is widened to int64_t so that a negative wire value stays negative and fails a low
// bound of 0, instead of wrapping to a large unsigned number.
uint32_t kept_or(int64_t value, int64_t low, int64_t high, uint32_t fallback) {
  return (value >= low && value <= high) ? static_cast<uint32_t>(value) : fallback;
}

// The range is checked while the value is still unsigned, so 0xFFFFFFFF is refused here and cannot
// slip through as -1.
int32_t kept_or_wire(uint32_t value, uint32_t low, uint32_t high, int32_t fallback) {
  return (value >= low && value <= high) ? static_cast<int32_t>(value) : fallback;
}

}  // namespace

namespace from_wire {
rvsp_op_error_t op_error(int32_t w) { return kept_or(w, 0, 7, RVSP_OP_ERROR_INTERNAL); }
rvsp_validity_t validity(int32_t w) { return kept_or(w, 0, 1, 0); }
rvsp_device_kind_t device_kind(int32_t w) { return kept_or(w, 0, 3, 0); }
rvsp_readiness_t readiness(int32_t w) { return kept_or(w, 0, 7, 7); }
rvsp_config_tool_t config_tool(int32_t w) { return kept_or(w, 0, 7, 3); }
rvsp_correction_t correction(int32_t w) { return kept_or(w, 0, 2, 0); }
rvsp_tracked_eyes_t tracked_eyes(int32_t w) { return kept_or(w, 0, 2, 0); }
// Valid values start at 1, so 0 is free to mean no known stream: wire values 0 and 15 both give 0.
rvsp_legacy_stream_t legacy_stream(int32_t w) { return kept_or(w, 1, 14, 0); }
rvsp_device_change_type_t device_change_type(int32_t w) { return kept_or(w, 0, 2, 2); }
rvsp_user_presence_t user_presence(int32_t w) { return kept_or(w, 0, 2, 0); }
// Record values sit one above wire values, which leaves 0 for an unknown stream: wire 0 gives 1,
// wire 7 gives 8, and wire 8 or -1 gives 0.
rvsp_stream_t stream(int32_t w) { return (w >= 0 && w <= 7) ? static_cast<uint32_t>(w) + 1 : 0; }
rvsp_property_kind_t property_kind(int32_t w) {
  return w == 0 ? RVSP_PROPERTY_DISPLAY_INFO : w == 1 ? RVSP_PROPERTY_DISPLAY_AREA : RVSP_PROPERTY_NONE;
}
}  // namespace from_wire

namespace to_wire {
int32_t op_error(rvsp_op_error_t r) { return kept_or_wire(r, 0, 7, 1); }
int32_t validity(rvsp_validity_t r) { return kept_or_wire(r, 0, 1, 0); }
int32_t device_kind(rvsp_device_kind_t r) { return kept_or_wire(r, 1, 3, 0); }
int32_t readiness(rvsp_readiness_t r) { return kept_or_wire(r, 0, 7, 7); }
int32_t config_tool(rvsp_config_tool_t r) { return kept_or_wire(r, 0, 7, 3); }
int32_t correction(rvsp_correction_t r) { return kept_or_wire(r, 0, 2, 0); }
int32_t tracked_eyes(rvsp_tracked_eyes_t r) { return kept_or_wire(r, 0, 2, 0); }
int32_t legacy_stream(rvsp_legacy_stream_t r) { return kept_or_wire(r, 1, 14, 0); }
int32_t device_change_type(rvsp_device_change_type_t r) { return kept_or_wire(r, 0, 2, 1); }
int32_t user_presence(rvsp_user_presence_t r) { return kept_or_wire(r, 0, 2, 0); }
// Undoes the shift of from_wire::stream: 8 gives 7, while 0 or 9 gives -1, which from_wire::stream
// reads back as 0.
int32_t stream(rvsp_stream_t r) { return (r >= 1 && r <= 8) ? static_cast<int32_t>(r) - 1 : -1; }
int32_t property_kind(rvsp_property_kind_t r) {
  return r == RVSP_PROPERTY_DISPLAY_INFO ? 0 : r == RVSP_PROPERTY_DISPLAY_AREA ? 1 : -1;
}
}  // namespace to_wire

}  // namespace rvsp

// The size comes last here but second in the platform helper, so the arguments change places.
extern "C" void rvsp_copy_text(char* destination, const char* source, size_t n) {
  platform_text_copy_zeroed(destination, n, source);
}
