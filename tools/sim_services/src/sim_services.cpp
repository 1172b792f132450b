/*
 * Serves the protocol from one thread: each connection's bytes go through its own parser, each
 * request is recorded and turned into an answer frame, and frames wait in a queue sorted by due
 * time until they are sent. The answer rule taken for a request decides how its answer is delayed,
 * altered or withheld. Setters and getters work on shared state under one mutex, while pushes,
 * settling and dropping connections are posted as commands that the serving thread runs while the
 * caller waits. The transport is opened before that thread starts and closed after it is joined.
 * Settings, rules and records outlast a stop.
 */
#include "sim_services/sim_services.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "transport/transport.h"

namespace sim_services {

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t kCommandKind = TRANSPORT_SERVICE_RVSP_COMMAND;
constexpr uint32_t kSubscriptionKind = TRANSPORT_SERVICE_RVSP_SUBSCRIPTION;
constexpr int64_t kSendTimeoutUs = 100000;
// Longest single wait of the serving loop, 20 ms, so due times are compared with the clock again
// even when nothing arrives.
constexpr uint64_t kIdleSliceUs = 20000;

// A negative time counts as 0; cast to unsigned it would become an enormous delay. 5 ms gives
// 5000.
uint64_t microseconds(std::chrono::milliseconds time) {
  return time.count() > 0 ? static_cast<uint64_t>(time.count()) * 1000u : 0;
}

void ignore_log(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}
const rvsp_custom_log_t kQuietLog{ignore_log, nullptr, "SIM-RVSP", nullptr};

// Send callback for the frame writer. It replaces the buffer instead of appending, so frame_of
// relies on a frame being handed over in one call.
void capture_frame(const void* data, size_t size, void* user) {
  const auto* p = static_cast<const uint8_t*>(data);
  static_cast<bytes*>(user)->assign(p, p + size);
}

// Low byte first, as FlatBuffers stores numbers: 0x1234 becomes 34 12.
void put_u16(bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A display answer without its display-name field, which our writer always
// fills: the FlatBuffers payload laid out by hand (message table, then the
// answer table whose vtable marks field 1 absent), framed.
bytes display_answer_without_name(uint32_t number, rvsp_op_error_t error, uint32_t width, uint32_t height) {
  // The offsets are positions in this 60-byte payload. Adding or removing a byte moves everything
  // behind it, and the offsets written as numbers must follow.
  bytes payload;
  put_u32(payload, 16);  // root: the message table at 16
  // message vtable at 4: size 10, table size 16, fields at 4, 8, 12
  put_u16(payload, 10);
  put_u16(payload, 16);
  put_u16(payload, 4);
  put_u16(payload, 8);
  put_u16(payload, 12);
  // Moves the end of the vtable from 14 to 16, so the table's 32-bit fields are aligned.
  put_u16(payload, 0);  // padding
  // message table at 16
  put_u32(payload, 12);  // back to its vtable at 4
  put_u32(payload, number);
  payload.push_back(RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO);
  // The one-byte type sits at 24; three zeros bring the operation offset to 28.
  payload.insert(payload.end(), 3, 0);
  put_u32(payload, 16);  // operation: 28 + 16 = 44
  // answer vtable at 32: size 12, table size 16, error at 4, no name, width 8, height 12
  put_u16(payload, 12);
  put_u16(payload, 16);
  put_u16(payload, 4);
  // A vtable entry of 0 tells the reader that the field is absent, which differs from an empty
  // string.
  put_u16(payload, 0);
  put_u16(payload, 8);
  put_u16(payload, 12);
  // answer table at 44
  put_u32(payload, 12);  // back to its vtable at 32
  put_u32(payload, error);
  put_u32(payload, width);
  put_u32(payload, height);

  bytes frame;
  const uint32_t length = static_cast<uint32_t>(payload.size());
  put_u32(frame, RVSP_FRAME_MAGIC);
  put_u32(frame, length);
  // The third header word is the XOR of the magic and the length, so it has to be computed from
  // the same length that was just written.
  put_u32(frame, RVSP_FRAME_MAGIC ^ length);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Does not return Request::any, so that value stays free to mean "all kinds" in rules and in the
// request counts.
Request request_of(rvsp_operation_type_t type) {
  switch (type) {
    case RVSP_OPERATION_TYPE_REQUEST_INITIALIZE:
      return Request::initialize;
    case RVSP_OPERATION_TYPE_REQUEST_GET_DISPLAY_INFO:
      return Request::display_info;
    case RVSP_OPERATION_TYPE_REQUEST_SEND_STATISTICS:
      return Request::statistics;
    case RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_START:
      return Request::headpose_start;
    case RVSP_OPERATION_TYPE_REQUEST_HEADPOSE_STOP:
      return Request::headpose_stop;
    case RVSP_OPERATION_TYPE_REQUEST_NOTIFY_STREAM_STATUS:
      return Request::notify_stream_status;
    default:
      return Request::other;
  }
}

}  // namespace

// The simulator does not install this answer by itself; it takes effect for a client name once
// passed to set_display.
DisplayAnswer simulated_display() {
  DisplayAnswer display;
  display.display_name = "DISPLAY";
  display.width_mm = 527;
  display.height_mm = 296;
  return display;
}

struct Simulator::Impl {
  // One transport connection, of either kind. A client's command connection holds its name, its
  // head-pose state and the identifier of the subscription connection that samples go out on.
  struct Connection {
    uint32_t kind = 0;
    // The parser lives inside this memory, so a Connection must stay at its address (the map holds
    // it by pointer) and its parser must be destroyed before it is freed.
    alignas(8) unsigned char parser_memory[RVSP_CONTEXT_SIZE];
    rvsp_context_t* parser = nullptr;
    std::string client_name;
    // Keeps this value until an initialize request names the subscription connection.
    uint32_t subscription_id = 0xFFFFFFFFu;
    bool head_pose = false;
    bytes carry;  // the rest of an answer whose start was sent early
  };

  // A message waiting to be sent. It refers to its client by identifier, not by pointer, because
  // the connection may close before the message is due.
  struct Outgoing {
    uint32_t client_id;
    bytes data;
    uint64_t due_us;  // on the simulator's clock
  };

  Impl(std::string endpoint, int max_clients) : endpoint(std::move(endpoint)), max_clients(max_clients) {
    capabilities.capability_1 = 1;
    capabilities.capability_2 = 1;
    capabilities.capability_3 = 1;
    capabilities.capability_13 = 1;
  }

  const std::string endpoint;
  const int max_clients;

  // Recursive because wait_for runs its condition with the lock held, and the getters called there
  // lock again on the same thread.
  mutable std::recursive_mutex mutex;
  // The _any variant is needed to wait on a recursive mutex. A wait gives up one level of the
  // lock, so waiting with the mutex already held by the caller would shut out the serving thread.
  mutable std::condition_variable_any changed;

  // Guarded by mutex.
  rvsp_capabilities_t capabilities{};
  rvsp_op_error_t initialize_error = RVSP_OP_ERROR_NO_ERROR;
  rvsp_op_error_t statistics_error = RVSP_OP_ERROR_NO_ERROR;
  std::map<std::string, DisplayAnswer> displays;
  std::deque<AnswerRule> rules;
  std::vector<StatisticsRecord> statistics;
  std::vector<InitializeRecord> initializations;
  std::map<Request, size_t> request_counts;
  std::map<uint32_t, std::unique_ptr<Connection>> connections;
  std::vector<std::function<void()>> commands;
  // Commands are numbered as they are posted and counted as they finish: the fifth one posted has
  // run once commands_done reaches 5.
  uint64_t commands_posted = 0;
  uint64_t commands_done = 0;
  // Asks the serving thread to end. running stays true until that thread is joined and the
  // transport is closed.
  bool stopping = false;
  bool running = false;

  // Touched by the serving thread only (and by start/stop around it).
  std::vector<uint64_t> server_memory;
  transport_server_t* server = nullptr;
  alignas(8) unsigned char wake_memory[TRANSPORT_EVENT_MIN_SIZE];
  transport_event_t* wake = nullptr;
  // One writer serves all connections; frames are built on the serving thread alone, so it needs
  // no lock of its own.
  alignas(8) unsigned char writer_memory[RVSP_CONTEXT_SIZE];
  rvsp_context_t* writer = nullptr;
  std::deque<Outgoing> outgoing;
  // The latest due time queued for each client; queue uses it so that later messages do not
  // overtake earlier ones.
  std::map<uint32_t, uint64_t> last_due;
  std::atomic<const platform_clock_t*> time{nullptr};  // of the delays; null: the system's

  uint64_t now_us() const { return platform_clock_now_us(time.load()); }
  std::thread thread;

  bool open() {
    // Whole 64-bit words keep the memory aligned, and the extra word makes up for the division
    // rounding down: 20 bytes would give 2 + 1 words, 24 bytes.
    server_memory.assign(TRANSPORT_SERVER_MIN_SIZE(max_clients) / sizeof(uint64_t) + 1, 0);
    const std::string url = "ovren-rvsp://" + endpoint;
    if (transport_server_create(&server, url.c_str(), kCommandKind, max_clients, server_memory.data(),
                                server_memory.size() * sizeof(uint64_t), nullptr) != TRANSPORT_ERROR_NO_ERROR) {
      // Leaves the state as it was before the attempt, so start can be called again.
      server = nullptr;
      return false;
    }
    if (transport_event_create(&wake, wake_memory, sizeof(wake_memory), nullptr) != TRANSPORT_ERROR_NO_ERROR ||
        rvsp_context_create(&writer, writer_memory, sizeof(writer_memory), nullptr, &kQuietLog) !=
            RVSP_ERROR_NO_ERROR) {
      close();
      return false;
    }
    return true;
  }

  // Also cleans up after an open that got only halfway, hence the null checks. Call it only when
  // no serving thread runs. Parsers go before the connections that hold their memory.
  void close() {
    for (auto& entry : connections) {
      if (entry.second->parser != nullptr) rvsp_context_destroy(entry.second->parser);
    }
    connections.clear();
    outgoing.clear();
    last_due.clear();
    if (server != nullptr) transport_server_destroy(server);
    server = nullptr;
    if (wake != nullptr) transport_event_destroy(wake);
    wake = nullptr;
    if (writer != nullptr) rvsp_context_destroy(writer);
    writer = nullptr;
  }

  // Runs a step on the serving thread and waits until it has run.
  void post(std::function<void()> command) {
    std::unique_lock<std::recursive_mutex> lock(mutex);
    // Without a serving thread the command is dropped, so a push made while stopped reports 0
    // clients.
    if (!running) {
      return;
    }
    commands.push_back(std::move(command));
    const uint64_t ticket = ++commands_posted;
    transport_event_signal(wake);
    // The wait releases the mutex, which the serving thread needs to run the command. Posting from
    // the serving thread itself would make it wait for itself.
    changed.wait(lock, [&] { return commands_done >= ticket || !running; });
  }

  // Each pass runs the posted commands, waits without the lock for traffic, a wake-up or the next
  // due time, then reads requests and sends what is due. Messages still queued when stopping is
  // seen are not sent.
  void serve() {
    for (;;) {
      uint64_t timeout_us = kIdleSliceUs;
      {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (stopping) break;
        std::vector<std::function<void()>> pending;
        pending.swap(commands);
        // Commands run before the timeout is worked out because they may queue messages that are
        // due sooner.
        for (auto& command : pending) command();
        commands_done += pending.size();
        if (!outgoing.empty()) {
          const uint64_t now = now_us();
          const uint64_t due = outgoing.front().due_us;
          // An overdue message gives 0, as the unsigned difference would wrap. A message due in
          // 5000 us shortens the wait to 5000; one due in a second leaves it at 20000.
          timeout_us = std::min(timeout_us, due > now ? due - now : 0);
        }
        // Wakes callers of post whose command has now been counted.
        changed.notify_all();
      }
      transport_wait_object_t* objects[] = {transport_server_wait_object(server), transport_event_wait_object(wake)};
      // The mutex is free during the wait, so other threads can post, read records and change
      // settings.
      transport_wait(objects, 2, timeout_us, nullptr);
      std::lock_guard<std::recursive_mutex> lock(mutex);
      transport_server_process(server, on_event, this);
      send_due();
      changed.notify_all();
    }
  }

  void send_due() {
    const uint64_t now = now_us();
    // The queue is sorted by due time, so the first message that is not due ends the search.
    while (!outgoing.empty() && outgoing.front().due_us <= now) {
      Outgoing next = std::move(outgoing.front());
      outgoing.pop_front();
      // The client may have gone while its message waited; the message is then dropped.
      if (connections.count(next.client_id) != 0) {
        transport_server_send(server, next.data.data(), next.data.size(), next.client_id, kSendTimeoutUs);
      }
    }
  }

  // Keeps each client's answers in the order they were given.
  void queue(uint32_t client_id, bytes data, uint64_t due) {
    auto last = last_due.find(client_id);
    // If one answer is due at 200000 and the next would be due at 5000, the next is moved to
    // 200000 and goes out right after it.
    if (last != last_due.end() && last->second > due) due = last->second;
    last_due[client_id] = due;
    // upper_bound places the message behind those with the same due time, so equal times keep the
    // order of queueing. Stale answers and split halves depend on this.
    auto at = std::upper_bound(outgoing.begin(), outgoing.end(), due,
                               [](uint64_t t, const Outgoing& o) { return t < o.due_us; });
    outgoing.insert(at, Outgoing{client_id, std::move(data), due});
  }

  // Used both when a client leaves and when it is dropped, and accepts an identifier that has no
  // entry. Messages still queued for the client stay behind and are skipped by send_due.
  void close_connection(uint32_t client_id) {
    auto found = connections.find(client_id);
    if (found != connections.end()) {
      if (found->second->parser != nullptr) rvsp_context_destroy(found->second->parser);
      connections.erase(found);
    }
    // Without this a later connection with the same identifier would inherit the old one's delays.
    last_due.erase(client_id);
    transport_server_disconnect_client(server, client_id);
  }

  // Runs inside transport_server_process on the serving thread with the mutex held, so it may use
  // the connections and the writer directly.
  static bool on_event(const transport_server_event_t* event, transport_handshake_data_t*, void* user) {
    auto* self = static_cast<Impl*>(user);
    switch (event->type) {
      case TRANSPORT_SERVER_EVENT_CONNECTED: {
        auto connection = std::make_unique<Connection>();
        connection->kind = event->u.connected.service_kind;
        if (rvsp_context_create(&connection->parser, connection->parser_memory, sizeof(connection->parser_memory),
                                nullptr, &kQuietLog) != RVSP_ERROR_NO_ERROR) {
          // A connection without a parser is not registered; later events for it find no entry and
          // do no harm to the map.
          transport_server_disconnect_client(self->server, event->u.connected.client_id);
          return true;
        }
        self->connections[event->u.connected.client_id] = std::move(connection);
        return true;
      }
      case TRANSPORT_SERVER_EVENT_DISCONNECTED:
        self->close_connection(event->u.disconnected.client_id);
        return true;
      case TRANSPORT_SERVER_EVENT_DATA: {
        auto found = self->connections.find(event->u.data.client_id);
        if (found == self->connections.end()) return true;
        // The parser's callback gets a single user pointer, so the simulator and the client's
        // identifier travel together in this local, which outlives the parse call.
        struct delivery {
          Impl* self;
          uint32_t client_id;
        } target{self, event->u.data.client_id};
        rvsp_parse_message(
            found->second->parser, event->u.data.data, static_cast<size_t>(event->u.data.size),
            [](const rvsp_message_t* message, void* user_data) {
              auto* t = static_cast<delivery*>(user_data);
              t->self->on_message(t->client_id, *message);
            },
            &target);
        return true;
      }
      default:
        return true;
    }
  }

  // Each request uses up one count of the rule it takes, even when that rule refuses the answer. A
  // count of 2 goes to 1 and then 0, where the rule is erased; a count that is not above 0 stays
  // in force.
  AnswerRule take_rule(Request kind) {
    for (auto it = rules.begin(); it != rules.end(); ++it) {
      if (it->request != Request::any && it->request != kind) continue;
      // Copied first, because erasing the rule invalidates the iterator.
      AnswerRule rule = *it;
      if (it->count > 0 && --it->count == 0) rules.erase(it);
      return rule;
    }
    return AnswerRule{};
  }

  void on_message(uint32_t client_id, const rvsp_message_t& message) {
    Connection& connection = *connections.at(client_id);
    const Request kind = request_of(message.operation_type);
    // Counting and recording come before the answer, so refused requests show up in the records as
    // well.
    ++request_counts[kind];
    switch (kind) {
      case Request::initialize: {
        const rvsp_request_initialize_t& request = message.operation.request_initialize;
        connection.client_name = request.client_name != nullptr ? request.client_name : "";
        connection.subscription_id = request.subscription_client_id;
        // Pairing is judged at this moment: the subscription connection must already be open, and
        // the identifier of a command connection does not count.
        auto paired = connections.find(request.subscription_client_id);
        initializations.push_back(
            InitializeRecord{connection.client_name, request.subscription_client_id, message.request_number,
                             paired != connections.end() && paired->second->kind == kSubscriptionKind});
        break;
      }
      case Request::statistics:
        statistics.push_back(StatisticsRecord{connection.client_name, message.operation.request_send_statistics.name,
                                              message.operation.request_send_statistics.value});
        break;
      case Request::headpose_start:
        // Takes effect whatever the rule does to the answer, so a client whose start was refused
        // still receives samples.
        connection.head_pose = true;
        break;
      case Request::headpose_stop:
        connection.head_pose = false;
        break;
      default:
        break;
    }
    answer(client_id, connection, kind, message.request_number);
  }

  bytes frame_of(const std::function<rvsp_error_t(rvsp_send_fn, void*)>& write) {
    bytes frame;
    write(capture_frame, &frame);
    return frame;
  }

  // Builds one frame and applies only the rule's content changes: garbage wins over the
  // invalid-operation signal, which wins over the wrong kind. Delays and splitting belong to
  // answer, and a default rule gives the plain answer.
  bytes write_answer(const Connection& connection, Request kind, uint32_t number, const AnswerRule& rule) {
    if (rule.garbage) return bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e', '!', 0, 0};
    if (rule.invalid_operation || kind == Request::other) {
      return frame_of([&](rvsp_send_fn send, void* user) {
        return rvsp_signal_invalid_operation(writer, number, RVSP_OP_ERROR_UNKNOWN_OPERATION, send, user);
      });
    }
    if (rule.wrong_kind) {
      // Statistics gets a display answer and every other kind a statistics answer, so the kind
      // differs from the one asked for.
      if (kind == Request::statistics) {
        return frame_of([&](rvsp_send_fn send, void* user) {
          return rvsp_response_get_display_info(writer, number, RVSP_OP_ERROR_NO_ERROR, "", 1, 1, send, user);
        });
      }
      return frame_of([&](rvsp_send_fn send, void* user) {
        return rvsp_response_send_statistics(writer, number, RVSP_OP_ERROR_NO_ERROR, send, user);
      });
    }
    switch (kind) {
      case Request::initialize:
        return frame_of([&](rvsp_send_fn send, void* user) {
          return rvsp_response_initialize(writer, number, initialize_error, &capabilities, send, user);
        });
      case Request::display_info: {
        // Uses the name stored by this connection's initialize request; before one arrives the
        // lookup is for the empty name.
        auto found = displays.find(connection.client_name);
        const DisplayAnswer answer = found != displays.end() ? found->second : DisplayAnswer{0, false, "", 0, 0};
        if (!answer.has_display_name) {
          return display_answer_without_name(number, answer.error, answer.width_mm, answer.height_mm);
        }
        return frame_of([&](rvsp_send_fn send, void* user) {
          return rvsp_response_get_display_info(writer, number, answer.error, answer.display_name.c_str(),
                                                answer.width_mm, answer.height_mm, send, user);
        });
      }
      case Request::statistics:
        return frame_of([&](rvsp_send_fn send, void* user) {
          return rvsp_response_send_statistics(writer, number, statistics_error, send, user);
        });
      case Request::headpose_start:
        return frame_of([&](rvsp_send_fn send, void* user) {
          return rvsp_response_headpose_start(writer, number, RVSP_OP_ERROR_NO_ERROR, send, user);
        });
      case Request::headpose_stop:
        return frame_of([&](rvsp_send_fn send, void* user) {
          return rvsp_response_headpose_stop(writer, number, RVSP_OP_ERROR_NO_ERROR, send, user);
        });
      case Request::notify_stream_status:
        return frame_of([&](rvsp_send_fn send, void* user) {
          return rvsp_response_notify_stream_status(writer, number, send, user);
        });
      default:
        return bytes{};
    }
  }

  // Applies a rule in a fixed order: build, rewrite, replace by a carried half, append part of the
  // next answer, prepend a stale one, split. Each step works on the result of those before it, so
  // rewrite sees the plain frame while a split cuts whatever has been joined.
  void answer(uint32_t client_id, Connection& connection, Request kind, uint32_t number) {
    const AnswerRule rule = take_rule(kind);
    if (rule.refuse) return;
    const uint64_t due = now_us() + microseconds(rule.delay);
    // The unsigned sum wraps, so negative offsets work: an offset of -1 on request 7 gives 6.
    bytes frame = write_answer(connection, kind, number + static_cast<uint32_t>(rule.number_offset), rule);
    if (rule.rewrite) rule.rewrite(frame);
    if (!connection.carry.empty()) {
      // This answer's first half went out with the previous one.
      frame.swap(connection.carry);
      // After the swap carry holds the frame just built, which is discarded.
      connection.carry.clear();
    }
    if (rule.trailing_partial) {
      // Assumes that the client's next request is of the same kind and numbered one higher. After
      // request 7, half of answer 8 goes out now and the rest waits in carry.
      bytes next = write_answer(connection, kind, number + 1, AnswerRule{});
      const size_t half = next.size() / 2;
      frame.insert(frame.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(half));
      connection.carry.assign(next.begin() + static_cast<std::ptrdiff_t>(half), next.end());
    }
    if (rule.stale_first) {
      bytes stale = write_answer(connection, kind, number - 1, AnswerRule{});
      if (rule.together) {
        frame.insert(frame.begin(), stale.begin(), stale.end());
      } else {
        // Queued ahead of the answer with the same due time, so it is sent first.
        queue(client_id, std::move(stale), due);
      }
    }
    // A frame of fewer than 2 bytes has no two non-empty halves and goes out whole.
    if (!rule.split || frame.size() < 2) {
      queue(client_id, std::move(frame), due);
      return;
    }
    const size_t half = frame.size() / 2;
    queue(client_id, bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(half)), due);
    // The halves are separate messages even with a gap of 0.
    queue(client_id, bytes(frame.begin() + static_cast<std::ptrdiff_t>(half), frame.end()),
          due + microseconds(rule.split_gap));
  }

  // Queues what make builds on the subscription connection of every client
  // whose head pose is started, split in two messages when asked.
  template <typename Make>
  size_t push_to_head_pose_clients(Make make, bool split) {
    size_t sent = 0;
    for (auto& entry : connections) {
      const Connection& connection = *entry.second;
      // The head-pose flag sits on the command connection, while the frames go to the subscription
      // connection it named. A client whose subscription connection is gone is skipped and not
      // counted.
      if (connection.kind != kCommandKind || !connection.head_pose) continue;
      auto subscription = connections.find(connection.subscription_id);
      if (subscription == connections.end() || subscription->second->kind != kSubscriptionKind) continue;
      // make runs anew for each client because its frames are moved into the queue.
      for (bytes& frame : make()) {
        if (split && frame.size() >= 2) {
          const auto half = static_cast<std::ptrdiff_t>(frame.size() / 2);
          queue(connection.subscription_id, bytes(frame.begin(), frame.begin() + half), now_us());
          queue(connection.subscription_id, bytes(frame.begin() + half, frame.end()), now_us());
        } else {
          queue(connection.subscription_id, std::move(frame), now_us());
        }
      }
      ++sent;
    }
    // Sends at once, so samples that are due have been handed to the transport before the caller's
    // push returns.
    send_due();
    return sent;
  }

  size_t push_head_pose(const HeadPose& pose, bool split) {
    return push_to_head_pose_clients(
        [&] {
          return std::vector<bytes>{frame_of([&](rvsp_send_fn send, void* user) {
            return rvsp_subscription_headpose(writer, 0, pose.timestamp_us, pose.position, pose.rotation,
                                              pose.position_validity, pose.rotation_validity, send, user);
          })};
        },
        split);
  }

  // Both frames go out as separate messages, yet the result counts clients, so one client adds 1.
  size_t push_unexpected() {
    return push_to_head_pose_clients(
        [&] {
          return std::vector<bytes>{
              frame_of([&](rvsp_send_fn send, void* user) {
                return rvsp_signal_invalid_operation(writer, 0, RVSP_OP_ERROR_UNKNOWN_OPERATION, send, user);
              }),
              frame_of([&](rvsp_send_fn send, void* user) {
                return rvsp_response_send_statistics(writer, 0, RVSP_OP_ERROR_NO_ERROR, send, user);
              })};
        },
        false);
  }
};

Simulator::Simulator(std::string endpoint, int max_connections)
    : impl_(std::make_unique<Impl>(std::move(endpoint), max_connections)) {}

// The thread must be joined before the state it uses is destroyed.
Simulator::~Simulator() { stop(); }

// Starting twice is harmless and returns true. The lock is held until running is set, so the new
// thread cannot begin its first pass earlier.
bool Simulator::start() {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (impl_->running) return true;
  if (!impl_->open()) return false;
  impl_->stopping = false;
  impl_->running = true;
  impl_->thread = std::thread([this] { impl_->serve(); });
  return true;
}

// The thread is moved out under the lock but joined without it: the serving thread needs the mutex
// to see stopping, and joining with it held would deadlock.
void Simulator::stop() {
  std::thread thread;
  {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    if (!impl_->running) return;
    impl_->stopping = true;
    transport_event_signal(impl_->wake);
    thread = std::move(impl_->thread);
  }
  thread.join();
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->close();
  impl_->running = false;
  // Releases callers of post that are still waiting for a command.
  impl_->changed.notify_all();
}

bool Simulator::running() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->running;
}

void Simulator::set_capabilities(const rvsp_capabilities_t& capabilities) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->capabilities = capabilities;
}

void Simulator::set_initialize_error(rvsp_op_error_t error) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->initialize_error = error;
}

void Simulator::set_statistics_error(rvsp_op_error_t error) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->statistics_error = error;
}

void Simulator::set_display(const std::string& client_name, const DisplayAnswer& answer) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->displays[client_name] = answer;
}

void Simulator::add_rule(const AnswerRule& rule) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->rules.push_back(rule);
}

void Simulator::clear_rules() {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->rules.clear();
}

// Takes no lock because the pointer is atomic. A wait in progress is not interrupted; the loop
// reads the new clock after it, within about 20 ms.
void Simulator::set_clock(const platform_clock_t* clock) { impl_->time.store(clock); }

// Requests are read before sending, so an answer without a delay goes out in the same call that
// read its request.
void Simulator::settle() {
  impl_->post([this] {
    transport_server_process(impl_->server, Impl::on_event, impl_.get());
    impl_->send_due();
  });
}

void Simulator::drop_connections() {
  impl_->post([this] {
    // Identifiers are collected first, because close_connection erases from the map being walked.
    std::vector<uint32_t> ids;
    for (auto& entry : impl_->connections) ids.push_back(entry.first);
    for (uint32_t id : ids) impl_->close_connection(id);
  });
}

size_t Simulator::push_head_pose_split(const HeadPose& pose) {
  // Captured by reference, which works because post waits for the command; it stays 0 when the
  // simulator is not running.
  size_t sent = 0;
  impl_->post([&] { sent = impl_->push_head_pose(pose, true); });
  return sent;
}

size_t Simulator::push_unexpected() {
  size_t sent = 0;
  impl_->post([&] { sent = impl_->push_unexpected(); });
  return sent;
}

size_t Simulator::push_head_pose(const HeadPose& pose) {
  size_t sent = 0;
  impl_->post([&] { sent = impl_->push_head_pose(pose, false); });
  return sent;
}

std::vector<StatisticsRecord> Simulator::statistics() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->statistics;
}

std::vector<InitializeRecord> Simulator::initializations() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->initializations;
}

size_t Simulator::requests(Request kind) const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (kind == Request::any) {
    size_t all = 0;
    for (auto& entry : impl_->request_counts) all += entry.second;
    return all;
  }
  // Looked up with find, since indexing would add an entry for a kind that was not requested.
  auto found = impl_->request_counts.find(kind);
  return found != impl_->request_counts.end() ? found->second : 0;
}

// Counts connections of both kinds, so a client with a command and a subscription connection adds
// 2.
size_t Simulator::connected_clients() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->connections.size();
}

// Counts started clients even if their subscription connection is missing, so it can exceed the
// number a push reports.
size_t Simulator::head_pose_clients() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  size_t count = 0;
  for (auto& entry : impl_->connections) count += entry.second->head_pose ? 1 : 0;
  return count;
}

// The condition is tested at once and after each notification, with the mutex held. At the
// deadline its last result is returned, so a condition that has just become true still counts.
bool Simulator::wait_for_state(const std::function<bool()>& condition, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::recursive_mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, deadline, condition);
}

}  // namespace sim_services
