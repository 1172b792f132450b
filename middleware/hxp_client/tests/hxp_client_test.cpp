/*
 * Drives the client's public calls against a fake runtime and compares what both sides saw: the
 * requests the fake kept, and the log lines and packages the Recorder kept. The HxpClientTest
 * fixture owns the client's memory, its allocator and the fake, and EmbeddedTest uses it again for
 * messages passed by reference. A test plans an answer before it sends the request meant to
 * receive it. Pushed packages arrive in their own time, so tests wait for a subscriber before
 * pushing and then poll the processing call. SteppedClock lets long deadlines pass without real
 * waiting.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_runtime/fake_runtime.h"
#include "hxp_client/embedded_message_ref.h"
#include "hxp_client/hxp_client.h"
#include "platform/ipc.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "platform_specific.h"
#include "testsupport/failing_allocator.h"
#include "testsupport/pipe_directory.h"

namespace {

using fake_runtime::Answer;
using fake_runtime::AnswerPlan;
using fake_runtime::FakeRuntime;
using fake_runtime::Options;

// One log call, cut down to its text and the value of its "Function" pair, which stays empty when
// the call had no such pair.
struct LogLine {
  std::string message;
  std::string function;
};

// Collects what the client reports. Only the log lines are guarded by the mutex. The other vectors
// are filled by callbacks inside hxp_client_process_subscriptions, which these tests call on the
// test's own thread, so a test that processes on another thread would need a lock for them too.
struct Recorder {
  std::mutex mutex;
  std::vector<LogLine> lines;
  std::vector<uint32_t> streams;
  std::vector<float> gaze_x;
  std::vector<uint32_t> compounds;
  std::vector<uint32_t> notifications;

  static void log(ovren_log_level_t, void* context, const char*, const char* message, const tags*,
                  const logging_kvps* pairs) {
    auto* self = static_cast<Recorder*>(context);
    LogLine line{message, ""};
    // A log call without pairs passes null here, and the loop then does not start.
    for (uint32_t i = 0; pairs && i < pairs->count; ++i) {
      if (strcmp(pairs->pairs[i].key, "Function") == 0) line.function = pairs->pairs[i].value;
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lines.push_back(line);
  }
  // Both texts have to match exactly. The client's messages consist of the error's name and its
  // eight-digit code in brackets, as in "HXP_ERROR_ENUM_CONNECTION_FAILED (00000003)". Lines are
  // not cleared between steps, so a check that something was not logged has to come before the
  // step that logs it.
  bool logged(const std::string& message, const std::string& function) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& line : lines) {
      if (line.message == message && line.function == function) return true;
    }
    return false;
  }
  // Reads the gaze member of the union whatever the type says, so the tests push only gaze
  // packages as streams. streams and gaze_x grow together and have the same length.
  static void stream(uint32_t type, const hxp_stream_union_t* record, void* context) {
    auto* self = static_cast<Recorder*>(context);
    self->streams.push_back(type);
    self->gaze_x.push_back(record->gaze_point.position.x);
  }
  static void compound(uint32_t type, const hxp_compound_stream_union_t*, void* context) {
    static_cast<Recorder*>(context)->compounds.push_back(type);
  }
  static void notification(const hxp_property_t* record, void* context) {
    static_cast<Recorder*>(context)->notifications.push_back(record->property_enum);
  }
};

// The x value marks the package, so the order of arrival can be read from gaze_x. The transaction
// id matters to the embedded tests, where it shows which message was released.
hxp_message_t gaze_package(float x, uint32_t transaction_id = 0) {
  hxp_message_t message;
  hxp_message_clear(&message);
  message.transaction_id = transaction_id;
  message.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  message.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_GAZE_POINT;
  message.operation_union.stream_package.stream_union.gaze_point.timestamp_us = 1000;
  message.operation_union.stream_package.stream_union.gaze_point.validity = true;
  message.operation_union.stream_package.stream_union.gaze_point.position = {x, 0.5f};
  return message;
}

// Puts several packages into one chunk, so that a single send carries whole frames together with
// parts of others.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The response deadline's clock, moved only by the idle hook that runs before
// each wait step: by the next of `steps` per call, then by a second per call
// so that a wrong deadline ends the wait too. The fake runtime's delays may
// run on it too (record).
struct SteppedClock {
  // Atomic because a threaded fake may read the clock through record while the client's idle hook
  // moves it.
  std::atomic<uint64_t> now{5000000};
  // While this is empty the clock stands still, though idle calls are still counted. That keeps
  // connecting and ordinary requests from using up time.
  std::vector<uint64_t> steps;
  size_t idle_calls = 0;

  static uint64_t read(void* self) { return static_cast<SteppedClock*>(self)->now; }
  // Holds a pointer to this object, so the clock has to stay where it is for as long as a fake
  // runs on it.
  const platform_clock_t record{read, nullptr, this};
  static void idle(void* self) {
    auto* clock = static_cast<SteppedClock*>(self);
    // With the steps 29999999 and 1, the first call leaves the clock 1 us short of 30 s and the
    // second puts it at 30 s. A third call would add a whole second, and the count of calls would
    // show that the wait went on too long.
    if (clock->idle_calls < clock->steps.size()) {
      clock->now += clock->steps[clock->idle_calls];
    } else if (!clock->steps.empty()) {
      clock->now += 1000000;
    }
    ++clock->idle_calls;
  }
  // Takes over the idle hook as well as the clock. A fake without a thread of its own is pumped
  // through that same hook, so the two cannot be used together.
  void drive(hxp_client_config_t* config) {
    config->deadline_clock = read;
    config->deadline_clock_context = this;
    config->idle_callback = idle;
    config->idle_context = this;
  }
  // From now on the clock stands 1 us short of 30 s after the first step and
  // at 30 s after the second.
  void arm_thirty_seconds() {
    // The index restarts together with the list. Otherwise the idle calls of earlier requests
    // would skip the first steps.
    steps = {30000000 - 1, 1};
    idle_calls = 0;
  }
};

class HxpClientTest : public testsupport::PipeDirectoryTest {
 protected:
  // The client goes first, while the fake that its channels lead to is still running. Tests that
  // destroy the client themselves set client_ to null so that it is not destroyed twice here.
  void TearDown() override {
    if (client_) hxp_client_destroy(client_);
    client_ = nullptr;
    if (fake_) fake_->stop();
  }

  // Replaces the fake of an earlier round. Options are read at construction, so a test sets them
  // before this call and uses the fake's own setters afterwards.
  FakeRuntime& start_fake(Options options = Options()) {
    fake_ = std::make_unique<FakeRuntime>(options);
    EXPECT_TRUE(fake_->start());
    return *fake_;
  }

  // Builds a config whose callbacks all write to recorder_. The version numbers and the client
  // mode are arbitrary marks that the connect test looks for in the request the fake received.
  hxp_client_config_t config_for(const std::string& url) {
    hxp_client_config_t config{};
    platform_text_copy(config.url, sizeof(config.url), url.c_str());
    uint32_t version[4] = {4, 17, 0, 6};
    memcpy(config.client_api_version, version, sizeof version);
    config.stream_callback = Recorder::stream;
    config.stream_context = &recorder_;
    config.compound_stream_callback = Recorder::compound;
    config.compound_stream_context = &recorder_;
    config.notification_callback = Recorder::notification;
    config.notification_context = &recorder_;
    config.client_mode = 2;
    // Without a thread the fake makes progress only when somebody pumps it, so the client's idle
    // hook has to do that while the client waits. fake_ is null in the test whose runtime is a
    // separate process.
    if (fake_ && !fake_->options().threaded) {
      config.idle_callback = FakeRuntime::idle_callback;
      config.idle_context = fake_.get();
    }
    return config;
  }

  // The size is a parameter so that a test can claim less memory than is needed. memory_ itself
  // keeps its full size either way.
  hxp_error_enum_t create(const hxp_client_config_t& config, size_t size = HXP_CLIENT_MIN_SIZE) {
    return hxp_client_create(&client_, memory_.data(), size, &config, &log_, &allocator_, on_connect, this);
  }
  hxp_error_enum_t create() { return create(config_for(fake_->client_url())); }

  // Creates the client on the stepped clock, plans the next request's answer
  // and arms the clock for that request's 30 s deadline.
  void create_for_deadline(SteppedClock& clock, const AnswerPlan& next_answer) {
    hxp_client_config_t config = config_for(fake_->client_url());
    clock.drive(&config);
    // The clock has no steps yet, so connecting takes no time on it. A failed assertion leaves
    // only this helper, which is why its callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(create(config), HXP_ERROR_ENUM_NO_ERROR);
    // Planned after the connect, which is a command request itself and would otherwise receive
    // this answer.
    fake_->plan_command_answer(next_answer);
    clock.arm_thirty_seconds();
  }

  // Copies the text into the fixture during the callback, so a test can look at it after the call
  // is over.
  static void on_connect(hxp_client_t*, const hxp_connect_response_t* answer, void* user) {
    static_cast<HxpClientTest*>(user)->build_version_ = answer->build_version;
  }

  // The two channels count separately, so their ids are listed separately. The default list starts
  // with the connect request, which the client sends before a test's own requests.
  std::vector<uint32_t> transaction_ids(bool timesync = false) {
    std::vector<uint32_t> ids;
    for (const auto& request : fake_->requests()) {
      if (request->timesync == timesync) ids.push_back(request->message.transaction_id);
    }
    return ids;
  }

  // 64-bit words give the client aligned memory. The extra word makes up for the division rounding
  // down: 1001 bytes would give 125 words, which is 1000 bytes, and the added one makes 1008.
  std::vector<uint64_t> memory_ = std::vector<uint64_t>(HXP_CLIENT_MIN_SIZE / sizeof(uint64_t) + 1);
  Recorder recorder_;
  logging_custom_log_t log_{Recorder::log, nullptr, "caller", &recorder_};
  // Declared before allocator_, whose initializer takes its record from here.
  testsupport::FailingAllocator heap_;
  ovren_custom_alloc_t allocator_ = heap_.record<ovren_custom_alloc_t>();
  std::unique_ptr<FakeRuntime> fake_;
  hxp_client_t* client_ = nullptr;
  std::string build_version_;
};

// A blob only points at its bytes, so they are copied out while the message that holds them still
// exists.
std::vector<uint8_t> blob_bytes(const hxp_blob_t& blob) {
  const uint8_t* data = static_cast<const uint8_t*>(blob.data);
  return std::vector<uint8_t>(data, data + blob.size);
}

// Copies the value out of the callback. Tests start from a zeroed union, so a callback that did
// not run shows up as an empty value.
void keep_value(const hxp_property_union_t* value, void* user) { *static_cast<hxp_property_union_t*>(user) = *value; }

// ---- connection ----

TEST_F(HxpClientTest, ConnectRequestCarriesTheClientsIdentity) {
  Options options;
  // The fake gives out this id when the client subscribes. Finding it in the connect request below
  // proves that the subscription channel was set up first and that its answer was used.
  options.subscription_client_id = 77;
  start_fake(options);
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(build_version_, "fake-runtime 1.0.0");

  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const hxp_message_t& request = requests[0]->message;
  EXPECT_EQ(request.transaction_id, 1u);
  EXPECT_EQ(request.operation_enum, static_cast<uint32_t>(HXP_OPERATION_ENUM_COMMAND_REQUEST));
  EXPECT_EQ(request.operation_union.command_request.command_enum,
            static_cast<uint32_t>(HXP_COMMAND_ENUM_DEVICE_CONNECT));
  const hxp_connect_request_t& connect = request.operation_union.command_request.command_union.device_connect;
  EXPECT_EQ(connect.subscription_client_id, 77u);
  EXPECT_EQ(std::vector<uint32_t>(connect.client_api_version, connect.client_api_version + 4),
            (std::vector<uint32_t>{4, 17, 0, 6}));
  EXPECT_EQ(connect.process_info.id, platform_process_id());
  EXPECT_EQ(connect.field_of_use, 2u);
  // The expected names come from the same platform function the client can use. The test therefore
  // checks that the texts travel complete, not what this program is called.
  uint8_t name[512], directory[512];
  uint64_t name_length = 0, directory_length = 0;
  ASSERT_TRUE(hxp_client::platform_get_executable_name(name, sizeof name, &name_length, directory, sizeof directory,
                                                       &directory_length));
  EXPECT_EQ(blob_bytes(connect.process_directory), std::vector<uint8_t>(directory, directory + directory_length));
  EXPECT_EQ(blob_bytes(connect.process_file_name), std::vector<uint8_t>(name, name + name_length));
  // Success writes nothing to the log: reporting NO_ERROR must stay silent.
  EXPECT_TRUE(recorder_.lines.empty());
}

TEST_F(HxpClientTest, TooLittleMemoryIsRefused) {
  start_fake();
  // One byte short is enough. The refusal comes before the runtime is contacted, hence the empty
  // request list.
  EXPECT_EQ(create(config_for(fake_->client_url()), HXP_CLIENT_MIN_SIZE - 1), HXP_ERROR_ENUM_INVALID_PARAMETER);
  EXPECT_EQ(client_, nullptr);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(HxpClientTest, RefusedConnectLeavesNoChannelOpen) {
  Options options;
  options.connect_error = HXP_ERROR_ENUM_UNAUTHORIZED;
  start_fake(options);
  // The runtime's own reason does not reach the caller. It appears only in the log, under the
  // inner step, while the caller gets CONNECTION_FAILED.
  EXPECT_EQ(create(), HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(client_, nullptr);
  EXPECT_TRUE(recorder_.logged("HXP_ERROR_ENUM_UNAUTHORIZED (00000013)", "connect"));
  EXPECT_TRUE(recorder_.logged("HXP_ERROR_ENUM_CONNECTION_FAILED (00000003)", "hxp_client_create"));
  // Polled, because the fake learns of the closed channels some time after the client has closed
  // them.
  EXPECT_TRUE(
      testsupport::wait_until([&] { return fake_->command_client_count() == 0 && fake_->subscriber_count() == 0; }));
}

TEST_F(HxpClientTest, SubscriptionAnswerWithoutClientIdFailsTheConnect) {
  Options options;
  options.subscription_client_id = 0xFFFFFFFFu;
  start_fake(options);
  EXPECT_EQ(create(), HXP_ERROR_ENUM_CONNECTION_FAILED);
  // The connect request has to carry the id from the subscription answer. Without one the client
  // stops before sending it, so the fake must have seen no request.
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_TRUE(
      testsupport::wait_until([&] { return fake_->command_client_count() == 0 && fake_->subscriber_count() == 0; }));
}

TEST_F(HxpClientTest, HandshakeEndpointsOutsideThePipeSchemesFailTheConnect) {
  const char* answers[][2] = {
      {"kuv-tcp://127.0.0.1", ""},
      {"", "kuv-tcp://127.0.0.1"},
      {"ovren-qlp://Fake_subscription", ""},
  };
  // Each row gets a fresh fake, so that one row's failure cannot come from the state the previous
  // row left behind.
  for (const auto& answer : answers) {
    Options options;
    options.subscription_url_answer = answer[0];
    options.timesync_url_answer = answer[1];
    start_fake(options);
    EXPECT_EQ(create(), HXP_ERROR_ENUM_CONNECTION_FAILED) << answer[0] << answer[1];
    EXPECT_TRUE(fake_->requests().empty());
    // Stopped before the next round, whose fake listens under the same name.
    fake_->stop();
  }
}

TEST_F(HxpClientTest, VazUrlsGetTheCommandSuffixWithinTheirLimit) {
  Options options;
  options.name = "Vaz";
  // The fake listens for commands at the name with the suffix, while the client below is given the
  // name without it. Creation can succeed only if the client adds the suffix itself.
  options.command_url = "ovren-vaz-hxp://Vaz_command";
  start_fake(options);
  ASSERT_EQ(create(config_for("ovren-vaz-hxp://Vaz")), HXP_ERROR_ENUM_NO_ERROR);
  hxp_client_destroy(client_);
  client_ = nullptr;

  // 223 characters after the scheme still fit; 224 are refused before any
  // connection is tried.
  EXPECT_EQ(create(config_for("ovren-vaz-hxp://" + std::string(223, 'v'))), HXP_ERROR_ENUM_CONNECTION_FAILED);
  // Both lengths fail with the same code, as nothing listens under such a name. Only the log tells
  // a refused length from a failed connection. This check has to come before the 224-character
  // attempt, because the recorder keeps its lines.
  EXPECT_FALSE(recorder_.logged("HXP_ERROR_ENUM_INVALID_PARAMETER (00000008)", "connect"));
  EXPECT_EQ(create(config_for("ovren-vaz-hxp://" + std::string(224, 'v'))), HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_TRUE(recorder_.logged("HXP_ERROR_ENUM_INVALID_PARAMETER (00000008)", "connect"));
}

TEST_F(HxpClientTest, OnlyTheEmbeddedSchemeCarriesReferences) {
  // An own-process endpoint that is not embedded still speaks frames.
  Options options;
  options.name = "Internal";
  options.command_url = "hxp-internal://Internal";
  start_fake(options);
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  hxp_property_union_t value{};
  ASSERT_EQ(hxp_client_property_get(client_, HXP_PROPERTY_ENUM_DEVICE_NAME, keep_value, &value),
            HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_STREQ(value.device_name, "Fake Tracker");
  // The fake lists a release only for messages passed by reference, so an empty list shows that
  // the responses came as frames.
  EXPECT_TRUE(fake_->released().empty());
}

// ---- requests ----

void keep_entry(const uint32_t* entry, void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(*entry); }

// Makes one request after another, checks each result, and then compares the fake's record of them
// with a table. Adding a call to this test means adding a row at the same position, since ids are
// checked by index.
TEST_F(HxpClientTest, RequestsCarryTheirRecordsAndCountTransactions) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);

  hxp_property_union_t value{};
  ASSERT_EQ(hxp_client_property_get(client_, HXP_PROPERTY_ENUM_DEVICE_NAME, keep_value, &value),
            HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_STREQ(value.device_name, "Fake Tracker");

  hxp_property_union_t area{};
  area.display_area.top_left_mm = {-250.0f, 150.0f, 0.0f};
  ASSERT_EQ(hxp_client_property_set(client_, HXP_PROPERTY_ENUM_DISPLAY_AREA, &area), HXP_ERROR_ENUM_NO_ERROR);
  // Read from the fake rather than through the client, so a value that never left the client could
  // not pass.
  hxp_property_union_t stored{};
  ASSERT_TRUE(fake_->property(HXP_PROPERTY_ENUM_DISPLAY_AREA, &stored));
  EXPECT_EQ(stored.display_area.top_left_mm.x, -250.0f);

  std::vector<uint32_t> entries;
  ASSERT_EQ(
      hxp_client_property_enumerate(client_, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_entry, &entries),
      HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(entries, (std::vector<uint32_t>{30, 60, 90}));

  // Started twice on purpose. The second attempt is refused by the runtime, not by the client, so
  // it still uses a transaction id and has its own row in the table.
  EXPECT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(fake_->started_streams(), std::set<uint32_t>{HXP_STREAM_ENUM_GAZE_POINT});
  // The response's own error comes back unchanged.
  EXPECT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_ALREADY_SUBSCRIBED);
  EXPECT_TRUE(recorder_.logged("HXP_ERROR_ENUM_ALREADY_SUBSCRIBED (00000004)", "hxp_client_stream_start"));
  EXPECT_EQ(hxp_client_stream_stop(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(hxp_client_compound_stream_start(client_, HXP_COMPOUND_STREAM_ENUM_WEARABLE), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(hxp_client_compound_stream_stop(client_, HXP_COMPOUND_STREAM_ENUM_WEARABLE), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(hxp_client_custom_stream_start(client_, 5), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(hxp_client_custom_stream_stop(client_, 5), HXP_ERROR_ENUM_NO_ERROR);
  hxp_property_union_t current{};
  EXPECT_EQ(hxp_client_property_notification_start(client_, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                                   keep_value, &current),
            HXP_ERROR_ENUM_NO_ERROR);
  // The answer that starts the notifications also carries the property's present value, so the
  // caller needs no separate get.
  EXPECT_EQ(current.advanced_gaze_output_frequency, 60.0f);
  EXPECT_EQ(hxp_client_property_notification_stop(client_, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY),
            HXP_ERROR_ENUM_NO_ERROR);

  // One expected request. The property operations have no command, so their rows hold a 0 there
  // that is not compared.
  struct Expected {
    uint32_t operation;
    uint32_t command;
    uint32_t argument;
  };
  const Expected expected[] = {
      {HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 0, HXP_PROPERTY_ENUM_DEVICE_NAME},
      {HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST, 0, HXP_PROPERTY_ENUM_DISPLAY_AREA},
      {HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST, 0, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY},
      {HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT},
      {HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT},
      {HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_STREAM_STOP, HXP_STREAM_ENUM_GAZE_POINT},
      {HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_COMPOUND_STREAM_START, HXP_COMPOUND_STREAM_ENUM_WEARABLE},
      {HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP, HXP_COMPOUND_STREAM_ENUM_WEARABLE},
      {HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_CUSTOM_STREAM_START, 5},
      {HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP, 5},
      {HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START,
       HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY},
      {HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP,
       HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY},
  };
  auto requests = fake_->requests();
  // The connect request comes first, so the twelve rows stand for thirteen requests in all.
  ASSERT_EQ(requests.size(), 1u + sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    const hxp_message_t& message = requests[i + 1]->message;
    SCOPED_TRACE(i);
    // Row 0 is the request after the connect, which had id 1, so it has id 2, and row 11 has id
    // 13. A gap here would mean that a call used a number without sending.
    EXPECT_EQ(message.transaction_id, i + 2);
    EXPECT_EQ(message.operation_enum, expected[i].operation);
    if (expected[i].operation == HXP_OPERATION_ENUM_COMMAND_REQUEST) {
      EXPECT_EQ(message.operation_union.command_request.command_enum, expected[i].command);
      // Read through the stream member whatever the command is. simple_command writes the word
      // through the same member.
      EXPECT_EQ(message.operation_union.command_request.command_union.stream, expected[i].argument);
    } else {
      // One member serves for get, set and enumerate requests. This relies on the three blocks
      // having the property at the same place.
      EXPECT_EQ(message.operation_union.property_get_request.property_enum, expected[i].argument);
    }
  }
}

TEST_F(HxpClientTest, ArgumentChecksSendNothing) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  std::vector<uint32_t> entries;
  EXPECT_EQ(hxp_client_property_enumerate(client_, HXP_PROPERTY_ENUM_DEVICE_NAME, keep_entry, &entries),
            HXP_ERROR_ENUM_NOT_SUPPORTED);
  // The missing callback is reported differently by two calls: INTERNAL here and INVALID_PARAMETER
  // for a get. Callers can see these codes, so both are pinned down.
  EXPECT_EQ(hxp_client_property_enumerate(client_, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, nullptr, nullptr),
            HXP_ERROR_ENUM_INTERNAL);
  EXPECT_EQ(hxp_client_property_get(client_, HXP_PROPERTY_ENUM_DEVICE_NAME, nullptr, nullptr),
            HXP_ERROR_ENUM_INVALID_PARAMETER);
  EXPECT_EQ(hxp_client_property_set(client_, HXP_PROPERTY_ENUM_DEVICE_NAME, nullptr), HXP_ERROR_ENUM_INVALID_PARAMETER);
  // Still only the connect request: the refused calls must not have sent anything.
  EXPECT_EQ(fake_->requests().size(), 1u);
  EXPECT_TRUE(recorder_.logged("HXP_ERROR_ENUM_NOT_SUPPORTED (00000002)", "hxp_client_property_enumerate"));
}

TEST_F(HxpClientTest, EnumerationNamingAnotherPropertyCallsNothing) {
  start_fake();
  // Values travel only for an enumerable property, so the wrong answer has none.
  fake_->set_enumeration(HXP_PROPERTY_ENUM_DEVICE_NAME, {});
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  std::vector<uint32_t> entries;
  EXPECT_EQ(
      hxp_client_property_enumerate(client_, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_entry, &entries),
      HXP_ERROR_ENUM_INTERNAL);
  // The response was readable but named another property, so the callback must not have been given
  // values for it.
  EXPECT_TRUE(entries.empty());
}

// Holds the answer to a custom command, in which the fake sends the request's value and data back.
struct Echo {
  std::vector<uint8_t> data;
  uint32_t value = 0;
};

void keep_echo(const hxp_command_response_union_t* response, void* user) {
  auto* echo = static_cast<Echo*>(user);
  echo->value = response->custom_command.value;
  // The data has to be copied here. The client consumes the response's bytes as soon as the
  // callback has returned.
  echo->data = blob_bytes(response->custom_command.data);
}

TEST_F(HxpClientTest, LargeRequestGrowsTheSendBufferOnce) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  std::vector<uint8_t> payload(20000);
  // A pattern instead of one repeated byte, so that shifted or missing parts are noticed. The
  // product is cut to eight bits: index 37 gives 259, which is stored as 3.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  hxp_command_request_union_t request{};
  request.custom_command.value = 9;
  request.custom_command.data = hxp_blob_t{payload.data(), payload.size()};
  // Starts the allocator's record afresh, so that the sizes below belong to this request and not
  // to the connect.
  heap_.restart();
  Echo echo;
  ASSERT_EQ(hxp_client_command(client_, HXP_COMMAND_ENUM_CUSTOM_COMMAND, &request, keep_echo, &echo),
            HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(echo.value, 9u);
  EXPECT_EQ(echo.data, payload);
  // The send buffer grows before anything is received.
  const std::vector<size_t> sizes = heap_.sizes();
  ASSERT_GE(sizes.size(), 2u);
  // The 20000 bytes do not fit into the first doubled size of 16384, so a second step follows at
  // once. Only the first two entries are compared, because receiving the long answer may allocate
  // as well.
  EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + 2), (std::vector<size_t>{16384, 32768}));

  // The grown buffer stays for the next request.
  heap_.restart();
  ASSERT_EQ(hxp_client_command(client_, HXP_COMMAND_ENUM_CUSTOM_COMMAND, &request, keep_echo, &echo),
            HXP_ERROR_ENUM_NO_ERROR);
  // The same request must fit the buffer it left behind. A 16384 would mean that growth had
  // started over, and a 65536 that the 32768 had been doubled again.
  for (size_t size : heap_.sizes()) {
    EXPECT_NE(size, 16384u);
    EXPECT_NE(size, 65536u);
  }
}

// Any one allocation failing while the client is built, connects, sends a
// request that grows its buffers, reconnects or is destroyed is a clean
// error, and nothing is left.
TEST_F(HxpClientTest, EachFailedAllocationIsACleanError) {
  start_fake();
  std::vector<uint8_t> payload(20000, 7);
  // Large enough to make the send buffer grow, which brings the allocations of send_request into
  // the run.
  hxp_command_request_union_t request{};
  request.custom_command.value = 9;
  request.custom_command.data = hxp_blob_t{payload.data(), payload.size()};
  testsupport::fail_each_allocation(heap_, [&] {
    const hxp_error_enum_t created = create();
    if (created != HXP_ERROR_ENUM_NO_ERROR) {
      // Two codes are accepted, since it depends on which allocation failed whether the client
      // sees a missing buffer or a connection that could not be made.
      EXPECT_TRUE(created == HXP_ERROR_ENUM_INTERNAL || created == HXP_ERROR_ENUM_CONNECTION_FAILED) << created;
      EXPECT_EQ(client_, nullptr);
      // A failed creation leaves no client, so there is nothing to reconnect or destroy in this
      // round.
      return;
    }
    Echo echo;
    const hxp_error_enum_t sent =
        hxp_client_command(client_, HXP_COMMAND_ENUM_CUSTOM_COMMAND, &request, keep_echo, &echo);
    // No failure so far means that the chosen allocation has not been reached yet, so the request
    // has to succeed completely. Otherwise it must fail with one of the two codes and not with a
    // wrong echo.
    if (heap_.failures() == 0) {
      EXPECT_EQ(sent, HXP_ERROR_ENUM_NO_ERROR);
      EXPECT_EQ(echo.data, payload);
    } else {
      EXPECT_TRUE(sent == HXP_ERROR_ENUM_INTERNAL || sent == HXP_ERROR_ENUM_CONNECTION_FAILED) << sent;
    }
    // A failed request leaves a client that connects again.
    EXPECT_EQ(hxp_client_reconnect(client_, on_connect, this), HXP_ERROR_ENUM_NO_ERROR);
    EXPECT_EQ(hxp_client_destroy(client_), HXP_ERROR_ENUM_NO_ERROR);
    client_ = nullptr;
  });
}

TEST_F(HxpClientTest, StaleResponseIsSkippedAndSplitOrDelayedAnswersArrive) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  hxp_property_union_t value{};
  // The second field is a delay in milliseconds and the third tells where a split answer is cut.
  // The rows cover a late answer in front of the right one, a frame in two pieces and a slow
  // answer.
  const AnswerPlan plans[] = {
      {Answer::kStaleFirst, 0, 0, {}},
      {Answer::kSplit, 0, 5, {}},
      {Answer::kDelay, 200, 0, {}},
  };
  for (const AnswerPlan& plan : plans) {
    fake_->plan_command_answer(plan);
    // Cleared in each round, or the name left by the previous round would satisfy the comparison
    // below.
    memset(&value, 0, sizeof value);
    EXPECT_EQ(hxp_client_property_get(client_, HXP_PROPERTY_ENUM_DEVICE_NAME, keep_value, &value),
              HXP_ERROR_ENUM_NO_ERROR);
    EXPECT_STREQ(value.device_name, "Fake Tracker");
  }
  // One id for the connect and one for each plan. Skipping the stale response does not make the
  // client send its request again.
  EXPECT_EQ(transaction_ids(), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(HxpClientTest, AnErrorWordOutsideTheListPassesThroughUnchanged) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  AnswerPlan plan;
  plan.error = 47618u;
  fake_->plan_command_answer(plan);
  // Compared as a number because the value has no name in the enum. The client must hand on a
  // runtime's code it does not know instead of replacing it.
  EXPECT_EQ(static_cast<uint32_t>(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT)), 47618u);
}

TEST_F(HxpClientTest, CorruptFrameReportsALostConnectionAndReconnectRecovers) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  fake_->plan_command_answer({Answer::kCorrupt, 0, 0, {}});
  hxp_property_union_t value{};
  EXPECT_EQ(hxp_client_property_get(client_, HXP_PROPERTY_ENUM_DEVICE_NAME, keep_value, &value),
            HXP_ERROR_ENUM_CONNECTION_FAILED);
  // The accumulator was cleared when the frame could not be read, and the owner is expected to
  // reconnect before going on.
  ASSERT_EQ(hxp_client_reconnect(client_, nullptr, nullptr), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(hxp_client_property_get(client_, HXP_PROPERTY_ENUM_DEVICE_NAME, keep_value, &value),
            HXP_ERROR_ENUM_NO_ERROR);
  // The failed request had id 2 and the reconnect sends a connect request of its own with id 3, so
  // the count runs through the error.
  EXPECT_EQ(transaction_ids(), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(HxpClientTest, ReconnectAfterTheRuntimeDropsKeepsCounting) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  fake_->drop_clients();
  EXPECT_EQ(hxp_client_stream_stop(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_CONNECTION_FAILED);
  ASSERT_EQ(hxp_client_reconnect(client_, nullptr, nullptr), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(hxp_client_stream_stop(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  // The missing 3 is the stop that failed after the drop. It had taken its number but never
  // reached the fake.
  EXPECT_EQ(transaction_ids(), (std::vector<uint32_t>{1, 2, 4, 5}));

  // A connect refused once its channel was open starts the count again.
  fake_->set_connect_error(HXP_ERROR_ENUM_UNAUTHORIZED);
  EXPECT_EQ(hxp_client_reconnect(client_, nullptr, nullptr), HXP_ERROR_ENUM_CONNECTION_FAILED);
  // Nothing is open to lend or to process.
  EXPECT_EQ(hxp_client_acquire_transport(client_), nullptr);
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_CONNECTION_FAILED);
  fake_->set_connect_error(0);
  ASSERT_EQ(hxp_client_reconnect(client_, nullptr, nullptr), HXP_ERROR_ENUM_NO_ERROR);
  // The last connect request carries id 1 again, unlike the reconnect earlier in this test, which
  // continued with 4.
  EXPECT_EQ(transaction_ids().back(), 1u);
}

TEST_F(HxpClientTest, ReconnectWhileTheRuntimeIsGoneKeepsCounting) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  fake_->stop();
  // Nothing listens under the runtime's name: the command channel never opens.
  EXPECT_EQ(hxp_client_reconnect(client_, nullptr, nullptr), HXP_ERROR_ENUM_CONNECTION_FAILED);
  // The same fake object is started again and still has the requests of its first run, so the list
  // below covers both.
  ASSERT_TRUE(fake_->start());
  ASSERT_EQ(hxp_client_reconnect(client_, nullptr, nullptr), HXP_ERROR_ENUM_NO_ERROR);
  // There is no gap this time: the reconnect that found nobody listening did not use up a number.
  EXPECT_EQ(transaction_ids(), (std::vector<uint32_t>{1, 2, 3}));
}

// ---- pushed packages ----

TEST_F(HxpClientTest, CompleteFramesAreDispatchedAndAPartialOneWaits) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  // A package sent before the subscription is in place would reach nobody. The tests that push
  // packages wait here first.
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  std::vector<uint8_t> third = fake_->package(gaze_package(0.3f));
  size_t half = third.size() / 2;
  ASSERT_TRUE(fake_->send_subscription(join({fake_->package(gaze_package(0.1f)), fake_->package(gaze_package(0.2f)),
                                             std::vector<uint8_t>(third.begin(), third.begin() + half)})));
  // Processing returns NO_ERROR also when nothing has arrived yet, so the loop waits for the
  // callbacks and not for a return value.
  ASSERT_TRUE(testsupport::wait_until([&] {
    EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
    return recorder_.streams.size() >= 2;
  }));
  // An exact comparison: the half frame behind the two whole ones must not have produced a
  // callback.
  EXPECT_EQ(recorder_.gaze_x, (std::vector<float>{0.1f, 0.2f}));
  ASSERT_TRUE(fake_->send_subscription(std::vector<uint8_t>(third.begin() + half, third.end())));
  ASSERT_TRUE(testsupport::wait_until([&] {
    EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
    return recorder_.streams.size() >= 3;
  }));
  EXPECT_EQ(recorder_.gaze_x, (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST_F(HxpClientTest, FramesAroundAHeldOverPartOneComeInOrder) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  std::vector<uint8_t> first = fake_->package(gaze_package(0.1f));
  std::vector<uint8_t> third = fake_->package(gaze_package(0.3f));
  const size_t half = first.size() / 2;
  const size_t third_part = third.size() / 3;
  // Sends one chunk and processes until the given total has arrived. The total counts from the
  // start of the test, not from this chunk.
  auto deliver = [&](const std::vector<uint8_t>& chunk, size_t expected) {
    ASSERT_TRUE(fake_->send_subscription(chunk));
    ASSERT_TRUE(testsupport::wait_until([&] {
      EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
      return recorder_.streams.size() >= expected;
    }));
  };
  // A frame's start alone, then its end with a whole frame and the start of
  // another behind it, then that one's end.
  ASSERT_TRUE(fake_->send_subscription(std::vector<uint8_t>(first.begin(), first.begin() + half)));
  // The half frame cannot be seen through a callback, so this call is checked only for its return
  // value.
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
  // The chunk meets a frame start that is held over, so it is appended to the accumulator and
  // parsed there. That gives 0.1 and 0.2 and leaves the first third of the next frame.
  deliver(join({std::vector<uint8_t>(first.begin() + half, first.end()), fake_->package(gaze_package(0.2f)),
                std::vector<uint8_t>(third.begin(), third.begin() + third_part)}),
          2);
  EXPECT_EQ(recorder_.gaze_x, (std::vector<float>{0.1f, 0.2f}));
  deliver(std::vector<uint8_t>(third.begin() + third_part, third.end()), 3);
  // Nothing is held over now, so this frame is read straight from the chunk. A byte wrongly left
  // behind by the steps before would spoil it.
  deliver(fake_->package(gaze_package(0.4f)), 4);
  EXPECT_EQ(recorder_.gaze_x, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST_F(HxpClientTest, OneCallTakesABoundedShareOfAFlood) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  // More packages than one call hands on, each its own pipe message, all
  // queued before the first call (the pipe holds a few hundred this small).
  constexpr uint32_t kPushed = 150;
  for (uint32_t i = 0; i < kPushed; ++i) ASSERT_TRUE(fake_->push(gaze_package(static_cast<float>(i)))) << i;
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
  // The first call must hand on at least one package but fewer than 150, so that one call cannot
  // keep its thread busy for as long as the runtime sends.
  EXPECT_FALSE(recorder_.gaze_x.empty());
  EXPECT_LT(recorder_.gaze_x.size(), kPushed);
  // The channel's wait object stays ready, and later calls take the rest in order.
  transport_wait_object_t* lent = hxp_client_acquire_transport(client_);
  ASSERT_NE(lent, nullptr);
  // A wait of no length: the object has to be ready already. An owner that sleeps on it would
  // otherwise not come back for the rest of the packages.
  EXPECT_EQ(transport_wait(&lent, 1, 0, nullptr), TRANSPORT_ERROR_NO_ERROR);
  // Has to happen before the loop. While the object is lent, processing returns NO_ERROR without
  // dispatching, and the loop would wait in vain.
  hxp_client_release_transport(client_);
  ASSERT_TRUE(testsupport::wait_until([&] {
    EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
    return recorder_.gaze_x.size() >= kPushed;
  }));
  ASSERT_EQ(recorder_.gaze_x.size(), kPushed);
  for (uint32_t i = 0; i < kPushed; ++i) ASSERT_EQ(recorder_.gaze_x[i], static_cast<float>(i)) << i;
}

TEST_F(HxpClientTest, CompoundAndNotificationPackagesReachTheirCallbacks) {
  start_fake();
  hxp_client_config_t config = config_for(fake_->client_url());
  ASSERT_EQ(create(config), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  hxp_message_t compound;
  hxp_message_clear(&compound);
  compound.operation_enum = HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE;
  compound.operation_union.compound_stream_package.compound_stream_enum = HXP_COMPOUND_STREAM_ENUM_WEARABLE;
  hxp_message_t notification;
  hxp_message_clear(&notification);
  notification.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  notification.operation_union.property_notification.property_enum = HXP_PROPERTY_ENUM_DEVICE_PAUSED;
  hxp_message_t other;
  hxp_message_clear(&other);
  other.operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE;
  // The package in the middle is of a kind that has no callback, and it must not stop the one
  // behind it. The notification comes last, so the compound package has been handled by the time
  // the wait ends.
  ASSERT_TRUE(
      fake_->send_subscription(join({fake_->package(compound), fake_->package(other), fake_->package(notification)})));
  ASSERT_TRUE(testsupport::wait_until([&] {
    hxp_client_process_subscriptions(client_);
    return !recorder_.notifications.empty();
  }));
  EXPECT_EQ(recorder_.compounds, std::vector<uint32_t>{HXP_COMPOUND_STREAM_ENUM_WEARABLE});
  EXPECT_EQ(recorder_.notifications, std::vector<uint32_t>{HXP_PROPERTY_ENUM_DEVICE_PAUSED});
  EXPECT_TRUE(recorder_.streams.empty());
}

TEST_F(HxpClientTest, NotificationWithoutACallbackIsConsumedSilently) {
  start_fake();
  hxp_client_config_t config = config_for(fake_->client_url());
  config.notification_callback = nullptr;
  ASSERT_EQ(create(config), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  hxp_message_t notification;
  hxp_message_clear(&notification);
  notification.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  // The gaze package behind it is the proof: it can be dispatched only if the notification was
  // taken out of the stream.
  ASSERT_TRUE(fake_->send_subscription(join({fake_->package(notification), fake_->package(gaze_package(0.4f))})));
  ASSERT_TRUE(testsupport::wait_until([&] {
    EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
    return !recorder_.streams.empty();
  }));
  EXPECT_TRUE(recorder_.notifications.empty());
}

TEST_F(HxpClientTest, UnreadableSubscriptionFrameIsALostConnection) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  std::vector<uint8_t> frame = fake_->package(gaze_package(0.1f));
  // Spoiling the first byte is enough to make the whole frame unreadable.
  frame[0] ^= 0xFF;
  ASSERT_TRUE(fake_->send_subscription(frame));
  hxp_error_enum_t result = HXP_ERROR_ENUM_NO_ERROR;
  ASSERT_TRUE(testsupport::wait_until([&] { return (result = hxp_client_process_subscriptions(client_)) != 0; }));
  // The frame receiver notes INTERNAL, but it also ends the receive. That counts as a transport
  // error, and the caller sees a lost connection.
  EXPECT_EQ(result, HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_TRUE(recorder_.streams.empty());
}

TEST_F(HxpClientTest, LentWaitObjectKeepsOtherThreadsOut) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));

  // Keeps the two threads in step: 1 means the object is lent, 2 that this thread has finished its
  // checks, and 3 that the object was given back.
  std::atomic<int> stage{0};
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    transport_wait_object_t* object = hxp_client_acquire_transport(client_);
    ASSERT_NE(object, nullptr);
    // The same thread cannot borrow it twice.
    EXPECT_EQ(hxp_client_acquire_transport(client_), nullptr);
    stage = 1;
    uint32_t index = 0;
    // The push has to wake this wait while the object is lent. The thread then holds on to the
    // object until stage 2, so that the checks below run against a channel that is still lent.
    woke = transport_wait(&object, 1, 10000000, &index) == TRANSPORT_ERROR_NO_ERROR;
    while (stage != 2) std::this_thread::yield();
    hxp_client_release_transport(client_);
    stage = 3;
  });
  while (stage != 1) std::this_thread::yield();
  ASSERT_TRUE(fake_->push(gaze_package(0.7f)));
  ASSERT_TRUE(testsupport::wait_until([&] { return woke.load(); }));
  // While the object is lent, processing on this thread returns at once.
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_TRUE(recorder_.streams.empty());
  EXPECT_EQ(hxp_client_acquire_transport(client_), nullptr);
  stage = 2;
  waiter.join();
  ASSERT_EQ(stage, 3);
  // The package had stayed in the channel while it was lent, so it is still delivered now and
  // nothing was lost by the refused attempt.
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(recorder_.gaze_x, std::vector<float>{0.7f});
  // Free again.
  transport_wait_object_t* object = hxp_client_acquire_transport(client_);
  EXPECT_NE(object, nullptr);
  hxp_client_release_transport(client_);
}

// ---- time sync ----

TEST_F(HxpClientTest, TimeSyncGivesOrderedTimes) {
  start_fake();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  hxp_client_timesync_t first{}, second{};
  ASSERT_EQ(hxp_client_timesync(client_, &first), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(hxp_client_timesync(client_, &second), HXP_ERROR_ENUM_NO_ERROR);
  // The four local times must not run backwards, within one sync or from one to the next.
  EXPECT_LE(first.request_time_us, first.response_time_us);
  EXPECT_LE(first.response_time_us, second.request_time_us);
  EXPECT_LE(second.request_time_us, second.response_time_us);
  EXPECT_GT(second.device_time_us, first.device_time_us);
  // The fake's clock runs 5 s ahead of ours.
  EXPECT_GE(first.device_time_us, first.request_time_us + 5000000);
  EXPECT_LE(first.device_time_us, first.response_time_us + 5000000);
  // The time-sync channel has its own count, so the connect on the command channel does not show
  // here.
  EXPECT_EQ(transaction_ids(true), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(fake_->requests().back()->message.operation_union.command_request.command_enum,
            static_cast<uint32_t>(HXP_COMMAND_ENUM_TIMESTAMP_GET));
}

TEST_F(HxpClientTest, MissingOrStaleTimeSyncAnswersFailButKeepTheChannel) {
  start_fake();
  SteppedClock clock;
  hxp_client_config_t config = config_for(fake_->client_url());
  clock.drive(&config);
  ASSERT_EQ(create(config), HXP_ERROR_ENUM_NO_ERROR);
  hxp_client_timesync_t times{};
  // Connects the time-sync channel, whose connect calls the idle hook too.
  ASSERT_EQ(hxp_client_timesync(client_, &times), HXP_ERROR_ENUM_NO_ERROR);
  fake_->plan_timesync_answer({Answer::kDrop, 0, 0, {}});
  // The client waits one second for an answer: 999999 us leave it waiting, and the last
  // microsecond ends the wait.
  clock.steps = {1000000 - 1, 1};
  // The first sync used idle calls too. Starting from 0 makes the count below belong to this sync
  // alone.
  clock.idle_calls = 0;
  EXPECT_EQ(hxp_client_timesync(client_, &times), HXP_ERROR_ENUM_OPERATION_FAILED);
  // Still waiting at 1 us short of a second, given up at it.
  EXPECT_EQ(clock.idle_calls, 2u);
  EXPECT_TRUE(recorder_.logged("HXP_ERROR_ENUM_OPERATION_FAILED (00000007)", "hxp_client_timesync"));
  // The clock stands still from here: every answer below comes.
  clock.steps.clear();
  fake_->plan_timesync_answer({Answer::kStaleFirst, 0, 0, {}});
  // The old answer comes first and fails the sync at once, although the right one follows it.
  EXPECT_EQ(hxp_client_timesync(client_, &times), HXP_ERROR_ENUM_OPERATION_FAILED);
  fake_->plan_timesync_answer({Answer::kNormal, 0, 0, HXP_ERROR_ENUM_NOT_SUPPORTED});
  EXPECT_EQ(hxp_client_timesync(client_, &times), HXP_ERROR_ENUM_OPERATION_FAILED);
  // The late answer of the stale case is discarded before the next request.
  EXPECT_EQ(hxp_client_timesync(client_, &times), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(fake_->timesync_client_count(), 1u);
}

TEST_F(HxpClientTest, SplitTimeSyncAnswerDoesNotBreakTheNextSync) {
  // Pumped only by the client's idle hook and by this test, the fake cannot
  // send the second half while the first sync waits.
  Options options;
  options.threaded = false;
  start_fake(options);
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  hxp_client_timesync_t times{};
  fake_->plan_timesync_answer({Answer::kSplitDelayed, 100, 10, {}});
  EXPECT_EQ(hxp_client_timesync(client_, &times), HXP_ERROR_ENUM_OPERATION_FAILED);
  // No client call is waiting now, so the test itself has to run the fake until the rest of the
  // answer has been sent.
  ASSERT_TRUE(testsupport::wait_until([&] {
    fake_->process();
    return fake_->wait_until_sent(0);
  }));
  EXPECT_EQ(hxp_client_timesync(client_, &times), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(hxp_client_timesync(client_, &times), HXP_ERROR_ENUM_NO_ERROR);
}

// ---- the embedded road ----

class EmbeddedTest : public HxpClientTest {
 protected:
  // A clock passed here makes the fake's delays run on it, so a late answer can be brought about
  // by moving the clock. Without a thread, config_for installs the fake's own idle hook.
  FakeRuntime& start_embedded(bool threaded = true, const platform_clock_t* clock = nullptr) {
    Options options;
    options.clock = clock;
    options.name = "emb-1234";
    options.embedded = true;
    options.threaded = threaded;
    return start_fake(options);
  }
  // Outlives the fake runtime that reads it, which stops at the teardown.
  SteppedClock clock_;
};

TEST_F(EmbeddedTest, RequestsTravelAsReferencesAndEveryResponseIsReleased) {
  start_embedded();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(build_version_, "fake-runtime 1.0.0");
  hxp_property_union_t value{};
  ASSERT_EQ(hxp_client_property_get(client_, HXP_PROPERTY_ENUM_DEVICE_NAME, keep_value, &value),
            HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_STREQ(value.device_name, "Fake Tracker");
  fake_->plan_command_answer({Answer::kStaleFirst, 0, 0, {}});
  ASSERT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  // The same numbering as with frames: the connect, the get and the start.
  EXPECT_EQ(transaction_ids(), (std::vector<uint32_t>{1, 2, 3}));
  // The stale copy is released too, once.
  EXPECT_EQ(fake_->released(), (std::vector<uint32_t>{1, 2, 2, 3}));
  EXPECT_EQ(fake_->outstanding_references(), 0u);
  // The connect request's texts reached the service.
  const hxp_connect_request_t& connect =
      fake_->requests()[0]->message.operation_union.command_request.command_union.device_connect;
  EXPECT_GT(connect.process_file_name.size, 0u);
  EXPECT_EQ(connect.process_info.id, platform_process_id());
}

TEST_F(EmbeddedTest, ReferencesAreDispatchedInOrderAndReleasedOnce) {
  start_embedded();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  // The connect response is among the releases already, so the comparison below begins after it.
  size_t released_before = fake_->released().size();
  ASSERT_TRUE(
      fake_->send_subscription(join({fake_->package(gaze_package(0.1f, 101)), fake_->package(gaze_package(0.2f, 102)),
                                     fake_->package(gaze_package(0.3f, 103))})));
  ASSERT_TRUE(testsupport::wait_until([&] {
    EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
    return recorder_.streams.size() >= 3;
  }));
  EXPECT_EQ(recorder_.gaze_x, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  std::vector<uint32_t> released = fake_->released();
  EXPECT_EQ(std::vector<uint32_t>(released.begin() + static_cast<long>(released_before), released.end()),
            (std::vector<uint32_t>{101, 102, 103}));

  // A reference can be cut like a frame can. Its first ten bytes hold no usable message, so
  // nothing may be dispatched until the rest has come.
  std::vector<uint8_t> split = fake_->package(gaze_package(0.4f, 104));
  ASSERT_TRUE(fake_->send_subscription(std::vector<uint8_t>(split.begin(), split.begin() + 10)));
  ASSERT_TRUE(testsupport::wait_until([&] {
    hxp_client_process_subscriptions(client_);
    return fake_->outstanding_references() == 1;
  }));
  EXPECT_EQ(recorder_.streams.size(), 3u);
  ASSERT_TRUE(fake_->send_subscription(std::vector<uint8_t>(split.begin() + 10, split.end())));
  ASSERT_TRUE(testsupport::wait_until([&] {
    EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
    return recorder_.streams.size() >= 4;
  }));
  EXPECT_EQ(recorder_.gaze_x.back(), 0.4f);
  // The completed reference is released like a whole one, after its callback.
  EXPECT_EQ(fake_->released().back(), 104u);
  EXPECT_EQ(fake_->outstanding_references(), 0u);
}

TEST_F(EmbeddedTest, AReferenceCutByADroppedConnectionIsNotCompletedLater) {
  start_embedded();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  // Its first ten bytes end up in the client's staging area. If they survived the reconnect, the
  // next reference would be put together from old and new bytes and its pointers would be wrong.
  std::vector<uint8_t> cut = fake_->package(gaze_package(0.5f, 105));
  ASSERT_TRUE(fake_->send_subscription(std::vector<uint8_t>(cut.begin(), cut.begin() + 10)));
  // The ten bytes are in the pipe once the send returned: one pass takes them.
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
  fake_->drop_clients();
  ASSERT_EQ(hxp_client_reconnect(client_, nullptr, nullptr), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  ASSERT_TRUE(fake_->push(gaze_package(0.6f, 106)));
  ASSERT_TRUE(testsupport::wait_until([&] {
    EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
    return !recorder_.streams.empty();
  }));
  // Only the package sent after the reconnect may arrive. The one that was cut off is lost with
  // its connection.
  EXPECT_EQ(recorder_.gaze_x, std::vector<float>{0.6f});
}

TEST_F(EmbeddedTest, ReferencesAfterAnEmptyOneAreReleasedButNotDispatched) {
  start_embedded();
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  // A reference of zero bytes has a null message. It comes in the same chunk as a good one, to
  // show that the chunk is still read to its end.
  std::vector<uint8_t> empty(EMBEDDED_MESSAGE_REF_SIZE, 0);
  ASSERT_TRUE(fake_->send_subscription(join({empty, fake_->package(gaze_package(0.7f, 107))})));
  // The bytes are in the pipe once the send returned: one pass takes them.
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_TRUE(recorder_.streams.empty());
  // Released although it was not dispatched. Otherwise the sender would be left with a message
  // that nobody gives back.
  EXPECT_EQ(fake_->released().back(), 107u);
  EXPECT_EQ(fake_->outstanding_references(), 0u);
}

TEST_F(HxpClientTest, UnansweredRequestGivesUpAtThirtySecondsAndTheChannelGoesOn) {
  start_fake();
  SteppedClock clock;
  ASSERT_NO_FATAL_FAILURE(create_for_deadline(clock, {Answer::kDrop, 0, 0, {}}));
  EXPECT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_CONNECTION_FAILED);
  // Still waiting at 1 us short of the deadline, given up at it.
  EXPECT_EQ(clock.idle_calls, 2u);
  EXPECT_TRUE(recorder_.logged("HXP_ERROR_ENUM_CONNECTION_FAILED (00000003)", "receive_response"));
  // A new request gets a deadline of its own, counted from where the clock stands now, so the one
  // that has passed does not affect it.
  EXPECT_EQ(hxp_client_stream_stop(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
}

// The runtime's state is unknown once a request went unanswered: processing
// reports the connection lost until the owner has reconnected.
TEST_F(HxpClientTest, UnansweredRequestMakesProcessingReportALostConnection) {
  start_fake();
  SteppedClock clock;
  ASSERT_NO_FATAL_FAILURE(create_for_deadline(clock, {Answer::kDrop, 0, 0, {}}));
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  // Taken before the failing request, so that the error two lines below can be put down to that
  // request.
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_TRUE(recorder_.logged("HXP_ERROR_ENUM_CONNECTION_FAILED (00000003)", "hxp_client_process_subscriptions"));
  // A request answered in between changes nothing.
  EXPECT_EQ(hxp_client_stream_stop(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  // The stop went well on the command channel, but only a reconnect clears the state.
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_CONNECTION_FAILED);

  // Without steps the clock stands still, so the waits during the reconnect cannot run into a
  // deadline.
  clock.steps.clear();
  ASSERT_EQ(hxp_client_reconnect(client_, nullptr, nullptr), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(fake_->wait_for_subscribers(1));
  // NO_ERROR alone could also come from an idle channel, so a package has to pass through to show
  // that the subscription works again.
  ASSERT_TRUE(fake_->push(gaze_package(0.3f)));
  ASSERT_TRUE(testsupport::wait_until([&] {
    EXPECT_EQ(hxp_client_process_subscriptions(client_), HXP_ERROR_ENUM_NO_ERROR);
    return !recorder_.streams.empty();
  }));
  EXPECT_EQ(recorder_.gaze_x, std::vector<float>{0.3f});
}

TEST_F(EmbeddedTest, UnansweredRequestGivesUpAfterThirtySecondsAndKeepsItsRecord) {
  SteppedClock& clock = clock_;
  start_embedded(true, &clock.record);
  // The answer comes only after the client has given up, two wait steps in:
  // its delay on the same clock is longer than the client's deadline.
  ASSERT_NO_FATAL_FAILURE(create_for_deadline(clock, {Answer::kDelay, 31000, 0, {}}));
  EXPECT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(clock.idle_calls, 2u);
  // The service may still read the request: no new one takes its record.
  EXPECT_EQ(hxp_client_stream_stop(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(fake_->requests().size(), 2u);
  // Once the late answer is in, it is released and the record is free again.
  // The delay counts from whenever the fake took the request, 30 s of steps
  // at the latest.
  clock.now += 60000000;
  ASSERT_TRUE(fake_->wait_until_sent(5000));
  // This call first drains the late answer, which releases it and frees the record, and only then
  // builds its own request there.
  EXPECT_EQ(hxp_client_stream_stop(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(fake_->outstanding_references(), 0u);
  EXPECT_EQ(fake_->requests().back()->message.operation_union.command_request.command_enum,
            static_cast<uint32_t>(HXP_COMMAND_ENUM_STREAM_STOP));
}

TEST_F(EmbeddedTest, IdleHookPumpsAServiceOnTheCallingThread) {
  // With no thread behind it, the fake answers only while the client calls the idle hook. A wait
  // that did not call it would get no answer.
  start_embedded(false);
  ASSERT_EQ(create(), HXP_ERROR_ENUM_NO_ERROR);
  std::vector<uint32_t> entries;
  ASSERT_EQ(
      hxp_client_property_enumerate(client_, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_entry, &entries),
      HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(entries, (std::vector<uint32_t>{30, 60, 90}));
  // The time-sync channel has a connect and a wait of its own, and both have to call the hook as
  // well.
  hxp_client_timesync_t times{};
  EXPECT_EQ(hxp_client_timesync(client_, &times), HXP_ERROR_ENUM_NO_ERROR);
}

TEST_F(EmbeddedTest, EndpointsThatOtherProcessesCanReachAreRefused) {
  Options options;
  options.name = "emb-5678";
  options.embedded = true;
  // The subscription answer names an endpoint outside the embedded scheme. References are plain
  // pointers and mean something only within one process, so the client must stop before it sends
  // its connect request.
  options.subscription_url_answer = "ovren-vaz-hxp://emb-5678_other";
  start_fake(options);
  EXPECT_EQ(create(), HXP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(EmbeddedTest, RawPeerInAnotherProcessIsRefused) {
  // A runtime in a process of its own that listens on the embedded
  // endpoint's pipe and answers the handshake itself.
  const char* const arguments[] = {"--name",
                                   "emb-raw",
                                   "--command-url",
                                   "ovren-vaz-hxp://emb-raw",
                                   "--subscription-answer",
                                   "hxp-embedded://emb-raw_sub"};
  // The 6 is the number of entries in arguments, three names with their values, and has to change
  // with them.
  platform_child_t* peer = platform_child_start(FAKE_RUNTIME_PEER_PROGRAM, arguments, 6, nullptr);
  ASSERT_NE(peer, nullptr);
  // Waits until the pipe exists. Otherwise creation could fail simply because nobody was
  // listening, and the test would pass for the wrong reason.
  const bool listening = testsupport::wait_until([] { return testsupport::pipe_exists("emb-raw"); });
  if (listening) {
    EXPECT_EQ(create(config_for("hxp-embedded://emb-raw")), HXP_ERROR_ENUM_CONNECTION_FAILED);
    EXPECT_EQ(client_, nullptr);
  }
  platform_child_release(peer);
  // Asserted only after the child has been released, since a failed assertion leaves the test at
  // once.
  ASSERT_TRUE(listening);
}

}  // namespace
