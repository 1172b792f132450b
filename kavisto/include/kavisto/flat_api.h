/* The plain exported functions of the game-facing library, for callers that
 * cannot use its interfaces. The records are C declarations of the library's
 * own types, byte for byte. Every function that needs the API object obtains
 * it on first use; when none can be obtained, functions return false, 0 or an
 * empty text and write nothing.
 *
 * Each forwards to the interface operation of its name (kavisto/interfaces.h),
 * whose comment says what its result means and how long what it hands out
 * holds; the threads are the same: call them from one thread at a time, the
 * game's. So does the order: SetApplicationName, a Track function (repeated
 * until it is true), then every frame Update and the getters, and Shutdown. */
#ifndef KAVISTO_FLAT_API_H
#define KAVISTO_FLAT_API_H

#include <stdbool.h>
#include <stdint.h>

#include "kavisto/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- enumerations ---- */

typedef uint32_t KvoStreamType;
enum {
  KVO_STREAM_PRESENCE = 0,
  KVO_STREAM_HEAD = 1,
  KVO_STREAM_GAZE_OS = 2,
  KVO_STREAM_GAZE = 3,
  KVO_STREAM_FOVEATION = 4,
  KVO_STREAM_EYE_INFO = 5,
  KVO_STREAM_HMD = 6,
  KVO_STREAM_UNFILTERED_GAZE = 7,
};

/* Bit 1 << KvoStreamType for each stream. */
typedef uint32_t KvoStreamFlags;

typedef uint32_t KvoUnitType;
enum {
  KVO_UNIT_SIGNED_NORMALIZED = 0,
  KVO_UNIT_NORMALIZED = 1,
  KVO_UNIT_MILLIMETERS = 2,
  KVO_UNIT_PIXELS = 3,
};

/* ---- settings ---- */

typedef struct KvoSettingFloat {
  float Value;
  float Default;
  float Min;
  float Max;
} KvoSettingFloat;

typedef struct KvoSettingBool {
  bool Value;
  bool Default;
  bool Min;
  bool Max;
} KvoSettingBool;

typedef struct KvoAxisSettings {
  KvoSettingFloat Limit;
  KvoSettingFloat SensitivityScaling;
  KvoSettingFloat SCurveStrengthNorm;
  KvoSettingFloat SCurveMidPointNorm;
  KvoSettingFloat DeadZoneNorm;
} KvoAxisSettings;

typedef struct KvoHeadTrackingSettings {
  KvoSettingBool Enabled;
  KvoSettingBool AutoReset;
  KvoSettingFloat RotationResponsiveness;
  KvoSettingBool RotationRollEnabled;
  KvoSettingBool PositionEnabled;
  KvoSettingBool RelativeHeadPositionEnabled;
  KvoSettingBool RotateAxisSettingsWithHead;
  KvoAxisSettings YawRightDegrees;
  KvoAxisSettings YawLeftDegrees;
  KvoAxisSettings PitchUpDegrees;
  KvoAxisSettings PitchDownDegrees;
  KvoAxisSettings RollRightDegrees;
  KvoAxisSettings RollLeftDegrees;
  KvoAxisSettings XRightMm;
  KvoAxisSettings XLeftMm;
  KvoAxisSettings YUpMm;
  KvoAxisSettings YDownMm;
  KvoAxisSettings ZBackMm;
  KvoAxisSettings ZForwardMm;
} KvoHeadTrackingSettings;

typedef struct KvoCameraBoostSettings {
  KvoSettingBool Enabled;
  KvoSettingFloat GazeDeadZone;
  KvoSettingFloat Boost;
} KvoCameraBoostSettings;

typedef struct KvoGazeHeadMixSettings {
  KvoSettingBool Enabled;
  KvoSettingFloat GazeResponsiveness;
  KvoSettingFloat GazeYawLimitDegrees;
  KvoSettingFloat GazePitchUpLimitDegrees;
  KvoSettingFloat GazePitchDownLimitDegrees; /* zero or negative */
} KvoGazeHeadMixSettings;

typedef struct KvoExtendedViewSettings {
  KvoHeadTrackingSettings HeadTracking;
  KvoCameraBoostSettings CameraBoost;
  KvoGazeHeadMixSettings GazeHeadMix;
} KvoExtendedViewSettings;

typedef struct KvoAimAtGazeFilterSettings {
  bool Enabled;
  float Radius;
} KvoAimAtGazeFilterSettings;

typedef struct KvoResponsiveFilterSettings {
  bool Enabled;
  float Responsiveness;
  float DampingRadius;
} KvoResponsiveFilterSettings;

/* ---- geometry and samples ---- */

typedef struct KvoRectangle {
  int32_t Left;
  int32_t Top;
  int32_t Right;
  int32_t Bottom;
} KvoRectangle;

typedef struct KvoDimensions {
  int32_t Width;
  int32_t Height;
} KvoDimensions;

typedef struct KvoVector2d {
  float X;
  float Y;
} KvoVector2d;

typedef struct KvoVector3d {
  float X;
  float Y;
  float Z;
} KvoVector3d;

typedef struct KvoMatrix4x4 {
  float M[16];
} KvoMatrix4x4;

/* X from -1 (left) to 1 (right) of the tracked target, Y from -1 (bottom) to 1 (top). */
typedef struct KvoGazePoint {
  int64_t TimeStampMicroSeconds;
  float X;
  float Y;
} KvoGazePoint;

typedef struct KvoRotation {
  float Yaw; /* degrees */
  float Pitch;
  float Roll;
} KvoRotation;

typedef struct KvoPosition {
  float X; /* millimetres */
  float Y;
  float Z;
} KvoPosition;

typedef struct KvoTransformation {
  KvoRotation Rotation;
  KvoPosition Position;
} KvoTransformation;

typedef struct KvoHeadPose {
  KvoRotation Rotation;
  KvoPosition Position;
  int64_t TimeStampMicroSeconds;
} KvoHeadPose;

typedef struct KvoEyeInfo {
  KvoVector3d Origin;
  KvoVector3d Direction;
  KvoVector2d Position2d;
  float Scalar;
} KvoEyeInfo;

typedef struct KvoHMDGaze {
  int64_t TimeStampMicroSeconds;
  uint32_t Validity; /* 1 left eye valid, 2 right eye valid */
  KvoEyeInfo LeftEyeInfo;
  KvoEyeInfo RightEyeInfo;
} KvoHMDGaze;

typedef struct KvoTrackerInfo {
  int32_t Type; /* 0 none, 1 desktop tracker, 2 wearable */
  KvoStreamFlags Capabilities;
  KvoRectangle DisplayRect;
  KvoDimensions DisplaySizeMm;
  const char* Url;
  const char* DeviceName;
  const char* DisplayName;
  const char* DeviceInformation[4];
  bool IsAttached;
} KvoTrackerInfo;

/* ---- object selection ---- */

typedef struct KvoRayCastHit {
  bool IsHit;
  uint64_t ObjectId;
} KvoRayCastHit;

typedef struct KvoScoredObject {
  uint64_t ObjectId;
  float Score;
} KvoScoredObject;

typedef struct KvoObjectSelectionCandidate {
  uint64_t ObjectId;
  KvoVector3d BoundsCenter;
  KvoVector3d BoundsExtents;
  KvoMatrix4x4 LocalToWorld;
  KvoMatrix4x4 WorldToLocal;
} KvoObjectSelectionCandidate;

typedef struct KvoObjectSelectionCandidates {
  const KvoObjectSelectionCandidate* Candidates;
  uint32_t Count; /* at most 30 are scored */
} KvoObjectSelectionCandidates;

typedef struct KvoGameWorldSpaceInput {
  KvoVector3d GazeOrigin;
  KvoVector3d GazeDirection;
  KvoVector3d CameraPosition;
  KvoVector3d CameraForward;
  bool IsGazeValid;
} KvoGameWorldSpaceInput;

typedef struct KvoObjectSelectionInput {
  KvoGameWorldSpaceInput WorldSpace;
  KvoRayCastHit RayCast;
  KvoObjectSelectionCandidates Candidates;
} KvoObjectSelectionInput;

/* ---- statistics and tuning ---- */

typedef struct KvoFeatureEntry {
  uint32_t Id;
  const char* Name;
  bool Enabled;
} KvoFeatureEntry;

typedef struct KvoTuningValue {
  char Name[64];
  float Min;
  float Max;
  float Value;
} KvoTuningValue;

/* ---- functions ---- */

KAVISTO_EXPORT void ConvertGazePoint(const KvoGazePoint* in, KvoGazePoint* out, KvoUnitType from, KvoUnitType to);
KAVISTO_EXPORT bool ExtendedViewIsPaused(void);
KAVISTO_EXPORT void ExtendedViewPause(bool smooth, float seconds);
KAVISTO_EXPORT void ExtendedViewUnPause(float seconds);
KAVISTO_EXPORT void GetAimAtGazeFilterGazePoint(KvoGazePoint* out, float* confidence);
KAVISTO_EXPORT void GetAimAtGazeFilterSettings(KvoAimAtGazeFilterSettings* out);
/* Needs no API object. */
KAVISTO_EXPORT void GetDefaultExtendedViewSettings(KvoExtendedViewSettings* out);
KAVISTO_EXPORT void GetExtendedViewSettings(KvoExtendedViewSettings* out);
KAVISTO_EXPORT void GetExtendedViewTransformation(KvoTransformation* out);
/* The frame getters write the address of a library-owned array, valid until
 * the next Update, and return its length. */
KAVISTO_EXPORT uint32_t GetGazePoints(const KvoGazePoint** out);
KAVISTO_EXPORT uint32_t GetHMDGaze(const KvoHMDGaze** out);
KAVISTO_EXPORT uint32_t GetHeadPoses(const KvoHeadPose** out);
KAVISTO_EXPORT bool GetLatestGazePoint(KvoGazePoint* out);
KAVISTO_EXPORT bool GetLatestHMDGaze(KvoHMDGaze* out);
KAVISTO_EXPORT bool GetLatestHeadPose(KvoHeadPose* out);
/* Reads the output array's address from *output; one entry per candidate used. */
KAVISTO_EXPORT void GetObjectsThatTheUserLooksAt(const KvoObjectSelectionInput* input, KvoScoredObject** output);
KAVISTO_EXPORT void GetResponsiveFilterGazePoint(KvoGazePoint* out);
KAVISTO_EXPORT void GetResponsiveFilterSettings(KvoResponsiveFilterSettings* out);
/* An empty text without an API object; the texts are the library's own. */
KAVISTO_EXPORT const char* GetStatisticsLiteral(int index);
KAVISTO_EXPORT bool GetTrackerInfo(KvoTrackerInfo* out);
KAVISTO_EXPORT bool GetTrackerInfoByUrl(const char* url, KvoTrackerInfo* out);
/* The texts of a tracker description hold until Shutdown; the array of
 * GetTrackerInfos until its next call, the tuning-value table while the
 * library is loaded. */
KAVISTO_EXPORT bool GetTrackerInfos(const KvoTrackerInfo** out, int* count);
KAVISTO_EXPORT int GetTuningValues(KvoTuningValue** out);
KAVISTO_EXPORT bool InitializeObjectSelection(void);
KAVISTO_EXPORT bool IsApiInitialized(void);
KAVISTO_EXPORT bool IsConnected(void);
KAVISTO_EXPORT bool IsDeviceEnabled(void);
KAVISTO_EXPORT bool IsObjectSelectionInitialized(void);
KAVISTO_EXPORT bool IsPresent(void);
KAVISTO_EXPORT bool IsStreamSupported(const KvoStreamFlags* flags);
/* Needs no API object; always the normalised curve (scale 1). */
KAVISTO_EXPORT int PlotCurvePoints(KvoVector2d* points, int count, const KvoAxisSettings* axis);
KAVISTO_EXPORT void ResetExtendedViewDefaultHeadPose(void);
KAVISTO_EXPORT void SendFeatureDisabled(uint32_t id);
KAVISTO_EXPORT void SendFeatureEnabled(uint32_t id);
KAVISTO_EXPORT void SendFeaturesState(void);
KAVISTO_EXPORT bool SendStatistics(const char* message, const char* value);
KAVISTO_EXPORT void SetAimAtGazeFilterSettings(KvoAimAtGazeFilterSettings settings);
/* Obtains the API object anew under the game's name; call it first. */
KAVISTO_EXPORT void SetApplicationName(const char* name);
KAVISTO_EXPORT void SetAutoUnsubscribe(KvoStreamType stream, float seconds);
/* The settings help functions need no API object. */
KAVISTO_EXPORT void SetCameraMaxAnglePitchDown(KvoGazeHeadMixSettings* gazeHeadMix,
                                               KvoHeadTrackingSettings* headTracking, float maxAngle);
KAVISTO_EXPORT void SetCameraMaxAnglePitchUp(KvoGazeHeadMixSettings* gazeHeadMix, KvoHeadTrackingSettings* headTracking,
                                             float maxAngle);
KAVISTO_EXPORT void SetCameraMaxAngleYaw(KvoGazeHeadMixSettings* gazeHeadMix, KvoHeadTrackingSettings* headTracking,
                                         float maxAngle);
KAVISTO_EXPORT void SetCenterStabilization(KvoHeadTrackingSettings* headTracking, float value);
KAVISTO_EXPORT void SetEyeHeadTrackingRatio(KvoGazeHeadMixSettings* gazeHeadMix, KvoHeadTrackingSettings* headTracking,
                                            float ratio);
KAVISTO_EXPORT void SetFeatureList(const KvoFeatureEntry* list, int count);
KAVISTO_EXPORT void SetHeadAllPositionAxisSettingsLimitNormalized(KvoHeadTrackingSettings* headTracking, float value);
KAVISTO_EXPORT void SetHeadAllPositionAxisSettingsSensitivity(KvoHeadTrackingSettings* headTracking, float value);
KAVISTO_EXPORT void SetHeadAllRotationAxisSettingsLimitNormalized(KvoHeadTrackingSettings* headTracking, float value);
KAVISTO_EXPORT void SetHeadAllRotationAxisSettingsSensitivity(KvoHeadTrackingSettings* headTracking, float value);
KAVISTO_EXPORT void SetResponsiveFilterSettings(const KvoResponsiveFilterSettings* settings);
/* Sets the first tuning value whose name matches exactly; no match: nothing. */
KAVISTO_EXPORT void SetTuningValue(const char* name, float value);
KAVISTO_EXPORT void Shutdown(void);
KAVISTO_EXPORT void StopTracking(void);
KAVISTO_EXPORT bool TrackHMD(void);
KAVISTO_EXPORT bool TrackRectangle(const KvoRectangle* rectangle);
KAVISTO_EXPORT bool TrackTracker(const char* url);
KAVISTO_EXPORT bool TrackWindow(void* window);
KAVISTO_EXPORT void UnsetAutoUnsubscribe(KvoStreamType stream);
KAVISTO_EXPORT void Update(void);
KAVISTO_EXPORT bool UpdateExtendedViewSettings(const KvoExtendedViewSettings* settings);
KAVISTO_EXPORT void UpdateTrackerInfos(void);

#ifdef __cplusplus
}
#endif

#endif
