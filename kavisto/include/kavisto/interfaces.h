// The exported interfaces of the game-facing API. The order of the virtual
// operations is part of the contract; no interface has a virtual destructor
// (every object lives inside the library's one API object).
//
// Threads: the operations run on the thread that calls them and take no
// lock, so they, GetApi and the plain functions of flat_api.h are called from
// one thread at a time, in practice the game's own: the one that owns its
// window, since the built-in operating-system API asks for the calling
// thread's active window. Tracker data arrives on threads of the library's
// own, which call nothing of the game's except a host's middleware service.
//
// Lifetimes: every interface pointer points into the library's one static
// API object, is the same for every call and stays valid while the library
// is loaded, after Shutdown too (IOvrenKavistoApi says what calls do then).
// What the getters hand out by pointer belongs to the library; each says
// how long it holds.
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

// A host's replacement (GetApiInternal) is called on the thread that calls
// the API: in Update, in the Track calls and for the usage statistics.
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

// The frame clock: ticked by Update, on the game's thread.
class KAVISTO_INTERFACE ITimer {
 public:
  virtual void Tick() = 0;
  virtual float GetDeltaTime() = 0;
  virtual int64_t GetCurrentTicks() = 0;
  virtual int64_t GetTicksPerSecond() = 0;
  virtual ~ITimer() = default;
};

// A host's own connection to the services process (GetApiInternal), in
// place of the library's. Called from the library's own threads, never the
// game's: the device finder's (display information) and the device
// threads' (statistics, reconnection); the host must accept that.
class KAVISTO_INTERFACE IHostMiddlewareService {
 public:
  // tracker and its texts hold only during the call; the host writes the
  // display's size and points DisplayName at the display's adapter name.
  virtual int GetDisplayInfo(TrackerInfo* tracker, int* status) = 0;
  virtual int SendStatistics(const char* name, const char* value, int* status) = 0;
  virtual int Reconnect(int* status) = 0;

 protected:
  ~IHostMiddlewareService() = default;
};

// ---------------------------------------------------------------------------
// Streams

// The samples of the tracker in use, frame by frame. Gaze points are in
// SignedNormalized units over the tracked window or rectangle.
//
// A stream is subscribed by the first call of one of its getters (Update
// itself reads gaze, and head poses while extended view's head tracking is
// on), so its samples begin to arrive some frames later; a stream that no
// getter asked for in 5 s is unsubscribed again, except gaze and unfiltered
// gaze, which stay (SetAutoUnsubscribe and UnsetAutoUnsubscribe change
// that).
//
// The frame getters write the address of an array of the library's own
// holding the samples that arrived since the previous frame, at most 64, and
// return how many (0, the address still written, when none arrived; 0 and
// nothing written while the library is not up). Every call in a frame gives
// the same array; the next Update, or the stream's first getter after it,
// fills it anew: read it before the next Update, and copy what is kept
// longer. The GetLatest getters copy the newest sample of the frame, and are
// false and leave out as it was when none arrived in this frame.
class KAVISTO_INTERFACE IStreamsProvider {
 public:
  virtual uint32_t GetHeadPoses(const HeadPose** headPoses) = 0;
  virtual bool GetLatestHeadPose(HeadPose& out) = 0;
  virtual uint32_t GetGazePoints(const GazePoint** gazePoints) = 0;
  virtual bool GetLatestGazePoint(GazePoint& out) = 0;
  virtual uint32_t GetHMDGaze(const HMDGaze** hmdGaze) = 0;
  virtual bool GetLatestHMDGaze(HMDGaze& out) = 0;
  // False from a report of the user away until one of the user present;
  // true before any report, also without a tracker; false while the
  // library is not up.
  virtual bool IsPresent() = 0;
  virtual void SetAutoUnsubscribe(StreamType type, float timeoutSeconds) = 0;
  virtual void UnsetAutoUnsubscribe(StreamType type) = 0;
  virtual void ConvertGazePoint(const GazePoint& in, GazePoint& out, UnitType from, UnitType to) = 0;

 protected:
  ~IStreamsProvider() = default;
};

// The object behind IStreamsProvider also implements this: static_cast.
class KAVISTO_INTERFACE IInternalStreamsProvider : public IStreamsProvider {
 public:
  // Gaze without the smoothing of the gaze stream, as a frame getter and a
  // GetLatest getter.
  virtual uint32_t GetUnfilteredGazePoints(const GazePoint** gazePoints) = 0;
  virtual bool GetLatestUnfilteredGazePoint(GazePoint& out) = 0;

 protected:
  ~IInternalStreamsProvider() = default;
};

// ---------------------------------------------------------------------------
// Tracker controller

// Which tracker the game uses. The game says what it shows: its window
// (TrackWindow, which Update follows from monitor to monitor once a second),
// a rectangle of the desktop in pixels (TrackRectangle), a head-mounted
// display (TrackHMD, which Update searches for every frame until one is
// connected) or a tracker by URL (IInternalTrackerController::TrackTracker).
// Rectangle and URL modes choose their tracker once, in the call; while no
// tracker is connected the library scans for trackers about every 10 s, so a
// game repeats such a call (once a frame will do) until it returns true, and
// then stops: a call that finds the tracker already in use is false too.
//
// A window or rectangle finds the tracker whose monitor it overlaps most; a
// tracker is on a monitor only when the services process said which (see
// the README). A Track call is true when it handed a tracker to the device
// thread, which then connects: IsConnected says when, and samples follow.
// It is false when the library is not up (GetApi failed, or Shutdown came
// without an Update since); for an unusable argument (a null window or URL,
// a URL of 256 characters or more, a rectangle with a negative value or with
// right <= left or bottom <= top); when no tracker found so far suits it; when
// it finds the tracker already in use (TrackHMD is true then); or when the
// device thread does not take the tracker (it may still be stopping after
// StopTracking: call again).
//
// The texts of a TrackerInfo point into the library's records of the
// trackers found and hold until Shutdown, which empties them.
class KAVISTO_INTERFACE ITrackerController {
 public:
  // False for a URL no tracker found so far has.
  virtual bool GetTrackerInfoByUrl(const char* url, TrackerInfo& out) = 0;
  // The tracker in use; with none, a record of Type None named "NULL Device".
  virtual bool GetTrackerInfo(TrackerInfo& out) = 0;
  // Starts one scan for trackers unless one is running.
  virtual void UpdateTrackerInfos() = 0;
  // Writes the address of an array of the library's own describing up to 7
  // trackers found, which the next call fills anew; false while a scan of
  // UpdateTrackerInfos runs or the periodic scan is being stopped (the array
  // is still written), and while the library is not up.
  virtual bool GetTrackerInfos(const TrackerInfo** infos, int* count) = 0;
  virtual bool TrackHMD() = 0;
  virtual bool TrackRectangle(const Rectangle& rectangle) = 0;
  virtual bool TrackWindow(WindowHandle window) = 0;
  virtual void StopTracking() = 0;
  // The device thread runs on a tracker (not the "NULL Device").
  virtual bool IsConnected() = 0;
  virtual bool IsDeviceEnabled() = 0;
  virtual bool IsStreamSupported(const StreamFlags& flags) = 0;

 protected:
  ~ITrackerController() = default;
};

// The object behind ITrackerController also implements this: static_cast.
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
  // The camera transformation that the last Update computed, by value.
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
  // Points into extended view's own settings; held while the library is
  // loaded.
  virtual const ExtendedViewSettingsMetadata* GetSettingsMetadata() = 0;

 protected:
  ~IInternalExtendedView() = default;
};

// Reached through IInternalFeatures::GetObjectSelection.
class KAVISTO_INTERFACE IObjectSelection {
 public:
  // Loads the gaze-to-object library ovren_selvo (libovren_selvo.so here),
  // looked for beside this library first, and makes a fresh context; false
  // without it.
  virtual bool Initialize() = 0;
  virtual bool IsInitialized() = 0;
  // Writes one entry per candidate used (at most 30) into output, which has
  // room for them; writes nothing before Initialize or when the
  // gaze-to-object library fails. The candidates are read during the call
  // only.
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

// The object behind IFeatures also implements this: static_cast.
class KAVISTO_INTERFACE IInternalFeatures : public IFeatures {
 public:
  virtual IObjectSelection* GetObjectSelection() = 0;

 protected:
  ~IInternalFeatures() = default;
};

// ---------------------------------------------------------------------------
// Filters

// Gaze filters for aiming, in SignedNormalized units. They run in Update
// once GetFilters has been called, over that frame's gaze; the settings
// getters return references to the library's own records, held while it is
// loaded and changed only by the setters.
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

// The object behind IFilters also implements this: static_cast.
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
  StatisticsLiteralFirstFeature = 7,  // "AutoPause"
  StatisticsLiteralLastFeature = 33,  // "CenterAtGaze"
  StatisticsLiteralDisplayCount = 34,
  StatisticsLiteralEyetrackerInfo = 35,
  StatisticsLiteralDisplayWhereTheGameRuns = 36,
  StatisticsLiteralCount = 37,
};

// Usage statistics, handed by a library thread to the services process.
// Every text is copied in the call; pairs that cannot leave at once wait in
// a queue of 32 (the oldest is lost) and leave one per Update.
class KAVISTO_INTERFACE IStatistics {
 public:
  // Keeps up to 64 entries; a count below 1 keeps the previous list.
  virtual void SetFeatureList(const FeatureEntry* list, int count) = 0;
  // A text of the library's own, held while it is loaded; "" outside the
  // table.
  virtual const char* GetStatisticsLiteral(int index) = 0;
  virtual void SendFeatureEnabled(uint32_t id) = 0;
  virtual void SendFeatureDisabled(uint32_t id) = 0;
  virtual void SendFeaturesState() = 0;
  virtual void DisableStatistics() = 0;
  virtual void EnableStatistics() = 0;

 protected:
  ~IStatistics() = default;
};

// The object behind IStatistics also implements this: static_cast.
class KAVISTO_INTERFACE IInternalStatistics : public IStatistics {
 public:
  // Any (message, value) pair, each cut at 255 characters; false only
  // while the library is not up or for a null text.
  virtual bool SendStatistics(const char* message, const char* value) = 0;

 protected:
  ~IInternalStatistics() = default;
};

// ---------------------------------------------------------------------------
// The API object

// The order of a game: GetApi, a Track call (ITrackerController), then every
// frame Update and the getters, and at the end Shutdown.
class KAVISTO_INTERFACE IOvrenKavistoApi {
 public:
  // Each getter also brings up the part it returns when that is not up yet.
  virtual ITrackerController* GetTrackerController() = 0;
  virtual IStreamsProvider* GetStreamsProvider() = 0;
  virtual IFeatures* GetFeatures() = 0;
  virtual IStatistics* GetStatistics() = 0;
  // The filters run in Update only once this has been called.
  virtual IFilters* GetFilters() = 0;
  // False until every part is up (the first Update does that), and again
  // after Shutdown until the next Update.
  virtual bool IsInitialized() = 0;
  // Once per frame, before the frame's getters: takes the samples that
  // arrived since the last frame and runs the features. Brings the library
  // up again when it is not up (after Shutdown, or after a failed start,
  // which every Update retries).
  virtual void Update() = 0;
  // Sends the "stopped" statistic, stops the library's threads and closes
  // every tracker connection. The interface pointers stay valid; until the
  // next Update the getters give no new samples (the frame getters still the
  // last frame's) and the Track calls are false.
  // That Update brings the library up again with a fresh scan for trackers;
  // a window or head-mounted display is then tracked again by itself, a
  // rectangle or URL needs its Track call again. Ending the process without
  // Shutdown is also safe.
  virtual void Shutdown() = 0;

 protected:
  ~IOvrenKavistoApi() = default;
};

// The API object also implements this: static_cast.
class KAVISTO_INTERFACE IInternalOvrenKavistoApi : public IOvrenKavistoApi {
 public:
  // Writes the address of the tuning-value table, held while the library is
  // loaded; returns the count in use.
  virtual int GetTuningValues(TuningValue** values) = 0;

 protected:
  ~IInternalOvrenKavistoApi() = default;
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_INTERFACES_H
