/* A C game over the plain functions of the real library: loads it by path,
 * sees nothing of it but its C header, checks what needs no API object,
 * names itself, tracks a 1920x1080 rectangle and runs frames until one hands
 * out gaze points, then shuts the API down. Exits 0 when all went well and
 * gaze came within four seconds, 1 when no gaze came, 2 to 4 when the
 * library or a function is missing, 5 when a check failed. */
#include <stdio.h>
#include <string.h>

#include "kavisto/flat_api.h"
#include "platform/clock.h"
#include "platform/module.h"

#define FIND(name) __typeof__(&name) p_##name = (__typeof__(&name))platform_module_symbol(library, #name)

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform_module_t* library = platform_module_load(argv[1]);
  if (!library) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 3;
  }
  FIND(SetApplicationName);
  FIND(TrackRectangle);
  FIND(Update);
  FIND(GetGazePoints);
  FIND(IsConnected);
  FIND(Shutdown);
  FIND(GetDefaultExtendedViewSettings);
  FIND(PlotCurvePoints);
  FIND(SetEyeHeadTrackingRatio);
  if (!p_SetApplicationName || !p_TrackRectangle || !p_Update || !p_GetGazePoints || !p_IsConnected || !p_Shutdown ||
      !p_GetDefaultExtendedViewSettings || !p_PlotCurvePoints || !p_SetEyeHeadTrackingRatio ||
      !platform_module_symbol(library, "GetApi")) {
    return 4;
  }

  /* Records laid out by a C compiler, filled by the library without an API
   * object. */
  KvoExtendedViewSettings settings;
  memset(&settings, 0, sizeof settings);
  p_GetDefaultExtendedViewSettings(&settings);
  CHECK(settings.HeadTracking.YawRightDegrees.Limit.Value == 180.0f);
  CHECK(settings.HeadTracking.YawLeftDegrees.Limit.Min == -180.0f);
  CHECK(settings.HeadTracking.PitchDownDegrees.Limit.Value == -90.0f);
  CHECK(settings.CameraBoost.Boost.Value == 1.5f);
  CHECK(settings.CameraBoost.Enabled.Value);
  CHECK(!settings.GazeHeadMix.Enabled.Value);
  CHECK(settings.HeadTracking.RotationResponsiveness.Max == 1.0f);

  KvoVector2d points[10];
  KvoAxisSettings axis = settings.HeadTracking.YawRightDegrees;
  axis.DeadZoneNorm.Value = 0.2f;
  axis.SCurveStrengthNorm.Value = 1.0f;
  CHECK(p_PlotCurvePoints(points, 10, &axis) == 10);
  CHECK(points[1].X > 0.199f && points[1].X < 0.201f && points[1].Y == 0.0f);
  CHECK(points[9].X == 1.0f && points[9].Y == 1.0f);
  CHECK(p_PlotCurvePoints(points, 1, &axis) == 0);

  p_SetEyeHeadTrackingRatio(&settings.GazeHeadMix, &settings.HeadTracking, 0.5f);
  CHECK(settings.GazeHeadMix.Enabled.Value);
  CHECK(settings.GazeHeadMix.GazeYawLimitDegrees.Value == 90.0f);
  CHECK(settings.HeadTracking.YawLeftDegrees.Limit.Value == -90.0f);
  p_SetApplicationName("A C game");
  KvoRectangle screen = {0, 0, 1920, 1080};
  p_TrackRectangle(&screen);
  int seen = 0;
  for (int i = 0; i < 1000 && !seen; ++i) {
    p_Update();
    const KvoGazePoint* points = NULL;
    seen = p_GetGazePoints(&points) > 0 && points != NULL && p_IsConnected();
    platform_sleep_ms(4); /* the game's frame pace */
  }
  p_Shutdown();
  if (!seen) return 1;
  return failures ? 5 : 0;
}
