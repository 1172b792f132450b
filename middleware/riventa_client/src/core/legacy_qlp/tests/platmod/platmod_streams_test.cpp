// Stream subscriptions against the simulated tracker and services process:
// the shared gaze stream, the result maps, reconnection and head pose.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platmod_fixture.h"

using namespace platmod_test;
using namespace platmod_impl;

namespace {

// The simulator counts requests by these numbers, which is how the tests tell a real tracker
// subscription from one served by a stream that is already running.
constexpr uint32_t kSubscribe = 1220, kUnsubscribe = 1230;

// Filled by the callbacks through the user pointer. Gaze records are merely counted, because they
// arrive at the simulator's own rate, while presence and poses are kept in order so that tests can
// compare exact sequences.
struct Seen {
  int gaze = 0;
  int origin = 0;
  int advanced = 0;
  std::vector<uint32_t> presence;
  std::vector<platmod_head_pose_t> poses;
};

void on_gaze_point(const platmod_gaze_point_t*, void* u) { ++static_cast<Seen*>(u)->gaze; }
void on_origin(const platmod_gaze_origin_t*, void* u) { ++static_cast<Seen*>(u)->origin; }
void on_advanced(const platmod_advanced_gaze_t*, void* u) { ++static_cast<Seen*>(u)->advanced; }
// This callback and the others without a parameter name for the user pointer ignore it, so tests
// may pass nullptr with them.
void on_raw(const platmod_gaze_raw_t*, void*) {}
void on_foveated(const platmod_foveated_gaze_point_t*, void*) {}
void on_presence(const platmod_user_presence_t* r, void* u) { static_cast<Seen*>(u)->presence.push_back(r->status); }
void on_pose(const platmod_head_pose_t* r, void* u) { static_cast<Seen*>(u)->poses.push_back(*r); }
void on_diagnostics(const platmod_diagnostics_image_t*, void*) {}
void on_custom(const platmod_custom_data_t*, void*) {}

// Starts the simulator in SetUp but leaves the module to start(), so that a test can bring up the
// services in between. Gaze is produced at 100 Hz, so tests can wait for gaze records without
// sending samples themselves.
class Streams : public PlatmodTest {
 protected:
  void SetUp() override {
    sim::Options options;
    options.gaze_rate_hz = 100;
    start_sim(options);
  }
  void start() { ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start()); }
  Seen seen_;
};

// Three different gaze subscriptions share one tracker stream, counted in count_need_gaze. The
// first subscriber sends the subscribe request, the count goes up to 3, and the unsubscribe
// request goes out when it falls back to 0.
TEST_F(Streams, GazeFamilySharesOneTrackerStreamUntilTheLastLeaves) {
  start();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_origin_subscribe(module_, 0, on_origin, &seen_));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_advanced_gaze_subscribe(module_, 0, on_advanced, &seen_));
  EXPECT_EQ(1u, sim_->request_count(kSubscribe));
  // A second subscriber on an occupied slot is refused and must not raise the count. If it did,
  // three unsubscribes would leave it at 1 and the tracker stream would never stop.
  EXPECT_EQ(PLATMOD_ERROR_ALREADY_SUBSCRIBED, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  EXPECT_EQ(3, raw()->count_need_gaze);
  ASSERT_TRUE(process_until([&] { return seen_.gaze > 0 && seen_.origin > 0 && seen_.advanced > 0; }));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_unsubscribe(module_, 0));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_origin_unsubscribe(module_, 0));
  // Two of three have left, so the tracker must not have been told anything yet.
  EXPECT_EQ(0u, sim_->request_count(kUnsubscribe));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_advanced_gaze_unsubscribe(module_, 0));
  EXPECT_EQ(1u, sim_->request_count(kUnsubscribe));
  EXPECT_EQ(0, raw()->count_need_gaze);
  // An empty slot: no error, except for the diagnostics image.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_unsubscribe(module_, 0));
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUBSCRIBED, platmod_stream_diagnostics_image_unsubscribe(module_, 0));
}

// The raw and foveated subscriptions of the qlp interface use the same counter as the platmod gaze
// slots, so two subscribers again mean one request.
TEST_F(Streams, RawAndFoveatedGazeShareTheStreamToo) {
  start();
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_gaze_raw_subscribe(module_, on_raw, nullptr));
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_foveated_rendering_gaze_point_subscribe(module_, on_foveated, nullptr));
  EXPECT_EQ(OVREN_ERROR_ALREADY_SUBSCRIBED, platmod_qlp_gaze_raw_subscribe(module_, on_raw, nullptr));
  EXPECT_EQ(2, raw()->count_need_gaze);
  EXPECT_EQ(1u, sim_->request_count(kSubscribe));
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_gaze_raw_unsubscribe(module_));
  EXPECT_EQ(0u, sim_->request_count(kUnsubscribe));
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_foveated_rendering_gaze_point_unsubscribe(module_));
  EXPECT_EQ(1u, sim_->request_count(kUnsubscribe));
  // Here an empty slot is an error, unlike the platmod gaze point unsubscribe, which reports
  // success on an empty slot.
  EXPECT_EQ(OVREN_ERROR_NOT_SUBSCRIBED, platmod_qlp_gaze_raw_unsubscribe(module_));
}

// When the tracker refuses the stream, both the slot and the count must be rolled back. A count
// left at 1 would make the next subscriber believe that the stream is running, and it would never
// get data.
TEST_F(Streams, AFailedGazeStartLeavesNoCountBehind) {
  start();
  sim_->refuse(kSubscribe, sim::kErrorNotSupported);
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  EXPECT_EQ(OVREN_ERROR_NOT_SUPPORTED, platmod_qlp_gaze_raw_subscribe(module_, on_raw, nullptr));
  EXPECT_EQ(0, raw()->count_need_gaze);
  EXPECT_FALSE(slot_set(raw(), SLOT_GAZE_POINT));
  // An error word of 0 lifts the refusal for this request.
  sim_->refuse(kSubscribe, 0);
  // The next subscriber starts the stream again.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_origin_subscribe(module_, 0, on_origin, &seen_));
  // Two refused attempts and one accepted: the simulator counts refused requests as well, and each
  // attempt started from a count of 0 and so had to ask again.
  EXPECT_EQ(3u, sim_->request_count(kSubscribe));
  EXPECT_EQ(1, raw()->count_need_gaze);
}

// Checks how the tracker's error words are translated for subscribe calls, then which calls are
// turned down although the tracker's forced refusal has been lifted.
TEST_F(Streams, TrackerRefusalsFollowTheSubscribeMap) {
  start();
  struct Case {
    uint32_t word;
    platmod_error_t expected;
  } cases[] = {{sim::kErrorNotSupported, PLATMOD_ERROR_NOT_SUPPORTED},
               {sim::kErrorTooManySubscribers, PLATMOD_ERROR_OPERATION_FAILED},
               {sim::kErrorInvalidParameter, PLATMOD_ERROR_INTERNAL}};
  // The same slot can be used for each case because a refused subscription leaves it empty;
  // otherwise the second round would report ALREADY_SUBSCRIBED.
  for (const Case& c : cases) {
    sim_->refuse(kSubscribe, c.word);
    EXPECT_EQ(c.expected, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_)) << c.word;
  }
  // The same tracker error gives two results: INTERNAL for the gaze point but OPERATION_FAILED for
  // the diagnostics image. The translation depends on the stream, so the two must not be merged.
  sim_->refuse(kSubscribe, sim::kErrorOperationFailed);
  EXPECT_EQ(PLATMOD_ERROR_INTERNAL, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  EXPECT_EQ(PLATMOD_ERROR_OPERATION_FAILED,
            platmod_stream_diagnostics_image_subscribe(module_, 0, on_diagnostics, nullptr));
  sim_->refuse(kSubscribe, 0);
  EXPECT_EQ(0, raw()->count_need_gaze);
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_stream_custom_subscribe(module_, 0, 1, on_custom, nullptr));
  // The simulated tracker lists no wearable stream.
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_compound_stream_wearable_subscribe(
                                             module_, 0, [](const platmod_wearable_data_t*, void*) {}, nullptr));
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_stream_multiple_faces_subscribe(module_, 0, nullptr, nullptr));
  EXPECT_TRUE(owner_.logged("platmod_stream_multiple_faces_subscribe"));
  // The refusal of the multiple faces slot is logged under its function name, but this one must be
  // silent, so the line count is taken first and compared afterwards.
  size_t lines = owner_.line_count();
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_stream_responsive_gaze_point_subscribe(module_, 0, nullptr, nullptr));
  EXPECT_EQ(lines, owner_.line_count());
}

// Every slot this module does not serve answers at once; all but three log
// the refusal in their own name.
TEST_F(Streams, UnservedSlotsRefuseInTheirOwnName) {
  start();
  // One unserved slot: its function name without the suffix, whether its refusals are logged, and
  // its two calls wrapped so that slots with different callback types fit in one table.
  struct Row {
    const char* name;
    bool logged;
    std::function<platmod_error_t()> subscribe;
    std::function<platmod_error_t()> unsubscribe;
  };
// Builds the name text and both function names from the one slot argument, so they cannot drift
// apart. The null callbacks are harmless here because these slots refuse before using them.
#define ROW(slot, logged)                                                                               \
  Row {                                                                                                 \
    "platmod_" #slot, logged, [&] { return platmod_##slot##_subscribe(module_, 0, nullptr, nullptr); }, \
        [&] { return platmod_##slot##_unsubscribe(module_, 0); }                                        \
  }
  const Row rows[] = {
      ROW(stream_low_freq_head_position, true),
      ROW(stream_low_freq_head_rotation, true),
      ROW(stream_multiple_faces, true),
      ROW(compound_stream_user_position_guide, true),
      ROW(stream_wearable_limited_image, true),
      ROW(stream_wearable_diagnostics_image, true),
      ROW(stream_wearable_image, true),
      ROW(stream_wearable_foveated_gaze, true),
      ROW(stream_wearable_entrance_pupil_position, true),
      ROW(stream_secondary_camera_image, true),
      ROW(stream_proximity_data_collection, true),
      ROW(stream_primary_camera_image, true),
      ROW(stream_responsive_gaze_point, false),
      ROW(compound_stream_wearable_consumer, false),
      ROW(compound_stream_wearable_advanced, false),
  };
#undef ROW
  // Baseline over both request kinds; after all the calls below the sum must be the same, which
  // shows that the refusals never reach the tracker.
  const uint32_t requests = sim_->request_count(kSubscribe) + sim_->request_count(kUnsubscribe);
  for (const Row& row : rows) {
    for (const char* suffix : {"_subscribe", "_unsubscribe"}) {
      const std::string function = std::string(row.name) + suffix;
      size_t lines = owner_.line_count();
      // The character after the underscore tells the suffixes apart: 's' for "_subscribe", 'u' for
      // "_unsubscribe".
      EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, suffix[1] == 's' ? row.subscribe() : row.unsubscribe()) << function;
      EXPECT_EQ(owner_.line_count(), lines + (row.logged ? 1 : 0)) << function;
      // Comparing with row.logged checks both directions: the logging slots must name exactly this
      // function, and the silent ones must not appear in the log.
      EXPECT_EQ(owner_.logged("error \"PLATMOD_ERROR_NOT_SUPPORTED\" (00000003) in function \"" + function + "\""),
                row.logged)
          << function;
    }
  }
  EXPECT_EQ(requests, sim_->request_count(kSubscribe) + sim_->request_count(kUnsubscribe));
  EXPECT_EQ(0, raw()->count_need_gaze);
}

// A lost connection is treated differently from a refusal: the call succeeds and the slot and
// count are kept, so that a later reconnection can start the stream.
TEST_F(Streams, ADisconnectedTrackerStillStoresTheSubscriber) {
  start();
  sim_->drop_connections();
  // The drop is noticed during processing, so the test polls until the module reports it before
  // subscribing.
  EXPECT_TRUE(process_until([&] { return platmod_process(module_, 0) == PLATMOD_ERROR_CONNECTION_FAILED; }));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  EXPECT_TRUE(slot_set(raw(), SLOT_GAZE_POINT));
  EXPECT_EQ(1, raw()->count_need_gaze);
}

// A reconnection reads the device description again and restores the streams from the stored
// slots, without the subscribers doing anything. Gaze is requested once for its two users and
// presence once for itself.
TEST_F(Streams, SubscriptionsSurviveAReconnection) {
  start();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_gaze_raw_subscribe(module_, on_raw, nullptr));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_user_presence_subscribe(module_, 0, on_presence, &seen_));
  // Requests made before the drop, here one for gaze and one for presence; the reconnection is
  // measured against this number.
  const uint32_t subscribes = sim_->request_count(kSubscribe);
  sim_->drop_connections();
  EXPECT_TRUE(process_until([&] { return platmod_process(module_, 0) == PLATMOD_ERROR_CONNECTION_FAILED; }));
  raw()->description.stream_type_count = 0;  // the reconnection must read it again
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_reconnect(module_));
  EXPECT_EQ(2u, raw()->description.stream_type_count);
  EXPECT_STREQ("SIM-T4", raw()->description.device_info[0]);
  EXPECT_TRUE(raw()->description.status.read);
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  EXPECT_TRUE(slot_set(raw(), SLOT_GAZE_POINT));
  EXPECT_TRUE(slot_set(raw(), SLOT_USER_PRESENCE));
  EXPECT_EQ(2, raw()->count_need_gaze);                        // gaze point and raw gaze; presence has its own stream
  EXPECT_EQ(subscribes + 2, sim_->request_count(kSubscribe));  // gaze once, presence once
  // Cleared so that records received before the drop cannot satisfy the wait below.
  seen_.gaze = 0;
  EXPECT_TRUE(process_until([&] { return seen_.gaze > 0; }));
  // Dropping the last gaze user stops the stream once.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_unsubscribe(module_, 0));
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_gaze_raw_unsubscribe(module_));
  EXPECT_EQ(0, raw()->count_need_gaze);
}

// A new presence subscriber is called with a zero status during the subscribe call itself, before
// any processing. After that a value is passed on when it differs from the last one.
TEST_F(Streams, ANewPresenceSubscriberGetsAZeroRecordThenTheNextValue) {
  start();
  // The sequences below hold for this presence mode, so the test stops here if the simulated
  // tracker leads to another one.
  ASSERT_EQ(1, raw()->presence_mode);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_user_presence_subscribe(module_, 0, on_presence, &seen_));
  EXPECT_EQ((std::vector<uint32_t>{0}), seen_.presence);
  tracker_presence_data_t present{5, 2};
  // The tracker callback is called directly, twice with the same data, to show that a repeated
  // status reaches the subscriber once.
  receive_presence_tracker(module_, &present);
  receive_presence_tracker(module_, &present);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  // The connection's unknown record, then present once.
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 2}), seen_.presence);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_user_presence_unsubscribe(module_, 0));
  seen_.presence.clear();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_user_presence_subscribe(module_, 0, on_presence, &seen_));
  receive_presence_tracker(module_, &present);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  // The status 2 is delivered again although it was the last value before the unsubscribe, so a
  // new subscription does not inherit the old comparison value. The unknown record from the
  // connection does not come a second time.
  EXPECT_EQ((std::vector<uint32_t>{0, 2}), seen_.presence);
}

// Adds nothing to Streams; it groups the head pose tests under a suite name of their own.
class HeadPose : public Streams {};

// Follows a head pose from the services through the module to the subscriber. The services must be
// up before start(), because the module is expected to be connected to them as soon as it has
// started.
TEST_F(HeadPose, ServicesSamplesReachTheSubscriberInDisplayCoordinates) {
  start_services();
  start();
  ASSERT_TRUE(raw()->services_connected);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_head_pose_subscribe(module_, 0, on_pose, &seen_));
  EXPECT_EQ(PLATMOD_ERROR_ALREADY_SUBSCRIBED, platmod_stream_head_pose_subscribe(module_, 0, on_pose, &seen_));
  EXPECT_EQ(1u, services_->requests(sim_services::Request::headpose_start));
  // Waits for the stream notice instead of reading the count at once, so the test does not depend
  // on how quickly it arrives.
  EXPECT_TRUE(services_->wait_for(
      [](const sim_services::Simulator& s) { return s.requests(sim_services::Request::notify_stream_status) >= 1; }));
  sim_services::HeadPose pose;
  pose.timestamp_us = 123456;
  pose.position[0] = 10;
  pose.position[1] = 150;
  pose.position[2] = 600;
  pose.rotation[1] = 0.25f;
  ASSERT_EQ(1u, services_->push_head_pose(pose));
  ASSERT_TRUE(process_until([&] { return !seen_.poses.empty(); }));
  const platmod_head_pose_t& got = seen_.poses[0];
  EXPECT_EQ(123456, got.timestamp_us);
  EXPECT_EQ(1u, got.position_validity);
  // The expected point comes from the module's own transform_point, so the loop checks that the
  // transform was applied to the position. The inequality after it makes sure that the transform
  // changes the height at all.
  float expected[3];
  ASSERT_TRUE(transform_point(raw(), pose.position, expected));
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(expected[i], got.position_xyz[i]) << i;
  EXPECT_NE(pose.position[1], got.position_xyz[1]);  // moved to the display's centre
  // The rotation is passed on with the value that was sent; the move to display coordinates
  // affects the position.
  EXPECT_FLOAT_EQ(0.25f, got.rotation_xyz[1]);
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_head_pose_unsubscribe(module_, 0));
  EXPECT_EQ(1u, services_->requests(sim_services::Request::headpose_stop));
  // The slot is already empty, and head pose reports that as success, like the gaze slots.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_head_pose_unsubscribe(module_, 0));
}

// Head pose comes from the services and not from the tracker, so a working tracker alone is not
// enough.
TEST_F(HeadPose, WithoutServicesHeadPoseIsNotSupported) {
  start();
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_stream_head_pose_subscribe(module_, 0, on_pose, &seen_));
}

// Reconnects while both connections are still up. The services are initialized a second time, so
// the head pose stream has to be started again there and the stream state announced again.
TEST_F(HeadPose, AReconnectionRestartsHeadPoseAndAnnouncesTheStreams) {
  start_services();
  start();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_head_pose_subscribe(module_, 0, on_pose, &seen_));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  const size_t notices = services_->requests(sim_services::Request::notify_stream_status);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_reconnect(module_));
  // One start from the subscription and one from the reconnection.
  EXPECT_EQ(2u, services_->requests(sim_services::Request::headpose_start));
  // Two streams are active, yet a reconnection sends one notice for both.
  EXPECT_EQ(notices + 1, services_->requests(sim_services::Request::notify_stream_status));
  EXPECT_EQ(2u, services_->initializations().size());
  sim_services::HeadPose pose;
  pose.position[2] = 600;
  EXPECT_EQ(1u, services_->push_head_pose(pose));
  EXPECT_TRUE(process_until([&] { return !seen_.poses.empty(); }));
}

// The tracker is still reachable here; losing the services alone is enough for the whole
// reconnection to report a failure.
TEST_F(HeadPose, AServicesReconnectionFailureFailsTheReconnect) {
  start_services();
  start();
  services_->stop();
  EXPECT_EQ(PLATMOD_ERROR_CONNECTION_FAILED, platmod_reconnect(module_));
}

}  // namespace
