/*
 * Creates the process-wide API object, hands it to games and runs its frame. GetApi goes through
 * GetApiInternal, which checks the version and initialises the static object, acquiring the device
 * manager through the core link. The getters set up their sub-objects on first use, streams before
 * whatever reads them, while Update sets up the main ones together when any is missing. Shutdown
 * ends a session but leaves the object usable, and an exit handler releases the core link.
 */
#include "core/api.h"

#include <cstdlib>
#include <cstring>

#include "core/core_api_link.h"
#include "core/middleware_wrapper.h"
#include "core/tuning_values.h"
#include "kavisto/kavisto.h"
#include "platform/text.h"

namespace OvrenKavisto {
namespace {

// Built in this order at load and destroyed in the reverse order; the device
// manager of the tracker access layer is built after them.
CoreApiLink coreApiLink;
OvrenKavistoApi kavistoApi;
MiddlewareWrapper middlewareWrapper;

// std::atexit accepts only a plain function without arguments, hence this wrapper around the
// member call.
void ReleaseAtExit() { kavistoApi.ReleaseDeviceManager(); }

}  // namespace

CoreApiLink& TheCoreApiLink() { return coreApiLink; }
OvrenKavistoApi& TheKavistoApi() { return kavistoApi; }
MiddlewareWrapper& TheMiddlewareWrapper() { return middlewareWrapper; }

// Does nothing when the exit handler has already run, because that clears deviceManager. The link
// is still alive here, being built earlier in this unit.
OvrenKavistoApi::~OvrenKavistoApi() {
  if (deviceManager) {
    coreApiLink.ReleaseCoreApi();
    middleware = nullptr;
    osApi = nullptr;
    deviceManager = nullptr;
  }
}

// Releases the link without testing deviceManager, since Shutdown clears that pointer but does not
// release the link.
void OvrenKavistoApi::ReleaseDeviceManager() {
  coreApiLink.ReleaseCoreApi();
  deviceManager = nullptr;
  middleware = nullptr;
  osApi = nullptr;
}

bool OvrenKavistoApi::Initialize(const char* name, OvrenAPI::IMiddlewareService* middlewareService,
                                 IOperatingSystemAPI* os, bool usageMode) {
  // Rejects a null name before any member changes, so an earlier setup stays intact.
  if (!name) return false;
  middleware = middlewareService;
  osApi = os ? os : &builtInOsApi;
  if (!target.SetOsApi(osApi)) return false;
  // A name of up to 255 characters fits with its terminator; a longer one leaves the stored name
  // unchanged. The pointer test avoids copying the buffer onto itself when Update passes
  // applicationName back in.
  if (strnlen(name, kApplicationNameSize) < kApplicationNameSize && name != applicationName) {
    platform_text_copy(applicationName, kApplicationNameSize, name);
  }
  deviceManager = coreApiLink.AcquireCoreApi(name);
  if (!deviceManager) return false;
  // The device manager is a static object of the layer below, destroyed
  // before this one; release it at exit while it still exists.
  static const bool releaseRegistered = std::atexit(&ReleaseAtExit) == 0;
  (void)releaseRegistered;
  return deviceManager->initialize(nullptr, &pools, &pools, middleware, usageMode);
}

void OvrenKavistoApi::InitializeStreams() {
  // Without a device manager the streams are still initialised, with a null device context.
  streamsProvider.Initialize(deviceManager ? deviceManager->getDeviceContext(0, false) : nullptr, &target);
}

void OvrenKavistoApi::InitializeController() { trackerController.Initialize(deviceManager, &target, &streamsProvider); }

ITrackerController* OvrenKavistoApi::GetTrackerController() {
  if (!streamsProvider.IsInitialized()) InitializeStreams();
  if (!trackerController.IsInitialized()) InitializeController();
  return &trackerController;
}

IStreamsProvider* OvrenKavistoApi::GetStreamsProvider() {
  if (!streamsProvider.IsInitialized()) InitializeStreams();
  return &streamsProvider;
}

IFeatures* OvrenKavistoApi::GetFeatures() {
  if (!features.IsInitialized()) {
    if (!streamsProvider.IsInitialized()) InitializeStreams();
    features.Initialize(&streamsProvider, &timer, &target);
  }
  return &features;
}

IStatistics* OvrenKavistoApi::GetStatistics() {
  if (!statistics.IsInitialized()) {
    if (!streamsProvider.IsInitialized()) InitializeStreams();
    if (!trackerController.IsInitialized()) InitializeController();
    statistics.Initialize(applicationName, deviceManager, &streamsProvider, &trackerController, osApi);
  }
  return &statistics;
}

IFilters* OvrenKavistoApi::GetFilters() {
  if (!filters.IsInitialized()) {
    if (!streamsProvider.IsInitialized()) InitializeStreams();
    filters.Initialize(&streamsProvider, &timer, &target);
  }
  return &filters;
}

// Shutdown clears deviceManager, so this turns false and the next Update sets everything up again.
// The filters are not tested, as GetFilters alone initialises them.
bool OvrenKavistoApi::IsInitialized() {
  return deviceManager && streamsProvider.IsInitialized() && trackerController.IsInitialized() &&
         features.IsInitialized() && statistics.IsInitialized();
}

void OvrenKavistoApi::Update() {
  if (!IsInitialized()) {
    Initialize(applicationName, middleware, osApi, false);
    InitializeStreams();
    InitializeController();
    statistics.Initialize(applicationName, deviceManager, &streamsProvider, &trackerController, osApi);
    features.Initialize(&streamsProvider, &timer, &target);
    // Ticks once after the setup so that the tick below measures from here and the setup time
    // stays out of dt.
    timer.Tick();
  }
  // The order matters: dt is read after the tick, and target and streams are refreshed before the
  // controller, features, statistics and filters that use them.
  timer.Tick();
  const float dt = timer.GetDeltaTime();
  target.Update();
  streamsProvider.Update(dt);
  trackerController.Update(dt);
  features.Update(dt);
  statistics.Update(dt);
  filters.Update();
}

void OvrenKavistoApi::Shutdown() {
  // Sent before the device manager is shut down, while the session is still up.
  statistics.SendStatistics(applicationName, statistics.GetStatisticsLiteral(StatisticsLiteralStopped));
  if (deviceManager) {
    deviceManager->shutdown(false);
    deviceManager = nullptr;
  }
  // Else the next session's Track call would find its device "already
  // selected" and never start the device thread.
  trackerController.ForgetSelection();
}

// The qualified name selects the free function; unqualified, the call would find this member and
// recurse without end.
int OvrenKavistoApi::GetTuningValues(TuningValue** values) { return OvrenKavisto::GetTuningValues(values); }

}  // namespace OvrenKavisto

using OvrenKavisto::IOvrenKavistoApi;

extern "C" IOvrenKavistoApi* GetApiInternal(const char* applicationName, int32_t major, int32_t minor, int32_t revision,
                                            OvrenKavisto::IHostMiddlewareService* host,
                                            OvrenKavisto::IOperatingSystemAPI* os, bool usageMode) {
  (void)revision;
  // Accepts 9.0 with any revision; 9.1 or 8.0 gets null before anything is bound or initialised.
  if (major != 9 || minor > 0) return nullptr;
  OvrenAPI::IMiddlewareService* middleware = OvrenKavisto::BindHostMiddleware(host);
  OvrenKavisto::OvrenKavistoApi& api = OvrenKavisto::TheKavistoApi();
  // Each successful call returns the same static object, so callers share it and must not delete
  // it.
  return api.Initialize(applicationName, middleware, os, usageMode) ? &api : nullptr;
}

extern "C" IOvrenKavistoApi* GetApi(const char* applicationName, int32_t major, int32_t minor, int32_t revision,
                                    bool usageMode) {
  return GetApiInternal(applicationName, major, minor, revision, nullptr, nullptr, usageMode);
}
