/*
 * Turns a callback-style C interface into plain data that tests can compare. The library gets
 * static functions plus a void pointer to a recorder; the functions cast it back and append log
 * lines, sent frames or delivered messages. context_fixture wires the log recorder into a context,
 * frame puts a header before a payload, and decode_one joins the two to parse one message. The
 * recorders must stay in place while the context can call them.
 */
#include "rvsp_test_support.h"

#include <gtest/gtest.h>

namespace rvsp_test {
namespace {

// Copies the texts into strings, so a line stays readable after the call. Null texts become empty
// and null lists add nothing.
void record_line(ovren_log_level_t level, void* context, const char* subsystem, const char* message,
                 const tags* tag_list, const logging_kvps* pairs) {
  log_line line;
  line.level = level;
  line.subsystem = subsystem != nullptr ? subsystem : "";
  line.message = message != nullptr ? message : "";
  if (tag_list != nullptr) {
    for (uint32_t i = 0; i < tag_list->count; ++i) line.tags.emplace_back(tag_list->tags[i]);
  }
  if (pairs != nullptr) {
    for (uint32_t i = 0; i < pairs->count; ++i) line.pairs.emplace_back(pairs->pairs[i].key, pairs->pairs[i].value);
  }
  static_cast<log_sink*>(context)->lines.push_back(line);
}

void put_le32(bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string log_line::pair(const std::string& key) const {
  for (const auto& p : pairs) {
    if (p.first == key) return p.second;
  }
  // A visible marker, so that a missing key differs from an empty value in a failed comparison.
  return "<absent>";
}

rvsp_custom_log_t log_sink::record() {
  rvsp_custom_log_t r{};
  r.log_func = record_line;
  r.subsystem = "RVSP-TEST";
  r.context = this;
  return r;
}

context_fixture::context_fixture(testsupport::FailingAllocator* allocator) {
  const rvsp_custom_log_t record = log.record();
  if (allocator != nullptr) allocator_record = allocator->record<rvsp_allocator_t>();
  const rvsp_error_t result =
      rvsp_context_create(&ctx, memory, sizeof memory, allocator != nullptr ? &allocator_record : nullptr, &record);
  EXPECT_EQ(result, RVSP_ERROR_NO_ERROR);
}

context_fixture::~context_fixture() {
  // Runs before the members are destroyed, so log and allocator_record still exist while the
  // context is torn down.
  if (ctx != nullptr) rvsp_context_destroy(ctx);
}

void sent_frames::send(const void* data, size_t size, void* self) {
  const auto* p = static_cast<const uint8_t*>(data);
  static_cast<sent_frames*>(self)->frames.emplace_back(p, p + size);
}

void received::callback(const rvsp_message_t* message, void* self) {
  auto* r = static_cast<received*>(self);
  r->messages.push_back(*message);
  if (r->inspect) r->inspect(*message);
}

bytes frame(const bytes& payload) {
  bytes out = {'r', 'v', 's', 'p'};
  const uint32_t l = static_cast<uint32_t>(payload.size());
  put_le32(out, l);
  // Ties the length to the magic. An empty payload gives l = 0 and a check word with the same four
  // bytes as the magic.
  put_le32(out, 0x70737672u ^ l);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bytes payload_of(const bytes& frame) { return bytes(frame.begin() + 12, frame.end()); }

bytes message_payload(const std::string& name) {
  for (size_t i = 0; i < test_message_count; ++i) {
    if (name == test_messages[i].name) {
      const auto* data = reinterpret_cast<const uint8_t*>(test_messages[i].data);
      return bytes(data, data + test_messages[i].size);
    }
  }
  ADD_FAILURE() << "no test message " << name;
  return {};
}

std::string squeeze(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      // Takes the escaped character along with its backslash, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}

void decode_one(const bytes& payload, const std::function<void(const rvsp_message_t&)>& inspect) {
  context_fixture f;
  received r;
  r.inspect = inspect;
  const bytes data = frame(payload);
  EXPECT_EQ(rvsp_parse_message(f.ctx, data.data(), data.size(), received::callback, &r), RVSP_ERROR_NO_ERROR);
  // If nothing was delivered, inspect did not run either; this count reports it.
  EXPECT_EQ(r.messages.size(), 1u);
  EXPECT_TRUE(f.log.lines.empty());
}

void expect_command(const rvsp_message_t& m, rvsp_operation_type_t code, uint32_t command, rvsp_stream_t stream,
                    rvsp_op_error_t error) {
  EXPECT_EQ(m.operation_type, code);
  if (code == RVSP_OPERATION_TYPE_COMMAND_RESPONSE) {
    EXPECT_EQ(m.operation.command_response.error, error);
    EXPECT_EQ(m.operation.command_response.command, command);
    EXPECT_EQ(m.operation.command_response.stream, stream);
  } else {
    // A request carries no error, so the error argument is not looked at here.
    EXPECT_EQ(m.operation.command_request.command, command);
    EXPECT_EQ(m.operation.command_request.stream, stream);
  }
}

}  // namespace rvsp_test
