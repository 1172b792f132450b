// Public records, settings and enumerations exchanged with the game.
#ifndef KAVISTO_TYPES_H
#define KAVISTO_TYPES_H

#include <cmath>
#include <cstdint>

#include "kavisto/export.h"

namespace OvrenKavisto {

// Supplies the plain data that crosses between game and library: flag sets, settings that carry
// their own default and range, samples, tracker descriptions and object-selection input. Settings
// nest from a single value through an axis or feature group up to one extended-view record, and
// assigning at any of these levels moves values while the target's ranges stay. Nothing is clamped
// on construction or assignment; a separate call does that. Samples and descriptions are simple
// value records, and those with pointers only borrow what they point to. Game and library both
// compile these layouts, so changing a field's order or type requires rebuilding both.
#define KAVISTO_FLAG_OPERATORS(Type)                                               \
  constexpr Type operator|(Type a, Type b) {                                       \
    return static_cast<Type>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b)); \
  }                                                                                \
  constexpr Type operator&(Type a, Type b) {                                       \
    return static_cast<Type>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b)); \
  }                                                                                \
  inline Type& operator|=(Type& a, Type b) {                                       \
    a = a | b;                                                                     \
    return a;                                                                      \
  }

// ---------------------------------------------------------------------------
// Enumerations

// The device layer uses the same numbering.
enum class StreamType : uint32_t {
  // Each number is also a bit position in StreamFlags, so a new stream needs the matching bit
  // there and a number below 32.
  Presence = 0,
  Head = 1,
  GazeOS = 2,
  Gaze = 3,
  Foveation = 4,
  EyeInfo = 5,
  HMD = 6,
  UnfilteredGaze = 7,
};

enum class StreamFlags : uint32_t {
  None = 0,
  Presence = 1u << 0,
  Head = 1u << 1,
  GazeOS = 1u << 2,
  Gaze = 1u << 3,
  Foveation = 1u << 4,
  EyeInfo = 1u << 5,
  HMD = 1u << 6,
  UnfilteredGaze = 1u << 7,
};
// The operators are generated because a scoped enumeration has none of its own. The result of & is
// still the enumeration, which does not convert to bool, so compare it with None.
KAVISTO_FLAG_OPERATORS(StreamFlags)

constexpr StreamFlags ToStreamFlags(StreamType type) {
  // The shift turns a stream's number into its bit: Gaze is 3, giving 1 << 3 = 8, which is
  // StreamFlags::Gaze. It holds only while both enumerations keep the same order.
  return static_cast<StreamFlags>(1u << static_cast<uint32_t>(type));
}

// Each axis has its own bit so that several can be chosen in one argument: Yaw | Pitch is 3.
enum class AxisFlags : uint32_t {
  None = 0,
  Yaw = 1,
  Pitch = 2,
  Roll = 4,
  X = 8,
  Y = 16,
  Z = 32,
};
KAVISTO_FLAG_OPERATORS(AxisFlags)

// Negative: left, down, forward. Positive: right, up, back.
enum class AxisDirectionFlags : uint32_t {
  None = 0,
  Negative = 1,
  Positive = 2,
  // Equals Negative | Positive, so a test for either single direction also succeeds on it.
  Both = 3,
};
KAVISTO_FLAG_OPERATORS(AxisDirectionFlags)

enum class TrackerType : int32_t {
  None = 0,
  Desktop = 1,
  Wearable = 2,
};

// ---------------------------------------------------------------------------
// Setting templates

template <typename T>
struct Range {
  // Both ends belong to the range, since Setting::Clamp changes only values strictly outside them.
  // The constructor does not check that Min is at most Max.
  T Min;
  T Max;
  Range(T min, T max) : Min(min), Max(max) {}
};

template <typename T>
struct SettingMetadata {
  T Default;
  ::OvrenKavisto::Range<T> Range;
  // The member Range hides the template of the same name inside this struct, hence the full
  // qualification of the type.
  SettingMetadata(T defaultValue, const ::OvrenKavisto::Range<T>& range) : Default(defaultValue), Range(range) {}
  SettingMetadata(const SettingMetadata&) = default;
  SettingMetadata& operator=(const SettingMetadata&) = default;
};

// Assignment copies the value only; the target keeps its default and range,
// so assigning a whole settings record changes only its values.
template <typename T>
struct Setting {
  T Value;
  SettingMetadata<T> Metadata;

  // The starting value also becomes the default. It is stored as given, even when it lies outside
  // the range.
  Setting(T value, const ::OvrenKavisto::Range<T>& range) : Value(value), Metadata(value, range) {}
  // Construction, unlike assignment, takes over default and range too, so a copied record is
  // complete in itself.
  Setting(const Setting&) = default;
  Setting(Setting&&) = default;
  // Written by hand because the generated operator would copy Metadata as well. Assigning a value
  // of 5 from a setting with range 0..10 to one with range 0..1 leaves 5 in the target, out of
  // range until Clamp is called.
  Setting& operator=(const Setting& other) {
    Value = other.Value;
    return *this;
  }
  // Must behave as the copy assignment does; a generated move would replace the target's default
  // and range.
  Setting& operator=(Setting&& other) {
    Value = other.Value;
    return *this;
  }
  Setting& operator=(T value) {
    Value = value;
    return *this;
  }
  // Lets a setting stand wherever a T is expected. Writing through the returned reference changes
  // Value directly, without a range check.
  operator T&() { return Value; }
  operator const T&() const { return Value; }

  // Pulls the value into its range; true when it had to change. A NaN
  // compares false both ways and stays.
  bool Clamp();
};

// Defined outside the class: an explicit instantiation exported from a DLL
// leaves out the members defined inline.
template <typename T>
bool Setting<T>::Clamp() {
  // Strict comparisons leave the end values alone: with a range of 0..1, 1.5 becomes 1 and returns
  // true, while exactly 1 returns false.
  if (Value > Metadata.Range.Max) {
    Value = Metadata.Range.Max;
    return true;
  }
  if (Value < Metadata.Range.Min) {
    Value = Metadata.Range.Min;
    return true;
  }
  return false;
}

// These declarations stop each including source file from instantiating the listed templates
// itself; it links to the one explicit instantiation instead. Types not listed are instantiated
// where they are used.
extern template struct KAVISTO_EXPORT Range<bool>;
extern template struct KAVISTO_EXPORT Range<int>;
extern template struct KAVISTO_EXPORT Range<float>;
extern template struct KAVISTO_EXPORT SettingMetadata<bool>;
extern template struct KAVISTO_EXPORT SettingMetadata<float>;
extern template struct KAVISTO_EXPORT Setting<bool>;
extern template struct KAVISTO_EXPORT Setting<int>;
extern template struct KAVISTO_EXPORT Setting<float>;

// ---------------------------------------------------------------------------
// Geometry

struct KAVISTO_EXPORT Rectangle {
  // Holds edges, not a size: the width is Right - Left. ITrackerController::TrackRectangle needs
  // Right > Left and Bottom > Top.
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

struct KAVISTO_EXPORT Dimensions {
  int32_t Width = 0;
  int32_t Height = 0;
};

struct KAVISTO_EXPORT Vector2d {
  float X = 0.0f;
  float Y = 0.0f;

  Vector2d() = default;
  Vector2d(float x, float y) : X(x), Y(y) {}

  Vector2d operator*(float s) const { return Vector2d(X * s, Y * s); }
  // Multiplies component by component and is not a dot product: (2, 3) * (4, 5) gives (8, 15).
  Vector2d operator*(const Vector2d& o) const { return Vector2d(X * o.X, Y * o.Y); }
  Vector2d& operator*=(float s) {
    X *= s;
    Y *= s;
    return *this;
  }
  Vector2d& operator*=(const Vector2d& o) {
    X *= o.X;
    Y *= o.Y;
    return *this;
  }
  float Length() const { return std::sqrt(X * X + Y * Y); }
};

// Has no constructors, so the operators in math.h can build it from a braced list; those lists
// depend on the order X, Y, Z.
struct KAVISTO_EXPORT Vector3d {
  float X = 0.0f;
  float Y = 0.0f;
  float Z = 0.0f;
};

struct KAVISTO_EXPORT Quaternion {
  float X = 0.0f;
  float Y = 0.0f;
  float Z = 0.0f;
  // W starts at 0 like the rest, so a default quaternion is not the identity rotation.
  float W = 0.0f;
};

struct KAVISTO_EXPORT Matrix4x4 {
  // Starts all zero, not as the identity, so a matrix left unset maps everything to zero.
  float M[16] = {};
};

// ---------------------------------------------------------------------------
// Settings records

struct KAVISTO_EXPORT AxisSettings {
  // AxisSettingsMetadata has five entries for one axis, matching these five settings; a new one
  // needs a larger array there.
  Setting<float> Limit;
  Setting<float> SensitivityScaling;
  Setting<float> SCurveStrengthNorm;
  Setting<float> SCurveMidPointNorm;
  Setting<float> DeadZoneNorm;

  // The arguments are whole settings because copy construction is what brings each default and
  // range into the record; later assignments change only values.
  AxisSettings(const Setting<float>& limit, const Setting<float>& sensitivityScaling,
               const Setting<float>& sCurveStrengthNorm, const Setting<float>& sCurveMidPointNorm,
               const Setting<float>& deadZoneNorm);
  AxisSettings(const AxisSettings&) = default;
  AxisSettings(AxisSettings&&) = default;
  AxisSettings& operator=(const AxisSettings&) = default;
  AxisSettings& operator=(AxisSettings&&) = default;

  // Plots the axis response curve (the features define it).
  int PlotCurvePoints(Vector2d* points, int count, bool scaleToLimit) const;
};

struct KAVISTO_EXPORT HeadTrackingSettings {
  Setting<bool> Enabled;
  Setting<bool> AutoReset;
  Setting<float> RotationResponsiveness;
  Setting<bool> RotationRollEnabled;
  Setting<bool> PositionEnabled;
  Setting<bool> RelativeHeadPositionEnabled;
  Setting<bool> RotateAxisSettingsWithHead;
  // Each direction has a record of its own, so the two sides of an axis can differ. In
  // AxisDirectionFlags terms, left, down and forward are the negative sides.
  AxisSettings YawRightDegrees;
  AxisSettings YawLeftDegrees;
  AxisSettings PitchUpDegrees;
  AxisSettings PitchDownDegrees;
  AxisSettings RollRightDegrees;
  AxisSettings RollLeftDegrees;
  AxisSettings XRightMm;
  AxisSettings XLeftMm;
  AxisSettings YUpMm;
  AxisSettings YDownMm;
  AxisSettings ZBackMm;
  AxisSettings ZForwardMm;

  HeadTrackingSettings();
  HeadTrackingSettings(const HeadTrackingSettings&) = default;
  HeadTrackingSettings(HeadTrackingSettings&&) = default;
  // Memberwise, so it goes through Setting's assignment and keeps this record's ranges.
  HeadTrackingSettings& operator=(const HeadTrackingSettings&) = default;
  HeadTrackingSettings& operator=(HeadTrackingSettings&&) = default;
};

struct KAVISTO_EXPORT CameraBoostSettings {
  Setting<bool> Enabled;
  Setting<float> GazeDeadZone;
  Setting<float> Boost;

  CameraBoostSettings();
  CameraBoostSettings(const CameraBoostSettings&) = default;
  CameraBoostSettings(CameraBoostSettings&&) = default;
  CameraBoostSettings& operator=(const CameraBoostSettings&) = default;
  CameraBoostSettings& operator=(CameraBoostSettings&&) = default;
};

struct KAVISTO_EXPORT GazeHeadMixSettings {
  Setting<bool> Enabled;
  Setting<float> GazeResponsiveness;
  // One yaw limit serves both left and right, whereas pitch has separate limits up and down.
  Setting<float> GazeYawLimitDegrees;
  Setting<float> GazePitchUpLimitDegrees;
  Setting<float> GazePitchDownLimitDegrees;

  GazeHeadMixSettings();
  GazeHeadMixSettings(const GazeHeadMixSettings&) = default;
  GazeHeadMixSettings(GazeHeadMixSettings&&) = default;
  GazeHeadMixSettings& operator=(const GazeHeadMixSettings&) = default;
  GazeHeadMixSettings& operator=(GazeHeadMixSettings&&) = default;
};

// The 7 plain head-tracking settings, 3 of camera boost and 5 of gaze-head mix, plus 12 axis
// groups, make 27, the EntryCount of ExtendedViewSettingsMetadata. That class keeps pointers into
// this record, so the record must outlive it.
struct KAVISTO_EXPORT ExtendedViewSettings {
  HeadTrackingSettings HeadTracking;
  CameraBoostSettings CameraBoost;
  GazeHeadMixSettings GazeHeadMix;

  ExtendedViewSettings();
  ExtendedViewSettings(const ExtendedViewSettings&) = default;
  ExtendedViewSettings(ExtendedViewSettings&&) = default;
  ExtendedViewSettings& operator=(const ExtendedViewSettings&) = default;
  ExtendedViewSettings& operator=(ExtendedViewSettings&&) = default;
};

// The filter records hold plain values without a range, so Setting::Clamp does not apply to them.
struct KAVISTO_EXPORT AimAtGazeFilterSettings {
  bool Enabled = false;
  float Radius = 0.1f;
};

struct KAVISTO_EXPORT ResponsiveFilterSettings {
  bool Enabled = false;
  float Responsiveness = 0.5f;
  float DampingRadius = 0.1f;
};

struct KAVISTO_EXPORT BilateralFilterSettings {
  float AgeMin = 0.0f;       // microseconds
  // 600000 microseconds is 0.6 s.
  float AgeMax = 600000.0f;  // microseconds
  float DistanceMin = 7.0f;  // millimetres on the display
  float DistanceMax = 25.0f;
};

// ---------------------------------------------------------------------------
// Samples

// As handed out: -1 at the target's left and bottom edges, +1 at its right and
// top edges.
struct KAVISTO_EXPORT GazePoint {
  // The target's centre is (0, 0), so an X of 0.5 lies three quarters of the way across from the
  // left edge.
  int64_t TimeStampMicroSeconds = 0;
  float X = 0.0f;
  float Y = 0.0f;
};

struct KAVISTO_EXPORT Rotation {
  float Yaw = 0.0f;  // degrees
  float Pitch = 0.0f;
  float Roll = 0.0f;
};

struct KAVISTO_EXPORT Position {
  float X = 0.0f;  // millimetres
  float Y = 0.0f;
  float Z = 0.0f;
};

struct KAVISTO_EXPORT Transformation {
  ::OvrenKavisto::Rotation Rotation;
  ::OvrenKavisto::Position Position;
};

// The head's transformation followed by its time stamp.
struct KAVISTO_EXPORT HeadPose {
  ::OvrenKavisto::Rotation Rotation;
  ::OvrenKavisto::Position Position;
  int64_t TimeStampMicroSeconds = 0;
};

struct KAVISTO_EXPORT EyeInfo {
  Vector3d Origin;
  Vector3d Direction;
  Vector2d Position2d;
  float Scalar = 0.0f;
};

// Validity bits of HMDGaze.
enum HMDGazeValidity : uint32_t {
  // Separate bits, so HMDGaze::Validity can report either eye alone, or both as 3. The enumeration
  // is unscoped so that it combines directly with that plain integer.
  HMDGazeLeftEyeValid = 1,
  HMDGazeRightEyeValid = 2,
};

// A time stamp of 0xDEADBEEF marks a sample that was never filled.
constexpr int64_t kUnfilledHMDGazeTimeStamp = 3735928559LL;

struct KAVISTO_EXPORT HMDGaze {
  // A default sample carries the marker rather than 0, and no validity bit, so it can be told from
  // a real one.
  int64_t TimeStampMicroSeconds = kUnfilledHMDGazeTimeStamp;
  uint32_t Validity = 0;
  EyeInfo LeftEyeInfo;
  EyeInfo RightEyeInfo;
};

// ---------------------------------------------------------------------------
// Tracker description. The texts point into the device layer's records of
// the trackers found, which hold them unchanged until Shutdown empties them:
// copy what is kept longer.

struct KAVISTO_EXPORT TrackerInfo {
  TrackerType Type = TrackerType::None;
  StreamFlags Capabilities = StreamFlags::None;
  Rectangle DisplayRect;
  Dimensions DisplaySizeMm;
  // Copying this record copies only the pointers, not the texts. Each stays null until filled, so
  // check before reading.
  const char* Url = nullptr;
  const char* DeviceName = nullptr;
  const char* DisplayName = nullptr;
  const char* DeviceInformation[4] = {nullptr, nullptr, nullptr, nullptr};
  bool IsAttached = false;
};

// ---------------------------------------------------------------------------
// Object selection

struct KAVISTO_EXPORT RayCastHit {
  // Kept apart from the id, so that a hit on object 0 differs from no hit.
  bool IsHit = false;
  uint64_t ObjectId = 0;
};

struct KAVISTO_EXPORT ScoredObject {
  uint64_t ObjectId = 0;
  float Score = 0.0f;
};

struct KAVISTO_EXPORT ObjectSelectionCandidate {
  uint64_t ObjectId = 0;
  Vector3d BoundsCenter;
  Vector3d BoundsExtents;
  // The two matrices are independent fields; nothing here derives one from the other, so whoever
  // fills the candidate sets both.
  Matrix4x4 LocalToWorld;
  Matrix4x4 WorldToLocal;
};

struct KAVISTO_EXPORT ObjectSelectionCandidates {
  // Borrowed from the caller: the array must stay alive and hold at least Count entries during the
  // selection call.
  const ObjectSelectionCandidate* Candidates = nullptr;
  uint32_t Count = 0;
};

struct KAVISTO_EXPORT GameWorldSpaceInput {
  Vector3d GazeOrigin;
  Vector3d GazeDirection;
  Vector3d CameraPosition;
  Vector3d CameraForward;
  bool IsGazeValid = false;
};

struct KAVISTO_EXPORT ObjectSelectionInput {
  GameWorldSpaceInput WorldSpace;
  RayCastHit RayCast;
  ObjectSelectionCandidates Candidates;
};

// ---------------------------------------------------------------------------
// Tuning values

constexpr int kTuningValueNameSize = 64;

struct KAVISTO_EXPORT TuningValue {
  // Stored inside the record, with room for 63 characters and the closing zero.
  char Name[kTuningValueNameSize] = {};
  float Min = 0.0f;
  float Max = 1.0f;
  // A plain float: writing it does not compare it with Min and Max.
  float Value = 0.0f;
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_TYPES_H
