// The runtime road: devices of "ovren-hxp://" URLs against the stand-in
// runtime over real pipes.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/internal.h"
#include "core/internal_device.h"
#include "core_fixture.h"
#include "fake_runtime/fake_runtime.h"
#include "testsupport/pipe_directory.h"

namespace {

using core_test::ApiHolder;
using fake_runtime::AnswerPlan;
using fake_runtime::FakeRuntime;
using fake_runtime::Options;

struct GazeSink {
  std::vector<ovren_gaze_point_t> points;
  static void receive(const ovren_gaze_point_t* point, void* user) {
    static_cast<GazeSink*>(user)->points.push_back(*point);
  }
};

class RuntimeRoadTest : public testsupport::PipeDirectoryTest {
 protected:
  void TearDown() override {
    if (device_) device_destroy(device_);
    device_ = nullptr;
    if (fake_) fake_->stop();
  }

  FakeRuntime& start_fake(Options options = Options()) {
    fake_ = std::make_unique<FakeRuntime>(options);
    EXPECT_TRUE(fake_->start());
    return *fake_;
  }

  device_error_t create(const std::string& url, int32_t field_of_use = 1) {
    return device_create(holder_.api, &device_, url.c_str(), field_of_use);
  }

  // Processes until the sink holds count points or a deadline passes.
  bool process_until(const std::function<bool()>& done) {
    return testsupport::wait_until([&] {
      device_wait_for_callbacks(1, &device_, 20000, holder_.api);
      EXPECT_EQ(process_callbacks(device_), DEVICE_ERROR_NO_ERROR);
      return done();
    }, std::chrono::milliseconds(3000));
  }

  size_t requests_of(uint32_t command) const {
    size_t n = 0;
    for (const auto& request : fake_->requests()) {
      if (request->message.operation_enum == HXP_OPERATION_ENUM_COMMAND_REQUEST &&
          request->message.operation_union.command_request.command_enum == command) {
        ++n;
      }
    }
    return n;
  }

  ApiHolder holder_;
  std::unique_ptr<FakeRuntime> fake_;
  ovren_device_t* device_ = nullptr;
};

TEST_F(RuntimeRoadTest, RuntimeUrlConnectsWithoutModuleAndStoresTheAnswer) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(device_->platform_module, nullptr);
  EXPECT_EQ(device_->embedded_service, nullptr);
  EXPECT_FALSE(device_is_legacy(device_));
  EXPECT_STREQ(device_->connect_answer.build_version, "fake-runtime 1.0.0");
  EXPECT_EQ(holder_.recorder.count("Connected to platform module with build version \"fake-runtime 1.0.0\"",
                                   OVREN_LOG_LEVEL_INFO),
            1u);
  EXPECT_EQ(holder_.api->live_devices.load(), 1);
  // The runtime lists the time command, so the offset was estimated: the
  // fake's clock runs 5 s ahead.
  int64_t offset = device_->clock_offset_us.load();
  EXPECT_LT(offset, -4900000);
  EXPECT_GT(offset, -5100000);
}

TEST_F(RuntimeRoadTest, ApiWithLiveDevicesIsNotDestroyed) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  EXPECT_EQ(internal_api_destroy(holder_.api), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(holder_.recorder.count("internal_api_destroy", OVREN_LOG_LEVEL_ERROR), 1u);
  device_destroy(device_);
  device_ = nullptr;
  EXPECT_EQ(holder_.api->live_devices.load(), 0);
}

TEST_F(RuntimeRoadTest, UrlLengthLimit) {
  EXPECT_EQ(create(""), DEVICE_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(create("ovren-hxp://" + std::string(256 - 12, 'x')), DEVICE_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(device_, nullptr);
  // 255 characters are accepted as a URL (nothing listens on it).
  EXPECT_EQ(create("ovren-hxp://" + std::string(255 - 12, 'x')), DEVICE_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(holder_.api->live_devices.load(), 0);
}

TEST_F(RuntimeRoadTest, UnservedTcpSchemeFailsToConnectWithAClearLine) {
  EXPECT_EQ(create("ohxp-tcp://127.0.0.1"), DEVICE_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(device_, nullptr);
  EXPECT_EQ(holder_.recorder.count("serves no \"ohxp-tcp://\" endpoints", OVREN_LOG_LEVEL_WARNING), 1u);
}

TEST_F(RuntimeRoadTest, FirmwareUpgradeRefusesTheDeviceAtInformationLevel) {
  FakeRuntime& fake = start_fake();
  hxp_connect_response_t answer{};
  strcpy(answer.build_version, "upgrading");
  answer.fw_upgrading = true;
  fake.set_connect_answer(answer);
  EXPECT_EQ(create(fake.client_url()), DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS);
  EXPECT_EQ(device_, nullptr);
  EXPECT_EQ(holder_.recorder.count("DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS", OVREN_LOG_LEVEL_INFO), 1u);
  EXPECT_EQ(holder_.recorder.count("DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS", OVREN_LOG_LEVEL_ERROR), 0u);
  EXPECT_EQ(holder_.api->live_devices.load(), 0);
}

TEST_F(RuntimeRoadTest, GazeTimestampGetsTheClockOffset) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  GazeSink sink;
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(fake.started_streams().count(HXP_STREAM_ENUM_GAZE_POINT), 1u);
  const int64_t device_time = 123456789;
  hxp_message_t message = core_test::stream_message(HXP_STREAM_ENUM_GAZE_POINT);
  auto& gaze = message.operation_union.stream_package.stream_union.gaze_point;
  gaze.timestamp_us = device_time;
  gaze.validity = true;
  gaze.position = {0.25f, 0.75f};
  ASSERT_TRUE(fake.wait_for_subscribers(1));
  ASSERT_TRUE(fake.push(message));
  ASSERT_TRUE(process_until([&] { return !sink.points.empty(); }));
  EXPECT_EQ(sink.points[0].timestamp_us, device_time + device_->clock_offset_us.load());
  EXPECT_NE(device_->clock_offset_us.load(), 0);
  EXPECT_EQ(sink.points[0].validity, 1);
  EXPECT_FLOAT_EQ(sink.points[0].position_xy[0], 0.25f);
  EXPECT_FLOAT_EQ(sink.points[0].position_xy[1], 0.75f);
}

TEST_F(RuntimeRoadTest, IdleWaitTimesOutAfterItsLimit) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(device_wait_for_callbacks(1, &device_, 100000, holder_.api));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(95));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST_F(RuntimeRoadTest, BufferedInitialValueEndsTheWaitAtOnce) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  hxp_property_union_t value{};
  value.advanced_gaze_output_frequency = 90.0f;
  ASSERT_TRUE(notification_initial_values_buffer_add(&device_->initial_values,
                                                     HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, &value, true));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(device_wait_for_callbacks(1, &device_, 2000000, holder_.api));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(RuntimeRoadTest, LostConnectionIsReportedByTheProcessingAfterTheWait) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  fake.stop();
  bool lost = testsupport::wait_until([&] {
    device_wait_for_callbacks(1, &device_, 20000, holder_.api);
    return process_callbacks(device_) == DEVICE_ERROR_CONNECTION_FAILED;
  }, std::chrono::milliseconds(3000));
  EXPECT_TRUE(lost);
}

TEST_F(RuntimeRoadTest, NothingToWaitOnSleepsOutTheLimitAndReportsATimeOut) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  // Another thread holds the subscription channel, so the wait can borrow
  // nothing: it must neither spin nor report data it does not have.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    EXPECT_NE(hxp_client_acquire_transport(device_->client), nullptr);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    hxp_client_release_transport(device_->client);
  });
  while (stage.load() != 1) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(device_wait_for_callbacks(1, &device_, 60000, holder_.api));
  auto took = std::chrono::steady_clock::now() - start;
  stage = 2;
  holder.join();
  EXPECT_GE(took, std::chrono::milliseconds(55));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST_F(RuntimeRoadTest, ReconnectRestoresSubscriptionsInOrder) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  GazeSink sink;
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  auto frequency = [](float, void*) {};
  ASSERT_EQ(ovren_property_subscribe(device_, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                     ovren_callback_cast(+frequency), nullptr),
            OVREN_ERROR_NO_ERROR);
  {
    // The core's own slots: a compound and a custom stream.
    sif_scoped_lock lock(device_->callback_lock);
    device_->callbacks.compounds[HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER] = {
        ovren_callback_cast(+frequency), nullptr, HXP_COMPOUND_STREAM_ENUM_WEARABLE};
    device_->callbacks.custom_streams[0] = {77, ovren_callback_cast(+frequency), nullptr};
    device_->callbacks.custom_stream_count = 1;
  }
  size_t before = fake.requests().size();
  fake.drop_clients();
  {
    sif_scoped_lock lock(device_->api_lock);
    // The runtime still holds the stream and the notification: those answers
    // are ALREADY_SUBSCRIBED, which counts as success.
    EXPECT_EQ(device_reconnect(device_), DEVICE_ERROR_NO_ERROR);
  }
  std::vector<uint32_t> order;
  auto requests = fake.requests();
  for (size_t i = before; i < requests.size(); ++i) {
    const hxp_message_t& m = requests[i]->message;
    if (m.operation_enum != HXP_OPERATION_ENUM_COMMAND_REQUEST) continue;
    uint32_t command = m.operation_union.command_request.command_enum;
    if (command == HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START || command == HXP_COMMAND_ENUM_STREAM_START ||
        command == HXP_COMMAND_ENUM_COMPOUND_STREAM_START || command == HXP_COMMAND_ENUM_CUSTOM_STREAM_START) {
      order.push_back(command);
    }
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START,
                                          HXP_COMMAND_ENUM_STREAM_START, HXP_COMMAND_ENUM_COMPOUND_STREAM_START,
                                          HXP_COMMAND_ENUM_CUSTOM_STREAM_START}));
  // The notification's answer buffered the current value for the listener.
  EXPECT_EQ(notification_initial_values_buffer_count(&device_->initial_values), 1u);
}

TEST_F(RuntimeRoadTest, ReconnectStopsAtAFailedRestart) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  GazeSink sink;
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_HEAD_POSE, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  fake.drop_clients();
  // The connect is answered, then the first restart is refused.
  AnswerPlan refuse;
  refuse.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
  fake.plan_command_answer(AnswerPlan{});
  fake.plan_command_answer(refuse);
  size_t starts_before = requests_of(HXP_COMMAND_ENUM_STREAM_START);
  sif_scoped_lock lock(device_->api_lock);
  EXPECT_EQ(device_reconnect(device_), DEVICE_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_STREAM_START) - starts_before, 1u);
}

}  // namespace
