/*
 * Drives the extended view through simulated frames and checks the camera transformation it
 * produces. Each frame advances a hand-moved timer, passes head and gaze samples to Update and
 * reads GetTransformation; the timer and the dt argument must move together, because pauses and
 * fades depend on elapsed time. The fixture switches off automatic recentring and the camera boost
 * so that the output can be predicted from the axis curve alone. The tests outside the fixture
 * cover the uninitialised view, settings clamping, the unfiltered smoothing, very large tick
 * counts and the reading of head poses by Features.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fakes.h"
#include "kavisto/axis_curve.h"
#include "kavisto/extended_view.h"
#include "kavisto/features.h"
#include "kavisto/math.h"

namespace OvrenKavisto {
namespace {

using testing_fakes::FakeStreams;
using testing_fakes::SettableTimer;

constexpr float kDt = 1.0f / 60.0f;

// The position sits at z = 600 in each pose, so after centring on one of them only x can differ.
HeadPose Pose(float yaw, float pitch = 0, float x = 0) {
  HeadPose p;
  p.TimeStampMicroSeconds = 1;
  p.Rotation = Rotation{yaw, pitch, 0};
  p.Position = Position{x, 0, 600};
  return p;
}

class ExtendedViewTest : public ::testing::Test {
 protected:
  // The head-pose filter is on with both strengths at 0, which lets the output follow a new pose
  // without the shaped smoothing that applies when the filter is off. The pose frame must precede
  // ResetDefaultHeadPose, which takes the centre from the pose last seen.
  void SetUp() override {
    ExtendedViewSettings s;
    s.HeadTracking.AutoReset = false;  // keep the centre where it was set
    s.CameraBoost.Enabled = false;
    ASSERT_TRUE(view.UpdateSettings(s));
    view.SetHeadPoseFilterEnabled(true);
    view.SetHeadPositionFilterStrength(0.0f);
    view.SetHeadRotationFilterStrength(0.0f);
    view.Initialize(&timer, nullptr);
    // Centre on a straight-ahead pose so that rotations count from zero.
    Frame(Pose(0));
    view.ResetDefaultHeadPose();
  }

  // One frame with a head pose (and a gaze point when given).
  Transformation Frame(const HeadPose& pose, const GazePoint* gaze = nullptr, float dt = kDt) {
    timer.Advance(dt);
    // A missing gaze point is passed as a null pointer with count 0, so the gaze part sees no data
    // in that frame.
    view.Update(gaze, gaze ? 1 : 0, &pose, 1, dt);
    return view.GetTransformation();
  }

  Transformation FrameWithoutData(float dt = kDt) {
    timer.Advance(dt);
    view.Update(nullptr, 0, nullptr, 0, dt);
    return view.GetTransformation();
  }

  // Runs frames of one pose until the output stops changing.
  Transformation Settle(const HeadPose& pose, int frames = 120) {
    Transformation t;
    for (int i = 0; i < frames; ++i) t = Frame(pose);
    return t;
  }

  SettableTimer timer;
  ExtendedViewFeature view;
};

TEST(ExtendedViewFeature, DoesNothingBeforeInitialize) {
  ExtendedViewFeature view;
  const HeadPose p = Pose(30);
  view.Update(nullptr, 0, &p, 1, kDt);
  const Transformation t = view.GetTransformation();
  EXPECT_EQ(t.Rotation.Yaw, 0.0f);
  EXPECT_FALSE(view.IsInitialized());
  EXPECT_NE(view.GetSettingsMetadata(), nullptr);
}

// An out-of-range value is clamped and stored, not rejected: 200 becomes 180 while the call
// returns false. A false result therefore still means the settings changed.
TEST(ExtendedViewFeature, UpdateSettingsClampsAndReportsOutOfRange) {
  ExtendedViewFeature view;
  ExtendedViewSettings s;
  s.HeadTracking.YawRightDegrees.Limit = 200.0f;
  EXPECT_FALSE(view.UpdateSettings(s));
  ExtendedViewSettings out;
  view.GetSettings(out);
  EXPECT_EQ(out.HeadTracking.YawRightDegrees.Limit.Value, 180.0f);
  s.HeadTracking.YawRightDegrees.Limit = 100.0f;
  EXPECT_TRUE(view.UpdateSettings(s));
  view.GetSettings(out);
  EXPECT_EQ(out.HeadTracking.YawRightDegrees.Limit.Value, 100.0f);
  EXPECT_EQ(out.HeadTracking.YawRightDegrees.Limit.Metadata.Range.Max, 180.0f);
}

TEST_F(ExtendedViewTest, HeadRotationGoesThroughTheAxisCurve) {
  const Transformation t = Settle(Pose(30, -20));
  ExtendedViewSettings s;
  EXPECT_NEAR(t.Rotation.Yaw, ApplyAxisPair(30, s.HeadTracking.YawRightDegrees, s.HeadTracking.YawLeftDegrees), 1e-3f);
  EXPECT_NEAR(t.Rotation.Pitch, ApplyAxisPair(-20, s.HeadTracking.PitchUpDegrees, s.HeadTracking.PitchDownDegrees),
              1e-3f);
  EXPECT_EQ(t.Position.X, 0.0f);  // position is off by default
}

TEST_F(ExtendedViewTest, ImmediatePauseFreezes) {
  const Transformation live = Settle(Pose(20));
  view.Pause(false, 0.0f);
  EXPECT_TRUE(view.IsPaused());
  // The head swings to the other side while paused, so an equal yaw shows the output is held and
  // not merely settled.
  const Transformation frozen = Settle(Pose(-20), 30);
  EXPECT_EQ(frozen.Rotation.Yaw, live.Rotation.Yaw);
  view.Pause(true, 0.5f);  // already paused: nothing changes
  EXPECT_EQ(Settle(Pose(-20), 30).Rotation.Yaw, live.Rotation.Yaw);
}

// The fade starts on the first frame after Pause, where the elapsed time is still 0 and the full
// live yaw is expected. That is why elapsed is advanced after the check.
TEST_F(ExtendedViewTest, SmoothPauseFadesToZeroBySmoothstep) {
  const float live = Settle(Pose(20)).Rotation.Yaw;
  ASSERT_GT(live, 10.0f);
  view.Pause(true, 0.5f);
  float elapsed = 0.0f;
  // Half a second is 30 frames. The loop stops one frame short so that float rounding at the very
  // end cannot decide the result, and the three frames after it carry the fade past 0.5 s.
  for (int i = 0; i < 29; ++i) {
    const float expected = live * (1.0f - Math::SmoothStep(elapsed / 0.5f));
    ASSERT_NEAR(Frame(Pose(20)).Rotation.Yaw, expected, 1e-3f) << i;
    elapsed += kDt;
  }
  for (int i = 0; i < 3; ++i) Frame(Pose(20));
  EXPECT_EQ(view.GetTransformation().Rotation.Yaw, 0.0f);
  EXPECT_TRUE(view.IsPaused());
  EXPECT_EQ(Settle(Pose(40), 30).Rotation.Yaw, 0.0f);
}

TEST_F(ExtendedViewTest, UnPauseBlendsBackOverItsSeconds) {
  const float frozen = Settle(Pose(10)).Rotation.Yaw;
  view.Pause(false, 0.0f);
  // The view keeps computing while paused; only its output is held.
  ASSERT_EQ(Settle(Pose(30)).Rotation.Yaw, frozen);
  ExtendedViewSettings s;
  const float live = ApplyAxisPair(30, s.HeadTracking.YawRightDegrees, s.HeadTracking.YawLeftDegrees);
  // The blend runs from the held yaw to the live one, not from zero. At i = 30 the elapsed time is
  // 0.5 s, SmoothStep gives 0.5 and the output is the mean of both.
  view.UnPause(1.0f);
  EXPECT_FALSE(view.IsPaused());
  float elapsed = 0.0f;
  for (int i = 0; i < 59; ++i) {
    const float s = Math::SmoothStep(elapsed / 1.0f);
    ASSERT_NEAR(Frame(Pose(30)).Rotation.Yaw, live * s + frozen * (1.0f - s), 1e-3f) << i;
    elapsed += kDt;
  }
  EXPECT_NEAR(Settle(Pose(30), 5).Rotation.Yaw, live, 1e-4f);
}

// The very next frame must already show the full live yaw, so no blend may start unless the view
// was paused.
TEST_F(ExtendedViewTest, UnPauseWhenRunningDoesNothing) {
  const float live = Settle(Pose(10)).Rotation.Yaw;
  view.UnPause(1.0f);
  EXPECT_NEAR(Frame(Pose(10)).Rotation.Yaw, live, 1e-5f);
}

TEST_F(ExtendedViewTest, SoftZoneCapsTheSpeedTowardTheLimit) {
  // A head yaw of 90 asks for the yaw limit of 180.
  float previous = Frame(Pose(0)).Rotation.Yaw;
  float reached = previous;
  for (int i = 0; i < 600; ++i) {
    const float yaw = Frame(Pose(90)).Rotation.Yaw;
    if (previous >= 170.0f) {
      // 57.2958 degrees per second is one radian per second, about 0.955 degrees in a frame. The
      // cap is checked from 170 degrees on, the last 10 before the limit.
      ASSERT_LE(yaw - previous, 57.2958f * kDt + 1e-3f) << i;
    }
    ASSERT_LE(yaw, 180.0f);
    previous = yaw;
    reached = yaw;
  }
  EXPECT_GT(reached, 179.0f);
  // Back toward the centre at once.
  Frame(Pose(0));
  // The cap acts toward the limit only: the way back from nearly 180 degrees is covered without
  // slowing.
  EXPECT_NEAR(Frame(Pose(0)).Rotation.Yaw, 0.0f, 1e-3f);
}

TEST_F(ExtendedViewTest, HeadPartFadesAfterFiveSecondsOverTwo) {
  const float live = Settle(Pose(20)).Rotation.Yaw;
  float t = 0.0f;
  float yaw = live;
  // The loop ends at 4.9 s, just inside the five-second hold, so the accumulated error of kDt
  // cannot reach the start of the fade.
  while (t < 4.9f) {
    yaw = FrameWithoutData().Rotation.Yaw;
    t += kDt;
  }
  EXPECT_NEAR(yaw, live, 1e-3f);  // held for five seconds
  bool fading = false;
  while (t < 7.2f) {
    const float next = FrameWithoutData().Rotation.Yaw;
    // Equal values are allowed because the first frames are still held and the last ones rest at
    // 0. The fading flag makes sure that a real decrease happened in between.
    ASSERT_LE(next, yaw + 1e-4f);
    if (next < yaw - 1e-4f) fading = true;
    yaw = next;
    t += kDt;
  }
  EXPECT_TRUE(fading);
  EXPECT_EQ(yaw, 0.0f);
  EXPECT_EQ(view.GetHeadFactor(), 0.0f);
  // and returns at the same rate when data resumes
  for (int i = 0; i < 60; ++i) Frame(Pose(20));
  // A fade of two seconds moves the factor by 0.5 per second, so 60 frames bring it from 0 to 0.5.
  EXPECT_NEAR(view.GetHeadFactor(), 0.5f, 0.02f);
}

// Without the head-pose filter the pose is followed by a shaped step: half
// the 0.5 rad span away, one frame at 60 Hz covers 0.5^1.75 of the span.
TEST(ExtendedViewSmoothing, ShapedStepTowardTheHeadPose) {
  // The second yaw is the first one times 0.5^2.5 = 0.1767767: 17.034136 * 0.1767767 = 3.01124.
  // Responsiveness thus acts through a power and not in proportion.
  struct Case {
    float responsiveness;
    float firstYaw;  // smoothed head yaw after one frame
  } cases[] = {{1.0f, 17.034136f}, {0.5f, 3.0112383f}};
  for (const Case& c : cases) {
    SettableTimer timer;
    ExtendedViewFeature view;
    ExtendedViewSettings s;
    s.HeadTracking.AutoReset = false;
    s.CameraBoost.Enabled = false;
    s.HeadTracking.RotationResponsiveness = c.responsiveness;
    ASSERT_TRUE(view.UpdateSettings(s));
    ASSERT_FALSE(view.IsHeadPoseFilterEnabled());
    view.Initialize(&timer, nullptr);
    const HeadPose straight = Pose(0);
    timer.Advance(kDt);
    view.Update(nullptr, 0, &straight, 1, kDt);
    // Centring after the first frame makes the next pose a pure step of 0.5 rad from rest.
    view.ResetDefaultHeadPose();

    const HeadPose turned = Pose(28.647888f);  // 0.5 rad
    timer.Advance(kDt);
    view.Update(nullptr, 0, &turned, 1, kDt);
    // The yaw axis doubles it (sensitivity 2 on a straight curve).
    EXPECT_NEAR(view.GetTransformation().Rotation.Yaw, 2.0f * c.firstYaw, 1e-3f) << c.responsiveness;
    // Later frames close the rest of the gap, ever more slowly, never
    // overshooting it.
    float yaw = view.GetTransformation().Rotation.Yaw;
    for (int i = 0; i < 600; ++i) {
      timer.Advance(kDt);
      view.Update(nullptr, 0, &turned, 1, kDt);
      const float next = view.GetTransformation().Rotation.Yaw;
      ASSERT_GE(next, yaw) << i;
      ASSERT_LE(next, 2.0f * 28.647888f) << i;
      yaw = next;
    }
    EXPECT_NEAR(yaw, 2.0f * 28.647888f, 0.5f) << c.responsiveness;
  }
}

TEST(ExtendedViewFade, LongUptimeFadesForwardNotBackward) {
  // Counter values this large overflow a multiply by 1000000 in 64 bits.
  SettableTimer timer(std::numeric_limits<int64_t>::max() / 4, 10000000);
  ExtendedViewFeature view;
  view.Initialize(&timer, nullptr);
  for (int i = 0; i < 60; ++i) {
    timer.Advance(kDt);
    view.Update(nullptr, 0, nullptr, 0, kDt);
  }
  // No head pose has ever arrived: the head part fades out.
  EXPECT_NEAR(view.GetHeadFactor(), 0.5f, 0.02f);
  EXPECT_NEAR(view.GetGazeFactor(), 0.0f, 1e-5f);
}

TEST_F(ExtendedViewTest, GazeHeadMixAddsTheLimitedGazeAngle) {
  ExtendedViewSettings s;
  // Starting from the view's current settings keeps the fixture's choices, such as AutoReset off,
  // which a default record would overwrite.
  view.GetSettings(s);
  s.GazeHeadMix.Enabled = true;
  s.GazeHeadMix.GazeResponsiveness = 1.0f;
  s.GazeHeadMix.GazeYawLimitDegrees = 20.0f;
  ASSERT_TRUE(view.UpdateSettings(s));
  GazePoint right;
  right.X = 1.0f;
  float yaw = 0.0f;
  // The head stays at the centre, so any yaw comes from the gaze alone and must stay within its
  // limit of 20.
  for (int i = 0; i < 300; ++i) yaw = Frame(Pose(0), &right).Rotation.Yaw;
  EXPECT_GT(yaw, 5.0f);
  EXPECT_LE(yaw, 20.0f);
  s.GazeHeadMix.Enabled = false;
  ASSERT_TRUE(view.UpdateSettings(s));
  EXPECT_NEAR(Frame(Pose(0), &right).Rotation.Yaw, 0.0f, 1e-4f);
}

TEST_F(ExtendedViewTest, ResetDefaultHeadPoseRecentres) {
  Settle(Pose(25));
  view.ResetDefaultHeadPose();
  EXPECT_NEAR(Settle(Pose(25), 5).Rotation.Yaw, 0.0f, 1e-4f);
}

TEST_F(ExtendedViewTest, PositionRotatesWithTheHeadWhenRelative) {
  ExtendedViewSettings s;
  view.GetSettings(s);
  s.HeadTracking.PositionEnabled = true;
  ASSERT_TRUE(view.UpdateSettings(s));
  // Centres again with positions enabled, so that the 50 in x is measured from the pose last seen
  // at x = 0.
  view.ResetDefaultHeadPose();
  const Transformation straight = Settle(Pose(0, 0, 50));
  EXPECT_NEAR(straight.Position.X, 50.0f, 1e-3f);
  const Transformation turned = Settle(Pose(45, 0, 50));
  // Rotated about the vertical by minus the camera yaw: part of x goes to z.
  EXPECT_LT(turned.Position.X, 49.0f);
  EXPECT_GT(std::fabs(turned.Position.Z), 1.0f);
}

// The count of GetHeadPoses calls shows whether the stream was touched. After tracking is turned
// off it stays at 1 although a pose is still queued.
TEST(Features, ReadsHeadPosesOnlyWhileHeadTrackingIsOn) {
  SettableTimer timer;
  FakeStreams streams;
  Features features;
  features.Update(kDt);  // not initialised: nothing read
  EXPECT_EQ(streams.headCalls, 0);
  features.Initialize(&streams, &timer, nullptr);
  EXPECT_TRUE(features.IsInitialized());
  streams.heads.push_back(Pose(10));
  timer.Advance(kDt);
  features.Update(kDt);
  EXPECT_EQ(streams.headCalls, 1);
  ExtendedViewSettings s;
  s.HeadTracking.Enabled = false;
  features.GetExtendedView()->UpdateSettings(s);
  features.Update(kDt);
  EXPECT_EQ(streams.headCalls, 1);
  EXPECT_NE(features.GetObjectSelection(), nullptr);
}

}  // namespace
}  // namespace OvrenKavisto
