/* QLP packets: a 24-byte big-endian header, then a payload of a u16 status
 * and tagged fields. The writer builds requests in caller memory; the reader
 * cuts packets out of received bytes however they are split. */
#ifndef QLP_PACKET_H
#define QLP_PACKET_H

#include "qlp_fields.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QLP_HEADER_SIZE 24u
#define QLP_INLINE_PAYLOAD_SIZE 1024u
/* Smallest payload limit a reader accepts. */
#define QLP_PAYLOAD_LIMIT_MIN 512u
/* Largest payload the parser accepts. No device sends more, so a larger
 * length means the byte stream is out of step (see the reader). */
#define QLP_PAYLOAD_LIMIT (64u * 1024u * 1024u)

typedef enum qlp_packet_kind_t {
  QLP_PACKET_KIND_REQUEST = 81,      /* "Q" */
  QLP_PACKET_KIND_RESPONSE = 82,     /* "R" */
  QLP_PACKET_KIND_STREAM = 83,       /* "S" */
  QLP_PACKET_KIND_NOTIFICATION = 78, /* "N" */
  QLP_PACKET_KIND_L = 76,            /* "L" */
  QLP_PACKET_KIND_C = 67             /* "C" */
} qlp_packet_kind_t;

typedef struct qlp_header_t {
  uint32_t kind;
  uint32_t transaction_id;
  uint32_t reserved;
  uint32_t code;
  uint32_t error;
  uint32_t len;
} qlp_header_t;

typedef struct qlp_packet_writer_t {
  qlp_fifo_t header;
  qlp_fifo_t body;
} qlp_packet_writer_t;

typedef void* (*qlp_allocate_hook_t)(void* context, size_t size);
typedef void (*qlp_free_hook_t)(void* context, void* memory);

typedef enum qlp_packet_reader_state_t {
  QLP_READER_BETWEEN_PACKETS = 0,
  QLP_READER_HEADER = 1,
  QLP_READER_PAYLOAD = 2,
  QLP_READER_SKIPPING = 3,
  QLP_READER_OUT_OF_STEP = 4
} qlp_packet_reader_state_t;

/* Results of qlp_packet_reader_step. QLP_STEP_OUT_OF_STEP: a header that
 * cannot be a packet (an unknown kind, or a length above the limit) shows
 * that the stream lost its packet boundaries; the reader then drops all
 * input until it is initialised again, and returns this for every input. */
typedef enum qlp_packet_step_t {
  QLP_STEP_NEED_INPUT = 0,
  QLP_STEP_PACKET = 1,
  QLP_STEP_REJECTED = 2,
  QLP_STEP_SKIPPED = 3,
  QLP_STEP_OUT_OF_STEP = 4
} qlp_packet_step_t;

typedef struct qlp_packet_reader_t {
  uint32_t state;
  uint32_t input_remaining;
  uint32_t skipped;
  uint32_t payload_limit;
  const uint8_t* input;
  uint8_t* allocated_payload;
  uint8_t inline_area[QLP_INLINE_PAYLOAD_SIZE];
  qlp_fifo_t header_fifo;
  qlp_fifo_t payload_fifo;
  qlp_header_t hdr;
  uint16_t status;
  qlp_allocate_hook_t allocate;
  qlp_free_hook_t free;
  void* hook_context;
} qlp_packet_reader_t;

/* Writer. */
int qlp_packet_writer_init(qlp_packet_writer_t* writer, void* buffer, size_t size);
int qlp_packet_write_s32_field(qlp_packet_writer_t* writer, int32_t v);
int qlp_packet_write_u32_field(qlp_packet_writer_t* writer, uint32_t v);
int qlp_packet_write_f16x16_field(qlp_packet_writer_t* writer, float v);
int qlp_packet_write_f22x42_field(qlp_packet_writer_t* writer, double v);
int qlp_packet_write_string_field(qlp_packet_writer_t* writer, const char* text);
int qlp_packet_write_blob_field(qlp_packet_writer_t* writer, const void* bytes, uint32_t n);
int qlp_packet_write_u32_array_field(qlp_packet_writer_t* writer, const uint32_t* values, uint32_t n);
int qlp_packet_write_list_header(qlp_packet_writer_t* writer, uint32_t element_count, uint32_t element_type);
int qlp_packet_write_pair(qlp_packet_writer_t* writer, const qlp_pair_t* pair);
int qlp_packet_write_p3d(qlp_packet_writer_t* writer, const qlp_p3d_t* p3d);
int qlp_packet_payload_length(const qlp_packet_writer_t* writer, uint32_t* length);
int qlp_packet_write_header(qlp_packet_writer_t* writer, const qlp_header_t* header);

/* Reader. */
int qlp_packet_reader_init(qlp_packet_reader_t* reader, uint32_t limit);
int qlp_packet_reader_set_allocator(qlp_packet_reader_t* reader, qlp_allocate_hook_t allocate, qlp_free_hook_t free,
                                    void* context);
void qlp_packet_reader_set_input(qlp_packet_reader_t* reader, const void* bytes, uint32_t count);
int qlp_packet_reader_step(qlp_packet_reader_t* reader);
void qlp_packet_reader_release_payload(qlp_packet_reader_t* reader);
int qlp_packet_read_header(qlp_fifo_t* header_fifo, qlp_header_t* header);

int qlp_packet_read_s32_field(qlp_packet_reader_t* reader, int32_t* v);
int qlp_packet_read_u32_field(qlp_packet_reader_t* reader, uint32_t* v);
int qlp_packet_read_s64_field(qlp_packet_reader_t* reader, int64_t* v);
int qlp_packet_read_u64_field(qlp_packet_reader_t* reader, uint64_t* v);
int qlp_packet_read_f16x16_field(qlp_packet_reader_t* reader, float* v);
int qlp_packet_read_string_field(qlp_packet_reader_t* reader, const char** text);
int qlp_packet_read_blob_field(qlp_packet_reader_t* reader, const uint8_t** bytes, uint32_t* n);
int qlp_packet_read_f16x16_array_field(qlp_packet_reader_t* reader, float* values, uint32_t* n, uint32_t capacity);
int qlp_packet_read_string_array_field(qlp_packet_reader_t* reader, const char** texts, uint32_t* n, uint32_t capacity);
int qlp_packet_read_list_header(qlp_packet_reader_t* reader, uint32_t* element_count, uint32_t* element_type);
int qlp_packet_read_pair(qlp_packet_reader_t* reader, qlp_pair_t* pair);
int qlp_packet_read_p2d(qlp_packet_reader_t* reader, qlp_p2d_t* p2d);
int qlp_packet_read_p3d(qlp_packet_reader_t* reader, qlp_p3d_t* p3d);
int qlp_packet_read_p3f(qlp_packet_reader_t* reader, qlp_p3f_t* p3f);
int qlp_packet_read_stream_type(qlp_packet_reader_t* reader, qlp_sttype_t* st);
int qlp_packet_read_stream_type_column(qlp_packet_reader_t* reader, qlp_sttype_column_t* stc);
int qlp_packet_read_extension(qlp_packet_reader_t* reader, qlp_extension_t* ext);
int qlp_packet_read_kvp(qlp_packet_reader_t* reader, qlp_kvp_t* kvp);
int qlp_packet_read_config_key(qlp_packet_reader_t* reader, qlp_config_key_t* key);
int qlp_packet_read_led_conf(qlp_packet_reader_t* reader, qlp_led_conf_t* led);
int qlp_packet_read_region(qlp_packet_reader_t* reader, qlp_region_t* region);
int qlp_packet_read_stream_columns_header(qlp_packet_reader_t* reader, uint32_t* column_count);
int qlp_packet_read_stream_column_header(qlp_packet_reader_t* reader, uint32_t* column_id);
int qlp_packet_read_skip_field(qlp_packet_reader_t* reader);

#ifdef __cplusplus
}
#endif

#endif
