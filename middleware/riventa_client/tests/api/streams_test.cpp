#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "call_table.h"
#include "ovren/ovren_advanced.h"
#include "ovren/ovren_config.h"
#include "ovren/ovren_streams.h"
#include "runtime_fixture.h"

namespace {

using api_test::add_to;
using api_test::RuntimeFixture;

// Keeps a copy of each notification, since the pointer is only relied on during the callback. The
// context given to the subscribe call must be the Notifications object itself, as receive casts it
// back.
struct Notifications {
  std::vector<ovren_notification_t> received;
  static void receive(const ovren_notification_t* n, void* self) {
    static_cast<Notifications*>(self)->received.push_back(*n);
  }
};

// Offers the runtime's default notifiable properties plus two that the notifications subscription
// must skip, and gives the output frequency a known value.
class NotificationsTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    // Has to come first: it creates runtime_ and fills answer_, and both are changed below. The
    // changes to answer_ take effect because connect() hands it to the runtime later.
    RuntimeFixture::SetUp();
    // Listed: display area, device name, output frequency, enabled eye, and
    // two properties with subscriptions of their own.
    add_to(answer_.notifiable_properties, HXP_PROPERTY_ENUM_USER_PRESENCE);
    add_to(answer_.notifiable_properties, HXP_PROPERTY_ENUM_DISPLAY_ID);
    hxp_property_union_t frequency{};
    frequency.advanced_gaze_output_frequency = 90.0f;
    runtime_->set_property(HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequency);
  }

  // The properties named in the commands of one kind, in the order received and with repeats kept.
  // Valid for the notification start and stop commands only, because it reads the property member
  // of the command union.
  std::vector<uint32_t> notification_commands(uint32_t command) const {
    std::vector<uint32_t> properties;
    for (const auto& m : requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, command)) {
      properties.push_back(m.operation_union.command_request.command_union.property);
    }
    return properties;
  }

  // Order matters: the tests compare whole vectors, and the rollback test picks entries by index.
  // It is the order in which the starts are expected to reach the runtime.
  const std::vector<uint32_t> kCovered{HXP_PROPERTY_ENUM_DISPLAY_AREA, HXP_PROPERTY_ENUM_DEVICE_NAME,
                                       HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, HXP_PROPERTY_ENUM_ENABLED_EYE};
};

TEST_F(NotificationsTest, OneStartPerCoveredPropertyAndTheInitialValuesFollow) {
  connect();
  Notifications got;
  ASSERT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(notification_commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START), kCovered);
  // Refused as a whole; the first subscription stays in place and is used by the rest of the test.
  EXPECT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_ALREADY_SUBSCRIBED);

  ASSERT_EQ(ovren_device_process_callbacks(device_), OVREN_ERROR_NO_ERROR);
  // Without this flag the loop would also pass when no frequency notification came at all.
  bool frequency_seen = false;
  for (const auto& n : got.received) {
    if (n.type == OVREN_NOTIFICATION_TYPE_OUTPUT_FREQUENCY) {
      frequency_seen = true;
      EXPECT_EQ(n.value.float_value, 90.0f);
    }
  }
  EXPECT_TRUE(frequency_seen);

  // A second listener of the frequency reads its value and starts nothing.
  size_t starts = notification_commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START).size();
  ASSERT_EQ(ovren_output_frequency_subscribe(device_, NOOP(ovren_output_frequency_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(notification_commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START).size(), starts);
  auto reads = requests(HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST);
  // One read in total since connect(), so the four notification starts caused none; it belongs to
  // the second listener.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].operation_union.property_get_request.property_enum,
            static_cast<uint32_t>(HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY));

  // Removing one of the two listeners stops nothing; removing the
  // notifications callback stops the rest.
  ASSERT_EQ(ovren_output_frequency_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_TRUE(notification_commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP).empty());
  ASSERT_EQ(ovren_notifications_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  // All four are stopped, the frequency included, because its other listener has gone by now.
  EXPECT_EQ(notification_commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP), kCovered);
  EXPECT_EQ(ovren_notifications_unsubscribe(device_), OVREN_ERROR_NOT_SUBSCRIBED);
  // Of the two unsubscribe calls only the refused one leaves a log line.
  EXPECT_EQ(log_.count("ovren_notifications_unsubscribe"), 1u);
}

TEST_F(NotificationsTest, OnlyOwnSubscriptionPropertiesStartNothing) {
  // Drops the default list as well as the entries added in SetUp, leaving just the two added
  // below.
  answer_.notifiable_properties.count = 0;
  add_to(answer_.notifiable_properties, HXP_PROPERTY_ENUM_USER_PRESENCE);
  add_to(answer_.notifiable_properties, HXP_PROPERTY_ENUM_DISPLAY_ID);
  connect();
  Notifications got;
  EXPECT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_NO_ERROR);
  // The subscription succeeds without a single request to the runtime.
  EXPECT_EQ(request_count(), 0u);
}

// An unreachable runtime while subscribing keeps every listener for the next
// reconnection: nothing is rolled back and the callback is stored.
TEST_F(NotificationsTest, AStartThatCannotReachTheRuntimeRollsNothingBack) {
  connect();
  fake_runtime::AnswerPlan normal;
  fake_runtime::AnswerPlan unreachable;
  unreachable.error = HXP_ERROR_ENUM_CONNECTION_FAILED;
  // Plans are used up one per command, in order: the first start is answered normally, the second
  // with the connection error, and the other two get the default answer.
  runtime_->plan_command_answer(normal);
  runtime_->plan_command_answer(unreachable);
  Notifications got;
  EXPECT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_NO_ERROR);
  // All four starts are sent, so the failure of the second does not end the loop.
  EXPECT_EQ(notification_commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START), kCovered);
  EXPECT_TRUE(notification_commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP).empty());
  EXPECT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_ALREADY_SUBSCRIBED);
  // Includes kCovered[1], whose start failed: its flag has to stay set for a later reconnect to
  // start it again.
  for (uint32_t p : kCovered) EXPECT_EQ(device_->listener_flags[p][0], 1) << p;
}

// A refusal at the third of four properties: starts go out for entries 0, 1 and 2, stops for 0 and
// 1 only, and entry 3 is not tried. The refused one needs no stop, as it did not start.
TEST_F(NotificationsTest, AnyOtherStartFailureRollsBackTheEarlierStarts) {
  connect();
  fake_runtime::AnswerPlan normal;
  fake_runtime::AnswerPlan refused;
  refused.error = HXP_ERROR_ENUM_OPERATION_FAILED;
  runtime_->plan_command_answer(normal);
  runtime_->plan_command_answer(normal);
  runtime_->plan_command_answer(refused);
  Notifications got;
  EXPECT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_OPERATION_FAILED);
  EXPECT_EQ(notification_commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START),
            (std::vector<uint32_t>{kCovered[0], kCovered[1], kCovered[2]}));
  EXPECT_EQ(notification_commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP),
            (std::vector<uint32_t>{kCovered[0], kCovered[1]}));
  // The callback was not stored either, so the device counts as unsubscribed and the next
  // subscribe starts afresh.
  EXPECT_EQ(ovren_notifications_unsubscribe(device_), OVREN_ERROR_NOT_SUBSCRIBED);

  fake_runtime::AnswerPlan unsupported;
  unsupported.error = HXP_ERROR_ENUM_NOT_SUPPORTED;
  runtime_->plan_command_answer(unsupported);
  // "Not supported" for a property the runtime itself listed is reported as an internal error,
  // while the refusal above came through under its own name.
  EXPECT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_INTERNAL);
}

// Keeps only the x coordinate, which is the value a test chooses in gaze_package().
struct Gaze {
  std::vector<float> x;
  static void receive(const ovren_gaze_point_t* p, void* self) {
    static_cast<Gaze*>(self)->x.push_back(p->position_xy[0]);
  }
};

TEST_F(RuntimeFixture, StreamSubscriptionsDeliverAndRefuseTwice) {
  connect();
  Gaze gaze;
  ASSERT_EQ(ovren_gaze_point_subscribe(device_, &Gaze::receive, &gaze), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_gaze_point_subscribe(device_, &Gaze::receive, &gaze), OVREN_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(log_.count("ovren_gaze_point_subscribe"), 1u);
  push(api_test::gaze_package(0.75f));
  // The package arrives on the runtime's thread, so a single processing call could come too early.
  ASSERT_TRUE(process_until([&] { return !gaze.x.empty(); }));
  // 0.75 has an exact float representation, so plain equality holds after the trip through the
  // pipe.
  EXPECT_EQ(gaze.x[0], 0.75f);
  EXPECT_EQ(ovren_gaze_point_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_gaze_point_unsubscribe(device_), OVREN_ERROR_NOT_SUBSCRIBED);
  // Not offered by this runtime.
  EXPECT_EQ(ovren_gaze_data_subscribe(device_, NOOP(ovren_gaze_data_callback_t), nullptr), OVREN_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ovren_head_pose_subscribe(device_, NOOP(ovren_head_pose_callback_t), nullptr), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_gaze_origin_subscribe(device_, NOOP(ovren_gaze_origin_callback_t), nullptr), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_eye_position_normalized_subscribe(device_, NOOP(ovren_eye_position_normalized_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  std::set<uint32_t> started = runtime_->started_streams();
  EXPECT_TRUE(started.count(HXP_STREAM_ENUM_HEADPOSE));
  EXPECT_TRUE(started.count(HXP_STREAM_ENUM_GAZE_ORIGIN));
  EXPECT_TRUE(started.count(HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED));
}

// The clock the device's requests run out of time on: still until set
// stepping, then ten seconds later at every reading.
struct SteppingClock {
  // In microseconds. The first reading while stepping gives 11000000, the second 21000000.
  std::atomic<uint64_t> now{1000000};
  std::atomic<bool> stepping{false};
  static uint64_t read(void* self) {
    auto* clock = static_cast<SteppingClock*>(self);
    return clock->stepping ? clock->now += 10000000 : clock->now.load();
  }
};

// A runtime that takes a stream start and stays silent: the subscription is
// kept, the next processing reports the connection lost, and the reconnect
// starts the stream again, which then flows.
TEST_F(RuntimeFixture, AnUnansweredStreamStartComesBackWithTheReconnect) {
  SteppingClock clock;
  // Installed before connect(), which creates the device from this api.
  api_->request_deadline_clock = SteppingClock::read;
  api_->request_deadline_clock_context = &clock;
  connect();
  fake_runtime::AnswerPlan silent;
  silent.kind = fake_runtime::Answer::kDrop;
  runtime_->plan_command_answer(silent);
  Gaze gaze;
  // Stepping only around this call lets the request run out of time without a real wait.
  clock.stepping = true;
  EXPECT_EQ(ovren_gaze_point_subscribe(device_, &Gaze::receive, &gaze), OVREN_ERROR_NO_ERROR);
  // Still again, so that the requests of the reconnect below do not run out of time too.
  clock.stepping = false;
  ASSERT_EQ(commands(HXP_COMMAND_ENUM_STREAM_START), 1u);
  EXPECT_EQ(ovren_gaze_point_subscribe(device_, &Gaze::receive, &gaze), OVREN_ERROR_ALREADY_SUBSCRIBED);

  EXPECT_EQ(ovren_device_process_callbacks(device_), OVREN_ERROR_CONNECTION_FAILED);
  ASSERT_EQ(ovren_device_reconnect(device_), OVREN_ERROR_NO_ERROR);
  auto starts = requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_STREAM_START);
  // The unanswered start and the one sent by the reconnect; the refused second subscribe sent
  // none.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].operation_union.command_request.command_union.stream,
            static_cast<uint32_t>(HXP_STREAM_ENUM_GAZE_POINT));
  EXPECT_EQ(ovren_device_process_callbacks(device_), OVREN_ERROR_NO_ERROR);
  // The push needs a subscriber on the runtime's side to go to.
  ASSERT_TRUE(runtime_->wait_for_subscribers(1));
  push(api_test::gaze_package(0.25f));
  ASSERT_TRUE(process_until([&] { return !gaze.x.empty(); }));
  EXPECT_EQ(gaze.x[0], 0.25f);
}

TEST_F(RuntimeFixture, LegacyOnlyCallsAreNotSupportedOnARuntime) {
  connect();
  char text[64] = "untouched";
  EXPECT_EQ(ovren_get_face_type(device_, text), OVREN_ERROR_NOT_SUPPORTED);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(ovren_set_face_type(device_, "f"), OVREN_ERROR_NOT_SUPPORTED);
  // Logged once under the core's name and once under the call's.
  EXPECT_EQ(log_.count("ovren_set_face_type"), 1u);
  // One line from the get and one from the set; the syncport call comes after this check.
  EXPECT_EQ(log_.count("ovren_perform_with_legacy_qlp_platmod"), 2u);
  EXPECT_EQ(ovren_digital_syncport_subscribe(device_, NOOP(ovren_digital_syncport_callback_t), nullptr),
            OVREN_ERROR_NOT_SUPPORTED);
  // The refusals are decided in the client, without asking the runtime.
  EXPECT_EQ(request_count(), 0u);
}

}  // namespace
