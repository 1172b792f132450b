// A simulated local services process: serves "riventaservices" in the pipe
// directory on a thread of its own, answers the services protocol's
// initialize, display-information, statistics and head-pose requests, records
// what it received, pushes head-pose samples on request and can delay, split,
// misnumber or refuse its answers.
#ifndef SIM_SERVICES_SIM_SERVICES_H
#define SIM_SERVICES_SIM_SERVICES_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "rvsp/rvsp.h"

namespace sim_services {

// The request kinds the simulator answers.
enum class Request {
  initialize,
  display_info,
  statistics,
  headpose_start,
  headpose_stop,
  notify_stream_status,
  other,  // any request it does not know; answered with the invalid-operation signal
  any,    // matches every kind in an answer rule
};

// The display-information answer for one client name (device URL).
struct DisplayAnswer {
  rvsp_op_error_t error = RVSP_OP_ERROR_NO_ERROR;
  bool has_display_name = true;  // false leaves the field out of the answer
  std::string display_name;
  uint32_t width_mm = 0;
  uint32_t height_mm = 0;
};

// The display the simulated services name for a tracker: the headless
// machine's one monitor.
DisplayAnswer simulated_display();

// How the next matching answers are changed. Rules are consulted in the order
// they were added; the first that matches a request is used (and used up when
// its count reaches 0).
struct AnswerRule {
  Request request = Request::any;
  int count = 1;  // answers it applies to; negative: every one
  std::chrono::milliseconds delay{0};
  bool refuse = false;                     // send nothing
  bool split = false;                      // send the frame in two messages...
  std::chrono::milliseconds split_gap{0};  // ...this far apart
  int32_t number_offset = 0;               // added to the request number of the answer
  bool stale_first = false;                // first an answer numbered one below, then the right one
  bool together = false;                   // the stale answer and the answer in one message
  bool wrong_kind = false;                 // a display answer for statistics, else a statistics answer
  bool invalid_operation = false;          // the invalid-operation signal instead of the answer
  bool garbage = false;                    // bytes that are no frame instead of the answer
  // The answer and the first half of the client's next answer in one message;
  // the next answer then sends only its second half.
  bool trailing_partial = false;
  // Changes the answer's frame before it goes out (a peer that answers
  // almost correctly).
  std::function<void(std::vector<uint8_t>&)> rewrite = nullptr;
};

struct StatisticsRecord {
  std::string client_name;
  std::string name;
  std::string value;
};

struct InitializeRecord {
  std::string client_name;
  uint32_t subscription_client_id = 0;
  uint32_t request_number = 0;
  bool paired = false;  // a subscription connection with that identifier exists
};

struct HeadPose {
  int64_t timestamp_us = 0;
  float position[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};
  rvsp_validity_t position_validity = RVSP_VALIDITY_VALID;
  rvsp_validity_t rotation_validity[3] = {RVSP_VALIDITY_VALID, RVSP_VALIDITY_VALID, RVSP_VALIDITY_VALID};
};

// Connections the endpoint takes by default: room for every game of a
// machine, each holding several.
constexpr int kDefaultMaxConnections = 64;

class Simulator {
 public:
  // endpoint: the pipe name the services are served on; max_connections: how
  // many connections it takes at once.
  explicit Simulator(std::string endpoint = "riventaservices", int max_connections = kDefaultMaxConnections);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the endpoint in the current pipe directory (OVREN_PIPE_DIR) and
  // starts serving; false when the endpoint cannot be opened.
  bool start();
  // Closes every connection and the endpoint; start may follow again.
  void stop();
  bool running() const;

  // Defaults: capabilities 1, 2, 3 and 13 set, initialize error 0.
  void set_capabilities(const rvsp_capabilities_t& capabilities);
  void set_initialize_error(rvsp_op_error_t error);
  void set_statistics_error(rvsp_op_error_t error);
  // The answer for a client name; names without one get error 0 and no
  // display name.
  void set_display(const std::string& client_name, const DisplayAnswer& answer);
  void add_rule(const AnswerRule& rule);
  void clear_rules();

  // The clock that answers' delays and split gaps run on; null (the default)
  // is the system's. The record is not copied: it must live until replaced.
  void set_clock(const platform_clock_t* clock);
  // Reads every request that has come in and sends every answer that is due
  // by the clock, before it returns: a test that steps the clock settles the
  // simulator so that what is due has gone out.
  void settle();

  // Closes every client connection (they see a broken pipe).
  void drop_connections();
  // Sends the sample on the subscription connection of every client whose
  // head pose is started; returns how many it went to.
  size_t push_head_pose(const HeadPose& pose);
  // The same sample with its frame split over two messages.
  size_t push_head_pose_split(const HeadPose& pose);
  // An invalid-operation signal and a statistics answer on the same
  // subscription connections (messages a subscription channel does not carry).
  size_t push_unexpected();

  std::vector<StatisticsRecord> statistics() const;
  std::vector<InitializeRecord> initializations() const;
  size_t requests(Request kind) const;
  size_t connected_clients() const;
  size_t head_pose_clients() const;

  // Waits until the condition on the simulator holds, at most the deadline.
  // The condition runs with the simulator's state locked: it may call the
  // getters above, nothing else of the simulator.
  template <typename Condition>
  bool wait_for(Condition condition, std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) const {
    return wait_for_state([&] { return condition(*this); }, deadline);
  }

 private:
  struct Impl;
  bool wait_for_state(const std::function<bool()>& condition, std::chrono::milliseconds deadline) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim_services

#endif
