/*
 * Frames packets: a fixed header of six 32-bit words, then an optional payload that opens with a
 * 16-bit status ahead of its fields. The writer splits one caller buffer into a header FIFO and a
 * body FIFO, so the body can be filled first and the header written once its length is known. The
 * reader is a state machine that accepts input in pieces of any size and returns one result per
 * packet. Small payloads share an inline area with the header being assembled, larger ones are
 * allocated. A packet's fields must therefore be read before the reader is stepped into the next
 * one.
 */
#include <cstring>

#include "qlp_packet.h"
#include "sif/sif.h"

namespace {

// Size of the status word between header and fields; the writer leaves it zero, which
// finish_payload() requires for an accepted packet.
constexpr uint32_t kStatusSize = 2;

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The hooks are set as a pair or not at all, so testing one is enough, and the release function
// makes the matching choice.
void* allocate_payload(qlp_packet_reader_t* r, uint32_t size) {
  if (r->allocate) return r->allocate(r->hook_context, size);
  return sif_heap_malloc(nullptr, size);
}

bool known_kind(uint32_t kind) {
  switch (kind) {
    case QLP_PACKET_KIND_REQUEST:
    case QLP_PACKET_KIND_RESPONSE:
    case QLP_PACKET_KIND_STREAM:
    case QLP_PACKET_KIND_NOTIFICATION:
    case QLP_PACKET_KIND_L:
    case QLP_PACKET_KIND_C:
      return true;
    default:
      return false;
  }
}

// Decides where the payload of the header just completed goes. Returns a step
// result when the packet is already complete, else 0.
int begin_payload(qlp_packet_reader_t* r) {
  // The header bytes lie in inline_area, which a small payload overwrites, so they must be decoded
  // before any payload byte is stored.
  qlp_packet_read_header(&r->header_fifo, &r->hdr);
  qlp_packet_reader_release_payload(r);
  if (!known_kind(r->hdr.kind) || r->hdr.len > r->payload_limit) {
    // Skipping by such a length would swallow the good packets after it.
    r->state = QLP_READER_OUT_OF_STEP;
    r->input_remaining = 0;
    return QLP_STEP_OUT_OF_STEP;
  }
  if (r->hdr.len == 0) {
    // No payload: leave an empty one, never the bytes of an earlier packet.
    qlp_fifo_init(&r->payload_fifo, r->inline_area, 0);
    return QLP_STEP_PACKET;
  }
  if (r->hdr.len > QLP_INLINE_PAYLOAD_SIZE) {
    uint8_t* memory = static_cast<uint8_t*>(allocate_payload(r, r->hdr.len));
    if (!memory) {
      // Treated like an oversize payload: its bytes are dropped.
      r->skipped = 0;
      r->state = QLP_READER_SKIPPING;
      return 0;
    }
    r->allocated_payload = memory;
    qlp_fifo_init(&r->payload_fifo, memory, r->hdr.len);
  } else {
    qlp_fifo_init(&r->payload_fifo, r->inline_area, QLP_INLINE_PAYLOAD_SIZE);
  }
  r->state = QLP_READER_PAYLOAD;
  return 0;
}

// Takes the big-endian status off the front, leaving the FIFO at the first field. Bytes 01 02 give
// 1 * 256 + 2 = 258, and any nonzero status rejects the packet. A one-byte payload is rejected
// too, as its status is incomplete.
int finish_payload(qlp_packet_reader_t* r) {
  uint8_t high = 0, low = 0;
  const bool complete = qlp_fifo_get_u8(&r->payload_fifo, &high) == 0 && qlp_fifo_get_u8(&r->payload_fifo, &low) == 0;
  r->status = static_cast<uint16_t>(high * 256u + low);
  return complete && r->status == 0 ? QLP_STEP_PACKET : QLP_STEP_REJECTED;
}

}  // namespace

extern "C" {

// Accepts a buffer of exactly the header size, for packets without a payload, or one with room for
// at least the status as well. One extra byte could not hold the status and is refused.
int qlp_packet_writer_init(qlp_packet_writer_t* writer, void* buffer, size_t size) {
  // Cleared before the checks, so after a failure both FIFOs have no free space and field writes
  // fail.
  std::memset(writer, 0, sizeof *writer);
  if (!buffer || size < QLP_HEADER_SIZE || size == QLP_HEADER_SIZE + 1) return -1;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  qlp_fifo_init(&writer->header, bytes, QLP_HEADER_SIZE);
  if (size == QLP_HEADER_SIZE) {
    std::memset(bytes, 0, QLP_HEADER_SIZE);
    qlp_fifo_init(&writer->body, bytes + QLP_HEADER_SIZE, 0);
    return 0;
  }
  const size_t body_offset = QLP_HEADER_SIZE + kStatusSize;
  std::memset(bytes, 0, body_offset);
  size_t body = size - body_offset;
  if (body > UINT32_MAX) body = UINT32_MAX;
  qlp_fifo_init(&writer->body, bytes + body_offset, static_cast<uint32_t>(body));
  return 0;
}

int qlp_packet_write_s32_field(qlp_packet_writer_t* w, int32_t v) { return qlp_write_s32_field(&w->body, v); }
int qlp_packet_write_u32_field(qlp_packet_writer_t* w, uint32_t v) { return qlp_write_u32_field(&w->body, v); }
int qlp_packet_write_f16x16_field(qlp_packet_writer_t* w, float v) { return qlp_write_f16x16_field(&w->body, v); }
int qlp_packet_write_f22x42_field(qlp_packet_writer_t* w, double v) { return qlp_write_f22x42_field(&w->body, v); }
int qlp_packet_write_string_field(qlp_packet_writer_t* w, const char* text) {
  return qlp_write_string_field(&w->body, text);
}
int qlp_packet_write_blob_field(qlp_packet_writer_t* w, const void* bytes, uint32_t n) {
  return qlp_write_blob_field(&w->body, bytes, n);
}
int qlp_packet_write_u32_array_field(qlp_packet_writer_t* w, const uint32_t* values, uint32_t n) {
  return qlp_write_u32_array_field(&w->body, values, n);
}
int qlp_packet_write_list_header(qlp_packet_writer_t* w, uint32_t element_count, uint32_t element_type) {
  return qlp_write_list_header(&w->body, element_count, element_type);
}
int qlp_packet_write_pair(qlp_packet_writer_t* w, const qlp_pair_t* pair) { return qlp_write_pair(&w->body, pair); }
int qlp_packet_write_p3d(qlp_packet_writer_t* w, const qlp_p3d_t* p3d) { return qlp_write_p3d(&w->body, p3d); }

// The status counts only when fields were written: one u32 field of 9 bytes gives 11, while an
// empty body gives 0 and the packet is its header alone.
int qlp_packet_payload_length(const qlp_packet_writer_t* writer, uint32_t* length) {
  const uint32_t written = writer->body.write_position;
  *length = written > 0 ? written + kStatusSize : 0;
  return 0;
}

// The order must match qlp_packet_read_header(). Checking the last put is enough: free space never
// grows, so once one word does not fit, the later ones fail too. h->len is written as given and
// has to be set beforehand.
int qlp_packet_write_header(qlp_packet_writer_t* writer, const qlp_header_t* h) {
  qlp_fifo_put_u32(&writer->header, h->kind);
  qlp_fifo_put_u32(&writer->header, h->transaction_id);
  qlp_fifo_put_u32(&writer->header, h->reserved);
  qlp_fifo_put_u32(&writer->header, h->code);
  qlp_fifo_put_u32(&writer->header, h->error);
  return qlp_fifo_put_u32(&writer->header, h->len);
}

int qlp_packet_reader_init(qlp_packet_reader_t* reader, uint32_t limit) {
  if (limit < QLP_PAYLOAD_LIMIT_MIN) return -1;
  // This also forgets an allocated payload, so release it before initialising a reader again.
  std::memset(reader, 0, sizeof *reader);
  reader->state = QLP_READER_BETWEEN_PACKETS;
  reader->payload_limit = limit;
  return 0;
}

int qlp_packet_reader_set_allocator(qlp_packet_reader_t* reader, qlp_allocate_hook_t allocate, qlp_free_hook_t free,
                                    void* context) {
  // Hooks can be set once and not while a payload is held, since memory has to go back to the
  // allocator it came from.
  if (reader->allocate || reader->free || reader->hook_context || reader->allocated_payload) return -1;
  if (!allocate || !free) return -1;
  reader->allocate = allocate;
  reader->free = free;
  reader->hook_context = context;
  return 0;
}

// The bytes are not copied and must stay valid until the reader has consumed them. Input left from
// an earlier call is replaced.
void qlp_packet_reader_set_input(qlp_packet_reader_t* reader, const void* bytes, uint32_t count) {
  reader->input = static_cast<const uint8_t*>(bytes);
  reader->input_remaining = bytes ? count : 0;
}

// Runs until a packet ends or the input does. Progress is kept in the reader: with a length of 10
// and 4 bytes delivered, the next input supplies at most the missing 6, and what follows waits for
// the next step.
int qlp_packet_reader_step(qlp_packet_reader_t* r) {
  if (r->state == QLP_READER_OUT_OF_STEP) {
    // Once out of step the reader stays so, as no packet boundary can be found again: each new
    // input is discarded and reported once.
    if (r->input_remaining == 0) return QLP_STEP_NEED_INPUT;
    r->input_remaining = 0;
    return QLP_STEP_OUT_OF_STEP;
  }
  int result = 0;
  while (result == 0 && r->input_remaining > 0) {
    switch (r->state) {
      case QLP_READER_BETWEEN_PACKETS:
        // Starting a header reuses inline_area, so pointers into a small earlier payload end here.
        // This happens only when input is waiting.
        qlp_fifo_init(&r->header_fifo, r->inline_area, QLP_HEADER_SIZE);
        r->state = QLP_READER_HEADER;
        break;
      case QLP_READER_HEADER: {
        const uint32_t n = min_u32(r->input_remaining, r->header_fifo.free);
        qlp_fifo_put(&r->header_fifo, r->input, n);
        r->input += n;
        r->input_remaining -= n;
        if (r->header_fifo.free == 0) result = begin_payload(r);
        break;
      }
      case QLP_READER_PAYLOAD: {
        // During this state nothing is read from the FIFO, so used equals the payload bytes
        // received so far.
        const uint32_t n = min_u32(r->input_remaining, r->hdr.len - r->payload_fifo.used);
        qlp_fifo_put(&r->payload_fifo, r->input, n);
        r->input += n;
        r->input_remaining -= n;
        if (r->payload_fifo.used == r->hdr.len) result = finish_payload(r);
        break;
      }
      case QLP_READER_SKIPPING: {
        const uint32_t n = min_u32(r->input_remaining, r->hdr.len - r->skipped);
        r->skipped += n;
        r->input += n;
        r->input_remaining -= n;
        if (r->skipped == r->hdr.len) result = QLP_STEP_SKIPPED;
        break;
      }
      default:
        r->state = QLP_READER_BETWEEN_PACKETS;
        break;
    }
  }
  // A finished, rejected or skipped packet leaves the input at the next header; out of step must
  // persist.
  if (result != 0 && result != QLP_STEP_OUT_OF_STEP) r->state = QLP_READER_BETWEEN_PACKETS;
  return result;
}

// Does nothing for inline or empty payloads. Strings and blobs read from an allocated payload
// point into the memory freed here.
void qlp_packet_reader_release_payload(qlp_packet_reader_t* reader) {
  if (!reader->allocated_payload) return;
  if (reader->free) {
    reader->free(reader->hook_context, reader->allocated_payload);
  } else {
    sif_heap_free(nullptr, reader->allocated_payload);
  }
  reader->allocated_payload = nullptr;
  // The payload FIFO must not keep pointing at the released memory.
  qlp_fifo_init(&reader->payload_fifo, reader->inline_area, 0);
}

int qlp_packet_read_header(qlp_fifo_t* f, qlp_header_t* h) {
  int r = qlp_fifo_get_u32(f, &h->kind);
  r |= qlp_fifo_get_u32(f, &h->transaction_id);
  r |= qlp_fifo_get_u32(f, &h->reserved);
  r |= qlp_fifo_get_u32(f, &h->code);
  r |= qlp_fifo_get_u32(f, &h->error);
  r |= qlp_fifo_get_u32(f, &h->len);
  return r ? -1 : 0;
}

// The readers below all consume the current payload in place, so their calls must follow the order
// of the packet's fields.
#define QLP_PAYLOAD(reader) (&(reader)->payload_fifo)

int qlp_packet_read_s32_field(qlp_packet_reader_t* r, int32_t* v) { return qlp_read_s32_field(QLP_PAYLOAD(r), v); }
int qlp_packet_read_u32_field(qlp_packet_reader_t* r, uint32_t* v) { return qlp_read_u32_field(QLP_PAYLOAD(r), v); }
int qlp_packet_read_s64_field(qlp_packet_reader_t* r, int64_t* v) { return qlp_read_s64_field(QLP_PAYLOAD(r), v); }
int qlp_packet_read_u64_field(qlp_packet_reader_t* r, uint64_t* v) { return qlp_read_u64_field(QLP_PAYLOAD(r), v); }
int qlp_packet_read_f16x16_field(qlp_packet_reader_t* r, float* v) { return qlp_read_f16x16_field(QLP_PAYLOAD(r), v); }
int qlp_packet_read_string_field(qlp_packet_reader_t* r, const char** text) {
  return qlp_read_string_field(QLP_PAYLOAD(r), text);
}
int qlp_packet_read_blob_field(qlp_packet_reader_t* r, const uint8_t** bytes, uint32_t* n) {
  return qlp_read_blob_field(QLP_PAYLOAD(r), bytes, n);
}
int qlp_packet_read_f16x16_array_field(qlp_packet_reader_t* r, float* values, uint32_t* n, uint32_t capacity) {
  return qlp_read_f16x16_array_field(QLP_PAYLOAD(r), values, n, capacity);
}
int qlp_packet_read_string_array_field(qlp_packet_reader_t* r, const char** texts, uint32_t* n, uint32_t capacity) {
  return qlp_read_string_array_field(QLP_PAYLOAD(r), texts, n, capacity);
}
int qlp_packet_read_list_header(qlp_packet_reader_t* r, uint32_t* element_count, uint32_t* element_type) {
  return qlp_read_list_header(QLP_PAYLOAD(r), element_count, element_type);
}
int qlp_packet_read_pair(qlp_packet_reader_t* r, qlp_pair_t* pair) { return qlp_read_pair(QLP_PAYLOAD(r), pair); }
int qlp_packet_read_p2d(qlp_packet_reader_t* r, qlp_p2d_t* p) { return qlp_read_p2d(QLP_PAYLOAD(r), p); }
int qlp_packet_read_p3d(qlp_packet_reader_t* r, qlp_p3d_t* p) { return qlp_read_p3d(QLP_PAYLOAD(r), p); }
int qlp_packet_read_p3f(qlp_packet_reader_t* r, qlp_p3f_t* p) { return qlp_read_p3f(QLP_PAYLOAD(r), p); }
int qlp_packet_read_stream_type(qlp_packet_reader_t* r, qlp_sttype_t* st) {
  return qlp_read_stream_type(QLP_PAYLOAD(r), st);
}
int qlp_packet_read_stream_type_column(qlp_packet_reader_t* r, qlp_sttype_column_t* stc) {
  return qlp_read_stream_type_column(QLP_PAYLOAD(r), stc);
}
int qlp_packet_read_extension(qlp_packet_reader_t* r, qlp_extension_t* ext) {
  return qlp_read_extension(QLP_PAYLOAD(r), ext);
}
int qlp_packet_read_kvp(qlp_packet_reader_t* r, qlp_kvp_t* kvp) { return qlp_read_kvp(QLP_PAYLOAD(r), kvp); }
int qlp_packet_read_config_key(qlp_packet_reader_t* r, qlp_config_key_t* key) {
  return qlp_read_config_key(QLP_PAYLOAD(r), key);
}
int qlp_packet_read_led_conf(qlp_packet_reader_t* r, qlp_led_conf_t* led) {
  return qlp_read_led_conf(QLP_PAYLOAD(r), led);
}
int qlp_packet_read_region(qlp_packet_reader_t* r, qlp_region_t* region) {
  return qlp_read_region(QLP_PAYLOAD(r), region);
}
int qlp_packet_read_stream_columns_header(qlp_packet_reader_t* r, uint32_t* column_count) {
  return qlp_read_stream_columns_header(QLP_PAYLOAD(r), column_count);
}
int qlp_packet_read_stream_column_header(qlp_packet_reader_t* r, uint32_t* column_id) {
  return qlp_read_stream_column_header(QLP_PAYLOAD(r), column_id);
}
int qlp_packet_read_skip_field(qlp_packet_reader_t* r) { return qlp_skip_field(QLP_PAYLOAD(r)); }

#undef QLP_PAYLOAD

}  // extern "C"
