// Shared fixtures of the services-protocol tests: a context with a recording
// log, captured frames, hand-made frame headers, the test messages that the
// schema compiler encoded at build time.
#ifndef RVSP_TEST_SUPPORT_H
#define RVSP_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rvsp/rvsp.h"
#include "testsupport/failing_allocator.h"

namespace rvsp_test {

using bytes = std::vector<uint8_t>;

struct log_line {
  int level;
  std::string subsystem;
  std::string message;
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string pair(const std::string& key) const;
};

struct log_sink {
  std::vector<log_line> lines;
  rvsp_custom_log_t record();
};

class context_fixture {
 public:
  explicit context_fixture(testsupport::FailingAllocator* allocator = nullptr);
  ~context_fixture();
  context_fixture(const context_fixture&) = delete;
  context_fixture& operator=(const context_fixture&) = delete;

  rvsp_context_t* ctx = nullptr;
  log_sink log;
  rvsp_allocator_t allocator_record{};
  alignas(8) unsigned char memory[RVSP_CONTEXT_SIZE];
};

// Records every frame a writer hands over.
struct sent_frames {
  std::vector<bytes> frames;
  static void send(const void* data, size_t size, void* self);
};

// Delivered messages: inspect runs inside the callback (texts and lists are
// valid only there); the shallow copies keep the scalars.
struct received {
  std::vector<rvsp_message_t> messages;
  std::function<void(const rvsp_message_t&)> inspect;
  static void callback(const rvsp_message_t* message, void* self);
};

// The 12-byte header written out byte by byte, then the payload.
bytes frame(const bytes& payload);
bytes payload_of(const bytes& frame);

// The payload of the test message messages/NAME.json, which the schema
// compiler built, independently of our own code, when the tests were built.
bytes message_payload(const std::string& name);

// The table of those payloads, in a source generated at build time.
struct test_message {
  const char* name;
  size_t size;
  const char* data;
};
extern const test_message test_messages[];
extern const size_t test_message_count;

// A printed payload without the whitespace outside its strings, for
// comparisons.
std::string squeeze(const std::string& text);

// Parses one payload as a whole frame in a fresh context and hands the one
// message it must yield to inspect.
void decode_one(const bytes& payload, const std::function<void(const rvsp_message_t&)>& inspect);

// A decoded stream command: its code, command, stream and (for a response)
// error.
void expect_command(const rvsp_message_t& m, rvsp_operation_type_t code, uint32_t command, rvsp_stream_t stream,
                    rvsp_op_error_t error);

}  // namespace rvsp_test

#endif
