// The test double's tracker access layer: the in-memory device manager, which
// initialises, so the plain functions reach a working API object whose
// samples and devices the test sets.
#include "core/core_api_link.h"
#include "core/tuning_values.h"
#include "kavisto_fakes/fake_display.h"
#include "kavisto_fakes/fake_timer.h"
#include "kavisto_fakes/fake_tracker_access.h"
#include "kavisto/export.h"

namespace {

KavistoFakes::FakeDeviceManager* Manager() {
  // Never destroyed: the API object may still shut it down while unloading.
  static KavistoFakes::FakeDeviceManager* manager = new KavistoFakes::FakeDeviceManager;
  return manager;
}

[[maybe_unused]] const bool installed = [] {
  KavistoFakes::SetCurrentFakeManager(Manager());
  OvrenKavisto::TheCoreApiLink().SetLookupForTesting(&KavistoFakes::FakeLookup, &KavistoFakes::FakeLoadHook);
  return true;
}();

}  // namespace

// For the test program, which sees nothing else of the library's insides.
extern "C" KAVISTO_EXPORT KavistoFakes::FakeDeviceManager* TestDoubleDeviceManager() { return Manager(); }
// A feature registering a tuning value, as the library's own features would.
extern "C" KAVISTO_EXPORT float TestDoubleTuningValue(const char* name, float value) {
  return OvrenKavisto::GetOrAddTuningValue(name, 0.0f, 1.0f, value);
}
// One 1920x1080 display with window 1 over its left half, active; the API
// object's timer moves only by TestDoubleAdvanceSeconds from now on.
extern "C" KAVISTO_EXPORT bool TestDoubleUseOneDisplay() {
  KavistoFakes::InstallFakeCounter();
  return KavistoFakes::SetDisplays({KavistoFakes::Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080)},
                                   {KavistoFakes::Window(1, {0, 0, 960, 1080})}, 1);
}
// A tracker of gaze and head on that display; returns its record index.
extern "C" KAVISTO_EXPORT uint32_t TestDoubleAddTracker(const char* url) {
  return Manager()->finder.AddDevice(OvrenAPI::DeviceState::GazeAndHead, 0xFF, OvrenAPI::Rect{0, 0, 1920, 1080}, url);
}
extern "C" KAVISTO_EXPORT void TestDoubleAdvanceSeconds(double seconds) { KavistoFakes::AdvanceFakeCounter(seconds); }
