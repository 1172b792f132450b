// The model names behind the module's model-dependent decisions. The names
// are placeholders of this implementation: a tracker that presents one of
// them (the simulated tracker can) gets the behaviour of that row.
#include <string.h>

#include "platmod_internal.h"

namespace platmod_impl {

namespace {

// Older screen-based models whose display area is always settable.
const char* const kDisplayAreaSettable[] = {"LEGACY-SA1", "LEGACY-SA2", "LEGACY-SA3", nullptr};

// Older screen-based models reported as device category 2.
const char* const kCategoryScreenBased[] = {"LEGACY-SA1", "LEGACY-SA2", "LEGACY-SA3", "LEGACY-SB1",
                                            "LEGACY-SB2", "LEGACY-SB3", "LEGACY-SB4", "LEGACY-SC1",
                                            "LEGACY-SC2", "LEGACY-SC3", "LEGACY-LB4", nullptr};

// Models with the low-blink switch in place of illumination modes.
const char* const kLowblinkModels[] = {"LEGACY-LB1", "LEGACY-LB2", "LEGACY-LB3", "LEGACY-LB4", nullptr};

}  // namespace

const model_tables_t kModels = {
    kDisplayAreaSettable, kCategoryScreenBased,
    "legacy-nocal",       // the product without calibration commands
    "legacy-platform-x",  // the platform with commands 21 and 22
    "legacy-gen-dp",      // the generation whose presence is derived from gaze
    "LEGACY-SYNC",        // the model whose syncport is derived from gaze
    "LEGACY-NOIMG",       // the model refusing image types 2 and 3
    kLowblinkModels,
    "legacy-gen-nk",  // the generation without configuration key and realm
};

bool text_begins_with(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool text_begins_with_any(const char* text, const char* const* prefixes) {
  for (const char* const* p = prefixes; p != nullptr && *p != nullptr; ++p)
    if (text_begins_with(text, *p)) return true;
  return false;
}

}  // namespace platmod_impl
