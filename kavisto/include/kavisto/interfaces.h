// The exported interfaces of the game-facing API. The order of the virtual
// operations is part of the contract; no interface has a virtual destructor
// (every object lives inside the library's one API object).
#ifndef KAVISTO_INTERFACES_H
#define KAVISTO_INTERFACES_H

#include <cstdint>

#include "kavisto/export.h"
#include "kavisto/types.h"

namespace OvrenKavisto {

// Opaque platform handles; null means none.
using WindowHandle = void*;
using MonitorHandle = void*;

// Desktop pixels.
struct KAVISTO_EXPORT ScreenRect {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// Gaze units of ConvertGazePoint; each from the tracked window's bottom-left
// corner with y up, except SignedNormalized, which runs -1..1 over it.
enum class UnitType : uint32_t {
  SignedNormalized = 0,
  Normalized = 1,
  Millimeters = 2,
  Pixels = 3,
};

// ---------------------------------------------------------------------------
// Host-replaceable services

class KAVISTO_INTERFACE IOperatingSystemAPI {
 public:
  virtual int GetDisplayCount() = 0;
  virtual bool GetActiveWindowDisplayName(char* buffer, uint32_t bufferSize) = 0;
  virtual bool GetMonitorRect(MonitorHandle monitor, ScreenRect& out) = 0;
  virtual bool GetWindowClientRect(WindowHandle window, ScreenRect& out) = 0;
  virtual bool GetMonitorResolution(MonitorHandle monitor, Dimensions& out) = 0;
  virtual WindowHandle GetActiveWindow() = 0;
  // With a rectangle of positive size: the monitor nearest its top-left
  // corner; otherwise the monitor nearest the window.
  virtual MonitorHandle GetMonitor(WindowHandle window, const ScreenRect* rect) = 0;

 protected:
  ~IOperatingSystemAPI() = default;
};

class KAVISTO_INTERFACE ITimer {
 public:
  virtual void Tick() = 0;
  virtual float GetDeltaTime() = 0;
  virtual int64_t GetCurrentTicks() = 0;
  virtual int64_t GetTicksPerSecond() = 0;
  virtual ~ITimer() = default;
};

class KAVISTO_INTERFACE IHostMiddlewareService {
 public:
  virtual int GetDisplayInfo(TrackerInfo* tracker, int* status) = 0;
  virtual int SendStatistics(const char* name, const char* value, int* status) = 0;
  virtual int Reconnect(int* status) = 0;

 protected:
  ~IHostMiddlewareService() = default;
};

// ---------------------------------------------------------------------------
// Streams

class KAVISTO_INTERFACE IStreamsProvider {
 public:
  virtual uint32_t GetHeadPoses(const HeadPose** headPoses) = 0;
  virtual bool GetLatestHeadPose(HeadPose& out) = 0;
  virtual uint32_t GetGazePoints(const GazePoint** gazePoints) = 0;
  virtual bool GetLatestGazePoint(GazePoint& out) = 0;
  virtual uint32_t GetHMDGaze(const HMDGaze** hmdGaze) = 0;
  virtual bool GetLatestHMDGaze(HMDGaze& out) = 0;
  virtual bool IsPresent() = 0;
  virtual void SetAutoUnsubscribe(StreamType type, float timeoutSeconds) = 0;
  virtual void UnsetAutoUnsubscribe(StreamType type) = 0;
  virtual void ConvertGazePoint(const GazePoint& in, GazePoint& out, UnitType from,
                                UnitType to) = 0;

 protected:
  ~IStreamsProvider() = default;
};

class KAVISTO_INTERFACE IInternalStreamsProvider : public IStreamsProvider {
 public:
  virtual uint32_t GetUnfilteredGazePoints(const GazePoint** gazePoints) = 0;
  virtual bool GetLatestUnfilteredGazePoint(GazePoint& out) = 0;

 protected:
  ~IInternalStreamsProvider() = default;
};

// ---------------------------------------------------------------------------
// Tracker controller

class KAVISTO_INTERFACE ITrackerController {
 public:
  virtual bool GetTrackerInfoByUrl(const char* url, TrackerInfo& out) = 0;
  virtual bool GetTrackerInfo(TrackerInfo& out) = 0;
  virtual void UpdateTrackerInfos() = 0;
  virtual bool GetTrackerInfos(const TrackerInfo** infos, int* count) = 0;
  virtual bool TrackHMD() = 0;
  virtual bool TrackRectangle(const Rectangle& rectangle) = 0;
  virtual bool TrackWindow(WindowHandle window) = 0;
  virtual void StopTracking() = 0;
  virtual bool IsConnected() = 0;
  virtual bool IsDeviceEnabled() = 0;
  virtual bool IsStreamSupported(const StreamFlags& flags) = 0;

 protected:
  ~ITrackerController() = default;
};

class KAVISTO_INTERFACE IInternalTrackerController : public ITrackerController {
 public:
  virtual bool TrackTracker(const char* url) = 0;

 protected:
  ~IInternalTrackerController() = default;
};

// ---------------------------------------------------------------------------
// Features

class ExtendedViewSettingsMetadata;

class KAVISTO_INTERFACE IExtendedView {
 public:
  virtual Transformation GetTransformation() = 0;
  // False when at least one value had to be clamped into its range.
  virtual bool UpdateSettings(const ExtendedViewSettings& settings) = 0;
  virtual void ResetDefaultHeadPose() = 0;
  virtual void Pause(bool smooth, float seconds) = 0;
  virtual void UnPause(float seconds) = 0;
  virtual bool IsPaused() = 0;
  virtual void GetSettings(ExtendedViewSettings& out) = 0;

 protected:
  ~IExtendedView() = default;
};

class KAVISTO_INTERFACE IInternalExtendedView : public IExtendedView {
 public:
  virtual bool IsHeadPoseFilterEnabled() = 0;
  virtual void SetHeadPoseFilterEnabled(bool enabled) = 0;
  virtual float GetHeadRotationFilterStrength() = 0;
  virtual void SetHeadRotationFilterStrength(float strength) = 0;
  virtual float GetHeadPositionFilterStrength() = 0;
  virtual void SetHeadPositionFilterStrength(float strength) = 0;
  virtual const ExtendedViewSettingsMetadata* GetSettingsMetadata() = 0;

 protected:
  ~IInternalExtendedView() = default;
};

class KAVISTO_INTERFACE IObjectSelection {
 public:
  virtual bool Initialize() = 0;
  virtual bool IsInitialized() = 0;
  // Writes one entry per candidate used (at most 30).
  virtual void GetObjectsThatTheUserLooksAt(ObjectSelectionInput input, ScoredObject* output) = 0;

 protected:
  ~IObjectSelection() = default;
};

class KAVISTO_INTERFACE IFeatures {
 public:
  virtual IExtendedView* GetExtendedView() = 0;

 protected:
  ~IFeatures() = default;
};

class KAVISTO_INTERFACE IInternalFeatures : public IFeatures {
 public:
  virtual IObjectSelection* GetObjectSelection() = 0;

 protected:
  ~IInternalFeatures() = default;
};

// ---------------------------------------------------------------------------
// Filters

class KAVISTO_INTERFACE IFilters {
 public:
  virtual const ResponsiveFilterSettings& GetResponsiveFilterSettings() = 0;
  virtual void SetResponsiveFilterSettings(const ResponsiveFilterSettings& settings) = 0;
  virtual const AimAtGazeFilterSettings& GetAimAtGazeFilterSettings() = 0;
  virtual void SetAimAtGazeFilterSettings(AimAtGazeFilterSettings settings) = 0;
  virtual void GetResponsiveFilterGazePoint(GazePoint* out) = 0;
  virtual void GetAimAtGazeFilterGazePoint(GazePoint* out, float* confidence) = 0;

 protected:
  ~IFilters() = default;
};

class KAVISTO_INTERFACE IInternalFilters : public IFilters {
 public:
  virtual const BilateralFilterSettings& GetBilateralFilterSettings() = 0;
  virtual void SetBilateralFilterSettings(const BilateralFilterSettings& settings) = 0;
  virtual void GetBilateralFilterGazePoint(GazePoint* out) = 0;

 protected:
  ~IInternalFilters() = default;
};

// ---------------------------------------------------------------------------
// Statistics

// One entry of the game's feature list.
struct KAVISTO_EXPORT FeatureEntry {
  uint32_t Id = 0;
  const char* Name = nullptr;
  bool Enabled = false;
};

// Indexes into the statistics literal table.
enum StatisticsLiteral : int {
  StatisticsLiteralEnabled = 0,
  StatisticsLiteralDisabled = 1,
  StatisticsLiteralChangedToEnabled = 2,
  StatisticsLiteralChangedToDisabled = 3,
  StatisticsLiteralStarted = 4,
  StatisticsLiteralStopped = 5,
  StatisticsLiteralSeparator = 6,
  StatisticsLiteralFirstFeature = 7,   // "AutoPause"
  StatisticsLiteralLastFeature = 33,   // "CenterAtGaze"
  StatisticsLiteralDisplayCount = 34,
  StatisticsLiteralEyetrackerInfo = 35,
  StatisticsLiteralDisplayWhereTheGameRuns = 36,
  StatisticsLiteralCount = 37,
};

class KAVISTO_INTERFACE IStatistics {
 public:
  virtual void SetFeatureList(const FeatureEntry* list, int count) = 0;
  virtual const char* GetStatisticsLiteral(int index) = 0;
  virtual void SendFeatureEnabled(uint32_t id) = 0;
  virtual void SendFeatureDisabled(uint32_t id) = 0;
  virtual void SendFeaturesState() = 0;
  virtual void DisableStatistics() = 0;
  virtual void EnableStatistics() = 0;

 protected:
  ~IStatistics() = default;
};

class KAVISTO_INTERFACE IInternalStatistics : public IStatistics {
 public:
  virtual bool SendStatistics(const char* message, const char* value) = 0;

 protected:
  ~IInternalStatistics() = default;
};

// ---------------------------------------------------------------------------
// The API object

class KAVISTO_INTERFACE IOvrenKavistoApi {
 public:
  virtual ITrackerController* GetTrackerController() = 0;
  virtual IStreamsProvider* GetStreamsProvider() = 0;
  virtual IFeatures* GetFeatures() = 0;
  virtual IStatistics* GetStatistics() = 0;
  virtual IFilters* GetFilters() = 0;
  virtual bool IsInitialized() = 0;
  virtual void Update() = 0;
  virtual void Shutdown() = 0;

 protected:
  ~IOvrenKavistoApi() = default;
};

class KAVISTO_INTERFACE IInternalOvrenKavistoApi : public IOvrenKavistoApi {
 public:
  // Writes the address of the tuning-value table; returns the count in use.
  virtual int GetTuningValues(TuningValue** values) = 0;

 protected:
  ~IInternalOvrenKavistoApi() = default;
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_INTERFACES_H
