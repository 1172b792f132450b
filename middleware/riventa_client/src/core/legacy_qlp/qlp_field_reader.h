// Field and tree readers over one FIFO. The C functions of qlp_fields.h use
// them without a sink; the parser passes one so that a tag mismatch anywhere
// inside a packet reaches its log hook.
#ifndef QLP_FIELD_READER_H
#define QLP_FIELD_READER_H

#include "qlp_fields.h"

namespace qlp {

struct TagMismatchSink {
  void (*report)(void* context, uint8_t expected_tag, uint8_t received_tag);
  void* context;
};

class FieldReader {
 public:
  explicit FieldReader(qlp_fifo_t* fifo, const TagMismatchSink* sink = nullptr) : fifo_(fifo), sink_(sink) {}

  qlp_fifo_t* fifo() const { return fifo_; }

  int header(uint8_t expected_tag, uint32_t* length);
  int s32(int32_t* v);
  int u32(uint32_t* v);
  int f16x16(float* v);
  int f22x42(double* v);
  int s64(int64_t* v);
  int u64(uint64_t* v);
  int string(const char** text);
  int blob(const uint8_t** bytes, uint32_t* n);
  int f16x16_array(float* values, uint32_t* n, uint32_t capacity);
  int string_array(const char** texts, uint32_t* n, uint32_t capacity);
  int tree_header(uint32_t* prolog);
  int expect_tree(uint32_t prolog);
  int skip_field() { return skip_field(1); }

  int list_header(uint32_t* element_count, uint32_t* element_type);
  int pair(qlp_pair_t* out);
  int p2d(qlp_p2d_t* out);
  int p3d(qlp_p3d_t* out);
  int p3f(qlp_p3f_t* out);
  int stream_type(qlp_sttype_t* out);
  int stream_type_column(qlp_sttype_column_t* out);
  int extension(qlp_extension_t* out);
  int kvp(qlp_kvp_t* out);
  int config_key(qlp_config_key_t* out);
  int skip_config_key() { return skip_config_key(1); }
  int led_conf(qlp_led_conf_t* out);
  int region(qlp_region_t* out);
  int stream_columns_header(uint32_t* column_count);
  int stream_column_header(uint32_t* column_id);

 private:
  int fixed_header(uint8_t tag, uint32_t length);
  int text_in_place(const char** text);
  int skip_field(int depth);
  int skip_config_key(int depth);
  int tree_with_id(uint16_t tree_id, uint16_t* child_count);

  qlp_fifo_t* fifo_;
  const TagMismatchSink* sink_;
};

}  // namespace qlp

#endif
