/*
 * Keeps named values in a fixed array whose first count entries are in use. New names go at the
 * end and the lookup scans from the start, so an entry's address stays the same as others are
 * added.
 */
#include "core/tuning_values.h"

#include "platform/text.h"

namespace OvrenKavisto {
namespace {

TuningValue table[kTuningValueCapacity];
int count = 0;

}  // namespace

int GetTuningValues(TuningValue** values) {
  if (values) *values = table;
  return count;
}

TuningValue* FindTuningValue(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < count; ++i) {
    // Compares no more characters than an entry can hold, so a name that was cut when stored is
    // still found by its full text.
    if (platform_text_compare_nocase_n(table[i].Name, name, sizeof(table[i].Name) - 1) == 0) return &table[i];
  }
  return nullptr;
}

float GetOrAddTuningValue(const char* name, float min, float max, float value) {
  if (!name) return value;
  // A known name keeps its value and range; the arguments are ignored.
  if (const TuningValue* existing = FindTuningValue(name)) return existing->Value;
  if (count >= kTuningValueCapacity) return value;
  TuningValue& entry = table[count];
  // A longer name is cut to the 63 characters the field holds.
  platform_text_copy_zeroed(entry.Name, sizeof(entry.Name), name);
  entry.Min = min;
  entry.Max = max;
  entry.Value = value;
  ++count;
  return value;
}

void ResetTuningValuesForTesting() {
  for (TuningValue& entry : table) entry = TuningValue();
  count = 0;
}

}  // namespace OvrenKavisto
