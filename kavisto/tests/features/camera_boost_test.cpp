/*
 * Checks the extra camera rotation added when the head turns toward the point the eyes rest on.
 * The fixture drives one CameraBoost frame by frame at 60 Hz: Hold lets the smoothed gaze and the
 * fixation settle at a fixed head yaw, then Turn supplies a single frame with a new yaw. The order
 * matters, since the boost grows from the change in yaw between frames and depends on the fixation
 * reached before it.
 */
#include <gtest/gtest.h>

#include "core/tracked_target.h"
#include "fakes.h"
#include "kavisto/camera_boost.h"

namespace OvrenKavisto {
namespace {

constexpr float kDt = 1.0f / 60.0f;

class CameraBoostTest : public ::testing::Test {
 protected:
  // The target learns its window rectangle from the fake system in Update, so SetOsApi has to come
  // first.
  void SetUp() override {
    ASSERT_TRUE(target.SetOsApi(&os));
    ASSERT_TRUE(target.Update());
  }

  // Frames of a steady gaze with the head held at yaw.
  void Hold(Vector2d gaze, float yaw, int frames = 120) {
    for (int i = 0; i < frames; ++i) boost.Update(settings, &target, gaze, Vector3d{yaw, 0, 0}, kDt);
  }

  void Turn(Vector2d gaze, float yaw) { boost.Update(settings, &target, gaze, Vector3d{yaw, 0, 0}, kDt); }

  testing_fakes::FakeOs os{1920, 1080};
  TrackedTarget target;
  CameraBoostSettings settings;
  CameraBoost boost;
};

TEST_F(CameraBoostTest, GazeAtTheEdgeBoostsATurnTowardIt) {
  Hold(Vector2d(1, 0), 0);
  ASSERT_NEAR(boost.GetFixationGaze().X, 1.0f, 1e-3f);
  Turn(Vector2d(1, 0), 2);
  // A turn of 2 degrees with the gaze at the edge earns 1.5 times itself, 3 degrees.
  EXPECT_NEAR(boost.GetBoost().X, 2.0f * 1.5f, 0.01f);
  EXPECT_NEAR(boost.GetBoost().Y, 0.0f, 1e-4f);
  EXPECT_EQ(boost.GetBoost().Z, 0.0f);
}

TEST_F(CameraBoostTest, NoBoostInsideTheDeadZone) {
  Hold(Vector2d(0.3f, 0), 0);
  for (int i = 1; i <= 10; ++i) Turn(Vector2d(0.3f, 0), static_cast<float>(i));
  EXPECT_EQ(boost.GetBoost().X, 0.0f);
}

TEST_F(CameraBoostTest, TurningAwayFromTheGazeAddsNothing) {
  Hold(Vector2d(1, 0), 0);
  Turn(Vector2d(1, 0), -2);
  EXPECT_EQ(boost.GetBoost().X, 0.0f);
}

TEST_F(CameraBoostTest, ReturningTowardTheCentreShrinksInProportion) {
  Hold(Vector2d(1, 0), 0);
  for (int i = 1; i <= 10; ++i) Turn(Vector2d(1, 0), 2.0f * i);
  const float grown = boost.GetBoost().X;
  ASSERT_GT(grown, 20.0f);
  // Yaw 20 back to 10 is half the way to the centre, so half the boost goes, and at yaw 0 nothing
  // is left.
  Turn(Vector2d(1, 0), 10);
  EXPECT_NEAR(boost.GetBoost().X, grown / 2.0f, 1e-3f);
  Turn(Vector2d(1, 0), 0);
  EXPECT_EQ(boost.GetBoost().X, 0.0f);
}

TEST_F(CameraBoostTest, ARapidGlanceDoesNotMoveTheFixation) {
  Hold(Vector2d(0, 0), 0);
  Turn(Vector2d(1, 0), 0);  // the smoothed gaze jumps by 0.375 in one frame
  EXPECT_EQ(boost.GetFixationGaze().X, 0.0f);
  // Once the gaze stays there for two seconds the fixation follows, so the glance was delayed, not
  // lost.
  Hold(Vector2d(1, 0), 0);
  EXPECT_NEAR(boost.GetFixationGaze().X, 1.0f, 1e-3f);
}

TEST_F(CameraBoostTest, DisablingClearsTheBoostOnTheNextFrame) {
  Hold(Vector2d(1, 0), 0);
  Turn(Vector2d(1, 0), 4);
  ASSERT_GT(boost.GetBoost().X, 0.0f);
  settings.Enabled = false;
  // The head keeps turning toward the gaze, which would have added boost had the setting stayed
  // on.
  Turn(Vector2d(1, 0), 6);
  EXPECT_EQ(boost.GetBoost().X, 0.0f);
}

TEST(CameraBoost, WithoutATargetUsesSixteenByNine) {
  CameraBoostSettings settings;
  CameraBoost a;
  for (int i = 0; i < 120; ++i) a.Update(settings, nullptr, Vector2d(1, 0), Vector3d{0, 0, 0}, kDt);
  a.Update(settings, nullptr, Vector2d(1, 0), Vector3d{2, 0, 0}, kDt);
  EXPECT_NEAR(a.GetBoost().X, 3.0f, 0.01f);
}

}  // namespace
}  // namespace OvrenKavisto
