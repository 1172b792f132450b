// The stand-alone runtime as other processes meet it: a real ovren_runtime
// process serves the simulated tracker on "ovren-hxp://simulated", a
// runtime-protocol client in this process streams its gaze, and the stream
// comes back by itself after the tracker drops its connections; a client
// that asks for the device's log files gets the runtime's log file.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hxp/hxp_codec.h"
#include "hxp_client/hxp_client.h"
#include "platform/ipc.h"
#include "platform/text.h"
#include "integration/processes.h"
#include "sim_tracker/sim_tracker.h"
#include "testsupport/pipe_directory.h"
#include "transport/transport.h"

namespace {

struct Seen {
  std::atomic<int> gaze{0};
  std::atomic<bool> in_range{true};
};

void on_stream(uint32_t type, const hxp_stream_union_t* stream, void* context) {
  if (type != HXP_STREAM_ENUM_GAZE_POINT) return;
  auto* seen = static_cast<Seen*>(context);
  const hxp_point2_t& p = stream->gaze_point.position;
  if (!(p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f)) seen->in_range = false;
  ++seen->gaze;
}

void on_url(const char* url, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(url); }

class RuntimeProgram : public testsupport::PipeDirectoryTest {
 protected:
  void SetUp() override {
    sim::Options options;
    options.pipe_name = "simulated";
    options.gaze_rate_hz = 120;
    sim_ = std::make_unique<sim::SimTracker>(options);
    ASSERT_TRUE(sim_->start());
    std::vector<std::string> arguments{OVREN_RUNTIME_PROGRAM, "--seconds", "60"};
    for (const std::string& argument : extra_arguments()) arguments.push_back(argument);
    runtime_ = std::make_unique<integration::Process>(arguments);
    ASSERT_TRUE(runtime_->running());
    ASSERT_TRUE(integration::await_pipe("OVRENHXP-simulated"));
  }

  void TearDown() override {
    if (client_) hxp_client_destroy(client_);
    // The runtime ends its threads and its module on SIGTERM and exits 0.
    if (runtime_) {
      EXPECT_EQ(runtime_->stop(), 0);
    }
    if (sim_) sim_->stop();
  }

  virtual std::vector<std::string> extra_arguments() const { return {}; }

  hxp_error_enum_t connect(uint64_t (*deadline_clock)(void*) = nullptr) {
    hxp_client_config_t config{};
    config.deadline_clock = deadline_clock;
    platform_text_copy(config.url, sizeof(config.url), "ovren-hxp://simulated");
    const uint32_t version[4] = {4, 17, 0, 6};
    memcpy(config.client_api_version, version, sizeof(version));
    config.stream_callback = on_stream;
    config.stream_context = &seen_;
    config.client_mode = 1;
    memory_.resize(HXP_CLIENT_MIN_SIZE / 8 + 1);
    return hxp_client_create(&client_, memory_.data(), HXP_CLIENT_MIN_SIZE, &config, nullptr, nullptr, nullptr,
                             nullptr);
  }

  // Dispatches pushed packages until count gaze points more have arrived.
  bool gaze_arrives(int count) {
    const int target = seen_.gaze + count;
    return testsupport::wait_until(
        [&] {
          if (transport_wait_object_t* object = hxp_client_acquire_transport(client_)) {
            transport_wait(&object, 1, 20000, nullptr);
            hxp_client_release_transport(client_);
          }
          hxp_client_process_subscriptions(client_);
          return seen_.gaze >= target;
        },
        std::chrono::milliseconds(4000));
  }

  std::unique_ptr<sim::SimTracker> sim_;
  std::unique_ptr<integration::Process> runtime_;
  std::vector<uint64_t> memory_;
  hxp_client_t* client_ = nullptr;
  Seen seen_;
};

TEST_F(RuntimeProgram, IsListedOnceUnderTheTrackersName) {
  if (platform_running_under_wine()) GTEST_SKIP() << "Wine cannot list the pipe namespace";
  std::vector<std::string> urls;
  ASSERT_EQ(hxp_client_enumerate_devices(nullptr, on_url, &urls), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(std::count(urls.begin(), urls.end(), "ovren-hxp://simulated"), 1) << ::testing::PrintToString(urls);
}

TEST_F(RuntimeProgram, StreamsTheTrackersGazeAndAgainAfterTheTrackerReturns) {
  ASSERT_EQ(connect(), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_TRUE(gaze_arrives(10));
  EXPECT_TRUE(seen_.in_range);

  // The tracker drops every connection and takes new ones at once; the
  // runtime reconnects and restarts the stream without the client asking.
  sim_->drop_connections();
  ASSERT_TRUE(sim_->wait_for_data_connections(2, 4000));
  EXPECT_TRUE(gaze_arrives(10));
}

// The client's 30 s answer deadline on a clock thirty times fast: 1 s here.
uint64_t fast_clock(void*) {
  return static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count()) *
         30;
}

void take_display_area(const hxp_property_union_t* value, void* context) {
  *static_cast<hxp_display_area_t*>(context) = value->display_area;
}

// The runtime's device loop borrows the tracker lock while it waits for the
// tracker; a request from a client needs that lock, so the loop must hand it
// over, or the request waits for a chance gap in the loop's turns.
TEST_F(RuntimeProgram, RequestsGetTheTrackerWhileTheDeviceLoopWaitsOnIt) {
  ASSERT_EQ(connect(fast_clock), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  for (int i = 0; i < 40; ++i) {
    hxp_display_area_t area{};
    ASSERT_EQ(hxp_client_property_get(client_, HXP_PROPERTY_ENUM_DISPLAY_AREA, take_display_area, &area),
              HXP_ERROR_ENUM_NO_ERROR)
        << "request " << i;
    EXPECT_GT(area.top_right_mm.x, area.top_left_mm.x);
  }
}

struct LogFiles {
  int count = -1;
  std::vector<std::string> names;
  std::vector<std::string> contents;
};

void take_log_files(const hxp_command_response_union_t* response, void* context) {
  auto* files = static_cast<LogFiles*>(context);
  files->count = response->logs.count;
  for (int32_t i = 0; i < response->logs.count && i < HXP_LOG_CAPACITY; ++i) {
    const hxp_log_entry_t& entry = response->logs.logs[i];
    files->names.emplace_back(entry.name);
    files->contents.emplace_back(static_cast<const char*>(entry.data.data), static_cast<size_t>(entry.data.size));
  }
}

hxp_error_enum_t retrieve_logs(hxp_client_t* client, LogFiles* files) {
  hxp_command_request_union_t request;
  memset(&request, 0, sizeof request);
  return hxp_client_command(client, HXP_COMMAND_ENUM_LOGS_RETRIEVE, &request, take_log_files, files);
}

// Started without a log file, the runtime has none to give.
TEST_F(RuntimeProgram, AnswersNoLogFilesWithoutALogFile) {
  ASSERT_EQ(connect(), HXP_ERROR_ENUM_NO_ERROR);
  LogFiles files;
  ASSERT_EQ(retrieve_logs(client_, &files), HXP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(files.count, 0);
}

class RuntimeProgramWithLogFile : public RuntimeProgram {
 protected:
  std::vector<std::string> extra_arguments() const override { return {"--log-file", log_path()}; }
  std::string log_path() const { return pipe_directory_.file("runtime.log"); }
};

TEST_F(RuntimeProgramWithLogFile, GivesItsLogFileToAClientThatAsksForIt) {
  ASSERT_EQ(connect(), HXP_ERROR_ENUM_NO_ERROR);
  LogFiles files;
  ASSERT_EQ(retrieve_logs(client_, &files), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(files.count, 1);
  EXPECT_EQ(files.names[0], "runtime.log");
  EXPECT_NE(files.contents[0].find("serving ovren-qlp://simulated as ovren-hxp://simulated"), std::string::npos)
      << files.contents[0];
  EXPECT_NE(files.contents[0].find("Process client thread started"), std::string::npos) << files.contents[0];
  // What the client got is the file as it stood; the runtime may have
  // written more since.
  std::ifstream in(log_path(), std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(file.str().compare(0, files.contents[0].size(), files.contents[0]), 0);
}

// A local client that pairs its connections like any client and then sends
// display-area requests without end, never reading an answer. When the
// runtime drops it, it comes back.
class Flooder {
 public:
  Flooder() : thread_([this] { run(); }) {}
  ~Flooder() {
    stop_ = true;
    thread_.join();
    close();
  }
  int sent() const { return sent_; }

 private:
  static void on_handshake(const transport_handshake_data_t* items, uint32_t count, void* user) {
    auto* self = static_cast<Flooder*>(user);
    for (uint32_t i = 0; i < count; ++i) {
      if (items[i].key == TRANSPORT_HANDSHAKE_KEY_CLIENT_ID) self->client_id_ = items[i].value.u32;
      if (items[i].key == TRANSPORT_HANDSHAKE_KEY_SUBSCRIPTION_URL && items[i].value.string)
        self->subscription_url_ = items[i].value.string;
    }
  }
  static void quiet(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}

  bool send(const hxp_message_t& message) {
    static const logging_custom_log_t log = {quiet, nullptr, "flooder", nullptr};
    uint8_t frame[512];
    uint64_t size = 0;
    return hxp_serialize(&log, &message, sizeof frame, frame, &size) == HXP_ERROR_NO_ERROR &&
           transport_client_send(command_, frame, size, 1000000) == TRANSPORT_ERROR_NO_ERROR;
  }

  bool pair() {
    if (transport_client_connect(&command_, "ovren-hxp://simulated", TRANSPORT_SERVICE_HXP_COMMAND, 2000000,
                                 on_handshake, this, nullptr, nullptr, command_memory_, sizeof command_memory_,
                                 nullptr) != TRANSPORT_ERROR_NO_ERROR)
      return false;
    if (transport_client_connect(&subscription_, subscription_url_.c_str(), TRANSPORT_SERVICE_HXP_SUBSCRIPTION, 2000000,
                                 on_handshake, this, nullptr, nullptr, subscription_memory_,
                                 sizeof subscription_memory_, nullptr) != TRANSPORT_ERROR_NO_ERROR)
      return false;
    hxp_message_t connect{};
    connect.transaction_id = 1;
    connect.operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
    connect.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_DEVICE_CONNECT;
    hxp_connect_request_t& c = connect.operation_union.command_request.command_union.device_connect;
    c.subscription_client_id = client_id_;  // the subscription connection's, from its handshake
    c.process_info.id = platform_process_id();
    return send(connect);
  }

  void close() {
    if (command_) transport_client_destroy(command_);
    if (subscription_) transport_client_destroy(subscription_);
    command_ = subscription_ = nullptr;
  }

  void run() {
    uint32_t transaction = 2;
    while (!stop_) {
      if (!pair()) {
        close();
        continue;
      }
      hxp_message_t get{};
      get.operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
      get.operation_union.property_get_request.property_enum = HXP_PROPERTY_ENUM_DISPLAY_AREA;
      while (!stop_) {
        get.transaction_id = transaction++;
        if (!send(get)) break;
        ++sent_;
      }
      close();
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  uint32_t client_id_ = 0;
  std::string subscription_url_;
  transport_client_t* command_ = nullptr;
  transport_client_t* subscription_ = nullptr;
  alignas(8) uint8_t command_memory_[TRANSPORT_CLIENT_MIN_SIZE];
  alignas(8) uint8_t subscription_memory_[TRANSPORT_CLIENT_MIN_SIZE];
  std::thread thread_;
};

// A flooding client costs the others nothing: beside it, a client gets every
// gaze point of a burst and an answer to each of its requests.
TEST_F(RuntimeProgram, AClientBesideAFloodingOneKeepsItsGazeAndItsAnswers) {
  sim_->set_gaze_rate(0);
  ASSERT_EQ(connect(fast_clock), HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(hxp_client_stream_start(client_, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  Flooder flooder;
  ASSERT_TRUE(testsupport::wait_until([&] { return flooder.sent() >= 2000; }, std::chrono::milliseconds(10000)));
  for (int round = 0; round < 3; ++round) {
    sim_->send_gaze_burst(100);
    ASSERT_TRUE(gaze_arrives(100)) << "round " << round << ": " << seen_.gaze << " gaze points";
    for (int i = 0; i < 10; ++i) {
      hxp_display_area_t area{};
      ASSERT_EQ(hxp_client_property_get(client_, HXP_PROPERTY_ENUM_DISPLAY_AREA, take_display_area, &area),
                HXP_ERROR_ENUM_NO_ERROR)
          << "round " << round << ", request " << i;
      EXPECT_GT(area.top_right_mm.x, area.top_left_mm.x);
    }
  }
}

}  // namespace
