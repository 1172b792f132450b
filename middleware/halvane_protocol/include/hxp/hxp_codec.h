/* The runtime protocol's frame codec, its receive accumulator and the names
 * of its enumeration values.
 *
 * A frame is a 12-byte header ("OHXP", payload size P, magic XOR P) and P
 * payload bytes. The codec keeps no state, allocates nothing and writes only
 * into the caller's buffer and message. */
#ifndef HXP_HXP_CODEC_H
#define HXP_HXP_CODEC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hxp/hxp_enums.h"
#include "hxp/hxp_message.h"
#include "logging/log_format.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HXP_FRAME_MAGIC 0x5058484fu /* "OHXP", first letter lowest */
#define HXP_FRAME_HEADER_SIZE 12u
/* A serializer withholds this many bytes at the end of the buffer: a frame of
 * F bytes needs a buffer of F + 4. */
#define HXP_SERIALIZE_RESERVE 4u
/* Frames above this size are refused as malformed. */
#define HXP_FRAME_MAX_SIZE (64u * 1024u * 1024u)

#define HXP_ACCUMULATOR_INLINE_SIZE 4096u
/* The accumulator never grows beyond this. */
#define HXP_ACCUMULATOR_MAX_CAPACITY (1ull << 31)

/* Encodes message as one frame at the start of buffer with the newest
 * layouts. On success *out_frame_size is the frame's size; on any failure it
 * is left untouched and buffer holds no header. */
hxp_error_t hxp_serialize(const logging_custom_log_t* log_context, const hxp_message_t* message, uint64_t capacity,
                          void* buffer, uint64_t* out_frame_size);
hxp_error_t hxp_serialize_version(const logging_custom_log_t* log_context, uint32_t revision,
                                  const hxp_message_t* message, uint64_t capacity, void* buffer,
                                  uint64_t* out_frame_size);

/* Decodes the frame at the start of data. On success *out_consumed is the
 * frame's size; otherwise it is 0. Blobs of the message point into data. */
hxp_error_t hxp_deserialize(const logging_custom_log_t* log_context, const void* data, uint64_t size,
                            hxp_message_t* out_message, uint64_t* out_consumed);
hxp_error_t hxp_deserialize_version(const logging_custom_log_t* log_context, uint32_t revision, const void* data,
                                    uint64_t size, hxp_message_t* out_message, uint64_t* out_consumed);

/* The size the header at data announces (payload + 12), without checking the
 * magic; HXP_ERROR_NEED_MORE_DATA below 13 bytes. */
hxp_error_t hxp_frame_size(const void* data, uint64_t size, uint64_t* out_frame_size);

/* True when payload is a well-formed chain of elements ending in a word 0 at
 * its last four bytes. */
bool hxp_validate_blocks(const void* payload, uint64_t payload_size);

/* Every byte of the message becomes 0 (an invalid operation, error 0). */
hxp_error_t hxp_message_clear(hxp_message_t* message);

/* ---- Receive accumulator ---- */

typedef struct hxp_accumulator_t {
  uint8_t* data;
  uint64_t capacity;
  uint64_t length;
  ovren_custom_alloc_t allocator;
  uint8_t inline_storage[HXP_ACCUMULATOR_INLINE_SIZE];
} hxp_accumulator_t;

/* The record points into itself: create it where it stays, never copy it. */
hxp_error_t hxp_accumulator_create(hxp_accumulator_t* accumulator, const ovren_custom_alloc_t* allocator);
hxp_error_t hxp_accumulator_destroy(hxp_accumulator_t* accumulator);
hxp_error_t hxp_accumulator_append(hxp_accumulator_t* accumulator, const void* bytes, uint64_t count);
hxp_error_t hxp_accumulator_consume(hxp_accumulator_t* accumulator, uint64_t count);
hxp_error_t hxp_accumulator_clear(hxp_accumulator_t* accumulator);

/* ---- Names ----
 * Each returns the value's name; for a value outside its table it formats a
 * fallback text into a per-thread buffer that stays valid until the next
 * out-of-range call of the same function on the same thread. */

/* "HXP_ERROR_NO_ERROR" .. "HXP_ERROR_BUFFER_TOO_SMALL", else "Unknown
 * transport error": the codec's own text. */
const char* hxp_error_text(uint32_t error);
/* Same names, else "Undefined hxp error (0x%x).". */
const char* hxp_error_string(uint32_t error);
/* hxp_error_enum_t names, else "Undefined hxp_enum error (0x%x).". */
const char* hxp_error_enum_string(uint32_t error);
/* Operation 0 to 12 (the count included), else "Undefined hxp operation (0x%x).". */
const char* hxp_operation_string(uint32_t operation);
/* Stream 0 to 32, else "Undefined hxp stream (0x%x).". */
const char* hxp_stream_string(uint32_t stream);
/* Compound stream 0 to 5, else "Undefined hxp stream (0x%x).". */
const char* hxp_compound_stream_string(uint32_t compound_stream);
/* Property 0 to 25, else "Undefined hxp property (0x%x).". */
const char* hxp_property_string(uint32_t property);

#ifdef __cplusplus
}
#endif

#endif
