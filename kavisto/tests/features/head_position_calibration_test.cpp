/*
 * Holds a head pose for a number of frames and checks the centre that HeadPositionCalibration
 * derives from it. The calibration has two stages: a measurement, which starts only after
 * MarkTransformationRequested and blends into a default position, and then a slow drift toward the
 * head that stays within a fixed offset from that default. SetDefault skips the first stage, so
 * the drift cases begin with it. Positions are in millimetres and angles in degrees, and the
 * centre's rotation carries yaw in its X component.
 */
#include <gtest/gtest.h>

#include "kavisto/head_position_calibration.h"

namespace OvrenKavisto {
namespace {

constexpr float kDt = 1.0f / 60.0f;

HeadPositionCalibrationSettings Settings(bool autoReset) {
  HeadPositionCalibrationSettings s;
  s.enabled = autoReset;
  s.centreGazeRadius = 0.35f;
  s.centreRotationLimit = 10.0f;
  // This is in centimetres, unlike the poses: 5 lets the centre drift 50 mm from the default.
  // positionSpeed below is in millimetres per second.
  s.maxPositionOffset = 5.0f;
  s.maxRotationOffset = 15.0f;
  s.centredWeight = 1.0f;
  s.positionSpeed = 0.1f;
  s.rotationSpeed = 0.57f;
  return s;
}

HeadPose Pose(float x, float y, float z, float yaw = 0) {
  HeadPose p;
  // Each pose carries the same stamp, so the time that passes in these cases comes from dt alone.
  p.TimeStampMicroSeconds = 1000;
  p.Position = Position{x, y, z};
  p.Rotation = Rotation{yaw, 0, 0};
  return p;
}

// Runs frames of one pose; returns the centre after them.
Vector3d Hold(HeadPositionCalibration& c, const HeadPose& pose, int frames, float dt = kDt, bool autoReset = true) {
  // No gaze points are passed, so the calibration has to work from the head pose alone.
  for (int i = 0; i < frames; ++i) c.Update(Settings(autoReset), nullptr, 0, &pose, 1, dt);
  return c.CentrePosition();
}

TEST(HeadPositionCalibration, WaitsForTheTransformationThenSettlesOnTheMean) {
  HeadPositionCalibration c;
  const HeadPose pose = Pose(10, 120, 600);
  Hold(c, pose, 120);  // never requested: nothing is measured
  EXPECT_TRUE(c.IsInitialCalibrationPending());
  EXPECT_EQ(c.CentrePosition().Y, 120.0f);
  EXPECT_EQ(c.CentrePosition().Z, 600.0f);
  c.MarkTransformationRequested();
  // 59 frames are just short of the one second of measuring. The 70 that follow bring the total to
  // about 2.15 s, which also covers the blend.
  Vector3d centre = Hold(c, pose, 59);
  EXPECT_TRUE(c.IsInitialCalibrationPending());
  EXPECT_EQ(centre.Z, 600.0f);
  centre = Hold(c, pose, 70);
  EXPECT_FALSE(c.IsInitialCalibrationPending());
  EXPECT_NEAR(centre.Y, 120.0f, 1e-3f);
  EXPECT_NEAR(centre.Z, 600.0f, 1e-3f);
  // The head's sideways 10 mm is not taken into the measured centre, unlike its height and
  // distance.
  EXPECT_NEAR(centre.X, 0.0f, 0.02f);  // only the slow drift has begun to move it
  EXPECT_NEAR(c.DefaultPosition().Z, 600.0f, 1e-3f);
}

TEST(HeadPositionCalibration, ImplausibleDistanceFallsBackToTheTypicalSeat) {
  HeadPositionCalibration c;
  c.MarkTransformationRequested();
  // 1200 mm is rejected as a viewing distance. Height is then replaced together with distance, so
  // Y becomes 150 although 100 was measured.
  const Vector3d centre = Hold(c, Pose(0, 100, 1200), 130);
  EXPECT_FALSE(c.IsInitialCalibrationPending());
  EXPECT_NEAR(c.DefaultPosition().Z, 650.0f, 1e-3f);
  EXPECT_NEAR(c.DefaultPosition().Y, 150.0f, 1e-3f);
  EXPECT_NEAR(centre.Z, 650.0f, 0.05f);  // then drifting toward the head at 0.1 mm/s
}

TEST(HeadPositionCalibration, OneLongFrameDoesNotOvershootTheBlend) {
  HeadPositionCalibration c;
  c.MarkTransformationRequested();
  const HeadPose pose = Pose(0, 120, 600);
  Hold(c, pose, 61);  // just past the measuring second
  ASSERT_TRUE(c.IsInitialCalibrationPending());
  // A 3-second hitch lands far beyond the blend; the centre must stop at the
  // measured mean, not be thrown past it.
  const HeadPose moved = Pose(0, 300, 900);
  c.Update(Settings(true), nullptr, 0, &moved, 1, 3.0f);
  EXPECT_FALSE(c.IsInitialCalibrationPending());
  EXPECT_NEAR(c.CentrePosition().Z, 600.0f, 1e-2f);
  EXPECT_NEAR(c.CentrePosition().Y, 120.0f, 1e-2f);
}

TEST(HeadPositionCalibration, UnsteadyHeadRestartsTheMeasurement) {
  HeadPositionCalibration c;
  c.MarkTransformationRequested();
  // First half second far away and moving, then steady: only the steady part counts.
  for (int i = 0; i < 30; ++i) Hold(c, Pose(0, 0, (i % 2) ? 900.0f : 300.0f), 1);
  // The alternating distances average 600, so a measurement that kept them would miss 500 by far
  // more than the 1 mm allowed. 100 steady frames, about 1.67 s, are enough to measure afresh and
  // blend.
  const Vector3d centre = Hold(c, Pose(0, 80, 500), 100);
  EXPECT_FALSE(c.IsInitialCalibrationPending());
  EXPECT_NEAR(centre.Z, 500.0f, 1.0f);
  EXPECT_NEAR(centre.Y, 80.0f, 1.0f);
}

TEST(HeadPositionCalibration, SetDefaultEndsTheInitialCalibration) {
  HeadPositionCalibration c;
  c.SetDefault(Pose(5, 6, 700, 4));
  EXPECT_FALSE(c.IsInitialCalibrationPending());
  EXPECT_EQ(c.CentrePosition().X, 5.0f);
  EXPECT_EQ(c.CentreRotation().X, 4.0f);
  HeadPose p = Pose(5, 6, 710, 10);
  // ApplyTo changes the pose in place by subtracting the centre: 710 - 700 = 10 and 10 - 4 = 6.
  c.ApplyTo(p);
  EXPECT_EQ(p.Position.Z, 10.0f);
  EXPECT_EQ(p.Rotation.Yaw, 6.0f);
}

TEST(HeadPositionCalibration, DriftIsSlowAndBounded) {
  HeadPositionCalibration c;
  c.SetDefault(Pose(0, 0, 600));
  Hold(c, Pose(100, 0, 600, 40), 600);                    // 10 s
  EXPECT_NEAR(c.CentrePosition().X, 1.0f, 1e-3f);         // 0.1 mm/s
  EXPECT_NEAR(c.CentreRotation().X, 5.7f, 1e-2f);         // 0.57 deg/s
  // 60 s at 0.57 degrees would add 34.2 to the 5.7 already reached, so the limit of 15 must stop
  // it.
  Hold(c, Pose(100, 0, 600, 40), 60 * 60, 1.0f / 60.0f);  // one more minute
  EXPECT_NEAR(c.CentreRotation().X, 15.0f, 1e-3f);        // held within 15 degrees
  // With no new pose the centre keeps drifting toward the last one. It stands near 7 mm, and 1000
  // s at 0.1 mm/s would carry it to the head at 100, so the bound of 50 takes effect.
  c.Update(Settings(true), nullptr, 0, nullptr, 0, 1000.0f);
  EXPECT_NEAR(c.CentrePosition().X, 50.0f, 1e-3f);  // and 50 mm
  EXPECT_NEAR(c.CentreRotation().X, 15.0f, 1e-3f);
}

TEST(HeadPositionCalibration, WithoutAutoResetTheCentreHolds) {
  HeadPositionCalibration c;
  c.SetDefault(Pose(0, 0, 600));
  Hold(c, Pose(100, 0, 600, 40), 600, kDt, false);
  EXPECT_EQ(c.CentrePosition().X, 0.0f);
  EXPECT_EQ(c.CentreRotation().X, 0.0f);
}

TEST(MovingStatistics2d, MeanAndDeviation) {
  MovingStatistics2d s(30);
  s.Add(Vector2d(10, 0));
  s.Add(Vector2d(20, 0));
  // A length of 30 fades the older sample to 29/30, which puts the mean near 15.08, slightly
  // toward the newer value.
  const float w = 29.0f / 30.0f;
  EXPECT_NEAR(s.Mean().X, (10 * w + 20) / (w + 1), 1e-4f);
  EXPECT_GT(s.Deviation().X, 4.0f);
  s.Clear();
  // An emptied statistic must give 0 and not the result of dividing by a zero weight.
  EXPECT_EQ(s.Mean().X, 0.0f);
  s.Add(Vector2d(3, 4));
  EXPECT_EQ(s.Mean().X, 3.0f);
  // One sample has no spread; a tiny negative variance under the root would give NaN and fail
  // here.
  EXPECT_NEAR(s.Deviation().Y, 0.0f, 1e-3f);
}

}  // namespace
}  // namespace OvrenKavisto
