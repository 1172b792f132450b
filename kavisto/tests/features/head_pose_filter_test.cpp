/*
 * Feeds hand-made head poses to HeadPoseFilter, one Update per frame, and compares GetOutput with
 * values worked out by hand. Time enters in two ways that must advance together: the stamps in
 * microseconds and the frame time in seconds. After the first pose the output runs one sample
 * behind the input, so many expected values belong to the pose before the last. Strengths of zero
 * switch the averaging off, which lets the delay and the glide between poses be checked by
 * themselves.
 */
#include <gtest/gtest.h>

#include "kavisto/head_pose_filter.h"

namespace OvrenKavisto {
namespace {

HeadPose Pose(int64_t us, float x, float y, float z, float yaw = 0, float pitch = 0, float roll = 0) {
  HeadPose p;
  p.TimeStampMicroSeconds = us;
  p.Position = Position{x, y, z};
  p.Rotation = Rotation{yaw, pitch, roll};
  return p;
}

constexpr int64_t kStart = 10000000;  // 10 s, well past the empty ring's zero stamps
// One frame at 60 Hz in whole microseconds; it has to match kDt, or stamps and frame time would
// drift apart.
constexpr int64_t kIntervalUs = 16667;
constexpr float kDt = 1.0f / 60.0f;

TEST(HeadPoseFilter, FirstPoseIsTheOutputAtOnce) {
  HeadPoseFilter f;
  const HeadPose p = Pose(kStart, 10, 20, 600, 5, 6, 7);
  // There is no earlier pose to replay, so the usual delay of one sample does not apply.
  f.Update(kDt, &p, 1);
  EXPECT_EQ(f.GetOutput().Position.Z, 600.0f);
  EXPECT_EQ(f.GetOutput().Rotation.Roll, 7.0f);
  EXPECT_EQ(f.GetOutput().TimeStampMicroSeconds, kStart);
}

TEST(HeadPoseFilter, ConstantPoseStaysExact) {
  HeadPoseFilter f;
  for (int i = 0; i < 100; ++i) {
    const HeadPose p = Pose(kStart + i * kIntervalUs, 12.5f, -40.25f, 612.75f, 3.5f, -2.25f, 1.0f);
    f.Update(kDt, &p, 1);
    const HeadPose& o = f.GetOutput();
    // Compared exactly on purpose: a weighted mean of equal values must not gather rounding error,
    // or a still head would creep.
    ASSERT_EQ(o.Position.X, 12.5f) << i;
    ASSERT_EQ(o.Position.Y, -40.25f) << i;
    ASSERT_EQ(o.Position.Z, 612.75f) << i;
    ASSERT_EQ(o.Rotation.Yaw, 3.5f) << i;
    ASSERT_EQ(o.Rotation.Pitch, -2.25f) << i;
  }
}

TEST(HeadPoseFilter, LargePositionStepPassesWholeOneSampleLate) {
  HeadPoseFilter f;
  int i = 0;
  for (; i < 30; ++i) {
    const HeadPose p = Pose(kStart + i * kIntervalUs, 0, 0, 600);
    f.Update(kDt, &p, 1);
  }
  const HeadPose step = Pose(kStart + i++ * kIntervalUs, 50, 0, 600);
  f.Update(kDt, &step, 1);
  EXPECT_EQ(f.GetOutput().Position.X, 0.0f);  // replayed one sample late
  const HeadPose again = Pose(kStart + i++ * kIntervalUs, 50, 0, 600);
  f.Update(kDt, &again, 1);
  // samples 35 mm or more away weigh nothing: the mean jumped with the step
  EXPECT_EQ(f.GetOutput().Position.X, 50.0f);
}

TEST(HeadPoseFilter, SmallJitterIsAveraged) {
  HeadPoseFilter f;
  float maxOut = 0.0f;
  for (int i = 0; i < 60; ++i) {
    const HeadPose p = Pose(kStart + i * kIntervalUs, (i % 2) ? 2.0f : -2.0f, 0, 600);
    f.Update(kDt, &p, 1);
    // The first 31 frames are left out while the history fills up. After that the swing of 2 mm
    // either way must shrink to less than a quarter.
    if (i > 30) maxOut = std::max(maxOut, std::fabs(f.GetOutput().Position.X));
  }
  EXPECT_LT(maxOut, 0.5f);
}

TEST(HeadPoseFilter, GlidesOverTheMeanIntervalWithoutNewPoses) {
  HeadPoseFilter f;
  f.SetPositionStrength(0.0f);
  f.SetRotationStrength(0.0f);
  // Poses every other frame: the mean interval becomes two frames.
  int64_t t = kStart;
  for (int i = 0; i < 40; ++i) {
    const HeadPose p = Pose(t, 0, 0, 600);
    f.Update(kDt, &p, 1);
    // A frame without a new pose passes null and 0; it still moves the output along by kDt.
    f.Update(kDt, nullptr, 0);
    t += 2 * kIntervalUs;
  }
  const HeadPose moved = Pose(t, 10, 0, 600);
  f.Update(kDt, &moved, 1);
  // The glide starts at the old position in the frame the pose arrives, then covers 10 mm in two
  // frames: 0, 5, 10.
  EXPECT_EQ(f.GetOutput().Position.X, 0.0f);
  f.Update(kDt, nullptr, 0);
  EXPECT_NEAR(f.GetOutput().Position.X, 5.0f, 0.01f);  // half of the 2-frame interval
  f.Update(kDt, nullptr, 0);
  EXPECT_NEAR(f.GetOutput().Position.X, 10.0f, 1e-4f);
  f.Update(kDt, nullptr, 0);
  EXPECT_NEAR(f.GetOutput().Position.X, 10.0f, 1e-4f);  // and holds
}

TEST(HeadPoseFilter, ZeroStrengthsPassTheRawSample) {
  HeadPoseFilter f;
  f.SetPositionStrength(0.0f);
  f.SetRotationStrength(0.0f);
  for (int i = 0; i < 10; ++i) {
    const HeadPose p = Pose(kStart + i * kIntervalUs, static_cast<float>(i), 0, 600, static_cast<float>(-i));
    f.Update(kDt, &p, 1);
  }
  // one sample late, unfiltered
  EXPECT_EQ(f.GetOutput().Position.X, 8.0f);
  EXPECT_EQ(f.GetOutput().Rotation.Yaw, -8.0f);
}

TEST(HeadPoseFilter, StrengthMapping) {
  HeadPoseFilter f;
  EXPECT_EQ(f.GetPositionStrength(), 0.5f);
  f.SetPositionStrength(1.0f);
  f.SetRotationStrength(0.25f);
  EXPECT_EQ(f.GetPositionStrength(), 1.0f);
  EXPECT_EQ(f.GetRotationStrength(), 0.25f);
}

TEST(HeadPoseFilter, EarlierStampedPoseVisitsNoOlderEntry) {
  HeadPoseFilter f;
  f.SetPositionStrength(0.5f);
  for (int i = 0; i < 20; ++i) {
    const HeadPose p = Pose(kStart + i * kIntervalUs, 0, 0, 600);
    f.Update(kDt, &p, 1);
  }
  // 3 mm away (inside the distance window) but stamped before its predecessor
  const HeadPose back = Pose(kStart, 3, 0, 600);
  // This stamp lies 20 intervals before the one the next regular pose would carry, so every stored
  // pose is newer than it.
  f.Update(kDt, &back, 1);
  const HeadPose next = Pose(kStart + 1, 3, 0, 600);
  f.Update(kDt, &next, 1);
  // The second pose brings the first one to the output. Exactly 3 means that none of the older
  // entries at 0 was mixed in, although they are near enough to count.
  EXPECT_EQ(f.GetOutput().Position.X, 3.0f);
}

TEST(ExponentialAverage, Mean) {
  ExponentialAverage a(20);
  a.Add(2.0f);
  EXPECT_EQ(a.Mean(), 2.0f);
  a.Add(4.0f);
  // A length of 20 makes older samples fade by 1 - 1/20 = 0.95 per step: (1.9 + 4) / 1.95 is about
  // 3.026.
  EXPECT_NEAR(a.Mean(), (2.0f * 0.95f + 4.0f) / 1.95f, 1e-6f);
}

}  // namespace
}  // namespace OvrenKavisto
