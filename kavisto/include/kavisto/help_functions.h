// Bulk adjustments of the head-tracking and gaze-head-mix settings for a
// game's options menu. They write values only and never clamp them; they
// touch only the records given and need no API object.
#pragma once

#include "kavisto/export.h"
#include "kavisto/types.h"

namespace OvrenKavisto {

namespace HeadTrackingHelpFunctions {

// Sets one member of the chosen axes' AxisSettings. Normalised values run over
// the member's range, toward its negative end on negative axes.
KAVISTO_EXPORT void SetHeadMultiAxisSettingsValues(HeadTrackingSettings& settings, AxisFlags axes,
                                                   AxisDirectionFlags directions, Setting<float> AxisSettings::*member,
                                                   float value, bool normalized);

// 0 gives straight rotation curves; 1 flattens them around the centre.
KAVISTO_EXPORT void SetCenterStabilization(HeadTrackingSettings& settings, float value);

}  // namespace HeadTrackingHelpFunctions

namespace GazeHeadMixHelpFunctions {

// Splits each total camera angle between gaze (1 - ratio) and head (ratio).
KAVISTO_EXPORT void SetEyeHeadTrackingRatio(GazeHeadMixSettings& gazeHeadMix, HeadTrackingSettings& headTracking,
                                            float ratio);

// Change a total camera angle, keeping the head's share of it.
KAVISTO_EXPORT void SetCameraMaxAngleYaw(GazeHeadMixSettings& gazeHeadMix, HeadTrackingSettings& headTracking,
                                         float maxAngle);
KAVISTO_EXPORT void SetCameraMaxAnglePitchUp(GazeHeadMixSettings& gazeHeadMix, HeadTrackingSettings& headTracking,
                                             float maxAngle);
KAVISTO_EXPORT void SetCameraMaxAnglePitchDown(GazeHeadMixSettings& gazeHeadMix, HeadTrackingSettings& headTracking,
                                               float maxAngle);

}  // namespace GazeHeadMixHelpFunctions

}  // namespace OvrenKavisto
