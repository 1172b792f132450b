// Context creation and destruction, the error names, the failure line and
// the frame header of sent messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rvsp/rvsp.h"
#include "rvsp_test_support.h"

using namespace rvsp_test;

// Exercises a context's life and its outgoing frames through the C interface, with the memory
// block, allocator and log record supplied from outside the library. Creation places the context
// in that block and gives it a send and a receive buffer. Request writers then build a message in
// the context and pass the finished frame to a send callback, and the parser hands decoded
// messages to a receive callback. Counting and failing allocators show what each step takes and
// gives back, so the failure tests check both the returned error and the number of live
// allocations.
TEST(RvspContext, ErrorNames) {
  EXPECT_STREQ(rvsp_error_string(RVSP_ERROR_NO_ERROR), "RVSP_ERROR_NO_ERROR");
  EXPECT_STREQ(rvsp_error_string(RVSP_ERROR_NEED_MORE_DATA), "RVSP_ERROR_NEED_MORE_DATA");
  EXPECT_STREQ(rvsp_error_string(RVSP_ERROR_INVALID_PARAMETER), "RVSP_ERROR_INVALID_PARAMETER");
  EXPECT_STREQ(rvsp_error_string(RVSP_ERROR_INVALID_DATA), "RVSP_ERROR_INVALID_DATA");
  EXPECT_STREQ(rvsp_error_string(static_cast<rvsp_error_t>(7)), "Unknown transport error");
}

TEST(RvspContext, FitsTheServicesClientsArea) {
  // The exact size is pinned so that a changed field shows up here. At 496 bytes the context stays
  // 16 bytes under the 512-byte bound checked next.
  EXPECT_EQ(sizeof(rvsp_context_t), 496u);
  EXPECT_LE(sizeof(rvsp_context_t), 512u);
}

TEST(RvspContext, CreateStartsWithEmptyBuffersOf4096Bytes) {
  context_fixture f;
  ASSERT_NE(f.ctx, nullptr);
  // The handle is the address of the caller's block itself, so that block has to outlive the
  // context.
  EXPECT_EQ(static_cast<void*>(f.ctx), static_cast<void*>(f.memory));
  EXPECT_EQ(f.ctx->send_buffer.capacity, 4096u);
  EXPECT_EQ(f.ctx->receive_buffer.capacity, 4096u);
  EXPECT_EQ(f.ctx->send_buffer.used, 0u);
  EXPECT_EQ(f.ctx->receive_buffer.used, 0u);
  EXPECT_TRUE(f.log.lines.empty());
}

TEST(RvspContext, LogRecordWithoutFunctionIsRefusedSilently) {
  alignas(8) unsigned char memory[RVSP_CONTEXT_SIZE];
  rvsp_context_t* ctx = nullptr;
  // Value-initialising the record leaves its function pointer null. There is then nowhere to
  // report to, and the return code alone carries the failure, just as with no record at all.
  rvsp_custom_log_t record{};
  EXPECT_EQ(rvsp_context_create(&ctx, memory, sizeof memory, nullptr, &record), RVSP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(rvsp_context_create(&ctx, memory, sizeof memory, nullptr, nullptr), RVSP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ctx, nullptr);
}

TEST(RvspContext, BadArgumentsAreLoggedThroughTheCallersRecord) {
  // The 8 spare bytes keep the misaligned case inside the array: it starts at offset 4 and still
  // claims RVSP_CONTEXT_SIZE bytes. Each row spoils one argument and leaves the others valid, so a
  // refusal can be traced to that argument.
  alignas(8) unsigned char memory[RVSP_CONTEXT_SIZE + 8];
  testsupport::FailingAllocator heap;
  rvsp_allocator_t no_free{&heap, &testsupport::FailingAllocator::allocate, nullptr};
  struct bad_case {
    const char* what;
    bool null_out;
    void* memory;
    size_t size;
    const rvsp_allocator_t* allocator;
  } cases[] = {
      {"null out", true, memory, RVSP_CONTEXT_SIZE, nullptr},
      {"null memory", false, nullptr, RVSP_CONTEXT_SIZE, nullptr},
      {"small memory", false, memory, RVSP_CONTEXT_SIZE - 1, nullptr},
      {"misaligned memory", false, memory + 4, RVSP_CONTEXT_SIZE, nullptr},
      {"allocator without free", false, memory, RVSP_CONTEXT_SIZE, &no_free},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fill pattern lets the loop at the end detect a write to the block by a refused creation.
    std::memset(memory, 0xAB, sizeof memory);
    log_sink log;
    const rvsp_custom_log_t record = log.record();
    rvsp_context_t* ctx = nullptr;
    EXPECT_EQ(rvsp_context_create(c.null_out ? nullptr : &ctx, c.memory, c.size, c.allocator, &record),
              RVSP_ERROR_INVALID_PARAMETER);
    ASSERT_EQ(log.lines.size(), 1u);
    const log_line& line = log.lines[0];
    EXPECT_EQ(line.level, 0);
    EXPECT_EQ(line.subsystem, "RVSP-TEST");
    EXPECT_EQ(line.message, "RVSP_ERROR_INVALID_PARAMETER (00000002)");
    EXPECT_EQ(line.tags, std::vector<std::string>{"RVSP"});
    EXPECT_EQ(line.pair("Function"), "rvsp_context_create");
    // rfind with position 0 tests for a prefix. The source line after the parenthesis stays open,
    // so edits to the library source don't break this check.
    EXPECT_EQ(line.pair("FileName").rfind("rvsp_context.cpp(", 0), 0u) << line.pair("FileName");
    for (unsigned char b : memory) ASSERT_EQ(b, 0xAB) << "memory left untouched";
  }
}

TEST(RvspContext, AllocationFailureAtCreateLeavesNothingBehind) {
  // Creation fails for 0 and 1 and succeeds for 2, which fits one allocation for each of the two
  // buffers. With 1 the first allocation has already been made, so a live count of 0 proves that
  // creation hands it back before returning.
  for (int fail_from : {0, 1, 2}) {
    SCOPED_TRACE(fail_from);
    testsupport::FailingAllocator allocator;
    allocator.fail_from(fail_from);
    const rvsp_allocator_t a = allocator.record<rvsp_allocator_t>();
    log_sink log;
    const rvsp_custom_log_t record = log.record();
    alignas(8) unsigned char memory[RVSP_CONTEXT_SIZE];
    rvsp_context_t* ctx = nullptr;
    const rvsp_error_t result = rvsp_context_create(&ctx, memory, sizeof memory, &a, &record);
    if (fail_from < 2) {
      EXPECT_EQ(result, RVSP_ERROR_INVALID_PARAMETER);
      EXPECT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(allocator.live(), 0);
    } else {
      ASSERT_EQ(result, RVSP_ERROR_NO_ERROR);
      EXPECT_EQ(rvsp_context_destroy(ctx), RVSP_ERROR_NO_ERROR);
      EXPECT_EQ(allocator.live(), 0);
    }
  }
}

// Any one allocation failing in creation, writing or parsing is a clean
// error, and destroying leaves nothing.
TEST(RvspContext, EachFailedAllocationIsACleanError) {
  testsupport::FailingAllocator allocator;
  const rvsp_allocator_t a = allocator.record<rvsp_allocator_t>();
  const bytes devices = frame(message_payload("parse/two_devices"));
  const std::string value(3000, 'v');
  // The body runs again for different failing allocations, so it creates and destroys its own
  // context each time. Only the allocator and the input data are shared between runs.
  testsupport::fail_each_allocation(allocator, [&] {
    log_sink log;
    const rvsp_custom_log_t record = log.record();
    alignas(8) unsigned char memory[RVSP_CONTEXT_SIZE];
    rvsp_context_t* ctx = nullptr;
    const rvsp_error_t created = rvsp_context_create(&ctx, memory, sizeof memory, &a, &record);
    // A failed creation leaves no context to destroy, so returning here is not a leak.
    if (created != RVSP_ERROR_NO_ERROR) {
      EXPECT_EQ(created, RVSP_ERROR_INVALID_PARAMETER);
      return;
    }
    sent_frames sent;
    const rvsp_error_t written[] = {
        rvsp_request_initialize(ctx, 1, "game", 5, sent_frames::send, &sent),
        rvsp_request_send_statistics(ctx, 2, "name", value.c_str(), sent_frames::send, &sent),
    };
    // A failed allocation shows up as INVALID_PARAMETER from the writers but as INVALID_DATA from
    // the parser. Success is accepted too, because the failing allocation may belong to another
    // step.
    for (rvsp_error_t result : written) {
      EXPECT_TRUE(result == RVSP_ERROR_NO_ERROR || result == RVSP_ERROR_INVALID_PARAMETER) << result;
    }
    received r;
    const rvsp_error_t parsed = rvsp_parse_message(ctx, devices.data(), devices.size(), received::callback, &r);
    EXPECT_TRUE(parsed == RVSP_ERROR_NO_ERROR || parsed == RVSP_ERROR_INVALID_DATA) << parsed;
    // The callback runs once for a parsed message and not at all after an error, so a caller never
    // sees a half-decoded message.
    EXPECT_EQ(r.messages.size(), parsed == RVSP_ERROR_NO_ERROR ? 1u : 0u);
    EXPECT_EQ(rvsp_context_destroy(ctx), RVSP_ERROR_NO_ERROR);
  });
}

TEST(RvspContext, DestroyReleasesEverythingThroughTheAllocator) {
  testsupport::FailingAllocator allocator;
  {
    context_fixture f(&allocator);
    sent_frames sent;
    ASSERT_EQ(rvsp_request_initialize(f.ctx, 1, "game", 5, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
    // More than 2 live allocations means the request took memory beyond what creation needed. The
    // scope then ends, the fixture goes away, and the count has to fall to 0.
    EXPECT_GT(allocator.live(), 2);
  }
  EXPECT_EQ(allocator.live(), 0);
  EXPECT_EQ(rvsp_context_destroy(nullptr), RVSP_ERROR_INVALID_PARAMETER);
}

TEST(RvspFrame, HeaderIsMagicLengthAndCheckWordLittleEndian) {
  context_fixture f;
  sent_frames sent;
  ASSERT_EQ(rvsp_request_get_display_info(f.ctx, 9, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
  ASSERT_EQ(sent.frames.size(), 1u);
  const bytes& fr = sent.frames[0];
  ASSERT_GT(fr.size(), 12u);
  const uint32_t l = static_cast<uint32_t>(fr.size() - 12);
  // A length below 256 leaves the upper three length bytes zero, so only the first check byte
  // differs from the magic. For a length of 0x20 it would be 0x72 ^ 0x20 = 0x52.
  ASSERT_LT(l, 256u);
  // "rvsp", L, "rvsp" XOR L; the length fits one byte here.
  const bytes header = {
      0x72, 0x76, 0x73, 0x70, static_cast<uint8_t>(l), 0x00, 0x00, 0x00, static_cast<uint8_t>(0x72 ^ l),
      0x76, 0x73, 0x70};
  EXPECT_EQ(bytes(fr.begin(), fr.begin() + 12), header);
  EXPECT_EQ(f.ctx->send_buffer.used, 0u);
}

TEST(RvspFrame, HeaderOfALongPayloadUsesAllFourLengthBytes) {
  context_fixture f;
  sent_frames sent;
  const std::string value(70000, 'v');
  ASSERT_EQ(rvsp_request_send_statistics(f.ctx, 1, "n", value.c_str(), sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
  const bytes& fr = sent.frames.at(0);
  const uint32_t l = static_cast<uint32_t>(fr.size() - 12);
  // Above 0xFFFF the third length byte is in use as well. A length of 70000, or 0x11170, would
  // give the length bytes 70 11 01 00 and the check bytes 02 67 72 70.
  ASSERT_GT(l, 0xFFFFu);
  const bytes header = {0x72,
                        0x76,
                        0x73,
                        0x70,
                        static_cast<uint8_t>(l),
                        static_cast<uint8_t>(l >> 8),
                        static_cast<uint8_t>(l >> 16),
                        static_cast<uint8_t>(l >> 24),
                        static_cast<uint8_t>(0x72 ^ l),
                        static_cast<uint8_t>(0x76 ^ (l >> 8)),
                        static_cast<uint8_t>(0x73 ^ (l >> 16)),
                        static_cast<uint8_t>(0x70 ^ (l >> 24))};
  EXPECT_EQ(bytes(fr.begin(), fr.begin() + 12), header);
}

TEST(RvspFrame, SendBufferGrowsForALargeMessageAndKeepsItsSize) {
  context_fixture f;
  sent_frames sent;
  const std::string value(5000, 'x');
  ASSERT_EQ(rvsp_request_send_statistics(f.ctx, 1, "name", value.c_str(), sent_frames::send, &sent),
            RVSP_ERROR_NO_ERROR);
  // The 5000-character value cannot fit the initial 4096 bytes, and the lower bound of 8192 is
  // twice that. The later small request must not shrink the buffer, and its frame must carry only
  // the bytes used, not the capacity.
  const size_t grown = f.ctx->send_buffer.capacity;
  EXPECT_GE(grown, sent.frames.at(0).size());
  EXPECT_GE(grown, 8192u);
  ASSERT_EQ(rvsp_request_get_display_info(f.ctx, 2, sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
  EXPECT_EQ(f.ctx->send_buffer.capacity, grown);
  EXPECT_LT(sent.frames.at(1).size(), 100u);
}

TEST(RvspFrame, SteadyStateWritingAndParsingAllocateNothing) {
  testsupport::FailingAllocator allocator;
  context_fixture f(&allocator);
  sent_frames sent;
  received r;
  auto exchange = [&] {
    sent.frames.clear();
    ASSERT_EQ(rvsp_request_send_statistics(f.ctx, 1, "name", "value", sent_frames::send, &sent), RVSP_ERROR_NO_ERROR);
    ASSERT_EQ(rvsp_parse_message(f.ctx, sent.frames[0].data(), sent.frames[0].size(), received::callback, &r),
              RVSP_ERROR_NO_ERROR);
  };
  // The first exchange may allocate while buffers reach their working size, so calls are counted
  // only after it. Sent frames are cleared each round to keep index 0 current, while received
  // messages add up to 1 + 10 = 11.
  exchange();
  const long calls = allocator.calls();
  for (int i = 0; i < 10; ++i) exchange();
  EXPECT_EQ(allocator.calls(), calls);
  EXPECT_EQ(r.messages.size(), 11u);
}
