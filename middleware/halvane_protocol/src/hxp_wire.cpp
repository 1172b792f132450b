/*
 * Lays a payload out as pairs, a block followed by its data stream, and walks such a payload back
 * while checking references against the stream's bounds. When writing, beginning a block closes
 * the stream of the one before, so a block's blobs, strings and arrays must be written before the
 * next block begins; finishing closes the last one. Offsets count from the stream's length word,
 * so the first item sits at offset 4. When reading, the cursor yields one block with its stream,
 * and the lookups resolve offsets within that stream alone.
 */
#include "hxp_wire.h"

#include "platform/text.h"

namespace hxp_wire {

// No stream is open yet, so the blob, string and array writers return false until a block has
// begun.
void prot_buffer_init(prot_buffer_t* writer, uint8_t* area, uint32_t capacity) {
  writer->data = area;
  writer->capacity = capacity;
  writer->position = 0;
  writer->writing_data_stream = false;
  writer->data_stream_start = 0;
}

// The position advances only after this check has passed, so it stays within capacity and the
// subtraction cannot wrap.
static bool fits(const prot_buffer_t* writer, uint64_t bytes) {
  return bytes <= static_cast<uint64_t>(writer->capacity) - writer->position;
}

static void close_data_stream(prot_buffer_t* writer) {
  if (!writer->writing_data_stream) return;
  // The length counts its own word: a stream with nothing in it holds 4, which is also the least
  // that cursor_in::next accepts.
  store_u32(writer->data + writer->data_stream_start, writer->position - writer->data_stream_start);
  writer->writing_data_stream = false;
}

// The previous stream is closed even when this fails for lack of room. The block's first word,
// which cursor_in::next reads as the block size, is left zero here for the caller to store.
bool prot_buffer_begin_block(prot_buffer_t* writer, uint8_t** out_block, uint32_t block_size) {
  close_data_stream(writer);
  uint64_t reserved = (static_cast<uint64_t>(block_size) + 3u) & ~uint64_t{3};
  // The extra 4 bytes are the stream's length word: a block_size of 10 reserves 12 and needs 16.
  if (!fits(writer, reserved + 4)) return false;
  uint8_t* block = writer->data + writer->position;
  std::memset(block, 0, static_cast<size_t>(reserved));
  writer->position += static_cast<uint32_t>(reserved);
  writer->data_stream_start = writer->position;
  store_u32(writer->data + writer->position, 0);
  writer->position += 4;
  writer->writing_data_stream = true;
  *out_block = block;
  return true;
}

// Copies size bytes and zero-fills up to the next multiple of 4.
static bool append_padded(prot_buffer_t* writer, const void* data, uint64_t size, uint32_t* out_offset) {
  if (!writer->writing_data_stream) return false;
  uint64_t padded = (size + 3u) & ~uint64_t{3};
  if (!fits(writer, padded)) return false;
  uint8_t* at = writer->data + writer->position;
  std::memcpy(at, data, static_cast<size_t>(size));
  std::memset(at + size, 0, static_cast<size_t>(padded - size));
  *out_offset = writer->position - writer->data_stream_start;
  writer->position += static_cast<uint32_t>(padded);
  return true;
}

bool prot_buffer_write_blob(prot_buffer_t* writer, const void* data, uint64_t size, uint32_t out_reference[2]) {
  if (!writer->writing_data_stream) return false;
  if (data == nullptr || size == 0) {
    out_reference[0] = 0;
    out_reference[1] = 0;
    return true;
  }
  uint32_t offset;
  if (!append_padded(writer, data, size, &offset)) return false;
  // The reference keeps the unpadded size: 18 bytes occupy 20 in the stream but are announced as
  // 18.
  out_reference[0] = static_cast<uint32_t>(size);
  out_reference[1] = offset;
  return true;
}

bool prot_buffer_write_string(prot_buffer_t* writer, const char* text, uint32_t field_size, uint32_t* out_reference) {
  if (!writer->writing_data_stream) return false;
  // A field_size of 0 gives an empty string, which still takes one zero word. "abc" takes 4 bytes
  // with its NUL, "abcd" takes 8.
  size_t length = field_size > 0 ? strnlen(text, field_size - 1) : 0;
  // Text and its NUL, then padding: the NUL is the first padding byte.
  if (!fits(writer, round4(static_cast<uint32_t>(length) + 1))) return false;
  uint8_t* at = writer->data + writer->position;
  uint32_t padded = round4(static_cast<uint32_t>(length) + 1);
  std::memcpy(at, text, length);
  std::memset(at + length, 0, padded - length);
  *out_reference = writer->position - writer->data_stream_start;
  writer->position += padded;
  return true;
}

// Unlike blobs, the elements are not padded, so the next item stays aligned only if count *
// element_size is a multiple of 4. A count of 0 still stores the current offset. The area does not
// move, so further items can be appended while the elements are being filled.
bool prot_buffer_write_array(prot_buffer_t* writer, uint32_t count, uint32_t element_size, uint32_t out_reference[2],
                             uint8_t** out_elements) {
  if (!writer->writing_data_stream) return false;
  uint64_t bytes = static_cast<uint64_t>(count) * element_size;
  if (!fits(writer, bytes)) return false;
  uint8_t* at = writer->data + writer->position;
  std::memset(at, 0, static_cast<size_t>(bytes));
  out_reference[0] = count;
  out_reference[1] = writer->position - writer->data_stream_start;
  writer->position += static_cast<uint32_t>(bytes);
  *out_elements = at;
  return true;
}

uint32_t prot_buffer_finish(prot_buffer_t* writer) {
  close_data_stream(writer);
  // A successful finish returns at least 4, so 0 can only mean failure.
  if (!fits(writer, 4)) return 0;
  store_u32(writer->data + writer->position, 0);
  writer->position += 4;
  return writer->position;
}

// ---- Reading ----

bool block_in::blob_at(uint32_t blob_size, uint32_t offset, const void** out_data, uint64_t* out_size) const {
  *out_data = nullptr;
  *out_size = 0;
  if (blob_size == 0) return true;
  // Offset 0 is the stream's length word: a sized blob there has no data.
  if (offset < 4 || static_cast<uint64_t>(offset) + blob_size > stream_length) return false;
  *out_data = stream + offset;
  *out_size = blob_size;
  return true;
}

bool block_in::string_at(uint32_t offset, char* out, uint32_t capacity) const {
  if (offset < 4 || offset >= stream_length) return false;
  const uint8_t* text = stream + offset;
  // The NUL has to lie inside the stream, because the copy below is given no source length and
  // could run on past it.
  if (std::memchr(text, 0, stream_length - offset) == nullptr) return false;
  platform_text_copy(out, capacity, reinterpret_cast<const char*>(text));
  return true;
}

bool block_in::array_at(uint32_t count, uint32_t offset, uint32_t element_size, uint32_t capacity,
                        const uint8_t** out_elements, uint32_t* out_count) const {
  *out_elements = nullptr;
  *out_count = 0;
  // A count such as 0xffffffff reads as -1 and gives an empty array, whatever its offset.
  int32_t announced = static_cast<int32_t>(count);
  if (announced <= 0) return true;
  // The product needs 64 bits: 0x40000000 elements of 4 bytes are 2^32 bytes, which 32 bits would
  // turn into 0.
  uint64_t bytes = static_cast<uint64_t>(announced) * element_size;
  if (offset < 4 || offset + bytes > stream_length) return false;
  *out_elements = stream + offset;
  *out_count = clamp_count(count, capacity);
  return true;
}

// The position moves only once both elements have been checked, so a failed call leaves the cursor
// and out unchanged. With the words 12, 7, 1, 4 at position 0, the stream starts at 12, is 4 long,
// and the next block is at 16.
bool cursor_in::next(uint32_t min_size, block_in* out) {
  if (position + 4 > size) return false;
  uint32_t block_size = load_u32(payload + position);
  // The word 0 that closes a payload stops here, even with a min_size of 0.
  if (block_size < min_size || block_size < 4) return false;
  uint64_t stream_at = position + block_size;
  if (stream_at + 4 > size) return false;
  uint32_t stream_length = load_u32(payload + stream_at);
  if (stream_length < 4 || stream_at + stream_length > size) return false;
  out->p = payload + position;
  out->size = block_size;
  out->stream = payload + stream_at;
  out->stream_length = stream_length;
  out->revision = revision;
  position = stream_at + stream_length;
  return true;
}

}  // namespace hxp_wire
