// The simulated tracker's answers to every request it knows, over a real
// loopback connection.
#include "sim_tracker/sim_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc.h"

namespace {

using bytes = std::vector<uint8_t>;

// The test encodes by itself instead of using the tracker's own writer, so a mistake in one is not
// hidden by the same mistake in the other.
void be32(bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

uint32_t be32_at(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Tag, length, value: u32_field(5) gives 02, 00 00 00 04, 00 00 00 05, nine bytes in all.
bytes u32_field(uint32_t v) {
  bytes out{2};
  be32(out, 4);
  be32(out, v);
  return out;
}

// Text (tag 20) and blob (tag 21) fields: a count, then the bytes.
bytes counted_field(uint8_t tag, const bytes& data) {
  // The braces make a vector holding the one byte tag; with parentheses it would be tag zero
  // bytes.
  bytes out{tag};
  be32(out, static_cast<uint32_t>(4 + data.size()));
  be32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The child count sits in the high 16 bits above the id, so id 8001 with 3 children is 0x00031f41.
// The children are not written here; they must follow as fields of their own.
bytes tree_field(uint32_t id, uint32_t children) {
  bytes out{5};
  be32(out, 4);
  be32(out, id | (children << 16));
  return out;
}

// A fixed-point value with 42 bits of fraction.
bytes f22_field(double v) {
  bytes out{4};
  be32(out, 8);
  // The cast to a signed integer comes first so that negative coordinates such as -250 keep their
  // two's complement bits.
  const uint64_t raw = static_cast<uint64_t>(static_cast<int64_t>(v * 4398046511104.0));
  be32(out, static_cast<uint32_t>(raw >> 32));
  be32(out, static_cast<uint32_t>(raw));
  return out;
}

bytes text_field(const std::string& text) { return counted_field(20, bytes(text.begin(), text.end())); }

bytes fields(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Keeps its zeros and empty fields when no whole answer arrives, so the checks in a test then
// compare against these defaults.
struct answer_t {
  uint32_t code = 0;
  uint32_t transaction_id = 0;
  uint32_t error = 0;
  bytes fields;  // after the status word
};

// One TCP connection to the tracker with one request under way at a time. input_ keeps bytes that
// were received but not yet used, from one request to the next.
class Peer {
 public:
  explicit Peer(uint16_t port) {
    EXPECT_EQ(platform_socket_connect("127.0.0.1", std::to_string(port).c_str(), PLATFORM_SOCKET_STREAM, &socket_),
              PLATFORM_IPC_OK);
    // The connect may still be in progress when the call returns; a writable socket shows that it
    // is finished. A failure is recorded but does not end the test.
    EXPECT_EQ(platform_wait_writable(socket_, 5000), PLATFORM_IPC_OK);
  }
  ~Peer() { platform_handle_close(&socket_); }
  // A copy would close the same socket a second time in its destructor.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends one request and takes the next packet on the socket as its answer. It does not skip
  // stream samples: one arriving in between would fail the check for kind 82 and be used up as the
  // answer.
  answer_t request(uint32_t code, const bytes& request_fields = {}) {
    bytes packet;
    be32(packet, 81);
    be32(packet, ++transaction_id_);
    be32(packet, 0);
    be32(packet, code);
    be32(packet, 0);
    // Without fields there is no status word either and the length is 0; with one u32 field it is
    // 2 + 9 = 11.
    be32(packet, request_fields.empty() ? 0 : static_cast<uint32_t>(2 + request_fields.size()));
    if (!request_fields.empty()) {
      packet.push_back(0);
      packet.push_back(0);
      packet.insert(packet.end(), request_fields.begin(), request_fields.end());
    }
    size_t sent = 0;
    // There is no loop for a partial send; a packet that does not go out whole fails the test.
    EXPECT_EQ(platform_socket_send(socket_, packet.data(), packet.size(), &sent), PLATFORM_IPC_OK);
    EXPECT_EQ(sent, packet.size());
    answer_t answer;
    // The header must be complete before its length word at offset 20 can be read; the second call
    // then waits for the payload too.
    if (!receive(24)) return answer;
    const uint32_t length = be32_at(input_.data() + 20);
    if (!receive(24 + length)) return answer;
    EXPECT_EQ(be32_at(input_.data()), 82u);
    answer.transaction_id = be32_at(input_.data() + 4);
    answer.code = be32_at(input_.data() + 12);
    answer.error = be32_at(input_.data() + 16);
    // The fields start at 26, after the 24-byte header and the two-byte status. An answer with
    // length 0, as for an error, leaves them empty.
    if (length >= 2) answer.fields.assign(input_.begin() + 26, input_.begin() + 24 + length);
    // Removes just this packet, so any bytes that came in behind it remain for the next request.
    input_.erase(input_.begin(), input_.begin() + 24 + length);
    EXPECT_EQ(answer.transaction_id, transaction_id_);
    EXPECT_EQ(answer.code, code);
    return answer;
  }

 private:
  // Reads until input_ holds at least size bytes, counting what was left from before; it may end
  // up with more. Waits go in slices of 100 ms, and the limit of 5 seconds is looked at only when
  // a read brings nothing.
  bool receive(size_t size) {
    const uint64_t deadline = platform_monotonic_us() + 5000000;
    while (input_.size() < size) {
      uint8_t chunk[4096];
      size_t length = 0;
      platform_ipc_result_t got =
          platform_socket_receive(socket_, PLATFORM_SOCKET_STREAM, chunk, sizeof chunk, &length);
      if (got == PLATFORM_IPC_OK) {
        input_.insert(input_.end(), chunk, chunk + length);
        continue;
      }
      size_t ready = 0;
      if (got != PLATFORM_IPC_WOULD_BLOCK || platform_monotonic_us() >= deadline ||
          platform_wait_readable(&socket_, 1, 100, &ready) == PLATFORM_IPC_ERROR) {
        ADD_FAILURE() << "no answer";
        return false;
      }
    }
    return true;
  }

  platform_handle_t socket_ = PLATFORM_INVALID_HANDLE;
  uint32_t transaction_id_ = 0;
  bytes input_;
};

// The 64-bit FNV-1a hash: xor a byte, then multiply, with the product wrapping at 64 bits. The
// order of the bytes counts, and no bytes at all give the starting value.
uint64_t digest(const bytes& data) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

// One request and what must come back; the steps share a connection and a tracker, so a step can
// depend on those before it.
struct step_t {
  uint32_t code;
  bytes fields;
  uint32_t error;
  uint64_t digest;  // of the answer's fields
};

}  // namespace

// Every code the tracker answers, then the sets with their values and the
// gets after them, and codes it does not know; each answer's error word and
// the digest of its fields as the tracker gave them before its answers
// became a table.
TEST(SimTrackerAnswers, EveryRequestIsAnsweredAsBefore) {
  sim::Options options;
  options.tcp = true;
  options.realm_key = "00112233445566778899aabbccddeeff";
  sim::SimTracker tracker(options);
  ASSERT_TRUE(tracker.start());
  Peer peer(tracker.tcp_port());

  const uint32_t no = sim::kErrorNotSupported, bad_state = sim::kErrorBadState;
  // The digest of an answer without fields, expected of plain acknowledgements and of errors.
  const uint64_t none = digest({});
  // Three corners, each a point tree of three coordinates.
  const bytes area = fields({tree_field(8001, 3), f22_field(-250), f22_field(150), f22_field(10),  //
                             tree_field(8001, 3), f22_field(250), f22_field(150), f22_field(10),   //
                             tree_field(8001, 3), f22_field(-250), f22_field(-150), f22_field(40)});
  // The order is part of the test, because the tracker keeps its state between steps. Code 1010
  // succeeds, then gives bad_state when repeated until 1020 has undone it, and 1440 is refused in
  // between although it passed earlier. Code 1610 gives another digest once 1620 has set a value.
  // A step added or moved can therefore change what later ones expect, and a deliberate change to
  // an answer needs its digest replaced.
  const step_t steps[] = {
      {1000, {}, 0, 0xd1741d4b53a06016ull},
      {1600, {}, 0, 0xce7ddcf6cec67b6aull},
      {1420, {}, 0, 0x9bd9d90ec15450d5ull},
      {1330, {}, 0, 0xc9d7276ffedcb742ull},
      {1490, {}, 0, 0xefc449a442606a10ull},
      {1350, {}, 0, 0xf4959e752f936753ull},
      {1200, {}, 0, 0xf0519a4f70ff2e31ull},
      {1210, {}, 0, 0x5cae9e263570fa56ull},
      {1400, {}, 0, 0x86014271d4ea4559ull},
      {1430, {}, 0, 0xbc04feb600183c1bull},
      {1460, {}, 0, 0xda1d9f4b58886aa6ull},
      {1480, {}, 0, 0x08e465b33db815f5ull},
      {2110, {}, 0, 0xcabed224523842eaull},
      {1310, {}, 0, 0x0ff86a3c512318d6ull},
      {1610, {}, 0, 0x393cbeee4d4d50faull},
      {1620, {}, 0, none},
      {1630, {}, 0, 0x9a66299063678ce2ull},
      {1650, {}, 0, 0x99074fc9b7845d78ull},
      {1660, {}, 0, none},
      {1670, {}, 0, 0xb74cb8f2d97f0dccull},
      {1700, {}, 0, 0x3a3077d24b07c257ull},
      {1710, {}, 0, none},
      {1920, {}, 0, 0xda1da04b58886c59ull},
      {1930, {}, 0, none},
      {2010, {}, 0, 0x3c625865bdfa3ce0ull},
      {2020, {}, 0, none},
      {2030, {}, 0, 0xead72df07abe76b4ull},
      {3300, {}, 0, 0xf77f1ed532f979beull},
      {3310, {}, 0, none},
      {3320, {}, 0, 0xa8649533bdfc4751ull},
      {3170, {}, 0, 0xda1d9d4b58886740ull},
      {3160, {}, 0, none},
      {1810, {}, 0, 0x07d1ff3e7b0f3b90ull},
      {1820, {}, 0, 0x07d1ff3e7b0f3b90ull},
      {5000, {}, 0, 0x6e51b9e97c76661cull},
      {1510, {}, 0, 0xe93237bf2bfb315cull},
      {1032, {}, 0, 0xda1d9d4b58886740ull},
      {1071, {}, 0, 0xda1d9d4b58886740ull},
      {1100, {}, 0, 0x34349cdfe57659e8ull},
      {1110, {}, 0, none},
      {3100, {}, 0, none},
      {3000, {}, 0, none},
      {3010, {}, 0, none},
      {3040, {}, 0, none},
      {3050, {}, 0, none},
      {1800, {}, 0, none},
      {1500, {}, 0, none},
      {1030, {}, 0, none},
      {1031, {}, 0, none},
      {1060, {}, 0, none},
      {1070, {}, 0, none},
      {1080, {}, 0, none},
      {1081, {}, 0, none},
      {1470, {}, 0, none},
      {3360, {}, 0, none},
      {3361, {}, 0, none},
      {1440, {}, 0, none},
      {1910, {}, sim::kErrorOperationFailed, none},
      {1220, {}, sim::kErrorInvalidParameter, none},
      {1230, {}, sim::kErrorInvalidParameter, none},
      {0, {}, no, none},
      {1, {}, no, none},
      {999, {}, no, none},
      {1001, {}, no, none},
      {1111, {}, no, none},
      {1290, {}, no, none},
      {4000, {}, no, none},
      {6000, {}, no, none},
      {9999, {}, no, none},
      {1020, {}, bad_state, none},
      {1010, {}, 0, none},
      {1440, {}, bad_state, none},
      {1490, {}, 0, 0x42f1f59ad2835521ull},
      {1010, {}, bad_state, none},
      {1020, {}, 0, none},
      {1620, u32_field(120u << 16), 0, none},
      {1610, {}, 0, 0xec3812ecffadab8eull},
      {1660, fields({u32_field(0), u32_field(1200), u32_field(60)}), 0, none},
      {1650, {}, 0, 0x990793c9b784d104ull},
      {1710, text_field("renamed"), 0, none},
      {1700, {}, 0, 0xbb4b83ae9507536bull},
      {1930, u32_field(5), 0, none},
      {1920, {}, 0, 0xda1da34b58887172ull},
      {2020, text_field("LOWBLINK"), 0, none},
      {2010, {}, 0, 0x47a91ed91fb027ebull},
      {3310, text_field("Small"), 0, none},
      {3300, {}, 0, 0xd6493d7f15c4f366ull},
      {3160, u32_field(1), 0, none},
      {3170, {}, 0, 0xda1d9f4b58886aa6ull},
      {1110, counted_field(21, {1, 2, 3}), 0, none},
      {1100, {}, 0, 0xdfdc71e452b8d8a4ull},
      {1440, area, 0, none},
      {1430, {}, 0, 0xf4da782e6ad7505eull},
      {1210, u32_field(1284), 0, 0x9d4fc17ad14a5f6aull},
      {1310, text_field("key"), 0, 0xe031f5a1a2191329ull},
      {5000, counted_field(21, {9, 8, 7}), 0, 0x9a7c35e42b679056ull},
      {1032, fields({u32_field(1), u32_field(2), u32_field(9)}), 0, 0xda1da74b5888783eull},
      {1220, u32_field(1280), 0, none},
      {1220, u32_field(1300), 0, none},
      {1230, u32_field(1300), 0, none},
      {1230, u32_field(1280), 0, none},
  };
  for (const step_t& step : steps) {
    // Puts the request code into the failure message, since the checks below are the same for all
    // steps. They do not stop the loop, so one run shows every step that differs.
    SCOPED_TRACE(step.code);
    const answer_t answer = peer.request(step.code, step.fields);
    EXPECT_EQ(answer.error, step.error);
    EXPECT_EQ(digest(answer.fields), step.digest);
  }
}

// The realm opens with the answer to its challenge, and not with another.
TEST(SimTrackerAnswers, TheRealmOpensWithTheAnswerToItsChallenge) {
  sim::Options options;
  options.tcp = true;
  options.realm_required = true;
  options.realm_key = "00112233445566778899aabbccddeeff";
  sim::SimTracker tracker(options);
  ASSERT_TRUE(tracker.start());
  Peer peer(tracker.tcp_port());
  // The challenge must be fetched first, as the answers below are computed from its bytes.
  answer_t challenge = peer.request(1900);
  ASSERT_EQ(challenge.error, 0u);
  // realm id, algorithm, then the 16 bytes of the challenge as a blob.
  ASSERT_EQ(challenge.fields.size(), 9u + 9u + 9u + 16u);
  // Two u32 fields take 18 bytes, and the blob's tag, length and count another 9, so the challenge
  // starts at 27.
  const bytes nonce(challenge.fields.begin() + 27, challenge.fields.end());
  bytes wrong = sim::SimTracker::realm_answer(options.realm_key, nonce);
  // One flipped bit in the right answer gives a wrong one of the right length, so the refusal must
  // come from comparing the contents.
  wrong[0] ^= 1;
  EXPECT_EQ(peer.request(1910, fields({u32_field(7), u32_field(0), counted_field(21, wrong)})).error,
            sim::kErrorOperationFailed);
  // realm_opened() takes the tracker's lock, which the thread holds for the whole pass that
  // handles a request, so after the answer has arrived it sees the settled state.
  EXPECT_FALSE(tracker.realm_opened());
  // Uses the same challenge again: the failed try must neither open the realm nor use the
  // challenge up.
  const bytes right = sim::SimTracker::realm_answer(options.realm_key, nonce);
  EXPECT_EQ(peer.request(1910, fields({u32_field(7), u32_field(0), counted_field(21, right)})).error, 0u);
  EXPECT_TRUE(tracker.realm_opened());
}
