/*
 * Encodes and decodes tagged binary fields in a linear byte FIFO laid over the caller's memory. A
 * field is a one-byte tag, a big-endian 32-bit length and its data; a tree field holds just a
 * 32-bit prolog, and its children follow as fields of their own. Writers append field by field,
 * while the C read functions each build a short-lived qlp::FieldReader whose methods check tags,
 * fixed lengths and tree shapes. Reading progress lives in the FIFO, so reads must come in wire
 * order, and a failed read may already have moved it. Strings and blobs are returned as pointers
 * into the FIFO's memory.
 */
#include <cstring>
#include <limits>

#include "qlp_field_reader.h"
#include "qlp_fields.h"

namespace {

// Consumes n bytes, or none when fewer are buffered. A null out skips them without copying, which
// is how the readers step over data they have handed out as a pointer.
int take(qlp_fifo_t* fifo, void* out, uint32_t n) {
  if (n > fifo->used) return -1;
  if (n > 0 && out) std::memcpy(out, fifo->data + fifo->read_position, n);
  // Reading gives nothing back to free: the FIFO is linear, so write_position + free stays equal
  // to capacity, and used stays equal to write_position - read_position.
  fifo->read_position += n;
  fifo->used -= n;
  return 0;
}

// Appends the low size bytes of v, most significant first, or nothing if they do not fit. The loop
// fills backwards from the last byte while shifting v down, so 0x0102 with size 4 is stored as 00
// 00 01 02.
int put_be(qlp_fifo_t* fifo, uint64_t v, uint32_t size) {
  if (fifo->free < size) return -1;
  uint8_t* p = fifo->data + fifo->write_position;
  for (uint32_t i = size; i > 0; --i) {
    p[i - 1] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  fifo->write_position += size;
  fifo->used += size;
  fifo->free -= size;
  return 0;
}

// Shifts in one byte at a time, so the result does not depend on the host's byte order: 00 01 80
// 00 gives 0x00018000. *v is written on success only.
int get_be(qlp_fifo_t* fifo, uint64_t* v, uint32_t size) {
  if (fifo->used < size) return -1;
  const uint8_t* p = fifo->data + fifo->read_position;
  uint64_t r = 0;
  for (uint32_t i = 0; i < size; ++i) r = (r << 8) | p[i];
  fifo->read_position += size;
  fifo->used -= size;
  *v = r;
  return 0;
}

// The length counts the data after these 5 bytes, not the header itself. If the tag fits and the
// length does not, the tag stays in the FIFO.
int put_field_header(qlp_fifo_t* fifo, uint8_t tag, uint32_t length) {
  if (qlp_fifo_put_u8(fifo, tag) != 0) return -1;
  return qlp_fifo_put_u32(fifo, length);
}

}  // namespace

extern "C" {

// Keeps the pointer without taking ownership, so the memory must outlive the FIFO's use. A
// capacity of 0 gives an empty FIFO that refuses each put of one or more bytes.
void qlp_fifo_init(qlp_fifo_t* fifo, void* memory, uint32_t capacity) {
  fifo->capacity = capacity;
  fifo->free = capacity;
  fifo->used = 0;
  fifo->write_position = 0;
  fifo->read_position = 0;
  fifo->data = static_cast<uint8_t*>(memory);
}

int qlp_fifo_put(qlp_fifo_t* fifo, const void* bytes, uint32_t n) {
  if (n > fifo->free) return -1;
  if (n > 0) std::memcpy(fifo->data + fifo->write_position, bytes, n);
  fifo->write_position += n;
  fifo->used += n;
  fifo->free -= n;
  return 0;
}

int qlp_fifo_put_u8(qlp_fifo_t* fifo, uint8_t b) { return put_be(fifo, b, 1); }

int qlp_fifo_get_u8(qlp_fifo_t* fifo, uint8_t* b) { return take(fifo, b, 1); }

int qlp_fifo_put_s32(qlp_fifo_t* fifo, int32_t v) { return put_be(fifo, static_cast<uint32_t>(v), 4); }

int qlp_fifo_put_u32(qlp_fifo_t* fifo, uint32_t v) { return put_be(fifo, v, 4); }

int qlp_fifo_get_u32(qlp_fifo_t* fifo, uint32_t* v) {
  uint64_t r;
  if (get_be(fifo, &r, 4) != 0) return -1;
  *v = static_cast<uint32_t>(r);
  return 0;
}

int qlp_fifo_put_s64(qlp_fifo_t* fifo, int64_t v) { return put_be(fifo, static_cast<uint64_t>(v), 8); }

int qlp_fifo_get_u64(qlp_fifo_t* fifo, uint64_t* v) { return get_be(fifo, v, 8); }

// Fixed point with 16 fraction bits: 1.5 * 65536 = 98304, or 0x00018000. The cast truncates toward
// zero, so magnitudes below 1/65536 become 0. NaN and values outside -32768 up to just under 32768
// become the minimum integer, which reads back as -32768.
int32_t qlp_f16x16_from_float(float v) {
  const float scaled = v * 65536.0f;
  // Converting a float outside the integer range is undefined; NaN fails both tests.
  if (!(scaled >= -2147483648.0f && scaled < 2147483648.0f)) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(scaled);
}

float qlp_f16x16_to_float(int32_t v) { return static_cast<float>(v) / 65536.0f; }

// Here 42 fraction bits are used, 4398046511104 being 2^42, which leaves a range of -2^21 up to
// just under 2^21. 2097151.5 still fits, while 2097152.0 scales to 2^63 and yields the minimum
// integer.
int64_t qlp_f22x42_from_double(double v) {
  const double scaled = v * 4398046511104.0;
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(scaled);
}

double qlp_f22x42_to_double(int64_t v) { return static_cast<double>(v) / 4398046511104.0; }

int qlp_fifo_put_f16x16(qlp_fifo_t* fifo, float v) { return qlp_fifo_put_s32(fifo, qlp_f16x16_from_float(v)); }

// The raw bits must become signed before scaling: 0xFFFF8000 is -32768 as int32_t and gives -0.5,
// not a large positive number.
int qlp_fifo_get_f16x16(qlp_fifo_t* fifo, float* v) {
  uint32_t raw;
  if (qlp_fifo_get_u32(fifo, &raw) != 0) return -1;
  *v = qlp_f16x16_to_float(static_cast<int32_t>(raw));
  return 0;
}

int qlp_fifo_put_f22x42(qlp_fifo_t* fifo, double v) { return qlp_fifo_put_s64(fifo, qlp_f22x42_from_double(v)); }

int qlp_fifo_get_f22x42(qlp_fifo_t* fifo, double* v) {
  uint64_t raw;
  if (qlp_fifo_get_u64(fifo, &raw) != 0) return -1;
  *v = qlp_f22x42_to_double(static_cast<int64_t>(raw));
  return 0;
}

// The header result can be ignored here and in the other fixed-size writers: a header that does
// not fit leaves fewer than 4 bytes free, so the value put, which needs at least 4, fails too and
// reports it. A failed write may leave part of the field behind.
int qlp_write_s32_field(qlp_fifo_t* fifo, int32_t v) {
  put_field_header(fifo, QLP_TAG_S32, 4);
  return qlp_fifo_put_s32(fifo, v);
}

int qlp_write_u32_field(qlp_fifo_t* fifo, uint32_t v) {
  put_field_header(fifo, QLP_TAG_U32, 4);
  return qlp_fifo_put_u32(fifo, v);
}

int qlp_write_f16x16_field(qlp_fifo_t* fifo, float v) {
  put_field_header(fifo, QLP_TAG_F16X16, 4);
  return qlp_fifo_put_f16x16(fifo, v);
}

int qlp_write_f22x42_field(qlp_fifo_t* fifo, double v) {
  put_field_header(fifo, QLP_TAG_F22X42, 8);
  return qlp_fifo_put_f22x42(fifo, v);
}

// The data is a 32-bit count and the text without its terminator: "abc" gets length 7 and count 3,
// 12 bytes in all.
int qlp_write_string_field(qlp_fifo_t* fifo, const char* text) {
  if (!text) return -1;
  const size_t n = std::strlen(text);
  // Tested on the size_t before narrowing; a longer text would otherwise be cut to its low 32
  // bits.
  if (n > fifo->free) return -1;
  const uint32_t n32 = static_cast<uint32_t>(n);
  if (put_field_header(fifo, QLP_TAG_STRING, n32 + 4) != 0) return -1;
  if (qlp_fifo_put_u32(fifo, n32) != 0) return -1;
  return qlp_fifo_put(fifo, text, n32);
}

// With null bytes, just the header and the count are written, and the field is complete only once
// n bytes follow.
int qlp_write_blob_field(qlp_fifo_t* fifo, const void* bytes, uint32_t n) {
  if (n > fifo->free) return -1;
  if (put_field_header(fifo, QLP_TAG_BLOB, n + 4) != 0) return -1;
  if (qlp_fifo_put_u32(fifo, n) != 0) return -1;
  return bytes ? qlp_fifo_put(fifo, bytes, n) : 0;
}

int qlp_write_u32_array_field(qlp_fifo_t* fifo, const uint32_t* values, uint32_t n) {
  // Dividing free, instead of multiplying n, keeps 4 * n below from wrapping. Three values give
  // length 16: the count plus 12 bytes.
  if (n > fifo->free / 4) return -1;
  if (put_field_header(fifo, QLP_TAG_U32_ARRAY, 4 * n + 4) != 0) return -1;
  if (qlp_fifo_put_u32(fifo, n) != 0) return -1;
  for (uint32_t i = 0; i < n; ++i) {
    if (qlp_fifo_put_u32(fifo, values[i]) != 0) return -1;
  }
  return 0;
}

// The length of 4 covers the prolog alone. Children are not counted in it, so a reader has to walk
// them to find the end of a tree.
int qlp_write_tree_header(qlp_fifo_t* fifo, uint32_t prolog) {
  put_field_header(fifo, QLP_TAG_TREE, 4);
  return qlp_fifo_put_u32(fifo, prolog);
}

// The element type is itself the first child, hence element_count + 1; list_header() takes the one
// off again.
int qlp_write_list_header(qlp_fifo_t* fifo, uint32_t element_count, uint32_t element_type) {
  if (qlp_write_tree_header(fifo, QLP_PROLOG(QLP_TREE_LIST, element_count + 1)) != 0) return -1;
  return qlp_write_u32_field(fifo, element_type);
}

int qlp_write_pair(qlp_fifo_t* fifo, const qlp_pair_t* pair) {
  if (qlp_write_tree_header(fifo, QLP_PROLOG(QLP_TREE_PAIR, 2)) != 0) return -1;
  int r = qlp_write_u32_field(fifo, pair->first);
  r |= qlp_write_u32_field(fifo, pair->second);
  return r ? -1 : 0;
}

int qlp_write_p3d(qlp_fifo_t* fifo, const qlp_p3d_t* p3d) {
  if (qlp_write_tree_header(fifo, QLP_PROLOG(QLP_TREE_P3D, 3)) != 0) return -1;
  int r = qlp_write_f22x42_field(fifo, p3d->x);
  r |= qlp_write_f22x42_field(fifo, p3d->y);
  r |= qlp_write_f22x42_field(fifo, p3d->z);
  return r ? -1 : 0;
}

// Looks at the next field without consuming it. For a tree it also decodes the prolog, so that a
// caller can choose a reader by tree id.
int qlp_peek_field(const qlp_fifo_t* fifo, qlp_field_desc_t* desc) {
  // Nine bytes are a 5-byte header plus 4 bytes, enough for a prolog or a count. After this test
  // the unchecked gets below cannot run short.
  if (fifo->used < 9) return -1;
  // Reads move the positions of this copy alone; both structs share the same data bytes.
  qlp_fifo_t copy = *fifo;
  uint8_t tag = 0;
  uint32_t length = 0;
  qlp_fifo_get_u8(&copy, &tag);
  qlp_fifo_get_u32(&copy, &length);
  desc->tag = tag;
  desc->tree_id = 0;
  desc->child_count = 0;
  if (tag == QLP_TAG_TREE) {
    uint32_t prolog = 0;
    qlp_fifo_get_u32(&copy, &prolog);
    desc->tree_id = QLP_PROLOG_TREE_ID(prolog);
    desc->child_count = QLP_PROLOG_CHILD_COUNT(prolog);
  }
  return 0;
}

// Readers without a mismatch sink.
int qlp_read_field_header(qlp_fifo_t* fifo, uint8_t expected_tag, uint32_t* length) {
  return qlp::FieldReader(fifo).header(expected_tag, length);
}
// A FieldReader per call is enough because the position is kept in the FIFO, so these functions
// can be mixed freely with the raw gets.
int qlp_read_s32_field(qlp_fifo_t* fifo, int32_t* v) { return qlp::FieldReader(fifo).s32(v); }
int qlp_read_u32_field(qlp_fifo_t* fifo, uint32_t* v) { return qlp::FieldReader(fifo).u32(v); }
int qlp_read_f16x16_field(qlp_fifo_t* fifo, float* v) { return qlp::FieldReader(fifo).f16x16(v); }
int qlp_read_f22x42_field(qlp_fifo_t* fifo, double* v) { return qlp::FieldReader(fifo).f22x42(v); }
int qlp_read_s64_field(qlp_fifo_t* fifo, int64_t* v) { return qlp::FieldReader(fifo).s64(v); }
int qlp_read_u64_field(qlp_fifo_t* fifo, uint64_t* v) { return qlp::FieldReader(fifo).u64(v); }
int qlp_read_string_field(qlp_fifo_t* fifo, const char** text) { return qlp::FieldReader(fifo).string(text); }
int qlp_read_blob_field(qlp_fifo_t* fifo, const uint8_t** bytes, uint32_t* n) {
  return qlp::FieldReader(fifo).blob(bytes, n);
}
int qlp_read_f16x16_array_field(qlp_fifo_t* fifo, float* values, uint32_t* n, uint32_t capacity) {
  return qlp::FieldReader(fifo).f16x16_array(values, n, capacity);
}
int qlp_read_string_array_field(qlp_fifo_t* fifo, const char** texts, uint32_t* n, uint32_t capacity) {
  return qlp::FieldReader(fifo).string_array(texts, n, capacity);
}
int qlp_read_tree_header(qlp_fifo_t* fifo, uint32_t* prolog) { return qlp::FieldReader(fifo).tree_header(prolog); }
int qlp_skip_field(qlp_fifo_t* fifo) { return qlp::FieldReader(fifo).skip_field(); }
int qlp_expect_tree(qlp_fifo_t* fifo, uint32_t prolog) { return qlp::FieldReader(fifo).expect_tree(prolog); }
int qlp_read_list_header(qlp_fifo_t* fifo, uint32_t* element_count, uint32_t* element_type) {
  return qlp::FieldReader(fifo).list_header(element_count, element_type);
}
int qlp_read_pair(qlp_fifo_t* fifo, qlp_pair_t* pair) { return qlp::FieldReader(fifo).pair(pair); }
int qlp_read_p2d(qlp_fifo_t* fifo, qlp_p2d_t* p) { return qlp::FieldReader(fifo).p2d(p); }
int qlp_read_p3d(qlp_fifo_t* fifo, qlp_p3d_t* p) { return qlp::FieldReader(fifo).p3d(p); }
int qlp_read_p3f(qlp_fifo_t* fifo, qlp_p3f_t* p) { return qlp::FieldReader(fifo).p3f(p); }
int qlp_read_stream_type(qlp_fifo_t* fifo, qlp_sttype_t* st) { return qlp::FieldReader(fifo).stream_type(st); }
int qlp_read_stream_type_column(qlp_fifo_t* fifo, qlp_sttype_column_t* stc) {
  return qlp::FieldReader(fifo).stream_type_column(stc);
}
int qlp_read_extension(qlp_fifo_t* fifo, qlp_extension_t* ext) { return qlp::FieldReader(fifo).extension(ext); }
int qlp_read_kvp(qlp_fifo_t* fifo, qlp_kvp_t* kvp) { return qlp::FieldReader(fifo).kvp(kvp); }
int qlp_read_config_key(qlp_fifo_t* fifo, qlp_config_key_t* key) { return qlp::FieldReader(fifo).config_key(key); }
int qlp_skip_config_key(qlp_fifo_t* fifo) { return qlp::FieldReader(fifo).skip_config_key(); }
int qlp_read_led_conf(qlp_fifo_t* fifo, qlp_led_conf_t* led) { return qlp::FieldReader(fifo).led_conf(led); }
int qlp_read_region(qlp_fifo_t* fifo, qlp_region_t* region) { return qlp::FieldReader(fifo).region(region); }
int qlp_read_stream_columns_header(qlp_fifo_t* fifo, uint32_t* column_count) {
  return qlp::FieldReader(fifo).stream_columns_header(column_count);
}
int qlp_read_stream_column_header(qlp_fifo_t* fifo, uint32_t* column_id) {
  return qlp::FieldReader(fifo).stream_column_header(column_id);
}

}  // extern "C"

namespace qlp {

// The tag is already consumed when a mismatch is found, so the caller cannot retry with another
// type; use qlp_peek_field() first when the type is open. A FIFO that runs short is not reported
// to the sink.
int FieldReader::header(uint8_t expected_tag, uint32_t* length) {
  uint8_t tag;
  if (qlp_fifo_get_u8(fifo_, &tag) != 0) return -1;
  if (tag != expected_tag) {
    if (sink_ && sink_->report) sink_->report(sink_->context, expected_tag, tag);
    return -1;
  }
  return qlp_fifo_get_u32(fifo_, length);
}

// For types whose size is known: any other length fails before the value is read.
int FieldReader::fixed_header(uint8_t tag, uint32_t length) {
  uint32_t got;
  if (header(tag, &got) != 0) return -1;
  return got == length ? 0 : -1;
}

int FieldReader::s32(int32_t* v) {
  uint32_t raw;
  if (fixed_header(QLP_TAG_S32, 4) != 0 || qlp_fifo_get_u32(fifo_, &raw) != 0) return -1;
  *v = static_cast<int32_t>(raw);
  return 0;
}

int FieldReader::u32(uint32_t* v) {
  if (fixed_header(QLP_TAG_U32, 4) != 0) return -1;
  return qlp_fifo_get_u32(fifo_, v);
}

int FieldReader::f16x16(float* v) {
  if (fixed_header(QLP_TAG_F16X16, 4) != 0) return -1;
  return qlp_fifo_get_f16x16(fifo_, v);
}

int FieldReader::f22x42(double* v) {
  if (fixed_header(QLP_TAG_F22X42, 8) != 0) return -1;
  return qlp_fifo_get_f22x42(fifo_, v);
}

int FieldReader::s64(int64_t* v) {
  uint64_t raw;
  if (fixed_header(QLP_TAG_S64, 8) != 0 || qlp_fifo_get_u64(fifo_, &raw) != 0) return -1;
  *v = static_cast<int64_t>(raw);
  return 0;
}

int FieldReader::u64(uint64_t* v) {
  if (fixed_header(QLP_TAG_U64, 8) != 0) return -1;
  return qlp_fifo_get_u64(fifo_, v);
}

// The text moves one byte back over the last byte of its count, which leaves
// room for the terminator inside the field's own bytes.
int FieldReader::text_in_place(const char** text) {
  // With "abc" at offset 9, the count occupies offsets 5 to 8. The text moves to 8 to 10 and the
  // terminator goes to 11. The count's low byte is overwritten, so the same field cannot be read a
  // second time.
  uint32_t n;
  if (qlp_fifo_get_u32(fifo_, &n) != 0) return -1;
  if (n > fifo_->used) return -1;
  uint8_t* dst = fifo_->data + fifo_->read_position - 1;
  // Source and destination overlap by all but one byte, which memcpy does not allow.
  std::memmove(dst, dst + 1, n);
  dst[n] = 0;
  take(fifo_, nullptr, n);
  *text = reinterpret_cast<const char*>(dst);
  return 0;
}

int FieldReader::string(const char** text) {
  uint32_t length;
  if (header(QLP_TAG_STRING, &length) != 0) return -1;
  return text_in_place(text);
}

// Hands out a pointer into the FIFO, valid as long as its memory is neither released nor reused.
// The inner count decides how many bytes are consumed.
int FieldReader::blob(const uint8_t** bytes, uint32_t* n) {
  uint32_t length, count;
  if (header(QLP_TAG_BLOB, &length) != 0 || qlp_fifo_get_u32(fifo_, &count) != 0) return -1;
  if (count > fifo_->used) return -1;
  *bytes = fifo_->data + fifo_->read_position;
  *n = count;
  return take(fifo_, nullptr, count);
}

int FieldReader::f16x16_array(float* values, uint32_t* n, uint32_t capacity) {
  uint32_t length, count;
  if (header(QLP_TAG_F16X16_ARRAY, &length) != 0 || qlp_fifo_get_u32(fifo_, &count) != 0) return -1;
  // Surplus values are dropped, not refused: with a count of 12 and a capacity of 10, ten are
  // stored and the other 8 bytes skipped, so the next field still starts in the right place.
  const uint32_t stored = count < capacity ? count : capacity;
  for (uint32_t i = 0; i < stored; ++i) {
    if (qlp_fifo_get_f16x16(fifo_, &values[i]) != 0) return -1;
  }
  *n = stored;
  // Comparing in units of four bytes keeps the multiplication below from wrapping on a huge count.
  if (count - stored > fifo_->used / 4) return -1;
  return take(fifo_, nullptr, (count - stored) * 4);
}

int FieldReader::string_array(const char** texts, uint32_t* n, uint32_t capacity) {
  uint32_t length, count;
  if (header(QLP_TAG_STRING_ARRAY, &length) != 0 || qlp_fifo_get_u32(fifo_, &count) != 0) return -1;
  // Unlike the float array, a string array that exceeds the capacity fails as a whole.
  if (count > capacity) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (text_in_place(&texts[i]) != 0) return -1;
  }
  *n = count;
  return 0;
}

int FieldReader::tree_header(uint32_t* prolog) {
  if (fixed_header(QLP_TAG_TREE, 4) != 0) return -1;
  return qlp_fifo_get_u32(fifo_, prolog);
}

int FieldReader::expect_tree(uint32_t prolog) {
  uint32_t got;
  if (tree_header(&got) != 0) return -1;
  return got == prolog ? 0 : -1;
}

int FieldReader::tree_with_id(uint16_t tree_id, uint16_t* child_count) {
  uint32_t prolog;
  if (tree_header(&prolog) != 0 || QLP_PROLOG_TREE_ID(prolog) != tree_id) return -1;
  *child_count = QLP_PROLOG_CHILD_COUNT(prolog);
  return 0;
}

// Plain fields are stepped over by their length. A tree's length does not include its children, so
// each child is skipped in turn, recursively.
int FieldReader::skip_field(int depth) {
  uint8_t tag;
  uint32_t length;
  if (qlp_fifo_get_u8(fifo_, &tag) != 0 || qlp_fifo_get_u32(fifo_, &length) != 0) return -1;
  if (tag != QLP_TAG_TREE) return take(fifo_, nullptr, length);
  // Nesting comes from the input, so the recursion needs a bound.
  if (depth > QLP_MAX_TREE_DEPTH) return -1;
  uint32_t prolog;
  if (qlp_fifo_get_u32(fifo_, &prolog) != 0) return -1;
  for (uint16_t i = 0; i < QLP_PROLOG_CHILD_COUNT(prolog); ++i) {
    if (skip_field(depth + 1) != 0) return -1;
  }
  return 0;
}

int FieldReader::list_header(uint32_t* element_count, uint32_t* element_type) {
  uint16_t children;
  // A list without children lacks even its element type; refusing it also keeps children - 1 from
  // wrapping.
  if (tree_with_id(QLP_TREE_LIST, &children) != 0 || children < 1) return -1;
  *element_count = children - 1u;
  return u32(element_type);
}

// Here and in the readers below, the prolog must match both tree id and child count. The results
// are OR-ed, so later members are still tried after a failure, and out may be partly filled when
// -1 is returned.
int FieldReader::pair(qlp_pair_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_PAIR, 2)) != 0) return -1;
  int r = u32(&out->first);
  r |= u32(&out->second);
  return r ? -1 : 0;
}

int FieldReader::p2d(qlp_p2d_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_P2D, 2)) != 0) return -1;
  int r = f22x42(&out->x);
  r |= f22x42(&out->y);
  return r ? -1 : 0;
}

int FieldReader::p3d(qlp_p3d_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_P3D, 3)) != 0) return -1;
  int r = f22x42(&out->x);
  r |= f22x42(&out->y);
  r |= f22x42(&out->z);
  return r ? -1 : 0;
}

int FieldReader::p3f(qlp_p3f_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_P3F, 3)) != 0) return -1;
  int r = f16x16(&out->x);
  r |= f16x16(&out->y);
  r |= f16x16(&out->z);
  return r ? -1 : 0;
}

int FieldReader::stream_type(qlp_sttype_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_STREAM_TYPE, 4)) != 0) return -1;
  int r = u32(&out->stream_code);
  r |= string(&out->name);
  r |= string(&out->description);
  r |= u32(&out->value_4);
  return r ? -1 : 0;
}

int FieldReader::stream_type_column(qlp_sttype_column_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_STREAM_TYPE_COLUMN, 5)) != 0) return -1;
  int r = u32(&out->value_1);
  r |= string(&out->name);
  r |= string(&out->description);
  r |= u32(&out->value_4);
  r |= u32(&out->value_5);
  return r ? -1 : 0;
}

int FieldReader::extension(qlp_extension_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_EXTENSION, 4)) != 0) return -1;
  int r = u32(&out->value_1);
  r |= u32(&out->value_2);
  r |= string(&out->name);
  r |= u32(&out->value_4);
  return r ? -1 : 0;
}

int FieldReader::kvp(qlp_kvp_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_KVP, 2)) != 0) return -1;
  int r = u32(&out->key);
  r |= string(&out->value);
  return r ? -1 : 0;
}

int FieldReader::led_conf(qlp_led_conf_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_LED_CONF, 4)) != 0) return -1;
  int r = u32(&out->value_1);
  r |= u32(&out->value_2);
  r |= u32(&out->value_3);
  r |= f16x16(&out->value_4);
  return r ? -1 : 0;
}

int FieldReader::region(qlp_region_t* out) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_REGION, 9)) != 0) return -1;
  int r = u32(&out->value_1);
  r |= f16x16(&out->value_2);
  r |= f16x16(&out->value_3);
  r |= u32(&out->value_4);
  r |= u32(&out->value_5);
  r |= u32(&out->value_6);
  r |= u32(&out->value_7);
  r |= u32(&out->value_8);
  r |= u32(&out->value_9);
  return r ? -1 : 0;
}

// A name and three numbers come first; a fifth child holds the value, and its tag selects the
// value type.
int FieldReader::config_key(qlp_config_key_t* out) {
  uint16_t children;
  if (tree_with_id(QLP_TREE_CONFIG_KEY, &children) != 0) return -1;
  out->value_type = ETP_CONFKEY_VAL_NONE;
  int r = string(&out->name);
  r |= u32(&out->value_1);
  r |= u32(&out->value_2);
  r |= u32(&out->value_3);
  // Without a fifth child the key has no value, and value_type stays ETP_CONFKEY_VAL_NONE.
  if (children < 5) return r ? -1 : 0;
  qlp_field_desc_t desc;
  if (qlp_peek_field(fifo_, &desc) != 0) return -1;
  switch (desc.tag) {
    case QLP_TAG_S32:
      out->value_type = ETP_CONFKEY_VAL_S32;
      r |= s32(&out->value.s32);
      break;
    case QLP_TAG_U32:
      out->value_type = ETP_CONFKEY_VAL_U32;
      r |= u32(&out->value.u32);
      break;
    case QLP_TAG_F22X42:
      out->value_type = ETP_CONFKEY_VAL_DOUBLE;
      r |= f22x42(&out->value.f64);
      break;
    case QLP_TAG_STRING:
      out->value_type = ETP_CONFKEY_VAL_STRING;
      r |= string(&out->value.text);
      break;
    case QLP_TAG_TREE:
      if (desc.tree_id != QLP_TREE_CONFIG_KEY) return -1;
      // Children that are config keys themselves are consumed but not stored, so value_type stays
      // ETP_CONFKEY_VAL_NONE. Depth starts at 2 because the current key is the first level.
      for (uint16_t i = 4; i < children; ++i) r |= skip_config_key(2);
      break;
    default:
      return -1;
  }
  return r ? -1 : 0;
}

// Consumes a key and its nested keys, checking the same leading fields as config_key(). Depth is
// passed on to skip_field(), so both recursions share one limit.
int FieldReader::skip_config_key(int depth) {
  if (depth > QLP_MAX_TREE_DEPTH) return -1;
  uint16_t children;
  if (tree_with_id(QLP_TREE_CONFIG_KEY, &children) != 0) return -1;
  const char* name;
  uint32_t v;
  int r = string(&name);
  r |= u32(&v);
  r |= u32(&v);
  r |= u32(&v);
  for (uint16_t i = 4; i < children; ++i) {
    qlp_field_desc_t desc;
    if (qlp_peek_field(fifo_, &desc) != 0) return -1;
    if (desc.tag == QLP_TAG_TREE && desc.tree_id == QLP_TREE_CONFIG_KEY) {
      r |= skip_config_key(depth + 1);
    } else {
      r |= skip_field(depth + 1);
    }
    // Stops at the first bad child instead of looping through the remaining count on a FIFO that
    // has lost its place.
    if (r) return -1;
  }
  return r ? -1 : 0;
}

// Each child is a column; unlike a list, there is no element type to subtract.
int FieldReader::stream_columns_header(uint32_t* column_count) {
  uint16_t children;
  if (tree_with_id(QLP_TREE_STREAM_PACKAGE, &children) != 0) return -1;
  *column_count = children;
  return 0;
}

// Reads just the first of the two children. The second, the column's value, is left in the FIFO
// for the caller to read or skip.
int FieldReader::stream_column_header(uint32_t* column_id) {
  if (expect_tree(QLP_PROLOG(QLP_TREE_STREAM_COLUMN, 2)) != 0) return -1;
  return u32(column_id);
}

}  // namespace qlp
