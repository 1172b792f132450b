// Decides which eye tracker the game uses and starts device thread 0 on it.
#ifndef KAVISTO_CORE_TRACKER_CONTROLLER_H
#define KAVISTO_CORE_TRACKER_CONTROLLER_H

#include <cstdint>

#include "kavisto/interfaces.h"
#include "ovren_api/ovren_api.h"

namespace OvrenKavisto {

class StreamsProvider;
class TrackedTarget;

// TrackerInfo from a device record; IsAttached is left as it is.
void ConvertDeviceRecordToTrackerInfo(const OvrenAPI::DeviceInfo& record, TrackerInfo& out);

class TrackerController final : public IInternalTrackerController {
 public:
  enum TrackingMode : uint32_t { kNone = 0, kTracker = 1, kWindow = 2, kRectangle = 3, kHMD = 5 };
  static constexpr int kTrackerInfoCapacity = 10;

  bool GetTrackerInfoByUrl(const char* url, TrackerInfo& out) override;
  bool GetTrackerInfo(TrackerInfo& out) override;
  void UpdateTrackerInfos() override;
  bool GetTrackerInfos(const TrackerInfo** infos, int* count) override;
  bool TrackHMD() override;
  bool TrackRectangle(const Rectangle& rectangle) override;
  bool TrackWindow(WindowHandle window) override;
  void StopTracking() override;
  bool IsConnected() override;
  bool IsDeviceEnabled() override;
  bool IsStreamSupported(const StreamFlags& flags) override;
  bool TrackTracker(const char* url) override;

  void Initialize(OvrenAPI::IOvrenAPI* manager, TrackedTarget* trackedTarget, StreamsProvider* streams);
  bool IsInitialized() const { return initialized; }
  void Update(float dt);

  bool SelectDevice(uint32_t index);
  bool SelectDeviceByType();
  bool SelectDefaultDevice();

  uint32_t GetMode() const { return mode; }
  uint32_t GetSelectedDevice() const { return selectedDevice; }
  // The device layer was shut down: its device thread stopped and its finder
  // forgot every record, so the index selected before names nothing now.
  void ForgetSelection() { selectedDevice = OvrenAPI::kNoDevice; }

 private:
  OvrenAPI::IOvrenDevice* Device() const;
  void MapGaze(bool mapped);
  // The rectangle's or the URL's device, whichever the mode names.
  uint32_t LookUp();
  // Maps the gaze into the target unless the device is worn, and selects it.
  bool SelectUrlDevice(uint32_t index);

  bool initialized = false;
  OvrenAPI::IOvrenAPI* deviceManager = nullptr;
  OvrenAPI::IOvrenDeviceContext* context = nullptr;
  OvrenAPI::IOvrenDeviceFinder* finder = nullptr;
  TrackedTarget* target = nullptr;
  StreamsProvider* streamsProvider = nullptr;
  uint32_t mode = kNone;
  Rectangle trackedRect;
  char url[OvrenAPI::kDeviceUrlSize] = {};
  uint32_t kindFilter = static_cast<uint32_t>(OvrenAPI::DeviceKind::Wearable);
  uint32_t selectedDevice = OvrenAPI::kNoDevice;
  TrackerInfo trackerInfos[kTrackerInfoCapacity];
  float windowCheckElapsed = 0.0f;
  float windowCheckInterval = 1.0f;
  // The finder's published record count at the last rectangle or URL
  // look-up: a record published later (its display was not known yet) is
  // looked at while no device is connected.
  uint32_t lookedUpCount = 0;
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_TRACKER_CONTROLLER_H
