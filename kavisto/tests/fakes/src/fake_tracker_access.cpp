/*
 * Stands in for the tracker access layer: a test creates a FakeDeviceManager, registers it with
 * SetCurrentFakeManager, and the code under test reaches it by name through FakeLookup. From there
 * initialize must succeed before the finder and the device context are handed out. The finder owns
 * the device records, and the device refers to them by index. Calls are logged in public vectors
 * and counters that tests can inspect, while public fields set the results to return. The current
 * manager and the name logs are process-wide, so they carry over between tests unless reset.
 */
#include "kavisto_fakes/fake_tracker_access.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "device_ranking.h"

namespace KavistoFakes {
namespace {

// Not owned: the test keeps the manager alive while it is registered and clears the pointer before
// destroying it.
FakeDeviceManager* currentManager = nullptr;

// Cuts text that is too long, still terminates it, and turns null into an empty text.
void CopyText(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

}  // namespace

DeviceInfo MakeDeviceInfo(uint32_t index, DeviceState state, uint32_t capabilities, Rect displayRect, const char* url,
                          const char* deviceName, const char* displayName, uint32_t widthMm, uint32_t heightMm) {
  DeviceInfo info;
  std::memset(&info, 0, sizeof(info));
  info.index = index;
  info.state = static_cast<uint32_t>(state);
  info.capabilities = capabilities;
  info.displayRect = displayRect;
  info.displayWidthMm = widthMm;
  info.displayHeightMm = heightMm;
  CopyText(info.url, sizeof(info.url), url);
  CopyText(info.deviceName, sizeof(info.deviceName), deviceName);
  CopyText(info.displayName, sizeof(info.displayName), displayName);
  // The index makes serials distinct: record 3 gets "SERIAL-3".
  char serial[32];
  std::snprintf(serial, sizeof(serial), "SERIAL-%u", index);
  CopyText(info.deviceInformation[0], sizeof(info.deviceInformation[0]), serial);
  CopyText(info.deviceInformation[1], sizeof(info.deviceInformation[1]), "Model");
  CopyText(info.deviceInformation[2], sizeof(info.deviceInformation[2]), "1.0");
  CopyText(info.deviceInformation[3], sizeof(info.deviceInformation[3]), "Generation");
  return info;
}

FakeFinder::FakeFinder() {
  records.reserve(kMaxDeviceRecords);  // records never move once published
  DeviceInfo placeholder = MakeDeviceInfo(0, DeviceState::None, 0, Rect{0, 0, 0, 0}, "", "NULL Device", "NULL", 0, 0);
  CopyText(placeholder.deviceInformation[0], sizeof(placeholder.deviceInformation[0]), "NULL");
  CopyText(placeholder.deviceInformation[1], sizeof(placeholder.deviceInformation[1]), "0");
  CopyText(placeholder.deviceInformation[2], sizeof(placeholder.deviceInformation[2]), "0");
  CopyText(placeholder.deviceInformation[3], sizeof(placeholder.deviceInformation[3]), "0");
  records.push_back(placeholder);
  connected.push_back(false);
}

uint32_t FakeFinder::AddDevice(DeviceState deviceState, uint32_t capabilities, Rect displayRect, const char* url) {
  // Stops at the reserved capacity. Growing past it would reallocate the vector and leave pointers
  // from getDeviceInfo dangling.
  if (records.size() >= kMaxDeviceRecords) return kNoDevice;
  const uint32_t index = static_cast<uint32_t>(records.size());
  records.push_back(MakeDeviceInfo(index, deviceState, capabilities, displayRect, url));
  connected.push_back(true);
  return index;
}

uint32_t FakeFinder::start(bool continuous) {
  startCalls.push_back(continuous);
  // A continuous scan stays in state 2 until stop, a single one in state 3 until FinishScan or
  // stop; nothing here ends a scan by itself.
  state = continuous ? 2 : 3;
  return 0;
}

void FakeFinder::stop() {
  ++stopCalls;
  state = 0;
}

const DeviceInfo* FakeFinder::getDeviceInfo(uint32_t index) {
  // An index out of range gives the placeholder, so the result is not null and callers must look
  // at the record to notice.
  return index < records.size() ? &records[index] : &records[0];
}

uint32_t FakeFinder::findDeviceByUrl(const char* url) {
  if (!url) return kNoDevice;
  for (size_t i = 0; i < records.size(); ++i) {
    // Case is ignored and the lowest matching index wins.
    if (strcasecmp(records[i].url, url) == 0) return static_cast<uint32_t>(i);
  }
  return kNoDevice;
}

namespace {

// The real finder's ranking over the settable records.
uint32_t Find(const std::vector<DeviceInfo>& records, bool useKind, uint32_t kind, DeviceQuery query,
              const Point* point, const Rect* rect) {
  // With useKind false the kind argument is just a filler, and the unused one of point and rect is
  // passed as null.
  return findBestDevice(records.data(), static_cast<uint32_t>(records.size()), useKind, kind, query, point, rect);
}

}  // namespace

uint32_t FakeFinder::findDeviceAtPoint(const Point* point) {
  return Find(records, false, 0, DeviceQuery::AtPoint, point, nullptr);
}

uint32_t FakeFinder::findDeviceForRect(const Rect* rect) {
  return Find(records, false, 0, DeviceQuery::ForRect, nullptr, rect);
}

uint32_t FakeFinder::findDeviceByKind(uint32_t kind) {
  return Find(records, true, kind, DeviceQuery::ByKindOnly, nullptr, nullptr);
}

uint32_t FakeFinder::findDeviceByKindAtPoint(uint32_t kind, const Point* point) {
  return Find(records, true, kind, DeviceQuery::AtPoint, point, nullptr);
}

uint32_t FakeFinder::findDeviceByKindForRect(uint32_t kind, const Rect* rect) {
  return Find(records, true, kind, DeviceQuery::ForRect, nullptr, rect);
}

// Reads the separate connected list, not the record's state, so a test changes the two
// independently.
bool FakeFinder::isDeviceConnected(uint32_t index) { return index < connected.size() && connected[index]; }

uint32_t FakeDevice::start(uint32_t index, uint32_t mask) {
  // Logged before the checks, so refused starts appear in the list too. A forced startResult or a
  // bad index returns early and leaves index, subscription and state as they were.
  starts.emplace_back(index, mask);
  if (startResult != 0) return startResult;
  if (index >= finder.getDeviceCount()) return 5;
  deviceIndex = index;
  subscription = mask;
  // Starting on record 0 succeeds but leaves the device idle; any other valid index gives state 2
  // unless connectOnStart is off.
  state = (index != 0 && connectOnStart) ? 2 : 0;
  return 0;
}

uint32_t FakeDevice::subscribe(uint32_t mask) {
  subscribes.push_back(mask);
  // Replaces the mask rather than adding to it, whether or not the device is running.
  subscription = mask;
  return 0;
}

void FakeDevice::stop() {
  ++stops;
  // Device index and subscription survive a stop; shutdown of the manager clears them as well.
  state = 0;
}

bool FakeMailbox::post(const char* name, const char* value) {
  // A busy mailbox drops the message without recording it, so posted holds accepted messages only.
  if (busy) return false;
  posted.emplace_back(name, value);
  return true;
}

// Relies on the declaration order finder, device, context, because the device binds to the finder
// and the context points at the device.
FakeDeviceManager::FakeDeviceManager() : device(finder), context(&device) {}

bool FakeDeviceManager::initialize(IOvrenThreading*, IOvrenCustomMemoryAllocator* client,
                                   IOvrenCustomMemoryAllocator* middlewareAlloc, IMiddlewareService* service,
                                   bool usage) {
  ++initializeCalls;
  clientAllocator = client;
  middlewareAllocator = middlewareAlloc;
  middleware = service;
  usageMode = usage;
  // Arguments are recorded even when initializeResult is false; in that case the flag keeps its
  // earlier value.
  if (initializeResult) initialized = true;
  return initialized;
}

int32_t FakeDeviceManager::shutdown(bool) {
  // Runs first, while the manager still counts as initialized and shutdownCalls has not yet gone
  // up, so the hook sees the state before teardown.
  if (onShutdown) onShutdown();
  ++shutdownCalls;
  initialized = false;
  // As the real manager's: its device thread stops and drops its device.
  device.state = 0;
  device.deviceIndex = 0;
  device.subscription = 0;
  return 0;
}

IOvrenDeviceContext* FakeDeviceManager::getDeviceContext(uint32_t slot, bool second) {
  // Slots 0 to 3 share one context and therefore the same queues; a request for the second context
  // gets null.
  if (!initialized || slot >= 4 || second) return nullptr;
  return &context;
}

void SetCurrentFakeManager(FakeDeviceManager* manager) { currentManager = manager; }

std::vector<std::string>& LookupNames() {
  // Created on first use, so it is ready even for calls made during static initialisation.
  static std::vector<std::string> names;
  return names;
}

std::vector<std::string>& LoadHookNames() {
  static std::vector<std::string> names;
  return names;
}

IOvrenAPI* FakeLookup(const char* name) {
  // The name is logged before it is checked, so failed look-ups can be verified too. Null is
  // replaced because a std::string cannot be built from it.
  LookupNames().emplace_back(name ? name : "(null)");
  if (!name || std::strcmp(name, kCoreApiInterfaceName) != 0) return nullptr;
  return currentManager;
}

void FakeLoadHook(const char* name) { LoadHookNames().emplace_back(name ? name : "(null)"); }

OvrenGaze Gaze(int64_t timestampUs, float x, float y) { return OvrenGaze{timestampUs, x, y}; }

OvrenHead Head(int64_t timestampUs, float px, float py, float pz, float rx, float ry, float rz) {
  // The second and third fields are fixed at 0 and 0x3F; a test that needs other values edits the
  // returned record.
  return OvrenHead{timestampUs, 0, 0x3F, {px, py, pz}, {rx, ry, rz}};
}

}  // namespace KavistoFakes

// Until the tracker access layer is linked in, the game-facing layer's
// reference to the device layer resolves here; the layer's own definitions
// take precedence wherever they are linked.
namespace OvrenAPI {
__attribute__((weak)) IOvrenAPI* findApiByName(const char* name) { return KavistoFakes::FakeLookup(name); }
__attribute__((weak)) void loadApiModule(const char* name) { KavistoFakes::FakeLoadHook(name); }
}  // namespace OvrenAPI
