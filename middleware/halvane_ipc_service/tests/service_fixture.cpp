/*
 * Drives a service from a test as an HXP client would. A client connects to the command endpoint,
 * learns the subscription URL from that handshake and then connects there. Requests travel as
 * message references when the service is embedded and as serialized frames when it is threaded,
 * and a receive sink turns either form back into a message. An embedded service does its work on
 * the test's own thread, so the waiting code has to pump it. Around this, the test class prepares
 * the fake device before a test and checks for leaked allocations after the service is destroyed.
 */
#include "service_fixture.h"

#include <cstring>

#include "platform/ipc.h"

// The context is the log object, whose own context leads back to the capture, hence the two casts.
// The lock is needed because a threaded service may log while the test counts.
static void capture_line(void* context, uint32_t, const char* text) {
  auto* log = static_cast<log_capture_t*>(static_cast<hxis_log_object_t*>(context)->context);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->lines.emplace_back(text);
}

// The record points into this capture, so the capture must outlive the service that logs through
// it.
hxis_custom_log_t log_capture_t::record() { return {capture_line, nullptr, &object}; }

// Counts lines that contain the text, not occurrences: a line with the text twice adds 1.
int log_capture_t::count(const std::string& part) {
  std::lock_guard<std::mutex> lock(mutex);
  int n = 0;
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

// Holds its own copies of the strings, so the URLs can be used after the handshake callback has
// returned.
struct handshake_answer_t {
  uint32_t client_id = 0;
  std::string subscription_url;
  std::string timesync_url;
};

// The key decides which member of the value union may be read. Items may come in any order, other
// keys are ignored, and a null string leaves its URL empty.
static void on_handshake(const transport_handshake_data_t* items, uint32_t count, void* user) {
  auto* answer = static_cast<handshake_answer_t*>(user);
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].key == TRANSPORT_HANDSHAKE_KEY_CLIENT_ID) answer->client_id = items[i].value.u32;
    if (items[i].key == TRANSPORT_HANDSHAKE_KEY_SUBSCRIPTION_URL && items[i].value.string)
      answer->subscription_url = items[i].value.string;
    if (items[i].key == TRANSPORT_HANDSHAKE_KEY_TIME_SYNC_URL && items[i].value.string)
      answer->timesync_url = items[i].value.string;
  }
}

struct pump_target_t {
  hxis_t* service;
  bool threaded;
};

// Runs while a connect is waiting. An embedded service shares this thread and could not answer the
// handshake otherwise; a threaded one must not be pumped from here.
static void idle_pump(void* user) {
  auto* target = static_cast<pump_target_t*>(user);
  if (!target->threaded) hxis_embedded_process(target->service);
}

void raw_client_t::pump() {
  if (!threaded_) hxis_embedded_process(service_);
}

// The order is fixed, since the subscription URL is known only from the command handshake. If the
// second connect fails the command connection stays open until close() or the destructor. Both
// transports live in buffers inside this object, so it must stay in place while connected.
bool raw_client_t::connect(const std::string& command_url) {
  pump_target_t target = {service_, threaded_};
  handshake_answer_t answer;
  transport_error_t result =
      transport_client_connect(&command, command_url.c_str(), TRANSPORT_SERVICE_HXP_COMMAND, 2000000, on_handshake,
                               &answer, idle_pump, &target, command_memory_, sizeof command_memory_, nullptr);
  if (result != TRANSPORT_ERROR_NO_ERROR) return false;
  client_id = answer.client_id;
  subscription_url = answer.subscription_url;
  timesync_url = answer.timesync_url;
  // A separate answer keeps the subscription's client id apart from the command one; the connect
  // command later has to name the former.
  handshake_answer_t sub;
  result = transport_client_connect(&subscription, subscription_url.c_str(), TRANSPORT_SERVICE_HXP_SUBSCRIPTION,
                                    2000000, on_handshake, &sub, idle_pump, &target, subscription_memory_,
                                    sizeof subscription_memory_, nullptr);
  if (result != TRANSPORT_ERROR_NO_ERROR) return false;
  subscription_client_id = sub.client_id;
  return true;
}

static void quiet(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}
static const logging_custom_log_t quiet_log = {quiet, nullptr, "test", nullptr};

// State of one wait: bytes collects input until a whole message is there, got tells that out was
// filled, and frames selects the serialized form.
struct reference_sink_t {
  hxp_message_t* out;
  bool got = false;
  std::vector<uint8_t> bytes;
  bool frames = false;
};

// Deliveries need not match message borders, so the bytes are appended first. A frame that is
// still incomplete fails to deserialize and stays in the buffer for the next delivery.
static bool take_reference(const void* data, size_t size, void* user) {
  auto* sink = static_cast<reference_sink_t*>(user);
  const auto* bytes = static_cast<const uint8_t*>(data);
  sink->bytes.insert(sink->bytes.end(), bytes, bytes + size);
  if (sink->frames) {
    uint64_t consumed = 0;
    if (!sink->got && hxp_deserialize(&quiet_log, sink->bytes.data(), sink->bytes.size(), sink->out, &consumed) ==
                          HXP_ERROR_NO_ERROR) {
      // Parts of a frame point into the buffer; the tests read fixed fields.
      sink->got = true;
      sink->bytes.erase(sink->bytes.begin(), sink->bytes.begin() + static_cast<long>(consumed));
    }
    return !sink->got;
  }
  // One delivery can bring several references or part of one. The first fills out; further whole
  // ones are released without being handed on, and a remainder waits for more bytes.
  while (sink->bytes.size() >= sizeof(embedded_message_ref_t)) {
    embedded_message_ref_t ref;
    // Copied out because the byte buffer gives no alignment for the structure.
    std::memcpy(&ref, sink->bytes.data(), sizeof ref);
    sink->bytes.erase(sink->bytes.begin(), sink->bytes.begin() + sizeof ref);
    if (!sink->got) {
      std::memcpy(sink->out, ref.message, sizeof *sink->out);
      // The copy is shallow, so its pointers would lead into a message that is given back just
      // below. They are cleared before that.
      message_pool_zero_variable_parts(sink->out);
      sink->got = true;
    }
    // Also done for references that were not kept, or their messages would not return to the
    // service's pool. References sent by send() carry no release function.
    if (ref.release) ref.release(ref.message, ref.release_context);
  }
  return true;
}

// Polls until a message is complete, the connection has failed or the deadline has passed. On a
// failed connection it returns sink.got, so a message that came just before the loss still counts.
static bool receive_one(raw_client_t* client, transport_client_t* transport, hxp_message_t* out, bool frames,
                        std::chrono::milliseconds deadline) {
  reference_sink_t sink;
  sink.out = out;
  sink.frames = frames;
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    client->pump();
    // A closed connection brings no answer: end the wait at once.
    const transport_error_t received = transport_client_receive(transport, take_reference, &sink);
    if (received == TRANSPORT_ERROR_CONNECTION_FAILED) return sink.got;
    if (sink.got) return true;
    // A threaded service works by itself, so the loop sleeps until data is there. Embedded,
    // sleeping would stop the thread that has to produce the answer.
    if (frames) {
      transport_wait_object_t* objects[1] = {transport_client_wait_object(transport)};
      transport_wait(objects, 1, 20000, nullptr);
    }
  }
  return false;
}

bool raw_client_t::send(hxp_message_t* request) {
  if (threaded_) {
    // Static storage keeps 64 KiB off the stack, and thread_local gives each sending thread its
    // own buffer.
    static thread_local uint8_t frame[65536];
    uint64_t size = 0;
    if (hxp_serialize(&quiet_log, request, sizeof frame, frame, &size) != HXP_ERROR_NO_ERROR) return false;
    return transport_client_send(command, frame, size, 1000000) == TRANSPORT_ERROR_NO_ERROR;
  }
  // The message stays the caller's, hence no release function. It must remain alive and unchanged
  // until the service has read it.
  embedded_message_ref_t ref = {request, nullptr, nullptr};
  return transport_client_send(command, &ref, sizeof ref, 1000000) == TRANSPORT_ERROR_NO_ERROR;
}

bool raw_client_t::answer(hxp_message_t* response, std::chrono::milliseconds deadline) {
  return receive_one(this, command, response, threaded_, deadline);
}

bool raw_client_t::request(hxp_message_t* request, hxp_message_t* response, std::chrono::milliseconds deadline) {
  return send(request) && answer(response, deadline);
}

// Queued packages are sent by their own processing call, so an embedded service gets one before
// the wait starts.
bool raw_client_t::next_package(hxp_message_t* package, std::chrono::milliseconds deadline) {
  if (!threaded_) hxis_embedded_process_subscriptions(service_);
  return receive_one(this, subscription, package, threaded_, deadline);
}

// Looks once, and a package that did come is consumed and lost to a later next_package().
bool raw_client_t::package_sent() {
  hxis_embedded_process_subscriptions(service_);
  hxp_message_t package;
  reference_sink_t sink;
  sink.out = &package;
  transport_client_receive(subscription, take_reference, &sink);
  return sink.got;
}

bool raw_client_t::send_raw(const void* data, size_t size) {
  return transport_client_send(command, data, size, 1000000) == TRANSPORT_ERROR_NO_ERROR;
}

// The pointers are cleared so that the destructor, or a second call, finds nothing left to
// destroy.
void raw_client_t::close() {
  if (command) transport_client_destroy(command);
  if (subscription) transport_client_destroy(subscription);
  command = subscription = nullptr;
}

raw_client_t::~raw_client_t() { close(); }

// The word is written through the stream member whatever the command is. Callers also pass a
// property or a custom command number this way, which relies on those members sharing the union's
// first word.
hxp_message_t command_request(uint32_t transaction, uint32_t command, uint32_t word) {
  hxp_message_t message;
  std::memset(&message, 0, sizeof message);
  message.transaction_id = transaction;
  message.operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
  message.operation_union.command_request.command_enum = command;
  message.operation_union.command_request.command_union.stream = word;
  return message;
}

// Each count must match the ids filled in before it. A test can still change the record before
// create(), for example put a fifth command at ids[4] and raise the count to 5.
void fake_default_device(const char* id) {
  platmod_device_list_changed_data_t& d = fake().device;
  std::memset(&d, 0, sizeof d);
  d.state = 0;
  std::strcpy(d.unique_id, id);
  d.lists_valid = 1;
  d.supported_streams.ids[0] = PLATMOD_STREAM_GAZE_POINT;
  d.supported_streams.ids[1] = PLATMOD_STREAM_HEAD_POSE;
  d.supported_streams.count = 2;
  d.supported_commands.ids[0] = PLATMOD_COMMAND_CALIBRATION_START;
  d.supported_commands.ids[1] = PLATMOD_COMMAND_CALIBRATION_STOP;
  d.supported_commands.ids[2] = PLATMOD_COMMAND_CUSTOM_COMMAND;
  d.supported_commands.ids[3] = PLATMOD_COMMAND_TIMESTAMP_GET;
  d.supported_commands.count = 4;
  d.readable_properties.ids[0] = PLATMOD_PROPERTY_DISPLAY_AREA;
  d.readable_properties.count = 1;
  d.subscribable_properties.ids[0] = PLATMOD_PROPERTY_DISPLAY_AREA;
  d.subscribable_properties.count = 1;
  d.device_info_valid = 1;
  std::strcpy(d.device_info[0], "Fake tracker");
}

// The service is not created here, so that a test can first change what the fake will report or
// how it fails.
void ServiceTest::SetUp() {
  fake().reset();
  fake_default_device("fake-device-1");
  command_url_ = "hxp-embedded://fake-device-1";
}

// The service goes first, since what it still holds would count as live. A test that destroys it
// itself must set service_ to null.
void ServiceTest::TearDown() {
  if (service_) {
    EXPECT_EQ(hxis_destroy(service_), HXIS_ERROR_NO_ERROR);
  }
  service_ = nullptr;
  EXPECT_EQ(allocator_.live(), 0);
}

HXIS_ERROR ServiceTest::create() {
  hxis_custom_log_t logger = log_.record();
  ovren_custom_alloc_t alloc = allocator_.record<ovren_custom_alloc_t>();
  return hxis_create_embedded(&service_, fake_module(), &logger, &alloc);
}

// Call it after connect(), which provides the subscription's client id. The process id has to be
// that of the running process, or the service refuses the connect.
hxp_message_t ServiceTest::connect_request(const raw_client_t& client) {
  hxp_message_t message = command_request(1, HXP_COMMAND_ENUM_DEVICE_CONNECT);
  hxp_connect_request_t& c = message.operation_union.command_request.command_union.device_connect;
  c.subscription_client_id = client.subscription_client_id;
  c.process_info.id = platform_process_id();
  c.field_of_use = 2;
  return message;
}

// True needs both an answer and no error in it. A caller that passes no response has the answer
// written to a shared scratch message.
bool ServiceTest::connect_client(raw_client_t& client, hxp_message_t* response) {
  if (!client.connect(command_url_)) return false;
  hxp_message_t request = connect_request(client);
  static hxp_message_t scratch;
  hxp_message_t* out = response ? response : &scratch;
  if (!client.request(&request, out)) return false;
  return out->operation_union.command_response.error == HXP_ERROR_ENUM_NO_ERROR;
}
