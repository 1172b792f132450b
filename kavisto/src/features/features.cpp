/*
 * Passes the gaze points and head poses of each frame from the streams provider to the extended
 * view, once Initialize has supplied both.
 */
#include "kavisto/features.h"

namespace OvrenKavisto {

Features::Features()
    : timer(nullptr), streamsProvider(nullptr), extendedView(), objectSelection(), initialized(false) {}

void Features::Initialize(IStreamsProvider* streams, ITimer* frameTimer, TrackedTarget* target) {
  streamsProvider = streams;
  timer = frameTimer;
  extendedView.Initialize(frameTimer, target);
  objectSelection.BindTimer(frameTimer);
  initialized = true;
}

void Features::Update(float dt) {
  if (!initialized || !streamsProvider) return;
  const GazePoint* gaze = nullptr;
  const int gazeCount = static_cast<int>(streamsProvider->GetGazePoints(&gaze));
  const HeadPose* heads = nullptr;
  int headCount = 0;
  // With head tracking off the count stays 0, and the extended view fades its last pose out after
  // the timeout.
  if (extendedView.IsHeadTrackingEnabled()) headCount = static_cast<int>(streamsProvider->GetHeadPoses(&heads));
  extendedView.Update(gaze, gazeCount, heads, headCount, dt);
}

}  // namespace OvrenKavisto
