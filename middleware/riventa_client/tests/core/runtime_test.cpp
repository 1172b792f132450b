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
  // The device is destroyed while the fake still runs, unless the test stopped it, and before
  // holder_ gives up the API, which cannot be destroyed with a live device.
  void TearDown() override {
    if (device_) device_destroy(device_);
    device_ = nullptr;
    if (fake_) fake_->stop();
  }

  FakeRuntime& start_fake(Options options = Options()) {
    fake_ = std::make_unique<FakeRuntime>(options);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(fake_->start());
    return *fake_;
  }

  device_error_t create(const std::string& url, int32_t field_of_use = 1) {
    return device_create(holder_.api, &device_, url.c_str(), field_of_use);
  }

  // Processes until the sink holds count points or a deadline passes.
  bool process_until(const std::function<bool()>& done) {
    // Each pass waits up to 20 ms (20000 microseconds) and then processes; the whole loop gives up
    // after 3 s and returns false.
    return testsupport::wait_until(
        [&] {
          // The result is ignored: after a time-out the pass processes nothing and the loop goes
          // round again.
          device_wait_for_callbacks(1, &device_, 20000, holder_.api);
          EXPECT_EQ(process_callbacks(device_), DEVICE_ERROR_NO_ERROR);
          return done();
        },
        std::chrono::milliseconds(3000));
  }

  // Counts command requests by their command number. The operation is checked first because
  // command_request is a union member; property reads are another operation and are not counted
  // here.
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

  // Declared first and so destroyed last, after the fake.
  ApiHolder holder_;
  std::unique_ptr<FakeRuntime> fake_;
  ovren_device_t* device_ = nullptr;
};

TEST_F(RuntimeRoadTest, RuntimeUrlConnectsWithoutModuleAndStoresTheAnswer) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  ASSERT_NE(device_, nullptr);
  // Neither a module nor a service exists on this road, and device_is_legacy must agree with that.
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
  // The offset is what has to be added to runtime time to get local time. A clock 5 s ahead gives
  // about -5000000 microseconds, and the bounds allow 100 ms either way.
  EXPECT_LT(offset, -4900000);
  EXPECT_GT(offset, -5100000);
}

TEST_F(RuntimeRoadTest, ApiWithLiveDevicesIsNotDestroyed) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  // The refused destroy leaves the API usable: the device is destroyed through it afterwards.
  EXPECT_EQ(internal_api_destroy(holder_.api), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(holder_.recorder.count("internal_api_destroy", OVREN_LOG_LEVEL_ERROR), 1u);
  device_destroy(device_);
  // Cleared so that TearDown does not destroy the device a second time.
  device_ = nullptr;
  EXPECT_EQ(holder_.api->live_devices.load(), 0);
}

TEST_F(RuntimeRoadTest, UrlLengthLimit) {
  EXPECT_EQ(create(""), DEVICE_ERROR_INVALID_PARAMETER);
  // The prefix has 12 characters, so 12 + 244 makes 256, one more than the longest URL accepted.
  EXPECT_EQ(create("ovren-hxp://" + std::string(256 - 12, 'x')), DEVICE_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(device_, nullptr);
  // 255 characters are accepted as a URL (nothing listens on it).
  EXPECT_EQ(create("ovren-hxp://" + std::string(255 - 12, 'x')), DEVICE_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(holder_.api->live_devices.load(), 0);
}

TEST_F(RuntimeRoadTest, UnservedTcpSchemeFailsToConnectWithAClearLine) {
  EXPECT_EQ(create("ohxp-tcp://127.0.0.1"), DEVICE_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(device_, nullptr);
  // The warning names the scheme, which tells this case apart from an endpoint where nobody
  // answers, although both return the same error.
  EXPECT_EQ(holder_.recorder.count("serves no \"ohxp-tcp://\" endpoints", OVREN_LOG_LEVEL_WARNING), 1u);
}

TEST_F(RuntimeRoadTest, FirmwareUpgradeRefusesTheDeviceAtInformationLevel) {
  FakeRuntime& fake = start_fake();
  hxp_connect_response_t answer{};
  strcpy(answer.build_version, "upgrading");
  answer.fw_upgrading = true;
  // Has to be set before create(), since the runtime sends it in reply to the connect.
  fake.set_connect_answer(answer);
  EXPECT_EQ(create(fake.client_url()), DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS);
  EXPECT_EQ(device_, nullptr);
  // The upgrade is an expected state, so the refusal is logged once as information and not as an
  // error.
  EXPECT_EQ(holder_.recorder.count("DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS", OVREN_LOG_LEVEL_INFO), 1u);
  EXPECT_EQ(holder_.recorder.count("DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS", OVREN_LOG_LEVEL_ERROR), 0u);
  // The half-built device must be taken off the count again, or the API could not be destroyed.
  EXPECT_EQ(holder_.api->live_devices.load(), 0);
}

TEST_F(RuntimeRoadTest, GazeTimestampGetsTheClockOffset) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  // Without an estimated offset the timestamp check below would prove nothing.
  ASSERT_TRUE(core_test::await_clock_offset(device_));
  GazeSink sink;
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  // The start has already reached the runtime when the subscribe call returns, so no waiting is
  // needed here.
  EXPECT_EQ(fake.started_streams().count(HXP_STREAM_ENUM_GAZE_POINT), 1u);
  const int64_t device_time = 123456789;
  hxp_message_t message = core_test::stream_message(HXP_STREAM_ENUM_GAZE_POINT);
  auto& gaze = message.operation_union.stream_package.stream_union.gaze_point;
  gaze.timestamp_us = device_time;
  gaze.validity = true;
  gaze.position = {0.25f, 0.75f};
  // The package must not be pushed before the client's subscription channel is connected, as there
  // would be nobody to receive it.
  ASSERT_TRUE(fake.wait_for_subscribers(1));
  ASSERT_TRUE(fake.push(message));
  ASSERT_TRUE(process_until([&] { return !sink.points.empty(); }));
  // With an offset of -5000000, for example, 123456789 arrives as 118456789.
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
  // 100000 microseconds are 100 ms, and true reports the time-out. The lower bound of 95 ms leaves
  // some room for timer granularity, the upper one for a busy machine.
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
  // Put straight into the buffer, so nothing arrives on the pipe and the buffered entry alone can
  // end the wait.
  ASSERT_TRUE(notification_initial_values_buffer_add(&device_->initial_values,
                                                     HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, &value, true));
  auto start = std::chrono::steady_clock::now();
  // The limit is 2 s, so returning false within 500 ms shows that the buffer was looked at before
  // sleeping. A legacy device ignores this buffer and asks its module.
  EXPECT_FALSE(device_wait_for_callbacks(1, &device_, 2000000, holder_.api));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(RuntimeRoadTest, LostConnectionIsReportedByTheProcessingAfterTheWait) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  fake.stop();
  bool lost = testsupport::wait_until(
      [&] {
        // The wait's own result does not tell a lost connection from data, so it is ignored and
        // the processing decides. The loop allows for the loss taking a few passes to show.
        device_wait_for_callbacks(1, &device_, 20000, holder_.api);
        return process_callbacks(device_) == DEVICE_ERROR_CONNECTION_FAILED;
      },
      std::chrono::milliseconds(3000));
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
  // 60000 microseconds are 60 ms. The lower bound would catch a return without sleeping, the upper
  // one a wait that blocks on the other thread.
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
    // The slot is indexed by one compound stream while the stored id names another, so the two
    // must not be taken as equal. The frequency callback just fills the slot; no compound package
    // is pushed here.
    device_->callbacks.compounds[HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER] = {
        ovren_callback_cast(+frequency), nullptr, HXP_COMPOUND_STREAM_ENUM_WEARABLE};
    device_->callbacks.custom_streams[0] = {77, ovren_callback_cast(+frequency), nullptr};
    device_->callbacks.custom_stream_count = 1;
  }
  // Marks the end of the log before the reconnect, so that the starts sent by the subscriptions
  // above are not counted as restarts.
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
    // The command number is read from a union and is valid only for command requests.
    if (m.operation_enum != HXP_OPERATION_ENUM_COMMAND_REQUEST) continue;
    uint32_t command = m.operation_union.command_request.command_enum;
    // Keeps the four kinds of start and leaves out whatever else the reconnect sends, such as the
    // connect itself.
    if (command == HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START || command == HXP_COMMAND_ENUM_STREAM_START ||
        command == HXP_COMMAND_ENUM_COMPOUND_STREAM_START || command == HXP_COMMAND_ENUM_CUSTOM_STREAM_START) {
      order.push_back(command);
    }
  }
  EXPECT_EQ(order,
            (std::vector<uint32_t>{HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START, HXP_COMMAND_ENUM_STREAM_START,
                                   HXP_COMMAND_ENUM_COMPOUND_STREAM_START, HXP_COMMAND_ENUM_CUSTOM_STREAM_START}));
  // The notification's answer buffered the current value for the listener.
  EXPECT_EQ(notification_initial_values_buffer_count(&device_->initial_values), 1u);
}

TEST_F(RuntimeRoadTest, ReconnectStopsAtAFailedRestart) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  GazeSink sink;
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  // The receiver is of the gaze type, which does no harm here because no head pose package is
  // pushed and it is never called.
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_HEAD_POSE, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  fake.drop_clients();
  // The connect is answered, then the first restart is refused.
  AnswerPlan refuse;
  refuse.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
  // Plans are used up in the order in which requests arrive. The default plan lets the connect
  // through, so the refusal falls on the first stream start.
  fake.plan_command_answer(AnswerPlan{});
  fake.plan_command_answer(refuse);
  size_t starts_before = requests_of(HXP_COMMAND_ENUM_STREAM_START);
  sif_scoped_lock lock(device_->api_lock);
  // The runtime's NOT_SUPPORTED is not passed on: to the caller a restart that fails means the
  // connection is not restored.
  EXPECT_EQ(device_reconnect(device_), DEVICE_ERROR_CONNECTION_FAILED);
  // Two streams were subscribed and one start was sent, so the second restart was not tried after
  // the first had failed.
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_STREAM_START) - starts_before, 1u);
}

TEST_F(RuntimeRoadTest, PropertyListenersShareOneNotification) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  // Static because a lambda that becomes a plain function pointer cannot capture. It outlives the
  // test, so it is cleared before use.
  static std::vector<float> own;
  own.clear();
  auto frequency = [](float hz, void*) { own.push_back(hz); };
  struct Kinds {
    std::vector<int32_t> types;
    static void receive(const ovren_notification_t* n, void* user) {
      static_cast<Kinds*>(user)->types.push_back(n->type);
    }
  } kinds;
  const uint32_t property = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  ASSERT_EQ(ovren_property_subscribe(device_, property, ovren_callback_cast(+frequency), nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START), 1u);
  {
    // The notifications listener, as the public subscription adds it.
    sif_scoped_lock api_lock(device_->api_lock);
    sif_scoped_lock callback_lock(device_->callback_lock);
    device_->callbacks.notifications = {Kinds::receive, &kinds};
    EXPECT_EQ(ovren_property_notification_start(device_, property, LISTENER_NOTIFICATIONS, false),
              OVREN_ERROR_NO_ERROR);
  }
  // The second listener reads the value instead of starting anew.
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START), 1u);
  size_t gets = 0;
  for (const auto& request : fake.requests()) {
    gets += request->message.operation_enum == HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST ? 1 : 0;
  }
  // The new listener still needs the current value. No second start is sent that could bring it,
  // so one property read fetches it.
  EXPECT_EQ(gets, 1u);
  // One buffered entry carries the value to both kinds at the next pass.
  EXPECT_EQ(process_callbacks(device_), DEVICE_ERROR_NO_ERROR);
  // The value was obtained twice, by the start and by the read, yet each listener hears it once,
  // because the property has a single buffered entry.
  EXPECT_EQ(own, std::vector<float>{60.0f});
  EXPECT_EQ(kinds.types, std::vector<int32_t>{OVREN_NOTIFICATION_TYPE_OUTPUT_FREQUENCY});
  // Removing one of the two listeners sends no stop.
  EXPECT_EQ(ovren_property_unsubscribe(device_, property), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP), 0u);
  // The stop function below is called with api_lock held, unlike ovren_property_unsubscribe above,
  // which is called without it.
  sif_scoped_lock api_lock(device_->api_lock);
  EXPECT_EQ(ovren_property_notification_stop(device_, property, LISTENER_NOTIFICATIONS), OVREN_ERROR_NO_ERROR);
  // That was the last listener, so now the stop is sent.
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP), 1u);
}

TEST_F(RuntimeRoadTest, StoppedListenerDropsItsBufferedValue) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  // Static for the captureless lambda, and set to zero on each run because it keeps its value
  // between runs in one process.
  static int calls = 0;
  calls = 0;
  auto frequency = [](float, void*) { ++calls; };
  const uint32_t property = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  ASSERT_EQ(ovren_property_subscribe(device_, property, ovren_callback_cast(+frequency), nullptr),
            OVREN_ERROR_NO_ERROR);
  // The answer to the start carried the current value, which now waits for the next processing.
  EXPECT_EQ(notification_initial_values_buffer_count(&device_->initial_values), 1u);
  ASSERT_EQ(ovren_property_unsubscribe(device_, property), OVREN_ERROR_NO_ERROR);
  // If the entry stayed, the next processing would find a value with no listener left to take it.
  EXPECT_EQ(notification_initial_values_buffer_count(&device_->initial_values), 0u);
  EXPECT_EQ(process_callbacks(device_), DEVICE_ERROR_NO_ERROR);
  EXPECT_EQ(calls, 0);
}

TEST_F(RuntimeRoadTest, FailedNotificationStartLeavesNoListener) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  AnswerPlan refuse;
  refuse.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
  // The next request is the notification start, so the refusal lands there.
  fake.plan_command_answer(refuse);
  auto frequency = [](float, void*) {};
  const uint32_t property = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  EXPECT_EQ(ovren_property_subscribe(device_, property, ovren_callback_cast(+frequency), nullptr),
            OVREN_ERROR_NOT_SUPPORTED);
  // The flag and the callback are both rolled back. A flag left set would make the next
  // subscription believe that the notification was already running.
  EXPECT_EQ(device_->listener_flags[property][LISTENER_OWN_CALLBACK], 0);
  EXPECT_EQ(device_->callbacks.properties[property].callback, nullptr);
  // So the next subscription starts the notification again.
  EXPECT_EQ(ovren_property_subscribe(device_, property, ovren_callback_cast(+frequency), nullptr),
            OVREN_ERROR_NO_ERROR);
  // One start was refused and one was accepted.
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START), 2u);
}

TEST_F(RuntimeRoadTest, AlreadySubscribedNotificationCountsAsSuccess) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  AnswerPlan already;
  already.error = HXP_ERROR_ENUM_ALREADY_SUBSCRIBED;
  fake.plan_command_answer(already);
  auto frequency = [](float, void*) {};
  const uint32_t property = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  EXPECT_EQ(ovren_property_subscribe(device_, property, ovren_callback_cast(+frequency), nullptr),
            OVREN_ERROR_NO_ERROR);
  // The listener is registered just as after a fresh start, since the runtime is sending the
  // notification anyway.
  EXPECT_EQ(device_->listener_flags[property][LISTENER_OWN_CALLBACK], 1);
}

TEST_F(RuntimeRoadTest, SubscriptionsMadeWhileTheRuntimeIsGoneAreKept) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  fake.stop();
  GazeSink sink;
  // The start cannot be sent, but the call succeeds and the callback stays in its slot, from which
  // a later reconnect can restart the stream.
  EXPECT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  EXPECT_NE(device_->callbacks.streams[HXP_STREAM_ENUM_GAZE_POINT].callback, nullptr);
  auto frequency = [](float, void*) {};
  const uint32_t property = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  EXPECT_EQ(ovren_property_subscribe(device_, property, ovren_callback_cast(+frequency), nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(device_->listener_flags[property][LISTENER_OWN_CALLBACK], 1);
  EXPECT_NE(device_->callbacks.properties[property].callback, nullptr);
  // The caller sees success, so the log is where the failed sending shows. The check asks for at
  // least one line and does not depend on how many are written.
  EXPECT_GE(holder_.recorder.count("OVREN_ERROR_CONNECTION_FAILED"), 1u);
}

TEST_F(RuntimeRoadTest, SecondStreamSubscriptionSendsNothing) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  GazeSink sink;
  auto cb = ovren_callback_cast(GazeSink::receive);
  EXPECT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, cb, &sink), OVREN_ERROR_NO_ERROR);
  // The refusal comes from the client's own record of the stream; the runtime sees no second
  // start.
  EXPECT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, cb, &sink), OVREN_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_STREAM_START), 1u);
  EXPECT_EQ(ovren_stream_unsubscribe(device_, OVREN_STREAM_GAZE_POINT), OVREN_ERROR_NO_ERROR);
  // The same holds for stopping: the second call finds no subscription and sends nothing.
  EXPECT_EQ(ovren_stream_unsubscribe(device_, OVREN_STREAM_GAZE_POINT), OVREN_ERROR_NOT_SUBSCRIBED);
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_STREAM_STOP), 1u);
}

TEST_F(RuntimeRoadTest, ClearingDeliversNothingAndKeepsSubscriptions) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  GazeSink sink;
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  ASSERT_TRUE(fake.wait_for_subscribers(1));
  hxp_message_t message = core_test::stream_message(HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(fake.push(message));
  // Two packages, so that clearing has to cope with more than one that is waiting.
  ASSERT_TRUE(fake.push(message));
  // False shows that data has arrived. Clearing before that could miss packages still on their
  // way, and they would be delivered later.
  ASSERT_FALSE(device_wait_for_callbacks(1, &device_, 2000000, holder_.api));
  device_clear_callback_buffers(device_);
  EXPECT_TRUE(sink.points.empty());
  ASSERT_TRUE(fake.push(message));
  // The stream is still running after the clearing: a new package arrives without a new
  // subscription.
  ASSERT_TRUE(process_until([&] { return !sink.points.empty(); }));
}

TEST_F(RuntimeRoadTest, CalibrationFlagFollowsSuccessfulCommands) {
  FakeRuntime& fake = start_fake();
  hxp_connect_response_t answer{};
  strcpy(answer.build_version, "calibrating");
  const uint32_t commands[] = {HXP_COMMAND_ENUM_DEVICE_CONNECT, HXP_COMMAND_ENUM_CALIBRATION_START,
                               HXP_COMMAND_ENUM_CALIBRATION_STOP};
  // Appends each command at the current count and raises the count, so the list stays dense from
  // index 0.
  for (uint32_t c : commands) answer.supported_commands.values[answer.supported_commands.count++] = c;
  fake.set_connect_answer(answer);
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  // The stand-in answers calibration commands with NOT_SUPPORTED unless told
  // otherwise.
  EXPECT_EQ(ovren_command(device_, HXP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
            OVREN_ERROR_NOT_SUPPORTED);
  // A refused start must leave the flag as it was.
  EXPECT_EQ(device_->calibration_started, 0);
  AnswerPlan ok;
  ok.error = HXP_ERROR_ENUM_NO_ERROR;
  fake.plan_command_answer(ok);
  // Passed as the user pointer, it records that the response ran and whether the callback flag was
  // up at that moment.
  struct Seen {
    ovren_api_t* api;
    bool called = false;
    bool inside = false;
  } seen{holder_.api};
  auto response = [](const hxp_command_response_union_t*, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->called = true;
    s->inside = internal_is_in_callback(s->api);
  };
  EXPECT_EQ(ovren_command(device_, HXP_COMMAND_ENUM_CALIBRATION_START, nullptr, +response, &seen),
            OVREN_ERROR_NO_ERROR);
  // Checked right after the call without any processing: the response runs inside ovren_command,
  // before it returns.
  EXPECT_TRUE(seen.called);
  EXPECT_TRUE(seen.inside);
  EXPECT_FALSE(internal_is_in_callback(holder_.api));
  EXPECT_EQ(device_->calibration_started, 1);
  // A plan serves one request, so the stop needs its own; otherwise it would get NOT_SUPPORTED
  // like the first start.
  fake.plan_command_answer(ok);
  EXPECT_EQ(ovren_command(device_, HXP_COMMAND_ENUM_CALIBRATION_STOP, nullptr, nullptr, nullptr), OVREN_ERROR_NO_ERROR);
  // The flag falls only with a stop that the runtime accepted.
  EXPECT_EQ(device_->calibration_started, 0);
}

TEST_F(RuntimeRoadTest, PropertyReadNotAvailableIsAFailedOperation) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  AnswerPlan unavailable;
  unavailable.error = HXP_ERROR_ENUM_NOT_AVAILABLE;
  // The plan applies to a property read too, despite its name.
  fake.plan_command_answer(unavailable);
  float value = 0;
  auto read = [](const hxp_property_union_t* v, void* user) {
    *static_cast<float*>(user) = v->advanced_gaze_output_frequency;
  };
  // NOT_AVAILABLE has no direct counterpart here and comes out as OPERATION_FAILED, whereas
  // NOT_SUPPORTED, checked last, keeps its meaning.
  EXPECT_EQ(ovren_property_get(device_, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, +read, &value),
            OVREN_ERROR_OPERATION_FAILED);
  // The plan has been used up, so the same read now gets the fake's normal answer.
  EXPECT_EQ(ovren_property_get(device_, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, +read, &value),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(value, 60.0f);
  EXPECT_EQ(ovren_property_get(device_, HXP_PROPERTY_ENUM_FAULTS, +read, &value), OVREN_ERROR_NOT_SUPPORTED);
}

TEST_F(RuntimeRoadTest, WaitGivesTheChannelBack) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  // The limit is 1 ms. Whether it times out does not matter, just that the channel was taken and
  // handed back.
  device_wait_for_callbacks(1, &device_, 1000, holder_.api);
  // After a wait the channel can be borrowed again from another thread.
  bool borrowed = false;
  std::thread([&] {
    borrowed = hxp_client_acquire_transport(device_->client) != nullptr;
    // The release is paired with a successful acquire; a failed one leaves nothing to give back.
    if (borrowed) hxp_client_release_transport(device_->client);
  }).join();
  EXPECT_TRUE(borrowed);
}

TEST_F(RuntimeRoadTest, CallbacksCannotReenterTheApiEvenAfterANestedEnumeration) {
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  // Calls back into the API from within a gaze callback and records the results in order, so each
  // position in the vector stands for one call.
  struct Inside {
    ovren_device_t* device;
    std::vector<ovren_error_t> results;
    int64_t clock = 0;
    static void receive(const ovren_gaze_point_t*, void* user) {
      auto* self = static_cast<Inside*>(user);
      ovren_api_t* api = self->device->api;
      // The enumeration comes first on purpose. It deals with callbacks itself, and if it lowered
      // the callback flag on its way out, the calls after it would be let through.
      self->results.push_back(internal_enumerate_local_devices(
          api, [](const char*, void*) {}, nullptr, 1));
      self->results.push_back(ovren_stream_unsubscribe(self->device, OVREN_STREAM_GAZE_POINT));
      hxp_property_union_t name{};
      // The value is a valid pointer, so the refusal can come only from the running callback; the
      // next call passes null and gets INVALID_PARAMETER.
      self->results.push_back(ovren_property_set(self->device, HXP_PROPERTY_ENUM_DEVICE_NAME, &name));
      // A null value is still reported first.
      self->results.push_back(ovren_property_set(self->device, HXP_PROPERTY_ENUM_DEVICE_NAME, nullptr));
      // The clock is exempt.
      self->results.push_back(internal_system_clock(api, &self->clock));
    }
  } inside{device_, {}};
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(Inside::receive), &inside),
            OVREN_ERROR_NO_ERROR);
  ASSERT_TRUE(fake.wait_for_subscribers(1));
  ASSERT_TRUE(fake.push(core_test::stream_message(HXP_STREAM_ENUM_GAZE_POINT)));
  // All five results are added in one callback, so once the vector is not empty after a pass it is
  // complete.
  ASSERT_TRUE(process_until([&] { return !inside.results.empty(); }));
  EXPECT_EQ(inside.results,
            (std::vector<ovren_error_t>{OVREN_ERROR_CALLBACK_IN_PROGRESS, OVREN_ERROR_CALLBACK_IN_PROGRESS,
                                        OVREN_ERROR_CALLBACK_IN_PROGRESS, OVREN_ERROR_INVALID_PARAMETER,
                                        OVREN_ERROR_NO_ERROR}));
  EXPECT_GT(inside.clock, 0);
  EXPECT_FALSE(internal_is_in_callback(holder_.api));
  // The unsubscribe from inside the callback was refused, so the subscription must still be there.
  EXPECT_NE(device_->callbacks.streams[HXP_STREAM_ENUM_GAZE_POINT].callback, nullptr);
}

TEST_F(RuntimeRoadTest, TimeSyncOnOneThreadWhileAnotherProcesses) {
  // The offset is written by the synchronising thread and read by the
  // processing one; the thread sanitizer run checks that this is sound.
  FakeRuntime& fake = start_fake();
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  GazeSink sink;
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(GazeSink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  ASSERT_TRUE(fake.wait_for_subscribers(1));
  // Each synchronisation follows one more processed point, so the two
  // threads interleave however fast either runs.
  constexpr size_t kRounds = 20;
  // The points vector belongs to the processing thread; the other thread sees its size only
  // through this atomic.
  std::atomic<size_t> delivered{0};
  std::atomic<bool> done{false};
  std::thread sync([&] {
    // Keeps the test from hanging if points stop coming: after 10 s the remaining rounds run
    // without waiting, and the final count then shows the shortfall.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t round = 1; round <= kRounds; ++round) {
      while (delivered.load() < round && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      // device_timesync is called with api_lock held. The lock is scoped to one round, so it is
      // free between synchronisations.
      sif_scoped_lock lock(device_->api_lock);
      EXPECT_EQ(device_timesync(device_, nullptr), DEVICE_ERROR_NO_ERROR);
    }
    done = true;
  });
  hxp_message_t message = core_test::stream_message(HXP_STREAM_ENUM_GAZE_POINT);
  while (!done.load()) {
    // The result is ignored, because the loop pushes again in its next pass until the other thread
    // is done.
    fake.push(message);
    device_wait_for_callbacks(1, &device_, 5000, holder_.api);
    EXPECT_EQ(process_callbacks(device_), DEVICE_ERROR_NO_ERROR);
    // Published after processing, so round n starts only when n points have been delivered, or
    // after the deadline.
    delivered = sink.points.size();
  }
  sync.join();
  // Round 20 waits for the 20th point, so fewer points here mean that the deadline passed.
  EXPECT_GE(sink.points.size(), kRounds);
}

TEST_F(RuntimeRoadTest, UserPositionGuideStartsItsCompoundAndForwardsIt) {
  FakeRuntime& fake = start_fake();
  hxp_connect_response_t answer{};
  strcpy(answer.build_version, "guide");
  // The answer has to list both the start command and the compound stream itself, so that the
  // device finds the guide supported.
  answer.supported_commands.values[answer.supported_commands.count++] = HXP_COMMAND_ENUM_COMPOUND_STREAM_START;
  answer.supported_compound_streams.entries[0].compound_stream = HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ;
  answer.supported_compound_streams.count = 1;
  fake.set_connect_answer(answer);
  ASSERT_EQ(create(fake.client_url()), DEVICE_ERROR_NO_ERROR);
  struct Guide {
    std::vector<ovren_user_position_guide_t> records;
    static void receive(const ovren_user_position_guide_t* r, void* user) {
      static_cast<Guide*>(user)->records.push_back(*r);
    }
  } guide;
  ASSERT_EQ(ovren_compound_stream_subscribe(device_, OVREN_STREAM_USER_POSITION_GUIDE,
                                            ovren_callback_cast(Guide::receive), &guide),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(requests_of(HXP_COMMAND_ENUM_COMPOUND_STREAM_START), 1u);
  // Here the slot index and the stored id are the same, unlike the wearable consumer slot in the
  // reconnect test.
  EXPECT_EQ(device_->callbacks.compounds[HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ].id,
            static_cast<uint32_t>(HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ));
  hxp_message_t message = core_test::compound_message(HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ);
  auto& eyes = message.operation_union.compound_stream_package.compound_stream_union.user_position_guide_xyz;
  eyes.timestamp_us = 42;
  // The left eye is not filled in, so its validity must come out as 0 and not be copied from the
  // right one.
  eyes.right_validity = true;
  eyes.right = {0.1f, 0.2f, 0.3f};
  ASSERT_TRUE(fake.wait_for_subscribers(1));
  ASSERT_TRUE(fake.push(message));
  ASSERT_TRUE(process_until([&] { return !guide.records.empty(); }));
  // This equation holds for any offset, zero included; the gaze timestamp test is the one that
  // requires a real shift.
  EXPECT_EQ(guide.records[0].timestamp_us, 42 + device_->clock_offset_us.load());
  EXPECT_EQ(guide.records[0].left_validity, 0);
  EXPECT_EQ(guide.records[0].right_validity, 1);
  // Index 2 is the last of the three coordinates, so a record that carried over just two of them
  // would fail here.
  EXPECT_FLOAT_EQ(guide.records[0].right_xyz[2], 0.3f);
}

}  // namespace
