/* QLP tagged fields: the byte FIFO, big-endian and fixed-point encodings,
 * field and tree writers and readers. Every operation returns 0 on success and
 * -1 on failure; after a failure the FIFO position is undefined and the caller
 * drops the FIFO. Nothing here allocates or keeps state outside the FIFO. */
#ifndef QLP_FIELDS_H
#define QLP_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Deepest tree nesting that skipping follows; deeper input fails the read. */
#define QLP_MAX_TREE_DEPTH 32

/* A linear FIFO over caller memory; read space is never reused.
 * capacity = free + write_position, used = write_position - read_position. */
typedef struct qlp_fifo_t {
  uint32_t capacity;
  uint32_t free;
  uint32_t used;
  uint32_t write_position;
  uint32_t read_position;
  uint8_t* data;
} qlp_fifo_t;

typedef enum qlp_field_tag_t {
  QLP_TAG_S32 = 1,
  QLP_TAG_U32 = 2,
  QLP_TAG_F16X16 = 3,
  QLP_TAG_F22X42 = 4,
  QLP_TAG_TREE = 5,
  QLP_TAG_S64 = 6,
  QLP_TAG_U64 = 7,
  QLP_TAG_STRING = 20,
  QLP_TAG_BLOB = 21,
  QLP_TAG_S32_ARRAY = 22,
  QLP_TAG_U32_ARRAY = 23,
  QLP_TAG_F16X16_ARRAY = 24,
  QLP_TAG_F22X42_ARRAY = 25,
  QLP_TAG_STRING_ARRAY = 26
} qlp_field_tag_t;

/* Tree ids (bits 0-15 of a tree header's prolog). */
typedef enum qlp_tree_id_t {
  QLP_TREE_LIST = 256,
  QLP_TREE_STREAM_PACKAGE = 3000,
  QLP_TREE_STREAM_COLUMN = 3001,
  QLP_TREE_STREAM_TYPE_COLUMN = 5000,
  QLP_TREE_STREAM_TYPE = 5001,
  QLP_TREE_CONFIG_KEY = 6000,
  QLP_TREE_P2D = 8000,
  QLP_TREE_P3D = 8001,
  QLP_TREE_P3F = 8002,
  QLP_TREE_EXTENSION = 9000,
  QLP_TREE_KVP = 10000,
  QLP_TREE_PAIR = 11000,
  QLP_TREE_LED_CONF = 12000,
  QLP_TREE_REGION = 13000
} qlp_tree_id_t;

#define QLP_PROLOG(tree_id, child_count) ((uint32_t)(tree_id) | ((uint32_t)(child_count) << 16))
#define QLP_PROLOG_TREE_ID(prolog) ((uint16_t)((prolog)&0xFFFFu))
#define QLP_PROLOG_CHILD_COUNT(prolog) ((uint16_t)(((prolog) >> 16) & 0x0FFFu))

/* What qlp_peek_field sees; tree_id and child_count are 0 unless tag is 5. */
typedef struct qlp_field_desc_t {
  uint8_t tag;
  uint16_t tree_id;
  uint16_t child_count;
} qlp_field_desc_t;

/* Records filled by the tree readers. Texts point into the FIFO memory,
 * zero-terminated in place. */
typedef struct qlp_pair_t {
  uint32_t first;
  uint32_t second;
} qlp_pair_t;

typedef struct qlp_p2d_t {
  double x;
  double y;
} qlp_p2d_t;

typedef struct qlp_p3d_t {
  double x;
  double y;
  double z;
} qlp_p3d_t;

typedef struct qlp_p3f_t {
  float x;
  float y;
  float z;
} qlp_p3f_t;

typedef struct qlp_sttype_t {
  uint32_t stream_code;
  uint32_t value_4;
  const char* name;
  const char* description;
} qlp_sttype_t;

typedef struct qlp_sttype_column_t {
  uint32_t value_1;
  uint32_t value_4;
  uint32_t value_5;
  const char* name;
  const char* description;
} qlp_sttype_column_t;

typedef struct qlp_extension_t {
  uint32_t value_1;
  uint32_t value_2;
  uint32_t value_4;
  const char* name;
} qlp_extension_t;

typedef struct qlp_kvp_t {
  uint32_t key;
  const char* value;
} qlp_kvp_t;

typedef struct qlp_led_conf_t {
  uint32_t value_1;
  uint32_t value_2;
  uint32_t value_3;
  float value_4;
} qlp_led_conf_t;

typedef struct qlp_region_t {
  uint32_t value_1;
  float value_2;
  float value_3;
  uint32_t value_4;
  uint32_t value_5;
  uint32_t value_6;
  uint32_t value_7;
  uint32_t value_8;
  uint32_t value_9;
} qlp_region_t;

typedef enum qlp_config_key_value_type_t {
  ETP_CONFKEY_VAL_NONE = 0,
  ETP_CONFKEY_VAL_U32 = 1,
  ETP_CONFKEY_VAL_S32 = 2,
  ETP_CONFKEY_VAL_DOUBLE = 3,
  ETP_CONFKEY_VAL_STRING = 4
} qlp_config_key_value_type_t;

typedef union qlp_config_key_value_t {
  uint32_t u32;
  int32_t s32;
  double f64;
  const char* text;
} qlp_config_key_value_t;

typedef struct qlp_config_key_t {
  const char* name;
  uint32_t value_1;
  uint32_t value_2;
  uint32_t value_3;
  uint32_t value_type; /* qlp_config_key_value_type_t */
  qlp_config_key_value_t value;
} qlp_config_key_t;

/* FIFO primitives. */
void qlp_fifo_init(qlp_fifo_t* fifo, void* memory, uint32_t capacity);
int qlp_fifo_put(qlp_fifo_t* fifo, const void* bytes, uint32_t n);
int qlp_fifo_put_u8(qlp_fifo_t* fifo, uint8_t b);
int qlp_fifo_get_u8(qlp_fifo_t* fifo, uint8_t* b);
int qlp_fifo_put_s32(qlp_fifo_t* fifo, int32_t v);
int qlp_fifo_put_u32(qlp_fifo_t* fifo, uint32_t v);
int qlp_fifo_get_u32(qlp_fifo_t* fifo, uint32_t* v);
int qlp_fifo_put_s64(qlp_fifo_t* fifo, int64_t v);
int qlp_fifo_get_u64(qlp_fifo_t* fifo, uint64_t* v);
int qlp_fifo_put_f16x16(qlp_fifo_t* fifo, float v);
int qlp_fifo_get_f16x16(qlp_fifo_t* fifo, float* v);
int qlp_fifo_put_f22x42(qlp_fifo_t* fifo, double v);
int qlp_fifo_get_f22x42(qlp_fifo_t* fifo, double* v);

/* Fixed-point conversions; out of range or NaN gives the most negative integer. */
int32_t qlp_f16x16_from_float(float v);
float qlp_f16x16_to_float(int32_t v);
int64_t qlp_f22x42_from_double(double v);
double qlp_f22x42_to_double(int64_t v);

/* Field writers. */
int qlp_write_s32_field(qlp_fifo_t* fifo, int32_t v);
int qlp_write_u32_field(qlp_fifo_t* fifo, uint32_t v);
int qlp_write_f16x16_field(qlp_fifo_t* fifo, float v);
int qlp_write_f22x42_field(qlp_fifo_t* fifo, double v);
int qlp_write_string_field(qlp_fifo_t* fifo, const char* text);
int qlp_write_blob_field(qlp_fifo_t* fifo, const void* bytes, uint32_t n);
int qlp_write_u32_array_field(qlp_fifo_t* fifo, const uint32_t* values, uint32_t n);
int qlp_write_tree_header(qlp_fifo_t* fifo, uint32_t prolog);
int qlp_write_list_header(qlp_fifo_t* fifo, uint32_t element_count, uint32_t element_type);
int qlp_write_pair(qlp_fifo_t* fifo, const qlp_pair_t* pair);
int qlp_write_p3d(qlp_fifo_t* fifo, const qlp_p3d_t* p3d);

/* Field readers; a tag other than the expected one fails the read. */
int qlp_read_field_header(qlp_fifo_t* fifo, uint8_t expected_tag, uint32_t* length);
int qlp_read_s32_field(qlp_fifo_t* fifo, int32_t* v);
int qlp_read_u32_field(qlp_fifo_t* fifo, uint32_t* v);
int qlp_read_f16x16_field(qlp_fifo_t* fifo, float* v);
int qlp_read_f22x42_field(qlp_fifo_t* fifo, double* v);
int qlp_read_s64_field(qlp_fifo_t* fifo, int64_t* v);
int qlp_read_u64_field(qlp_fifo_t* fifo, uint64_t* v);
int qlp_read_string_field(qlp_fifo_t* fifo, const char** text);
int qlp_read_blob_field(qlp_fifo_t* fifo, const uint8_t** bytes, uint32_t* n);
int qlp_read_f16x16_array_field(qlp_fifo_t* fifo, float* values, uint32_t* n, uint32_t capacity);
int qlp_read_string_array_field(qlp_fifo_t* fifo, const char** texts, uint32_t* n, uint32_t capacity);
int qlp_read_tree_header(qlp_fifo_t* fifo, uint32_t* prolog);

int qlp_peek_field(const qlp_fifo_t* fifo, qlp_field_desc_t* desc);
int qlp_skip_field(qlp_fifo_t* fifo);
int qlp_expect_tree(qlp_fifo_t* fifo, uint32_t prolog);

/* Tree readers. */
int qlp_read_list_header(qlp_fifo_t* fifo, uint32_t* element_count, uint32_t* element_type);
int qlp_read_pair(qlp_fifo_t* fifo, qlp_pair_t* pair);
int qlp_read_p2d(qlp_fifo_t* fifo, qlp_p2d_t* p2d);
int qlp_read_p3d(qlp_fifo_t* fifo, qlp_p3d_t* p3d);
int qlp_read_p3f(qlp_fifo_t* fifo, qlp_p3f_t* p3f);
int qlp_read_stream_type(qlp_fifo_t* fifo, qlp_sttype_t* st);
int qlp_read_stream_type_column(qlp_fifo_t* fifo, qlp_sttype_column_t* stc);
int qlp_read_extension(qlp_fifo_t* fifo, qlp_extension_t* ext);
int qlp_read_kvp(qlp_fifo_t* fifo, qlp_kvp_t* kvp);
int qlp_read_config_key(qlp_fifo_t* fifo, qlp_config_key_t* key);
int qlp_skip_config_key(qlp_fifo_t* fifo);
int qlp_read_led_conf(qlp_fifo_t* fifo, qlp_led_conf_t* led);
int qlp_read_region(qlp_fifo_t* fifo, qlp_region_t* region);
int qlp_read_stream_columns_header(qlp_fifo_t* fifo, uint32_t* column_count);
int qlp_read_stream_column_header(qlp_fifo_t* fifo, uint32_t* column_id);

#ifdef __cplusplus
}
#endif

#endif
