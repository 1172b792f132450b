/* The QLP parser: cuts packets out of received bytes and decodes each into a
 * package of columns. It lives in caller memory; decoded values stay valid
 * until the next qlp_parser_next_package. */
#ifndef QLP_PARSER_H
#define QLP_PARSER_H

#include "qlp_packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory the tracker gives its parser: the parser record, one column and
 * QLP_PARSER_MIN_STREAM_COLUMNS stream columns fit in it. */
#define QLP_PARSER_MIN_STREAM_COLUMNS 64u
#define QLP_PARSER_SIZE 36000u
/* Alignment the parser memory needs. */
#define QLP_PARSER_ALIGNMENT 8u
/* Smallest caller memory of a tracker object that holds a parser of
 * QLP_PARSER_SIZE bytes (the rest of the object needs 23904 bytes). */
#define QLP_TRACKER_MIN_SIZE 59904u

#define QLP_COLUMN_VALUE_SIZE 512u
#define QLP_MAX_ARRAY_VALUES 10u
#define QLP_RESPONSE_MAX_COLUMNS 8u

typedef enum qlp_error_t {
  QLP_ERROR_NO_ERROR = 0,
  QLP_ERROR_NEED_MORE_DATA = 1,
  QLP_ERROR_INTERNAL = 2,
  QLP_ERROR_BUFFER_TOO_SMALL = 3,
  QLP_ERROR_INVALID_DATA = 5,
  QLP_ERROR_INVALID_PARAMETER = 6,
  QLP_ERROR_DEVICE_0402 = 7,
  QLP_ERROR_DEVICE_040A = 8,
  QLP_ERROR_DEVICE_0500 = 9,
  QLP_ERROR_DEVICE_0501 = 10,
  QLP_ERROR_DEVICE_0407 = 11,
  QLP_ERROR_DEVICE_0503 = 12,
  QLP_ERROR_DEVICE_0504 = 13,
  QLP_ERROR_DEVICE_0505 = 14,
  QLP_ERROR_DEVICE_0506 = 15,
  QLP_ERROR_DEVICE_0507 = 16,
  QLP_ERROR_DEVICE_0508 = 17,
  QLP_ERROR_DEVICE_0509 = 18,
  QLP_ERROR_DEVICE_0510 = 19,
  QLP_ERROR_DEVICE_0515 = 20,
  QLP_ERROR_DEVICE_0516 = 21,
  /* The byte stream lost its packet boundaries; nothing more is parsed
   * until the parser is created again. */
  QLP_ERROR_OUT_OF_STEP = 22
} qlp_error_t;

typedef enum qlp_package_type_t {
  QLP_PACKAGE_TYPE_REQUEST = 1,
  QLP_PACKAGE_TYPE_RESPONSE = 2,
  QLP_PACKAGE_TYPE_STREAM = 3,
  QLP_PACKAGE_TYPE_L = 4,
  QLP_PACKAGE_TYPE_C = 5,
  QLP_PACKAGE_TYPE_NOTIFICATION = 6
} qlp_package_type_t;

typedef enum qlp_value_type_t {
  QLP_VALUE_NONE = 0,
  QLP_VALUE_U32 = 1,
  QLP_VALUE_S32 = 2,
  QLP_VALUE_U64 = 3,
  QLP_VALUE_S64 = 4,
  QLP_VALUE_FLOAT = 5,
  QLP_VALUE_FLOAT_ARRAY = 6,
  QLP_VALUE_STRING = 7,
  QLP_VALUE_STRING_ARRAY = 8,
  QLP_VALUE_POINT2 = 9,
  QLP_VALUE_POINT3 = 10,
  QLP_VALUE_POINT2_ARRAY = 11,
  QLP_VALUE_POINT3_ARRAY = 12,
  QLP_VALUE_BLOB = 13,
  QLP_VALUE_STREAM_TYPES = 14,
  QLP_VALUE_STREAM_TYPE_COLUMNS = 15,
  QLP_VALUE_STREAM_COLUMNS = 16,
  QLP_VALUE_CONFIG_KEY = 18,
  QLP_VALUE_EXTENSIONS = 20,
  QLP_VALUE_KVP_RECORDS = 21,
  QLP_VALUE_KVP_LIST = 22,
  QLP_VALUE_PAIR = 23,
  QLP_VALUE_PAIR_LIST = 24,
  QLP_VALUE_LED_CONF_LIST = 25,
  QLP_VALUE_REGION_LIST = 26
} qlp_value_type_t;

/* Stream ids and the subscription codes the device knows them by. */
typedef enum qlp_stream_id_t {
  QLP_STREAM_NONE = 0,
  QLP_STREAM_GAZE = 1,
  QLP_STREAM_IMAGE = 2,
  QLP_STREAM_CLEAN_IR_IMAGE = 3,
  QLP_STREAM_4 = 4,
  QLP_STREAM_USER_PRESENCE = 5,
  QLP_STREAM_WEARABLE = 6,
  QLP_STREAM_7 = 7,
  QLP_STREAM_CUSTOM = 8,
  QLP_STREAM_DIAGNOSTICS_IMAGE = 9,
  QLP_STREAM_DIGITAL_SYNCPORT = 10,
  QLP_STREAM_IMAGE_COLLECTION = 11
} qlp_stream_id_t;

/* Records placed in the column memory by the list value types. */
typedef struct qlp_stream_type_record_t {
  uint32_t stream_id;
  uint32_t value_4;
  char name[64];
  char description[64];
} qlp_stream_type_record_t;

typedef struct qlp_stream_type_column_record_t {
  uint32_t value_1;
  uint32_t value_4;
  uint32_t value_5;
  char name[64];
  char description[64];
} qlp_stream_type_column_record_t;

typedef struct qlp_extension_record_t {
  uint32_t value_1;
  uint32_t value_2;
  char name[64];
  uint32_t value_4;
} qlp_extension_record_t;

#define QLP_KVP_VALUE_SIZE 120u

typedef struct qlp_kvp_record_t {
  uint32_t key;
  char value[QLP_KVP_VALUE_SIZE];
} qlp_kvp_record_t;

struct qlp_stream_column_t;

/* The 512-byte value area of a column; which member holds depends on the
 * value type. The parser does not zero it. */
typedef union qlp_column_value_t {
  uint32_t u32;
  int32_t s32;
  uint64_t u64;
  int64_t s64;
  float f;
  struct {
    uint32_t count;
    float* values;
  } float_array;
  const char* string;
  struct {
    uint32_t count;
    const char** texts;
  } string_array;
  float point2[2];
  float point3[3];
  struct {
    uint64_t size;
    const uint8_t* data;
  } blob;
  struct {
    uint32_t count;
    qlp_stream_type_record_t* records;
  } stream_types;
  struct {
    uint32_t count;
    qlp_stream_type_column_record_t* records;
  } stream_type_columns;
  struct {
    uint32_t count;
    struct qlp_stream_column_t* columns;
  } stream_columns;
  struct {
    uint32_t count;
    qlp_extension_record_t* records;
  } extensions;
  struct {
    uint32_t count;
    qlp_kvp_record_t* records;
  } kvps;
  qlp_pair_t pair;
  struct {
    uint32_t count;
    qlp_pair_t* records;
  } pairs;
  struct {
    uint32_t count;
    qlp_led_conf_t* records;
  } led_confs;
  struct {
    uint32_t count;
    qlp_region_t* records;
  } regions;
  /* QLP_VALUE_CONFIG_KEY: a number, or a text terminated within the area. */
  qlp_config_key_value_t config_key;
  char config_text[QLP_COLUMN_VALUE_SIZE];
  uint8_t raw[QLP_COLUMN_VALUE_SIZE];
} qlp_column_value_t;

typedef struct qlp_column_t {
  uint32_t value_type; /* qlp_value_type_t */
  qlp_column_value_t value;
} qlp_column_t;

typedef struct qlp_stream_column_t {
  uint32_t column_id;
  qlp_column_t column;
} qlp_stream_column_t;

typedef struct qlp_package_t {
  uint32_t transaction_id;
  uint32_t type; /* qlp_package_type_t */
  uint32_t stream_id;
  uint32_t notification_id;
  uint32_t column_count;
  qlp_column_t* columns;
} qlp_package_t;

typedef struct qlp_response_layout_t {
  uint32_t column_count;
  uint32_t column_ids[QLP_RESPONSE_MAX_COLUMNS];
  uint32_t value_types[QLP_RESPONSE_MAX_COLUMNS];
} qlp_response_layout_t;

typedef void (*qlp_log_hook_t)(void* context, uint32_t level, const char* text);

typedef struct qlp_parser_t {
  qlp_packet_reader_t ipq;
  uint8_t* column_memory;
  uint64_t column_memory_size;
  uint32_t data_pending;
  uint32_t package_held;
  qlp_log_hook_t log_hook;
  void* log_context;
} qlp_parser_t;

/* memory must be aligned to QLP_PARSER_ALIGNMENT. Both allocator hooks or
 * neither; a single one is ignored. */
qlp_error_t qlp_parser_create(qlp_parser_t** parser, void* memory, size_t size, qlp_log_hook_t log_hook,
                              void* log_context, qlp_allocate_hook_t allocate, qlp_free_hook_t free,
                              void* hook_context);
qlp_error_t qlp_parser_reset(qlp_parser_t* parser);
/* The bytes must stay valid until qlp_parser_next_package has returned 1. */
qlp_error_t qlp_parser_add_data(qlp_parser_t* parser, const void* bytes, size_t count);
qlp_error_t qlp_parser_next_package(qlp_parser_t* parser, qlp_package_t* package);

void qlp_response_layout(uint32_t code, qlp_response_layout_t* layout);
qlp_error_t qlp_parse_response(qlp_parser_t* parser, qlp_package_t* package);
qlp_error_t qlp_parse_subscription(qlp_parser_t* parser, uint32_t subscription_code, qlp_package_t* package);
qlp_error_t qlp_parse_notification(qlp_parser_t* parser, qlp_package_t* package);

uint32_t qlp_subscription_code(uint32_t stream_id);
uint32_t qlp_stream_id_from_code(uint32_t code);
qlp_error_t qlp_error_from_device(uint32_t error_word);

/* Delivers texts of 1 to 255 characters to the hook; nothing without one. */
void qlp_log_printf(qlp_log_hook_t hook, void* context, uint32_t level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

/* Copies at most capacity - 1 characters and always terminates. */
void qlp_copy_text(char* destination, const char* source, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
