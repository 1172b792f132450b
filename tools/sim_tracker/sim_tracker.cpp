// The simulated legacy tracker. Everything runs on one thread of its own;
// the control calls take the same lock. Each connection has its own
// subscriptions and its own send queue, so that one game's peer that does
// not read stalls nobody else: a queue that makes no progress for a while is
// dropped with its connection.
#include "sim_tracker.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/ipc.h"
#include "platform/random.h"

namespace sim {
namespace {

// ---- a small big-endian byte writer of QLP fields ----

class Bytes {
 public:
  // Grows in wire order. The writers only append, so nested structures are made by writing a
  // header first and its children straight after it.
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void be16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void be32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) u8(static_cast<uint8_t>(v >> s));
  }
  void be64(uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) u8(static_cast<uint8_t>(v >> s));
  }
  void raw(const void* p, size_t n) {
    auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  // Packs two 16-bit halves into one word, the child count above the id: tree(3000, 2) gives
  // 0x00020BB8. The count is a promise to the reader: exactly that many fields or subtrees must be
  // appended next, or everything after them is read at the wrong level.
  void tree(uint32_t id, uint32_t children) {
    u8(5);
    be32(4);
    be32(id | (children << 16));
  }
  // A leaf is a tag byte, a 32-bit payload length and the payload, so this one takes 9 bytes.
  void u32f(uint32_t v) {
    u8(2);
    be32(4);
    be32(v);
  }
  void s32f(int32_t v) {
    u8(1);
    be32(4);
    be32(static_cast<uint32_t>(v));
  }
  void s64f(int64_t v) {
    u8(6);
    be32(8);
    be64(static_cast<uint64_t>(v));
  }
  // Signed 16.16 fixed point, cut towards zero: 0.5 becomes 32768 and -1.25 becomes -81920. The
  // step through int32_t keeps the two's complement bits of negative values; a direct cast of a
  // negative float to unsigned is undefined.
  static uint32_t fixed16(float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 65536.0f)); }
  void f16f(float v) {
    u8(3);
    be32(4);
    be32(fixed16(v));
  }
  // Signed fixed point with 42 fraction bits, since the factor is 2^42; 0.5 goes out as 2^41. That
  // leaves 22 bits for sign and whole part, so values must stay within about plus or minus
  // 2097152. Field::f22() is the inverse.
  void f22f(double v) {
    u8(4);
    be32(8);
    be64(static_cast<uint64_t>(static_cast<int64_t>(v * 4398046511104.0)));
  }
  // Two lengths are written: the payload's, and inside it the text's. For "gaze" they are 8 and 4.
  // No terminating zero is sent.
  void str(const std::string& s) {
    u8(20);
    be32(static_cast<uint32_t>(4 + s.size()));
    be32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  void blob(const std::vector<uint8_t>& data) {
    u8(21);
    be32(static_cast<uint32_t>(4 + data.size()));
    be32(static_cast<uint32_t>(data.size()));
    raw(data.data(), data.size());
  }
  // Elements are bare words without tags of their own, so three values make a payload of 4 + 12 =
  // 16 bytes.
  void f16_array(const std::vector<float>& values) {
    u8(24);
    be32(static_cast<uint32_t>(4 + 4 * values.size()));
    be32(static_cast<uint32_t>(values.size()));
    for (float v : values) be32(fixed16(v));
  }
  void str_array(const std::vector<std::string>& texts) {
    // The length stands before the texts, so it is added up first. {"Standard", "Small"} gives 4 +
    // (4 + 8) + (4 + 5) = 25.
    size_t length = 4;
    for (const std::string& t : texts) length += 4 + t.size();
    u8(26);
    be32(static_cast<uint32_t>(length));
    be32(static_cast<uint32_t>(texts.size()));
    for (const std::string& t : texts) {
      be32(static_cast<uint32_t>(t.size()));
      raw(t.data(), t.size());
    }
  }
  // Comes to 48 bytes: a 9-byte header and three leaves of 13. After fields_of() a point is
  // therefore four entries, which the 1440 request relies on.
  void p3d(double x, double y, double z) {
    tree(8001, 3);
    f22f(x);
    f22f(y);
    f22f(z);
  }
  void p2d(double x, double y) {
    tree(8000, 2);
    f22f(x);
    f22f(y);
  }
  void pair(uint32_t a, uint32_t c) {
    tree(11000, 2);
    u32f(a);
    u32f(c);
  }
  void kvp(uint32_t key, const std::string& value) {
    tree(10000, 2);
    u32f(key);
    str(value);
  }
  // The element type is itself a child, hence the + 1: a list of 2 announces 3 children. The
  // caller appends the elements afterwards.
  void list(uint32_t count, uint32_t element_type) {
    tree(256, count + 1);
    u32f(element_type);
  }
  // Opens a column with two children, the id written here and a value that the caller must append
  // next, as one leaf or one subtree.
  void column(uint32_t id) {
    tree(3001, 2);
    u32f(id);
  }
};

constexpr uint32_t kRequest = 81, kResponse = 82, kStream = 83, kNotification = 78;

// Header of six words: kind at offset 0, transaction id at 4, zero at 8, code at 12, error at 16,
// length at 20. With a status, two zero bytes follow and the fields begin at 26. One u32 field of
// 9 bytes gives length 11 and a packet of 35 bytes.
std::vector<uint8_t> packet(uint32_t kind, uint32_t transaction_id, uint32_t code, uint32_t error_word,
                            const std::vector<uint8_t>& fields, bool with_status) {
  Bytes p;
  // An error word suppresses the body altogether, so a failed answer is the bare 24-byte header
  // even if fields were already built. Without a status the fields are left out too, so callers
  // that have fields must ask for it.
  const uint32_t length = error_word ? 0 : static_cast<uint32_t>(with_status ? 2 + fields.size() : 0);
  p.be32(kind);
  p.be32(transaction_id);
  p.be32(0);
  p.be32(code);
  p.be32(error_word);
  p.be32(length);
  if (length) {
    p.be16(0);
    p.raw(fields.data(), fields.size());
  }
  return p.b;
}

uint32_t be32_at(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Little-endian is used for the pipe handshake and the time sync messages, while packets are
// big-endian.
uint32_t le32_at(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A request's fields, flattened: tree headers and their children in order.
struct Field {
  uint8_t tag;
  // Points into the payload given to fields_of() and owns nothing, so that buffer must outlive the
  // Field.
  const uint8_t* value;
  uint32_t length;
  // A field that is too short reads as 0 instead of running past its end, so callers can't tell it
  // from a real zero.
  uint32_t u32() const { return length >= 4 ? be32_at(value) : 0; }
  double f22() const {
    if (length < 8) return 0;
    uint64_t raw = (uint64_t(be32_at(value)) << 32) | be32_at(value + 4);
    return static_cast<double>(static_cast<int64_t>(raw)) / 4398046511104.0;
  }
  // The first word is the inner count. It comes from the peer, so it is cut to what the field
  // really holds: a count of 100 in a field of length 12 yields 8 bytes.
  std::vector<uint8_t> bytes() const {
    if (length < 4) return {};
    uint32_t n = be32_at(value);
    if (n > length - 4) n = length - 4;
    return std::vector<uint8_t>(value + 4, value + 4 + n);
  }
  std::string text() const {
    std::vector<uint8_t> b = bytes();
    return std::string(b.begin(), b.end());
  }
};

// Walks tag, length and payload. A tree header has a payload of 4 bytes only, so its children come
// out as the entries behind it and no nesting is kept. A field that would run past the end stops
// the walk, and those before it are still returned.
std::vector<Field> fields_of(const uint8_t* payload, size_t size) {
  std::vector<Field> out;
  size_t pos = 0;
  while (pos + 5 <= size) {
    Field f{payload[pos], payload + pos + 5, be32_at(payload + pos + 1)};
    if (pos + 5 + f.length > size) break;
    out.push_back(f);
    pos += 5 + f.length;
  }
  return out;
}

int64_t now_us() { return static_cast<int64_t>(platform_monotonic_us()); }

// While a send queue waits, the loop comes back this often to move it on.
constexpr int32_t kQueueRetryMs = 2;
// A queue that grows past this is dropped at once, however it moves (a
// peer that reads, but slower than the streams come).
constexpr size_t kQueueLimitBytes = 64u << 20;

}  // namespace

// One peer. An invalid read_fd marks the connection as finished, and run() erases it later; an
// invalid write_fd means that nothing can be sent yet or any more.
struct SimTracker::Conn {
  platform_handle_t read_fd = PLATFORM_INVALID_HANDLE;
  // On a socket this is the same handle as read_fd. On a pipe it is a second one, opened when the
  // handshake has named the client's pipe.
  platform_handle_t write_fd = PLATFORM_INVALID_HANDLE;
  bool tcp = false;
  bool handshaken = false;
  // 1 marks a data connection, which receives streams and notifications; 3 marks a time sync pipe.
  // Pipes state it in the handshake, sockets are set to 1 on accept.
  uint32_t kind = 0;
  // Received bytes that do not yet make a whole packet.
  std::vector<uint8_t> input;
  // What this peer subscribed to.
  bool gaze = false;
  bool presence = false;
  // Holds a code at most once, since subscribing removes it before adding it.
  std::vector<uint32_t> other;
  // Messages not yet taken by the peer (pipes keep each a message; on a
  // stream socket the front may be partly sent), and when it last took some.
  std::deque<std::vector<uint8_t>> queue;
  size_t front_sent = 0;
  // Sum of the whole sizes of the queued messages. A partly sent front still counts in full until
  // it is popped.
  size_t queued_bytes = 0;
  int64_t last_progress_us = 0;

  bool subscribed(uint32_t code) const {
    if (code == 1280) return gaze;
    if (code == 1284) return presence;
    return std::find(other.begin(), other.end(), code) != other.end();
  }
};

// The gaze rate and the realm state change while running, so they are copied; options_ keeps the
// starting values, and drop_connections() goes back to its realm_open.
SimTracker::SimTracker(const Options& options) : options_(options) {
  gaze_rate_hz_ = options.gaze_rate_hz;
  realm_open_ = options.realm_open;
  calibration_ = {0xca, 0x11, 0xb0, 0x0b};
}

SimTracker::~SimTracker() { stop(); }

// On failure the handles opened so far stay in the members, and stop(), which the destructor
// calls, closes them.
bool SimTracker::start() {
  if (platform_event_create(&wake_fd_) != PLATFORM_IPC_OK) return false;
  if (!options_.pipe_name.empty()) {
    if (platform_pipe_listen(("OVREN-" + options_.pipe_name).c_str(), 8, &pipe_listener_) != PLATFORM_IPC_OK) {
      return false;
    }
  }
  if (options_.tcp) {
    if (platform_socket_bind_loopback(options_.tcp_port, PLATFORM_SOCKET_STREAM, &tcp_fd_, &tcp_port_) !=
            PLATFORM_IPC_OK ||
        platform_socket_bind_loopback(options_.udp_port, PLATFORM_SOCKET_DATAGRAM, &udp_fd_, &udp_port_) !=
            PLATFORM_IPC_OK) {
      return false;
    }
  }
  // Set before the thread starts, because run() leaves as soon as it reads false.
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void SimTracker::stop() {
  // The exchange lets only one caller join, and none after a failed start. The signal cuts short a
  // wait in run(). The lock is taken only after the join: run() needs it to finish its pass, so
  // joining while holding it would deadlock.
  if (running_.exchange(false)) {
    platform_event_signal(wake_fd_);
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& conn : conns_) close_conn(*conn);
  conns_.clear();
  platform_pipe_listener_close(&pipe_listener_);
  platform_handle_close(&tcp_fd_);
  platform_handle_close(&udp_fd_);
  platform_handle_close(&wake_fd_);
}

// Stamps the streams and the time sync replies alike, so a client that syncs gets the offset that
// also applies to the gaze timestamps.
int64_t SimTracker::device_time_us() const { return now_us() + options_.clock_offset_us; }

// Releases the handles, the queue and the held answers, but leaves the Conn in conns_. Callers are
// often in a loop over conns_, so erasing is left to the end of the read pass in run().
void SimTracker::close_conn(Conn& conn) {
  // A socket has one handle in both members and must be closed once; write_fd is then invalidated
  // by hand, as only read_fd went through the close.
  if (conn.write_fd != conn.read_fd) platform_handle_close(&conn.write_fd);
  platform_handle_close(&conn.read_fd);
  conn.write_fd = PLATFORM_INVALID_HANDLE;
  conn.queue.clear();
  conn.front_sent = conn.queued_bytes = 0;
  // Held answers refer to their connection by raw pointer, which would dangle once run() erases
  // the Conn.
  for (auto it = held_.begin(); it != held_.end();) {
    it = it->first == &conn ? held_.erase(it) : it + 1;
  }
}

// Everything goes through the queue, even when the peer has room, so that bytes cannot overtake a
// message still waiting. The flush may close the connection, so callers must not assume that it is
// open afterwards.
void SimTracker::send_bytes(Conn& conn, const uint8_t* bytes, size_t size) {
  if (conn.write_fd == PLATFORM_INVALID_HANDLE) return;
  // The stall clock starts with the first waiting message. Otherwise a peer that had merely been
  // idle would seem stalled from its last send.
  if (conn.queue.empty()) conn.last_progress_us = now_us();
  conn.queue.emplace_back(bytes, bytes + size);
  conn.queued_bytes += size;
  flush(conn);
}

// Sends until the queue is empty or the peer takes no more, then decides whether a peer that is
// behind may stay. Called after each new message and once a pass by run().
void SimTracker::flush(Conn& conn) {
  while (!conn.queue.empty() && conn.write_fd != PLATFORM_INVALID_HANDLE) {
    const std::vector<uint8_t>& front = conn.queue.front();
    platform_ipc_result_t result;
    size_t sent = 0;
    if (conn.tcp) {
      result = platform_socket_send(conn.write_fd, front.data() + conn.front_sent, front.size() - conn.front_sent,
                                    &sent);
    } else {
      result = platform_pipe_send(conn.write_fd, front.data(), front.size());
      // A pipe takes a message whole or not at all, so success means all of it.
      sent = front.size();
    }
    if (result == PLATFORM_IPC_WOULD_BLOCK) break;
    if (result != PLATFORM_IPC_OK) {
      // Closing clears the queue that front refers to, hence the immediate return.
      close_conn(conn);
      return;
    }
    conn.last_progress_us = now_us();
    conn.front_sent += sent;
    // A partial socket send stays at the front, and the next round continues from front_sent.
    if (conn.front_sent < front.size()) continue;
    conn.queued_bytes -= front.size();
    conn.front_sent = 0;
    conn.queue.pop_front();
  }
  if (conn.queue.empty()) return;
  const int64_t limit_us = static_cast<int64_t>(options_.send_stall_limit_ms) * 1000;
  // Two separate limits: the size catches a peer that keeps reading but too slowly, the time
  // catches one that took nothing. Any accepted bytes restart the time.
  if (conn.queued_bytes > kQueueLimitBytes || now_us() - conn.last_progress_us >= limit_us) close_conn(conn);
}

// Cuts a packet into the messages the connection can carry; the receiver has to join them again.
// If a piece closes the connection, send_bytes() ignores the pieces that follow.
void SimTracker::send_packet(Conn& conn, const std::vector<uint8_t>& bytes) {
  if (!split_) {
    if (conn.tcp) {
      send_bytes(conn, bytes.data(), bytes.size());
      return;
    }
    // Pipes carry at most 4096 bytes a message.
    for (size_t done = 0; done < bytes.size(); done += 4096) {
      send_bytes(conn, bytes.data() + done, std::min<size_t>(4096, bytes.size() - done));
    }
    return;
  }
  // With splitting on, even the 24-byte header arrives in four pieces of 7, 7, 7 and 3 bytes. This
  // applies to sockets and pipes alike.
  for (size_t done = 0; done < bytes.size(); done += 7) {
    send_bytes(conn, bytes.data() + done, std::min<size_t>(7, bytes.size() - done));
  }
}

// Goes to the open data connections. A stream code of 0 skips the subscription check; any other
// code reaches only its subscribers.
void SimTracker::send_to_data(const std::vector<uint8_t>& bytes, uint32_t stream_code) {
  std::vector<uint8_t> stamped;
  const std::vector<uint8_t>* out = &bytes;
  // Works on a copy, as the caller's bytes are const. Only the first header in the buffer is
  // stamped, with the id of the latest request from any connection.
  if (stamp_streams_ && bytes.size() >= 24 && be32_at(bytes.data()) == kStream) {
    stamped = bytes;
    for (int i = 0; i < 4; ++i) stamped[4 + i] = static_cast<uint8_t>(last_transaction_id_ >> (24 - 8 * i));
    out = &stamped;
  }
  for (auto& conn : conns_) {
    if (conn->kind != 1 || conn->write_fd == PLATFORM_INVALID_HANDLE) continue;
    if (stream_code != 0 && !conn->subscribed(stream_code)) continue;
    send_packet(*conn, *out);
  }
}

// Expects the caller to hold the mutex. The public subscribed() takes it itself, so calling that
// from the tracker thread's locked parts would deadlock.
bool SimTracker::any_subscribed(uint32_t code) const {
  for (const auto& conn : conns_) {
    if (conn->kind == 1 && conn->write_fd != PLATFORM_INVALID_HANDLE && conn->subscribed(code)) return true;
  }
  return false;
}

// The one way out for answers. The test hooks apply in a fixed order: the rewrite first, then
// holding back, then bundling. A held answer has thus been rewritten already, and a pending bundle
// waits for the next answer that is not held.
void SimTracker::answer(Conn& conn, uint32_t code, uint32_t transaction_id, const std::vector<uint8_t>& fields,
                        uint32_t error_word) {
  std::vector<uint8_t> bytes = packet(kResponse, transaction_id, code, error_word, fields, true);
  if (rewrite_) {
    // Runs on the tracker thread with the mutex held, so the callback must not call the control
    // methods. It is cleared afterwards and so changes one answer only.
    rewrite_(bytes);
    rewrite_ = nullptr;
  }
  if (stall_) {
    // Conn objects live on the heap behind unique_ptr, so this pointer stays good when conns_
    // grows.
    held_.emplace_back(&conn, std::move(bytes));
    return;
  }
  // Puts the answer between presence packets in one message: a count of 2 gives two, the answer,
  // then two more. They go to the asking peer whether or not it subscribed to presence.
  if (bundle_ > 0) {
    std::vector<uint8_t> message;
    auto presence = [&] {
      Bytes f;
      f.tree(3000, 2);
      f.column(1);
      f.s64f(device_time_us());
      f.column(2);
      f.s32f(2);
      std::vector<uint8_t> p = packet(kStream, 0, 1284, 0, f.b, true);
      message.insert(message.end(), p.begin(), p.end());
    };
    for (uint32_t i = 0; i < bundle_; ++i) presence();
    message.insert(message.end(), bytes.begin(), bytes.end());
    for (uint32_t i = 0; i < bundle_; ++i) presence();
    bundle_ = 0;
    // Bypasses send_packet(), which could cut the bundle into several messages.
    send_bytes(conn, message.data(), message.size());
    return;
  }
  send_packet(conn, bytes);
}

std::vector<uint8_t> SimTracker::realm_answer(const std::string& key, const std::vector<uint8_t>& challenge) {
  // The key is the 32 characters as text with their terminating zero.
  std::vector<uint8_t> out(PLATFORM_HMAC_MD5_SIZE);
  if (platform_hmac_md5(key.c_str(), key.size() + 1, challenge.data(), challenge.size(), out.data()) != 0) out.clear();
  return out;
}

// Builds one gaze packet of 1050 bytes. The 23 in the tree header must match the number of columns
// written below. Column ids leave gaps after 15, so a reader has to go by id and not by position.
std::vector<uint8_t> SimTracker::gaze_packet(uint64_t n, float x, float y, int64_t timestamp_us,
                                             uint32_t eye_validity) {
  Bytes f;
  f.tree(3000, 23);
  f.column(1);
  f.s64f(timestamp_us);
  f.column(2);
  f.p3d(-30.0, 5.0, 600.0);
  f.column(3);
  f.p3d(0.4, 0.5, 0.5);
  f.column(4);
  // The 2D point scaled to another range: x = 0.5 gives 250 and y = 0.5 gives 150.
  f.p3d(x * 500.0, y * 300.0, 0.0);
  f.column(5);
  f.p2d(x, y);
  f.column(6);
  f.f16f(3.5f);
  f.column(7);
  f.u32f(eye_validity);
  // Columns 8 to 13 repeat the layout of 2 to 7 with slightly different values, which lets a
  // reader tell the two sets apart.
  f.column(8);
  f.p3d(30.0, 5.0, 600.0);
  f.column(9);
  f.p3d(0.6, 0.5, 0.5);
  f.column(10);
  f.p3d(x * 500.0 + 1.0, y * 300.0, 0.0);
  f.column(11);
  f.p2d(x + 0.01, y + 0.01);
  f.column(12);
  f.f16f(3.25f);
  f.column(13);
  // Here a validity of 0 is sent as 1; other values match column 7.
  f.u32f(eye_validity == 0 ? 1 : eye_validity);
  f.column(14);
  // The counter keeps its low 16 bits, so packet 65536 carries 0 again.
  f.u32f(static_cast<uint32_t>(n & 0xffff));
  f.column(15);  // not decoded by the client
  f.u32f(15);
  f.column(17);
  f.u32f(17);
  f.column(20);
  f.u32f(20);
  f.column(21);
  f.u32f(21);
  f.column(22);
  f.u32f(22);
  f.column(23);
  f.p3d(1.0, 2.0, 3.0);
  f.column(24);
  f.p3d(4.0, 5.0, 6.0);
  f.column(27);
  f.u32f(1);
  f.column(28);
  f.p2d(x, y);
  return packet(kStream, 0, 1280, 0, f.b, true);
}

// Returns one fixed example packet for a stream, or an empty vector for a code without one, which
// callers take as nothing to send. Each tree count must match the columns in its case.
std::vector<uint8_t> SimTracker::sample_packet(uint32_t code, int64_t timestamp_us) {
  Bytes f;
  switch (code) {
    case 1281:  // image: 4 x 2 pixels of 8 bits
      f.tree(3000, 5);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      f.u32f(8);
      f.column(3);
      f.u32f(4);
      f.column(4);
      f.u32f(2);
      f.column(5);
      // The blob size follows from the columns before it: 4 x 2 pixels of one byte are 8 bytes.
      // The clean IR sample has 2 x 2 pixels of two bytes, again 8.
      f.blob({10, 20, 30, 40, 50, 60, 70, 80});
      break;
    case 1282:  // clean IR: 2 x 2 pixels of 16 bits and column 6
      f.tree(3000, 6);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      f.u32f(16);
      f.column(3);
      f.u32f(2);
      f.column(4);
      f.u32f(2);
      f.column(5);
      f.blob({1, 2, 3, 4, 5, 6, 7, 8});
      f.column(6);
      f.s32f(1);
      break;
    case 1286:  // diagnostics image: 3 x 1 pixels of 8 bits
      f.tree(3000, 7);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      f.u32f(8);
      f.column(3);
      f.u32f(3);
      f.column(4);
      f.u32f(1);
      f.column(5);
      f.u32f(55);
      f.column(6);
      f.u32f(66);
      f.column(7);
      f.blob({7, 8, 9});
      break;
    case 1285:  // wearable
      f.tree(3000, 8);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      f.tree(8002, 3);
      f.f16f(1.5f);
      f.f16f(-2.0f);
      f.f16f(0.25f);
      f.column(3);
      f.u32f(1);
      f.column(6);
      f.f16f(3.0f);
      f.column(14);
      f.u32f(14);
      f.column(15);
      f.u32f(15);
      f.column(16);
      f.p2d(0.5, 0.75);
      f.column(20);
      f.tree(8002, 3);
      f.f16f(0.0f);
      f.f16f(0.0f);
      f.f16f(1.0f);
      break;
    case 1287:  // digital syncport
      f.tree(3000, 3);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      f.u32f(8);
      f.column(3);
      f.u32f(1);
      break;
    case 6000:  // custom stream
      f.tree(3000, 1);
      f.column(1);
      f.blob({0xc0, 0xff, 0xee});
      break;
    default: return {};
  }
  return packet(kStream, 0, code, 0, f.b, true);
}

// Records a request, runs it against the simulated state and sends exactly one answer through
// answer(). The caller has checked that the 24 header bytes and the announced length are present,
// and holds the mutex.
void SimTracker::handle_packet(Conn& conn, const uint8_t* bytes, size_t size) {
  const uint32_t kind = be32_at(bytes);
  const uint32_t tid = be32_at(bytes + 4);
  const uint32_t code = be32_at(bytes + 12);
  const uint32_t length = be32_at(bytes + 20);
  if (kind != kRequest) return;
  // Recorded before the refusal check, so refused and unsupported requests show up in the counts
  // too.
  requests_.push_back(Request{code, tid, std::vector<uint8_t>(bytes, bytes + size)});
  last_transaction_id_ = tid;
  ++counts_[code];
  // The waiters need the mutex, which run() holds through the whole pass. When one wakes, this
  // request has been dealt with and its answer sent, queued or held.
  changed_.notify_all();
  // Skips the two bytes that precede the fields, at offset 24. A shorter length means no fields,
  // and the cases below then fall back to a default or keep the old setting.
  std::vector<Field> f = length >= 2 ? fields_of(bytes + 26, length - 2) : std::vector<Field>();
  auto it = refusals_.find(code);
  // Stands before the switch, so a refused request changes nothing. A stored 0 counts as no
  // refusal.
  if (it != refusals_.end() && it->second != 0) {
    answer(conn, code, tid, {}, it->second);
    return;
  }
  Bytes out;
  // When this is set, packet() drops whatever has been collected in out.
  uint32_t error = 0;
  auto point = [&](const float* p) { out.p3d(p[0], p[1], p[2]); };
  switch (code) {
    case 1000: out.u32f(options_.protocol_version); break;
    case 1600:
      out.u32f(options_.realm_required ? 1 : 0);
      out.u32f(options_.realm_id);
      out.u32f(realm_open_ ? 1 : 0);
      break;
    case 1900:
      // Each 1900 request replaces the challenge, so a 1910 answer is checked against the latest
      // one, whichever connection asked for it.
      challenge_.assign(16, 0);
      platform_random_bytes(challenge_.data(), challenge_.size());
      // A non-zero realm_answer_id replaces the realm id in this answer only; 1910 still compares
      // with realm_id.
      out.u32f(options_.realm_answer_id ? options_.realm_answer_id : options_.realm_id);
      out.u32f(options_.realm_algorithm);
      out.blob(challenge_);
      break;
    case 1910: {
      // realm id, algorithm, answer blob
      bool ok = f.size() == 3 && f[0].tag == 2 && f[0].u32() == options_.realm_id && f[1].u32() == 0 &&
                f[2].tag == 21 && !challenge_.empty() &&
                f[2].bytes() == realm_answer(options_.realm_key, challenge_);
      if (ok) {
        realm_open_ = true;
      } else {
        error = kErrorOperationFailed;
      }
      break;
    }
    case 1420:
      out.str(options_.model);
      out.str("ST4-000123");
      out.str(options_.generation);
      out.str("1.2.3");
      break;
    case 1330:
      out.kvp(0, options_.property_text);
      out.kvp(1, "true");
      out.kvp(3, "SIM-123");
      out.kvp(5, "false");
      out.kvp(9, "sim platform");
      break;
    case 1490:
      out.kvp(0, "false");
      out.kvp(1, "false");
      out.kvp(3, "false");
      out.kvp(4, "true");
      out.kvp(7, "0x1F");
      out.kvp(8, calibrating_ ? "true" : "false");
      out.kvp(5, "");
      break;
    case 1350:
      out.list(static_cast<uint32_t>(options_.capabilities.size()), 10000);
      for (const auto& flag : options_.capabilities) out.kvp(flag.first, flag.second ? "true" : "false");
      break;
    case 1200:
      out.list(static_cast<uint32_t>(options_.stream_codes.size()), 5001);
      // This code hides the request's code inside the loop; the answer at the end still uses the
      // outer one.
      for (uint32_t code : options_.stream_codes) {
        out.tree(5001, 4);
        out.u32f(code);
        out.str(code == 1280 ? "gaze" : code == 1284 ? "presence" : "stream");
        out.str(code == 1280 ? "Gaze data" : code == 1284 ? "User presence" : "Stream");
        out.u32f(code == 1284 ? 4 : 2);
      }
      break;
    case 1210: {
      uint32_t stream = f.empty() ? 0 : f[0].u32();
      // Streams without a listed set of columns report columns 1 and 2.
      auto listed = options_.stream_columns.find(stream);
      std::vector<uint32_t> columns = listed != options_.stream_columns.end() ? listed->second
                                                                             : std::vector<uint32_t>{1, 2};
      out.list(static_cast<uint32_t>(columns.size()), 5000);
      for (uint32_t column : columns) {
        out.tree(5000, 5);
        out.u32f(column);
        out.str(stream == 1284 ? "presence column" : "gaze column");
        out.str("description");
        out.u32f(stream);
        out.u32f(column * 10);
      }
      break;
    }
    case 1400:
      // The bits of i pick the corner: i = 5 is binary 101, so x is 150, y is -100 and z is 800.
      for (int i = 0; i < 8; ++i) out.p3d(i & 1 ? 150 : -150, i & 2 ? 100 : -100, i & 4 ? 800 : 450);
      break;
    case 1430:
      for (int i = 0; i < 3; ++i) point(display_area_ + 3 * i);
      break;
    case 1440:
      // The display area may be read but not changed while calibrating.
      if (calibrating_) {
        error = kErrorBadState;
      } else {
        // In the flat list each point is a tree header and three values, so coordinate c of point
        // i is entry 4 * i + 1 + c. The y of the second point is entry 6 and goes to
        // display_area_[4]. Coordinates missing from the request keep their old value.
        for (int i = 0; i < 3; ++i)
          for (int c = 0; c < 3; ++c)
            if (f.size() > size_t(4 * i + 1 + c)) display_area_[3 * i + c] = static_cast<float>(f[4 * i + 1 + c].f22());
      }
      break;
    case 1460: out.u32f(1); break;
    case 1480:
      out.p3d(0, 0, 0);
      out.p3d(1, 1, 1);
      break;
    case 2110:
      out.u32f(2);
      out.f16f(0.5f);
      out.f16f(-1.25f);
      out.p3d(0, -10, 5);
      out.p3d(0, 0, 1);
      break;
    case 1310: {
      out.tree(6000, 5);
      out.str(f.empty() ? "" : f[0].text());
      out.u32f(1);
      out.u32f(2);
      out.u32f(3);
      out.u32f(42);
      break;
    }
    case 1610: out.f16f(output_frequency_); break;
    case 1620:
      // Undoes fixed16(): 5898240 becomes 90.0. The cast to int32_t restores the sign before the
      // division.
      if (!f.empty()) output_frequency_ = static_cast<float>(static_cast<int32_t>(f[0].u32())) / 65536.0f;
      break;
    case 1630: out.f16_array({30.0f, 60.0f, 90.0f}); break;
    case 1650: out.pair(sample_frequency_, output_frequency_pair_); break;
    case 1660:
      // Entry 0 is the header of the pair, so the two values are entries 1 and 2.
      if (f.size() >= 3) {
        sample_frequency_ = f[1].u32();
        output_frequency_pair_ = f[2].u32();
      }
      break;
    case 1670:
      out.list(2, 11000);
      out.pair(1200, 120);
      out.pair(600, 60);
      break;
    case 1700: out.str(device_name_); break;
    case 1710:
      if (!f.empty()) device_name_ = f[0].text();
      break;
    case 1920: out.u32f(lowblink_); break;
    case 1930:
      if (!f.empty()) lowblink_ = f[0].u32();
      break;
    case 2010: out.str(illumination_mode_); break;
    case 2020:
      if (!f.empty()) illumination_mode_ = f[0].text();
      break;
    case 2030: out.str_array({"Default", "LOWBLINK"}); break;
    case 3300: out.str(face_type_); break;
    case 3310:
      if (!f.empty()) face_type_ = f[0].text();
      break;
    case 3320: out.str_array({"Standard", "Small"}); break;
    case 3170: out.u32f(enabled_eye_); break;
    case 3160:
      if (!f.empty()) enabled_eye_ = f[0].u32();
      break;
    case 1810:
    case 1820:
      out.list(1, 9000);
      out.tree(9000, 4);
      out.u32f(1);
      out.u32f(1);
      out.str("lowblink");
      out.u32f(0);
      break;
    case 5000:
      // Echoes the command's bytes.
      out.blob(f.empty() ? std::vector<uint8_t>() : f[0].bytes());
      break;
    case 1510: out.blob(std::vector<uint8_t>(64, 0xd1)); break;
    // 1010 and 1020 switch the calibrating state on and off. Asking for the state that already
    // holds fails with a bad state error. The flag is shared by all connections and also shows in
    // key 8 of the 1490 answer.
    case 1010:
      if (calibrating_) {
        error = kErrorBadState;
      } else {
        calibrating_ = true;
      }
      break;
    case 1020:
      if (!calibrating_) {
        error = kErrorBadState;
      } else {
        calibrating_ = false;
      }
      break;
    case 1032:
    // Echoes the third field, or answers 3 if the request has fewer.
    case 1071: out.u32f(f.size() >= 3 ? f[2].u32() : 3); break;
    case 1100: out.blob(calibration_); break;
    case 1110:
      // bytes() strips the inner count, so a later 1100 request returns the same blob.
      if (!f.empty()) calibration_ = f[0].bytes();
      break;
    // Changes only the asking connection's subscriptions. A request without fields reads as stream
    // 0 and is rejected. Other codes are accepted even if sample_packet() has no example for them;
    // such a subscription simply yields no packets.
    case 1220:
    case 1230: {
      uint32_t stream = f.empty() ? 0 : f[0].u32();
      bool on = code == 1220;
      if (stream == 1280) {
        conn.gaze = on;
      } else if (stream == 1284) {
        conn.presence = on;
      } else if (stream == 0) {
        error = kErrorInvalidParameter;
      } else {
        // Removing first makes a repeated subscription count once.
        conn.other.erase(std::remove(conn.other.begin(), conn.other.end(), stream), conn.other.end());
        if (on) conn.other.push_back(stream);
      }
      break;
    }
    // Accepted without effect: the answer carries the two status bytes and no fields.
    case 3100:
    case 3000:
    case 3010:
    case 3040:
    case 3050:
    case 1800:
    case 1500:
    case 1030:
    case 1031:
    case 1060:
    case 1070:
    case 1080:
    case 1081:
    case 1470:
    case 3360:
    case 3361: break;
    default: error = kErrorNotSupported; break;
  }
  answer(conn, code, tid, out.b, error);
}

// Sends what is due on each timed stream. The next time is counted from now and not from the
// missed due time, so a late pass delays the stream instead of causing a burst. At 60 Hz the step
// is 1000000 / 60 = 16666 us.
void SimTracker::stream_tick(int64_t now) {
  if (gaze_rate_hz_ > 0 && now >= next_gaze_us_ && any_subscribed(1280)) {
    // Without a script the gaze runs on a circle of radius 0.25 around the centre, 0.05 radians a
    // packet, so about 126 packets make a turn.
    float x = 0.5f + 0.25f * std::cos(static_cast<float>(gaze_sent_) * 0.05f);
    float y = 0.5f + 0.25f * std::sin(static_cast<float>(gaze_sent_) * 0.05f);
    if (!script_.empty()) {
      // The script repeats: with three points, packet 7 takes point 1. gaze_sent_ also counts
      // burst packets and is not reset by a new script, so playback may begin in the middle.
      x = script_[gaze_sent_ % script_.size()].x;
      y = script_[gaze_sent_ % script_.size()].y;
    }
    send_to_data(gaze_packet(gaze_sent_, x, y, device_time_us(), eye_validity_), 1280);
    ++gaze_sent_;
    next_gaze_us_ = now + 1000000 / gaze_rate_hz_;
  }
  if (options_.presence_rate_hz > 0 && now >= next_presence_us_ && any_subscribed(1284)) {
    Bytes f;
    f.tree(3000, 2);
    f.column(1);
    f.s64f(device_time_us());
    f.column(2);
    f.s32f(2);
    send_to_data(packet(kStream, 0, 1284, 0, f.b, true), 1284);
    next_presence_us_ = now + 1000000 / options_.presence_rate_hz;
  }
  if (options_.other_rate_hz > 0 && now >= next_other_us_) {
    std::vector<uint32_t> codes;
    // Collects the subscriptions of all connections and removes duplicates. send_to_data() already
    // reaches every subscriber of a code, so a code wanted by two peers would otherwise reach each
    // of them twice.
    for (const auto& conn : conns_) codes.insert(codes.end(), conn->other.begin(), conn->other.end());
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    for (uint32_t code : codes) {
      std::vector<uint8_t> sample = sample_packet(code, device_time_us());
      if (!sample.empty()) send_to_data(sample, code);
    }
    next_other_us_ = now + 1000000 / options_.other_rate_hz;
  }
}

// Fills the reply and returns true if one is to be sent; on false the buffer is untouched.
// Requests of another size are ignored and not counted, while deliberately dropped ones do count.
bool SimTracker::timesync_reply(const uint8_t* request, size_t length, uint8_t reply[18]) {
  if (length != 18) return false;
  ++timesync_requests_;
  changed_.notify_all();
  if (timesync_drop_ > 0) {
    --timesync_drop_;
    return false;
  }
  memset(reply, 0, 18);
  // Read once, so that seconds and microseconds belong to the same moment: 12345678 is sent as 12
  // and 345678.
  const int64_t device = device_time_us();
  put_le32(reply, 1);
  // The request's second word comes back so that the client can match the reply; the wrong variant
  // is off by 1000.
  put_le32(reply + 4, le32_at(request + 4) + (timesync_wrong_ ? 1000 : 0));
  put_le32(reply + 8, static_cast<uint32_t>(device / 1000000));
  put_le32(reply + 12, static_cast<uint32_t>(device % 1000000));
  // Cleared only when a reply is made, so a dropped request does not use up the wrong reply.
  timesync_wrong_ = false;
  return true;
}

// Each pass waits without the lock, then under it accepts peers, answers time sync, flushes
// queues, reads requests, removes closed connections and sends streams. Streams come last, so a
// new subscription is answered before its first packet.
void SimTracker::run() {
  uint8_t buffer[65536];
  while (running_) {
    // Rebuilt every pass, because connections come and go.
    std::vector<platform_handle_t> fds{wake_fd_};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pipe_listener_.handle != PLATFORM_INVALID_HANDLE) fds.push_back(pipe_listener_.handle);
      if (tcp_fd_ != PLATFORM_INVALID_HANDLE) fds.push_back(tcp_fd_);
      if (udp_fd_ != PLATFORM_INVALID_HANDLE) fds.push_back(udp_fd_);
      for (auto& conn : conns_) {
        if (conn->read_fd != PLATFORM_INVALID_HANDLE) fds.push_back(conn->read_fd);
      }
    }
    // Upper limit of a wait. Most control calls do not signal the wake event, so this is also how
    // long their effect on the streams may be delayed.
    int32_t timeout_ms = 20;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (flood_ != Flood::kNone) timeout_ms = 0;
      for (const auto& conn : conns_) {
        if (!conn->queue.empty() && timeout_ms > kQueueRetryMs) timeout_ms = kQueueRetryMs;
      }
      if (gaze_rate_hz_ > 0 && any_subscribed(1280)) {
        // Whole milliseconds, rounded down: with less than 1 ms left the wait is 0 and the loop
        // spins until the packet is due.
        int64_t wait = (next_gaze_us_ - now_us()) / 1000;
        timeout_ms = wait < 0 ? 0 : (wait < timeout_ms ? static_cast<int32_t>(wait) : timeout_ms);
      }
      if (options_.presence_rate_hz > 0 && any_subscribed(1284)) {
        int64_t wait = (next_presence_us_ - now_us()) / 1000;
        if (wait < timeout_ms) timeout_ms = wait < 0 ? 0 : static_cast<int32_t>(wait);
      }
    }
    // Not looked at afterwards: the pass tries every handle until it has nothing more, so a
    // wake-up without cause does no harm.
    size_t ready = 0;
    platform_wait_readable(fds.data(), fds.size(), timeout_ms, &ready);
    // Reset before the state is examined, so a signal that comes during the pass is kept and ends
    // the next wait at once.
    platform_event_reset(wake_fd_);
    platform_handle_t full_fd = PLATFORM_INVALID_HANDLE;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // New pipe clients: their first message names their own pipe.
      platform_handle_t fd = PLATFORM_INVALID_HANDLE;
      while (pipe_listener_.handle != PLATFORM_INVALID_HANDLE &&
             platform_pipe_accept(pipe_listener_.handle, &fd) == PLATFORM_IPC_OK) {
        auto conn = std::make_unique<Conn>();
        conn->read_fd = fd;
        // A peer that fails the check is closed before it enters conns_, so nothing is read from
        // it.
        if (platform_pipe_check_peer(fd, 0) != PLATFORM_IPC_OK) {
          close_conn(*conn);
          continue;
        }
        conns_.push_back(std::move(conn));
      }
      while (tcp_fd_ != PLATFORM_INVALID_HANDLE && platform_socket_accept(tcp_fd_, &fd) == PLATFORM_IPC_OK) {
        auto conn = std::make_unique<Conn>();
        // Sockets have no handshake: they are data connections from the start, and one handle
        // serves both directions.
        conn->read_fd = conn->write_fd = fd;
        conn->tcp = true;
        conn->handshaken = true;
        conn->kind = 1;
        ++data_connections_;
        conns_.push_back(std::move(conn));
        changed_.notify_all();
      }
      // Time sync over UDP.
      for (;;) {
        if (udp_fd_ == PLATFORM_INVALID_HANDLE) break;
        size_t length = 0;
        platform_socket_address_t from;
        if (platform_socket_receive_from(udp_fd_, buffer, sizeof(buffer), &length, &from) != PLATFORM_IPC_OK) break;
        uint8_t reply[18];
        if (timesync_reply(buffer, length, reply)) platform_socket_send_to(udp_fd_, reply, sizeof(reply), &from);
      }
      // Done even without new traffic, as this is where a peer that has stopped reading reaches
      // its stall limit.
      for (auto& conn : conns_) flush(*conn);
      for (auto& conn : conns_) {
        // The condition is checked again after each read, because an answer that fails to send
        // closes the connection from within handle_packet().
        while (conn->read_fd != PLATFORM_INVALID_HANDLE) {
          size_t length = 0;
          platform_ipc_result_t got =
              conn->tcp ? platform_socket_receive(conn->read_fd, PLATFORM_SOCKET_STREAM, buffer, sizeof(buffer), &length)
                        : platform_pipe_receive(conn->read_fd, buffer, sizeof(buffer), &length);
          if (got == PLATFORM_IPC_WOULD_BLOCK) break;
          if (got != PLATFORM_IPC_OK) {
            close_conn(*conn);
            break;
          }
          if (!conn->handshaken) {
            // {u32 service kind, client pipe name}
            if (length < 5) {
              close_conn(*conn);
              break;
            }
            conn->kind = le32_at(buffer);
            // The name may come without a terminating zero, so the search for one stops at the end
            // of the message.
            std::string name(reinterpret_cast<const char*>(buffer + 4), strnlen(reinterpret_cast<const char*>(buffer + 4), length - 4));
            if (platform_pipe_open(name.c_str(), 3, 1000, &conn->write_fd) != PLATFORM_IPC_OK) {
              close_conn(*conn);
              break;
            }
            conn->handshaken = true;
            if (conn->kind == 1) ++data_connections_;
            changed_.notify_all();
            continue;
          }
          // Time sync messages are not packets; each stands alone and bypasses the input buffer.
          if (conn->kind == 3) {
            uint8_t reply[18];
            if (timesync_reply(buffer, length, reply)) send_bytes(*conn, reply, sizeof(reply));
            continue;
          }
          conn->input.insert(conn->input.end(), buffer, buffer + length);
          // The length word is readable only once the whole header is there. With a length of 11
          // the packet needs 35 bytes, so 30 buffered bytes wait for 5 more. One read may also
          // hold several packets, which are handled in order.
          while (conn->input.size() >= 24) {
            size_t total = 24 + be32_at(conn->input.data() + 20);
            if (conn->input.size() < total) break;
            // Copied out, because the fields parsed from it point into this memory while the input
            // buffer moves on.
            std::vector<uint8_t> one(conn->input.begin(), conn->input.begin() + static_cast<long>(total));
            conn->input.erase(conn->input.begin(), conn->input.begin() + static_cast<long>(total));
            handle_packet(*conn, one.data(), one.size());
          }
        }
      }
      // The only erase during running. It stands after the loops over conns_, and close_conn() has
      // already removed held answers that pointed here.
      for (auto it = conns_.begin(); it != conns_.end();) {
        it = (*it)->read_fd == PLATFORM_INVALID_HANDLE ? conns_.erase(it) : it + 1;
      }
      stream_tick(now_us());
      full_fd = flood_tick();
    }
    // A flooded peer that is behind: wait for room without the lock, so that
    // the control calls get their turn.
    if (full_fd != PLATFORM_INVALID_HANDLE) platform_wait_writable(full_fd, 1);
  }
}

// Pushes the flood message to the data connections that have no queue. Returns the handle of the
// last peer found to be behind, or an invalid one if all kept up.
platform_handle_t SimTracker::flood_tick() {
  if (flood_ == Flood::kNone) return PLATFORM_INVALID_HANDLE;
  platform_handle_t full_fd = PLATFORM_INVALID_HANDLE;
  for (auto& conn : conns_) {
    if (conn->kind != 1 || conn->write_fd == PLATFORM_INVALID_HANDLE) continue;
    // Behind its queue, so that answers and the flood keep their order.
    if (!conn->queue.empty()) {
      full_fd = conn->write_fd;
      continue;
    }
    // Bounded, so that requests are still read between the passes.
    for (int i = 0; i < 256; ++i) {
      platform_ipc_result_t result;
      if (flood_ == Flood::kEmpty) {
        // An empty message exists only on pipes; a byte stream has no way to show one.
        if (conn->tcp) break;
        result = platform_pipe_send(conn->write_fd, flood_message_.data(), 0);
      } else if (conn->tcp) {
        // A stream socket may take part of the message; its rest is queued,
        // before any answer, so that the stream stays in step.
        size_t sent = 0;
        result = platform_socket_send(conn->write_fd, flood_message_.data(), flood_message_.size(), &sent);
        if (result == PLATFORM_IPC_OK && sent < flood_message_.size()) {
          // The rest begins in the middle of a packet and must go out before anything else on this
          // connection.
          send_bytes(*conn, flood_message_.data() + sent, flood_message_.size() - sent);
          break;
        }
      } else {
        result = platform_pipe_send(conn->write_fd, flood_message_.data(), flood_message_.size());
      }
      // Nothing was taken, so nothing is queued and the next pass starts with a whole message. The
      // stall limit, which looks at queued messages only, therefore does not apply to it.
      if (result == PLATFORM_IPC_WOULD_BLOCK) {
        full_fd = conn->write_fd;
        break;
      }
      if (result != PLATFORM_IPC_OK) {
        close_conn(*conn);
        break;
      }
    }
  }
  return full_fd;
}

// ---- control ----

void SimTracker::refuse(uint32_t code, uint32_t error_word) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An error word of 0 lifts the refusal.
  refusals_[code] = error_word;
}

// Turning this off does not send what is held; release_held() does that. Until then newer answers
// overtake the held ones.
void SimTracker::set_stall(bool stall) {
  std::lock_guard<std::mutex> lock(mutex_);
  stall_ = stall;
}

void SimTracker::release_held() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken out first, because a failed send calls close_conn(), which erases from held_ and would
  // upset a loop over it. The pointers stay valid, since run() needs the same mutex to erase a
  // connection.
  auto held = std::move(held_);
  held_.clear();
  for (auto& entry : held) send_packet(*entry.first, entry.second);
}

void SimTracker::set_split_packets(bool split) {
  std::lock_guard<std::mutex> lock(mutex_);
  split_ = split;
}

void SimTracker::drop_connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only closes them; the tracker thread erases the objects in its next pass. Settings, counts and
  // recorded requests are kept.
  for (auto& conn : conns_) close_conn(*conn);
  realm_open_ = options_.realm_open;
}

void SimTracker::send_garbled_packet(uint32_t count) {
  // A gaze packet whose stream tree is a plain u32: framed right, undecodable.
  Bytes f;
  f.u32f(12345);
  const std::vector<uint8_t> one = packet(kStream, 0, 1280, 0, f.b, true);
  std::vector<uint8_t> all;
  for (uint32_t i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
  std::lock_guard<std::mutex> lock(mutex_);
  send_to_data(all);
}

void SimTracker::send_raw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& conn : conns_) {
    // Sends the bytes as given, without a subscription check or a stamped transaction id, though
    // splitting still applies.
    if (conn->kind == 1 && conn->write_fd != PLATFORM_INVALID_HANDLE) send_packet(*conn, bytes);
  }
}

void SimTracker::rewrite_next_answer(std::function<void(std::vector<uint8_t>&)> rewrite) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applies to the next answer for any code and any connection. An empty function cancels a
  // pending one.
  rewrite_ = std::move(rewrite);
}

void SimTracker::bundle_next_answer(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  bundle_ = count;
}

void SimTracker::set_gaze_script(const std::vector<Point2>& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty path brings back the circle.
  script_ = path;
}

void SimTracker::set_stream_transaction_ids(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  stamp_streams_ = on;
}

void SimTracker::set_gaze_rate(uint32_t hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  // 0 stops the timed gaze, while bursts still go out. A packet already scheduled keeps its time:
  // after a change from 1 Hz to 100 Hz the first one may still take up to a second.
  gaze_rate_hz_ = hz;
}

void SimTracker::set_eye_validity(uint32_t validity) {
  std::lock_guard<std::mutex> lock(mutex_);
  eye_validity_ = validity;
}

// Joins the packets into one buffer, so on a pipe the 4096-byte cuts fall inside packets: ten
// packets make 10500 bytes, sent as 4096, 4096 and 2308. The counter advances even if nobody is
// connected.
void SimTracker::send_gaze_burst(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> burst;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> one = gaze_packet(gaze_sent_++, 0.5f, 0.5f, device_time_us());
    burst.insert(burst.end(), one.begin(), one.end());
  }
  send_to_data(burst);
}

void SimTracker::set_flood(Flood flood) {
  std::lock_guard<std::mutex> lock(mutex_);
  flood_ = flood;
  // As many whole gaze packets as one pipe message holds; built once, since
  // a stream socket may still owe the rest of it.
  if (flood_message_.empty()) {
    std::vector<uint8_t> one = gaze_packet(0, 0.5f, 0.5f, device_time_us());
    // With packets of 1050 bytes three fit, 3150 bytes in all. They keep the timestamp of the
    // first build.
    while (flood_message_.size() + one.size() <= 4096) {
      flood_message_.insert(flood_message_.end(), one.begin(), one.end());
    }
  }
  // Wakes the loop, so that the flood starts without waiting out the timeout.
  platform_event_signal(wake_fd_);
}

bool SimTracker::flooding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flood_ != Flood::kNone;
}

void SimTracker::send_sample(uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> sample = sample_packet(code, device_time_us());
  if (!sample.empty()) send_to_data(sample);
}

// The notify calls build their fields without the lock, since these are local; send_notification()
// then takes it, so it must not be held here.
void SimTracker::notify_float(uint32_t code, float value) {
  Bytes f;
  f.f16f(value);
  send_notification(code, f.b);
}

void SimTracker::notify_pair(uint32_t code, uint32_t first, uint32_t second) {
  Bytes f;
  f.pair(first, second);
  send_notification(code, f.b);
}

void SimTracker::notify_points(uint32_t code, const float (&points)[9]) {
  Bytes f;
  for (int i = 0; i < 3; ++i) f.p3d(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  send_notification(code, f.b);
}

void SimTracker::send_notification(uint32_t code, const std::vector<uint8_t>& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without fields there is no status either, and the packet is the bare 24-byte header.
  send_to_data(packet(kNotification, 0, code, 0, fields, !fields.empty()));
}

void SimTracker::notify(uint32_t code) { send_notification(code, {}); }

void SimTracker::notify_u32(uint32_t code, uint32_t value) {
  Bytes f;
  f.u32f(value);
  send_notification(code, f.b);
}

void SimTracker::notify_text(uint32_t code, const std::string& text) {
  Bytes f;
  f.str(text);
  send_notification(code, f.b);
}

void SimTracker::timesync_drop(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the remaining count instead of adding to it.
  timesync_drop_ = count;
}

void SimTracker::timesync_wrong_sequence_once() {
  std::lock_guard<std::mutex> lock(mutex_);
  timesync_wrong_ = true;
}

bool SimTracker::subscribed(uint32_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return any_subscribed(code);
}

uint32_t SimTracker::request_count(uint32_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // find() and not [], which would insert an entry and does not work on a const map.
  auto it = counts_.find(code);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<Request> SimTracker::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock, so the caller can go through it while the tracker keeps
  // recording.
  return requests_;
}

uint32_t SimTracker::data_connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts every data connection since the object was made and does not fall when one closes;
  // open_data_connections() gives the present number.
  return data_connections_;
}

uint32_t SimTracker::open_data_connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t open = 0;
  // The conditional binds more loosely than &&, so both tests together decide between 1 and 0.
  for (const auto& conn : conns_) open += conn->kind == 1 && conn->write_fd != PLATFORM_INVALID_HANDLE ? 1 : 0;
  return open;
}

uint32_t SimTracker::timesync_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timesync_requests_;
}

uint64_t SimTracker::gaze_packets_sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts timed and burst packets built, whether or not a peer received them; flood messages are
  // not included.
  return gaze_sent_;
}

bool SimTracker::realm_opened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return realm_open_;
}

// Compares with the total since construction, so it returns at once if the count has been reached
// already. To wait for one more request, pass request_count(code) + 1. The wait gives up the
// mutex, so the tracker goes on working; false means the time ran out.
bool SimTracker::wait_for_requests(uint32_t code, uint32_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    auto it = counts_.find(code);
    return it != counts_.end() && it->second >= count;
  });
}

bool SimTracker::wait_for_data_connections(uint32_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Uses the running total too: after one reconnect the count to wait for is 2, even if only one
  // connection is open.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return data_connections_ >= count; });
}

}  // namespace sim
