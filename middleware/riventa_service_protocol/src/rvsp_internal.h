// Pieces shared by the context, the parser and the writers.
#ifndef RVSP_INTERNAL_H
#define RVSP_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "rvsp/rvsp.h"
#include "rvsp_generated.h"

namespace rvsp {

// Logs code as the library's failure line (level 0, tag "RVSP", FileName and
// Function pairs) and returns it; nothing for code 0.
rvsp_error_t log_code(const rvsp_custom_log_t* log, rvsp_error_t code, const char* file, const char* function,
                      int line);

#define RVSP_LOG(log, code) ::rvsp::log_code((log), (code), __FILE_NAME__, __func__, __LINE__)

// Thrown by the builder's allocator when the caller's allocator returns
// nothing; caught inside the writer that was building.
struct allocation_failed {};

flatbuffers::FlatBufferBuilder& builder(rvsp_context_t* context);

// Drops everything the builder holds after a failed allocation left it
// half-grown; the next message starts from an empty builder.
void rebuild_builder(rvsp_context_t* context);

void* allocate(rvsp_context_t* context, size_t size);
void release(rvsp_context_t* context, void* pointer);

// Frames the builder's finished buffer into the send buffer and calls send
// once. Fails (nothing sent) when the send buffer cannot grow or the payload
// exceeds RVSP_MAX_PAYLOAD_SIZE.
rvsp_error_t frame_and_send(rvsp_context_t* context, rvsp_send_fn send, void* user_data);

// Every check a received payload must pass before anything reads it: the
// schema's verifier, the table-size and union rules it leaves out, the size
// bound and the list caps.
bool payload_acceptable(const uint8_t* payload, size_t size);

// Decodes a verified payload and calls callback once. False (callback not
// called) when a list array cannot be allocated.
bool dispatch_message(rvsp_context_t* context, const uint8_t* payload, rvsp_message_fn callback, void* user_data);

// 64-bit time stamps travel as two 32-bit halves, high first; the low half
// joins without sign extension.
inline int64_t join_timestamp(uint32_t hi, uint32_t lo) {
  return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
}
inline uint32_t timestamp_hi(int64_t t) { return static_cast<uint32_t>(static_cast<uint64_t>(t) >> 32); }
inline uint32_t timestamp_lo(int64_t t) { return static_cast<uint32_t>(static_cast<uint64_t>(t)); }

// Wire enumeration values to record values (the dispatcher's direction).
namespace from_wire {
rvsp_op_error_t op_error(int32_t w);
rvsp_validity_t validity(int32_t w);
rvsp_device_kind_t device_kind(int32_t w);
rvsp_readiness_t readiness(int32_t w);
rvsp_config_tool_t config_tool(int32_t w);
rvsp_correction_t correction(int32_t w);
rvsp_tracked_eyes_t tracked_eyes(int32_t w);
rvsp_legacy_stream_t legacy_stream(int32_t w);
rvsp_device_change_type_t device_change_type(int32_t w);
rvsp_user_presence_t user_presence(int32_t w);
rvsp_stream_t stream(int32_t w);
rvsp_property_kind_t property_kind(int32_t w);
}  // namespace from_wire

// Record values to wire values (the writers' direction).
namespace to_wire {
int32_t op_error(rvsp_op_error_t r);
int32_t validity(rvsp_validity_t r);
int32_t device_kind(rvsp_device_kind_t r);
int32_t readiness(rvsp_readiness_t r);
int32_t config_tool(rvsp_config_tool_t r);
int32_t correction(rvsp_correction_t r);
int32_t tracked_eyes(rvsp_tracked_eyes_t r);
int32_t legacy_stream(rvsp_legacy_stream_t r);
int32_t device_change_type(rvsp_device_change_type_t r);
int32_t user_presence(rvsp_user_presence_t r);
int32_t stream(rvsp_stream_t r);
int32_t property_kind(rvsp_property_kind_t r);
}  // namespace to_wire

}  // namespace rvsp

#endif
