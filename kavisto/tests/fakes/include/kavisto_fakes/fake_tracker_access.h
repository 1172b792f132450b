// An in-memory tracker access layer: the device layer's interfaces with
// queues the test fills, a finder with settable records and state (ranking
// them with the real finder's function), a device
// with settable state and a statistics mailbox with a busy switch.
#ifndef KAVISTO_TESTS_FAKES_FAKE_TRACKER_ACCESS_H
#define KAVISTO_TESTS_FAKES_FAKE_TRACKER_ACCESS_H

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ovren_api/ovren_api.h"

namespace KavistoFakes {

using namespace OvrenAPI;

template <typename Interface, typename Record>
class FakeStream final : public Interface {
 public:
  bool pop(Record& out) override {
    if (queue.empty()) return false;
    out = queue.front();
    queue.pop_front();
    ++pops;
    return true;
  }
  void Push(const Record& record) { queue.push_back(record); }
  size_t Pending() const { return queue.size(); }
  void Clear() { queue.clear(); }

  std::deque<Record> queue;
  int pops = 0;
};

// A DeviceInfo record with the given fields; the texts are cut to fit.
DeviceInfo MakeDeviceInfo(uint32_t index, DeviceState state, uint32_t capabilities, Rect displayRect, const char* url,
                          const char* deviceName = "Fake Tracker", const char* displayName = "\\\\.\\DISPLAY1",
                          uint32_t widthMm = 527, uint32_t heightMm = 296);

class FakeFinder final : public IOvrenDeviceFinder {
 public:
  FakeFinder();

  uint32_t getState() override { return state; }
  uint32_t start(bool continuous) override;
  void stop() override;
  uint32_t getDeviceCount() override { return static_cast<uint32_t>(records.size()); }
  const DeviceInfo* getDeviceInfo(uint32_t index) override;
  uint32_t findDeviceByUrl(const char* url) override;
  uint32_t findDeviceAtPoint(const Point* point) override;
  uint32_t findDeviceForRect(const Rect* rect) override;
  uint32_t findDeviceByKind(uint32_t kind) override;
  uint32_t findDeviceByKindAtPoint(uint32_t kind, const Point* point) override;
  uint32_t findDeviceByKindForRect(uint32_t kind, const Rect* rect) override;
  bool isDeviceConnected(uint32_t index) override;
  void setUsageMode(bool mode) override { usageMode = mode; }

  // Appends a found device (index set to its position); returns the index.
  uint32_t AddDevice(DeviceState state, uint32_t capabilities, Rect displayRect, const char* url);
  // A single scan started with start(false) ends.
  void FinishScan() { state = 0; }

  std::vector<DeviceInfo> records;  // record 0 is the placeholder
  std::vector<bool> connected;      // per record: seen by the latest scan
  uint32_t state = 0;
  bool usageMode = false;
  std::vector<bool> startCalls;  // the continuous flag of each start
  int stopCalls = 0;
};

class FakeDevice final : public IOvrenDevice {
 public:
  explicit FakeDevice(FakeFinder& finder) : finder(finder) {}

  uint32_t getState() override { return state; }
  bool isEnabled() override { return enabled; }
  uint32_t getSubscription() override { return subscription; }
  const DeviceInfo* getDeviceInfo() override { return finder.getDeviceInfo(deviceIndex); }
  uint32_t start(uint32_t index, uint32_t mask) override;
  uint32_t subscribe(uint32_t mask) override;
  void stop() override;

  FakeFinder& finder;
  uint32_t state = 0;
  bool enabled = true;
  uint32_t subscription = 0;
  uint32_t deviceIndex = 0;
  // A start on a record other than 0 leaves the device running (connected).
  bool connectOnStart = true;
  uint32_t startResult = 0;
  std::vector<std::pair<uint32_t, uint32_t>> starts;  // (index, mask)
  std::vector<uint32_t> subscribes;
  int stops = 0;
};

class FakeScratch final : public IOvrenScratch {
 public:
  char* getWriteBuffer() override { return write; }
  void publish() override {}
  bool fetch() override { return false; }
  const char* getReadBuffer() override { return read; }
  const char* fetchAndRead() override { return read; }

 private:
  char write[kScratchTextSize] = {};
  char read[kScratchTextSize] = {};
};

class FakeMessaging final : public IOvrenMessaging {
 public:
  void clear() override {}
  bool post(uint64_t) override { return true; }
  bool pop(uint64_t&) override { return false; }
};

class FakeDeviceContext final : public IOvrenDeviceContext {
 public:
  explicit FakeDeviceContext(FakeDevice* device) : device(device) {}

  IOvrenDevice* getDevice() override { return device; }
  IOvrenStreamPresence* getPresenceStream() override { return &presence; }
  IOvrenStreamHead* getHeadStream() override { return &head; }
  IOvrenStreamGazeOS* getGazeOSStream() override { return &gazeOS; }
  IOvrenStreamGaze* getGazeStream() override { return &gaze; }
  IOvrenStreamUnfilteredGaze* getUnfilteredGazeStream() override { return &unfilteredGaze; }
  IOvrenStreamFoveation* getFoveationStream() override { return &foveation; }
  IOvrenStreamEyeInfo* getEyeInfoStream() override { return &eyeInfo; }
  IOvrenStreamHMD* getHMDStream() override { return &hmd; }
  IOvrenScratch* getScratch() override { return &scratch; }
  IOvrenMessaging* getMessaging() override { return &messaging; }

  FakeDevice* device;  // null: a context whose device was unlinked
  FakeStream<IOvrenStreamPresence, OvrenPresence> presence;
  FakeStream<IOvrenStreamHead, OvrenHead> head;
  FakeStream<IOvrenStreamGazeOS, OvrenGazeOS> gazeOS;
  FakeStream<IOvrenStreamGaze, OvrenGaze> gaze;
  FakeStream<IOvrenStreamUnfilteredGaze, OvrenUnfilteredGaze> unfilteredGaze;
  FakeStream<IOvrenStreamFoveation, OvrenFoveation> foveation;
  FakeStream<IOvrenStreamEyeInfo, OvrenEyeInfo> eyeInfo;
  FakeStream<IOvrenStreamHMD, OvrenHMD> hmd;
  FakeScratch scratch;
  FakeMessaging messaging;
};

class FakeMailbox final : public IOvrenStatisticsMessageHandler {
 public:
  bool isFree() override { return !busy; }
  bool post(const char* name, const char* value) override;

  bool busy = false;
  std::vector<std::pair<std::string, std::string>> posted;
};

class FakeDeviceManager final : public IOvrenAPI {
 public:
  FakeDeviceManager();

  bool initialize(IOvrenThreading* threading, IOvrenCustomMemoryAllocator* clientAllocator,
                  IOvrenCustomMemoryAllocator* middlewareAllocator, IMiddlewareService* middleware,
                  bool usageMode) override;
  int32_t shutdown(bool keepStreams) override;
  bool isInitialized() override { return initialized; }
  IOvrenDeviceFinder* getDeviceFinder() override { return initialized ? &finder : nullptr; }
  IOvrenDeviceContext* getDeviceContext(uint32_t slot, bool second) override;
  IOvrenStatisticsMessageHandler* getStatisticsMessageHandler() override { return &mailbox; }
  IOvrenLogger* getLogger() override { return nullptr; }

  FakeFinder finder;
  FakeDevice device;
  FakeDeviceContext context;
  FakeMailbox mailbox;
  bool initialized = false;
  bool initializeResult = true;
  int initializeCalls = 0;
  int shutdownCalls = 0;
  IOvrenCustomMemoryAllocator* clientAllocator = nullptr;
  IOvrenCustomMemoryAllocator* middlewareAllocator = nullptr;
  IMiddlewareService* middleware = nullptr;
  bool usageMode = false;
  // Called from shutdown, for checks such as "not yet destroyed".
  void (*onShutdown)() = nullptr;
};

// The manager that FakeLookup hands out (null: none).
void SetCurrentFakeManager(FakeDeviceManager* manager);
// A look-up by interface name over the current fake manager.
IOvrenAPI* FakeLookup(const char* name);
void FakeLoadHook(const char* name);
// The names FakeLookup and FakeLoadHook were called with.
std::vector<std::string>& LookupNames();
std::vector<std::string>& LoadHookNames();

// Gaze, head and HMD samples.
OvrenGaze Gaze(int64_t timestampUs, float x, float y);
OvrenHead Head(int64_t timestampUs, float px, float py, float pz, float rx, float ry, float rz);

}  // namespace KavistoFakes

#endif  // KAVISTO_TESTS_FAKES_FAKE_TRACKER_ACCESS_H
