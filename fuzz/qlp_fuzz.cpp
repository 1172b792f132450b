// Legacy tracker bytes: the packet reader and its field readers driven by
// the input, and the parser cutting packages out of pieces as a transport
// delivers them, every decoded value read back whole.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_support/fuzz_support.h"
#include "qlp_parser.h"

namespace {

using fuzz::touch;

// Reads every value a column claims to hold, as the tracker's consumers do.
void touch_column(const qlp_column_t& column, int depth) {
  // value_type decides which member is read; the others mean nothing for this column.
  const qlp_column_value_t& v = column.value;
  switch (column.value_type) {
    case QLP_VALUE_FLOAT_ARRAY:
      // touch counts bytes, so the number of values is multiplied by the size of one. The record
      // lists below do the same.
      touch(v.float_array.values, sizeof(float) * v.float_array.count);
      break;
    case QLP_VALUE_STRING:
      touch(v.string);
      break;
    case QLP_VALUE_STRING_ARRAY:
      // Each text is a block of its own, so the texts are walked one by one.
      for (uint32_t i = 0; i < v.string_array.count; ++i) touch(v.string_array.texts[i]);
      break;
    case QLP_VALUE_BLOB:
      touch(v.blob.data, v.blob.size);
      break;
    case QLP_VALUE_STREAM_TYPES:
      for (uint32_t i = 0; i < v.stream_types.count; ++i) {
        touch(v.stream_types.records[i].name);
        touch(v.stream_types.records[i].description);
      }
      break;
    case QLP_VALUE_STREAM_TYPE_COLUMNS:
      for (uint32_t i = 0; i < v.stream_type_columns.count; ++i) touch(v.stream_type_columns.records[i].name);
      break;
    case QLP_VALUE_STREAM_COLUMNS:
      // Columns of a package start at depth 0 and each level adds one. Reaching depth 5 here
      // aborts, which turns runaway nesting into a reported crash instead of an exhausted stack.
      if (depth > 4) abort();  // stream columns never nest
      for (uint32_t i = 0; i < v.stream_columns.count; ++i) touch_column(v.stream_columns.columns[i].column, depth + 1);
      break;
    case QLP_VALUE_CONFIG_KEY:
      touch(v.raw, sizeof(v.raw));
      break;
    case QLP_VALUE_EXTENSIONS:
      for (uint32_t i = 0; i < v.extensions.count; ++i) touch(v.extensions.records[i].name);
      break;
    case QLP_VALUE_KVP_RECORDS:
    case QLP_VALUE_KVP_LIST:
      for (uint32_t i = 0; i < v.kvps.count; ++i) touch(v.kvps.records[i].value);
      break;
    case QLP_VALUE_PAIR_LIST:
      touch(v.pairs.records, sizeof(qlp_pair_t) * v.pairs.count);
      break;
    case QLP_VALUE_LED_CONF_LIST:
      touch(v.led_confs.records, sizeof(qlp_led_conf_t) * v.led_confs.count);
      break;
    case QLP_VALUE_REGION_LIST:
      touch(v.regions.records, sizeof(qlp_region_t) * v.regions.count);
      break;
    // For the remaining types nothing further is read.
    default:
      break;
  }
}

void run_parser(fuzz::Input& input) {
  // Static and reused, but the parser is created anew for each input, so an input starts with a
  // fresh parser.
  alignas(QLP_PARSER_ALIGNMENT) static uint8_t memory[QLP_PARSER_SIZE];
  qlp_parser_t* parser = nullptr;
  if (qlp_parser_create(&parser, memory, sizeof(memory), nullptr, nullptr, nullptr, nullptr, nullptr) !=
      QLP_ERROR_NO_ERROR) {
    // Memory size and alignment are fixed here, so a failure can't come from the input and is
    // reported as a crash.
    abort();
  }
  while (!input.empty()) {
    // The parser keeps pointing at the bytes until it asks for more.
    const std::vector<uint8_t> piece = input.piece(8192);
    // A zero length in the input gives an empty piece. Its length bytes are already used up, so
    // the loop still moves on.
    if (piece.empty()) continue;
    if (qlp_parser_add_data(parser, piece.data(), piece.size()) != QLP_ERROR_NO_ERROR) abort();
    for (int budget = 0; budget < 4096; ++budget) {
      qlp_package_t package;
      memset(&package, 0, sizeof(package));
      const qlp_error_t result = qlp_parser_next_package(parser, &package);
      if (result == QLP_ERROR_NEED_MORE_DATA) break;
      // A damaged package doesn't end the piece: the parser is asked again, and the budget bounds
      // how often.
      if (result != QLP_ERROR_NO_ERROR) continue;
      // The columns are read before the next call to the parser, while the piece they may point
      // into is still alive.
      for (uint32_t i = 0; i < package.column_count; ++i) touch_column(package.columns[i], 0);
    }
  }
  qlp_parser_reset(parser);
}

void run_reader(fuzz::Input& input) {
  static qlp_packet_reader_t reader;
  // The first byte raises the limit in steps of 16, from the minimum up to 4080 above it: a byte
  // of 2 adds 32.
  qlp_packet_reader_init(&reader, QLP_PAYLOAD_LIMIT_MIN + input.byte() * 16u);
  const std::vector<uint8_t> script = input.piece(64);
  size_t next = 0;
  while (!input.empty()) {
    // Stays alive through the step loop, which ends when the reader asks for new input or the
    // budget is spent.
    const std::vector<uint8_t> piece = input.piece(4096);
    qlp_packet_reader_set_input(&reader, piece.data(), static_cast<uint32_t>(piece.size()));
    for (int budget = 0; budget < 4096; ++budget) {
      const int step = qlp_packet_reader_step(&reader);
      if (step == QLP_STEP_NEED_INPUT) break;
      if (step != QLP_STEP_PACKET) continue;
      // Field reads in the order the script names, then skips to the end.
      for (int field = 0; field < 64; ++field) {
        // The position runs on from packet to packet and wraps at the end of the script, so a
        // short script gives later packets a different starting operation. An empty script only
        // skips fields.
        const uint8_t op = script.empty() ? 0 : script[next++ % script.size()];
        int r = -1;
        switch (op % 10) {
          case 0:
            r = qlp_packet_read_skip_field(&reader);
            break;
          case 1: {
            uint32_t v;
            r = qlp_packet_read_u32_field(&reader, &v);
            break;
          }
          case 2: {
            int64_t v;
            r = qlp_packet_read_s64_field(&reader, &v);
            break;
          }
          case 3: {
            const char* t;
            r = qlp_packet_read_string_field(&reader, &t);
            // The output is read only after a result of 0, since a failed read may leave it unset.
            if (r == 0) touch(t);
            break;
          }
          case 4: {
            const uint8_t* b;
            uint32_t n;
            r = qlp_packet_read_blob_field(&reader, &b, &n);
            if (r == 0) touch(b, n);
            break;
          }
          case 5: {
            float v[QLP_MAX_ARRAY_VALUES];
            uint32_t n;
            // The capacity passed is that of the local array, which the reader needs to know where
            // to stop.
            r = qlp_packet_read_f16x16_array_field(&reader, v, &n, QLP_MAX_ARRAY_VALUES);
            break;
          }
          case 6: {
            const char* t[QLP_MAX_ARRAY_VALUES];
            uint32_t n;
            r = qlp_packet_read_string_array_field(&reader, t, &n, QLP_MAX_ARRAY_VALUES);
            if (r == 0)
              for (uint32_t i = 0; i < n; ++i) touch(t[i]);
            break;
          }
          case 7: {
            uint32_t c, t;
            r = qlp_packet_read_list_header(&reader, &c, &t);
            break;
          }
          case 8: {
            qlp_p3d_t p;
            r = qlp_packet_read_p3d(&reader, &p);
            break;
          }
          default: {
            qlp_kvp_t kvp;
            r = qlp_packet_read_kvp(&reader, &kvp);
            break;
          }
        }
        // A nonzero result ends the field reads for this packet, be it the end of the fields or a
        // read that didn't fit; 64 reads are the limit either way.
        if (r != 0) break;
      }
      // Comes after the field reads, because strings and blobs handed out above may point into the
      // payload.
      qlp_packet_reader_release_payload(&reader);
    }
  }
  // Covers an input that stops in the middle of a packet, where the loop left without a release.
  qlp_packet_reader_release_payload(&reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  // The parity of the first byte picks the target. An empty input reads as 0 and runs the parser
  // with no data.
  if (input.byte() % 2 == 0) {
    run_parser(input);
  } else {
    run_reader(input);
  }
  return 0;
}
