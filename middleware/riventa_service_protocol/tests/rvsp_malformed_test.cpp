// Payloads that must be refused before anything reads them, written out by
// hand, plus a bounded random-mutation loop. Every check runs on a heap copy
// of exactly the payload's size, so a read past its end shows under the
// address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "rvsp/rvsp.h"
#include "rvsp_generated.h"
#include "rvsp_internal.h"
#include "rvsp_test_support.h"

using namespace rvsp_test;

namespace {

// A message {request_number 5, operation request_get_display_info} laid out
// by hand: root offset, the message's vtable, the message table, then the
// empty member's vtable and table.
const bytes hand_payload = {
    0x10, 0x00, 0x00, 0x00,              // 0: root table at 16
    0x0a, 0x00, 0x10, 0x00,              // 4: vtable: 10 bytes, table of 16 bytes
    0x04, 0x00, 0x0c, 0x00, 0x08, 0x00,  // 8: request_number at +4, operation_type at +12, operation at +8
    0x00, 0x00,                          // 14: padding
    0x0c, 0x00, 0x00, 0x00,              // 16: table; its vtable lies 12 bytes before it
    0x05, 0x00, 0x00, 0x00,              // 20: request_number 5
    0x0c, 0x00, 0x00, 0x00,              // 24: operation: the member table 12 bytes on, at 36
    0x09, 0x00, 0x00, 0x00,              // 28: operation_type 9, padding
    0x04, 0x00, 0x04, 0x00,              // 32: member vtable: 4 bytes, table of 4 bytes
    0x04, 0x00, 0x00, 0x00,              // 36: member table; its vtable 4 bytes before it
};

// An exact-size heap copy at the given misalignment.
class exact_copy {
 public:
  explicit exact_copy(const bytes& b, size_t shift = 0) : storage_(new uint8_t[b.size() + shift + 1]), size_(b.size()) {
    // The block has room for the shift. new returns memory aligned for ordinary types, so data_ is
    // off a multiple of four by as much as shift is.
    data_ = storage_.get() + shift;
    if (!b.empty()) std::memcpy(data_, b.data(), b.size());
    // Without a shift the block ends at the last payload byte. The reset frees the first block, so
    // data_ must be set and filled again. An empty payload still gets one byte to point at.
    if (shift == 0) {
      // A buffer of exactly the payload's size.
      storage_.reset(new uint8_t[b.empty() ? 1 : b.size()]);
      data_ = storage_.get();
      if (!b.empty()) std::memcpy(data_, b.data(), b.size());
    }
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* data_;
  size_t size_;
};

// Asks the payload check directly, without a frame header or a context.
bool acceptable(const bytes& payload, size_t shift = 0) {
  const exact_copy copy(payload, shift);
  return rvsp::payload_acceptable(copy.data(), copy.size());
}

// The library's check alone, a baseline that shows which refusals come from the added rules.
bool generated_verifier_accepts(const bytes& payload) {
  const exact_copy copy(payload);
  flatbuffers::Verifier verifier(copy.data(), copy.size());
  return flatbuf::VerifymessageBuffer(verifier);
}

// Takes b by value, so the shared payload stays as it is. Bytes are overwritten in place and the
// size is kept, so offset plus replacement must fit.
bytes with(bytes b, size_t offset, std::initializer_list<uint8_t> replacement) {
  std::copy(replacement.begin(), replacement.end(), b.begin() + offset);
  return b;
}

void no_message(const rvsp_message_t*, void*) {}

}  // namespace

// The edits in later tests start from this payload. If it were refused itself, their refusals
// would prove nothing.
TEST(RvspMalformed, HandWrittenPayloadDecodes) {
  ASSERT_TRUE(acceptable(hand_payload));
  decode_one(hand_payload, [](const rvsp_message_t& m) {
    EXPECT_EQ(m.request_number, 5u);
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_GET_DISPLAY_INFO);
  });
}

TEST(RvspMalformed, RulesTheGeneratedVerifierLeavesOut) {
  // Type 0 still has a value at 24. Clearing the slot at 10 drops the type but keeps the value. A
  // table size of 12 leaves the type byte at +12 just outside, and 0x28 reaches from 16 to 56 in a
  // payload of 40 bytes. A vtable size of 2 is less than its own four-byte header and makes every
  // field read as absent.
  struct rule_case {
    const char* what;
    bytes payload;
  } cases[] = {
      {"union type 0 with a value", with(hand_payload, 28, {0x00})},
      {"union value without its type byte", with(hand_payload, 10, {0x00, 0x00})},
      {"scalar lying outside its table", with(hand_payload, 6, {0x0c, 0x00})},
      {"table reaching past the buffer", with(hand_payload, 6, {0x28, 0x00})},
      {"vtable shorter than its header", with(hand_payload, 4, {0x02, 0x00})},
  };
  for (const rule_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fails once the library refuses the case itself, which would mean the case no longer tests an
    // added rule.
    EXPECT_TRUE(generated_verifier_accepts(c.payload)) << "the generated verifier alone lets it pass";
    EXPECT_FALSE(acceptable(c.payload));
    context_fixture f;
    received r;
    const bytes fr = frame(c.payload);
    // The public parser must turn the refusal into an error without calling back. The context is
    // new for each case, so the log holds this one line alone.
    EXPECT_EQ(rvsp_parse_message(f.ctx, fr.data(), fr.size(), received::callback, &r), RVSP_ERROR_INVALID_DATA);
    EXPECT_TRUE(r.messages.empty());
    ASSERT_EQ(f.log.lines.size(), 1u);
    EXPECT_EQ(f.log.lines[0].message, "RVSP_ERROR_INVALID_DATA (00000003)");
  }
}

TEST(RvspMalformed, OtherBrokenLayoutsAreRefused) {
  // The edits put request_number at 21, the root at 100 and the member table at 24 + 64 = 88,
  // beyond the 40 bytes. An offset of 0x80000000 is the most negative signed value, and
  // subtracting it puts the vtable far past the end.
  struct layout_case {
    const char* what;
    bytes payload;
  } cases[] = {
      {"misaligned scalar", with(hand_payload, 8, {0x05, 0x00})},
      {"root offset past the end", with(hand_payload, 0, {0x64, 0x00})},
      {"member offset past the end", with(hand_payload, 24, {0x40, 0x00})},
      {"odd vtable size", with(hand_payload, 4, {0x0b, 0x00})},
      {"vtable past the end", with(hand_payload, 16, {0x00, 0x00, 0x00, 0x80})},
      {"too short", bytes(hand_payload.begin(), hand_payload.begin() + 7)},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(acceptable(c.payload));
  }
}

// Clearing the slot at 12 removes the value and leaves the type, the reverse of the refused case
// of a value without a type.
TEST(RvspMalformed, UnionEdgesThatVerify) {
  // A type without a value: the member reads as zero.
  decode_one(with(hand_payload, 12, {0x00, 0x00}), [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_GET_DISPLAY_INFO);
  });
  // Type 10 has a text field, so a null display_name shows that a missing member is read as zeros.
  decode_one(with(with(hand_payload, 12, {0x00, 0x00}), 28, {0x0a}), [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO);
    EXPECT_EQ(m.operation.response_get_display_info.display_name, nullptr);
  });
  // Types the union does not list pass without their value being looked at.
  for (uint8_t type : {64, 200, 255}) {
    // Such a message still arrives with its request number, unlike type 0 with a value, which is
    // refused.
    decode_one(with(hand_payload, 28, {type}), [](const rvsp_message_t& m) {
      EXPECT_EQ(m.request_number, 5u);
      EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_NONE);
    });
  }
}

// A shift of 4 keeps the alignment and passes, so the refusals come from the address and not from
// the shifting.
TEST(RvspMalformed, PayloadAtAnAddressNotAMultipleOfFour) {
  ASSERT_TRUE(acceptable(hand_payload, 4));
  for (size_t shift : {1, 2, 3}) EXPECT_FALSE(acceptable(hand_payload, shift)) << shift;
}

TEST(RvspMalformed, TruncatedAtEveryByte) {
  // Even 39 bytes fail, because the last four hold the member table's offset to its vtable. The
  // loop starts with the empty payload.
  for (size_t k = 0; k < hand_payload.size(); ++k) {
    EXPECT_FALSE(acceptable(bytes(hand_payload.begin(), hand_payload.begin() + k))) << k;
  }
  // The same through frames whose header announces the shorter payload.
  for (size_t k = 1; k < hand_payload.size(); ++k) {
    context_fixture f;
    received r;
    const bytes fr = frame(bytes(hand_payload.begin(), hand_payload.begin() + k));
    EXPECT_EQ(rvsp_parse_message(f.ctx, fr.data(), fr.size(), received::callback, &r), RVSP_ERROR_INVALID_DATA) << k;
    EXPECT_TRUE(r.messages.empty());
  }
}

TEST(RvspMalformed, ListsBeyondTheCap) {
  auto device_list = [](uint32_t entries) {
    flatbuffers::FlatBufferBuilder fbb;
    // Every entry points at the same table: a short frame, a long list.
    const auto device = flatbuf::Createdevice_info(fbb, fbb.CreateString("shared"));
    std::vector<flatbuffers::Offset<flatbuf::device_info>> list(entries, device);
    // FlatBuffers needs strings, tables and vectors finished before the table that refers to them
    // is started, so the message is built from the innermost part outwards.
    const auto op = flatbuf::Createresponse_list_devices(fbb, flatbuf::op_error_no_error, fbb.CreateVector(list));
    fbb.Finish(flatbuf::Createmessage(fbb, 1, flatbuf::Operation_response_list_devices, op.Union()));
    return bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  };
  auto stream_list = [](uint32_t entries) {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<int32_t> list(entries, 3);
    // The 0 leaves the first list absent, so the entries form the second one, counted by
    // stopped_count below.
    const auto op = flatbuf::Createrequest_notify_stream_status(fbb, 0, fbb.CreateVector(list));
    fbb.Finish(flatbuf::Createmessage(fbb, 1, flatbuf::Operation_request_notify_stream_status, op.Union()));
    return bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  };
  // One entry above the cap is refused and exactly the cap is decoded, so the limit itself is
  // allowed.
  EXPECT_FALSE(acceptable(device_list(RVSP_MAX_LIST_ENTRIES + 1)));
  EXPECT_FALSE(acceptable(device_list(100000)));
  EXPECT_FALSE(acceptable(stream_list(RVSP_MAX_LIST_ENTRIES + 1)));
  decode_one(device_list(RVSP_MAX_LIST_ENTRIES), [](const rvsp_message_t& m) {
    ASSERT_EQ(m.operation.response_list_devices.device_count, RVSP_MAX_LIST_ENTRIES);
    EXPECT_STREQ(m.operation.response_list_devices.devices[RVSP_MAX_LIST_ENTRIES - 1].url, "shared");
  });
  decode_one(stream_list(RVSP_MAX_LIST_ENTRIES), [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation.request_notify_stream_status.stopped_count, RVSP_MAX_LIST_ENTRIES);
  });

  context_fixture f;
  received r;
  const bytes fr = frame(device_list(RVSP_MAX_LIST_ENTRIES + 1));
  EXPECT_EQ(rvsp_parse_message(f.ctx, fr.data(), fr.size(), received::callback, &r), RVSP_ERROR_INVALID_DATA);
  EXPECT_TRUE(r.messages.empty());
}

TEST(RvspMalformed, RandomMutationsNeverReadOutsideThePayload) {
  // Payloads from several writers and the hand-written one.
  std::vector<bytes> bases = {hand_payload};
  {
    context_fixture f;
    sent_frames sent;
    rvsp_device_info_t devices[2] = {};
    rvsp_copy_text(devices[0].url, "ovren-qlp://device", sizeof devices[0].url);
    devices[1].kind = 2;
    rvsp_wearable_stream_t wearable = {};
    wearable.eye_1.validity_2 = true;
    rvsp_property_value_t area = {};
    const rvsp_legacy_stream_t started[2] = {1, 2};
    rvsp_capabilities_t caps = {};
    caps.capability_2 = 1;
    ASSERT_EQ(rvsp_request_initialize(f.ctx, 1, "client", 2, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(rvsp_response_list_devices(f.ctx, 2, 1, devices, 2, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(rvsp_subscription_wearable(f.ctx, 3, &wearable, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(rvsp_response_property_get(f.ctx, 4, 0, 2, &area, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(rvsp_request_notify_stream_status(f.ctx, 5, started, 2, started, 1, sent_frames::send, &sent),
              RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(rvsp_response_initialize(f.ctx, 6, 0, &caps, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(rvsp_response_command_stream_stop(f.ctx, 7, 0, 2, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
    // The frame header is removed so that the mutations hit the payload checks and not the header
    // checks.
    for (const bytes& fr : sent.frames) bases.push_back(payload_of(fr));
  }

  // A fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937 random(20261227);
  context_fixture f;
  int accepted = 0;
  for (const bytes& base : bases) {
    for (int round = 0; round < 1500; ++round) {
      bytes mutated = base;
      // One to four writes; they may hit the same byte or write its old value, so a round can
      // leave the payload unchanged.
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int c = 0; c < changes; ++c) mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
      if (random() % 8 == 0) mutated.resize(random() % mutated.size());
      const exact_copy copy(mutated);
      // dispatch_message gets no size and cannot limit its own reads, so a refused payload must
      // not reach it.
      if (!rvsp::payload_acceptable(copy.data(), copy.size())) continue;
      ++accepted;
      int calls = 0;
      received r;
      // Runs during the dispatch, while the copy still exists. strlen walks each text to its
      // terminator, so a missing one can show under the sanitizer.
      r.inspect = [&](const rvsp_message_t& m) {
        ++calls;
        if (m.operation_type == RVSP_OPERATION_TYPE_RESPONSE_LIST_DEVICES) {
          EXPECT_LE(m.operation.response_list_devices.device_count, RVSP_MAX_LIST_ENTRIES);
          for (uint32_t i = 0; i < m.operation.response_list_devices.device_count; ++i) {
            EXPECT_LT(std::strlen(m.operation.response_list_devices.devices[i].url), 256u);
          }
        }
        if (m.operation_type == RVSP_OPERATION_TYPE_REQUEST_INITIALIZE &&
            m.operation.request_initialize.client_name != nullptr) {
          EXPECT_LE(std::strlen(m.operation.request_initialize.client_name), copy.size());
        }
      };
      ASSERT_TRUE(rvsp::dispatch_message(f.ctx, copy.data(), received::callback, &r));
      EXPECT_EQ(calls, 1);
    }
  }
  // Without this the loop could pass with every payload refused and nothing decoded.
  EXPECT_GT(accepted, 0) << "some mutations keep a valid buffer";
  // Whole frames of random bytes through the parser end in a result, never a crash.
  for (int round = 0; round < 2000; ++round) {
    bytes junk(1 + random() % 64);
    for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
    // The header announces the junk's real length, so the parser gets as far as the payload. Both
    // results are allowed because random bytes may happen to form a valid message.
    const bytes fr = frame(junk);
    const rvsp_error_t result = rvsp_parse_message(f.ctx, fr.data(), fr.size(), no_message, nullptr);
    EXPECT_TRUE(result == RVSP_ERROR_NO_ERROR || result == RVSP_ERROR_INVALID_DATA) << result;
  }
}
