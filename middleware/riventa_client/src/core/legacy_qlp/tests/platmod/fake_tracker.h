// A link-time stand-in for the tracker client: every operation answers the
// result set for it (default no error) with zeroed outputs, so that tests can
// produce the tracker errors a real connection cannot.
#ifndef LEGACY_QLP_FAKE_TRACKER_H
#define LEGACY_QLP_FAKE_TRACKER_H

#include <string>

#include "tracker.h"

namespace fake_tracker {

// The result the named tracker function answers from now on.
void set_result(const std::string& function, tracker_error_t result);
void reset();
// How often the named function was called.
int calls(const std::string& function);

}  // namespace fake_tracker

#endif
