// Names, descriptions and kinds of every tunable value of one
// ExtendedViewSettings record, so that a settings screen can be built without
// knowing the record's layout and a whole record can be clamped in one pass.
#pragma once

#include <cstdint>

#include "kavisto/export.h"
#include "kavisto/types.h"

namespace OvrenKavisto {

enum SettingKind : int32_t {
  SettingKindFloat = 0,
  SettingKindBool = 1,
  SettingKindInt = 2,
  SettingKindAxisGroup = 3,
};

struct KAVISTO_EXPORT SettingMetadataEntry {
  const char* name;
  const char* description;
  SettingKind kind;
  // Setting<float>, Setting<bool>, Setting<int> or AxisSettingsMetadata, by kind.
  void* setting;

  // True when the value had to be clamped into its range.
  bool Validate() const;
};

struct KAVISTO_EXPORT AxisSettingsMetadata {
  AxisSettings* axis;
  SettingMetadataEntry entries[5];

  bool Validate() const;
};

class KAVISTO_EXPORT ExtendedViewSettingsMetadata {
 public:
  static constexpr int AxisCount = 12;
  static constexpr int EntryCount = 27;

  AxisSettingsMetadata axes[AxisCount];
  SettingMetadataEntry entries[EntryCount];

  // Points into settings, which must outlive this record.
  explicit ExtendedViewSettingsMetadata(ExtendedViewSettings& settings);
  ExtendedViewSettingsMetadata(const ExtendedViewSettingsMetadata&) = delete;
  ExtendedViewSettingsMetadata& operator=(const ExtendedViewSettingsMetadata&) = delete;

  // Clamps every value; true when at least one had to be clamped.
  bool Validate() const;
};

}  // namespace OvrenKavisto
