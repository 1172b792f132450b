/*
 * Describes the extended view settings as a table of names, texts and kinds, each row with an
 * untyped pointer to the live setting, and clamps the settings through that table. The constructor
 * fills the axis groups first, then a flat list whose axis rows point at those groups. Validate
 * walks the flat list and goes one level down for each axis row. Setting values are not copied, so
 * the settings object must outlive the metadata. The axis rows point into the metadata object
 * itself, so a memberwise copy would still refer to the original's groups.
 */
#include "kavisto/settings_metadata.h"

namespace OvrenKavisto {

namespace {

// The kind must match the real type behind setting, because Validate casts the untyped pointer by
// kind alone.
SettingMetadataEntry Entry(const char* name, const char* description, SettingKind kind, void* setting) {
  SettingMetadataEntry e;
  e.name = name;
  e.description = description;
  e.kind = kind;
  e.setting = setting;
  return e;
}

// Serves rotation and position axes alike, which is why the text for Limit names both degrees and
// millimeters. The entries point into axis, so later changes to the settings are seen through
// them.
void BuildAxis(AxisSettingsMetadata& meta, AxisSettings& axis) {
  meta.axis = &axis;
  meta.entries[0] =
      Entry("Limit", "Defines the limit of the axis, in degrees or millimeters", SettingKindFloat, &axis.Limit);
  meta.entries[1] = Entry("SensitivityScaling", "A sensitivity scaling of the head pose input", SettingKindFloat,
                          &axis.SensitivityScaling);
  meta.entries[2] = Entry("SCurveStrengthNorm", "A normalized value that defines how much the curve bends",
                          SettingKindFloat, &axis.SCurveStrengthNorm);
  meta.entries[3] = Entry("SCurveMidPointNorm", "A normalized value defining the mid-point of the curve",
                          SettingKindFloat, &axis.SCurveMidPointNorm);
  meta.entries[4] = Entry("DeadZoneNorm", "A normalized value defining the start point of the axis curve",
                          SettingKindFloat, &axis.DeadZoneNorm);
}

}  // namespace

// Passes on the result of Clamp for numbers and of the nested Validate for axis groups. Bool
// settings have no range, so they report false, as does an unknown kind. The method is const, yet
// it can change the setting it points to.
bool SettingMetadataEntry::Validate() const {
  switch (kind) {
    case SettingKindFloat:
      return static_cast<Setting<float>*>(setting)->Clamp();
    case SettingKindInt:
      return static_cast<Setting<int>*>(setting)->Clamp();
    case SettingKindAxisGroup:
      return static_cast<const AxisSettingsMetadata*>(setting)->Validate();
    case SettingKindBool:
    default:
      return false;
  }
}

bool AxisSettingsMetadata::Validate() const {
  bool clamped = false;
  // Validate is called on the left of || so that each entry is processed. With the operands
  // swapped, a true result from entry 0 would skip entries 1 to 4.
  for (const SettingMetadataEntry& e : entries) clamped = e.Validate() || clamped;
  return clamped;
}

ExtendedViewSettingsMetadata::ExtendedViewSettingsMetadata(ExtendedViewSettings& s) {
  HeadTrackingSettings& h = s.HeadTracking;
  // The position in this list decides the index in axes, and the rows added below rely on it: 0 is
  // yaw right, 5 is roll left, 6 is X right and 11 is Z forward. Reordering it without the rows
  // would attach names to the wrong axes.
  AxisSettings* axisFields[AxisCount] = {
      &h.YawRightDegrees,  &h.YawLeftDegrees,   &h.PitchUpDegrees,
      &h.PitchDownDegrees, &h.RollRightDegrees, &h.RollLeftDegrees,
      &h.XRightMm,         &h.XLeftMm,          &h.YUpMm,
      &h.YDownMm,          &h.ZBackMm,          &h.ZForwardMm,
  };
  for (int i = 0; i < AxisCount; ++i) BuildAxis(axes[i], *axisFields[i]);

  // Counts the rows written so far. It reaches 27 at the end (7 general head tracking rows, 12
  // axes, 5 for gaze head mix, 3 for camera boost), and nothing checks the bound, so entries must
  // grow along with the add calls.
  int n = 0;
  // Takes kind before description, the reverse of Entry, and swaps them when passing them on.
  auto add = [&](const char* name, SettingKind kind, const char* description, void* setting) {
    entries[n++] = Entry(name, description, kind, setting);
  };
  add("HeadTracking.Enabled", SettingKindBool, "Disable to turn off head tracking", &h.Enabled);
  add("HeadTracking.AutoReset", SettingKindBool,
      "Subtly adapt the Extended View to small changes in user head pose while playing", &h.AutoReset);
  add("HeadTracking.RotationResponsiveness", SettingKindFloat, "The responsiveness of head rotation input",
      &h.RotationResponsiveness);
  add("HeadTracking.RotationRollEnabled", SettingKindBool, "Enable the Rotation roll-component of Extended View",
      &h.RotationRollEnabled);
  add("HeadTracking.PositionEnabled", SettingKindBool, "Enable the Position X-, Y-, Z-components of Extended View",
      &h.PositionEnabled);
  add("HeadTracking.RelativeHeadPositionEnabled", SettingKindBool, "Enable rotating Extended View Position by Rotation",
      &h.RelativeHeadPositionEnabled);
  add("HeadTracking.RotateAxisSettingsWithHead", SettingKindBool,
      "Enable rotating Extended View Position AxisSettings by Rotation", &h.RotateAxisSettingsWithHead);
  // The yaw-right key carries ".Tracking" unlike the other eleven; settings
  // screens look it up by exactly this text.
  add("HeadTracking.Tracking.YawRightDegrees", SettingKindAxisGroup, "Yaw right (+) head rotation axis", &axes[0]);
  // Axis rows point at the metadata group rather than at the AxisSettings, since Validate casts
  // this kind to AxisSettingsMetadata.
  add("HeadTracking.YawLeftDegrees", SettingKindAxisGroup, "Yaw left (-) head rotation axis", &axes[1]);
  add("HeadTracking.PitchUpDegrees", SettingKindAxisGroup, "Pitch up (+) head rotation axis", &axes[2]);
  add("HeadTracking.PitchDownDegrees", SettingKindAxisGroup, "Pitch down (-) head rotation axis", &axes[3]);
  add("HeadTracking.RollRightDegrees", SettingKindAxisGroup, "Roll right (+) head rotation axis", &axes[4]);
  add("HeadTracking.RollLeftDegrees", SettingKindAxisGroup, "Roll left (-) head rotation axis", &axes[5]);
  add("HeadTracking.XRightMm", SettingKindAxisGroup, "X right (+) head position axis", &axes[6]);
  add("HeadTracking.XLeftMm", SettingKindAxisGroup, "X left (-) head position axis", &axes[7]);
  add("HeadTracking.YUpMm", SettingKindAxisGroup, "Y up (+) head position axis", &axes[8]);
  add("HeadTracking.YDownMm", SettingKindAxisGroup, "Y down (-) head position axis", &axes[9]);
  add("HeadTracking.ZBackMm", SettingKindAxisGroup, "Z back (+) head position axis", &axes[10]);
  add("HeadTracking.ZForwardMm", SettingKindAxisGroup, "Z forward (-) head position axis", &axes[11]);
  GazeHeadMixSettings& g = s.GazeHeadMix;
  add("GazeHeadMix.Enabled", SettingKindBool, "Enable Gaze Head Mix", &g.Enabled);
  add("GazeHeadMix.GazeResponsiveness", SettingKindFloat, "The responsiveness of gaze input", &g.GazeResponsiveness);
  add("GazeHeadMix.GazeYawLimitDegrees", SettingKindFloat, "Adjust the maximum yielded yaw angles from gaze input",
      &g.GazeYawLimitDegrees);
  add("GazeHeadMix.GazePitchUpLimitDegrees", SettingKindFloat,
      "Adjust the maximum yielded pitch up angles from gaze input", &g.GazePitchUpLimitDegrees);
  add("GazeHeadMix.GazePitchDownLimitDegrees", SettingKindFloat,
      "Adjust the maximum yielded pitch down angles from gaze input", &g.GazePitchDownLimitDegrees);
  CameraBoostSettings& c = s.CameraBoost;
  add("CameraBoost.Enabled", SettingKindBool, "Enable Camera Boost", &c.Enabled);
  add("CameraBoost.GazeDeadZone", SettingKindFloat, "Gaze Dead Zone", &c.GazeDeadZone);
  add("CameraBoost.Boost", SettingKindFloat, "Camera Boost", &c.Boost);
}

// Returns true if at least one row reported true. The axes array needs no loop of its own because
// its groups are reached through their rows, and the operand order again keeps rows from being
// skipped.
bool ExtendedViewSettingsMetadata::Validate() const {
  bool clamped = false;
  for (const SettingMetadataEntry& e : entries) clamped = e.Validate() || clamped;
  return clamped;
}

}  // namespace OvrenKavisto
