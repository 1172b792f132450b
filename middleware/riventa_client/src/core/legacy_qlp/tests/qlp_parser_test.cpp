/*
 * Tests the qlp parser from raw bytes to decoded packages. Builders at the top produce sample
 * packets; the fixture adds them with qlp_parser_add_data and takes results out with
 * qlp_parser_next_package until it reports QLP_ERROR_NEED_MORE_DATA, and just then may new input
 * be added. Decoded packages can point into memory that the parser owns, so tests look at a
 * package before asking for the next one. Text forms made by describe let whole runs be compared
 * and make the garbled-input test touch the decoded values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qlp.h"
#include "qlp_test_bytes.h"
#include "testsupport/failing_allocator.h"

using qlp_test::Bytes;
using qlp_test::notification;
using qlp_test::packet;
using qlp_test::response;
using qlp_test::stream;
using testsupport::FailingAllocator;

namespace {

// ---- golden packets, written from what a legacy tracker sends ----

Bytes hello_reply() { return response(1, QLP_OP_HELLO, Bytes().u32f(0x10008)); }

Bytes realm_info_reply() { return response(2, QLP_OP_GET_REALM_INFO, Bytes().u32f(1).u32f(5).u32f(0)); }

// Gives 16 different bytes, 0xC0 to 0xCF, so that a shifted or shortened copy of the blob cannot
// compare equal.
std::vector<uint8_t> challenge_bytes() {
  std::vector<uint8_t> c(16);
  for (int i = 0; i < 16; ++i) c[i] = static_cast<uint8_t>(0xC0 + i);
  return c;
}

Bytes realm_challenge() { return response(3, QLP_OP_OPEN_REALM, Bytes().u32f(5).u32f(1).blob(challenge_bytes())); }

// The third text is empty on purpose: it has to arrive as an empty string that still takes its
// place among the four columns.
Bytes device_info_reply() {
  return response(4, QLP_OP_GET_DEVICE_INFO, Bytes().str("SN-0042").str("model-x").str("").str("fw 1.2.3"));
}

// Gaze column ids grouped by the value type they carry. The packet builder and the gaze test both
// walk these tables, so an id moved to another table changes what is sent and what is expected
// together. They hold 8, 3, 2 and 8 ids.
const uint32_t kGazePoint3[] = {2, 3, 4, 8, 9, 10, 23, 24};
const uint32_t kGazePoint2[] = {5, 11, 28};
const uint32_t kGazeFloat[] = {6, 12};
const uint32_t kGazeU32[] = {7, 13, 14, 17, 20, 21, 22, 27};

// Derives the values from the column id, which lets the test recompute them and notice swapped
// columns: id 8 carries the point (8, 8.5, -8), id 5 the point (1.25, 0.5) and id 7 the number 70.
Bytes gaze_packet() {
  Bytes cols;
  // Counts the columns while they are written, because the tree header in front of them needs the
  // total, which comes to 22.
  uint16_t n = 0;
  cols.column(1).s64f(1234567890123ll), ++n;
  for (uint32_t id : kGazePoint3) cols.column(id).p3d(id, id + 0.5, -static_cast<double>(id)), ++n;
  for (uint32_t id : kGazePoint2) cols.column(id).p2d(id * 0.25, 0.5), ++n;
  for (uint32_t id : kGazeFloat) cols.column(id).f16f(id + 0.5f), ++n;
  for (uint32_t id : kGazeU32) cols.column(id).u32f(id * 10), ++n;
  return stream(1280, Bytes().tree(3000, n).add(cols));
}

Bytes presence_packet() { return stream(1284, Bytes().tree(3000, 2).column(1).s64f(-5).column(2).s32f(1)); }

// The coordinates are sums of powers of two, so they survive the change from double to float
// exactly and can be compared for equality.
Bytes display_area_notification() {
  return notification(1450, Bytes().p3d(-0.25, 0.5, 0).p3d(0.25, 0.5, 0).p3d(-0.25, 0.0, 0.125));
}

Bytes faults_notification() { return notification(3200, Bytes().str("camera fault")); }

// Nests lists inside stream columns. The counts given to list() and tree() are written by hand and
// have to match what follows: 2 regions of nine values, 3 records of four values, and 5 columns in
// all.
Bytes image_collection_packet() {
  Bytes regions = Bytes().list(2, 13000);
  for (uint32_t i = 0; i < 2; ++i) {
    regions.tree(13000, 9).u32f(i).f16f(0.5f).f16f(-0.5f).u32f(4).u32f(5).u32f(6).u32f(7).u32f(8).u32f(9);
  }
  Bytes leds = Bytes().list(3, 12000);
  for (uint32_t i = 0; i < 3; ++i) leds.tree(12000, 4).u32f(i).u32f(2).u32f(3).f16f(1.25f);
  return stream(1288, Bytes()
                          .tree(3000, 5)
                          .column(1)
                          .s64f(99)
                          .column(2)
                          .u32f(640)
                          .column(8)
                          .add(regions)
                          .column(14)
                          .add(leds)
                          .column(15)
                          .blob({1, 2, 3, 4}));
}

// Collects twelve packets that cover responses, streams, notifications, a device error and an
// allocated payload. Each has to yield exactly one result from the parser, since the byte-by-byte
// test compares the number of results with the size of this vector.
std::vector<Bytes> golden_packets() {
  std::vector<Bytes> all = {
      hello_reply(),     realm_info_reply(),          realm_challenge(),     device_info_reply(),      gaze_packet(),
      presence_packet(), display_area_notification(), faults_notification(), image_collection_packet()};
  all.push_back(
      response(5, QLP_OP_GET_PROPERTIES, Bytes().tree(10000, 2).u32f(1).str("a").tree(10000, 2).u32f(2).str("b")));
  // A failure word in the header with no payload, so the list also covers a packet that ends in an
  // error.
  all.push_back(packet('R', 6, QLP_OP_SUBSCRIBE, 0x20000516, Bytes(), false));
  // 3000 bytes are too many for the inline payload storage, which brings the allocator hooks into
  // play.
  std::vector<uint8_t> image(3000, 0x5A);
  all.push_back(stream(
      1281,
      Bytes().tree(3000, 5).column(1).s64f(1).column(2).u32f(8).column(3).u32f(60).column(4).u32f(50).column(5).blob(
          image)));
  return all;
}

// ---- fixture ----

class QlpParser : public ::testing::Test {
 protected:
  // Each test starts with a parser of the regular size; a test that needs another size calls
  // create again.
  void SetUp() override { create(QLP_PARSER_SIZE); }
  void TearDown() override { qlp_parser_reset(parser_); }

  // Builds a parser inside memory_, replacing the earlier one. The old parser is reset first,
  // while its memory is still intact, because assign overwrites the bytes it lives in. Rounding up
  // to whole 64-bit words keeps the start aligned, but the parser is told the exact size. Logs and
  // allocator counts carry on across calls.
  void create(size_t size) {
    if (parser_) qlp_parser_reset(parser_);
    memory_.assign((size + 7) / 8, 0);
    parser_ = nullptr;
    ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_create(&parser_, memory_.data(), size, log_hook, this,
                                                    FailingAllocator::allocate, FailingAllocator::release, &alloc_));
  }

  // The parser hands back the context given at creation, which is the fixture. The text is stored
  // as a std::string, so the log entry does not depend on the caller's buffer.
  static void log_hook(void* context, uint32_t level, const char* text) {
    static_cast<QlpParser*>(context)->logs_.emplace_back(level, text);
  }

  // Throws away whatever is left of the last input, errors included, since add_data refuses new
  // data while some is pending. The guard turns a parser that makes no progress into a failing
  // test instead of an endless loop.
  void drain() {
    qlp_package_t scratch;
    for (int guard = 0; parser_->data_pending && guard < 100000; ++guard) {
      if (qlp_parser_next_package(parser_, &scratch) == QLP_ERROR_NEED_MORE_DATA) break;
    }
  }

  // Adds one input and returns the result of the first package out of it.
  qlp_error_t first(const Bytes& input) {
    // Has to come before input_ is overwritten, as the parser may still be reading from it.
    drain();
    // Keeps a copy, so callers can pass temporaries and still ask for further packages out of the
    // same input.
    input_ = input;
    EXPECT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_add_data(parser_, input_.data(), input_.size()));
    return qlp_parser_next_package(parser_, &package_);
  }

  qlp_column_t& column(uint32_t i) { return package_.columns[i]; }
  // Takes for granted that the package is a stream, whose single outer column holds the stream
  // columns; value_type is not looked at here.
  qlp_stream_column_t* stream_columns() { return package_.columns[0].value.stream_columns.columns; }
  // Finds a stream column by id and returns null when it is absent. With repeated ids the first
  // one wins, so tests that send the same id many times index the array directly.
  qlp_stream_column_t* stream_column(uint32_t id) {
    for (uint32_t i = 0; i < package_.columns[0].value.stream_columns.count; ++i) {
      if (stream_columns()[i].column_id == id) return &stream_columns()[i];
    }
    return nullptr;
  }

  // Storage of the parser. 64-bit elements give it the alignment that qlp_parser_create asks for.
  std::vector<uint64_t> memory_;
  qlp_parser_t* parser_ = nullptr;
  // Outlives every parser made in the test, so its live() count tells whether payloads from all of
  // them were given back.
  FailingAllocator alloc_;
  std::vector<std::pair<uint32_t, std::string>> logs_;
  // Bytes of the current input, which must stay unchanged until the parser has asked for more
  // data.
  Bytes input_;
  qlp_package_t package_{};
};

// A text form of a package that reads every value it points to.
std::string describe_value(const qlp_column_t& c) {
  std::ostringstream o;
  const qlp_column_value_t& v = c.value;
  o << c.value_type << ':';
  switch (c.value_type) {
    case QLP_VALUE_U32:
      o << v.u32;
      break;
    case QLP_VALUE_S32:
      o << v.s32;
      break;
    case QLP_VALUE_U64:
      o << v.u64;
      break;
    case QLP_VALUE_S64:
      o << v.s64;
      break;
    case QLP_VALUE_FLOAT:
      o << v.f;
      break;
    case QLP_VALUE_FLOAT_ARRAY:
      for (uint32_t i = 0; i < v.float_array.count; ++i) o << v.float_array.values[i] << ',';
      break;
    case QLP_VALUE_STRING:
      o << (v.string ? v.string : "(null)");
      break;
    case QLP_VALUE_STRING_ARRAY:
      for (uint32_t i = 0; i < v.string_array.count; ++i) o << v.string_array.texts[i] << ',';
      break;
    case QLP_VALUE_POINT2:
      o << v.point2[0] << ',' << v.point2[1];
      break;
    case QLP_VALUE_POINT3:
      o << v.point3[0] << ',' << v.point3[1] << ',' << v.point3[2];
      break;
    // Folds all bytes into one number, which reads the blob to its end and keeps the text short.
    // The order counts: {1, 2} gives 1 * 31 + 2 = 33 and prints as "2#33".
    case QLP_VALUE_BLOB: {
      unsigned sum = 0;
      for (uint64_t i = 0; i < v.blob.size; ++i) sum = sum * 31 + v.blob.data[i];
      o << v.blob.size << '#' << sum;
      break;
    }
    case QLP_VALUE_STREAM_TYPES:
      for (uint32_t i = 0; i < v.stream_types.count; ++i) o << v.stream_types.records[i].name << ',';
      break;
    case QLP_VALUE_KVP_RECORDS:
    case QLP_VALUE_KVP_LIST:
      for (uint32_t i = 0; i < v.kvps.count; ++i) o << v.kvps.records[i].key << '=' << v.kvps.records[i].value << ',';
      break;
    case QLP_VALUE_STREAM_COLUMNS:
      for (uint32_t i = 0; i < v.stream_columns.count; ++i) {
        // Calls itself for the inner column, so a difference inside a stream column shows up in
        // the text of the whole package.
        o << '[' << v.stream_columns.columns[i].column_id << ' ' << describe_value(v.stream_columns.columns[i].column)
          << ']';
      }
      break;
    case QLP_VALUE_REGION_LIST:
      for (uint32_t i = 0; i < v.regions.count; ++i) o << v.regions.records[i].value_1 << ',';
      break;
    case QLP_VALUE_LED_CONF_LIST:
      for (uint32_t i = 0; i < v.led_confs.count; ++i) o << v.led_confs.records[i].value_4 << ',';
      break;
    // Value types without a case, QLP_VALUE_NONE among them, leave just their number and the
    // colon.
    default:
      break;
  }
  return o.str();
}

std::string describe(qlp_error_t e, const qlp_package_t& p) {
  std::ostringstream o;
  o << "e" << e;
  // After an error the columns are left alone, and the code by itself is the text.
  if (e != QLP_ERROR_NO_ERROR) return o.str();
  o << " t" << p.type << " x" << p.transaction_id << " s" << p.stream_id;
  if (p.type == QLP_PACKAGE_TYPE_NOTIFICATION) o << " n" << p.notification_id;
  o << " {";
  for (uint32_t i = 0; i < p.column_count; ++i) o << describe_value(p.columns[i]) << ';';
  return o.str() + "}";
}

// ---- creation and input ----

TEST_F(QlpParser, CreationChecksItsArguments) {
  qlp_parser_t* p;
  std::vector<uint64_t> m(QLP_PARSER_SIZE / 8);
  EXPECT_EQ(QLP_ERROR_INTERNAL,
            qlp_parser_create(nullptr, m.data(), QLP_PARSER_SIZE, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(QLP_ERROR_INTERNAL,
            qlp_parser_create(&p, nullptr, QLP_PARSER_SIZE, nullptr, nullptr, nullptr, nullptr, nullptr));
  // One byte less than the parser structure itself must be refused.
  EXPECT_EQ(QLP_ERROR_INTERNAL,
            qlp_parser_create(&p, m.data(), sizeof(qlp_parser_t) - 1, nullptr, nullptr, nullptr, nullptr, nullptr));
  // One byte past an aligned address, so the size is enough for the structure or not, but the
  // alignment is wrong in either case.
  EXPECT_EQ(QLP_ERROR_INTERNAL, qlp_parser_create(&p, reinterpret_cast<uint8_t*>(m.data()) + 1, 1000, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr));
  ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_create(&p, m.data(), QLP_PARSER_SIZE, nullptr, nullptr,
                                                  FailingAllocator::allocate, nullptr, nullptr));
  // The parser sits at the very start of the memory handed in; creation does not allocate a
  // structure of its own.
  EXPECT_EQ(static_cast<void*>(m.data()), static_cast<void*>(p));
  EXPECT_EQ(nullptr, p->ipq.allocate);  // a single hook is ignored
  EXPECT_EQ(QLP_PAYLOAD_LIMIT, p->ipq.payload_limit);
}

TEST_F(QlpParser, AddingWhilePendingIsRefused) {
  const Bytes a = hello_reply();
  ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_add_data(parser_, a.data(), a.size()));
  // The first input has not been touched yet, so a second one would replace it and is refused.
  EXPECT_EQ(QLP_ERROR_INTERNAL, qlp_parser_add_data(parser_, a.data(), a.size()));
  ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_next_package(parser_, &package_));
  // Taking the only package out does not yet end the pending state. It takes the call that returns
  // QLP_ERROR_NEED_MORE_DATA to do that, which is why callers must loop until they see it.
  EXPECT_EQ(QLP_ERROR_INTERNAL, qlp_parser_add_data(parser_, a.data(), a.size()));
  ASSERT_EQ(QLP_ERROR_NEED_MORE_DATA, qlp_parser_next_package(parser_, &package_));
  EXPECT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_add_data(parser_, a.data(), a.size()));
  EXPECT_EQ(QLP_ERROR_INTERNAL, qlp_parser_add_data(nullptr, a.data(), a.size()));
  EXPECT_EQ(QLP_ERROR_INTERNAL, qlp_parser_next_package(parser_, nullptr));
}

// ---- responses ----

TEST_F(QlpParser, HelloReply) {
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(hello_reply()));
  EXPECT_EQ(QLP_PACKAGE_TYPE_RESPONSE, package_.type);
  EXPECT_EQ(1u, package_.transaction_id);
  ASSERT_EQ(1u, package_.column_count);
  EXPECT_EQ(QLP_VALUE_U32, column(0).value_type);
  EXPECT_EQ(0x10008u, column(0).value.u32);
  EXPECT_TRUE(logs_.empty());
}

TEST_F(QlpParser, WrongFieldTagFailsAndIsLogged) {
  // HELLO expects a u32 field, tag 2, and gets an s32 field, tag 1. The number itself would fit,
  // but the tag decides.
  ASSERT_EQ(QLP_ERROR_INTERNAL, first(response(1, QLP_OP_HELLO, Bytes().s32f(0x10008))));
  ASSERT_EQ(1u, logs_.size());
  EXPECT_EQ(0u, logs_[0].first);
  EXPECT_EQ("Expected field type 2, but got 1", logs_[0].second);
}

TEST_F(QlpParser, EmptyPacketNeverReadsAnEarlierPayload) {
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(hello_reply()));
  // Nothing but a header, so the column that HELLO needs is missing. Reading on into the previous
  // payload would find a valid u32 there and wrongly succeed.
  EXPECT_EQ(QLP_ERROR_INTERNAL, first(packet('R', 2, QLP_OP_HELLO, 0, Bytes(), false)));
  // The same after an allocated payload that has been released meanwhile.
  std::vector<uint8_t> big(4000, 1);
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(response(3, QLP_OP_CALIBRATION_RETRIEVE, Bytes().blob(big))));
  EXPECT_EQ(QLP_ERROR_INTERNAL, first(packet('R', 4, QLP_OP_CALIBRATION_RETRIEVE, 0, Bytes(), false)));
  // The 4000-byte payload was allocated and has been returned by now, although the packet after it
  // failed.
  EXPECT_EQ(alloc_.live(), 0);
  // A code without columns decodes as an empty package.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(packet('R', 5, QLP_OP_CALIBRATION_START, 0, Bytes(), false)));
  EXPECT_EQ(0u, package_.column_count);
}

TEST_F(QlpParser, RealmInfoAndChallenge) {
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(realm_info_reply()));
  ASSERT_EQ(3u, package_.column_count);
  EXPECT_EQ(1u, column(0).value.u32);
  EXPECT_EQ(5u, column(1).value.u32);
  EXPECT_EQ(0u, column(2).value.u32);
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(realm_challenge()));
  ASSERT_EQ(3u, package_.column_count);
  EXPECT_EQ(5u, column(0).value.u32);
  ASSERT_EQ(QLP_VALUE_BLOB, column(2).value_type);
  ASSERT_EQ(16u, column(2).value.blob.size);
  // Compares the bytes and not the pointer, since the blob lies in memory of the parser.
  EXPECT_EQ(challenge_bytes(), std::vector<uint8_t>(column(2).value.blob.data, column(2).value.blob.data + 16));
}

TEST_F(QlpParser, DeviceInfoTexts) {
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(device_info_reply()));
  ASSERT_EQ(4u, package_.column_count);
  const char* expect[] = {"SN-0042", "model-x", "", "fw 1.2.3"};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(QLP_VALUE_STRING, column(i).value_type);
    EXPECT_STREQ(expect[i], column(i).value.string);
  }
}

TEST_F(QlpParser, DeviceErrorWordsAreMappedAndLogged) {
  // Several words share one error: 0x20000407, 0x20000502 and 0x20000511 to 0x20000514 all become
  // QLP_ERROR_DEVICE_0407. Words outside the known set, such as 0x20000517 or 1, end as
  // QLP_ERROR_INTERNAL.
  const struct {
    uint32_t word;
    qlp_error_t error;
  } cases[] = {
      {0x20000402, QLP_ERROR_DEVICE_0402}, {0x2000040A, QLP_ERROR_DEVICE_040A}, {0x20000500, QLP_ERROR_DEVICE_0500},
      {0x20000501, QLP_ERROR_DEVICE_0501}, {0x20000407, QLP_ERROR_DEVICE_0407}, {0x20000502, QLP_ERROR_DEVICE_0407},
      {0x20000511, QLP_ERROR_DEVICE_0407}, {0x20000512, QLP_ERROR_DEVICE_0407}, {0x20000513, QLP_ERROR_DEVICE_0407},
      {0x20000514, QLP_ERROR_DEVICE_0407}, {0x20000503, QLP_ERROR_DEVICE_0503}, {0x20000504, QLP_ERROR_DEVICE_0504},
      {0x20000505, QLP_ERROR_DEVICE_0505}, {0x20000506, QLP_ERROR_DEVICE_0506}, {0x20000507, QLP_ERROR_DEVICE_0507},
      {0x20000508, QLP_ERROR_DEVICE_0508}, {0x20000509, QLP_ERROR_DEVICE_0509}, {0x20000510, QLP_ERROR_DEVICE_0510},
      {0x20000515, QLP_ERROR_DEVICE_0515}, {0x20000516, QLP_ERROR_DEVICE_0516}, {0x20000517, QLP_ERROR_INTERNAL},
      {0x00000001, QLP_ERROR_INTERNAL},
  };
  // Goes up with every case, so an id left over from the previous package cannot pass the check
  // below.
  uint32_t txid = 100;
  for (const auto& c : cases) {
    logs_.clear();
    ASSERT_EQ(c.error, first(packet('R', ++txid, QLP_OP_SUBSCRIBE, c.word, Bytes(), false))) << std::hex << c.word;
    // The waiting transaction can still be matched to its failure.
    EXPECT_EQ(txid, package_.transaction_id);
    EXPECT_EQ(QLP_PACKAGE_TYPE_RESPONSE, package_.type);
    ASSERT_EQ(1u, logs_.size());
    char word[16];
    // Pads to eight digits as the log does, so 1 becomes 00000001.
    std::snprintf(word, sizeof word, "%08x", c.word);
    const std::string& line = logs_[0].second;
    const std::string tail =
        std::string("): error \"QLP protocol error\" (") + word + ") in function \"parse_message\"";
    // The log line starts with "qlp_parser.cpp(", which is 15 characters, then a number and a
    // closing bracket. The number is only checked to be digits, so that edits to the parser source
    // do not break this test; the rest has to match exactly.
    const size_t close = line.find(')');
    EXPECT_EQ(0u, line.find("qlp_parser.cpp(")) << line;
    // A bracket at position 15 would mean that there is no number at all.
    EXPECT_GT(close, 15u) << line;
    EXPECT_EQ(std::string::npos, line.substr(15, close - 15).find_first_not_of("0123456789")) << line;
    EXPECT_EQ(tail, line.substr(close)) << line;
  }
  EXPECT_EQ(QLP_ERROR_NO_ERROR, qlp_error_from_device(0));
}

TEST_F(QlpParser, PropertiesAsKeyValueRecords) {
  const std::string long_value(200, 'v');
  // These records come one after another without a list header, so the end of the payload is what
  // ends the list.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(response(5, QLP_OP_GET_PROPERTIES,
                                               Bytes()
                                                   .tree(10000, 2)
                                                   .u32f(1)
                                                   .str("one")
                                                   .tree(10000, 2)
                                                   .u32f(2)
                                                   .str(long_value)
                                                   .tree(10000, 2)
                                                   .u32f(3)
                                                   .str(""))));
  const auto& kvps = column(0).value.kvps;
  ASSERT_EQ(3u, kvps.count);
  EXPECT_STREQ("one", kvps.records[0].value);
  // The 200 characters are cut to 119, and the third record must still be found behind the long
  // one.
  EXPECT_EQ(long_value.substr(0, 119), kvps.records[1].value);
  EXPECT_EQ(3u, kvps.records[2].key);
  // A record that fails to read ends the list without failing the response.
  ASSERT_EQ(QLP_ERROR_NO_ERROR,
            first(response(5, QLP_OP_GET_STATUS, Bytes().tree(10000, 2).u32f(1).str("a").tree(10000, 2).u32f(2))));
  EXPECT_EQ(1u, column(0).value.kvps.count);
}

TEST_F(QlpParser, ListResponses) {
  // The first description is longer than its record can hold and the second stream code has no
  // counterpart, so one response covers the cut and the unknown code.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(response(6, QLP_OP_ENUMERATE_STREAM_TYPES,
                                               Bytes()
                                                   .list(2, 5001)
                                                   .tree(5001, 4)
                                                   .u32f(1280)
                                                   .str("gaze")
                                                   .str(std::string(100, 'd'))
                                                   .u32f(1)
                                                   .tree(5001, 4)
                                                   .u32f(1289)
                                                   .str("other")
                                                   .str("")
                                                   .u32f(2))));
  // Refers into package_, so it has to be used before the next call of first() fills the package
  // again.
  const auto& st = column(0).value.stream_types;
  ASSERT_EQ(2u, st.count);
  EXPECT_EQ(QLP_STREAM_GAZE, st.records[0].stream_id);
  // 100 characters were sent; 63 and the terminator are kept.
  EXPECT_EQ(63u, std::strlen(st.records[0].description));
  // Code 1289 maps to no stream, which leaves id 0, yet the record stays in the list with its
  // other values.
  EXPECT_EQ(0u, st.records[1].stream_id);
  EXPECT_EQ(2u, st.records[1].value_4);

  ASSERT_EQ(QLP_ERROR_NO_ERROR,
            first(response(7, QLP_OP_ENUMERATE_STREAM_TYPE_COLUMNS,
                           Bytes().list(1, 5000).tree(5000, 5).u32f(1).str("ts").str("time").u32f(4).u32f(5))));
  EXPECT_EQ(5u, column(0).value.stream_type_columns.records[0].value_5);
  EXPECT_STREQ("time", column(0).value.stream_type_columns.records[0].description);

  ASSERT_EQ(QLP_ERROR_NO_ERROR,
            first(response(8, QLP_OP_ENUMERATE_EXTENSIONS,
                           Bytes().list(1, 9000).tree(9000, 4).u32f(1).u32f(2).str("ext").u32f(4))));
  EXPECT_STREQ("ext", column(0).value.extensions.records[0].name);
  EXPECT_EQ(4u, column(0).value.extensions.records[0].value_4);

  // Here the key-value records do have a list header, unlike the properties above, and they end up
  // in the same kvps form.
  ASSERT_EQ(QLP_ERROR_NO_ERROR,
            first(response(9, QLP_OP_GET_CAPABILITIES, Bytes().list(1, 10000).tree(10000, 2).u32f(7).str("cap"))));
  EXPECT_STREQ("cap", column(0).value.kvps.records[0].value);

  ASSERT_EQ(QLP_ERROR_NO_ERROR,
            first(response(10, QLP_OP_ENUMERATE_FREQUENCIES,
                           Bytes().list(2, 11000).tree(11000, 2).u32f(30).u32f(60).tree(11000, 2).u32f(90).u32f(120))));
  EXPECT_EQ(120u, column(0).value.pairs.records[1].second);
}

TEST_F(QlpParser, ListLargerThanTheColumnMemoryIsTooSmall) {
  // Leaves room for the parser, one column and 200 bytes, which two stream type records exceed.
  create(sizeof(qlp_parser_t) + sizeof(qlp_column_t) + 200);
  Bytes list = Bytes().list(2, 5001);
  for (int i = 0; i < 2; ++i) list.tree(5001, 4).u32f(1280).str("gaze").str("").u32f(1);
  // The error is distinct from a malformed packet, so a caller can tell that the memory was the
  // problem.
  EXPECT_EQ(QLP_ERROR_BUFFER_TOO_SMALL, first(response(6, QLP_OP_ENUMERATE_STREAM_TYPES, list)));
}

TEST_F(QlpParser, ScalarAndArrayResponses) {
  std::vector<float> freqs;
  // Sends 30 to 41, two more than are kept. The extra values are dropped without an error, so the
  // last one left is 30 + 9 = 39.
  for (int i = 0; i < 12; ++i) freqs.push_back(30.0f + i);
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(response(11, QLP_OP_ENUMERATE_OUTPUT_FREQUENCIES, Bytes().f16arr(freqs))));
  ASSERT_EQ(10u, column(0).value.float_array.count);
  EXPECT_EQ(39.0f, column(0).value.float_array.values[9]);

  ASSERT_EQ(QLP_ERROR_NO_ERROR,
            first(response(12, QLP_OP_ENUMERATE_ILLUMINATION_MODES, Bytes().strarr({"Default", "Bright"}))));
  ASSERT_EQ(2u, column(0).value.string_array.count);
  EXPECT_STREQ("Bright", column(0).value.string_array.texts[1]);
  // Eleven texts fail the whole response. Texts are not cut to ten the way the floats above are.
  EXPECT_EQ(QLP_ERROR_INTERNAL,
            first(response(12, QLP_OP_ENUMERATE_FACE_TYPES, Bytes().strarr(std::vector<std::string>(11, "f")))));

  // Mixes three value types in one response, so each column has to be read with the reader of its
  // own place in the layout.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(response(13, QLP_OP_GET_GEOMETRY_MOUNTING,
                                               Bytes().u32f(1).f16f(0.5f).f16f(-0.5f).p3d(1, 2, 3).p3d(-1, -2, -3))));
  ASSERT_EQ(5u, package_.column_count);
  EXPECT_EQ(-0.5f, column(2).value.f);
  EXPECT_EQ(-3.0f, column(4).value.point3[2]);

  Bytes box;
  // Only x differs from point to point, which is enough to show that the eight columns keep their
  // order.
  for (int i = 0; i < 8; ++i) box.p3d(i, 0, 0);
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(response(14, QLP_OP_GET_TRACK_BOX, box)));
  ASSERT_EQ(8u, package_.column_count);
  EXPECT_EQ(7.0f, column(7).value.point3[0]);

  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(response(15, QLP_OP_GET_FREQUENCIES, Bytes().tree(11000, 2).u32f(1).u32f(2))));
  EXPECT_EQ(2u, column(0).value.pair.second);

  // A layout column of a type without a decodable form fails the response.
  EXPECT_EQ(QLP_ERROR_INTERNAL, first(response(16, 1090, Bytes().u32f(0))));
}

TEST_F(QlpParser, ConfigurationKey) {
  // Builds a key record of five nodes, four fixed ones and a value whose own tag selects how it is
  // decoded. The value passed in must therefore be exactly one field.
  auto key = [](const Bytes& value) {
    return response(17, QLP_OP_GET_CONFIGURATION_KEY,
                    Bytes().tree(6000, 5).str("name").u32f(1).u32f(2).u32f(3).add(value));
  };
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(key(Bytes().u32f(42))));
  EXPECT_EQ(QLP_VALUE_CONFIG_KEY, column(0).value_type);
  EXPECT_EQ(42u, column(0).value.config_key.u32);
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(key(Bytes().f22f(0.5))));
  EXPECT_EQ(0.5, column(0).value.config_key.f64);
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(key(Bytes().str("short"))));
  EXPECT_STREQ("short", column(0).value.config_text);
  // A text longer than the value area is cut and still terminated.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(key(Bytes().str(std::string(600, 'x')))));
  // 600 characters were sent; 511 remain, with the terminator in the last place of the area.
  EXPECT_EQ(std::string(511, 'x'), column(0).value.config_text);
  // A key without a value fails.
  EXPECT_EQ(QLP_ERROR_INTERNAL,
            first(response(17, QLP_OP_GET_CONFIGURATION_KEY, Bytes().tree(6000, 4).str("n").u32f(1).u32f(2).u32f(3))));
}

// ---- streams ----

TEST_F(QlpParser, GazePacketWithAllColumns) {
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(gaze_packet()));
  EXPECT_EQ(QLP_PACKAGE_TYPE_STREAM, package_.type);
  EXPECT_EQ(QLP_STREAM_GAZE, package_.stream_id);
  ASSERT_EQ(1u, package_.column_count);
  ASSERT_EQ(QLP_VALUE_STREAM_COLUMNS, column(0).value_type);
  // One for column 1 and 8 + 3 + 2 + 8 from the tables of ids.
  ASSERT_EQ(22u, column(0).value.stream_columns.count);
  ASSERT_NE(nullptr, stream_column(1));
  EXPECT_EQ(QLP_VALUE_S64, stream_column(1)->column.value_type);
  EXPECT_EQ(1234567890123ll, stream_column(1)->column.value.s64);
  for (uint32_t id : kGazePoint3) {
    const qlp_column_t& c = stream_column(id)->column;
    ASSERT_EQ(QLP_VALUE_POINT3, c.value_type) << id;
    // Points are sent as doubles and stored as floats. Whole and half numbers of this size are
    // exact in both, so a plain comparison works.
    EXPECT_EQ(id + 0.5f, c.value.point3[1]);
    EXPECT_EQ(-static_cast<float>(id), c.value.point3[2]);
  }
  for (uint32_t id : kGazePoint2) {
    const qlp_column_t& c = stream_column(id)->column;
    ASSERT_EQ(QLP_VALUE_POINT2, c.value_type) << id;
    EXPECT_EQ(id * 0.25f, c.value.point2[0]);
  }
  for (uint32_t id : kGazeFloat) {
    ASSERT_EQ(QLP_VALUE_FLOAT, stream_column(id)->column.value_type);
    EXPECT_EQ(id + 0.5f, stream_column(id)->column.value.f);
  }
  for (uint32_t id : kGazeU32) {
    ASSERT_EQ(QLP_VALUE_U32, stream_column(id)->column.value_type);
    EXPECT_EQ(id * 10, stream_column(id)->column.value.u32);
  }
}

TEST_F(QlpParser, UnknownStreamColumnsAreSkipped) {
  // Id 15 and id 400 mean nothing in the gaze stream, though 15 is a blob in the image collection:
  // ids count per stream. The first unknown value is a tree of three nodes, which has to be
  // skipped whole for the column behind it to be found.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(stream(1280, Bytes()
                                                       .tree(3000, 4)
                                                       .column(1)
                                                       .s64f(1)
                                                       .column(2)
                                                       .p3d(1, 2, 3)
                                                       .column(15)
                                                       .tree(8001, 3)
                                                       .f22f(0)
                                                       .f22f(0)
                                                       .f22f(0)
                                                       .column(400)
                                                       .str("x"))));
  // Unknown columns keep their entry and their id, and just the value is missing, so the count
  // still matches what was sent.
  ASSERT_EQ(4u, column(0).value.stream_columns.count);
  const uint32_t types[] = {QLP_VALUE_S64, QLP_VALUE_POINT3, QLP_VALUE_NONE, QLP_VALUE_NONE};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(types[i], stream_columns()[i].column.value_type);
  EXPECT_EQ(400u, stream_columns()[3].column_id);
}

TEST_F(QlpParser, PresenceAndOtherStreams) {
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(presence_packet()));
  EXPECT_EQ(QLP_STREAM_USER_PRESENCE, package_.stream_id);
  EXPECT_EQ(-5, stream_column(1)->column.value.s64);
  EXPECT_EQ(QLP_VALUE_S32, stream_column(2)->column.value_type);
  EXPECT_EQ(1, stream_column(2)->column.value.s32);

  // Column 6 of the clean IR image only says that it was sent.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(stream(1282, Bytes().tree(3000, 2).column(5).blob({9}).column(6).str("any"))));
  EXPECT_EQ(QLP_STREAM_CLEAN_IR_IMAGE, package_.stream_id);
  EXPECT_EQ(QLP_VALUE_S32, stream_column(6)->column.value_type);
  EXPECT_EQ(1, stream_column(6)->column.value.s32);

  // Here column 2 is sent as a point of floats rather than doubles, and it still arrives in the
  // same point3 form.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(stream(1285, Bytes()
                                                       .tree(3000, 4)
                                                       .column(2)
                                                       .p3f(0.5f, 1.0f, -1.0f)
                                                       .column(3)
                                                       .u32f(1)
                                                       .column(6)
                                                       .f16f(2.5f)
                                                       .column(16)
                                                       .p2d(0.25, 0.75))));
  EXPECT_EQ(QLP_STREAM_WEARABLE, package_.stream_id);
  EXPECT_EQ(-1.0f, stream_column(2)->column.value.point3[2]);
  EXPECT_EQ(2.5f, stream_column(6)->column.value.f);
  EXPECT_EQ(0.75f, stream_column(16)->column.value.point2[1]);

  // Stream code 6000 is reported as the custom stream, with its column handed over as raw bytes.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(stream(6000, Bytes().tree(3000, 1).column(1).blob({1, 2, 3}))));
  EXPECT_EQ(QLP_STREAM_CUSTOM, package_.stream_id);
  EXPECT_EQ(3u, stream_column(1)->column.value.blob.size);

  // An empty blob must still be typed as a blob, so that it can be told from a column that could
  // not be decoded.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(stream(1286, Bytes().tree(3000, 2).column(6).u32f(3).column(7).blob({}))));
  EXPECT_EQ(QLP_STREAM_DIAGNOSTICS_IMAGE, package_.stream_id);
  EXPECT_EQ(QLP_VALUE_BLOB, stream_column(7)->column.value_type);

  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(stream(1287, Bytes().tree(3000, 2).column(1).s64f(4).column(3).u32f(1))));
  EXPECT_EQ(QLP_STREAM_DIGITAL_SYNCPORT, package_.stream_id);
  EXPECT_EQ(QLP_VALUE_U32, stream_column(3)->column.value_type);

  // A code that is not decoded as a stream here fails the packet, in contrast to an unknown
  // column, which is merely left without a value.
  EXPECT_EQ(QLP_ERROR_INTERNAL, first(stream(1283, Bytes().tree(3000, 0))));
}

TEST_F(QlpParser, ImageCollectionLists) {
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(image_collection_packet()));
  EXPECT_EQ(QLP_STREAM_IMAGE_COLLECTION, package_.stream_id);
  // Both lists live in memory of the same package, so filling the second must leave the first as
  // it was.
  const auto& regions = stream_column(8)->column;
  ASSERT_EQ(QLP_VALUE_REGION_LIST, regions.value_type);
  ASSERT_EQ(2u, regions.value.regions.count);
  EXPECT_EQ(1u, regions.value.regions.records[1].value_1);
  EXPECT_EQ(-0.5f, regions.value.regions.records[1].value_3);
  const auto& leds = stream_column(14)->column;
  ASSERT_EQ(QLP_VALUE_LED_CONF_LIST, leds.value_type);
  ASSERT_EQ(3u, leds.value.led_confs.count);
  EXPECT_EQ(1.25f, leds.value.led_confs.records[2].value_4);
  EXPECT_EQ(4u, stream_column(15)->column.value.blob.size);
}

TEST_F(QlpParser, LargeImageUsesTheAllocatorHooks) {
  std::vector<uint8_t> image(5000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(stream(1281, Bytes().tree(3000, 2).column(1).s64f(1).column(5).blob(image))));
  EXPECT_EQ(1u, alloc_.sizes().size());
  const auto& blob = stream_column(5)->column.value.blob;
  ASSERT_EQ(5000u, blob.size);
  // Has to run before the next parser call, because the blob points into the allocated payload.
  EXPECT_EQ(image, std::vector<uint8_t>(blob.data, blob.data + blob.size));
  EXPECT_EQ(0, alloc_.frees());
  // Asking for the next package is what gives the payload back: no frees before this call, one
  // after it. Pointers taken from a package are good until then.
  EXPECT_EQ(QLP_ERROR_NEED_MORE_DATA, qlp_parser_next_package(parser_, &package_));
  EXPECT_EQ(1, alloc_.frees());
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(stream(1281, Bytes().tree(3000, 1).column(5).blob(image))));
  // Reset while a package is still held also returns its payload, which makes the second free.
  EXPECT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_reset(parser_));
  EXPECT_EQ(2, alloc_.frees());
}

// Builds a gaze stream with n columns, all with id 7, whose values count up from 0. The count is
// written as 16 bits, so n must stay below 65536.
Bytes stream_of_columns(uint32_t n) {
  Bytes b = Bytes().tree(3000, static_cast<uint16_t>(n));
  for (uint32_t i = 0; i < n; ++i) b.column(7).u32f(i);
  return stream(1280, b);
}

TEST_F(QlpParser, ParserMemoryHoldsAFullStreamPackage) {
  // What is left after the parser and the one outer column, divided by the size of a stream
  // column, is the largest number of columns that fits.
  const uint64_t fit = (QLP_PARSER_SIZE - sizeof(qlp_parser_t) - sizeof(qlp_column_t)) / sizeof(qlp_stream_column_t);
  ASSERT_GE(fit, QLP_PARSER_MIN_STREAM_COLUMNS);
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(stream_of_columns(static_cast<uint32_t>(fit))));
  // The last column is the one that would be damaged or missing if the memory were a little too
  // short.
  EXPECT_EQ(fit - 1, stream_columns()[fit - 1].column.value.u32);
  // One column more must be refused as a whole rather than delivered cut.
  EXPECT_EQ(QLP_ERROR_BUFFER_TOO_SMALL, first(stream_of_columns(static_cast<uint32_t>(fit + 1))));
}

TEST_F(QlpParser, DeeplyNestedStreamValueFails) {
  // Column 99 is unknown and so has to be skipped, and its value is 5000 trees inside one another.
  // The parser must give up with an error instead of following the nesting wherever the input
  // leads it.
  Bytes b = Bytes().tree(3000, 1).column(99);
  for (int i = 0; i < 5000; ++i) b.tree(7, 1);
  b.u32f(0);
  EXPECT_EQ(QLP_ERROR_INTERNAL, first(stream(1280, b)));
}

// ---- notifications ----

TEST_F(QlpParser, Notifications) {
  // The false argument sends no payload at all; this notification has no columns, so that is
  // complete.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(notification(3020, Bytes(), false)));
  EXPECT_EQ(QLP_PACKAGE_TYPE_NOTIFICATION, package_.type);
  EXPECT_EQ(13u, package_.notification_id);
  // An unknown code is still delivered, with id 0, so the receiver can pass over it without
  // treating the connection as broken.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(notification(1999, Bytes(), false)));
  EXPECT_EQ(0u, package_.notification_id);

  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(display_area_notification()));
  EXPECT_EQ(11u, package_.notification_id);
  ASSERT_EQ(3u, package_.column_count);
  EXPECT_EQ(0.125f, column(2).value.point3[2]);

  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(faults_notification()));
  EXPECT_EQ(19u, package_.notification_id);
  EXPECT_STREQ("camera fault", column(0).value.string);

  // The pair stands alone in its tree, without a list header in front of it.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(notification(1680, Bytes().tree(11000, 2).u32f(60).u32f(120))));
  EXPECT_EQ(16u, package_.notification_id);
  EXPECT_EQ(120u, column(0).value.pair.second);

  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(notification(1640, Bytes().f16f(90.0f))));
  EXPECT_EQ(12u, package_.notification_id);
  EXPECT_EQ(90.0f, column(0).value.f);

  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(notification(3110, Bytes().u32f(1))));
  EXPECT_EQ(15u, package_.notification_id);
  EXPECT_EQ(1u, column(0).value.u32);
}

TEST_F(QlpParser, NotificationWithAnUndecodableValueCarriesNone) {
  // The wrong tag would fail a response, but a notification is still reported, because the event
  // itself is known from the code. Its column stays in place without a value and the mismatch goes
  // to the log.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(notification(3330, Bytes().u32f(7))));
  EXPECT_EQ(21u, package_.notification_id);
  ASSERT_EQ(1u, package_.column_count);
  EXPECT_EQ(QLP_VALUE_NONE, column(0).value_type);
  // Receivers that look at the text without checking the type must find null here, not leftovers
  // of an earlier package.
  EXPECT_EQ(nullptr, column(0).value.string);
  ASSERT_EQ(1u, logs_.size());
  EXPECT_EQ("Expected field type 20, but got 2", logs_[0].second);

  // Without any payload at all, the same.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, first(notification(3200, Bytes(), false)));
  EXPECT_EQ(QLP_VALUE_NONE, column(0).value_type);
  EXPECT_EQ(nullptr, column(0).value.string);
}

// ---- cutting the byte stream ----

TEST_F(QlpParser, ByteByByteGivesTheSamePackagesAsWhole) {
  // Joins all sample packets into one stream, so packet boundaries are crossed inside a single
  // input.
  Bytes all;
  for (const Bytes& p : golden_packets()) all.add(p);

  std::vector<std::string> whole;
  input_ = all;
  ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_add_data(parser_, input_.data(), input_.size()));
  // Errors are recorded like packages and do not stop the loop. The text is made at once, because
  // the next call may release what the package points to.
  for (qlp_error_t e; (e = qlp_parser_next_package(parser_, &package_)) != QLP_ERROR_NEED_MORE_DATA;) {
    whole.push_back(describe(e, package_));
  }
  // Without this, two runs that both stopped early at the same place would compare equal.
  ASSERT_EQ(golden_packets().size(), whole.size());

  std::vector<std::string> single;
  for (size_t i = 0; i < all.size(); ++i) {
    // The inner loop must reach QLP_ERROR_NEED_MORE_DATA after each byte, or this call would be
    // refused for the next one.
    ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_add_data(parser_, all.data() + i, 1));
    for (qlp_error_t e; (e = qlp_parser_next_package(parser_, &package_)) != QLP_ERROR_NEED_MORE_DATA;) {
      single.push_back(describe(e, package_));
    }
  }
  EXPECT_EQ(whole, single);
  EXPECT_EQ(alloc_.live(), 0);
}

TEST_F(QlpParser, OversizeHeaderLeavesTheParserOutOfStepUntilItIsCreatedAgain) {
  const uint32_t len = QLP_PAYLOAD_LIMIT + 1;
  // A well-formed stream header whose only fault is a length one above the limit, with a good
  // reply right behind it.
  Bytes input = Bytes().be32('S').be32(0).be32(0).be32(1281).be32(0).be32(len);
  input.add(hello_reply());
  EXPECT_EQ(QLP_ERROR_OUT_OF_STEP, first(input));
  // The reply behind the bad header is dropped along with it, so nothing is left to decode.
  EXPECT_EQ(QLP_ERROR_NEED_MORE_DATA, qlp_parser_next_package(parser_, &package_));
  // New and valid input does not help: the state stays until the parser is created again.
  EXPECT_EQ(QLP_ERROR_OUT_OF_STEP, first(hello_reply()));
  EXPECT_EQ(0u, alloc_.sizes().size());
}

TEST_F(QlpParser, FailedPayloadAllocationSkipsThePacket) {
  alloc_.fail_from(0);
  // 3000 bytes need an allocation, which is refused. The header is still valid, so the packet can
  // be passed over by its length.
  Bytes input = stream(1281, Bytes().tree(3000, 1).column(5).blob(std::vector<uint8_t>(3000, 1)));
  input.add(hello_reply());
  EXPECT_EQ(QLP_ERROR_INTERNAL, first(input));
  // The failure costs one result and one packet, and the reply after it comes out as usual.
  ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_next_package(parser_, &package_));
  EXPECT_EQ(1u, package_.transaction_id);
}

TEST_F(QlpParser, RejectedStatusThenNormalPacket) {
  // The payload is otherwise a correct HELLO reply, so the status word alone causes the error.
  Bytes input = packet('R', 1, QLP_OP_HELLO, 0, Bytes().u32f(1), true, 0x0001);
  input.add(hello_reply());
  EXPECT_EQ(QLP_ERROR_INTERNAL, first(input));
  EXPECT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_next_package(parser_, &package_));
  EXPECT_EQ(QLP_ERROR_NEED_MORE_DATA, qlp_parser_next_package(parser_, &package_));
}

TEST_F(QlpParser, GarbledPacketsStayInsideTheirBuffers) {
  // The fixed seed makes each run garble the same bytes, so a failing round can be repeated.
  std::mt19937 random(20240601);
  const std::vector<Bytes> golden = golden_packets();
  for (int round = 0; round < 3000; ++round) {
    // Takes the twelve samples in turn, which gives each of them 250 of the 3000 rounds.
    const Bytes& g = golden[round % golden.size()];
    std::vector<uint8_t> bytes = g.b;
    // One to four edits leave most of a packet intact, so that many rounds get past the header and
    // into the field decoding.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    if (random() % 3 == 0) bytes.resize(1 + random() % bytes.size());
    // Keep the length word small enough that a garbled one does not ask
    // for a 64 MiB allocation on every round.
    if (random() % 2 == 0) bytes[20] = bytes[21] = 0;
    // A garbled header can leave a parser out of step for good, so every round gets a new one.
    create(QLP_PARSER_SIZE);
    std::vector<uint8_t> exact(bytes);  // exactly sized, so over-reads are caught
    ASSERT_EQ(QLP_ERROR_NO_ERROR, qlp_parser_add_data(parser_, exact.data(), exact.size()));
    // A round has few packets in it, so the bound is there just to keep a stuck parser from
    // hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
      const qlp_error_t e = qlp_parser_next_package(parser_, &package_);
      if (e == QLP_ERROR_NEED_MORE_DATA) break;
      // Garbled input may fail in several ways, but the result has to be one of the known codes.
      // The last part relies on the device errors lying between these two values.
      ASSERT_TRUE(e == QLP_ERROR_NO_ERROR || e == QLP_ERROR_INTERNAL || e == QLP_ERROR_BUFFER_TOO_SMALL ||
                  e == QLP_ERROR_OUT_OF_STEP || (e >= QLP_ERROR_DEVICE_0402 && e <= QLP_ERROR_DEVICE_0516))
          << e;
      // Reading every value of a good package must stay in bounds.
      if (e == QLP_ERROR_NO_ERROR) describe(e, package_);
    }
    // Runs while exact still exists and gives back any payload the parser holds, without which the
    // count below would not be zero.
    qlp_parser_reset(parser_);
  }
  EXPECT_EQ(alloc_.live(), 0);
}

}  // namespace
