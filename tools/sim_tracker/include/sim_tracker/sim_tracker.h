// A simulated legacy tracker: speaks QLP on the pipe "OVREN-<name>" (data
// and time-sync connections on the same pipe) and on loopback TCP with time
// sync on UDP. It answers every request the tracker client sends, streams
// synthetic data at a set rate, sends notifications, and misbehaves on demand
// (refusals, stalls, dropped connections, split packets, garbage). Packets
// are built with its own byte writer, independent of the product codec.
#ifndef TOOLS_SIM_TRACKER_H
#define TOOLS_SIM_TRACKER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc.h"

namespace sim {

// Device error words of refusals.
constexpr uint32_t kErrorNotSupported = 0x20000500;
constexpr uint32_t kErrorOperationFailed = 0x20000407;
constexpr uint32_t kErrorBadState = 0x20000508;
constexpr uint32_t kErrorInvalidParameter = 0x20000509;
constexpr uint32_t kErrorTooManySubscribers = 0x20000516;

struct Options {
  std::string pipe_name;  // listens on "OVREN-" + pipe_name; empty: no pipe
  bool tcp = false;       // loopback TCP for data and UDP for time sync
  uint16_t tcp_port = 0;  // 0 picks a free port
  uint16_t udp_port = 0;
  uint32_t protocol_version = 0x10008;  // chosen in the hello
  bool realm_required = false;
  bool realm_open = false;
  uint32_t realm_id = 7;
  uint32_t realm_answer_id = 0;  // realm id named in the challenge; 0: realm_id
  uint32_t realm_algorithm = 0;  // algorithm named in the challenge
  std::string realm_key;         // 32 hexadecimal characters
  uint32_t gaze_rate_hz = 0;     // while subscribed
  uint32_t presence_rate_hz = 0;
  uint32_t other_rate_hz = 0;
  // A connection whose peer takes nothing of its send queue for this long is
  // dropped.
  uint32_t send_stall_limit_ms = 2000;
  // The clock that limit runs on; null: the system's. Must outlive the
  // tracker.
  const platform_clock_t* stall_clock = nullptr;
  int64_t clock_offset_us = 5000000000;  // device clock = our clock + offset
  // The device description it presents: model (first device-information
  // text), generation (third), property text 0, the stream types it lists
  // (by subscription code), the column ids of a stream (by code; absent:
  // columns 1 and 2) and the capability flags it answers.
  std::string model = "SIM-T4";
  std::string generation = "simulated";
  std::string property_text = "SIM tracker model";
  std::vector<uint32_t> stream_codes = {1280, 1284};
  std::map<uint32_t, std::vector<uint32_t>> stream_columns;
  std::map<uint32_t, bool> capabilities = {{0, true}, {2, true}, {4, false}};
};

// One received request.
struct Request {
  uint32_t code = 0;
  uint32_t transaction_id = 0;
  std::vector<uint8_t> bytes;  // the whole packet
};

// One gaze point of a scripted path (normalised display coordinates).
struct Point2 {
  float x;
  float y;
};

class SimTracker {
 public:
  explicit SimTracker(const Options& options);
  ~SimTracker();
  SimTracker(const SimTracker&) = delete;
  SimTracker& operator=(const SimTracker&) = delete;

  bool start();
  void stop();

  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port() const { return udp_port_; }

  // Misbehaviour.
  void refuse(uint32_t code, uint32_t error_word);  // 0 answers normally again
  void set_stall(bool stall);                       // requests are held unanswered
  void release_held();                              // sends the held answers now
  void set_split_packets(bool split);               // each packet in small pieces
  void drop_connections();                          // closes every connection
  // Stream packets that are framed right but cannot be decoded.
  void send_garbled_packet(uint32_t count = 1);
  // Sends the bytes as they are on every data connection (a peer's garbage).
  void send_raw(const std::vector<uint8_t>& bytes);
  // Passes the next answer's packet through the function before it goes out.
  void rewrite_next_answer(std::function<void(std::vector<uint8_t>&)> rewrite);
  // The next answer goes out in one message between count presence packets
  // before and count after it.
  void bundle_next_answer(uint32_t count);
  void set_gaze_script(const std::vector<Point2>& path);
  void set_gaze_rate(uint32_t hz);
  // The validity of both eyes in the streamed gaze (0: valid).
  void set_eye_validity(uint32_t validity);
  // Stream packets carry the transaction id of the latest request (a
  // client must not take them for its answer).
  void set_stream_transaction_ids(bool on);
  // Sends count gaze packets at once, subscribed or not.
  void send_gaze_burst(uint32_t count);
  // Floods every data connection without pause until set back to kNone:
  // gaze packets, or empty messages (pipes only). Requests are still read
  // and answered in between.
  enum class Flood { kNone, kGaze, kEmpty };
  void set_flood(Flood flood);
  bool flooding() const;
  // Sends one sample of a stream by its subscription code (1281 image,
  // 1282 clean IR, 1285 wearable, 1286 diagnostics image, 1287 digital
  // syncport, 6000 custom), subscribed or not.
  // Subscribed streams other than gaze and presence are also sent at
  // Options::other_rate_hz.
  void send_sample(uint32_t code);

  // Notifications (code of the QLP notification).
  void notify(uint32_t code);
  void notify_u32(uint32_t code, uint32_t value);
  void notify_text(uint32_t code, const std::string& text);
  void notify_float(uint32_t code, float value);
  void notify_pair(uint32_t code, uint32_t first, uint32_t second);
  void notify_points(uint32_t code, const float (&points)[9]);

  // Time sync: drop the next n requests; answer the next one with a wrong
  // sequence number.
  void timesync_drop(uint32_t count);
  void timesync_wrong_sequence_once();

  // What arrived.
  uint32_t request_count(uint32_t code) const;
  // Whether some connection subscribed to the stream of that code now.
  bool subscribed(uint32_t code) const;
  std::vector<Request> requests() const;
  uint32_t data_connections() const;       // accepted so far
  uint32_t open_data_connections() const;  // open now
  uint32_t timesync_requests() const;
  uint64_t gaze_packets_sent() const;
  bool realm_opened() const;
  // Waits until a request of that code has arrived count times.
  bool wait_for_requests(uint32_t code, uint32_t count, int timeout_ms) const;
  bool wait_for_data_connections(uint32_t count, int timeout_ms) const;

  // The synthetic gaze packet of sample n, as sent (for tests and benchmarks).
  // eye_validity 0 sends the usual valid eyes (0 and 1); any other value is
  // sent for both eyes.
  static std::vector<uint8_t> gaze_packet(uint64_t n, float x, float y, int64_t timestamp_us,
                                          uint32_t eye_validity = 0);
  // One sample of another stream (see send_sample); empty for other codes.
  static std::vector<uint8_t> sample_packet(uint32_t code, int64_t timestamp_us);
  // The realm answer a client must give: HMAC-MD5 keyed with the key's 32
  // characters and their terminating zero.
  static std::vector<uint8_t> realm_answer(const std::string& key, const std::vector<uint8_t>& challenge);

 private:
  struct Conn;
  struct Answers;  // what each request code answers
  void run();
  void handle_packet(Conn& conn, const uint8_t* packet, size_t size);
  void answer(Conn& conn, uint32_t code, uint32_t transaction_id, const std::vector<uint8_t>& fields,
              uint32_t error_word);
  void send_packet(Conn& conn, const std::vector<uint8_t>& packet);
  // Queues the bytes on the connection and sends what the peer takes now.
  void send_bytes(Conn& conn, const uint8_t* bytes, size_t size);
  // Sends what the peer takes of the queue; drops a connection that is stuck.
  void flush(Conn& conn);
  // To every data connection, or with a stream code only to those that
  // subscribed to it.
  void send_to_data(const std::vector<uint8_t>& packet, uint32_t stream_code = 0);
  bool any_subscribed(uint32_t code) const;
  void send_notification(uint32_t code, const std::vector<uint8_t>& fields);
  void stream_tick(int64_t now_us);
  // One pass of a flood; the descriptor of a peer that is full, if any.
  platform_handle_t flood_tick();
  // The reply to one time-sync request, false when none is due.
  bool timesync_reply(const uint8_t* request, size_t length, uint8_t reply[18]);
  void close_conn(Conn& conn);
  int64_t device_time_us() const;
  int64_t stall_clock_us() const;

  Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  platform_handle_t wake_fd_ = PLATFORM_INVALID_HANDLE;
  platform_pipe_listener_t pipe_listener_{PLATFORM_INVALID_HANDLE, {}};
  platform_handle_t tcp_fd_ = PLATFORM_INVALID_HANDLE;
  platform_handle_t udp_fd_ = PLATFORM_INVALID_HANDLE;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;
  std::vector<std::unique_ptr<Conn>> conns_;

  std::map<uint32_t, uint32_t> refusals_;
  std::map<uint32_t, uint32_t> counts_;
  std::vector<Request> requests_;
  bool stall_ = false;
  std::function<void(std::vector<uint8_t>&)> rewrite_;
  std::vector<std::pair<Conn*, std::vector<uint8_t>>> held_;
  bool split_ = false;
  uint32_t bundle_ = 0;
  std::vector<Point2> script_;
  uint32_t gaze_rate_hz_ = 0;
  uint32_t eye_validity_ = 0;
  bool stamp_streams_ = false;
  uint32_t last_transaction_id_ = 0;
  uint32_t data_connections_ = 0;
  uint32_t timesync_requests_ = 0;
  uint32_t timesync_drop_ = 0;
  bool timesync_wrong_ = false;
  uint64_t gaze_sent_ = 0;
  Flood flood_ = Flood::kNone;
  std::vector<uint8_t> flood_message_;
  int64_t next_gaze_us_ = 0;
  int64_t next_presence_us_ = 0;
  bool realm_open_ = false;
  std::vector<uint8_t> challenge_;
  // Device state.
  int64_t next_other_us_ = 0;
  bool calibrating_ = false;
  uint32_t enabled_eye_ = 3;
  uint32_t lowblink_ = 0;
  float output_frequency_ = 60.0f;
  uint32_t sample_frequency_ = 1200;
  uint32_t output_frequency_pair_ = 120;
  std::string device_name_ = "Simulated tracker";
  std::string illumination_mode_ = "Default";
  std::string face_type_ = "Standard";
  std::vector<uint8_t> calibration_;
  float display_area_[9] = {-0.25f, 0.3f, 0.05f, 0.25f, 0.3f, 0.05f, -0.25f, 0.02f, 0.1f};
};

}  // namespace sim

#endif
