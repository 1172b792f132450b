// Frame header helpers, message clear, the receive accumulator, the
// enumeration names and the codec's failure report.
#include <algorithm>
#include <cstring>

#include "hxp_internal.h"
#include "hxp_wire.h"
#include "platform/text.h"

using hxp_wire::load_u32;

namespace hxp_internal {

// Hands the code back unchanged, so a failing path can log and return in one expression. The file,
// function and line come in as arguments and are passed straight on to the log entry.
hxp_error_t report(const logging_custom_log_t* log_context, hxp_error_t code, const char* file, const char* function,
                   int line) {
  tags tag_list;
  log_make_tags(&tag_list, 0, "HXP", static_cast<const char*>(nullptr));
  // The text comes from hxp_error_text, which answers an unknown code with a fixed literal, so no
  // message has to be formatted here.
  log_error_code(log_context, code, hxp_error_text(code), &tag_list, file, function, line);
  return code;
}

}  // namespace hxp_internal

extern "C" {

// Walks the chain of blocks without reading their contents. A block opens with a 32-bit size that
// counts itself, and a zero size word ends the chain. A 24-byte payload with a 12-byte block and
// an 8-byte block puts the terminator at 20, and 20 + 4 == 24 makes it valid. Passing this test
// says nothing about whether a block is long enough for its layout; the deserializer tests that
// separately.
bool hxp_validate_blocks(const void* payload, uint64_t payload_size) {
  if (payload == nullptr || payload_size < 4) return false;
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  uint64_t at = 0;
  for (;;) {
    uint32_t word = load_u32(p + at);
    // The terminator has to be the last four bytes. A zero word found earlier fails the payload,
    // so data cannot trail behind the end of the chain.
    if (word == 0) return at + 4 == payload_size;
    // The word is non-zero here, so the position moves forward on each turn and the loop ends.
    at += word;
    // Keeps the next size word inside the payload before the loop reads it. A payload that stops
    // without a terminator ends here.
    if (at + 4 > payload_size) return false;
  }
}

// Reads only the length word and adds the header size. Neither the magic nor the check word is
// looked at, so the result is what the bytes claim and can be wrong for a corrupt header.
hxp_error_t hxp_frame_size(const void* data, uint64_t size, uint64_t* out_frame_size) {
  if (data == nullptr || out_frame_size == nullptr) return HXP_ERROR_INVALID_PARAMETER;
  // A buffer holding exactly the header still counts as too short, the same limit that
  // hxp_deserialize_version and announced_frame_size use.
  if (size <= HXP_FRAME_HEADER_SIZE) return HXP_ERROR_NEED_MORE_DATA;
  *out_frame_size = uint64_t{load_u32(static_cast<const uint8_t*>(data) + 4)} + HXP_FRAME_HEADER_SIZE;
  return HXP_ERROR_NO_ERROR;
}

// Zeroes the whole structure. The deserializer depends on this: fields that an older layout does
// not carry are simply left alone there and so read as zero.
hxp_error_t hxp_message_clear(hxp_message_t* message) {
  if (message == nullptr) return HXP_ERROR_INVALID_PARAMETER;
  std::memset(message, 0, sizeof *message);
  return HXP_ERROR_NO_ERROR;
}

// ---- Accumulator ----

hxp_error_t hxp_accumulator_create(hxp_accumulator_t* accumulator, const ovren_custom_alloc_t* allocator) {
  // Both functions are demanded up front because append and destroy call them later without a
  // test. The allocator struct itself is copied, so the caller's struct need not outlive this
  // call.
  if (accumulator == nullptr || allocator == nullptr || allocator->malloc_func == nullptr ||
      allocator->free_func == nullptr)
    return HXP_ERROR_INVALID_PARAMETER;
  // Points into the accumulator itself, so an accumulator must not be copied or moved as raw
  // bytes: the copy would still refer to the storage of the first one.
  accumulator->data = accumulator->inline_storage;
  accumulator->capacity = HXP_ACCUMULATOR_INLINE_SIZE;
  accumulator->length = 0;
  accumulator->allocator = *allocator;
  return HXP_ERROR_NO_ERROR;
}

// Releases the buffer only if append moved the data out of the inline storage.
hxp_error_t hxp_accumulator_destroy(hxp_accumulator_t* accumulator) {
  if (accumulator == nullptr || accumulator->data == nullptr) return HXP_ERROR_INVALID_PARAMETER;
  if (accumulator->data != accumulator->inline_storage)
    accumulator->allocator.free_func(accumulator->allocator.mem_context, accumulator->data);
  // Zeroing leaves data null and capacity 0. A second destroy then returns
  // HXP_ERROR_INVALID_PARAMETER instead of freeing twice, and an append returns HXP_ERROR_INTERNAL
  // until create is called again.
  std::memset(accumulator, 0, sizeof *accumulator);
  return HXP_ERROR_NO_ERROR;
}

// The frame size a held header announces, when the header is a real one:
// a wrong magic or check word, or a frame above the cap, announces nothing,
// and deserializing will refuse those bytes anyway.
static uint64_t announced_frame_size(const hxp_accumulator_t* a) {
  if (a->length <= HXP_FRAME_HEADER_SIZE) return 0;
  uint32_t magic = load_u32(a->data);
  uint32_t payload = load_u32(a->data + 4);
  // The third header word must equal magic XOR length, so a damaged length is caught before it can
  // steer an allocation.
  if (magic != HXP_FRAME_MAGIC || (magic ^ payload) != load_u32(a->data + 8)) return 0;
  // Widened to 64 bits before the addition, so a length word close to the 32-bit limit cannot wrap
  // to a small frame size.
  uint64_t frame = uint64_t{payload} + HXP_FRAME_HEADER_SIZE;
  return frame <= HXP_FRAME_MAX_SIZE ? frame : 0;
}

// Rounds up: 100 gives 128, while 128 stays 128 and 0 gives 1. The shift would never reach an n
// above 2^63, so callers must pass a bounded value; append does, because both of its candidates
// are capped.
static uint64_t next_power_of_two(uint64_t n) {
  uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Adds bytes at the end and grows the buffer when they do not fit. The source must not lie inside
// the accumulator's own buffer, since growth frees that buffer before the new bytes are copied. A
// failed call leaves the held bytes, length and capacity as they were.
hxp_error_t hxp_accumulator_append(hxp_accumulator_t* accumulator, const void* bytes, uint64_t count) {
  if (accumulator == nullptr) return HXP_ERROR_INVALID_PARAMETER;
  // Capacity 0 marks an accumulator that has been destroyed or was zeroed and never created.
  if (accumulator->capacity == 0) return HXP_ERROR_INTERNAL;
  if (bytes == nullptr || count == 0) return HXP_ERROR_INVALID_PARAMETER;
  hxp_accumulator_t* a = accumulator;
  // Written as a subtraction so that a huge count cannot overflow a sum. It relies on length never
  // exceeding the maximum, which this same test maintains.
  if (count > HXP_ACCUMULATOR_MAX_CAPACITY - a->length) return HXP_ERROR_INTERNAL;
  uint64_t needed = a->length + count;
  if (needed > a->capacity) {
    // Uses the frame size from a header already held, so one allocation can serve the rest of the
    // frame. With 3000 bytes needed and a 5000-byte frame announced, the buffer goes straight to
    // 8192. The header is sought in the old bytes only; one that arrives in this call counts from
    // the next growth on.
    uint64_t wanted = std::max(announced_frame_size(a), needed);
    uint64_t capacity = next_power_of_two(wanted);
    uint8_t* grown = static_cast<uint8_t*>(a->allocator.malloc_func(a->allocator.mem_context, capacity));
    // Nothing has been changed yet, so the caller can still consume or destroy what was held.
    if (grown == nullptr) return HXP_ERROR_INTERNAL;
    std::memcpy(grown, a->data, a->length);
    // The inline storage is part of the accumulator and must never reach free_func. The old buffer
    // is released only after its bytes have been copied.
    if (a->data != a->inline_storage) a->allocator.free_func(a->allocator.mem_context, a->data);
    a->data = grown;
    a->capacity = capacity;
  }
  std::memcpy(a->data + a->length, bytes, count);
  a->length += count;
  return HXP_ERROR_NO_ERROR;
}

// Drops bytes from the front, typically one decoded frame, and keeps the start of the next one.
// Asking for more than is held is refused and changes nothing.
hxp_error_t hxp_accumulator_consume(hxp_accumulator_t* accumulator, uint64_t count) {
  if (accumulator == nullptr || count > accumulator->length) return HXP_ERROR_INVALID_PARAMETER;
  if (count == 0) return HXP_ERROR_NO_ERROR;
  // Reduced first, so the new length is also the number of bytes to move: with 50 held and 20
  // consumed, 30 bytes move to the front.
  accumulator->length -= count;
  // The two ranges can overlap, which memmove permits and memcpy does not.
  std::memmove(accumulator->data, accumulator->data + count, accumulator->length);
  return HXP_ERROR_NO_ERROR;
}

// Forgets the held bytes but keeps the buffer and its capacity, so a grown heap buffer is reused
// and still has to be released by destroy.
hxp_error_t hxp_accumulator_clear(hxp_accumulator_t* accumulator) {
  if (accumulator == nullptr) return HXP_ERROR_INVALID_PARAMETER;
  accumulator->length = 0;
  return HXP_ERROR_NO_ERROR;
}

// ---- Names ----

namespace {

// Results of the codec's own functions, kept apart from the error values that travel inside
// messages, which are in kErrorEnums.
const platform_name_t kCodecErrors[] = {
    PLATFORM_NAMED(HXP_ERROR_NO_ERROR),       PLATFORM_NAMED(HXP_ERROR_INTERNAL),
    PLATFORM_NAMED(HXP_ERROR_NEED_MORE_DATA), PLATFORM_NAMED(HXP_ERROR_INVALID_PARAMETER),
    PLATFORM_NAMED(HXP_ERROR_INVALID_DATA),   PLATFORM_NAMED(HXP_ERROR_BUFFER_TOO_SMALL),
};

const platform_name_t kErrorEnums[] = {
    PLATFORM_NAMED(HXP_ERROR_ENUM_NO_ERROR),
    PLATFORM_NAMED(HXP_ERROR_ENUM_INTERNAL),
    PLATFORM_NAMED(HXP_ERROR_ENUM_NOT_SUPPORTED),
    PLATFORM_NAMED(HXP_ERROR_ENUM_CONNECTION_FAILED),
    PLATFORM_NAMED(HXP_ERROR_ENUM_ALREADY_SUBSCRIBED),
    PLATFORM_NAMED(HXP_ERROR_ENUM_NOT_SUBSCRIBED),
    PLATFORM_NAMED(HXP_ERROR_ENUM_UNKNOWN_OPERATION),
    PLATFORM_NAMED(HXP_ERROR_ENUM_OPERATION_FAILED),
    PLATFORM_NAMED(HXP_ERROR_ENUM_INVALID_PARAMETER),
    PLATFORM_NAMED(HXP_ERROR_ENUM_VERSION_MISMATCH),
    PLATFORM_NAMED(HXP_ERROR_ENUM_ALLOCATION_FAILED),
    PLATFORM_NAMED(HXP_ERROR_ENUM_NOT_AVAILABLE),
    PLATFORM_NAMED(HXP_ERROR_ENUM_UNKNOWN_DEVICE_URL),
    PLATFORM_NAMED(HXP_ERROR_ENUM_ALREADY_CREATED),
    PLATFORM_NAMED(HXP_ERROR_ENUM_CALIBRATION_INPROGRESS),
    PLATFORM_NAMED(HXP_ERROR_ENUM_CALIBRATION_NOT_STARTED),
    PLATFORM_NAMED(HXP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS),
    PLATFORM_NAMED(HXP_ERROR_ENUM_CONNECTION_FAILED_DRIVER),
    PLATFORM_NAMED(HXP_ERROR_ENUM_UNAUTHORIZED),
};

// The count sentinel is listed as well, so it resolves through the table although the deserializer
// refuses it as an operation.
const platform_name_t kOperations[] = {
    PLATFORM_NAMED(HXP_OPERATION_ENUM_INVALID_OPERATION),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_STREAM_PACKAGE),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_PROPERTY_SET_RESPONSE),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_COMMAND_REQUEST),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_COMMAND_RESPONSE),
    PLATFORM_NAMED(HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE),
    PLATFORM_NAMED(HXP_OPERATIONCOUNT),
};

// A new stream needs its entry here and, to be readable, a size in stream_min_size and a case in
// deserialize_stream_package.
const platform_name_t kStreams[] = {
    PLATFORM_NAMED(HXP_STREAM_ENUM_INVALID),
    PLATFORM_NAMED(HXP_STREAM_ENUM_CUSTOM),
    PLATFORM_NAMED(HXP_STREAM_ENUM_HEADPOSE),
    PLATFORM_NAMED(HXP_STREAM_ENUM_GAZE_POINT),
    PLATFORM_NAMED(HXP_STREAM_ENUM_GAZE_ORIGIN),
    PLATFORM_NAMED(HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED),
    PLATFORM_NAMED(HXP_STREAM_ENUM_ADVANCED_GAZE),
    PLATFORM_NAMED(HXP_STREAM_ENUM_IMAGE_COLLECTION),
    PLATFORM_NAMED(HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION),
    PLATFORM_NAMED(HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION),
    PLATFORM_NAMED(HXP_STREAM_ENUM_MULTIPLE_FACES),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_PUPIL_POSITION),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_EYE_OPENNESS),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_3D_GAZE_PER_EYE),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_3D_GAZE_COMBINED),
    PLATFORM_NAMED(HXP_STREAM_ENUM_USER_POSITION_GUIDE_XY),
    PLATFORM_NAMED(HXP_STREAM_ENUM_USER_POSITION_GUIDE_Z),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_FOVEATED),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_TRACKING_IMPROVEMENTS),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_CONVERGENCE_DISTANCE),
    PLATFORM_NAMED(HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE),
    PLATFORM_NAMED(HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_IMPROVE_USER_POSITION_HMD),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_INCREASE_EYE_RELIEF),
    PLATFORM_NAMED(HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION),
    PLATFORM_NAMED(HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE),
    PLATFORM_NAMED(HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE),
    PLATFORM_NAMED(HXP_STREAM_ENUM_WEARABLE_IMAGE),
    PLATFORM_NAMED(HXP_STREAMCOUNT),
};

const platform_name_t kCompoundStreams[] = {
    PLATFORM_NAMED(HXP_COMPOUND_STREAM_ENUM_INVALID),
    PLATFORM_NAMED(HXP_COMPOUND_STREAM_ENUM_WEARABLE),
    PLATFORM_NAMED(HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ),
    PLATFORM_NAMED(HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER),
    PLATFORM_NAMED(HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED),
    PLATFORM_NAMED(HXP_COMPOUNDSTREAMCOUNT),
};

// A property missing from this table only loses its name; whether it can be decoded is settled by
// property_min_size and deserialize_property.
const platform_name_t kProperties[] = {
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_INVALID),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_DISPLAY_AREA),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_DEVICE_PAUSED),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_EXCLUSIVE_MODE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_CALIBRATION_ID),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_DEVICE_NAME),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_LENS_CONFIGURATION),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_USER_PRESENCE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_FACE_ID_STATE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_ENABLED_EYE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_FIELD_OF_USE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_DISPLAY_ID),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_PRESENCE),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_FAULTS),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_WARNINGS),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED),
    PLATFORM_NAMED(HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL),
    PLATFORM_NAMED(HXP_PROPERTYCOUNT),
};

}  // namespace

// Never returns null, and gives unknown codes one fixed text without their number.
// hxp_error_string searches the same table but has a fallback with room for the value.
const char* hxp_error_text(uint32_t error) {
  const char* name = platform_name_find(kCodecErrors, sizeof kCodecErrors / sizeof kCodecErrors[0], error);
  return name != nullptr ? name : "Unknown transport error";
}

// The table goes in as a template argument, so no element count is passed, unlike the direct
// search in hxp_error_text.
const char* hxp_error_string(uint32_t error) {
  return platform_name_or_fallback<kCodecErrors>(error, "Undefined hxp error (0x%x).");
}

const char* hxp_error_enum_string(uint32_t error) {
  return platform_name_or_fallback<kErrorEnums>(error, "Undefined hxp_enum error (0x%x).");
}

const char* hxp_operation_string(uint32_t operation) {
  return platform_name_or_fallback<kOperations>(operation, "Undefined hxp operation (0x%x).");
}

const char* hxp_stream_string(uint32_t stream) {
  return platform_name_or_fallback<kStreams>(stream, "Undefined hxp stream (0x%x).");
}

const char* hxp_compound_stream_string(uint32_t compound_stream) {
  return platform_name_or_fallback<kCompoundStreams>(compound_stream, "Undefined hxp stream (0x%x).");
}

const char* hxp_property_string(uint32_t property) {
  return platform_name_or_fallback<kProperties>(property, "Undefined hxp property (0x%x).");
}

}  // extern "C"
