/*
 * Offers the library to C callers: plain functions that fetch one cached API object, ask it for
 * the part that does the work, and pass C records on as the library's own types. Static checks at
 * the top make those casts hold, so a changed record layout stops the build. The API object comes
 * from a module that CApiLoader loads and then resolves when a call first needs it. If it cannot
 * be had, the getters return null and their callers do nothing or return false, zero or a fallback
 * literal. Default settings, curve plotting and the settings helpers work without fetching it.
 */
#include "kavisto/flat_api.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "kavisto/flat_api_loader.h"
#include "kavisto/help_functions.h"
#include "kavisto/interfaces.h"
#include "kavisto/types.h"
#include "platform/module.h"

namespace OvrenKavisto {

namespace {

// The C records are the library's own types, byte for byte.
#define KVO_SAME_SIZE(C, K) static_assert(sizeof(C) == sizeof(K) && alignof(C) == alignof(K), #K)
// Equal size and alignment would still hold if two fields of the same width changed places, so
// chosen fields are pinned by offset too. A field added to one record has to be added at the same
// place in the other.
#define KVO_SAME_OFFSET(C, K, field) static_assert(offsetof(C, field) == offsetof(K, field), #K "." #field)
KVO_SAME_SIZE(Setting<float>, KvoSettingFloat);
// The library groups under Metadata what the C record lists as separate fields starting with
// Default, so the names differ and the macro cannot be used.
static_assert(offsetof(Setting<float>, Metadata) == offsetof(KvoSettingFloat, Default), "Setting<float>.Metadata");
KVO_SAME_SIZE(Setting<bool>, KvoSettingBool);
static_assert(offsetof(Setting<bool>, Metadata) == offsetof(KvoSettingBool, Default), "Setting<bool>.Metadata");
KVO_SAME_SIZE(AxisSettings, KvoAxisSettings);
KVO_SAME_OFFSET(AxisSettings, KvoAxisSettings, SensitivityScaling);
KVO_SAME_OFFSET(AxisSettings, KvoAxisSettings, DeadZoneNorm);
KVO_SAME_SIZE(HeadTrackingSettings, KvoHeadTrackingSettings);
KVO_SAME_OFFSET(HeadTrackingSettings, KvoHeadTrackingSettings, RotationResponsiveness);
KVO_SAME_OFFSET(HeadTrackingSettings, KvoHeadTrackingSettings, RotationRollEnabled);
KVO_SAME_OFFSET(HeadTrackingSettings, KvoHeadTrackingSettings, RotateAxisSettingsWithHead);
KVO_SAME_OFFSET(HeadTrackingSettings, KvoHeadTrackingSettings, YawRightDegrees);
KVO_SAME_OFFSET(HeadTrackingSettings, KvoHeadTrackingSettings, ZForwardMm);
KVO_SAME_SIZE(CameraBoostSettings, KvoCameraBoostSettings);
KVO_SAME_OFFSET(CameraBoostSettings, KvoCameraBoostSettings, GazeDeadZone);
KVO_SAME_OFFSET(CameraBoostSettings, KvoCameraBoostSettings, Boost);
KVO_SAME_SIZE(GazeHeadMixSettings, KvoGazeHeadMixSettings);
KVO_SAME_OFFSET(GazeHeadMixSettings, KvoGazeHeadMixSettings, GazeResponsiveness);
KVO_SAME_OFFSET(GazeHeadMixSettings, KvoGazeHeadMixSettings, GazePitchDownLimitDegrees);
KVO_SAME_SIZE(ExtendedViewSettings, KvoExtendedViewSettings);
KVO_SAME_OFFSET(ExtendedViewSettings, KvoExtendedViewSettings, CameraBoost);
KVO_SAME_OFFSET(ExtendedViewSettings, KvoExtendedViewSettings, GazeHeadMix);
KVO_SAME_SIZE(AimAtGazeFilterSettings, KvoAimAtGazeFilterSettings);
KVO_SAME_OFFSET(AimAtGazeFilterSettings, KvoAimAtGazeFilterSettings, Radius);
KVO_SAME_SIZE(ResponsiveFilterSettings, KvoResponsiveFilterSettings);
KVO_SAME_OFFSET(ResponsiveFilterSettings, KvoResponsiveFilterSettings, Responsiveness);
KVO_SAME_OFFSET(ResponsiveFilterSettings, KvoResponsiveFilterSettings, DampingRadius);
KVO_SAME_SIZE(Rectangle, KvoRectangle);
KVO_SAME_OFFSET(Rectangle, KvoRectangle, Bottom);
KVO_SAME_SIZE(Dimensions, KvoDimensions);
KVO_SAME_SIZE(Vector2d, KvoVector2d);
KVO_SAME_OFFSET(Vector2d, KvoVector2d, Y);
KVO_SAME_SIZE(Vector3d, KvoVector3d);
KVO_SAME_OFFSET(Vector3d, KvoVector3d, Z);
KVO_SAME_SIZE(Matrix4x4, KvoMatrix4x4);
KVO_SAME_SIZE(GazePoint, KvoGazePoint);
KVO_SAME_OFFSET(GazePoint, KvoGazePoint, X);
KVO_SAME_OFFSET(GazePoint, KvoGazePoint, Y);
KVO_SAME_SIZE(Transformation, KvoTransformation);
KVO_SAME_OFFSET(Transformation, KvoTransformation, Position);
KVO_SAME_SIZE(HeadPose, KvoHeadPose);
KVO_SAME_OFFSET(HeadPose, KvoHeadPose, Position);
KVO_SAME_OFFSET(HeadPose, KvoHeadPose, TimeStampMicroSeconds);
KVO_SAME_SIZE(EyeInfo, KvoEyeInfo);
KVO_SAME_OFFSET(EyeInfo, KvoEyeInfo, Direction);
KVO_SAME_OFFSET(EyeInfo, KvoEyeInfo, Position2d);
KVO_SAME_OFFSET(EyeInfo, KvoEyeInfo, Scalar);
KVO_SAME_SIZE(HMDGaze, KvoHMDGaze);
KVO_SAME_OFFSET(HMDGaze, KvoHMDGaze, Validity);
KVO_SAME_OFFSET(HMDGaze, KvoHMDGaze, LeftEyeInfo);
KVO_SAME_OFFSET(HMDGaze, KvoHMDGaze, RightEyeInfo);
KVO_SAME_SIZE(TrackerInfo, KvoTrackerInfo);
KVO_SAME_OFFSET(TrackerInfo, KvoTrackerInfo, Capabilities);
KVO_SAME_OFFSET(TrackerInfo, KvoTrackerInfo, DisplayRect);
KVO_SAME_OFFSET(TrackerInfo, KvoTrackerInfo, DisplaySizeMm);
KVO_SAME_OFFSET(TrackerInfo, KvoTrackerInfo, Url);
KVO_SAME_OFFSET(TrackerInfo, KvoTrackerInfo, DeviceInformation);
KVO_SAME_OFFSET(TrackerInfo, KvoTrackerInfo, IsAttached);
KVO_SAME_SIZE(RayCastHit, KvoRayCastHit);
KVO_SAME_OFFSET(RayCastHit, KvoRayCastHit, ObjectId);
KVO_SAME_SIZE(ScoredObject, KvoScoredObject);
KVO_SAME_OFFSET(ScoredObject, KvoScoredObject, Score);
KVO_SAME_SIZE(ObjectSelectionCandidate, KvoObjectSelectionCandidate);
KVO_SAME_OFFSET(ObjectSelectionCandidate, KvoObjectSelectionCandidate, BoundsCenter);
KVO_SAME_OFFSET(ObjectSelectionCandidate, KvoObjectSelectionCandidate, BoundsExtents);
KVO_SAME_OFFSET(ObjectSelectionCandidate, KvoObjectSelectionCandidate, LocalToWorld);
KVO_SAME_OFFSET(ObjectSelectionCandidate, KvoObjectSelectionCandidate, WorldToLocal);
KVO_SAME_SIZE(ObjectSelectionCandidates, KvoObjectSelectionCandidates);
KVO_SAME_OFFSET(ObjectSelectionCandidates, KvoObjectSelectionCandidates, Count);
KVO_SAME_SIZE(GameWorldSpaceInput, KvoGameWorldSpaceInput);
KVO_SAME_OFFSET(GameWorldSpaceInput, KvoGameWorldSpaceInput, GazeDirection);
KVO_SAME_OFFSET(GameWorldSpaceInput, KvoGameWorldSpaceInput, CameraPosition);
KVO_SAME_OFFSET(GameWorldSpaceInput, KvoGameWorldSpaceInput, CameraForward);
KVO_SAME_OFFSET(GameWorldSpaceInput, KvoGameWorldSpaceInput, IsGazeValid);
KVO_SAME_SIZE(ObjectSelectionInput, KvoObjectSelectionInput);
KVO_SAME_OFFSET(ObjectSelectionInput, KvoObjectSelectionInput, RayCast);
KVO_SAME_OFFSET(ObjectSelectionInput, KvoObjectSelectionInput, Candidates);
KVO_SAME_SIZE(FeatureEntry, KvoFeatureEntry);
KVO_SAME_OFFSET(FeatureEntry, KvoFeatureEntry, Name);
KVO_SAME_OFFSET(FeatureEntry, KvoFeatureEntry, Enabled);
KVO_SAME_SIZE(TuningValue, KvoTuningValue);
KVO_SAME_OFFSET(TuningValue, KvoTuningValue, Min);
KVO_SAME_OFFSET(TuningValue, KvoTuningValue, Value);
KVO_SAME_SIZE(StreamFlags, KvoStreamFlags);
KVO_SAME_SIZE(UnitType, KvoUnitType);
#undef KVO_SAME_SIZE
#undef KVO_SAME_OFFSET

// The library's own file, named by the build; the name maps as every module
// name does.
constexpr const char* kOwnModuleName = KAVISTO_OWN_MODULE_NAME;
// Used when a call needs the API object and none is cached; SetApplicationName has to come first
// for another name to be used from the start.
constexpr const char* kDefaultApplicationName = "KVO C API";

// Shared by the whole C interface. It stays null until ObtainApi succeeds, and SetApplicationName
// replaces it.
IOvrenKavistoApi* cachedApi = nullptr;

// A caller's C record seen as the library type it declares.
template <typename K, typename C>
K* As(C* p) {
  // Guards pairs that have no check of their own above; the size alone is compared here, so field
  // order still rests on the offset checks.
  static_assert(sizeof(K) == sizeof(C), "layouts differ");
  // A null pointer stays null through the cast, which lets callers hand on optional pointers
  // without a test. The result points into the caller's memory, so what the library writes lands
  // there directly.
  return reinterpret_cast<K*>(p);
}
template <typename K, typename C>
const K* As(const C* p) {
  static_assert(sizeof(K) == sizeof(C), "layouts differ");
  return reinterpret_cast<const K*>(p);
}

// Copies a library record whole (values, defaults and ranges) into the caller's.
template <typename C, typename K>
void CopyOut(C* out, const K& in) {
  static_assert(sizeof(C) == sizeof(K), "layouts differ");
  // A byte copy runs no constructor or assignment of either type, and any pointer held in the
  // record is copied as a pointer, not followed.
  std::memcpy(static_cast<void*>(out), static_cast<const void*>(&in), sizeof(C));
}

// Null means that the API object could not be obtained or gave no provider, and callers test for
// that one value. The pointer is fetched anew on each call, so an object swapped in by
// SetApplicationName is picked up at once.
IStreamsProvider* Streams() {
  IOvrenKavistoApi* api = GetCachedApi();
  return api ? api->GetStreamsProvider() : nullptr;
}

ITrackerController* Tracker() {
  IOvrenKavistoApi* api = GetCachedApi();
  return api ? api->GetTrackerController() : nullptr;
}

// Two steps can fail here, the API object and its features object, and either one ends in the same
// null.
IExtendedView* View() {
  IOvrenKavistoApi* api = GetCachedApi();
  IFeatures* features = api ? api->GetFeatures() : nullptr;
  return features ? features->GetExtendedView() : nullptr;
}

IObjectSelection* Selection() {
  IOvrenKavistoApi* api = GetCachedApi();
  // The features object of the API object is always the internal one.
  IFeatures* features = api ? api->GetFeatures() : nullptr;
  return features ? static_cast<IInternalFeatures*>(features)->GetObjectSelection() : nullptr;
}

IStatistics* Stats() {
  IOvrenKavistoApi* api = GetCachedApi();
  return api ? api->GetStatistics() : nullptr;
}

IFilters* FilterSet() {
  IOvrenKavistoApi* api = GetCachedApi();
  return api ? api->GetFilters() : nullptr;
}

// Casting a null pointer gives null again, so callers still have to test the result.
IInternalOvrenKavistoApi* InternalApi() { return static_cast<IInternalOvrenKavistoApi*>(GetCachedApi()); }

// The member pointer picks which setting is written, so limits and sensitivities share this one
// path. It works on the caller's record and needs no API object.
void SetAllAxes(KvoHeadTrackingSettings* settings, AxisFlags axes, Setting<float> AxisSettings::*member, float value,
                bool normalized) {
  if (!settings) return;
  HeadTrackingHelpFunctions::SetHeadMultiAxisSettingsValues(*As<HeadTrackingSettings>(settings), axes,
                                                            AxisDirectionFlags::Both, member, value, normalized);
}

// Each mask lets a single helper call cover three axes, the positions here and the rotations
// below.
constexpr AxisFlags kPositionAxes = AxisFlags::X | AxisFlags::Y | AxisFlags::Z;
constexpr AxisFlags kRotationAxes = AxisFlags::Yaw | AxisFlags::Pitch | AxisFlags::Roll;

}  // namespace

// Returns whether a module is held, not whether this call loaded it. Once one is held the path is
// ignored, so switching to another file takes an Unload first. A null path stands for the
// library's own file beside the running module.
bool CApiLoader::Load(const char* path) {
  if (!module) {
    if (path) {
      module = platform_module_load(path);
    } else {
      // Fixed buffers: the game-facing layer takes nothing from the heap.
      char folder[4096];
      char file[256];
      // Large enough for the longest pair: 4095 characters of folder, one slash, 255 of file name
      // and the terminator make 4352, just the sum of the two buffers.
      char own[sizeof folder + sizeof file];
      // The order matters, since snprintf reads what the first two calls have filled in. If one of
      // them fails the module stays null and Load returns false, and a later call may try again.
      if (platform_module_own_folder(folder, sizeof folder) > 0 &&
          platform_module_file_name(kOwnModuleName, file, sizeof file) > 0 &&
          std::snprintf(own, sizeof own, "%s/%s", folder, file) > 0) {
        module = platform_module_load(own);
        // Set only when the load worked, and only for the library's own file; the destructor
        // treats such a handle differently from one loaded by path.
        ownModule = module != nullptr;
      }
    }
  }
  return module != nullptr;
}

// Needs a successful Load before it; without a module it returns false. After the first success it
// does no further lookup.
bool CApiLoader::Resolve() {
  if (!resolved && module) {
    getApi = reinterpret_cast<decltype(getApi)>(platform_module_symbol(module, "GetApi"));
    if (getApi) {
      resolved = true;
    } else {
      // A module without the entry point is let go at once, so that the next Load starts afresh
      // instead of finding the useless handle still held.
      Unload();
    }
  }
  return resolved;
}

// Calling it without a module does nothing, so it may be called twice.
void CApiLoader::Unload() {
  if (!module) return;
  resolved = false;
  // The pointer leads into the module's code and must not outlive it, so it is cleared before the
  // module goes.
  getApi = nullptr;
  platform_module_unload(module);
  module = nullptr;
  // Cleared so that a module loaded by path afterwards is not taken for the library's own.
  ownModule = false;
}

CApiLoader::~CApiLoader() {
  // A game that closed its own handle before exit leaves ours the last one.
  if (ownModule) {
    // The handle is forgotten rather than released: giving up the last one here would unload the
    // code that is running this destructor.
    resolved = false;
    getApi = nullptr;
    module = nullptr;
    return;
  }
  Unload();
}

CApiLoader& TheCApiLoader() {
  // Built on the first call and destroyed at exit, when the destructor above decides whether the
  // module is released. Every caller shares this loader, so the module is loaded once.
  static CApiLoader loader;
  return loader;
}

IOvrenKavistoApi* ObtainApi(const char* applicationName, bool usageMode) {
  CApiLoader& loader = TheCApiLoader();
  // Load has to come before Resolve, and getApi may be called only after both succeed. On later
  // calls the two return at once, so asking again for an API object costs no new load.
  if (!loader.Load(nullptr) || !loader.Resolve()) return nullptr;
  return loader.getApi(applicationName, 9, 0, 2, usageMode);
}

IOvrenKavistoApi* GetCachedApi() {
  // A failure is not remembered: the pointer stays null and the next call tries again, including
  // the load.
  if (!cachedApi) cachedApi = ObtainApi(kDefaultApplicationName, false);
  return cachedApi;
}

}  // namespace OvrenKavisto

using namespace OvrenKavisto;

extern "C" {

void ConvertGazePoint(const KvoGazePoint* in, KvoGazePoint* out, KvoUnitType from, KvoUnitType to) {
  // The library takes both records by reference, so null has to stop here. Without a provider the
  // output record is left as it was.
  if (!in || !out) return;
  if (IStreamsProvider* s = Streams())
    s->ConvertGazePoint(*As<GazePoint>(in), *As<GazePoint>(out), static_cast<UnitType>(from),
                        static_cast<UnitType>(to));
}

bool ExtendedViewIsPaused(void) {
  IExtendedView* v = View();
  // False has two meanings here, not paused and no API object; IsApiInitialized helps to tell them
  // apart.
  return v ? v->IsPaused() : false;
}

void ExtendedViewPause(bool smooth, float seconds) {
  if (IExtendedView* v = View()) v->Pause(smooth, seconds);
}

void ExtendedViewUnPause(float seconds) {
  if (IExtendedView* v = View()) v->UnPause(seconds);
}

void GetAimAtGazeFilterGazePoint(KvoGazePoint* out, float* confidence) {
  // The filter receives both pointers just as the caller gave them, since As keeps a null out
  // null.
  if (IFilters* f = FilterSet()) f->GetAimAtGazeFilterGazePoint(As<GazePoint>(out), confidence);
}

void GetAimAtGazeFilterSettings(KvoAimAtGazeFilterSettings* out) {
  if (!out) return;
  // Without an API object the caller's record keeps its old contents and nothing reports it, so a
  // caller who needs to know should preset the record.
  if (IFilters* f = FilterSet()) CopyOut(out, f->GetAimAtGazeFilterSettings());
}

void GetDefaultExtendedViewSettings(KvoExtendedViewSettings* out) {
  if (!out) return;
  // The values come from the type's own initialisation, so this works before any module is loaded
  // and ignores settings applied to the running view.
  const ExtendedViewSettings defaults;
  CopyOut(out, defaults);
}

void GetExtendedViewSettings(KvoExtendedViewSettings* out) {
  if (!out) return;
  if (IExtendedView* v = View()) {
    // The library fills a record of its own type first, and the caller's is written in one copy
    // afterwards.
    ExtendedViewSettings settings;
    v->GetSettings(settings);
    CopyOut(out, settings);
  }
}

void GetExtendedViewTransformation(KvoTransformation* out) {
  if (!out) return;
  if (IExtendedView* v = View()) CopyOut(out, v->GetTransformation());
}

uint32_t GetGazePoints(const KvoGazePoint** out) {
  if (!out) return 0;
  IStreamsProvider* s = Streams();
  // This casts the address of the caller's pointer, not a record, so the provider can set the
  // pointer itself. When 0 comes back for want of a provider, the caller's pointer keeps its
  // earlier value and must not be read.
  return s ? s->GetGazePoints(reinterpret_cast<const GazePoint**>(out)) : 0;
}

uint32_t GetHMDGaze(const KvoHMDGaze** out) {
  if (!out) return 0;
  IStreamsProvider* s = Streams();
  return s ? s->GetHMDGaze(reinterpret_cast<const HMDGaze**>(out)) : 0;
}

uint32_t GetHeadPoses(const KvoHeadPose** out) {
  if (!out) return 0;
  IStreamsProvider* s = Streams();
  return s ? s->GetHeadPoses(reinterpret_cast<const HeadPose**>(out)) : 0;
}

bool GetLatestGazePoint(KvoGazePoint* out) {
  if (!out) return false;
  IStreamsProvider* s = Streams();
  // The provider writes straight into the caller's record. False for want of a provider leaves
  // that record untouched.
  return s ? s->GetLatestGazePoint(*As<GazePoint>(out)) : false;
}

bool GetLatestHMDGaze(KvoHMDGaze* out) {
  if (!out) return false;
  IStreamsProvider* s = Streams();
  return s ? s->GetLatestHMDGaze(*As<HMDGaze>(out)) : false;
}

bool GetLatestHeadPose(KvoHeadPose* out) {
  if (!out) return false;
  IStreamsProvider* s = Streams();
  return s ? s->GetLatestHeadPose(*As<HeadPose>(out)) : false;
}

void GetObjectsThatTheUserLooksAt(const KvoObjectSelectionInput* input, KvoScoredObject** output) {
  if (!input || !output) return;
  if (IObjectSelection* o = Selection()) {
    ObjectSelectionInput copy;
    // The copy is shallow: pointers inside it still lead to the caller's data, which must stay
    // valid during the call.
    std::memcpy(static_cast<void*>(&copy), static_cast<const void*>(input), sizeof copy);
    // Only the pointer stored in output is passed on, and it is not replaced. The caller has to
    // aim it at storage for the results beforehand.
    o->GetObjectsThatTheUserLooksAt(copy, As<ScoredObject>(*output));
  }
}

void GetResponsiveFilterGazePoint(KvoGazePoint* out) {
  if (IFilters* f = FilterSet()) f->GetResponsiveFilterGazePoint(As<GazePoint>(out));
}

void GetResponsiveFilterSettings(KvoResponsiveFilterSettings* out) {
  if (!out) return;
  if (IFilters* f = FilterSet()) CopyOut(out, f->GetResponsiveFilterSettings());
}

const char* GetStatisticsLiteral(int index) {
  IStatistics* s = Stats();
  // The fallback is a literal, so a missing API object does not reach the caller as a null string.
  return s ? s->GetStatisticsLiteral(index) : "";
}

bool GetTrackerInfo(KvoTrackerInfo* out) {
  if (!out) return false;
  ITrackerController* t = Tracker();
  return t ? t->GetTrackerInfo(*As<TrackerInfo>(out)) : false;
}

bool GetTrackerInfoByUrl(const char* url, KvoTrackerInfo* out) {
  if (!url || !out) return false;
  ITrackerController* t = Tracker();
  return t ? t->GetTrackerInfoByUrl(url, *As<TrackerInfo>(out)) : false;
}

bool GetTrackerInfos(const KvoTrackerInfo** out, int* count) {
  if (!out || !count) return false;
  ITrackerController* t = Tracker();
  // Both outputs are set by the controller, so they hold nothing new when false comes back for
  // want of one.
  return t ? t->GetTrackerInfos(reinterpret_cast<const TrackerInfo**>(out), count) : false;
}

int GetTuningValues(KvoTuningValue** out) {
  if (!out) return 0;
  IInternalOvrenKavistoApi* api = InternalApi();
  // The entries are handed out writable, and SetTuningValue changes values through the same call.
  return api ? api->GetTuningValues(reinterpret_cast<TuningValue**>(out)) : 0;
}

bool InitializeObjectSelection(void) {
  IObjectSelection* o = Selection();
  return o ? o->Initialize() : false;
}

bool IsApiInitialized(void) {
  // Even this question creates the API object if none is cached, so it can load the module as a
  // side effect.
  IOvrenKavistoApi* api = GetCachedApi();
  return api ? api->IsInitialized() : false;
}

bool IsConnected(void) {
  ITrackerController* t = Tracker();
  return t ? t->IsConnected() : false;
}

bool IsDeviceEnabled(void) {
  ITrackerController* t = Tracker();
  return t ? t->IsDeviceEnabled() : false;
}

bool IsObjectSelectionInitialized(void) {
  IObjectSelection* o = Selection();
  return o ? o->IsInitialized() : false;
}

bool IsPresent(void) {
  IStreamsProvider* s = Streams();
  return s ? s->IsPresent() : false;
}

bool IsStreamSupported(const KvoStreamFlags* flags) {
  if (!flags) return false;
  ITrackerController* t = Tracker();
  // The flags arrive by pointer and are read before the controller is asked; the size check above
  // keeps both enumerations equally wide.
  const StreamFlags wanted = static_cast<StreamFlags>(*flags);
  return t ? t->IsStreamSupported(wanted) : false;
}

int PlotCurvePoints(KvoVector2d* points, int count, const KvoAxisSettings* axis) {
  if (!axis) return 0;
  // Runs on the caller's axis record alone, so a curve can be drawn for settings that were never
  // applied. A null points pointer is passed on as null.
  return As<AxisSettings>(axis)->PlotCurvePoints(As<Vector2d>(points), count, false);
}

void ResetExtendedViewDefaultHeadPose(void) {
  if (IExtendedView* v = View()) v->ResetDefaultHeadPose();
}

void SendFeatureDisabled(uint32_t id) {
  if (IStatistics* s = Stats()) s->SendFeatureDisabled(id);
}

void SendFeatureEnabled(uint32_t id) {
  if (IStatistics* s = Stats()) s->SendFeatureEnabled(id);
}

void SendFeaturesState(void) {
  if (IStatistics* s = Stats()) s->SendFeaturesState();
}

bool SendStatistics(const char* message, const char* value) {
  IStatistics* s = Stats();
  // The statistics object of the API object is always the internal one.
  return s ? static_cast<IInternalStatistics*>(s)->SendStatistics(message, value) : false;
}

void SetAimAtGazeFilterSettings(KvoAimAtGazeFilterSettings settings) {
  // The settings come by value, so there is no null to test, and the parameter's address is good
  // until this function returns.
  if (IFilters* f = FilterSet()) f->SetAimAtGazeFilterSettings(*As<AimAtGazeFilterSettings>(&settings));
}

// Replaces the cached object with the one obtained under this name. If that fails the cache is
// empty, and the next call that needs the object asks for it under the default name.
void SetApplicationName(const char* name) { cachedApi = ObtainApi(name, false); }

void SetAutoUnsubscribe(KvoStreamType stream, float seconds) {
  if (IStreamsProvider* s = Streams()) s->SetAutoUnsubscribe(static_cast<StreamType>(stream), seconds);
}

void SetCameraMaxAnglePitchDown(KvoGazeHeadMixSettings* gazeHeadMix, KvoHeadTrackingSettings* headTracking,
                                float maxAngle) {
  // Both records are needed, because the helper takes them by reference and works in the caller's
  // memory. Nothing reaches the running view until the caller passes the settings to
  // UpdateExtendedViewSettings.
  if (!gazeHeadMix || !headTracking) return;
  GazeHeadMixHelpFunctions::SetCameraMaxAnglePitchDown(*As<GazeHeadMixSettings>(gazeHeadMix),
                                                       *As<HeadTrackingSettings>(headTracking), maxAngle);
}

void SetCameraMaxAnglePitchUp(KvoGazeHeadMixSettings* gazeHeadMix, KvoHeadTrackingSettings* headTracking,
                              float maxAngle) {
  if (!gazeHeadMix || !headTracking) return;
  GazeHeadMixHelpFunctions::SetCameraMaxAnglePitchUp(*As<GazeHeadMixSettings>(gazeHeadMix),
                                                     *As<HeadTrackingSettings>(headTracking), maxAngle);
}

void SetCameraMaxAngleYaw(KvoGazeHeadMixSettings* gazeHeadMix, KvoHeadTrackingSettings* headTracking, float maxAngle) {
  if (!gazeHeadMix || !headTracking) return;
  GazeHeadMixHelpFunctions::SetCameraMaxAngleYaw(*As<GazeHeadMixSettings>(gazeHeadMix),
                                                 *As<HeadTrackingSettings>(headTracking), maxAngle);
}

void SetCenterStabilization(KvoHeadTrackingSettings* headTracking, float value) {
  if (!headTracking) return;
  HeadTrackingHelpFunctions::SetCenterStabilization(*As<HeadTrackingSettings>(headTracking), value);
}

void SetEyeHeadTrackingRatio(KvoGazeHeadMixSettings* gazeHeadMix, KvoHeadTrackingSettings* headTracking, float ratio) {
  if (!gazeHeadMix || !headTracking) return;
  GazeHeadMixHelpFunctions::SetEyeHeadTrackingRatio(*As<GazeHeadMixSettings>(gazeHeadMix),
                                                    *As<HeadTrackingSettings>(headTracking), ratio);
}

void SetFeatureList(const KvoFeatureEntry* list, int count) {
  // The count goes along unchecked, so it must not exceed the entries in the list.
  if (IStatistics* s = Stats()) s->SetFeatureList(As<FeatureEntry>(list), count);
}

void SetHeadAllPositionAxisSettingsLimitNormalized(KvoHeadTrackingSettings* headTracking, float value) {
  // Asks for three axes in both directions, six limits from one value. The true flag marks that
  // value as normalized, unlike in the sensitivity setters, which pass false.
  SetAllAxes(headTracking, kPositionAxes, &AxisSettings::Limit, value, true);
}

void SetHeadAllPositionAxisSettingsSensitivity(KvoHeadTrackingSettings* headTracking, float value) {
  SetAllAxes(headTracking, kPositionAxes, &AxisSettings::SensitivityScaling, value, false);
}

void SetHeadAllRotationAxisSettingsLimitNormalized(KvoHeadTrackingSettings* headTracking, float value) {
  SetAllAxes(headTracking, kRotationAxes, &AxisSettings::Limit, value, true);
}

void SetHeadAllRotationAxisSettingsSensitivity(KvoHeadTrackingSettings* headTracking, float value) {
  SetAllAxes(headTracking, kRotationAxes, &AxisSettings::SensitivityScaling, value, false);
}

void SetResponsiveFilterSettings(const KvoResponsiveFilterSettings* settings) {
  if (!settings) return;
  if (IFilters* f = FilterSet()) {
    ResponsiveFilterSettings copy;
    // The library is given its own copy, so the caller's const record is not exposed to it.
    std::memcpy(static_cast<void*>(&copy), static_cast<const void*>(settings), sizeof copy);
    f->SetResponsiveFilterSettings(copy);
  }
}

void SetTuningValue(const char* name, float value) {
  if (!name) return;
  IInternalOvrenKavistoApi* api = InternalApi();
  if (!api) return;
  // Starts as null so that the loop can tell when the call below has set no array.
  TuningValue* values = nullptr;
  const int count = api->GetTuningValues(&values);
  for (int i = 0; values && i < count; ++i) {
    // strncmp stops at the size of the stored name, so a longer name that merely begins with it
    // could match when the array is full. The length test rules that out: with room for 4
    // characters, "abcdef" would equal a stored "abcd", but 6 is not below 4.
    if (std::strncmp(values[i].Name, name, sizeof values[i].Name) == 0 && std::strlen(name) < sizeof values[i].Name) {
      // Written straight into the library's array as given; the first match ends the search. An
      // unknown name changes nothing and is not reported.
      values[i].Value = value;
      return;
    }
  }
}

void Shutdown(void) {
  // The cached pointer and the loaded module both stay in place, so later calls go on reaching the
  // same object.
  if (IOvrenKavistoApi* api = GetCachedApi()) api->Shutdown();
}

void StopTracking(void) {
  if (ITrackerController* t = Tracker()) t->StopTracking();
}

bool TrackHMD(void) {
  ITrackerController* t = Tracker();
  return t ? t->TrackHMD() : false;
}

bool TrackRectangle(const KvoRectangle* rectangle) {
  if (!rectangle) return false;
  ITrackerController* t = Tracker();
  return t ? t->TrackRectangle(*As<Rectangle>(rectangle)) : false;
}

bool TrackTracker(const char* url) {
  if (!url) return false;
  ITrackerController* t = Tracker();
  // The tracker controller of the API object is always the internal one.
  return t ? static_cast<IInternalTrackerController*>(t)->TrackTracker(url) : false;
}

bool TrackWindow(void* window) {
  ITrackerController* t = Tracker();
  // The window handle is opaque here and passed on untested, null included.
  return t ? t->TrackWindow(window) : false;
}

void UnsetAutoUnsubscribe(KvoStreamType stream) {
  if (IStreamsProvider* s = Streams()) s->UnsetAutoUnsubscribe(static_cast<StreamType>(stream));
}

void Update(void) {
  if (IOvrenKavistoApi* api = GetCachedApi()) api->Update();
}

bool UpdateExtendedViewSettings(const KvoExtendedViewSettings* settings) {
  if (!settings) return false;
  IExtendedView* v = View();
  // False means either that the view returned false or that there was no view to ask.
  return v ? v->UpdateSettings(*As<ExtendedViewSettings>(settings)) : false;
}

void UpdateTrackerInfos(void) {
  if (ITrackerController* t = Tracker()) t->UpdateTrackerInfos();
}

}  // extern "C"
