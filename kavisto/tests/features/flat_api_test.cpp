// The plain functions in a program that links the library statically: its own
// shared file is not beside the program, so no API object can be obtained.
#include <cstring>

#include <gtest/gtest.h>

#include "kavisto/axis_curve.h"
#include "kavisto/flat_api.h"
#include "kavisto/flat_api_loader.h"
#include "kavisto/types.h"

namespace OvrenKavisto {
namespace {

TEST(FlatApi, DefaultExtendedViewSettingsNeedNoApi) {
  KvoExtendedViewSettings out;
  // Filling the record with a nonzero pattern exposes any checked field that the call leaves
  // unwritten.
  std::memset(&out, 0xa5, sizeof out);
  GetDefaultExtendedViewSettings(&out);
  EXPECT_EQ(out.HeadTracking.PitchDownDegrees.Limit.Value, -90.0f);
  EXPECT_EQ(out.HeadTracking.PitchDownDegrees.Limit.Default, -90.0f);
  // Downward angles are negative, so Min is the far end of the axis and Max, 0, is the centre.
  // Code that takes Max for the largest deflection gets this side wrong.
  EXPECT_EQ(out.HeadTracking.PitchDownDegrees.Limit.Min, -90.0f);
  EXPECT_EQ(out.HeadTracking.PitchDownDegrees.Limit.Max, 0.0f);
  EXPECT_EQ(out.CameraBoost.Boost.Value, 1.5f);
  EXPECT_EQ(out.CameraBoost.GazeDeadZone.Max, 0.75f);
  EXPECT_TRUE(out.HeadTracking.Enabled.Value);
  EXPECT_FALSE(out.HeadTracking.PositionEnabled.Value);
  EXPECT_TRUE(out.HeadTracking.Enabled.Max);
  EXPECT_EQ(out.GazeHeadMix.GazeYawLimitDegrees.Max, 180.0f);
  EXPECT_EQ(out.HeadTracking.YawRightDegrees.SensitivityScaling.Value, 2.0f);
  GetDefaultExtendedViewSettings(nullptr);
}

TEST(FlatApi, PlotCurvePointsIsAlwaysNormalised) {
  KvoExtendedViewSettings s;
  GetDefaultExtendedViewSettings(&s);
  KvoAxisSettings axis = s.HeadTracking.YawRightDegrees;  // limit 180
  axis.SCurveStrengthNorm.Value = 1.0f;
  KvoVector2d points[5];
  // Five points from 0 to 1 lie 0.25 apart. At full S-curve strength the expected height at 0.25
  // is its cube, 0.015625. The last point is (1, 1) although the axis limit is 180, because limits
  // do not scale the plot.
  ASSERT_EQ(PlotCurvePoints(points, 5, &axis), 5);
  EXPECT_EQ(points[4].X, 1.0f);
  EXPECT_EQ(points[4].Y, 1.0f);
  EXPECT_FLOAT_EQ(points[1].X, 0.25f);
  EXPECT_FLOAT_EQ(points[1].Y, 0.015625f);
  EXPECT_EQ(PlotCurvePoints(points, 5, nullptr), 0);
  EXPECT_EQ(PlotCurvePoints(nullptr, 5, &axis), 0);
}

TEST(FlatApi, HelpFunctionsWorkOnTheCallersRecords) {
  KvoExtendedViewSettings s;
  GetDefaultExtendedViewSettings(&s);
  // The factor applies to each axis's own full range and keeps its sign: 180 becomes 90, -180
  // becomes -90, and roll left ends at -45. Position axes such as XRightMm keep their limit.
  SetHeadAllRotationAxisSettingsLimitNormalized(&s.HeadTracking, 0.5f);
  EXPECT_FLOAT_EQ(s.HeadTracking.YawRightDegrees.Limit.Value, 90.0f);
  EXPECT_FLOAT_EQ(s.HeadTracking.YawLeftDegrees.Limit.Value, -90.0f);
  EXPECT_FLOAT_EQ(s.HeadTracking.RollLeftDegrees.Limit.Value, -45.0f);
  EXPECT_EQ(s.HeadTracking.XRightMm.Limit.Value, 300.0f);
  SetHeadAllPositionAxisSettingsLimitNormalized(&s.HeadTracking, 1.0f);
  EXPECT_EQ(s.HeadTracking.ZForwardMm.Limit.Value, -500.0f);
  // Position and rotation sensitivities are set separately, so yaw must still hold its default of
  // 2 after this call.
  SetHeadAllPositionAxisSettingsSensitivity(&s.HeadTracking, 3.0f);
  EXPECT_EQ(s.HeadTracking.YDownMm.SensitivityScaling.Value, 3.0f);
  EXPECT_EQ(s.HeadTracking.YawRightDegrees.SensitivityScaling.Value, 2.0f);
  SetHeadAllRotationAxisSettingsSensitivity(&s.HeadTracking, 4.0f);
  EXPECT_EQ(s.HeadTracking.PitchUpDegrees.SensitivityScaling.Value, 4.0f);
  // The argument is a strength and not the dead zone itself: full strength gives a dead zone of
  // only 0.05.
  SetCenterStabilization(&s.HeadTracking, 1.0f);
  EXPECT_FLOAT_EQ(s.HeadTracking.PitchUpDegrees.DeadZoneNorm.Value, 0.05f);
  // A ratio of 0 turns the gaze part off, yet its yaw limit still holds a usable 90 for a later
  // change.
  SetEyeHeadTrackingRatio(&s.GazeHeadMix, &s.HeadTracking, 0.0f);
  EXPECT_FALSE(s.GazeHeadMix.Enabled.Value);
  EXPECT_FLOAT_EQ(s.GazeHeadMix.GazeYawLimitDegrees.Value, 90.0f);
  SetCameraMaxAngleYaw(&s.GazeHeadMix, &s.HeadTracking, 60.0f);
  EXPECT_FLOAT_EQ(s.GazeHeadMix.GazeYawLimitDegrees.Value, 60.0f);
  // The new maximum is shared out in the proportion the two limits had. Head 30 and gaze 30 are
  // equal parts, so 80 gives the head 40.
  s.HeadTracking.PitchUpDegrees.Limit.Value = 30.0f;
  s.GazeHeadMix.GazePitchUpLimitDegrees.Value = 30.0f;
  SetCameraMaxAnglePitchUp(&s.GazeHeadMix, &s.HeadTracking, 80.0f);
  EXPECT_FLOAT_EQ(s.HeadTracking.PitchUpDegrees.Limit.Value, 40.0f);
  // Unequal parts on the negative side: -30 and -10 stand 3 to 1, so -80 splits into -60 for the
  // head and -20 for the gaze.
  s.HeadTracking.PitchDownDegrees.Limit.Value = -30.0f;
  s.GazeHeadMix.GazePitchDownLimitDegrees.Value = -10.0f;
  SetCameraMaxAnglePitchDown(&s.GazeHeadMix, &s.HeadTracking, -80.0f);
  EXPECT_FLOAT_EQ(s.HeadTracking.PitchDownDegrees.Limit.Value, -60.0f);
  EXPECT_FLOAT_EQ(s.GazeHeadMix.GazePitchDownLimitDegrees.Value, -20.0f);
  // null records are ignored
  SetCenterStabilization(nullptr, 1.0f);
  SetCameraMaxAngleYaw(nullptr, &s.HeadTracking, 1.0f);
  SetHeadAllPositionAxisSettingsSensitivity(nullptr, 1.0f);
}

TEST(FlatApi, WithoutAnApiForwardersReturnNothing) {
  EXPECT_EQ(GetCachedApi(), nullptr);
  EXPECT_FALSE(IsApiInitialized());
  EXPECT_FALSE(IsConnected());
  EXPECT_FALSE(ExtendedViewIsPaused());
  EXPECT_FALSE(InitializeObjectSelection());
  EXPECT_FALSE(TrackHMD());
  EXPECT_FALSE(SendStatistics("a", "b"));
  EXPECT_STREQ(GetStatisticsLiteral(5), "");
  // The test object's address serves as a recognisable non-null value. It is only compared and
  // never read through.
  const KvoGazePoint* points = reinterpret_cast<const KvoGazePoint*>(this);
  EXPECT_EQ(GetGazePoints(&points), 0u);
  EXPECT_EQ(points, reinterpret_cast<const KvoGazePoint*>(this));  // not written
  KvoTuningValue* values = nullptr;
  EXPECT_EQ(GetTuningValues(&values), 0);
  // The time stamp 7 is a marker that the refused call must not overwrite.
  KvoGazePoint latest{7, 1, 2};
  EXPECT_FALSE(GetLatestGazePoint(&latest));
  EXPECT_EQ(latest.TimeStampMicroSeconds, 7);
  KvoHeadPose pose;
  std::memset(&pose, 0, sizeof pose);
  pose.TimeStampMicroSeconds = 42;
  EXPECT_FALSE(GetLatestHeadPose(&pose));
  EXPECT_EQ(pose.TimeStampMicroSeconds, 42);
  KvoTransformation t;
  std::memset(&t, 0x5a, sizeof t);
  GetExtendedViewTransformation(&t);
  // Without an API object the record stays untouched, while with a running one the call does write
  // it.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&t)[0], 0x5a);
  // Stream flags are a bit mask indexed by the stream's number, so the enumerator has to be
  // shifted and not passed as it is.
  KvoStreamFlags flags = 1u << KVO_STREAM_GAZE;
  EXPECT_FALSE(IsStreamSupported(&flags));
  KvoExtendedViewSettings s;
  // Defaults lie within their ranges, so the false below can only come from the absent API object
  // and not from clamping.
  GetDefaultExtendedViewSettings(&s);
  EXPECT_FALSE(UpdateExtendedViewSettings(&s));
  // void forwarders and null out pointers are harmless
  Update();
  Shutdown();
  SetTuningValue("x", 1.0f);
  ExtendedViewPause(true, 1.0f);
  GetObjectsThatTheUserLooksAt(nullptr, nullptr);
  ConvertGazePoint(nullptr, nullptr, KVO_UNIT_SIGNED_NORMALIZED, KVO_UNIT_PIXELS);
  EXPECT_FALSE(GetTrackerInfos(nullptr, nullptr));
  EXPECT_FALSE(TrackTracker(nullptr));
  // Giving a name must neither fail nor bring an API object into being.
  SetApplicationName("A game");
  EXPECT_EQ(GetCachedApi(), nullptr);
}

TEST(FlatApi, LoaderDropsAModuleWithoutGetApi) {
  CApiLoader loader;
  EXPECT_FALSE(loader.Load("/nonexistent/ovren_kavisto.dll"));
  // After a failed Load there is no module to search, and Resolve must answer false instead of
  // looking anything up.
  EXPECT_FALSE(loader.Resolve());
  // Any library without GetApi: the loader lets go of it again.
#ifdef _WIN32
  ASSERT_TRUE(loader.Load("kernel32.dll"));
#else
  // Load accepts whatever the system can load; it is Resolve that looks for GetApi.
  ASSERT_TRUE(loader.Load("libm.so.6"));
#endif
  EXPECT_FALSE(loader.Resolve());
  // A failed Resolve also clears the handle, so the loader does not keep a module it cannot use.
  EXPECT_EQ(loader.module, nullptr);
}

}  // namespace
}  // namespace OvrenKavisto
