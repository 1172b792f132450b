// The table of found trackers and the scan thread that fills it.
#ifndef OVREN_API_SRC_DEVICE_FINDER_H
#define OVREN_API_SRC_DEVICE_FINDER_H

#include <atomic>
#include <cstdint>

#include "ovren/ovren.h"
#include "device_ranking.h"
#include "ovren_api/ovren_api.h"
#include "threading.h"

namespace OvrenAPI {

class OvrenLogger;

// The placeholder record 0 ("NULL Device").
const DeviceInfo& placeholderDeviceInfo();

class OvrenDeviceFinder : public IOvrenDeviceFinder {
 public:
  OvrenDeviceFinder();

  uint32_t getState() override;
  uint32_t start(bool continuous) override;
  void stop() override;
  uint32_t getDeviceCount() override;
  const DeviceInfo* getDeviceInfo(uint32_t index) override;
  uint32_t findDeviceByUrl(const char* url) override;
  uint32_t findDeviceAtPoint(const Point* point) override;
  uint32_t findDeviceForRect(const Rect* rect) override;
  uint32_t findDeviceByKind(uint32_t kind) override;
  uint32_t findDeviceByKindAtPoint(uint32_t kind, const Point* point) override;
  uint32_t findDeviceByKindForRect(uint32_t kind, const Rect* rect) override;
  bool isDeviceConnected(uint32_t index) override;
  void setUsageMode(bool usageMode) override;

  void initialize(ovren_api_t* api, IMiddlewareService* middleware, IOvrenThreading* threading, OvrenLogger* logger);
  void shutdown();

  // The scan thread's body.
  void run();
  void scanForDevices();
  // Creates a device-client device for url with the finder's field of use.
  ovren_error_t createDevice(ovren_device_t** device, const char* url);

  // Handed to the device client's enumeration.
  static void urlReceiver(const char* url, void* userData);

  // Looks the display id (cut at "##") up among the monitors' device
  // instance ids; writes the adapter device name.
  bool lookUpDisplayName(const char* displayId, char* name, size_t size);

 private:
  uint32_t find(bool useKind, uint32_t kind, DeviceQuery query, const Point* point, const Rect* rect);
  // Matches the monitors to the records probed by this scan, below end.
  void matchMonitors(uint32_t end);
  // False when the record's display could not be asked for want of an
  // answer from the services process: the record then waits, unpublished,
  // for the next scan.
  bool probe(uint32_t index);
  // The display from the middleware service; false for want of an answer.
  bool askMiddlewareForDisplay(DeviceInfo& record, bool again);
  void resetTable();

  BusyFlag busy_;
  IOvrenThreading* threading_ = nullptr;
  IOvrenThread* thread_ = nullptr;
  OvrenLogger* logger_ = nullptr;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopRequested_{true};
  std::atomic<bool> stopped_{true};
  ovren_api_t* api_ = nullptr;
  IMiddlewareService* middleware_ = nullptr;
  bool continuous_ = false;
  uint32_t probedCount_ = 1;
  // Record probedCount_ was probed and its display query found no answer:
  // every scan probes it again until one comes.
  bool displayPending_ = false;
  uint32_t count_ = 1;
  std::atomic<uint32_t> publishedCount_{1};
  DeviceInfo records_[kMaxDeviceRecords];
  // Written by the scan thread into the row not published, read by queries.
  std::atomic<uint8_t> presence_[2][kMaxDeviceRecords] = {};
  void clearPresenceRow(uint32_t row);
  std::atomic<uint32_t> presenceRow_{0};
  std::atomic<bool> usageMode_{false};
};

}  // namespace OvrenAPI

#endif
