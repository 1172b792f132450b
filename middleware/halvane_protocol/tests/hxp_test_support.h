// Frames written out word by word, and a log sink that keeps what the codec
// reports.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "hxp/hxp_codec.h"

namespace hxp_test {

using words = std::vector<uint32_t>;
using bytes = std::vector<uint8_t>;

inline uint32_t f32(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// Text with its NUL, zero-padded to whole little-endian words.
inline words text_words(const std::string& text) {
  words out((text.size() + 1 + 3) / 4, 0);
  std::memcpy(out.data(), text.c_str(), text.size() + 1);
  return out;
}

// UTF-16LE code units, no terminator, zero-padded to whole words.
inline words utf16_words(const std::u16string& text) {
  words out((text.size() * 2 + 3) / 4, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    out[i / 2] |= uint32_t{text[i]} << (16 * (i % 2));
  }
  return out;
}

inline void append(words& to, const words& more) { to.insert(to.end(), more.begin(), more.end()); }

// A frame from its payload words: "OHXP", P, "OHXP" ^ P, payload.
inline bytes frame(const words& payload) {
  uint32_t p = static_cast<uint32_t>(payload.size() * 4);
  words all{0x5058484fu, p, 0x5058484fu ^ p};
  append(all, payload);
  bytes out(all.size() * 4);
  std::memcpy(out.data(), all.data(), out.size());
  return out;
}

struct captured_line {
  uint32_t level;
  std::string message;
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, std::string>> pairs;
};

// A log context whose lines land in `lines`.
struct log_capture {
  std::vector<captured_line> lines;
  logging_custom_log_t context{&receive, nullptr, "test", this};

  static void receive(ovren_log_level_t level, void* self, const char*, const char* message, const tags* tag_list,
                      const logging_kvps* pairs) {
    captured_line line{static_cast<uint32_t>(level), message, {}, {}};
    for (uint32_t i = 0; tag_list != nullptr && i < tag_list->count; ++i) line.tags.emplace_back(tag_list->tags[i]);
    for (uint32_t i = 0; pairs != nullptr && i < pairs->count; ++i)
      line.pairs.emplace_back(pairs->pairs[i].key, pairs->pairs[i].value);
    static_cast<log_capture*>(self)->lines.push_back(line);
  }
};

inline hxp_error_t serialize(const hxp_message_t& m, bytes* out, uint32_t revision = HXP_PROTOCOL_REVISION_NEWEST) {
  static log_capture log;
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t size = 0;
  hxp_error_t e = hxp_serialize_version(&log.context, revision, &m, buffer.size(), buffer.data(), &size);
  if (e == HXP_ERROR_NO_ERROR) out->assign(buffer.begin(), buffer.begin() + static_cast<long>(size));
  return e;
}

// Parses from a copy of exactly the given bytes, so that any read past them
// shows under the address sanitizer. The message's blobs point into *keep.
inline hxp_error_t deserialize(const bytes& in, hxp_message_t* m, uint64_t* consumed, bytes* keep,
                               uint32_t revision = HXP_PROTOCOL_REVISION_NEWEST) {
  static log_capture log;
  *keep = bytes(in.begin(), in.end());  // capacity exactly the size
  return hxp_deserialize_version(&log.context, revision, keep->data(), keep->size(), m, consumed);
}

}  // namespace hxp_test
