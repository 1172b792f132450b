// A stand-in runtime for tests: serves the command, subscription and
// time-synchronisation endpoints of one device over real pipes, answers the
// runtime handshake and every request a device client sends, pushes stream,
// compound and notification packages on demand and can delay, split, corrupt
// or drop its answers. The embedded variant exchanges message references on
// the command and subscription endpoints, as the in-process service does.
#ifndef FAKE_RUNTIME_FAKE_RUNTIME_H
#define FAKE_RUNTIME_FAKE_RUNTIME_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hxp/hxp_codec.h"
#include "hxp/hxp_message.h"
#include "hxp_client/embedded_message_ref.h"
#include "platform/clock.h"
#include "transport/transport.h"

namespace fake_runtime {

// What happens to one answer.
enum class Answer {
  kNormal,
  kDrop,          // never sent
  kDelay,         // sent after delay_ms
  kSplit,         // sent as two pipe messages, the first of split_at bytes
  kSplitDelayed,  // the same, the second part after delay_ms
  kCorrupt,       // the frame's first byte changed
  kStaleFirst,    // preceded by a copy that carries the previous transaction id
};

struct AnswerPlan {
  Answer kind = Answer::kNormal;
  uint32_t delay_ms = 0;
  size_t split_at = 0;
  std::optional<uint32_t> error;  // replaces the answer's error word
  // Changes the answer's bytes before they go out (a peer that answers
  // almost correctly).
  std::function<void(std::vector<uint8_t>&)> rewrite = nullptr;
};

struct Options {
  std::string name = "Fake";
  bool embedded = false;  // "hxp-embedded://" endpoints carrying references
  bool threaded = true;   // pumps itself; otherwise process() or idle_callback
  // Endpoints; empty picks the defaults: "ovren-hxp://NAME" (or
  // "hxp-embedded://NAME"), and NAME_subscription and NAME_timesync under
  // "ovren-vaz-hxp://" (or "hxp-embedded://"), named without the runtime
  // prefix so that listings do not take them for devices.
  std::string command_url;
  std::string subscription_url;
  std::string timesync_url;
  // What the command handshake names; empty: the endpoints above.
  std::string subscription_url_answer;
  std::string timesync_url_answer;
  // What the subscription handshake gives as client id; unset: the slot.
  std::optional<uint32_t> subscription_client_id;
  uint32_t connect_error = 0;
  int64_t device_clock_offset_us = 5000000;
  // The clock of the delayed answers; null: the system's.
  const platform_clock_t* clock = nullptr;
};

// One request as the runtime received it.
struct Request {
  std::vector<uint8_t> frame;  // the request re-encoded
  hxp_message_t message;       // parsed from frame
  bool timesync = false;       // on the time-synchronisation endpoint
};

class FakeRuntime {
 public:
  explicit FakeRuntime(Options options = Options());
  ~FakeRuntime();
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  // Opens the three endpoints (and starts the pump thread when threaded).
  bool start();
  void stop();
  // One pump step: accepts, handshakes, reads requests, answers, sends what
  // is due.
  void process();
  // An idle callback for a client of the unthreaded fake.
  static void idle_callback(void* fake);

  // The URL a device client connects to.
  std::string client_url() const;
  const Options& options() const { return options_; }

  // The connect answer (filled with plausible values at construction).
  void set_connect_answer(const hxp_connect_response_t& answer);
  hxp_connect_response_t connect_answer() const;
  void set_connect_error(uint32_t error);
  void set_property(uint32_t property, const hxp_property_union_t& value);
  bool property(uint32_t property, hxp_property_union_t* value) const;
  // The enumeration answer: the property it names and its values.
  void set_enumeration(uint32_t answered_property, const std::vector<uint32_t>& values);
  // Answers every later request for a command that has no handling of its
  // own with no error and this response (blobs it names must outlive it).
  void set_command_response(uint32_t command, const hxp_command_response_union_t& response);
  // Plans the next command or time-sync answers, one plan each, in order.
  void plan_command_answer(const AnswerPlan& plan);
  void plan_timesync_answer(const AnswerPlan& plan);

  // Requests received so far (shared so that the parsed message stays valid).
  std::vector<std::shared_ptr<const Request>> requests() const;
  bool wait_for_requests(size_t count, int timeout_ms = 10000) const;
  std::set<uint32_t> started_streams() const;
  size_t subscriber_count() const;
  size_t command_client_count() const;
  size_t timesync_client_count() const;
  // True once every delayed answer has been sent.
  bool wait_until_sent(int timeout_ms = 10000) const;
  bool wait_for_subscribers(size_t count, int timeout_ms = 10000) const;

  // The bytes that carry one pushed message: its frame, or for the embedded
  // variant a reference to a copy the fake keeps until it is released.
  std::vector<uint8_t> package(const hxp_message_t& message);
  // Sends bytes as one pipe message to every subscriber.
  bool send_subscription(const std::vector<uint8_t>& bytes);
  bool push(const hxp_message_t& message) { return send_subscription(package(message)); }
  // Transaction ids of released references, in release order; references
  // handed out and not yet released.
  std::vector<uint32_t> released() const;
  size_t outstanding_references() const;

  // Closes every client connection of every endpoint.
  void drop_clients();

 private:
  struct Endpoint;
  struct Pooled {
    std::vector<uint8_t> frame;
    hxp_message_t message;
    bool released = false;
  };
  struct Pending {
    uint64_t due_us;
    Endpoint* endpoint;
    uint32_t client;
    std::vector<uint8_t> bytes;
  };

  static bool on_event(const transport_server_event_t* event, transport_handshake_data_t* item, void* user);
  static void on_release(const hxp_message_t* message, void* context);
  void handle_data(Endpoint* endpoint, uint32_t client, const uint8_t* data, size_t size);
  void answer(Endpoint* endpoint, uint32_t client, const hxp_message_t& request);
  void fill_response(const hxp_message_t& request, hxp_message_t* response);
  std::vector<uint8_t> encode(const hxp_message_t& message, bool as_reference);
  void send_now(Endpoint* endpoint, uint32_t client, const std::vector<uint8_t>& bytes);
  void send_due();
  void run();

  Options options_;
  std::unique_ptr<Endpoint> command_;
  std::unique_ptr<Endpoint> subscription_;
  std::unique_ptr<Endpoint> timesync_;
  hxp_connect_response_t connect_answer_;
  uint32_t connect_answer_error_ = 0;
  uint32_t enumeration_property_ = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  std::vector<uint32_t> enumeration_values_;
  std::map<uint32_t, hxp_property_union_t> properties_;
  std::map<uint32_t, hxp_command_response_union_t> command_responses_;
  std::set<uint32_t> streams_, compound_streams_, custom_streams_, notifications_;
  std::deque<AnswerPlan> command_plans_, timesync_plans_;
  std::vector<std::shared_ptr<const Request>> requests_;
  std::vector<Pending> pending_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::mutex pool_mutex_;
  std::deque<std::unique_ptr<Pooled>> pool_;
  std::vector<uint32_t> released_;

  std::thread thread_;
  std::atomic<bool> running_{false};
  bool started_ = false;
};

}  // namespace fake_runtime

#endif
