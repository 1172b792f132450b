// The one game-facing API object: owns every sub-object by value and drives
// them once per frame.
#ifndef KAVISTO_CORE_API_H
#define KAVISTO_CORE_API_H

#include <cstdint>

#include "core/os_api.h"
#include "core/static_pools.h"
#include "core/statistics.h"
#include "core/streams_provider.h"
#include "core/timer.h"
#include "core/tracked_target.h"
#include "core/tracker_controller.h"
#include "kavisto/features.h"
#include "kavisto/filters.h"
#include "kavisto/interfaces.h"
#include "ovren_api/ovren_api.h"

namespace OvrenKavisto {

constexpr int kApplicationNameSize = 256;

class OvrenKavistoApi final : public IInternalOvrenKavistoApi {
 public:
  OvrenKavistoApi() = default;
  ~OvrenKavistoApi();

  ITrackerController* GetTrackerController() override;
  IStreamsProvider* GetStreamsProvider() override;
  IFeatures* GetFeatures() override;
  IStatistics* GetStatistics() override;
  IFilters* GetFilters() override;
  bool IsInitialized() override;
  void Update() override;
  void Shutdown() override;
  int GetTuningValues(TuningValue** values) override;

  bool Initialize(const char* name, OvrenAPI::IMiddlewareService* middlewareService, IOperatingSystemAPI* os,
                  bool usageMode);

  // Releases the device manager while it still exists (registered to run at
  // exit before the device layer's static objects are destroyed).
  void ReleaseDeviceManager();

  OvrenAPI::IOvrenAPI* GetDeviceManager() const { return deviceManager; }
  const char* GetApplicationName() const { return applicationName; }
  IOperatingSystemAPI* GetOsApi() const { return osApi; }
  OvrenStaticAllocatorForRiventa& GetPools() { return pools; }
  TrackedTarget& GetTarget() { return target; }

 private:
  void InitializeStreams();
  void InitializeController();

  OvrenAPI::IOvrenAPI* deviceManager = nullptr;
  OvrenStaticAllocatorForRiventa pools;
  Timer timer;
  TrackedTarget target;
  TrackerController trackerController;
  OSWindowsAPI builtInOsApi;
  StreamsProvider streamsProvider;
  OvrenAPI::IMiddlewareService* middleware = nullptr;
  IOperatingSystemAPI* osApi = nullptr;
  Features features;
  Statistics statistics;
  Filters filters;
  char applicationName[kApplicationNameSize] = {};
};

// The process-wide API object.
OvrenKavistoApi& TheKavistoApi();

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_API_H
