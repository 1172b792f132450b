// Gaze point filtering, the 50 ms means, the foveated point and presence and
// syncport derived from gaze.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "platmod_fixture.h"

using namespace platmod_test;
using namespace platmod_impl;

namespace {

// Collects copies of what the callbacks below receive, one list for each stream, in the order of
// delivery. For presence and syncport just the values under test are kept.
struct Seen {
  std::vector<platmod_gaze_point_t> gaze;
  std::vector<platmod_gaze_raw_t> raw;
  std::vector<platmod_gaze_origin_t> origin;
  std::vector<platmod_foveated_gaze_point_t> foveated;
  std::vector<uint32_t> presence;
  std::vector<std::pair<uint32_t, int64_t>> syncport;
};

void on_gaze_point(const platmod_gaze_point_t* r, void* u) { static_cast<Seen*>(u)->gaze.push_back(*r); }
void on_raw(const platmod_gaze_raw_t* r, void* u) { static_cast<Seen*>(u)->raw.push_back(*r); }
void on_origin(const platmod_gaze_origin_t* r, void* u) { static_cast<Seen*>(u)->origin.push_back(*r); }
void on_foveated(const platmod_foveated_gaze_point_t* r, void* u) { static_cast<Seen*>(u)->foveated.push_back(*r); }
void on_presence(const platmod_user_presence_t* r, void* u) { static_cast<Seen*>(u)->presence.push_back(r->status); }
// Stores the difference of the two time stamps, which must equal the clock offset given to
// platmod_process.
void on_syncport(uint32_t signal, int64_t device, int64_t system, void* u) {
  static_cast<Seen*>(u)->syncport.emplace_back(signal, system - device);
}

// Leaves out capability flag 2, so the module works out the gaze point from the two eyes and runs
// it through its filters instead of taking the tracker's combined point.
sim::Options without_combined_gaze() {
  sim::Options options;
  options.capabilities = {{0, true}, {4, false}};
  return options;
}

class Gaze : public PlatmodTest {
 protected:
  void start(const sim::Options& options) {
    start_sim(options);
    ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
  }
  Seen seen_;
};

TEST_F(Gaze, FirstSampleUnchangedSecondOneEuroSmoothed) {
  start(without_combined_gaze());
  ASSERT_FALSE(raw()->description.combined_gaze_capable);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  feed(module_, gaze_at(1000000, 0.5f, 0.25f));
  // The y value is the same in both samples, so smoothing must leave it exactly at 0.25, while x
  // moves by 0.1 and shows the filter at work.
  feed(module_, gaze_at(1000000 + 8333, 0.6f, 0.25f));
  // Feeding only queues the records; the callbacks run inside this call.
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  ASSERT_EQ(2u, seen_.gaze.size());
  EXPECT_EQ(1u, seen_.gaze[0].validity);
  EXPECT_FLOAT_EQ(0.5f, seen_.gaze[0].x);
  EXPECT_FLOAT_EQ(0.25f, seen_.gaze[0].y);
  // Rate 1 / 0.008333 s = 120.005 Hz; dx = 0.1 x rate = 12.0006. The
  // derivative filter holds 0 from the first sample: alpha(1 Hz) =
  // 1 / (1 + 0.159155 x 120.005) = 0.049753, edx = 0.597034. Cutoff
  // 1 + 0.597034; tau = 0.159155 / 1.597034 = 0.099657; alpha =
  // 1 / (1 + 0.099657 x 120.005) = 0.077165; 0.5 + 0.1 x 0.077165.
  EXPECT_NEAR(0.5077165, seen_.gaze[1].x, 2e-6);
  EXPECT_FLOAT_EQ(0.25f, seen_.gaze[1].y);
  // The filter keeps the rate in hertz, from an interval in seconds: 8333 us is 0.008333 s, about
  // 120 Hz.
  EXPECT_NEAR(1.0f / 0.008333f, raw()->filters[FILTER_LEFT_X].current_rate, 0.01);
}

TEST_F(Gaze, GazeFromTheSimulatedTrackerArrivesFiltered) {
  sim::Options options = without_combined_gaze();
  options.gaze_rate_hz = 200;
  start(options);
  // The two points differ in x only, so a smoothed x can be told from a raw one.
  sim_->set_gaze_script({{0.2f, 0.5f}, {0.8f, 0.5f}});
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_gaze_raw_subscribe(module_, on_raw, &seen_));
  EXPECT_EQ(1u, sim_->request_count(1220));  // one gaze stream for both
  ASSERT_TRUE(process_until([&] { return seen_.gaze.size() >= 2; }));
  // Both subscriptions were made before the first process step, so entry i of both lists comes
  // from the same tracker record. The checks below rely on this pairing.
  ASSERT_EQ(seen_.raw.size(), seen_.gaze.size());
  const platmod_gaze_raw_t& first = seen_.raw[0];
  EXPECT_FLOAT_EQ((first.left_gaze_point_2d[0] + first.right_gaze_point_2d[0]) / 2, seen_.gaze[0].x);
  // The second lies strictly between the first and its own raw value.
  const float raw_second = (seen_.raw[1].left_gaze_point_2d[0] + seen_.raw[1].right_gaze_point_2d[0]) / 2;
  const float low = std::min(seen_.gaze[0].x, raw_second), high = std::max(seen_.gaze[0].x, raw_second);
  // Two equal values would leave no room strictly between them, and the two checks that follow
  // could not hold.
  ASSERT_NE(low, high);
  EXPECT_GT(seen_.gaze[1].x, low);
  EXPECT_LT(seen_.gaze[1].x, high);
}

// Covers intervals that are zero or negative, where a rate computed as 1 / interval would be
// infinite or below zero. The point must stay finite and inside the display all the same.
TEST_F(Gaze, RepeatedOrEarlierTimeStampsNeverGiveNaN) {
  start(without_combined_gaze());
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  // The stamp 2008333 comes three times, giving two intervals of zero; then the clock jumps back
  // by about a second and runs on in regular steps of 8333 us.
  const int64_t stamps[] = {2000000, 2008333, 2008333, 2008333, 1000000, 1008333, 1016666};
  float x = 0.1f;
  // x grows before each call, so the samples run from 0.2 to 0.8 and a smoothed value has no
  // reason to leave the range 0 to 1.
  for (int64_t stamp : stamps) feed(module_, gaze_at(stamp, x += 0.1f, 0.5f));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  ASSERT_EQ(7u, seen_.gaze.size());
  for (const platmod_gaze_point_t& g : seen_.gaze) {
    EXPECT_TRUE(isfinite(g.x)) << g.timestamp_us;
    EXPECT_TRUE(g.x >= 0.0f && g.x <= 1.0f) << g.x;
  }
  // After the clock restarted the rate comes from the new stamps again.
  EXPECT_NEAR(1.0f / 0.008333f, raw()->filters[FILTER_LEFT_X].current_rate, 0.01);
  // The filter's time is in seconds, so the last stamp of 1016666 us reads 1.016666.
  EXPECT_DOUBLE_EQ(1.016666, raw()->filters[FILTER_LEFT_X].last_time);
}

TEST_F(Gaze, CombinedGazeCapabilityBypassesTheFilter) {
  start(sim::Options());  // capability flag 2 set
  ASSERT_TRUE(raw()->description.combined_gaze_capable);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  // Both eyes look at 0.5, 0.5 while the combined point is 0.7, 0.3, so the delivered numbers show
  // which source was used.
  tracker_gaze_data_t g = gaze_at(1000000, 0.5f, 0.5f);
  g.combined_gaze_point_2d[0] = 0.7f;
  g.combined_gaze_point_2d[1] = 0.3f;
  // A combined validity of 0 comes out as a record validity of 0, unlike the codes of the single
  // eyes, where 0 comes out as 1. The point itself is passed on in either case.
  g.combined_validity = 0;
  feed(module_, g);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  ASSERT_EQ(1u, seen_.gaze.size());
  EXPECT_EQ(0u, seen_.gaze[0].validity);
  EXPECT_FLOAT_EQ(0.7f, seen_.gaze[0].x);
  EXPECT_FLOAT_EQ(0.3f, seen_.gaze[0].y);
  // Still at its starting value, which shows that the filter was not run at all rather than run
  // and ignored.
  EXPECT_EQ(0.0, raw()->filters[FILTER_LEFT_X].last_time);
}

TEST_F(Gaze, GazeOriginIsAFiftyMillisecondMeanInDisplayCoordinates) {
  start(without_combined_gaze());
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_origin_subscribe(module_, 0, on_origin, &seen_));
  // b lies 40 ms after a, inside the 50 ms window. c lies 60 ms after b and 100 ms after a, so it
  // can only use itself. The code 4 marks the right eye of b and the left eye of c as invalid.
  tracker_gaze_data_t a = gaze_at(1000000, 0.5f, 0.5f), b = gaze_at(1040000, 0.5f, 0.5f, 0, 4),
                      c = gaze_at(1100000, 0.5f, 0.5f, 4, 0);
  a.left_gaze_origin[0] = 10;
  b.left_gaze_origin[0] = 20;
  feed(module_, a);
  feed(module_, b);
  feed(module_, c);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  ASSERT_EQ(3u, seen_.origin.size());
  // b: both a and b are within 50 ms; the right eye of b is invalid.
  float expected[3], mean[3] = {15, 0, 600};
  // The left mean of a and b is (10 + 20) / 2 = 15 in x. It is sent through the module's own
  // transform, so the test need not know the numbers of the simulated display area.
  ASSERT_TRUE(transform_point(raw(), mean, expected));
  EXPECT_EQ(1u, seen_.origin[1].left_validity);
  EXPECT_NEAR(expected[0], seen_.origin[1].left_xyz[0], 1e-3);
  EXPECT_NEAR(expected[2], seen_.origin[1].left_xyz[2], 1e-3);
  EXPECT_EQ(1u, seen_.origin[1].right_validity);  // a's right eye
  // c: nothing valid on the left within 50 ms.
  EXPECT_EQ(0u, seen_.origin[2].left_validity);
  // An origin without a valid sample is delivered as zeros, not as the last known position.
  EXPECT_EQ(0.0f, seen_.origin[2].left_xyz[0]);
  EXPECT_EQ(1u, seen_.origin[2].right_validity);
}

TEST_F(Gaze, WithoutADisplayAreaOriginsAndHeadPosesAreInvalid) {
  start(without_combined_gaze());
  // The display area is taken away directly in the module's state after a normal start, and the
  // transform is zeroed with it.
  raw()->display_area_valid = false;
  memset(raw()->transform, 0, sizeof raw()->transform);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_origin_subscribe(module_, 0, on_origin, &seen_));
  feed(module_, gaze_at(1000000, 0.5f, 0.5f));
  legacy_services_head_pose_t pose;
  memset(&pose, 0, sizeof pose);
  // The pose goes in as valid, so the 0 found in the ring at the end can only come from the
  // missing display area.
  pose.position_validity = 1;
  pose.position[2] = 600;
  receive_head_pose_services(module_, &pose);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  ASSERT_EQ(1u, seen_.origin.size());
  EXPECT_EQ(0u, seen_.origin[0].left_validity);
  EXPECT_EQ(0u, seen_.origin[0].right_validity);
  EXPECT_TRUE(isfinite(seen_.origin[0].left_xyz[0]));
  const auto& ring = raw()->head_pose_ring;
  // write is the slot that will be filled next, so the slot before it holds the newest pose. The
  // ring is read directly because nobody subscribed to head poses here.
  EXPECT_EQ(0u, ring.slots[ring.previous(ring.write)].position_validity);
}

TEST_F(Gaze, FoveatedPointHoldsSmallMovesAndCarriesSystemTime) {
  start(without_combined_gaze());
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_foveated_rendering_gaze_point_subscribe(module_, on_foveated, &seen_));
  feed(module_, gaze_at(1000000, 0.5f, 0.5f));
  // The move is measured against the point last delivered, not the last sample. From 0.515 to 0.53
  // is again only 0.015 and would be held, but from the held 0.5 it is 0.03, so the third record
  // takes the new point.
  feed(module_, gaze_at(1010000, 0.515f, 0.5f));
  feed(module_, gaze_at(1020000, 0.53f, 0.5f));
  // Both eyes are invalid and the point is far away. The record must still be delivered, with
  // validity 0 and the last point, 0.53.
  feed(module_, gaze_at(1030000, 0.9f, 0.9f, 4, 4));
  clock_offset_us_ = 7000;
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, clock_offset_us_));
  ASSERT_EQ(4u, seen_.foveated.size());
  EXPECT_FLOAT_EQ(0.5f, seen_.foveated[0].x);
  EXPECT_FLOAT_EQ(0.5f, seen_.foveated[1].x);   // moved 0.015: held
  EXPECT_FLOAT_EQ(0.53f, seen_.foveated[2].x);  // moved 0.03: taken
  EXPECT_EQ(0u, seen_.foveated[3].validity);
  EXPECT_FLOAT_EQ(0.53f, seen_.foveated[3].x);
  EXPECT_EQ(1000000 + 7000, seen_.foveated[0].timestamp_us);
}

TEST_F(Gaze, DerivedPresenceFollowsEyeValidity) {
  sim::Options options = without_combined_gaze();
  options.generation = "legacy-gen-dp";
  options.stream_codes = {1280};
  start(options);
  // Mode 0 means that presence is derived from gaze: the tracker offers no presence stream of its
  // own here.
  ASSERT_EQ(0, raw()->presence_mode);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_user_presence_subscribe(module_, 0, on_presence, &seen_));
  ASSERT_EQ((std::vector<uint32_t>{0}), seen_.presence);           // the zero record at subscribe
  // This record has to be delivered before run is first used, or run would count it as the first
  // change of status.
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));  // the connection's unknown record
  int64_t t = 10000000;
  // Feeds records 10 ms apart, with a process step after each, until a new status arrives; -1
  // means that none came. t is shared between the calls, so the time stamps go on rising and the
  // history built by one run is still there in the next.
  auto run = [&](int records, uint32_t validity) {
    // Returns the number of 10 ms records after which the status changed.
    size_t before = seen_.presence.size();
    for (int i = 1; i <= records; ++i) {
      feed(module_, gaze_at(t += 10000, 0.5f, 0.5f, validity, validity));
      EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
      if (seen_.presence.size() > before) return i;
    }
    return -1;
  };
  // The first 25 records derive nothing; the status is present once the
  // history spans 300 ms of valid eyes.
  EXPECT_EQ(31, run(40, 0));
  EXPECT_EQ(2u, seen_.presence.back());
  int away = run(40, 4);
  // The change to away takes 250 to 300 ms of invalid eyes, so a blink does not end presence at
  // once.
  EXPECT_GE(away, 25);
  EXPECT_LE(away, 30);
  EXPECT_EQ(1u, seen_.presence.back());
  int back = run(10, 0);
  // Coming back needs just 40 to 50 ms of valid eyes, much less than the first detection.
  EXPECT_GE(back, 4);
  EXPECT_LE(back, 5);
  EXPECT_EQ(2u, seen_.presence.back());
}

TEST_F(Gaze, DerivedPresenceFromTheSimulatedTrackersGaze) {
  sim::Options options = without_combined_gaze();
  options.generation = "legacy-gen-dp";
  options.stream_codes = {1280};
  options.gaze_rate_hz = 200;
  start(options);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_user_presence_subscribe(module_, 0, on_presence, &seen_));
  auto last_is = [&](uint32_t status) { return !seen_.presence.empty() && seen_.presence.back() == status; };
  ASSERT_TRUE(process_until([&] { return last_is(2); }));
  sim_->set_eye_validity(4);
  ASSERT_TRUE(process_until([&] { return last_is(1); }));
  sim_->set_eye_validity(0);
  ASSERT_TRUE(process_until([&] { return last_is(2); }));
  // Presence is the only subscription, so the module asked for the gaze stream on its behalf, and
  // only once although the status changed several times.
  EXPECT_EQ(1u, sim_->request_count(1220));
}

TEST_F(Gaze, DerivedSyncportReportsChanges) {
  sim::Options options = without_combined_gaze();
  options.model = "LEGACY-SYNC-2";
  start(options);
  // Mode 0 means that the signal is read from the first extra of the gaze records.
  ASSERT_EQ(0, raw()->syncport_mode);
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_digital_syncport_subscribe(module_, on_syncport, &seen_));
  // The subscription counts as a user of gaze, since its values arrive with gaze records;
  // unsubscribing must bring the count back to 0.
  EXPECT_EQ(1, raw()->count_need_gaze);
  // The values 1, 1, 2, 1 give the reports 1, 2, 1: the first value is reported, the repeated 1 is
  // not, and the return to 1 is a change again.
  for (uint32_t value : {1u, 1u, 2u, 1u}) {
    tracker_gaze_data_t g = gaze_at(1000000, 0.5f, 0.5f);
    g.extras[0].present = 1;
    g.extras[0].value = value;
    feed(module_, g);
  }
  // Its extra is not marked present, so the record says nothing about the signal and must not be
  // reported as a change to 0.
  tracker_gaze_data_t none = gaze_at(1000000, 0.5f, 0.5f);
  feed(module_, none);
  clock_offset_us_ = 42;
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, clock_offset_us_));
  ASSERT_EQ(3u, seen_.syncport.size());
  EXPECT_EQ(1u, seen_.syncport[0].first);
  EXPECT_EQ(2u, seen_.syncport[1].first);
  EXPECT_EQ(1u, seen_.syncport[2].first);
  EXPECT_EQ(42, seen_.syncport[0].second);
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_digital_syncport_unsubscribe(module_));
  EXPECT_EQ(0, raw()->count_need_gaze);
}

// Only a flag of exactly 1 stays set. Other values, here 7 and 3, become 0 rather than 1, so this
// is not the usual test for non-zero.
TEST_F(Gaze, RawGazeFlagsBecomeZeroOrOne) {
  start(without_combined_gaze());
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_gaze_raw_subscribe(module_, on_raw, &seen_));
  tracker_gaze_data_t g = gaze_at(1000000, 0.5f, 0.5f);
  g.extras[1].present = 7;
  g.extras[2].present = 1;
  g.left_extra_point_present = 3;
  feed(module_, g);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  ASSERT_EQ(1u, seen_.raw.size());
  EXPECT_EQ(0u, seen_.raw[0].extras[1].present);
  EXPECT_EQ(1u, seen_.raw[0].extras[2].present);
  EXPECT_EQ(0u, seen_.raw[0].left_extra_point_present);
  EXPECT_EQ(1000000, seen_.raw[0].timestamp_us);
}

}  // namespace
