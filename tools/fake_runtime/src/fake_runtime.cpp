/*
 * Plays the device side of the protocol over three transport servers. Each pump step, process(),
 * lets the servers raise events into on_event; data goes to handle_data, which cuts it into
 * requests, and answer() records each one, builds a reply with fill_response and sends, delays,
 * splits or drops it by the next plan. The step then sends delayed answers that are due and wakes
 * the waiters. mutex_ is held through the whole step and guards this state, while pool_mutex_
 * guards only the pooled references. Pumping does nothing before start(), and stop() joins the
 * pump thread before it destroys the servers.
 */
#include "fake_runtime/fake_runtime.h"

#include <string.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/text.h"

namespace fake_runtime {
namespace {

// The limit holds for each endpoint separately, and also sizes the memory given to its server.
constexpr int32_t kMaxClients = 4;
// One second. Sends happen with mutex_ held, so a client that does not read can hold up the pump
// and the accessors for that long.
constexpr int64_t kSendTimeoutUs = 1000000;
// Two milliseconds. It bounds the pump's sleep, because a delayed answer falling due signals none
// of the wait objects.
constexpr uint64_t kPumpWaitUs = 2000;

uint64_t now_us() { return platform_monotonic_us(); }

// The codec wants a log record with a function; the fake keeps quiet.
void quiet(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}
const logging_custom_log_t kQuiet{quiet, nullptr, "fake-runtime", nullptr};

}  // namespace

// One listening endpoint with its connected clients. Client ids are those of its own server, so
// the same id on two endpoints can mean different connections.
struct FakeRuntime::Endpoint {
  enum Kind { kCommand, kSubscription, kTimesync } kind;
  std::string url;
  bool references = false;  // carries embedded references instead of frames
  // Storage the server is created in, as 64-bit words for alignment. It must outlive server, so
  // stop() destroys the server before it resets the endpoint.
  std::vector<uint64_t> memory;
  transport_server_t* server = nullptr;
  std::set<uint32_t> clients;
  std::map<uint32_t, std::vector<uint8_t>> received;  // bytes not yet parsed, per client
  // Lets the static on_event get back to the fake, since the endpoint is the only user pointer it
  // receives.
  FakeRuntime* owner = nullptr;
};

// Fills in a connect answer that a client can work with unchanged. Lists are appended through
// their own count, which the memset has set to zero, so the memset must stay first.
FakeRuntime::FakeRuntime(Options options) : options_(std::move(options)) {
  memset(&connect_answer_, 0, sizeof connect_answer_);
  platform_text_copy_zeroed(connect_answer_.build_version, sizeof connect_answer_.build_version, "fake-runtime 1.0.0");
  const uint32_t readable[] = {HXP_PROPERTY_ENUM_DISPLAY_AREA, HXP_PROPERTY_ENUM_DEVICE_NAME,
                               HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, HXP_PROPERTY_ENUM_ENABLED_EYE};
  // The same four properties are declared readable, writable and notifiable.
  for (uint32_t p : readable) {
    connect_answer_.readable_properties.values[connect_answer_.readable_properties.count++] = p;
    connect_answer_.writable_properties.values[connect_answer_.writable_properties.count++] = p;
    connect_answer_.notifiable_properties.values[connect_answer_.notifiable_properties.count++] = p;
  }
  connect_answer_.enumerable_properties.values[connect_answer_.enumerable_properties.count++] =
      HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  const uint32_t streams[] = {HXP_STREAM_ENUM_HEADPOSE, HXP_STREAM_ENUM_GAZE_POINT, HXP_STREAM_ENUM_GAZE_ORIGIN,
                              HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED};
  for (uint32_t s : streams) {
    connect_answer_.supported_streams.values[connect_answer_.supported_streams.count++] = s;
  }
  const uint32_t commands[] = {HXP_COMMAND_ENUM_DEVICE_CONNECT,
                               HXP_COMMAND_ENUM_CUSTOM_COMMAND,
                               HXP_COMMAND_ENUM_STREAM_START,
                               HXP_COMMAND_ENUM_STREAM_STOP,
                               HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START,
                               HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP,
                               HXP_COMMAND_ENUM_TIMESTAMP_GET,
                               HXP_COMMAND_ENUM_COMPOUND_STREAM_START,
                               HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP};
  for (uint32_t c : commands) {
    connect_answer_.supported_commands.values[connect_answer_.supported_commands.count++] = c;
  }
  hxp_compound_stream_entry_t& wearable = connect_answer_.supported_compound_streams.entries[0];
  wearable.compound_stream = HXP_COMPOUND_STREAM_ENUM_WEARABLE;
  wearable.streams[wearable.stream_count++] = HXP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER;
  connect_answer_.supported_compound_streams.count = 1;
  const char* info[5] = {"Fake Tracker", "FK-1", "FAKE-0001", "1.0.0", "fake"};
  for (int i = 0; i < 5; ++i) platform_text_copy_zeroed(connect_answer_.device_info[i], HXP_TEXT_SIZE, info[i]);
  enumeration_values_ = {30, 60, 90};
  hxp_property_union_t name{};
  platform_text_copy_zeroed(name.device_name, sizeof name.device_name, "Fake Tracker");
  // Only the name and the frequency have values at first. A get for another property, even one
  // listed as readable, answers not supported until set_property or a set request stores a value.
  properties_[HXP_PROPERTY_ENUM_DEVICE_NAME] = name;
  hxp_property_union_t frequency{};
  frequency.advanced_gaze_output_frequency = 60.0f;
  properties_[HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY] = frequency;
  if (options_.connect_error) connect_answer_error_ = options_.connect_error;
}

FakeRuntime::~FakeRuntime() { stop(); }

// Depends on the options alone, so it can be asked before start(), which itself uses it for the
// command endpoint.
std::string FakeRuntime::client_url() const {
  if (!options_.command_url.empty()) return options_.command_url;
  return (options_.embedded ? "hxp-embedded://" : "ovren-hxp://") + options_.name;
}

// Creates all three servers or none: if one fails, stop() takes down those already made and false
// is returned. Calling it again while started changes nothing and returns true.
bool FakeRuntime::start() {
  if (started_) return true;
  const std::string scheme = options_.embedded ? "hxp-embedded://" : "ovren-vaz-hxp://";
  command_ = std::make_unique<Endpoint>();
  subscription_ = std::make_unique<Endpoint>();
  timesync_ = std::make_unique<Endpoint>();
  command_->kind = Endpoint::kCommand;
  subscription_->kind = Endpoint::kSubscription;
  timesync_->kind = Endpoint::kTimesync;
  command_->url = client_url();
  subscription_->url =
      options_.subscription_url.empty() ? scheme + options_.name + "_subscription" : options_.subscription_url;
  timesync_->url = options_.timesync_url.empty() ? scheme + options_.name + "_timesync" : options_.timesync_url;
  // The time-synchronisation endpoint is left out: it carries plain frames even in the embedded
  // variant.
  command_->references = subscription_->references = options_.embedded;
  // The handshake hands out pointers into these strings, so they are settled before a server
  // exists and a client can connect.
  if (options_.subscription_url_answer.empty()) options_.subscription_url_answer = subscription_->url;
  if (options_.timesync_url_answer.empty()) options_.timesync_url_answer = timesync_->url;
  for (Endpoint* endpoint : {command_.get(), subscription_.get(), timesync_.get()}) {
    endpoint->owner = this;
    // Dividing rounds down, so one word is added to cover the rest: a need of 100 bytes gives 12 +
    // 1 words, or 104 bytes.
    endpoint->memory.resize(TRANSPORT_SERVER_MIN_SIZE(kMaxClients) / sizeof(uint64_t) + 1);
    if (transport_server_create(&endpoint->server, endpoint->url.c_str(), 0, kMaxClients, endpoint->memory.data(),
                                endpoint->memory.size() * sizeof(uint64_t), nullptr) != TRANSPORT_ERROR_NO_ERROR) {
      // Cleared so that stop() does not try to destroy a server that was never created.
      endpoint->server = nullptr;
      stop();
      return false;
    }
  }
  started_ = true;
  if (options_.threaded) {
    // Set before the thread starts, or run() could see false and end at once.
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  return true;
}

// Can be called repeatedly or without a start, since each part checks what exists. Recorded
// requests, properties and started streams are kept.
void FakeRuntime::stop() {
  running_ = false;
  // Joined before mutex_ is taken: the pump locks it in process(), so joining with it held would
  // deadlock.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto* endpoint : {&command_, &subscription_, &timesync_}) {
    if (*endpoint && (*endpoint)->server) transport_server_destroy((*endpoint)->server);
    endpoint->reset();
  }
  started_ = false;
}

// Pumps, then sleeps until a server has something to do or kPumpWaitUs runs out. The endpoints are
// read here without the lock, which works because stop() joins this thread before resetting them.
void FakeRuntime::run() {
  while (running_) {
    process();
    transport_wait_object_t* objects[3] = {transport_server_wait_object(command_->server),
                                           transport_server_wait_object(subscription_->server),
                                           transport_server_wait_object(timesync_->server)};
    uint32_t index = 0;
    transport_wait(objects, 3, kPumpWaitUs, &index);
  }
}

// For an unthreaded fake: the client calls this while it waits, and the answer is produced on the
// client's own thread.
void FakeRuntime::idle_callback(void* fake) { static_cast<FakeRuntime*>(fake)->process(); }

void FakeRuntime::process() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before start() and after stop() there are no endpoints, so a pump step is harmless then.
  if (!command_) return;
  for (Endpoint* endpoint : {command_.get(), subscription_.get(), timesync_.get()}) {
    if (endpoint && endpoint->server) transport_server_process(endpoint->server, on_event, endpoint);
  }
  send_due();
  // Sent after every step, whether or not anything changed; the waiters check their own conditions
  // again.
  changed_.notify_all();
}

// Runs inside transport_server_process, so mutex_ is already held, and nothing called from here
// may lock it again.
bool FakeRuntime::on_event(const transport_server_event_t* event, transport_handshake_data_t* item, void* user) {
  auto* endpoint = static_cast<Endpoint*>(user);
  FakeRuntime* self = endpoint->owner;
  switch (event->type) {
    case TRANSPORT_SERVER_EVENT_HANDSHAKE: {
      uint32_t id = event->u.handshake.client_id;
      switch (event->u.handshake.step) {
        // Step 0 gives the client its id. Only the subscription endpoint can give a different one,
        // to test a client against an unexpected id.
        case 0:
          item->value.u32 = endpoint->kind == Endpoint::kSubscription && self->options_.subscription_client_id
                                ? *self->options_.subscription_client_id
                                : id;
          return true;
        // Steps 1 and 2 tell a command client where the other two endpoints are. The other
        // endpoints accept these steps but leave the item as it is.
        case 1:
          if (endpoint->kind == Endpoint::kCommand) item->value.string = self->options_.subscription_url_answer.c_str();
          return true;
        case 2:
          if (endpoint->kind == Endpoint::kCommand) item->value.string = self->options_.timesync_url_answer.c_str();
          return true;
        default:
          return false;
      }
    }
    case TRANSPORT_SERVER_EVENT_CONNECTED:
      endpoint->clients.insert(event->u.connected.client_id);
      // Starts empty, so a reused id does not inherit half a request from an earlier connection.
      endpoint->received[event->u.connected.client_id].clear();
      return true;
    case TRANSPORT_SERVER_EVENT_DISCONNECTED:
      endpoint->clients.erase(event->u.disconnected.client_id);
      endpoint->received.erase(event->u.disconnected.client_id);
      // The fake's own records go first, then the server is told to let go of the client.
      transport_server_disconnect_client(endpoint->server, event->u.disconnected.client_id);
      return true;
    case TRANSPORT_SERVER_EVENT_DATA:
      self->handle_data(endpoint, event->u.data.client_id, static_cast<const uint8_t*>(event->u.data.data),
                        static_cast<size_t>(event->u.data.size));
      return true;
    default:
      return true;
  }
}

// Appends the bytes to what this client sent before and answers every complete request in it. A
// request may arrive in pieces, and several may arrive together; an incomplete tail waits for the
// next call.
void FakeRuntime::handle_data(Endpoint* endpoint, uint32_t client, const uint8_t* data, size_t size) {
  std::vector<uint8_t>& held = endpoint->received[client];
  held.insert(held.end(), data, data + size);
  if (endpoint->references) {
    // The client's own record, read in place: only this process can reach
    // an embedded endpoint.
    while (held.size() >= EMBEDDED_MESSAGE_REF_SIZE) {
      embedded_message_ref_t ref;
      // Copied out because the byte buffer gives no alignment for the record.
      memcpy(&ref, held.data(), sizeof ref);
      held.erase(held.begin(), held.begin() + EMBEDDED_MESSAGE_REF_SIZE);
      if (ref.message) answer(endpoint, client, *ref.message);
      // Released only after answer() returns. By then the request has been re-encoded into the
      // fake's own record, so the client's message is no longer needed.
      if (ref.release) ref.release(ref.message, ref.release_context);
    }
    return;
  }
  for (;;) {
    hxp_message_t request;
    uint64_t consumed = 0;
    hxp_error_t parsed = hxp_deserialize(&kQuiet, held.data(), held.size(), &request, &consumed);
    // Also the normal way out, once everything held has been parsed and the buffer is empty or
    // ends within a frame.
    if (parsed == HXP_ERROR_NEED_MORE_DATA) return;
    if (parsed != HXP_ERROR_NO_ERROR) {
      held.clear();  // an unreadable request: drop what is held
      return;
    }
    answer(endpoint, client, request);
    // Erased after the answer, because the parsed request can point into these bytes. With 50
    // bytes held and 30 consumed, the remaining 20 become the start of the next request.
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(consumed));
  }
}

// Serializes a message and returns either its frame or, as a reference, the bytes of a record
// pointing to a pooled copy. An empty result means that it could not be serialized; the senders
// skip empty bytes.
std::vector<uint8_t> FakeRuntime::encode(const hxp_message_t& message, bool as_reference) {
  std::vector<uint8_t> frame(4096);
  uint64_t size = 0;
  hxp_error_t encoded = hxp_serialize(&kQuiet, &message, frame.size(), frame.data(), &size);
  // Doubles from 4096 to 8192 and so on until the message fits. Another error ends the loop.
  while (encoded == HXP_ERROR_BUFFER_TOO_SMALL) {
    frame.resize(frame.size() * 2);
    encoded = hxp_serialize(&kQuiet, &message, frame.size(), frame.data(), &size);
  }
  if (encoded != HXP_ERROR_NO_ERROR) return {};
  frame.resize(size);
  if (!as_reference) return frame;
  // A copy of its own, blobs included, that lives until it is released.
  auto pooled = std::make_unique<Pooled>();
  pooled->frame = std::move(frame);
  uint64_t consumed = 0;
  // Parsed after the frame has moved into its final place, since the message can point into it.
  hxp_deserialize(&kQuiet, pooled->frame.data(), pooled->frame.size(), &pooled->message, &consumed);
  // The address stays valid after the move into pool_: only the owning pointer moves, not the
  // record it owns.
  embedded_message_ref_t ref{&pooled->message, on_release, this};
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.push_back(std::move(pooled));
  }
  std::vector<uint8_t> bytes(EMBEDDED_MESSAGE_REF_SIZE);
  memcpy(bytes.data(), &ref, sizeof ref);
  return bytes;
}

// Called by whoever holds the reference, possibly on another thread. It takes only pool_mutex_, so
// it can run while a pump step holds mutex_.
void FakeRuntime::on_release(const hxp_message_t* message, void* context) {
  auto* self = static_cast<FakeRuntime*>(context);
  std::lock_guard<std::mutex> lock(self->pool_mutex_);
  for (auto& pooled : self->pool_) {
    if (&pooled->message == message && !pooled->released) {
      // Marked but left in the pool, so the memory stays valid. A second release of the same
      // message finds no match and is not recorded again.
      pooled->released = true;
      self->released_.push_back(message->transaction_id);
      return;
    }
  }
}

// Builds the answer and applies the request's effect on properties and subscriptions. It is called
// with mutex_ held, and before any plan is looked at.
void FakeRuntime::fill_response(const hxp_message_t& request, hxp_message_t* response) {
  hxp_message_clear(response);
  // The client matches an answer to its request by this id.
  response->transaction_id = request.transaction_id;
  const hxp_operation_union_t& in = request.operation_union;
  hxp_operation_union_t& out = response->operation_union;
  switch (request.operation_enum) {
    case HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST: {
      response->operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE;
      uint32_t property = in.property_get_request.property_enum;
      out.property_get_response.property_enum = property;
      auto found = properties_.find(property);
      if (found == properties_.end()) {
        out.property_get_response.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
      } else {
        out.property_get_response.property_union = found->second;
      }
      return;
    }
    case HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST:
      response->operation_enum = HXP_OPERATION_ENUM_PROPERTY_SET_RESPONSE;
      out.property_set_response.property_enum = in.property_set_request.property_enum;
      // Any property id is accepted and stored, so a later get returns the value just set.
      properties_[in.property_set_request.property_enum] = in.property_set_request.property_union;
      return;
    case HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST: {
      response->operation_enum = HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE;
      hxp_property_enumeration_response_t& answer = out.property_enumeration_response;
      // The property asked for is not looked at: the answer names the one from set_enumeration,
      // which lets a test answer for a different property.
      answer.property_enum = enumeration_property_;
      for (uint32_t value : enumeration_values_) {
        // Values beyond the record's capacity are left out.
        if (answer.value_count < HXP_ENUMERATION_VALUE_CAPACITY) answer.values[answer.value_count++] = value;
      }
      return;
    }
    case HXP_OPERATION_ENUM_COMMAND_REQUEST:
      break;
    default:
      response->operation_enum = HXP_OPERATION_ENUM_INVALID_OPERATION;
      out.invalid_operation.error = HXP_ERROR_ENUM_UNKNOWN_OPERATION;
      return;
  }
  response->operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  const hxp_command_request_t& command = in.command_request;
  hxp_command_response_t& result = out.command_response;
  result.command_enum = command.command_enum;
  // Keeps one set of active ids per kind of subscription. Starting id 7 twice gives already
  // subscribed the second time; stopping it twice gives not subscribed the second time. The id is
  // echoed either way.
  auto toggle = [&result](std::set<uint32_t>& active, uint32_t id, bool start) {
    result.command_union.stream = id;
    if (start) {
      if (!active.insert(id).second) result.error = HXP_ERROR_ENUM_ALREADY_SUBSCRIBED;
    } else if (active.erase(id) == 0) {
      result.error = HXP_ERROR_ENUM_NOT_SUBSCRIBED;
    }
  };
  switch (command.command_enum) {
    case HXP_COMMAND_ENUM_DEVICE_CONNECT:
      result.error = connect_answer_error_;
      result.command_union.device_connect = connect_answer_;
      break;
    case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
      result.command_union.custom_command = command.command_union.custom_command;
      break;
    case HXP_COMMAND_ENUM_STREAM_START:
    case HXP_COMMAND_ENUM_STREAM_STOP:
      toggle(streams_, command.command_union.stream, command.command_enum == HXP_COMMAND_ENUM_STREAM_START);
      break;
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
      toggle(custom_streams_, command.command_union.custom_stream_id,
             command.command_enum == HXP_COMMAND_ENUM_CUSTOM_STREAM_START);
      break;
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
      toggle(compound_streams_, command.command_union.compound_stream,
             command.command_enum == HXP_COMMAND_ENUM_COMPOUND_STREAM_START);
      break;
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START: {
      uint32_t property = command.command_union.property;
      toggle(notifications_, property, true);
      result.command_union.notification_start.property_enum = property;
      // The current value goes along with the start answer, also when the property was already
      // subscribed. Without a stored value only the id is filled in.
      auto found = properties_.find(property);
      if (found != properties_.end()) result.command_union.notification_start.property_union = found->second;
      break;
    }
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP:
      toggle(notifications_, command.command_union.property, false);
      break;
    case HXP_COMMAND_ENUM_TIMESTAMP_GET:
      // The device clock runs ahead by a fixed offset: with the default, a host time of 1000000 us
      // is answered as 6000000. This reads the system's clock, not options_.clock, which only
      // times delayed answers.
      result.command_union.timestamp_us = static_cast<int64_t>(now_us()) + options_.device_clock_offset_us;
      break;
    default: {
      // Reached only by commands without a case above, so a response set for one of those has no
      // effect.
      auto found = command_responses_.find(command.command_enum);
      if (found == command_responses_.end()) {
        result.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
      } else {
        result.command_union = found->second;
      }
      break;
    }
  }
}

// Records the request, builds its answer and sends it as the next plan says. Without a plan the
// answer goes out unchanged.
void FakeRuntime::answer(Endpoint* endpoint, uint32_t client, const hxp_message_t& request) {
  auto recorded = std::make_shared<Request>();
  // Re-encoded as a frame even when it came as a reference, so the record stays valid after the
  // client releases its message.
  recorded->frame = encode(request, false);
  uint64_t consumed = 0;
  hxp_deserialize(&kQuiet, recorded->frame.data(), recorded->frame.size(), &recorded->message, &consumed);
  recorded->timesync = endpoint->kind == Endpoint::kTimesync;
  // Recorded before the plan applies, so a request whose answer is dropped still counts in
  // wait_for_requests().
  requests_.push_back(recorded);

  auto response = std::make_unique<hxp_message_t>();
  fill_response(request, response.get());
  std::deque<AnswerPlan>& plans = endpoint->kind == Endpoint::kTimesync ? timesync_plans_ : command_plans_;
  AnswerPlan plan;
  // Each request uses up one plan, including one that drops the answer. Time synchronisation has
  // its own queue, so its requests do not use up plans meant for commands.
  if (!plans.empty()) {
    plan = plans.front();
    plans.pop_front();
  }
  // Every response record keeps its error word first.
  if (plan.error) response->operation_union.invalid_operation.error = *plan.error;
  if (plan.kind == Answer::kDrop) return;
  if (plan.kind == Answer::kStaleFirst) {
    hxp_message_t stale = *response;
    // For request 42, an answer with id 41 goes out first, then the real one with 42. The stale
    // copy is sent before rewrite runs and is not changed by it.
    stale.transaction_id -= 1;
    send_now(endpoint, client, encode(stale, endpoint->references));
  }
  std::vector<uint8_t> bytes = encode(*response, endpoint->references);
  if (plan.rewrite) plan.rewrite(bytes);
  uint64_t now = platform_clock_now_us(options_.clock);
  switch (plan.kind) {
    case Answer::kDelay:
      // The 64-bit factor keeps long delays from wrapping: 250 ms becomes 250000 us, and 5000000
      // ms would not fit in 32 bits as microseconds.
      pending_.push_back(Pending{now + plan.delay_ms * 1000ull, endpoint, client, bytes});
      break;
    case Answer::kSplit:
    case Answer::kSplitDelayed: {
      // A split point at or past the end falls back to the middle. For 100 bytes, 10 gives 10 and
      // 90, while 200 gives 50 and 50; 0 leaves the first part empty, so only the second is sent.
      size_t at = plan.split_at < bytes.size() ? plan.split_at : bytes.size() / 2;
      send_now(endpoint, client, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)));
      std::vector<uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
      if (plan.kind == Answer::kSplit) {
        send_now(endpoint, client, rest);
      } else {
        pending_.push_back(Pending{now + plan.delay_ms * 1000ull, endpoint, client, rest});
      }
      break;
    }
    case Answer::kCorrupt:
      // Flips every bit, so the byte is certain to differ: 0x12 becomes 0xED.
      if (!bytes.empty()) bytes[0] ^= 0xFF;
      send_now(endpoint, client, bytes);
      break;
    default:
      send_now(endpoint, client, bytes);
      break;
  }
}

// Does not report a failed send; the test sees it only as an answer that never arrives.
void FakeRuntime::send_now(Endpoint* endpoint, uint32_t client, const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || !endpoint->server) return;
  transport_server_send(endpoint->server, bytes.data(), bytes.size(), client, kSendTimeoutUs);
}

// Sends due answers in the order they were queued. Called from process() with mutex_ held, so an
// unthreaded fake sends them only when it is pumped.
void FakeRuntime::send_due() {
  uint64_t now = platform_clock_now_us(options_.clock);
  for (size_t i = 0; i < pending_.size();) {
    if (pending_[i].due_us <= now) {
      // An answer for a client that has left is discarded, but still removed, so wait_until_sent()
      // can finish.
      if (pending_[i].endpoint->clients.count(pending_[i].client)) {
        send_now(pending_[i].endpoint, pending_[i].client, pending_[i].bytes);
      }
      // The next entry moves into slot i, so i advances only when nothing was erased.
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Replaces the whole answer for later connects. The error sent with it is separate and stays as
// set_connect_error() or the options left it.
void FakeRuntime::set_connect_answer(const hxp_connect_response_t& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  connect_answer_ = answer;
}

hxp_connect_response_t FakeRuntime::connect_answer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connect_answer_;
}

void FakeRuntime::set_command_response(uint32_t command, const hxp_command_response_union_t& response) {
  std::lock_guard<std::mutex> lock(mutex_);
  command_responses_[command] = response;
}

void FakeRuntime::set_connect_error(uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  connect_answer_error_ = error;
}

void FakeRuntime::set_property(uint32_t property, const hxp_property_union_t& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  properties_[property] = value;
}

// Returns false and leaves value untouched when nothing is stored. A null value just tests whether
// the property exists.
bool FakeRuntime::property(uint32_t property, hxp_property_union_t* value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = properties_.find(property);
  if (found == properties_.end()) return false;
  if (value) *value = found->second;
  return true;
}

void FakeRuntime::set_enumeration(uint32_t answered_property, const std::vector<uint32_t>& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  enumeration_property_ = answered_property;
  enumeration_values_ = values;
}

void FakeRuntime::plan_command_answer(const AnswerPlan& plan) {
  std::lock_guard<std::mutex> lock(mutex_);
  command_plans_.push_back(plan);
}

void FakeRuntime::plan_timesync_answer(const AnswerPlan& plan) {
  std::lock_guard<std::mutex> lock(mutex_);
  timesync_plans_.push_back(plan);
}

std::vector<std::shared_ptr<const Request>> FakeRuntime::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Waiting gives up mutex_, so the pump can run meanwhile. An unthreaded fake needs another thread
// to call process(), or the wait can only time out. The count covers all requests since
// construction, not just new ones.
bool FakeRuntime::wait_for_requests(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= count; });
}

std::set<uint32_t> FakeRuntime::started_streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

size_t FakeRuntime::subscriber_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscription_ ? subscription_->clients.size() : 0;
}

size_t FakeRuntime::command_client_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return command_ ? command_->clients.size() : 0;
}

size_t FakeRuntime::timesync_client_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timesync_ ? timesync_->clients.size() : 0;
}

bool FakeRuntime::wait_until_sent(int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pending_.empty(); });
}

// Without a subscription endpoint the condition is false, so waiting before start() ends at the
// timeout unless another thread starts the fake.
bool FakeRuntime::wait_for_subscribers(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return subscription_ && subscription_->clients.size() >= count; });
}

// Takes no mutex_; in the embedded variant, each call adds a pooled copy that counts as
// outstanding until released.
std::vector<uint8_t> FakeRuntime::package(const hxp_message_t& message) { return encode(message, options_.embedded); }

// Returns true only if there was at least one subscriber, the bytes were not empty and every send
// succeeded.
bool FakeRuntime::send_subscription(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!subscription_ || subscription_->clients.empty() || bytes.empty()) return false;
  bool sent = true;
  for (uint32_t client : subscription_->clients) {
    // The send stands before the && so that it runs for each subscriber even after an earlier one
    // failed.
    sent = transport_server_send(subscription_->server, bytes.data(), bytes.size(), client, kSendTimeoutUs) ==
               TRANSPORT_ERROR_NO_ERROR &&
           sent;
  }
  return sent;
}

std::vector<uint32_t> FakeRuntime::released() const {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  return released_;
}

// Counts embedded answers as well as pushed packages, since both come from encode().
size_t FakeRuntime::outstanding_references() const {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  size_t count = 0;
  for (const auto& pooled : pool_) count += pooled->released ? 0 : 1;
  return count;
}

// Closes the connections but keeps the servers, so clients can connect again. Subscriptions,
// properties and plans stay as they are.
void FakeRuntime::drop_clients() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Endpoint* endpoint : {command_.get(), subscription_.get(), timesync_.get()}) {
    if (!endpoint) continue;
    for (uint32_t client : endpoint->clients) transport_server_disconnect_client(endpoint->server, client);
    // Cleared after the loop, which is still walking the set.
    endpoint->clients.clear();
    endpoint->received.clear();
  }
  // Delayed answers belong to the closed connections, so they are forgotten rather than sent to a
  // later client with the same id.
  pending_.clear();
}

}  // namespace fake_runtime
