/*
 * Turns received bytes into typed packages. The caller passes one buffer to qlp_parser_add_data()
 * and then calls qlp_parser_next_package() until it asks for more data. Each completed packet is
 * dispatched by its kind, and its payload is decoded along a table chosen by the header's code.
 * Columns and their records are laid out in the column memory behind the parser struct, which is
 * reused for each package, while plain strings and blobs still point into the packet's payload. A
 * package is therefore valid only until the next call for one.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "qlp_field_reader.h"
#include "qlp_parser.h"

// parse_stream() places the stream column array directly behind one qlp_column_t by pointer
// arithmetic, so that offset has to suit its alignment.
static_assert(sizeof(qlp_column_t) % alignof(qlp_stream_column_t) == 0,
              "stream columns follow the first column without padding");
static_assert(sizeof(qlp_parser_t) + sizeof(qlp_column_t) +
                      QLP_PARSER_MIN_STREAM_COLUMNS * sizeof(qlp_stream_column_t) <=
                  QLP_PARSER_SIZE,
              "the parser memory holds a full stream package");
static_assert(alignof(qlp_parser_t) <= QLP_PARSER_ALIGNMENT, "parser alignment");
// qlp_parser_create() starts the column memory right after the struct, so the struct's size has to
// keep it aligned for columns.
static_assert(sizeof(qlp_parser_t) % alignof(qlp_column_t) == 0, "column memory stays aligned");
// The tracker object needed 35904 bytes around a 12000-byte parser.
static_assert(QLP_TRACKER_MIN_SIZE == 35904u - 12000u + QLP_PARSER_SIZE, "tracker minimum follows the parser");

namespace {

using qlp::FieldReader;

// Shortens __FILE__ for the log; a path without a slash is returned whole.
const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Called through the sink of a Decoder, which passes its parser as the context.
void report_tag_mismatch(void* context, uint8_t expected_tag, uint8_t received_tag) {
  auto* parser = static_cast<qlp_parser_t*>(context);
  qlp_log_printf(parser->log_hook, parser->log_context, 0, "Expected field type %d, but got %d", expected_tag,
                 received_tag);
}

// Bump allocation of records in the column memory after the columns.
class DataArea {
 public:
  DataArea(uint8_t* begin, uint8_t* end) : next_(begin), end_(end) {}

  // Rounds the next address up to alignment, which must be a power of two: 0x1003 with 8 becomes
  // (0x1003 + 7) & ~7 = 0x1008. Testing at > end first keeps end - at from wrapping. A request for
  // 0 bytes gives a non-null pointer, so an empty list is not mistaken for a full area.
  void* take(uint64_t bytes, size_t alignment) {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(next_) + alignment - 1) & ~(uintptr_t)(alignment - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(end_);
    if (at > end || bytes > end - at) return nullptr;
    next_ = reinterpret_cast<uint8_t*>(at + bytes);
    return reinterpret_cast<void*>(at);
  }

  // count is 64 bits wide so that the product with the record size does not wrap for a 32-bit
  // count. The memory still holds the bytes of earlier packages, so every member a consumer reads
  // must be assigned.
  template <typename Record>
  Record* take_records(uint64_t count) {
    return static_cast<Record*>(take(count * sizeof(Record), alignof(Record)));
  }

 private:
  uint8_t* next_;
  uint8_t* end_;
};

// Joins a field reader on the parser's current payload to a sink that logs tag mismatches. The
// reader keeps a pointer to the sink member, so a Decoder must not be copied or moved; it is used
// as a local for one decode.
struct Decoder {
  Decoder(qlp_parser_t* parser)
      : sink{report_tag_mismatch, parser}, reader(&parser->ipq.payload_fifo, &sink), parser(parser) {}
  // Declared ahead of reader because members are constructed in this order and reader takes the
  // sink's address.
  qlp::TagMismatchSink sink;
  FieldReader reader;
  qlp_parser_t* parser;
};

// Reserves space for all records before reading the first. count and records are stored only when
// every element has decoded, so a failed list does not publish half-filled records. The element
// type is read to move past it; read_one checks the actual fields.
template <typename Record, typename ReadOne>
qlp_error_t read_list(FieldReader& rd, DataArea& data, uint32_t* count, Record** records, ReadOne read_one) {
  uint32_t n, element_type;
  if (rd.list_header(&n, &element_type) != 0) return QLP_ERROR_INTERNAL;
  Record* out = data.take_records<Record>(n);
  if (!out) return QLP_ERROR_BUFFER_TOO_SMALL;
  for (uint32_t i = 0; i < n; ++i) {
    if (!read_one(rd, &out[i])) return QLP_ERROR_INTERNAL;
  }
  *count = n;
  *records = out;
  return QLP_ERROR_NO_ERROR;
}

qlp_error_t read_led_confs(FieldReader& rd, DataArea& data, qlp_column_value_t* v) {
  return read_list(rd, data, &v->led_confs.count, &v->led_confs.records,
                   [](FieldReader& r, qlp_led_conf_t* out) { return r.led_conf(out) == 0; });
}

qlp_error_t read_regions(FieldReader& rd, DataArea& data, qlp_column_value_t* v) {
  return read_list(rd, data, &v->regions.count, &v->regions.records,
                   [](FieldReader& r, qlp_region_t* out) { return r.region(out) == 0; });
}

// Reads bare key-value trees with no list header or count, up to the end of the payload, so this
// can only be the last column. An unreadable record ends the list without an error, and the
// records before it are kept.
qlp_error_t read_kvp_records(FieldReader& rd, DataArea& data, qlp_column_value_t* v) {
  v->kvps.count = 0;
  v->kvps.records = nullptr;
  while (rd.fifo()->used > 0) {
    // One slot is taken per round, yet the records form an array: nothing else allocates in
    // between, and a record's size is a multiple of its alignment. A slot whose read fails is left
    // over.
    qlp_kvp_record_t* slot = data.take_records<qlp_kvp_record_t>(1);
    if (!slot) return QLP_ERROR_BUFFER_TOO_SMALL;
    qlp_kvp_t kvp;
    if (rd.kvp(&kvp) != 0) break;
    if (!v->kvps.records) v->kvps.records = slot;
    slot->key = kvp.key;
    platform_text_copy(slot->value, sizeof slot->value, kvp.value);
    ++v->kvps.count;
  }
  return QLP_ERROR_NO_ERROR;
}

// A key without a value, or with nested keys in its place, counts as an error here.
qlp_error_t read_config_key(FieldReader& rd, qlp_column_value_t* v) {
  qlp_config_key_t key;
  if (rd.config_key(&key) != 0 || key.value_type == ETP_CONFKEY_VAL_NONE) return QLP_ERROR_INTERNAL;
  if (key.value_type == ETP_CONFKEY_VAL_STRING) {
    // Bounded by the value area and always terminated.
    platform_text_copy(v->config_text, sizeof v->config_text, key.value.text);
  } else {
    // Copies the raw bytes of the value, whichever of the numeric types config_key() stored in it.
    std::memcpy(&v->config_key, &key.value, sizeof v->config_key);
  }
  return QLP_ERROR_NO_ERROR;
}

// Points arrive as fixed point with 42 fraction bits and are narrowed to float, which keeps 24
// significant bits.
void to_floats(const qlp_p3d_t& p, float* out) {
  out[0] = static_cast<float>(p.x);
  out[1] = static_cast<float>(p.y);
  out[2] = static_cast<float>(p.z);
}

qlp_error_t ok_or_internal(int r) { return r == 0 ? QLP_ERROR_NO_ERROR : QLP_ERROR_INTERNAL; }

// Expects col->value_type to be set from the layout and fills the matching member of col->value.
// Single strings and blobs stay in the payload and are only pointed to, whereas texts inside
// records are copied into them.
qlp_error_t decode_response_value(FieldReader& rd, DataArea& data, qlp_column_t* col) {
  qlp_column_value_t* v = &col->value;
  switch (col->value_type) {
    case QLP_VALUE_U32:
      return ok_or_internal(rd.u32(&v->u32));
    case QLP_VALUE_S32:
      return ok_or_internal(rd.s32(&v->s32));
    case QLP_VALUE_U64:
      return ok_or_internal(rd.u64(&v->u64));
    case QLP_VALUE_S64:
      return ok_or_internal(rd.s64(&v->s64));
    case QLP_VALUE_FLOAT:
      return ok_or_internal(rd.f16x16(&v->f));
    case QLP_VALUE_FLOAT_ARRAY: {
      // The full array is reserved up front, because the count becomes known only while reading.
      // Further floats in the field are dropped.
      float* values = data.take_records<float>(QLP_MAX_ARRAY_VALUES);
      if (!values) return QLP_ERROR_BUFFER_TOO_SMALL;
      v->float_array.values = values;
      return ok_or_internal(rd.f16x16_array(values, &v->float_array.count, QLP_MAX_ARRAY_VALUES));
    }
    case QLP_VALUE_STRING:
      return ok_or_internal(rd.string(&v->string));
    case QLP_VALUE_STRING_ARRAY: {
      // The pointers live in the column memory, but the texts themselves remain in the payload.
      // More strings than the array holds make the column fail.
      const char** texts = data.take_records<const char*>(QLP_MAX_ARRAY_VALUES);
      if (!texts) return QLP_ERROR_BUFFER_TOO_SMALL;
      v->string_array.texts = texts;
      return ok_or_internal(rd.string_array(texts, &v->string_array.count, QLP_MAX_ARRAY_VALUES));
    }
    case QLP_VALUE_POINT3: {
      qlp_p3d_t p;
      if (rd.p3d(&p) != 0) return QLP_ERROR_INTERNAL;
      to_floats(p, v->point3);
      return QLP_ERROR_NO_ERROR;
    }
    case QLP_VALUE_BLOB: {
      uint32_t n;
      if (rd.blob(&v->blob.data, &n) != 0) return QLP_ERROR_INTERNAL;
      v->blob.size = n;
      return QLP_ERROR_NO_ERROR;
    }
    case QLP_VALUE_STREAM_TYPES:
      return read_list(rd, data, &v->stream_types.count, &v->stream_types.records,
                       [](FieldReader& r, qlp_stream_type_record_t* out) {
                         qlp_sttype_t st;
                         if (r.stream_type(&st) != 0) return false;
                         // A code that is not in kSubscriptions gives stream id 0; the record is
                         // kept.
                         out->stream_id = qlp_stream_id_from_code(st.stream_code);
                         out->value_4 = st.value_4;
                         platform_text_copy(out->name, sizeof out->name, st.name);
                         platform_text_copy(out->description, sizeof out->description, st.description);
                         return true;
                       });
    case QLP_VALUE_STREAM_TYPE_COLUMNS:
      return read_list(rd, data, &v->stream_type_columns.count, &v->stream_type_columns.records,
                       [](FieldReader& r, qlp_stream_type_column_record_t* out) {
                         qlp_sttype_column_t stc;
                         if (r.stream_type_column(&stc) != 0) return false;
                         out->value_1 = stc.value_1;
                         out->value_4 = stc.value_4;
                         out->value_5 = stc.value_5;
                         platform_text_copy(out->name, sizeof out->name, stc.name);
                         platform_text_copy(out->description, sizeof out->description, stc.description);
                         return true;
                       });
    case QLP_VALUE_CONFIG_KEY:
      return read_config_key(rd, v);
    case QLP_VALUE_EXTENSIONS:
      return read_list(rd, data, &v->extensions.count, &v->extensions.records,
                       [](FieldReader& r, qlp_extension_record_t* out) {
                         qlp_extension_t ext;
                         if (r.extension(&ext) != 0) return false;
                         out->value_1 = ext.value_1;
                         out->value_2 = ext.value_2;
                         platform_text_copy(out->name, sizeof out->name, ext.name);
                         out->value_4 = ext.value_4;
                         return true;
                       });
    case QLP_VALUE_KVP_RECORDS:
      return read_kvp_records(rd, data, v);
    case QLP_VALUE_KVP_LIST:
      return read_list(rd, data, &v->kvps.count, &v->kvps.records, [](FieldReader& r, qlp_kvp_record_t* out) {
        qlp_kvp_t kvp;
        if (r.kvp(&kvp) != 0) return false;
        out->key = kvp.key;
        platform_text_copy(out->value, sizeof out->value, kvp.value);
        return true;
      });
    case QLP_VALUE_PAIR:
      return ok_or_internal(rd.pair(&v->pair));
    case QLP_VALUE_PAIR_LIST:
      return read_list(rd, data, &v->pairs.count, &v->pairs.records,
                       [](FieldReader& r, qlp_pair_t* out) { return r.pair(out) == 0; });
    case QLP_VALUE_LED_CONF_LIST:
      return read_led_confs(rd, data, v);
    default:
      return QLP_ERROR_INTERNAL;
  }
}

// Decodes the layout's columns into the column memory; *failed is the index
// of the column that failed.
qlp_error_t decode_columns(qlp_parser_t* parser, const qlp_response_layout_t& layout, qlp_package_t* package,
                           uint32_t* failed) {
  *failed = 0;
  // The column table takes the front of the memory and records follow it. A layout with three
  // columns starts its records at 3 * sizeof(qlp_column_t), rounded up as each record type needs.
  const uint64_t table = uint64_t{layout.column_count} * sizeof(qlp_column_t);
  if (table > parser->column_memory_size) return QLP_ERROR_BUFFER_TOO_SMALL;
  package->column_count = layout.column_count;
  package->columns = reinterpret_cast<qlp_column_t*>(parser->column_memory);
  DataArea data(parser->column_memory + table, parser->column_memory + parser->column_memory_size);
  Decoder decoder(parser);
  // The payload has no column index of its own: fields are read strictly in the layout's order, so
  // one wrong type in the layout breaks every column after it.
  for (uint32_t i = 0; i < layout.column_count; ++i) {
    qlp_column_t* col = &package->columns[i];
    col->value_type = layout.value_types[i];
    const qlp_error_t e = decode_response_value(decoder.reader, data, col);
    if (e != QLP_ERROR_NO_ERROR) {
      *failed = i;
      return e;
    }
  }
  return QLP_ERROR_NO_ERROR;
}

// ---- stream payloads ----

enum class Kind : uint8_t { Skip, S64, U32, S32, Float, P3d, P3f, P2d, Blob, PresentFlag, Regions, LedConfs };

// Ids 0 to 31 can have a rule. A rule with a higher id stops the build, because the tables are
// evaluated as constants.
constexpr uint32_t kMaxColumnId = 32;

struct ColumnRule {
  uint8_t id;
  Kind kind;
};

struct StreamLayout {
  uint32_t code;
  uint32_t stream_id;
  Kind kinds[kMaxColumnId];
};

// Spreads a rule list into an array indexed by column id, so decoding needs no search: the rule
// {2, Kind::P3d} sets kinds[2].
template <size_t N>
constexpr StreamLayout stream_layout(uint32_t code, uint32_t stream_id, const ColumnRule (&rules)[N]) {
  StreamLayout layout{code, stream_id, {}};
  for (const ColumnRule& rule : rules) layout.kinds[rule.id] = rule.kind;
  return layout;
}

// Rules may stand in any order, as they are looked up by id. They are grouped by kind here; an id
// listed twice would take the later rule.
constexpr ColumnRule kGaze[] = {
    {1, Kind::S64},   {2, Kind::P3d},    {3, Kind::P3d},  {4, Kind::P3d},  {8, Kind::P3d},  {9, Kind::P3d},
    {10, Kind::P3d},  {23, Kind::P3d},   {24, Kind::P3d}, {5, Kind::P2d},  {11, Kind::P2d}, {28, Kind::P2d},
    {6, Kind::Float}, {12, Kind::Float}, {7, Kind::U32},  {13, Kind::U32}, {14, Kind::U32}, {17, Kind::U32},
    {20, Kind::U32},  {21, Kind::U32},   {22, Kind::U32}, {27, Kind::U32},
};
constexpr ColumnRule kPresence[] = {{1, Kind::S64}, {2, Kind::S32}};
constexpr ColumnRule kImage[] = {{1, Kind::S64}, {2, Kind::U32}, {3, Kind::U32}, {4, Kind::U32}, {5, Kind::Blob}};
constexpr ColumnRule kCleanIr[] = {{1, Kind::S64}, {2, Kind::U32},  {3, Kind::U32},
                                   {4, Kind::U32}, {5, Kind::Blob}, {6, Kind::PresentFlag}};
constexpr ColumnRule kWearable[] = {
    {1, Kind::S64},    {2, Kind::P3f},  {4, Kind::P3f},  {8, Kind::P3f},   {10, Kind::P3f},  {18, Kind::P3f},
    {20, Kind::P3f},   {3, Kind::U32},  {5, Kind::U32},  {9, Kind::U32},   {11, Kind::U32},  {14, Kind::U32},
    {15, Kind::U32},   {19, Kind::U32}, {21, Kind::U32}, {6, Kind::Float}, {7, Kind::Float}, {12, Kind::Float},
    {13, Kind::Float}, {16, Kind::P2d}, {17, Kind::P2d},
};
constexpr ColumnRule kDiagnosticsImage[] = {{1, Kind::S64}, {2, Kind::U32}, {3, Kind::U32}, {4, Kind::U32},
                                            {5, Kind::U32}, {6, Kind::U32}, {7, Kind::Blob}};
constexpr ColumnRule kDigitalSyncport[] = {{1, Kind::S64}, {2, Kind::U32}, {3, Kind::U32}};
constexpr ColumnRule kCustom[] = {{1, Kind::Blob}};
constexpr ColumnRule kImageCollection[] = {
    {1, Kind::S64},  {2, Kind::U32},  {3, Kind::U32},     {4, Kind::U32},       {5, Kind::U32},
    {6, Kind::U32},  {7, Kind::U32},  {8, Kind::Regions}, {9, Kind::U32},       {10, Kind::U32},
    {11, Kind::U32}, {12, Kind::U32}, {13, Kind::U32},    {14, Kind::LedConfs}, {15, Kind::Blob},
};

// The code is matched against the packet header, and stream_id is what the package reports. A
// stream whose code is not listed fails to parse.
constexpr StreamLayout kStreams[] = {
    stream_layout(1280, QLP_STREAM_GAZE, kGaze),
    stream_layout(1281, QLP_STREAM_IMAGE, kImage),
    stream_layout(1282, QLP_STREAM_CLEAN_IR_IMAGE, kCleanIr),
    stream_layout(1284, QLP_STREAM_USER_PRESENCE, kPresence),
    stream_layout(1285, QLP_STREAM_WEARABLE, kWearable),
    stream_layout(6000, QLP_STREAM_CUSTOM, kCustom),
    stream_layout(1286, QLP_STREAM_DIAGNOSTICS_IMAGE, kDiagnosticsImage),
    stream_layout(1287, QLP_STREAM_DIGITAL_SYNCPORT, kDigitalSyncport),
    stream_layout(1288, QLP_STREAM_IMAGE_COLLECTION, kImageCollection),
};

// Sets the value type along with the value. Skip consumes the field but leaves the type as the
// caller set it, and both three-dimensional point kinds end up as the same three floats.
qlp_error_t decode_stream_value(FieldReader& rd, DataArea& data, Kind kind, qlp_column_t* col) {
  qlp_column_value_t* v = &col->value;
  switch (kind) {
    case Kind::Skip:
      return ok_or_internal(rd.skip_field());
    case Kind::S64:
      col->value_type = QLP_VALUE_S64;
      return ok_or_internal(rd.s64(&v->s64));
    case Kind::U32:
      col->value_type = QLP_VALUE_U32;
      return ok_or_internal(rd.u32(&v->u32));
    case Kind::S32:
      col->value_type = QLP_VALUE_S32;
      return ok_or_internal(rd.s32(&v->s32));
    case Kind::Float:
      col->value_type = QLP_VALUE_FLOAT;
      return ok_or_internal(rd.f16x16(&v->f));
    case Kind::P3d: {
      col->value_type = QLP_VALUE_POINT3;
      qlp_p3d_t p;
      if (rd.p3d(&p) != 0) return QLP_ERROR_INTERNAL;
      to_floats(p, v->point3);
      return QLP_ERROR_NO_ERROR;
    }
    case Kind::P3f: {
      col->value_type = QLP_VALUE_POINT3;
      qlp_p3f_t p;
      if (rd.p3f(&p) != 0) return QLP_ERROR_INTERNAL;
      v->point3[0] = p.x;
      v->point3[1] = p.y;
      v->point3[2] = p.z;
      return QLP_ERROR_NO_ERROR;
    }
    case Kind::P2d: {
      col->value_type = QLP_VALUE_POINT2;
      qlp_p2d_t p;
      if (rd.p2d(&p) != 0) return QLP_ERROR_INTERNAL;
      v->point2[0] = static_cast<float>(p.x);
      v->point2[1] = static_cast<float>(p.y);
      return QLP_ERROR_NO_ERROR;
    }
    case Kind::Blob: {
      col->value_type = QLP_VALUE_BLOB;
      uint32_t n;
      if (rd.blob(&v->blob.data, &n) != 0) return QLP_ERROR_INTERNAL;
      v->blob.size = n;
      return QLP_ERROR_NO_ERROR;
    }
    case Kind::PresentFlag:
      // Only the column's presence matters, whatever the field held.
      col->value_type = QLP_VALUE_S32;
      v->s32 = 1;
      return ok_or_internal(rd.skip_field());
    case Kind::Regions:
      col->value_type = QLP_VALUE_REGION_LIST;
      return read_regions(rd, data, v);
    case Kind::LedConfs:
      col->value_type = QLP_VALUE_LED_CONF_LIST;
      return read_led_confs(rd, data, v);
  }
  // Reached only for a value that is not one of the enumerators.
  return QLP_ERROR_INTERNAL;
}

// Produces a single package column that holds an array of stream columns. Memory is used in this
// order: the head column, n stream columns, then records such as regions. Any column that fails
// makes the whole stream packet fail.
qlp_error_t parse_stream(qlp_parser_t* parser, const StreamLayout& layout, qlp_package_t* package) {
  package->stream_id = layout.stream_id;
  Decoder decoder(parser);
  FieldReader& rd = decoder.reader;
  uint32_t n;
  if (rd.stream_columns_header(&n) != 0) return QLP_ERROR_INTERNAL;
  // The 64-bit product is compared before anything is written to the column memory, since n comes
  // from the packet.
  const uint64_t needed = sizeof(qlp_column_t) + uint64_t{n} * sizeof(qlp_stream_column_t);
  if (needed > parser->column_memory_size) return QLP_ERROR_BUFFER_TOO_SMALL;
  qlp_column_t* head = reinterpret_cast<qlp_column_t*>(parser->column_memory);
  auto* columns = reinterpret_cast<qlp_stream_column_t*>(parser->column_memory + sizeof(qlp_column_t));
  package->column_count = 1;
  package->columns = head;
  head->value_type = QLP_VALUE_STREAM_COLUMNS;
  head->value.stream_columns.count = n;
  head->value.stream_columns.columns = columns;
  DataArea data(parser->column_memory + needed, parser->column_memory + parser->column_memory_size);
  for (uint32_t i = 0; i < n; ++i) {
    qlp_stream_column_t* sc = &columns[i];
    if (rd.stream_column_header(&sc->column_id) != 0) return QLP_ERROR_INTERNAL;
    // A skipped column stays in the array with its id and this type, so count matches the packet
    // and consumers have to test the type.
    sc->column.value_type = QLP_VALUE_NONE;
    // The range test comes before the index. An id such as 40 has no slot in kinds and is skipped,
    // so unknown columns do not stop the parse.
    const Kind kind = sc->column_id < kMaxColumnId ? layout.kinds[sc->column_id] : Kind::Skip;
    const qlp_error_t e = decode_stream_value(rd, data, kind, &sc->column);
    if (e != QLP_ERROR_NO_ERROR) return e;
  }
  return QLP_ERROR_NO_ERROR;
}

// ---- code tables ----

struct ResponseLayoutEntry {
  uint32_t code;
  qlp_response_layout_t layout;
};

// Maps a code to its column count, a list of numbers and the value types in payload order.
// Decoding uses the count and the types: code 1900 reads two u32 fields and then a blob. The count
// must equal the number of types, as decode_columns() stops at it.
constexpr ResponseLayoutEntry kLayouts[] = {
    {1000, {1, {0}, {QLP_VALUE_U32}}},
    {1032, {1, {52}, {QLP_VALUE_U32}}},
    {1071, {1, {52}, {QLP_VALUE_U32}}},
    {1090, {1, {1}, {QLP_VALUE_POINT2_ARRAY}}},
    {1100, {1, {2}, {QLP_VALUE_BLOB}}},
    {1200, {1, {3}, {QLP_VALUE_STREAM_TYPES}}},
    {1210, {1, {4}, {QLP_VALUE_STREAM_TYPE_COLUMNS}}},
    {1310, {1, {32}, {QLP_VALUE_CONFIG_KEY}}},
    {1330, {1, {45}, {QLP_VALUE_KVP_RECORDS}}},
    {1350, {1, {51}, {QLP_VALUE_KVP_LIST}}},
    {1400,
     {8,
      {6, 6, 6, 6, 6, 6, 6, 6},
      {QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3,
       QLP_VALUE_POINT3, QLP_VALUE_POINT3}}},
    {1420, {4, {7, 8, 9, 10}, {QLP_VALUE_STRING, QLP_VALUE_STRING, QLP_VALUE_STRING, QLP_VALUE_STRING}}},
    {1430, {3, {14, 15, 16}, {QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3}}},
    {1450, {3, {14, 15, 16}, {QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3}}},
    {1460, {1, {17}, {QLP_VALUE_U32}}},
    {1480, {2, {19, 20}, {QLP_VALUE_POINT3, QLP_VALUE_POINT3}}},
    {1485, {1, {21}, {QLP_VALUE_U32}}},
    {1490, {1, {46}, {QLP_VALUE_KVP_RECORDS}}},
    {1510, {1, {41}, {QLP_VALUE_BLOB}}},
    {1600, {3, {11, 12, 13}, {QLP_VALUE_U32, QLP_VALUE_U32, QLP_VALUE_U32}}},
    {1610, {1, {23}, {QLP_VALUE_FLOAT}}},
    {1630, {1, {24}, {QLP_VALUE_FLOAT_ARRAY}}},
    {1640, {1, {23}, {QLP_VALUE_FLOAT}}},
    {1650, {1, {47}, {QLP_VALUE_PAIR}}},
    {1670, {1, {48}, {QLP_VALUE_PAIR_LIST}}},
    {1680, {1, {47}, {QLP_VALUE_PAIR}}},
    {1700, {1, {25}, {QLP_VALUE_STRING}}},
    {1810, {1, {26}, {QLP_VALUE_EXTENSIONS}}},
    {1820, {1, {27}, {QLP_VALUE_EXTENSIONS}}},
    {1900, {3, {28, 29, 30}, {QLP_VALUE_U32, QLP_VALUE_U32, QLP_VALUE_BLOB}}},
    {1920, {1, {40}, {QLP_VALUE_U32}}},
    {2010, {1, {34}, {QLP_VALUE_STRING}}},
    {2030, {1, {33}, {QLP_VALUE_STRING_ARRAY}}},
    {2110,
     {5, {35, 36, 37, 38, 39}, {QLP_VALUE_U32, QLP_VALUE_FLOAT, QLP_VALUE_FLOAT, QLP_VALUE_POINT3, QLP_VALUE_POINT3}}},
    {3110, {1, {31}, {QLP_VALUE_U32}}},
    {3170, {1, {50}, {QLP_VALUE_U32}}},
    {3180, {1, {50}, {QLP_VALUE_U32}}},
    {3200, {1, {53}, {QLP_VALUE_STRING}}},
    {3210, {1, {54}, {QLP_VALUE_STRING}}},
    {3220, {1, {49}, {QLP_VALUE_U32}}},
    {3300, {1, {55}, {QLP_VALUE_STRING}}},
    {3320, {1, {56}, {QLP_VALUE_STRING_ARRAY}}},
    {3330, {1, {55}, {QLP_VALUE_STRING}}},
    {5000, {1, {22}, {QLP_VALUE_BLOB}}},
};

// Says which id a notification code is reported under, and whether its payload is decoded.
struct NotificationEntry {
  uint32_t code;
  uint32_t id;
  bool has_values;
};

// Entries marked true take their columns from kLayouts under the same code, so a new one needs an
// entry there too; without it the package would have no columns.
constexpr NotificationEntry kNotifications[] = {
    {1040, 1, false}, {1050, 2, false},  {1240, 4, false},  {1250, 5, false},  {1260, 6, false},
    {1270, 7, false}, {1271, 8, false},  {1272, 9, false},  {1410, 10, false}, {1450, 11, true},
    {1640, 12, true}, {3020, 13, false}, {3030, 14, false}, {3110, 15, true},  {3220, 17, true},
    {1680, 16, true}, {3180, 18, true},  {3200, 19, true},  {3210, 20, true},  {3330, 21, true},
};

struct SubscriptionEntry {
  uint32_t stream_id;
  uint32_t code;
};

// Searched in both directions, so each id and each code may appear once. Neither column contains
// 0, which leaves 0 free to mean not found.
constexpr SubscriptionEntry kSubscriptions[] = {
    {1, 1280}, {2, 1281}, {3, 1282}, {4, 1283},  {5, 1284},  {6, 1285},
    {7, 1290}, {8, 6000}, {9, 1286}, {10, 1287}, {11, 1288},
};

struct DeviceErrorEntry {
  uint32_t word;
  qlp_error_t error;
};

// Several device words share one error: 0x20000407, 0x20000502 and 0x20000511 to 0x20000514 all
// become QLP_ERROR_DEVICE_0407, so the word cannot be recovered from the result.
constexpr DeviceErrorEntry kDeviceErrors[] = {
    {0, QLP_ERROR_NO_ERROR},
    {0x20000402, QLP_ERROR_DEVICE_0402},
    {0x2000040A, QLP_ERROR_DEVICE_040A},
    {0x20000500, QLP_ERROR_DEVICE_0500},
    {0x20000501, QLP_ERROR_DEVICE_0501},
    {0x20000407, QLP_ERROR_DEVICE_0407},
    {0x20000502, QLP_ERROR_DEVICE_0407},
    {0x20000511, QLP_ERROR_DEVICE_0407},
    {0x20000512, QLP_ERROR_DEVICE_0407},
    {0x20000513, QLP_ERROR_DEVICE_0407},
    {0x20000514, QLP_ERROR_DEVICE_0407},
    {0x20000503, QLP_ERROR_DEVICE_0503},
    {0x20000504, QLP_ERROR_DEVICE_0504},
    {0x20000505, QLP_ERROR_DEVICE_0505},
    {0x20000506, QLP_ERROR_DEVICE_0506},
    {0x20000507, QLP_ERROR_DEVICE_0507},
    {0x20000508, QLP_ERROR_DEVICE_0508},
    {0x20000509, QLP_ERROR_DEVICE_0509},
    {0x20000510, QLP_ERROR_DEVICE_0510},
    {0x20000515, QLP_ERROR_DEVICE_0515},
    {0x20000516, QLP_ERROR_DEVICE_0516},
};

uint32_t package_type_from_kind(uint32_t kind) {
  switch (kind) {
    case QLP_PACKET_KIND_C:
      return QLP_PACKAGE_TYPE_C;
    case QLP_PACKET_KIND_L:
      return QLP_PACKAGE_TYPE_L;
    case QLP_PACKET_KIND_NOTIFICATION:
      return QLP_PACKAGE_TYPE_NOTIFICATION;
    case QLP_PACKET_KIND_REQUEST:
      return QLP_PACKAGE_TYPE_REQUEST;
    case QLP_PACKET_KIND_RESPONSE:
      return QLP_PACKAGE_TYPE_RESPONSE;
    case QLP_PACKET_KIND_STREAM:
      return QLP_PACKAGE_TYPE_STREAM;
    default:
      return 0;
  }
}

// Fills in transaction id and type first, so they are valid even when the rest fails. Requests and
// the L and C kinds have no decoder here and end as QLP_ERROR_INTERNAL.
qlp_error_t parse_message(qlp_parser_t* parser, qlp_package_t* package) {
  const qlp_header_t& hdr = parser->ipq.hdr;
  package->transaction_id = hdr.transaction_id;
  package->type = package_type_from_kind(hdr.kind);
  package->stream_id = 0;
  // An error in the header replaces the result: the payload is not decoded and the package's
  // columns are not set.
  if (hdr.error != 0) {
    qlp_log_printf(parser->log_hook, parser->log_context, 0, "%s(%i): error \"%s\" (%08x) in function \"%s\"",
                   base_name(__FILE__), __LINE__, "QLP protocol error", hdr.error, "parse_message");
    return qlp_error_from_device(hdr.error);
  }
  switch (package->type) {
    case QLP_PACKAGE_TYPE_RESPONSE:
      return qlp_parse_response(parser, package);
    case QLP_PACKAGE_TYPE_STREAM:
      return qlp_parse_subscription(parser, hdr.code, package);
    case QLP_PACKAGE_TYPE_NOTIFICATION:
      return qlp_parse_notification(parser, package);
    default:
      return QLP_ERROR_INTERNAL;
  }
}

}  // namespace

extern "C" {

// Builds the parser inside the caller's memory, which must be aligned and stay in place as long as
// the parser is used. What is left after the struct becomes column memory, so its size limits how
// large a package can be. *out is written on success only.
qlp_error_t qlp_parser_create(qlp_parser_t** out, void* memory, size_t size, qlp_log_hook_t log_hook, void* log_context,
                              qlp_allocate_hook_t allocate, qlp_free_hook_t free, void* hook_context) {
  if (!out || !memory || size < sizeof(qlp_parser_t)) return QLP_ERROR_INTERNAL;
  if (reinterpret_cast<uintptr_t>(memory) % QLP_PARSER_ALIGNMENT != 0) return QLP_ERROR_INTERNAL;
  auto* parser = static_cast<qlp_parser_t*>(memory);
  std::memset(parser, 0, sizeof *parser);
  qlp_packet_reader_init(&parser->ipq, QLP_PAYLOAD_LIMIT);
  // The hooks take effect only as a pair; with one missing, the reader keeps using the sif heap.
  if (allocate && free && qlp_packet_reader_set_allocator(&parser->ipq, allocate, free, hook_context) != 0) {
    qlp_packet_reader_release_payload(&parser->ipq);
    return QLP_ERROR_INTERNAL;
  }
  parser->column_memory = static_cast<uint8_t*>(memory) + sizeof(qlp_parser_t);
  parser->column_memory_size = size - sizeof(qlp_parser_t);
  parser->data_pending = 0;
  parser->package_held = 0;
  parser->log_hook = log_hook;
  parser->log_context = log_context;
  *out = parser;
  return QLP_ERROR_NO_ERROR;
}

// Gives up the current package: an allocated payload is freed, and strings and blobs that point
// into it become invalid.
qlp_error_t qlp_parser_reset(qlp_parser_t* parser) {
  if (!parser) return QLP_ERROR_INTERNAL;
  qlp_packet_reader_release_payload(&parser->ipq);
  parser->package_held = 0;
  return QLP_ERROR_NO_ERROR;
}

qlp_error_t qlp_parser_add_data(qlp_parser_t* parser, const void* bytes, size_t count) {
  // One buffer at a time: data_pending stays set until qlp_parser_next_package() has used up the
  // last one. The size limit matches the reader's 32-bit count.
  if (!parser || !bytes || count == 0 || count > UINT32_MAX || parser->data_pending) return QLP_ERROR_INTERNAL;
  qlp_packet_reader_set_input(&parser->ipq, bytes, static_cast<uint32_t>(count));
  parser->data_pending = 1;
  return QLP_ERROR_NO_ERROR;
}

// Returns one packet per call. For a buffer with two whole packets the first two calls deliver
// them and the third returns QLP_ERROR_NEED_MORE_DATA, after which new data can be added.
qlp_error_t qlp_parser_next_package(qlp_parser_t* parser, qlp_package_t* package) {
  if (!parser || !package) return QLP_ERROR_INTERNAL;
  // The previous payload is kept until now, because the package given to the caller points into
  // it.
  if (parser->package_held) {
    qlp_packet_reader_release_payload(&parser->ipq);
    parser->package_held = 0;
  }
  const int step = qlp_packet_reader_step(&parser->ipq);
  // Set before parsing, so the payload is released on the next call even if decoding it fails.
  parser->package_held = 1;
  switch (step) {
    case QLP_STEP_NEED_INPUT:
      parser->data_pending = 0;
      // A payload may be half received at this point. Leaving the flag set would make the next
      // call free it while the reader is still filling it.
      parser->package_held = 0;
      return QLP_ERROR_NEED_MORE_DATA;
    case QLP_STEP_PACKET:
      return parse_message(parser, package);
    case QLP_STEP_OUT_OF_STEP:
      // The reader dropped the rest of the input.
      parser->data_pending = 0;
      parser->package_held = 0;
      return QLP_ERROR_OUT_OF_STEP;
    // Rejected and skipped packets end up here. Their bytes are consumed and data_pending stays
    // set, so the caller can go on with the next packet.
    default:
      return QLP_ERROR_INTERNAL;
  }
}

void qlp_response_layout(uint32_t code, qlp_response_layout_t* layout) {
  for (const ResponseLayoutEntry& entry : kLayouts) {
    if (entry.code == code) {
      *layout = entry.layout;
      return;
    }
  }
  // An unknown code gives a layout with no columns, which decodes successfully to an empty
  // package.
  std::memset(layout, 0, sizeof *layout);
}

qlp_error_t qlp_parse_response(qlp_parser_t* parser, qlp_package_t* package) {
  if (!parser || !package) return QLP_ERROR_INTERNAL;
  qlp_response_layout_t layout;
  qlp_response_layout(parser->ipq.hdr.code, &layout);
  uint32_t failed;
  return decode_columns(parser, layout, package, &failed);
}

qlp_error_t qlp_parse_subscription(qlp_parser_t* parser, uint32_t subscription_code, qlp_package_t* package) {
  if (!parser || !package) return QLP_ERROR_INTERNAL;
  for (const StreamLayout& layout : kStreams) {
    if (layout.code == subscription_code) return parse_stream(parser, layout, package);
  }
  return QLP_ERROR_INTERNAL;
}

// More lenient than a response: an unknown code yields id 0 without columns, and a decoding
// failure is not returned as an error.
qlp_error_t qlp_parse_notification(qlp_parser_t* parser, qlp_package_t* package) {
  if (!parser || !package) return QLP_ERROR_INTERNAL;
  const uint32_t code = parser->ipq.hdr.code;
  package->notification_id = 0;
  // No columns unless the code has values: never those of an earlier package.
  package->column_count = 0;
  package->columns = reinterpret_cast<qlp_column_t*>(parser->column_memory);
  for (const NotificationEntry& entry : kNotifications) {
    if (entry.code != code) continue;
    package->notification_id = entry.id;
    if (!entry.has_values) break;
    qlp_response_layout_t layout;
    qlp_response_layout(code, &layout);
    uint32_t failed;
    // Columns before the failed one keep their values. If the second of the three points of code
    // 1450 fails, failed is 1, so columns 1 and 2 are cleared and column 0 stays.
    if (decode_columns(parser, layout, package, &failed) != QLP_ERROR_NO_ERROR) {
      // Columns that did not decode carry no value, so consumers drop them.
      for (uint32_t i = failed; i < package->column_count; ++i) {
        package->columns[i].value_type = QLP_VALUE_NONE;
        std::memset(&package->columns[i].value, 0, 16);
      }
    }
    break;
  }
  return QLP_ERROR_NO_ERROR;
}

// Returns 0 for a stream id without a code.
uint32_t qlp_subscription_code(uint32_t stream_id) {
  for (const SubscriptionEntry& entry : kSubscriptions) {
    if (entry.stream_id == stream_id) return entry.code;
  }
  return 0;
}

uint32_t qlp_stream_id_from_code(uint32_t code) {
  for (const SubscriptionEntry& entry : kSubscriptions) {
    if (entry.code == code) return entry.stream_id;
  }
  return 0;
}

// Words missing from the table become QLP_ERROR_INTERNAL, so an unknown device error is still an
// error.
qlp_error_t qlp_error_from_device(uint32_t error_word) {
  for (const DeviceErrorEntry& entry : kDeviceErrors) {
    if (entry.word == error_word) return entry.error;
  }
  return QLP_ERROR_INTERNAL;
}

// The text is built on the stack, so a hook that wants to keep it has to copy it during the call.
void qlp_log_printf(qlp_log_hook_t hook, void* context, uint32_t level, const char* format, ...) {
  if (!hook) return;
  char text[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have. A message of more than 255 characters
  // is therefore dropped, not cut, as are empty ones and formatting errors.
  if (n >= 1 && n <= 255) hook(context, level, text);
}

// Note the argument order: capacity comes last here but second in platform_text_copy().
void qlp_copy_text(char* destination, const char* source, size_t capacity) {
  platform_text_copy(destination, capacity, source);
}

}  // extern "C"
