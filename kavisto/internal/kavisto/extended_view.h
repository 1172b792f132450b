// Extended view: head movement, and optionally gaze, turned into a camera
// transformation that the game adds to its camera every frame.
#pragma once

#include <cstdint>

#include "kavisto/camera_boost.h"
#include "kavisto/head_pose_filter.h"
#include "kavisto/head_position_calibration.h"
#include "kavisto/interfaces.h"
#include "kavisto/settings_metadata.h"
#include "kavisto/types.h"

namespace OvrenKavisto {

class TrackedTarget;

// Besides its by-value filter, calibration and boost state, the class holds raw timer and target
// pointers, so both objects must outlive it. It keeps state from frame to frame, so Update must
// see the frames in order.
class ExtendedViewFeature : public IInternalExtendedView {
 public:
  ExtendedViewFeature();
  virtual ~ExtendedViewFeature();
  ExtendedViewFeature(const ExtendedViewFeature&) = delete;
  ExtendedViewFeature& operator=(const ExtendedViewFeature&) = delete;

  // IExtendedView
  Transformation GetTransformation() override;
  bool UpdateSettings(const ExtendedViewSettings& settings) override;
  void ResetDefaultHeadPose() override;
  void Pause(bool smooth, float seconds) override;
  void UnPause(float seconds) override;
  bool IsPaused() override;
  void GetSettings(ExtendedViewSettings& out) override;

  // IInternalExtendedView
  bool IsHeadPoseFilterEnabled() override;
  void SetHeadPoseFilterEnabled(bool enabled) override;
  float GetHeadRotationFilterStrength() override;
  void SetHeadRotationFilterStrength(float strength) override;
  float GetHeadPositionFilterStrength() override;
  void SetHeadPositionFilterStrength(float strength) override;
  const ExtendedViewSettingsMetadata* GetSettingsMetadata() override;

  void Initialize(ITimer* timer, TrackedTarget* target);
  bool IsInitialized() const { return initialized; }
  // Reads the stored settings on each call and looks at neither initialized nor the pause flags.
  bool IsHeadTrackingEnabled() const { return settings.HeadTracking.Enabled.Value; }

  // One frame: the frame's samples (either array may be null with a count of 0).
  void Update(const GazePoint* gazePoints, int gazeCount, const HeadPose* headPoses, int headCount, float dt);

  float GetHeadFactor() const { return headFactor; }
  float GetGazeFactor() const { return gazeFactor; }

 private:
  // Being const, it cannot write headFactor or gazeFactor itself; the caller has to store the
  // returned factor.
  float FadeFactor(float factor, int64_t lastTicks, float dt, int64_t timeoutUs, int64_t fadeUs) const;
  void SmoothHeadPose(const HeadTrackingSettings& s);

  ExtendedViewSettings settings;
  ExtendedViewSettingsMetadata settingsMetadata;
  bool initialized;
  ITimer* timer;
  TrackedTarget* trackedTarget;
  float frameFactor;
  HeadPose latestHeadPose;
  // Kept beside the pose, whereas latestGazePoint carries the ticks of its frame in its own time
  // stamp.
  int64_t lastHeadPoseTicks;
  // Its time stamp holds the timer ticks of the frame that brought it.
  GazePoint latestGazePoint;
  bool headPoseFilterEnabled;
  // Embeds three histories of 200 entries each, which makes the whole feature too bulky to place
  // casually on a stack.
  HeadPoseFilter headPoseFilter;
  HeadPose smoothedHeadPose;
  GazePoint smoothedGazePoint;
  Vector2d gazeOffset;
  // Its ApplyTo changes the pose passed in, so copy a pose first if the uncorrected value is still
  // needed.
  HeadPositionCalibration calibration;
  HeadPose currentHeadPose;
  CameraBoost cameraBoost;
  float headFactor;
  float gazeFactor;
  Vector3d positionState;
  Vector3d rotationState;
  Vector3d gazeState;
  bool paused;
  bool pausing;
  float pauseElapsed;
  float unpauseElapsed;
  Transformation pausedTransformation;
  Transformation outputTransformation;
  float referenceFrameRate;
  // Head and gaze have separate timeout and fade spans, in the microseconds that FadeFactor takes;
  // transitionSeconds below is in seconds, so the two must not be mixed.
  int64_t headTimeoutUs;
  int64_t headFadeUs;
  int64_t gazeTimeoutUs;
  int64_t gazeFadeUs;
  float transitionSeconds;
};

}  // namespace OvrenKavisto
