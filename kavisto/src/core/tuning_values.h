// A process-wide table of named float values with ranges, handed to the game.
#ifndef KAVISTO_CORE_TUNING_VALUES_H
#define KAVISTO_CORE_TUNING_VALUES_H

#include "kavisto/types.h"

namespace OvrenKavisto {

constexpr int kTuningValueCapacity = 30;

// Writes the table's address; returns the number of values in use.
int GetTuningValues(TuningValue** values);
// The first value in use with that name, compared without letter case.
TuningValue* FindTuningValue(const char* name);
// The current value of that name; otherwise appends {name, min, max, value}
// when there is room; returns value when the name was not there.
float GetOrAddTuningValue(const char* name, float min, float max, float value);
// Empties the table (tests).
void ResetTuningValuesForTesting();

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_TUNING_VALUES_H
