/* A C game: loads the library by path and calls the plain functions it
 * looks up, seeing nothing of the library but its C header. The tracker access
 * layer in this library refuses to initialise, so no API object exists. */
#include <stdio.h>
#include <string.h>

#include "kavisto/flat_api.h"
#include "platform/module.h"

/* Counts failed checks and missing exports alike; main returns 1 as soon as it is not zero. */
static int failures = 0;

/* A failed check is counted and the run goes on, so one run can report several. The do/while
   wrapper makes the macro a single statement, which keeps it usable after an if without braces. */
#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

/* Takes the pointer type from the header's own declaration. __typeof__ does not evaluate the name,
   so the program needs no link to the library, and #name gives the string to look up. */
#define FIND(name) __typeof__(&name) p_##name = (__typeof__(&name))find(library, #name)

static void* find(platform_module_t* library, const char* name) {
  void* f = platform_module_symbol(library, name);
  if (!f) {
    fprintf(stderr, "missing export %s\n", name);
    ++failures;
  }
  return f;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : KAVISTO_TEST_LIBRARY;
  platform_module_t* library = platform_module_load(path);
  if (!library) {
    fprintf(stderr, "cannot load %s\n", path);
    return 1;
  }
  FIND(GetDefaultExtendedViewSettings);
  FIND(PlotCurvePoints);
  FIND(SetEyeHeadTrackingRatio);
  FIND(IsApiInitialized);
  FIND(IsConnected);
  FIND(ExtendedViewIsPaused);
  FIND(GetGazePoints);
  FIND(GetLatestHeadPose);
  FIND(GetTuningValues);
  FIND(UpdateExtendedViewSettings);
  FIND(GetStatisticsLiteral);
  FIND(Update);
  FIND(SetApplicationName);
  /* The API object's own entry point is there; only the layer below refuses. */
  CHECK(platform_module_symbol(library, "GetApi") != NULL);
  /* A missing export leaves its p_ pointer null, so the run must end here, before the first call
     through one. */
  if (failures) return 1;

  /* Needs no API object. */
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
  /* Even spacing would put points[1] at 1/9. It is expected at 0.2 instead, the edge of the dead
     zone, where the curve is still 0. */
  CHECK(points[1].X > 0.199f && points[1].X < 0.201f && points[1].Y == 0.0f);
  CHECK(points[9].X == 1.0f && points[9].Y == 1.0f);
  /* A single point cannot span the curve from 0 to 1, so nothing is plotted. */
  CHECK(p_PlotCurvePoints(points, 1, &axis) == 0);

  /* A ratio of 0.5 halves the 180 degree yaw limit: 90 goes to the gaze and the head keeps 90,
     with the left side's negative sign preserved. */
  p_SetEyeHeadTrackingRatio(&settings.GazeHeadMix, &settings.HeadTracking, 0.5f);
  CHECK(settings.GazeHeadMix.Enabled.Value);
  CHECK(settings.GazeHeadMix.GazeYawLimitDegrees.Value == 90.0f);
  CHECK(settings.HeadTracking.YawLeftDegrees.Limit.Value == -90.0f);

  /* No API object can be obtained: false, 0 or nothing. */
  CHECK(!p_IsApiInitialized());
  CHECK(!p_IsConnected());
  CHECK(!p_ExtendedViewIsPaused());
  const KvoGazePoint* gaze = NULL;
  CHECK(p_GetGazePoints(&gaze) == 0 && gaze == NULL);
  KvoHeadPose pose;
  memset(&pose, 0, sizeof pose);
  /* 42 is a marker: a refused call must leave the caller's record as it was. */
  pose.TimeStampMicroSeconds = 42;
  CHECK(!p_GetLatestHeadPose(&pose) && pose.TimeStampMicroSeconds == 42);
  KvoTuningValue* values = NULL;
  CHECK(p_GetTuningValues(&values) == 0);
  CHECK(!p_UpdateExtendedViewSettings(&settings));
  /* The result must be a readable string even without an API object, because strcmp cannot take
     null. */
  CHECK(strcmp(p_GetStatisticsLiteral(5), "") == 0);
  p_Update();
  p_SetApplicationName("A C game");
  CHECK(!p_IsApiInitialized());

  platform_module_unload(library);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
