/*
 * Runs three gaze filters on queued samples and checks their output numerically: a fixation filter
 * with a confidence value, a responsive filter that damps small steps, and a bilateral average
 * over recent samples. A test first calls Bind, which attaches the fake streams, the timer and
 * optionally a 16:9 target, then sets the filter settings. Each Frame replaces the queued samples
 * and runs one Update, after which the getters are read. The first two filters read the ordinary
 * gaze stream, the bilateral one the unfiltered stream.
 */
#include <gtest/gtest.h>

#include "core/tracked_target.h"
#include "fakes.h"
#include "kavisto/filters.h"

namespace OvrenKavisto {
namespace {

using testing_fakes::FakeOs;
using testing_fakes::FakeStreams;
using testing_fakes::SettableTimer;

GazePoint Gaze(int64_t us, float x, float y) {
  GazePoint g;
  g.TimeStampMicroSeconds = us;
  g.X = x;
  g.Y = y;
  return g;
}

class FiltersTest : public ::testing::Test {
 protected:
  // Only the frame time is set and the tick count stays put. The ages in the bilateral tests come
  // from the sample timestamps.
  void SetUp() override { timer.delta = 1.0f / 60.0f; }

  // Without a target the aspect is 1.
  void Bind(bool sixteenByNine) {
    if (sixteenByNine) {
      ASSERT_TRUE(target.SetOsApi(&os));
      ASSERT_TRUE(target.Update());
    }
    filters.Initialize(&streams, &timer, sixteenByNine ? &target : nullptr);
  }

  // Clearing first means a sample is seen by exactly one Update, and an omitted list leaves its
  // stream empty for that frame.
  void Frame(std::initializer_list<GazePoint> gaze, std::initializer_list<GazePoint> unfiltered = {}) {
    streams.NextFrame();
    streams.gaze.assign(gaze);
    streams.unfiltered.assign(unfiltered);
    filters.Update();
  }

  GazePoint Aim(float* confidence) {
    GazePoint out;
    filters.GetAimAtGazeFilterGazePoint(&out, confidence);
    return out;
  }

  SettableTimer timer;
  FakeStreams streams;
  FakeOs os{1920, 1080};
  TrackedTarget target;
  Filters filters;
};

TEST_F(FiltersTest, NothingBeforeInitialize) {
  AimAtGazeFilterSettings aim;
  aim.Enabled = true;
  filters.SetAimAtGazeFilterSettings(aim);
  Frame({Gaze(1, 0.5f, 0.5f)});
  // Starts at -1 so that the 0 checked below must have been written by the getter.
  float confidence = -1;
  EXPECT_EQ(Aim(&confidence).X, 0.0f);
  EXPECT_EQ(confidence, 0.0f);
}

// The confidence is the number of samples in the fixation divided by 64. The samples alternate
// between 0 and 0.05, within the radius of 0.1, so their mean tends to 0.025 and the timestamp
// remains that of the first sample.
TEST_F(FiltersTest, AimAtGazeConfidenceGrowsOverAFixationAndAJumpRestarts) {
  Bind(false);
  AimAtGazeFilterSettings aim;
  aim.Enabled = true;
  aim.Radius = 0.1f;
  filters.SetAimAtGazeFilterSettings(aim);
  float confidence = 0;
  for (int i = 0; i < 64; ++i) {
    Frame({Gaze(1000 + i, (i % 2) ? 0.05f : 0.0f, 0.0f)});
    ASSERT_EQ(Aim(&confidence).TimeStampMicroSeconds, 1000) << i;
    ASSERT_FLOAT_EQ(confidence, (i + 1) / 64.0f) << i;
  }
  EXPECT_EQ(confidence, 1.0f);
  EXPECT_NEAR(Aim(&confidence).X, 0.025f, 0.002f);
  // 0.25 lies about 0.225 from the mean, beyond the radius. The new sample starts a fixation of
  // its own with its own timestamp and a confidence of 1/64.
  Frame({Gaze(5000, 0.25f, 0.0f)});
  const GazePoint restarted = Aim(&confidence);
  EXPECT_EQ(restarted.X, 0.25f);
  EXPECT_EQ(restarted.TimeStampMicroSeconds, 5000);
  EXPECT_EQ(confidence, 1.0f / 64.0f);
}

TEST_F(FiltersTest, AimAtGazeRadiusSeesHorizontalStepsInTheTargetsAspect) {
  Bind(true);
  AimAtGazeFilterSettings aim;
  aim.Enabled = true;
  aim.Radius = 0.1f;
  filters.SetAimAtGazeFilterSettings(aim);
  float confidence = 0;
  // Two samples in one frame both count, which is why the next frame reaches 3/64.
  Frame({Gaze(1, 0.0f, 0.0f), Gaze(2, 0.0f, 0.0f)});
  Frame({Gaze(3, 0.0f, 0.06f)});  // vertical 0.06: inside the radius
  Aim(&confidence);
  EXPECT_EQ(confidence, 3.0f / 64.0f);
  // Reusing the current aim's Y makes the step purely horizontal. In 16:9 it counts as 0.06 * 16 /
  // 9 = 0.107, over the radius of 0.1, while the same step vertically stayed inside.
  Frame({Gaze(4, 0.06f, Aim(&confidence).Y)});  // horizontal 0.06 counts as 0.107
  const GazePoint p = Aim(&confidence);
  EXPECT_EQ(confidence, 1.0f / 64.0f);
  EXPECT_EQ(p.X, 0.06f);
}

TEST_F(FiltersTest, ResponsiveFilterDampsSmallStepsAndPassesLargeOnes) {
  Bind(false);
  ResponsiveFilterSettings r;
  r.Enabled = true;
  r.Responsiveness = 0.5f;
  r.DampingRadius = 0.1f;
  filters.SetResponsiveFilterSettings(r);
  // Responsiveness 0.5 gives the factor 0.5^2.5 = sqrt(2)/8 = 0.1767767. A
  // step of 0.05, half the damping radius, is damped by 0.5^5 = 1/32:
  // 0.05 / 32 * 0.1767767 = 0.000276214.
  GazePoint out;
  Frame({Gaze(10, 0.05f, 0.0f)});
  filters.GetResponsiveFilterGazePoint(&out);
  EXPECT_NEAR(out.X, 0.000276214f, 1e-9f);
  EXPECT_EQ(out.Y, 0.0f);
  EXPECT_EQ(out.TimeStampMicroSeconds, 10);

  // The step is measured from the filter's last output, which the first part has moved, so a new
  // instance is needed to start from the origin again.
  Filters fresh;
  fresh.Initialize(&streams, &timer, nullptr);
  fresh.SetResponsiveFilterSettings(r);
  // Two frames' time would double the step, but the frame share clamps to 1;
  // a step beyond the radius is not damped: 0.2 * 0.1767767 = 0.0353553.
  timer.delta = 1.0f / 30.0f;
  streams.NextFrame();
  streams.gaze.push_back(Gaze(20, 0.2f, 0.0f));
  fresh.Update();
  fresh.GetResponsiveFilterGazePoint(&out);
  EXPECT_NEAR(out.X, 0.0353553f, 1e-7f);
}

// A radius of 0 would be a division by zero when a step is compared with it. Such a setting has to
// mean no damping at all, not a NaN.
TEST_F(FiltersTest, ZeroDampingRadiusPassesTheStepTimesTheFactor) {
  Bind(false);
  ResponsiveFilterSettings r;
  r.Enabled = true;
  r.DampingRadius = 0.0f;
  // Set through the record as a game would, then back: the factor follows.
  filters.SetResponsiveFilterSettings(r);
  EXPECT_EQ(filters.GetResponsiveFilterSettings().DampingRadius, 0.0f);
  Frame({Gaze(1, 0.4f, -0.2f)});
  GazePoint out;
  filters.GetResponsiveFilterGazePoint(&out);
  // Undamped, the step times the default factor 0.5^2.5 = 0.1767767.
  EXPECT_NEAR(out.X, 0.0707107f, 1e-7f);
  EXPECT_NEAR(out.Y, -0.0353553f, 1e-7f);
}

TEST_F(FiltersTest, BilateralAveragesNearbyRecentSamples) {
  Bind(false);
  // 0.02 signed units is 5 mm on a 500 mm wide display: inside DistanceMin.
  Frame({}, {Gaze(1000000, 0.0f, 0.0f), Gaze(1010000, 0.02f, 0.0f)});
  GazePoint out;
  filters.GetBilateralFilterGazePoint(&out);
  // Both samples are near in space and time and get nearly equal weight, so the result is their
  // mean, stamped with the newer time.
  EXPECT_NEAR(out.X, 0.01f, 1e-4f);
  EXPECT_EQ(out.TimeStampMicroSeconds, 1010000);
}

TEST_F(FiltersTest, BilateralIgnoresFarAndOldSamples) {
  Bind(false);
  // 0.12 signed units is 30 mm away: weight 0.
  Frame({}, {Gaze(1000000, 0.0f, 0.0f), Gaze(1010000, 0.12f, 0.0f)});
  GazePoint out;
  filters.GetBilateralFilterGazePoint(&out);
  EXPECT_NEAR(out.X, 0.12f, 1e-5f);
  // 700 ms later and close by: older than AgeMax, weight 0.
  Frame({}, {Gaze(1710000, 0.125f, 0.0f)});
  filters.GetBilateralFilterGazePoint(&out);
  EXPECT_NEAR(out.X, 0.125f, 1e-5f);
  // Recomputed every frame, also without new samples.
  Frame({});
  filters.GetBilateralFilterGazePoint(&out);
  EXPECT_NEAR(out.X, 0.125f, 1e-5f);
}

TEST_F(FiltersTest, BilateralWithAnEmptyAgeWindowIsTheNewestSample) {
  Bind(false);
  BilateralFilterSettings b;
  // Equal bounds leave no span over which a weight could fall off. The samples are 10 ms and a few
  // millimetres apart, close enough to be averaged under the default settings, yet here the newest
  // one is returned exactly.
  b.AgeMin = 300000.0f;
  b.AgeMax = 300000.0f;
  filters.SetBilateralFilterSettings(b);
  EXPECT_EQ(filters.GetBilateralFilterSettings().AgeMax, 300000.0f);
  Frame({}, {Gaze(1000000, 0.0f, 0.0f), Gaze(1010000, 0.02f, 0.01f)});
  GazePoint out;
  filters.GetBilateralFilterGazePoint(&out);
  EXPECT_EQ(out.X, 0.02f);
  EXPECT_EQ(out.Y, 0.01f);
  EXPECT_EQ(out.TimeStampMicroSeconds, 1010000);
}

TEST_F(FiltersTest, RingWrapsAfterFiveHundredSamples) {
  Bind(false);
  // 600 samples pass through 500 places, so the first 100 are overwritten. The values are all
  // alike; it is the timestamp of sample 599 that shows the newest entry is still found after the
  // wrap.
  for (int i = 0; i < 600; ++i) Frame({}, {Gaze(1000000 + i * 1000, 0.5f, 0.5f)});
  GazePoint out;
  filters.GetBilateralFilterGazePoint(&out);
  EXPECT_NEAR(out.X, 0.5f, 1e-5f);
  EXPECT_EQ(out.TimeStampMicroSeconds, 1000000 + 599 * 1000);
}

}  // namespace
}  // namespace OvrenKavisto
