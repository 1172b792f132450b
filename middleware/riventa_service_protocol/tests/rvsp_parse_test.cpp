// Cutting received chunks into frames: whole, split and joined frames, bad
// headers, the size bound, buffer growth and the failure lines.
#include <gtest/gtest.h>

#include <string>

#include "rvsp/rvsp.h"
#include "rvsp_test_support.h"

using namespace rvsp_test;

namespace {

// An answer to a statistics message with the error not_supported.
bytes statistics_answer(int request_number) {
  // The number picks a prebuilt payload by name and is not written into the bytes: 4 loads
  // "parse/statistics_answer_4", which the tests then expect to decode with request number 4. A
  // number with no such entry makes message_payload record a failure and return nothing, so the
  // frame shrinks to a bare header.
  return frame(message_payload("parse/statistics_answer_" + std::to_string(request_number)));
}

// Takes a raw pointer and a length so that a test can hand over part of a frame. r travels as the
// user pointer that received::callback casts back, so messages gather in r over several calls on
// one context.
rvsp_error_t parse(context_fixture& f, received& r, const uint8_t* data, size_t size) {
  return rvsp_parse_message(f.ctx, data, size, received::callback, &r);
}

rvsp_error_t parse(context_fixture& f, received& r, const bytes& data) { return parse(f, r, data.data(), data.size()); }

// Walks the whole capacity, not just the used bytes, so it also sees remains of a dropped stream
// that lie past used. A buffer of capacity 0 counts as zero.
bool all_zero(const rvsp_buffer_t& b) {
  for (size_t i = 0; i < b.capacity; ++i) {
    if (b.data[i] != 0) return false;
  }
  return true;
}

// Checks one failure line of rvsp_parse_message. FileName is compared by its start alone: rfind
// with position 0 can match only at index 0, so a matching prefix gives 0, and what follows the
// parenthesis is left open.
void expect_parse_line(const log_line& line, const char* message) {
  EXPECT_EQ(line.level, 0);
  EXPECT_EQ(line.message, message);
  EXPECT_EQ(line.tags, std::vector<std::string>{"RVSP"});
  EXPECT_EQ(line.pair("Function"), "rvsp_parse_message");
  EXPECT_EQ(line.pair("FileName").rfind("rvsp_parse.cpp(", 0), 0u) << line.pair("FileName");
}

}  // namespace

TEST(RvspParse, OneWholeFrame) {
  context_fixture f;
  received r;
  EXPECT_EQ(parse(f, r, statistics_answer(4)), RVSP_ERROR_NO_ERROR);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].request_number, 4u);
  EXPECT_EQ(r.messages[0].operation_type, RVSP_OPERATION_TYPE_RESPONSE_SEND_STATISTICS);
  EXPECT_EQ(r.messages[0].operation.response_send_statistics.error, RVSP_OP_ERROR_NOT_SUPPORTED);
  // The delivered frame must be taken out of the buffer, or the next chunk would be added behind
  // bytes that are already dealt with.
  EXPECT_EQ(f.ctx->receive_buffer.used, 0u);
  EXPECT_TRUE(f.log.lines.empty());
}

TEST(RvspParse, TwoFramesInOneChunkAreDeliveredInOrder) {
  context_fixture f;
  received r;
  bytes chunk = statistics_answer(1);
  const bytes second = statistics_answer(2);
  chunk.insert(chunk.end(), second.begin(), second.end());
  EXPECT_EQ(parse(f, r, chunk), RVSP_ERROR_NO_ERROR);
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0].request_number, 1u);
  EXPECT_EQ(r.messages[1].request_number, 2u);
}

TEST(RvspParse, FrameSplitAcrossTwoChunksAtEveryPoint) {
  const bytes whole = statistics_answer(3);
  // k runs from 1 to size - 1, so both parts hold at least one byte; a part of size 0 would be
  // refused as an invalid parameter.
  for (size_t k = 1; k < whole.size(); ++k) {
    SCOPED_TRACE(k);
    context_fixture f;
    received r;
    EXPECT_EQ(parse(f, r, whole.data(), k), RVSP_ERROR_NEED_MORE_DATA);
    EXPECT_TRUE(r.messages.empty());
    // A header alone is not examined; a header with part of its payload is
    // reported once.
    ASSERT_EQ(f.log.lines.size(), k > 12 ? 1u : 0u);
    if (k > 12) expect_parse_line(f.log.lines[0], "RVSP_ERROR_NEED_MORE_DATA (00000001)");
    // Passes just the rest of the frame, so success depends on the context having kept the first k
    // bytes.
    EXPECT_EQ(parse(f, r, whole.data() + k, whole.size() - k), RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].request_number, 3u);
  }
}

// A frame followed by the start of the next: the first is delivered, the
// rest kept; part of a header is quiet, a header with part of its payload is
// reported once, and the next call completes the second frame.
TEST(RvspParse, FrameFollowedByPartOfTheNext) {
  // tail is how many bytes of the second frame arrive early, lines how many log lines that call
  // gives. The values sit on both sides of the 12-byte header: 12 stays quiet, 13 is logged.
  const struct {
    size_t tail;
    size_t lines;
  } cases[] = {{5, 0}, {12, 0}, {13, 1}, {20, 1}};
  const bytes next = statistics_answer(2);
  // Keeps the largest tail, 20, short of a full frame; otherwise the first call would deliver both
  // messages.
  ASSERT_GT(next.size(), 20u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    context_fixture f;
    received r;
    bytes chunk = statistics_answer(1);
    chunk.insert(chunk.end(), next.begin(), next.begin() + static_cast<long>(c.tail));
    EXPECT_EQ(parse(f, r, chunk), RVSP_ERROR_NEED_MORE_DATA);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].request_number, 1u);
    EXPECT_EQ(f.ctx->receive_buffer.used, c.tail);
    ASSERT_EQ(f.log.lines.size(), c.lines);
    if (c.lines > 0) expect_parse_line(f.log.lines[0], "RVSP_ERROR_NEED_MORE_DATA (00000001)");
    EXPECT_EQ(parse(f, r, next.data() + c.tail, next.size() - c.tail), RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[1].request_number, 2u);
    EXPECT_EQ(f.ctx->receive_buffer.used, 0u);
  }
}

TEST(RvspParse, OneBytePerCall) {
  context_fixture f;
  received r;
  const bytes whole = statistics_answer(8);
  // Stops one byte before the end, so each call in the loop must ask for more. After call i the
  // buffer holds i + 1 bytes.
  for (size_t i = 0; i + 1 < whole.size(); ++i) {
    ASSERT_EQ(parse(f, r, &whole[i], 1), RVSP_ERROR_NEED_MORE_DATA) << i;
    // Up to i = 11 there are at most 12 bytes and no line. From then on each call adds one: i = 12
    // gives 1, i = 13 gives 2, hence i - 11.
    EXPECT_EQ(f.log.lines.size(), i < 12 ? 0u : i - 11) << i;
  }
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(parse(f, r, &whole.back(), 1), RVSP_ERROR_NO_ERROR);
  EXPECT_EQ(r.messages.size(), 1u);
  // The last call of the loop has i = size - 2 and leaves size - 13 lines; the completing byte
  // must add none.
  EXPECT_EQ(f.log.lines.size(), whole.size() - 13);
}

TEST(RvspParse, ExactlyTwelveBytesAreNotExamined) {
  context_fixture f;
  received r;
  // Declares length 0 with a matching check word, so the header itself is valid and the later
  // failure comes from the empty payload.
  const bytes header = frame({});
  EXPECT_EQ(parse(f, r, header), RVSP_ERROR_NEED_MORE_DATA);
  EXPECT_TRUE(f.log.lines.empty());
  EXPECT_EQ(f.ctx->receive_buffer.used, 12u);
  // One more byte: an empty payload is examined and fails verification.
  const uint8_t extra = 0;
  EXPECT_EQ(parse(f, r, &extra, 1), RVSP_ERROR_INVALID_DATA);
  EXPECT_TRUE(r.messages.empty());
}

TEST(RvspParse, BadHeadersEmptyTheBufferAndDropWhatFollows) {
  const bytes good = statistics_answer(5);
  struct header_case {
    const char* what;
    size_t offset;
    bytes replacement;
  } cases[] = {
      {"magic", 0, {'r', 'v', 's', 'q'}},
      {"check word", 8, {0, 0, 0, 0}},
      // length 1 MiB + 1 with a matching check word
      {"length beyond the bound", 4, {0x01, 0x00, 0x10, 0x00, 0x73, 0x76, 0x63, 0x70}},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::FailingAllocator allocator;
    context_fixture f(&allocator);
    received r;
    bytes chunk = good;
    std::copy(c.replacement.begin(), c.replacement.end(), chunk.begin() + c.offset);
    // A good frame follows the damaged one in the same chunk and must not be delivered: with the
    // header in doubt, there is no known place where the next frame starts.
    chunk.insert(chunk.end(), good.begin(), good.end());
    // Read after the context is built, so that the context's own allocations do not disturb the
    // comparison below.
    const long calls = allocator.calls();
    EXPECT_EQ(parse(f, r, chunk), RVSP_ERROR_INVALID_DATA);
    EXPECT_EQ(allocator.calls(), calls) << "nothing allocated for the frame";
    EXPECT_TRUE(r.messages.empty());
    ASSERT_EQ(f.log.lines.size(), 1u);
    expect_parse_line(f.log.lines[0], "RVSP_ERROR_INVALID_DATA (00000003)");
    EXPECT_EQ(f.ctx->receive_buffer.used, 0u);
    EXPECT_TRUE(all_zero(f.ctx->receive_buffer));
    // The context is usable again from the next frame on.
    EXPECT_EQ(parse(f, r, good), RVSP_ERROR_NO_ERROR);
    EXPECT_EQ(r.messages.size(), 1u);
  }
}

TEST(RvspParse, OversizeLengthIsRefusedAsSoonAsTheHeaderIsIn) {
  context_fixture f;
  received r;
  bytes header = frame({});
  // The loop stores this length low byte first and recomputes the check word to match, so the size
  // bound alone can cause the refusal.
  const uint32_t l = RVSP_MAX_PAYLOAD_SIZE + 1;
  for (int i = 0; i < 4; ++i) {
    header[4 + i] = static_cast<uint8_t>(l >> (8 * i));
    header[8 + i] = static_cast<uint8_t>((0x70737672u ^ l) >> (8 * i));
  }
  // A thirteenth byte is needed because a bare 12-byte header is not examined.
  header.push_back(0);
  EXPECT_EQ(parse(f, r, header), RVSP_ERROR_INVALID_DATA);
  EXPECT_EQ(f.ctx->receive_buffer.capacity, 4096u);
}

TEST(RvspParse, PayloadAtTheBoundIsStillAccepted) {
  context_fixture f;
  received r;
  // A statistics request whose text of 1,048,508 bytes fills the payload to
  // 4 bytes short of the bound.
  const bytes payload = message_payload("parse/statistics_request_at_the_bound");
  ASSERT_LE(payload.size(), RVSP_MAX_PAYLOAD_SIZE);
  ASSERT_GT(payload.size(), RVSP_MAX_PAYLOAD_SIZE - 16);
  r.inspect = [](const rvsp_message_t& m) {
    EXPECT_EQ(m.operation_type, RVSP_OPERATION_TYPE_REQUEST_SEND_STATISTICS);
    // The decoded value is cut to 255 characters although more than a million were sent: a long
    // text is shortened and does not fail the frame.
    EXPECT_EQ(std::string(m.operation.request_send_statistics.value), std::string(255, 'v'));
  };
  EXPECT_EQ(parse(f, r, frame(payload)), RVSP_ERROR_NO_ERROR);
  EXPECT_EQ(r.messages.size(), 1u);
}

TEST(RvspParse, ReceiveBufferGrowsToFitAChunkKeepingWhatItHolds) {
  context_fixture f;
  received r;
  // Request 6, its text 9000 bytes long.
  const bytes big = frame(message_payload("parse/long_statistics_request"));
  EXPECT_EQ(parse(f, r, big.data(), 5), RVSP_ERROR_NEED_MORE_DATA);
  EXPECT_EQ(parse(f, r, big.data() + 5, big.size() - 5), RVSP_ERROR_NO_ERROR);
  // The 5 bytes held plus big.size() - 5 new ones make big.size(), which exceeds 8192 through the
  // 9000-byte text, so the exact need wins over doubling.
  EXPECT_EQ(f.ctx->receive_buffer.capacity, big.size());  // max(used + size, 2 x 4096)
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].request_number, 6u);

  // A second growth doubles when doubling is enough.
  bytes more = big;
  more.insert(more.end(), big.begin(), big.begin() + 10);
  const size_t before = f.ctx->receive_buffer.capacity;
  EXPECT_EQ(parse(f, r, big.data(), 1), RVSP_ERROR_NEED_MORE_DATA);
  // One byte is already held, so the need is big.size() + 10, less than twice the capacity, and
  // doubling wins. The 10 bytes left over are part of a header, so the call asks for more data
  // although it delivered a frame.
  EXPECT_EQ(parse(f, r, more.data() + 1, more.size() - 1), RVSP_ERROR_NEED_MORE_DATA);
  EXPECT_EQ(f.ctx->receive_buffer.capacity, 2 * before);
  EXPECT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(f.ctx->receive_buffer.used, 10u);
}

TEST(RvspParse, FramesBeforeAFailureStayDelivered) {
  context_fixture f;
  received r;
  bytes chunk = statistics_answer(1);
  bytes bad = statistics_answer(2);
  // Damages the magic of the second frame; the first is complete and is handed over before the
  // second header is looked at.
  bad[0] = 'x';
  chunk.insert(chunk.end(), bad.begin(), bad.end());
  EXPECT_EQ(parse(f, r, chunk), RVSP_ERROR_INVALID_DATA);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].request_number, 1u);
}

TEST(RvspParse, MissingArguments) {
  context_fixture f;
  received r;
  const bytes good = statistics_answer(1);
  // Without a context there is no log to write to, so the returned error is the one sign of this
  // failure.
  EXPECT_EQ(rvsp_parse_message(nullptr, good.data(), good.size(), received::callback, &r),
            RVSP_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(f.log.lines.empty());
  EXPECT_EQ(rvsp_parse_message(f.ctx, nullptr, good.size(), received::callback, &r), RVSP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(rvsp_parse_message(f.ctx, good.data(), 0, received::callback, &r), RVSP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(rvsp_parse_message(f.ctx, good.data(), good.size(), nullptr, &r), RVSP_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(f.log.lines.size(), 3u);
  for (const log_line& line : f.log.lines) expect_parse_line(line, "RVSP_ERROR_INVALID_PARAMETER (00000002)");
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(f.ctx->receive_buffer.used, 0u);
}

TEST(RvspParse, ExhaustedAllocatorWhileGrowingDropsTheStream) {
  testsupport::FailingAllocator allocator;
  context_fixture f(&allocator);
  received r;
  const bytes good = statistics_answer(1);
  EXPECT_EQ(parse(f, r, good.data(), 20), RVSP_ERROR_NEED_MORE_DATA);
  allocator.fail_from(allocator.calls());
  // The 20 bytes held plus these 5000 exceed the 4096-byte buffer, which forces the growth that
  // fails.
  const bytes large(5000, 0);
  EXPECT_EQ(parse(f, r, large), RVSP_ERROR_INVALID_DATA);
  EXPECT_EQ(f.ctx->receive_buffer.used, 0u);
  EXPECT_EQ(f.log.lines.back().message, "RVSP_ERROR_INVALID_DATA (00000003)");
  allocator.fail_none();
  // A whole frame parses at once, so the 20 bytes held earlier are gone; had they stayed, this
  // frame would be read as the rest of the old one.
  EXPECT_EQ(parse(f, r, good), RVSP_ERROR_NO_ERROR);
  EXPECT_EQ(r.messages.size(), 1u);
}

TEST(RvspParse, ExhaustedAllocatorForAListRefusesTheFrame) {
  testsupport::FailingAllocator allocator;
  context_fixture f(&allocator);
  received r;
  const bytes devices = frame(message_payload("parse/two_devices"));
  allocator.fail_from(allocator.calls());
  EXPECT_EQ(parse(f, r, devices), RVSP_ERROR_INVALID_DATA);
  EXPECT_TRUE(r.messages.empty());
  allocator.fail_none();
  EXPECT_EQ(parse(f, r, devices), RVSP_ERROR_NO_ERROR);
  ASSERT_EQ(r.messages.size(), 1u);
  // The stored message is a shallow copy whose list is no longer valid after the callback, so just
  // the count is read.
  EXPECT_EQ(r.messages[0].operation.response_list_devices.device_count, 2u);
  EXPECT_EQ(allocator.live(), 2) << "the list array is freed after the callback";
}
