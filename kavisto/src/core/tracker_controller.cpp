/*
 * Turns the game's request to follow a window, a rectangle, a URL or a headset into a device
 * index, and starts the device on it. The Track methods record the mode and what to look for, then
 * try to select a device at once. Update repeats the search later, when the window moves or the
 * connection is missing, so a request that finds nothing can still succeed. The choice also
 * decides whether gaze points are mapped into the target, and the finder scans while no device is
 * connected.
 */
#include "core/tracker_controller.h"

#include <algorithm>
#include <cstring>

#include "core/streams_provider.h"
#include "core/tracked_target.h"
#include "platform/text.h"

namespace OvrenKavisto {

using OvrenAPI::DeviceKind;
using OvrenAPI::DeviceState;
using OvrenAPI::kDeviceThreadRunning;
using OvrenAPI::kFinderIdle;
using OvrenAPI::kFinderScanningContinuously;
using OvrenAPI::kNoDevice;

namespace {

uint32_t Kind(DeviceKind kind) { return static_cast<uint32_t>(kind); }

OvrenAPI::Rect ToRect(const Rectangle& r) { return OvrenAPI::Rect{r.Left, r.Top, r.Right, r.Bottom}; }

bool SameRect(const Rectangle& a, const Rectangle& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

}  // namespace

void ConvertDeviceRecordToTrackerInfo(const OvrenAPI::DeviceInfo& record, TrackerInfo& out) {
  if (record.state == static_cast<uint32_t>(DeviceState::None)) {
    out.Type = TrackerType::None;
  } else if (record.state == static_cast<uint32_t>(DeviceState::Wearable)) {
    out.Type = TrackerType::Wearable;
  } else {
    // Any state other than None and Wearable counts as a desktop tracker.
    out.Type = TrackerType::Desktop;
  }
  // Keeps the low eight bits of the device's capabilities and drops the rest.
  out.Capabilities = static_cast<StreamFlags>(record.capabilities & 0xFFu);
  out.DisplayRect.Left = record.displayRect.left;
  out.DisplayRect.Top = record.displayRect.top;
  out.DisplayRect.Right = record.displayRect.right;
  out.DisplayRect.Bottom = record.displayRect.bottom;
  out.DisplaySizeMm.Width = static_cast<int32_t>(record.displayWidthMm);
  out.DisplaySizeMm.Height = static_cast<int32_t>(record.displayHeightMm);
  out.Url = record.url;
  out.DeviceName = record.deviceName;
  out.DisplayName = record.displayName;
  for (size_t i = 0; i < OvrenAPI::kDeviceInformationCount; ++i) out.DeviceInformation[i] = record.deviceInformation[i];
}

void TrackerController::Initialize(OvrenAPI::IOvrenAPI* manager, TrackedTarget* trackedTarget,
                                   StreamsProvider* streams) {
  deviceManager = manager;
  target = trackedTarget;
  streamsProvider = streams;
  if (deviceManager && target && streamsProvider) {
    context = deviceManager->getDeviceContext(0, false);
    finder = deviceManager->getDeviceFinder();
    // The other methods test this flag before they use the finder or the target, so it is set only
    // once every pointer is there.
    if (context && finder) initialized = true;
  }
}

// After a shutdown the context may have no device: that counts as no device.
OvrenAPI::IOvrenDevice* TrackerController::Device() const { return context ? context->getDevice() : nullptr; }

// Checks the provider itself because some Track methods call it before they test initialized.
void TrackerController::MapGaze(bool mapped) {
  if (streamsProvider) streamsProvider->SetGazeMappedToTarget(mapped);
}

bool TrackerController::IsConnected() {
  if (!initialized) return false;
  OvrenAPI::IOvrenDevice* device = Device();
  if (!device) return false;
  const OvrenAPI::DeviceInfo* info = device->getDeviceInfo();
  // Record index 0 doesn't count as a tracker, even with the device thread running.
  return info && info->index != 0 && device->getState() == kDeviceThreadRunning;
}

bool TrackerController::IsDeviceEnabled() {
  if (!initialized) return false;
  OvrenAPI::IOvrenDevice* device = Device();
  return device && device->isEnabled();
}

bool TrackerController::SelectDevice(uint32_t index) {
  // False also when the index is already selected: the running device isn't started again, and
  // callers can't tell this from a failure by the result.
  if (!initialized || index == kNoDevice || index == selectedDevice) return false;
  const OvrenAPI::DeviceInfo* info = finder->getDeviceInfo(index);
  OvrenAPI::IOvrenDevice* device = Device();
  if (!info || info->state == static_cast<uint32_t>(DeviceState::None) || !device) return false;
  if (device->start(index, 0) != 0) return false;
  // Recorded only after a successful start, so a failed index can be tried again.
  selectedDevice = index;
  return true;
}

bool TrackerController::SelectDefaultDevice() {
  if (!initialized) return false;
  selectedDevice = 0;
  OvrenAPI::IOvrenDevice* device = Device();
  return device && device->start(0, 0) == 0;
}

bool TrackerController::SelectDeviceByType() {
  if (!initialized) return false;
  // Any connected device will do, which lets Update call this every frame in headset mode without
  // restarting anything.
  if (IsConnected()) return true;
  uint32_t index = kNoDevice;
  const uint32_t any = Kind(DeviceKind::AnyDesktop);
  // A worn device is looked for first. With the AnyDesktop filter the search goes on to gaze with
  // head, gaze alone and head pose alone, and ends at the first kind found.
  if (kindFilter == Kind(DeviceKind::Wearable) || kindFilter == any)
    index = finder->findDeviceByKind(Kind(DeviceKind::Wearable));
  if (kindFilter == any) {
    for (DeviceKind kind : {DeviceKind::GazeAndHead, DeviceKind::Gaze, DeviceKind::HeadPose}) {
      if (index != kNoDevice) break;
      index = finder->findDeviceByKind(Kind(kind));
    }
  }
  if (index == kNoDevice) return false;
  finder->stop();
  OvrenAPI::IOvrenDevice* device = Device();
  return device && device->start(index, 0) == 0;
}

bool TrackerController::TrackWindow(WindowHandle window) {
  MapGaze(true);
  if (!initialized || !window) return false;
  // Reset drops an earlier tracked rectangle, which would otherwise win over the window, and
  // Update must then run because Reset also emptied the rectangle read on the next line.
  target->Reset(window);
  target->Update();
  trackedRect = target->GetWindowRect();
  mode = kWindow;
  const OvrenAPI::Rect rect = ToRect(trackedRect);
  return SelectDevice(finder->findDeviceForRect(&rect));
}

bool TrackerController::TrackRectangle(const Rectangle& r) {
  MapGaze(true);
  if (!initialized) return false;
  // A rectangle without area would leave the target to the active window:
  // refused, like the others, before anything changes.
  if (r.Left < 0 || r.Top < 0 || r.Right < 0 || r.Bottom < 0 || r.Bottom <= r.Top || r.Right <= r.Left) return false;
  mode = kRectangle;
  kindFilter = Kind(DeviceKind::AnyDesktop);
  // Reset has to come before SetRectangle, since it clears the tracked rectangle.
  target->Reset(nullptr);
  target->SetRectangle(r);
  target->Update();
  trackedRect = r;
  // LookUp reads mode and trackedRect, so both are set by now.
  return SelectDevice(LookUp());
}

uint32_t TrackerController::LookUp() {
  // The count is taken before the search, so a record published in between still shows as a change
  // to Update.
  lookedUpCount = finder->getDeviceCount();
  if (mode == kTracker) return finder->findDeviceByUrl(url);
  const OvrenAPI::Rect rect = ToRect(trackedRect);
  return finder->findDeviceForRect(&rect);
}

bool TrackerController::TrackTracker(const char* trackerUrl) {
  if (!initialized || !trackerUrl) return false;
  kindFilter = Kind(DeviceKind::Wearable);
  target->Reset(nullptr);
  mode = kTracker;
  // The longest URL accepted is one byte shorter than the field, which leaves room for the
  // terminator; strnlen reads no further than the field's size.
  if (strnlen(trackerUrl, sizeof(url)) >= sizeof(url)) return false;
  platform_text_copy_zeroed(url, sizeof(url), trackerUrl);
  return SelectUrlDevice(LookUp());
}

bool TrackerController::SelectUrlDevice(uint32_t index) {
  if (index == kNoDevice) return false;
  const OvrenAPI::DeviceInfo* info = finder->getDeviceInfo(index);
  // Without a record the gaze stays mapped, as for a desktop tracker.
  MapGaze(!info || info->state != static_cast<uint32_t>(DeviceState::Wearable));
  return SelectDevice(index);
}

bool TrackerController::TrackHMD() {
  MapGaze(false);
  if (!initialized) return false;
  kindFilter = Kind(DeviceKind::Wearable);
  // Set before the search, so Update keeps trying each frame if no headset is found now.
  mode = kHMD;
  return SelectDeviceByType();
}

void TrackerController::StopTracking() {
  if (!initialized) return;
  if (OvrenAPI::IOvrenDevice* device = Device()) device->stop();
  kindFilter = 0;
  mode = kNone;
  // Moves the selection off the stopped device; otherwise SelectDevice would refuse that index as
  // already selected.
  selectedDevice = 0;
}

bool TrackerController::IsStreamSupported(const StreamFlags& flags) {
  if (!IsConnected()) return false;
  // IsConnected has just found a device with a record, so neither pointer is tested again.
  const OvrenAPI::DeviceInfo* record = Device()->getDeviceInfo();
  TrackerInfo info;
  ConvertDeviceRecordToTrackerInfo(*record, info);
  // One matching flag is enough when several are asked for.
  return (info.Capabilities & flags) != StreamFlags::None;
}

bool TrackerController::GetTrackerInfo(TrackerInfo& out) {
  if (!initialized) return false;
  OvrenAPI::IOvrenDevice* device = Device();
  const OvrenAPI::DeviceInfo* record = device ? device->getDeviceInfo() : nullptr;
  if (!record) return false;
  ConvertDeviceRecordToTrackerInfo(*record, out);
  return true;
}

bool TrackerController::GetTrackerInfoByUrl(const char* trackerUrl, TrackerInfo& out) {
  if (!initialized || !trackerUrl) return false;
  const uint32_t index = finder->findDeviceByUrl(trackerUrl);
  // Index 0 is refused here, and GetTrackerInfos leaves it out as well.
  if (index == kNoDevice || index == 0) return false;
  const OvrenAPI::DeviceInfo* record = finder->getDeviceInfo(index);
  if (!record) return false;
  ConvertDeviceRecordToTrackerInfo(*record, out);
  out.IsAttached = finder->isDeviceConnected(index);
  return true;
}

void TrackerController::UpdateTrackerInfos() {
  // A scan already under way is left alone.
  if (initialized && finder->getState() == kFinderIdle) finder->start(false);
}

bool TrackerController::GetTrackerInfos(const TrackerInfo** infos, int* count) {
  if (!initialized) {
    if (infos) *infos = nullptr;
    if (count) *count = 0;
    return false;
  }
  const uint32_t state = finder->getState();
  const uint32_t n = finder->getDeviceCount();
  if (n < 1) {
    if (infos) *infos = nullptr;
    if (count) *count = 0;
    return false;
  }
  // Leaves out record 0: four records give 3, for indexes 1 to 3. As n is at least 1 here, the
  // subtraction can't wrap; a single record gives an empty list.
  const uint32_t described = std::min<uint32_t>(n, kTrackerInfoCapacity) - 1;
  const uint32_t first = n > kTrackerInfoCapacity + 1 ? n - kTrackerInfoCapacity : 1;
  for (uint32_t i = 0; i < described; ++i) {
    const OvrenAPI::DeviceInfo* record = finder->getDeviceInfo(first + i);
    // Clears what an earlier call left, so a missing record yields a default entry.
    trackerInfos[i] = TrackerInfo();
    if (record) ConvertDeviceRecordToTrackerInfo(*record, trackerInfos[i]);
    trackerInfos[i].IsAttached = finder->isDeviceConnected(first + i);
  }
  // The caller gets this object's own array, which the next successful listing overwrites.
  if (infos) *infos = trackerInfos;
  if (count) *count = static_cast<int>(described);
  // False while the finder is in another state, although the list and count are already filled in.
  return state == kFinderIdle || state == kFinderScanningContinuously;
}

void TrackerController::Update(float dt) {
  if (!initialized) return;
  const bool connected = IsConnected();
  const uint32_t state = finder->getState();
  // Scans continuously only while nothing is connected; the next line ends the scan once a device
  // runs.
  if (!connected && state != kFinderScanningContinuously) finder->start(true);
  if (connected && state == kFinderScanningContinuously) finder->stop();

  if (mode == kWindow) {
    windowCheckElapsed += dt;
    // Looks at the window about once a second: with frames of 0.4 s, the third brings the sum to
    // 1.2 and triggers the check.
    if (windowCheckElapsed > windowCheckInterval) {
      const Rectangle current = target->GetWindowRect();
      // Skipped only when the window hasn't moved and a device is connected.
      if (!(SameRect(current, trackedRect) && connected)) {
        trackedRect = current;
        const OvrenAPI::Rect rect = ToRect(trackedRect);
        const uint32_t index = finder->findDeviceForRect(&rect);
        // The window has moved to where no tracker is found, so the device goes back to index 0.
        // Without a connection, SelectDevice refuses kNoDevice and nothing changes.
        if (connected && index == kNoDevice) {
          SelectDefaultDevice();
        } else {
          SelectDevice(index);
        }
      }
      windowCheckElapsed = 0.0f;
    }
  } else if (mode == kHMD) {
    SelectDeviceByType();
  } else if ((mode == kRectangle || mode == kTracker) && !connected && finder->getDeviceCount() != lookedUpCount) {
    // LookUp stores the new count, so each change in the number of records leads to one search
    // rather than one per frame.
    const uint32_t index = LookUp();
    if (mode == kTracker) {
      SelectUrlDevice(index);
    } else {
      SelectDevice(index);
    }
  }
}

}  // namespace OvrenKavisto
