// The code each operation tag is delivered as, over every value the tag byte
// can hold, and the error of each member that carries only an error.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rvsp/rvsp.h"
#include "rvsp_generated.h"
#include "rvsp_internal.h"
#include "rvsp_test_support.h"

using namespace rvsp_test;

namespace {

// A message {request_number 7, operation_type tag} whose operation is a table
// holding at most an int in its first field (absent when null).
bytes message_with(uint8_t tag, const int32_t* first_field) {
  flatbuffers::FlatBufferBuilder builder;
  flatbuffers::uoffset_t start = builder.StartTable();
  if (first_field != nullptr) builder.AddElement<int32_t>(4, *first_field, 0);
  const flatbuffers::uoffset_t table = builder.EndTable(start);
  flatbuf::messageBuilder message(builder);
  message.add_request_number(7);
  message.add_operation_type(static_cast<flatbuf::Operation>(tag));
  if (tag != 0) message.add_operation(flatbuffers::Offset<void>(table));
  builder.Finish(message.Finish());
  return bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

rvsp_message_t dispatch(uint8_t tag, const int32_t* first_field = nullptr) {
  context_fixture f;
  const bytes payload = message_with(tag, first_field);
  received r;
  EXPECT_TRUE(rvsp::dispatch_message(f.ctx, payload.data(), received::callback, &r));
  EXPECT_EQ(r.messages.size(), 1u);
  return r.messages.empty() ? rvsp_message_t{} : r.messages[0];
}

struct tag_code {
  uint8_t tag;
  uint32_t code;
};

// The schema's tags 1 to 44 keep their numbers; head pose v2 (45 to 49)
// shares the head-pose codes 4 to 8; statistics (50, 51) are 45 and 46; the
// stream package (54) is 48, but 1 when it holds no stream that is decoded;
// property set and get (56 to 59) are 50 to 53; commands (62, 63) are 56
// and 57. Every other tag is 0.
const tag_code kCodes[] = {
    {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 7},   {8, 8},   {9, 9},   {10, 10},
    {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15}, {16, 16}, {17, 17}, {18, 18}, {19, 19}, {20, 20}, {21, 21},
    {22, 22}, {23, 23}, {24, 24}, {25, 25}, {26, 26}, {27, 27}, {28, 28}, {29, 29}, {30, 30}, {31, 31}, {32, 32},
    {33, 33}, {34, 34}, {35, 35}, {36, 36}, {37, 37}, {38, 38}, {39, 39}, {40, 40}, {41, 41}, {42, 42}, {43, 43},
    {44, 44}, {45, 4},  {46, 5},  {47, 6},  {48, 7},  {49, 8},  {50, 45}, {51, 46}, {52, 0},  {53, 0},  {54, 1},
    {55, 0},  {56, 50}, {57, 51}, {58, 52}, {59, 53}, {60, 0},  {61, 0},  {62, 56}, {63, 57},
};

TEST(RvspDispatch, EveryTagHasItsCode) {
  for (unsigned tag = 0; tag < 256; ++tag) {
    SCOPED_TRACE(tag);
    uint32_t expected = 0;
    for (const tag_code& c : kCodes) {
      if (c.tag == tag) expected = c.code;
    }
    const rvsp_message_t m = dispatch(static_cast<uint8_t>(tag));
    EXPECT_EQ(static_cast<uint32_t>(m.operation_type), expected);
    EXPECT_EQ(m.request_number, 7u);
  }
}

TEST(RvspDispatch, ErrorOnlyMembersCarryTheirError) {
  // not_supported on the wire.
  const int32_t error = 2;
  for (uint8_t tag : {1, 5, 7, 12, 14, 19, 29, 31, 34, 36, 39, 41, 43, 46, 48, 51}) {
    SCOPED_TRACE(static_cast<int>(tag));
    const rvsp_message_t m = dispatch(tag, &error);
    rvsp_op_error_t carried;
    std::memcpy(&carried, &m.operation, sizeof carried);
    EXPECT_EQ(carried, RVSP_OP_ERROR_NOT_SUPPORTED);
  }
}

}  // namespace
