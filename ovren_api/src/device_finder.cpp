/*
 * Runs a worker thread that lists local device URLs, briefly opens each new device to read its
 * streams, name and display, and publishes the records for lookups from other threads. initialize
 * comes before start, which launches run, and run calls scanForDevices once or repeatedly. The
 * table grows only at its end: urlReceiver appends at count_, probe fills from probedCount_, and
 * publishedCount_ tells readers how many records are complete. Presence is kept apart from the
 * records, so a device that goes away keeps its index. shutdown joins the worker before it empties
 * the table.
 */
#include "device_finder.h"

#include <cmath>
#include <cstring>

#include "clock.h"
#include "logger.h"
#include "ovren/ovren_config.h"
#include "ovren/ovren_streams.h"
#include "platform/display.h"
#include "platform/text.h"
#include "rvsp/ovren_middleware.h"
#include "text.h"

namespace OvrenAPI {

namespace {

// Fills record 0, which getDeviceInfo hands out for an index that is out of range, so callers find
// readable text there.
DeviceInfo makePlaceholder() {
  DeviceInfo info = {};
  boundedCopy(info.deviceName, "NULL Device");
  boundedCopy(info.displayName, "NULL");
  boundedCopy(info.deviceInformation[0], "NULL");
  boundedCopy(info.deviceInformation[1], "0");
  boundedCopy(info.deviceInformation[2], "0");
  boundedCopy(info.deviceInformation[3], "0");
  return info;
}

// The thread takes a plain function and a void pointer; start passes this as that pointer.
void finderEntry(void* finder) { static_cast<OvrenDeviceFinder*>(finder)->run(); }

// A display size from the device, accepted only when it fits a u32.
uint32_t toMillimetres(float value) {
  // The range is tested before the cast because converting a float that does not fit a uint32_t is
  // undefined. 527.9 gives 527, -0.5 truncates to 0, and NaN, -1 and 4294967296 are turned into 0.
  if (!std::isfinite(value) || value <= -1.0f || value >= 4294967296.0f) return 0;
  return static_cast<uint32_t>(value);
}

// A URL must fit with its terminator. A shortened copy in the table would never equal the full URL
// again, and each scan would add the same device as a new record.
bool validUrl(const char* url) {
  if (url == nullptr) return false;
  const size_t n = strnlen(url, kDeviceUrlSize);
  return n > 0 && n < kDeviceUrlSize;
}

// A query that fails counts as unsupported.
bool streamSupported(ovren_device_t* device, ovren_stream_t stream) {
  int32_t flag = 0;
  return ovren_stream_supported(device, stream, &flag) == OVREN_ERROR_NO_ERROR && flag == 1;
}

}  // namespace

// Built on first use: the device manager, which holds a finder, is itself
// built at load, possibly before this file's statics.
const DeviceInfo& placeholderDeviceInfo() {
  static const DeviceInfo placeholder = makePlaceholder();
  return placeholder;
}

OvrenDeviceFinder::OvrenDeviceFinder() { resetTable(); }

// The counts start at 1 because record 0 is the placeholder. The records are rewritten without a
// lock, so the worker must not be running.
void OvrenDeviceFinder::resetTable() {
  count_ = 1;
  probedCount_ = 1;
  displayPending_ = false;
  records_[0] = placeholderDeviceInfo();
  for (uint32_t i = 1; i < kMaxDeviceRecords; ++i) records_[i] = DeviceInfo{};
  clearPresenceRow(0);
  clearPresenceRow(1);
  presenceRow_.store(0, std::memory_order_release);
  publishedCount_.store(1, std::memory_order_release);
}

void OvrenDeviceFinder::clearPresenceRow(uint32_t row) {
  for (std::atomic<uint8_t>& p : presence_[row]) p.store(0, std::memory_order_relaxed);
}

// Takes effect once until shutdown: a later call finds api_ set and changes nothing. If no thread
// can be had, the fields stay null and start answers 1. Both stop flags begin true, which is the
// idle state.
void OvrenDeviceFinder::initialize(ovren_api_t* api, IMiddlewareService* middleware, IOvrenThreading* threading,
                                   OvrenLogger* logger) {
  busy_.take();
  if (api_ == nullptr && threading != nullptr) {
    IOvrenThread* thread = threading->acquireThread();
    if (thread != nullptr) {
      api_ = api;
      middleware_ = middleware;
      threading_ = threading;
      thread_ = thread;
      logger_ = logger;
      started_.store(false, std::memory_order_release);
      stopRequested_.store(true, std::memory_order_release);
      stopped_.store(true, std::memory_order_release);
      continuous_ = false;
    }
  }
  busy_.release();
}

void OvrenDeviceFinder::shutdown() {
  busy_.take();
  // A thread that has already finished is not waited for, since nobody would be left to set
  // stopped_.
  if (!stopped_.load(std::memory_order_acquire) && thread_ != nullptr && !thread_->hasFinished()) {
    stopRequested_.store(true, std::memory_order_release);
    while (!stopped_.load(std::memory_order_acquire)) clockSleepMs(1);
  }
  if (thread_ != nullptr && threading_ != nullptr) {
    // run sets stopped_ just before it returns, so only the join proves that the thread no longer
    // uses this object. Releasing the thread and resetting the table have to come after it.
    if (thread_->isJoinable()) thread_->join();
    started_.store(false, std::memory_order_release);
    threading_->releaseThread(thread_);
    thread_ = nullptr;
    threading_ = nullptr;
  }
  started_.store(false, std::memory_order_release);
  api_ = nullptr;
  middleware_ = nullptr;
  continuous_ = false;
  resetTable();
  busy_.release();
}

uint32_t OvrenDeviceFinder::getState() {
  // Tested first because stopRequested_ is also true when idle. A single scan runs with
  // stopRequested_ true from its start, so continuous_ is what tells it from a continuous scan
  // that is stopping.
  if (stopped_.load(std::memory_order_acquire)) return kFinderIdle;
  if (stopRequested_.load(std::memory_order_acquire)) return continuous_ ? kFinderStopping : kFinderSingleScan;
  return kFinderScanningContinuously;
}

// Returns 0 when started or when the running mode satisfies the request, 1 when not initialized, 2
// when the thread would not start, 3 when another call holds busy_, and 4 when the request
// conflicts with the current run, such as a continuous request during a single scan.
uint32_t OvrenDeviceFinder::start(bool continuous) {
  if (!busy_.tryTake()) return 3;
  uint32_t result = 0;
  if (api_ == nullptr || thread_ == nullptr) {
    result = 1;
  } else if (stopped_.load(std::memory_order_acquire)) {
    continuous_ = continuous;
    // The previous run may have set stopped_ and still be returning, so it is joined before the
    // thread is used again.
    if (started_.load(std::memory_order_acquire) && thread_->isJoinable()) thread_->join();
    started_.store(true, std::memory_order_release);
    // A single scan is told to stop before it begins: its loop ends after
    // the first scan.
    stopRequested_.store(!continuous, std::memory_order_release);
    // Cleared here and not left to run alone: until the new thread got going, another start would
    // take this run for finished and launch again.
    stopped_.store(false, std::memory_order_release);
    if (!thread_->start(finderEntry, this)) {
      // Puts the idle flags back, otherwise shutdown could wait for a worker that does not exist.
      started_.store(false, std::memory_order_release);
      stopRequested_.store(true, std::memory_order_release);
      stopped_.store(true, std::memory_order_release);
      continuous_ = false;
      result = 2;
    }
  } else if (!stopRequested_.load(std::memory_order_acquire)) {
    result = continuous ? 0 : 4;
  } else {
    result = continuous ? 4 : 0;
  }
  busy_.release();
  return result;
}

// Only raises the flag and returns. The worker sees it after its current scan or 100 ms sleep;
// shutdown is the call that waits.
void OvrenDeviceFinder::stop() { stopRequested_.store(true, std::memory_order_release); }

void OvrenDeviceFinder::run() {
  stopped_.store(false, std::memory_order_release);
  scanForDevices();
  // Ticks 1 to 99 each sleep 100 ms and tick 0 scans, so scans are about 9.9 seconds apart, and
  // short sleeps let a stop be noticed quickly.
  uint32_t tick = 1;
  while (!stopRequested_.load(std::memory_order_acquire)) {
    if (tick != 0) {
      clockSleepMs(100);
    } else {
      scanForDevices();
    }
    tick = (tick + 1) % 100;
  }
  stopped_.store(true, std::memory_order_release);
}

// Called by the enumeration for each URL. A known URL only gets its presence flag in the row that
// readers do not use yet; an unknown one is appended for probing. With count_ at 3, the new URL
// goes to record 3 and count_ becomes 4. Once the table is full, new URLs are dropped.
void OvrenDeviceFinder::urlReceiver(const char* url, void* userData) {
  if (url == nullptr || userData == nullptr || !validUrl(url)) return;
  OvrenDeviceFinder* self = static_cast<OvrenDeviceFinder*>(userData);
  const uint32_t row = (self->presenceRow_.load(std::memory_order_acquire) + 1) % 2;
  for (uint32_t i = 1; i < self->count_; ++i) {
    if (std::strcmp(self->records_[i].url, url) == 0) {
      self->presence_[row][i].store(1, std::memory_order_relaxed);
      return;
    }
  }
  if (self->count_ < kMaxDeviceRecords) {
    boundedCopy(self->records_[self->count_].url, url);
    self->presence_[row][self->count_].store(1, std::memory_order_relaxed);
    ++self->count_;
  }
}

void OvrenDeviceFinder::scanForDevices() {
  if (api_ == nullptr) return;
  // If readers use row 0, this scan fills row 1 and switches to it after the enumeration, so
  // readers do not see a device vanish while the row is being rebuilt.
  const uint32_t row = (presenceRow_.load(std::memory_order_acquire) + 1) % 2;
  clearPresenceRow(row);
  // A failing enumeration still leaves the URLs it reported.
  ovren_enumerate_local_device_urls(api_, urlReceiver, this);
  presenceRow_.store(row, std::memory_order_release);

  // Counts records held back earlier as well as new ones, so a pending display is asked for again
  // even when no new URL turns up.
  const uint32_t found = count_ - probedCount_;
  if (logger_ != nullptr) {
    logger_->log(DEBUG, LOG_CATEGORY_CONNECTION, "OvrenDeviceFinder::scanForDevices devices found %u", found);
  }
  if (found == 0) return;
  // Records are published in order: one that waits for its display holds
  // back those after it, which are probed with it at the next scan.
  uint32_t ready = probedCount_;
  while (ready < count_ && probe(ready)) ++ready;
  // Must come before the count is published, because readers may use a record from then on. With
  // probedCount_ 1 and count_ 4, if record 1 is ready and record 2 is not, ready is 2: record 1 is
  // matched and published, while 2 and 3 wait.
  matchMonitors(ready);
  // Tells the next probe that the record at probedCount_ has been tried before; those behind it
  // have not. After a single scan, held records stay unpublished until start is called again.
  displayPending_ = ready < count_;
  probedCount_ = ready;
  publishedCount_.store(ready, std::memory_order_release);
}

// Returns whether the record may be published, not whether the device works. It is false only when
// the display question got no answer.
bool OvrenDeviceFinder::probe(uint32_t i) {
  DeviceInfo& record = records_[i];
  // A record probed before and held back starts afresh.
  const bool again = displayPending_ && i == probedCount_;
  if (again) {
    DeviceInfo fresh = {};
    boundedCopy(fresh.url, record.url);
    record = fresh;
  }
  record.index = i;
  if (logger_ != nullptr) {
    logger_->log(TRACE, LOG_CATEGORY_CONNECTION, "OvrenDeviceFinder::scanForDevices creating device at index %u", i);
  }
  ovren_device_t* device = nullptr;
  const ovren_error_t created = createDevice(&device, record.url);
  if (logger_ != nullptr) {
    logger_->log(created != OVREN_ERROR_NO_ERROR ? WARNING : LOG, LOG_CATEGORY_CONNECTION,
                 "OvrenDeviceFinder::scanForDevices create device at index %u %s", i,
                 created != OVREN_ERROR_NO_ERROR ? "FAILED" : "SUCCEEDED");
  }
  // A device that cannot be opened is still published, with its URL and index, and is not probed
  // again.
  if (created != OVREN_ERROR_NO_ERROR || device == nullptr) return true;

  // Ends as 1 for neither gaze nor head, 2 for head only, 3 for gaze only, 4 for both and 5 for a
  // wearable, which overrides the rest. With both gaze and head it goes from 1 to 3 to 4.
  uint32_t state = 1;
  uint32_t caps = 0;
  if (streamSupported(device, OVREN_STREAM_USER_PRESENCE)) caps |= StreamBit(StreamType::Presence);
  if (streamSupported(device, OVREN_STREAM_GAZE_POINT)) {
    caps |= StreamBit(StreamType::Gaze) | StreamBit(StreamType::Foveation);
    state = state == 2 ? 4 : 3;
  }
  if (streamSupported(device, OVREN_STREAM_RESPONSIVE_GAZE_POINT)) caps |= StreamBit(StreamType::UnfilteredGaze);
  // Asked only when the responsive stream is absent; either one is enough for UnfilteredGaze.
  if ((caps & StreamBit(StreamType::UnfilteredGaze)) == 0 && streamSupported(device, OVREN_STREAM_GAZE_DATA)) {
    caps |= StreamBit(StreamType::UnfilteredGaze);
  }
  if (streamSupported(device, OVREN_STREAM_HEAD_POSE)) {
    caps |= StreamBit(StreamType::Head);
    state = state == 3 ? 4 : 2;
  }
  if (streamSupported(device, OVREN_STREAM_WEARABLE_ADVANCED)) {
    caps |= StreamBit(StreamType::Gaze) | StreamBit(StreamType::Foveation) | StreamBit(StreamType::EyeInfo) |
            StreamBit(StreamType::HMD);
    state = 5;
  }
  record.state = state;
  record.capabilities = caps;

  ovren_display_area_t area = {};
  char displayId[OVREN_DISPLAY_ID_SIZE] = {};
  const ovren_error_t a = ovren_get_display_area(device, &area);
  const ovren_error_t d = ovren_get_display_id(device, displayId);
  displayId[sizeof(displayId) - 1] = '\0';
  if (a != OVREN_ERROR_NO_ERROR && logger_ != nullptr) {
    logger_->log(LOG, LOG_CATEGORY_UNSPECIFIED, "Could not get display area from riventa (ret %u)",
                 static_cast<unsigned>(a));
  }
  if (d != OVREN_ERROR_NO_ERROR && logger_ != nullptr) {
    logger_->log(LOG, LOG_CATEGORY_UNSPECIFIED, "Could not get display id from riventa (ret %u)",
                 static_cast<unsigned>(d));
  }
  bool haveName = false;
  if (a == OVREN_ERROR_NO_ERROR && d == OVREN_ERROR_NO_ERROR) {
    char name[kDisplayNameSize];
    if (lookUpDisplayName(displayId, name, sizeof(name))) {
      // Sizes are differences between corners: a left edge at -260 and a right edge at 260 give
      // 520 mm. Height is top minus bottom, so y has to grow upwards.
      record.displayWidthMm = toMillimetres(area.top_right_mm.x - area.top_left_mm.x);
      record.displayHeightMm = toMillimetres(area.top_left_mm.y - area.bottom_left_mm.y);
      boundedCopy(record.displayName, name);
      haveName = true;
    } else if (logger_ != nullptr) {
      logger_->log(WARNING, LOG_CATEGORY_UNSPECIFIED, "Could not look up a Display Name for Display Id: %s", displayId);
    }
  }
  // The middleware is asked only when the local lookup gave no name. Without a middleware the
  // record counts as answered, or it would hold back the table at every scan.
  const bool answered = haveName || middleware_ == nullptr || askMiddlewareForDisplay(record, again);

  ovren_device_info_t info;
  if (ovren_get_device_info(device, &info) == OVREN_ERROR_NO_ERROR) {
    // The texts are stored in the order 2, 3, 1, 4, so a slot's index does not match its source
    // number. A failed query leaves the slots as they were.
    boundedCopy(record.deviceInformation[0], info.text_2);
    boundedCopy(record.deviceInformation[1], info.text_3);
    boundedCopy(record.deviceInformation[2], info.text_1);
    boundedCopy(record.deviceInformation[3], info.text_4);
  }
  ovren_get_device_name(device, record.deviceName);
  record.deviceName[kDeviceNameSize - 1] = '\0';
  // The device is open only for the probe; a record that is held back creates it again at the next
  // scan.
  ovren_device_destroy(device);
  if (!answered && logger_ != nullptr) {
    logger_->log(LOG, LOG_CATEGORY_CONNECTION,
                 "OvrenDeviceFinder::scanForDevices no display answer for device at index %u, asking again at the "
                 "next scan",
                 i);
  }
  return answered;
}

// Tells whether an answer came, even a negative one. A false result makes scanForDevices hold the
// record and everything after it.
bool OvrenDeviceFinder::askMiddlewareForDisplay(DeviceInfo& record, bool again) {
  int32_t status = 0;
  int32_t result = middleware_->getDisplayInfo(record, &status);
  // Reconnecting is left to a repeated probe; the first time, a missing client just postpones the
  // record to the next scan. After a successful reconnect the query is made once more and its
  // result replaces the old one.
  if (result == kMiddlewareNoClient && again) {
    // The services process may have come up since the last scan.
    int32_t ignored = 0;
    if (middleware_->reconnect(&ignored) == kMiddlewareDone) result = middleware_->getDisplayInfo(record, &status);
  }
  // A services process that was absent, full or busy gave no answer; one
  // that knows no such display, or refuses the query, did.
  if (result == kMiddlewareBusy || result == kMiddlewareNoClient) return false;
  // status matters only when the client failed: a lost connection or a timeout is no answer, while
  // any other status lets the record be published without a display from here.
  return !(result == kMiddlewareClientFailed &&
           (status == OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED || status == OVREN_MIDDLEWARE_ERROR_TIMED_OUT));
}

bool OvrenDeviceFinder::lookUpDisplayName(const char* displayId, char* name, size_t size) {
  char id[kDeviceUrlSize];
  boundedCopy(id, displayId);
  // Works on the local copy because the cut writes into it. An id such as "A##B" is compared as
  // "A".
  if (char* cut = std::strstr(id, "##")) *cut = '\0';
  const size_t monitors = platform_display_monitor_count();
  for (size_t i = 0; i < monitors; ++i) {
    platform_monitor_t monitor;
    // The monitor set can change between the count and this call, so a failed entry is skipped and
    // the search goes on.
    if (platform_display_monitor_at(i, &monitor) != 0) continue;
    if (!monitor.active || monitor.mirroring) continue;
    monitor.device_instance_id[sizeof(monitor.device_instance_id) - 1] = '\0';
    if (platform_text_compare_nocase(monitor.device_instance_id, id) == 0) {
      monitor.adapter_device_name[sizeof(monitor.adapter_device_name) - 1] = '\0';
      boundedCopy(name, size, monitor.adapter_device_name);
      return true;
    }
  }
  return false;
}

// Gives records from probedCount_ up to end their desktop rectangle. Published records are left
// alone because readers use them without a lock, so a monitor moved later does not change them.
void OvrenDeviceFinder::matchMonitors(uint32_t end) {
  const size_t monitors = platform_display_monitor_count();
  for (size_t m = 0; m < monitors; ++m) {
    platform_monitor_t monitor;
    if (platform_display_monitor_at(m, &monitor) != 0 || !monitor.active) continue;
    monitor.adapter_device_name[sizeof(monitor.adapter_device_name) - 1] = '\0';
    for (uint32_t i = probedCount_; i < end; ++i) {
      DeviceInfo& record = records_[i];
      if (platform_text_compare_nocase(record.displayName, monitor.adapter_device_name) != 0) continue;
      record.displayRect = {monitor.desktop_rect.left, monitor.desktop_rect.top, monitor.desktop_rect.right,
                            monitor.desktop_rect.bottom};
      // GazeOS is granted here and not in probe because it needs both gaze and a monitor whose
      // desktop position is known.
      if ((record.capabilities & StreamBit(StreamType::Gaze)) != 0)
        record.capabilities |= StreamBit(StreamType::GazeOS);
    }
  }
}

ovren_error_t OvrenDeviceFinder::createDevice(ovren_device_t** device, const char* url) {
  // Read at each creation, so setUsageMode affects only devices opened after it.
  const int32_t fieldOfUse = usageMode_.load(std::memory_order_acquire) ? 2 : 1;
  const ovren_error_t result = ovren_device_create(api_, url, fieldOfUse, device);
  if (logger_ != nullptr) {
    logger_->log(result != OVREN_ERROR_NO_ERROR ? WARNING : LOG, LOG_CATEGORY_CONNECTION, "Created rv device %s %s %s",
                 result != OVREN_ERROR_NO_ERROR ? "FAILED" : "", "", "");
  }
  return result;
}

void OvrenDeviceFinder::setUsageMode(bool usageMode) { usageMode_.store(usageMode, std::memory_order_release); }

// Includes the placeholder, so 1 means that no device has been published.
uint32_t OvrenDeviceFinder::getDeviceCount() { return publishedCount_.load(std::memory_order_acquire); }

// Never returns null: with 3 records published, index 5 gives the placeholder. The pointer leads
// into the table itself, and shutdown overwrites what it points to.
const DeviceInfo* OvrenDeviceFinder::getDeviceInfo(uint32_t index) {
  if (index >= publishedCount_.load(std::memory_order_acquire)) return &records_[0];
  return &records_[index];
}

// Checked against the table size, not the published count, so a record still held back can already
// show as connected. Index 0 is always false because urlReceiver starts at 1.
bool OvrenDeviceFinder::isDeviceConnected(uint32_t index) {
  if (index >= kMaxDeviceRecords) return false;
  return presence_[presenceRow_.load(std::memory_order_acquire)][index].load(std::memory_order_relaxed) != 0;
}

// Ignores case, unlike the exact comparison in urlReceiver, and returns the lowest matching index.
// The count is read once, so records published during the search are not considered.
uint32_t OvrenDeviceFinder::findDeviceByUrl(const char* url) {
  if (!validUrl(url)) return kNoDevice;
  const uint32_t n = publishedCount_.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) {
    if (platform_text_compare_nocase(records_[i].url, url) == 0) return i;
  }
  return kNoDevice;
}

// Every search by place or kind ends here, with only the published records handed on, so one that
// is still being probed cannot be chosen.
uint32_t OvrenDeviceFinder::find(bool useKind, uint32_t kind, DeviceQuery query, const Point* point, const Rect* rect) {
  return findBestDevice(records_, publishedCount_.load(std::memory_order_acquire), useKind, kind, query, point, rect);
}

uint32_t OvrenDeviceFinder::findDeviceAtPoint(const Point* point) {
  return find(false, 0, DeviceQuery::AtPoint, point, nullptr);
}
uint32_t OvrenDeviceFinder::findDeviceForRect(const Rect* rect) {
  return find(false, 0, DeviceQuery::ForRect, nullptr, rect);
}
// Passes neither point nor rectangle, as the kind alone decides.
uint32_t OvrenDeviceFinder::findDeviceByKind(uint32_t kind) {
  return find(true, kind, DeviceQuery::ByKindOnly, nullptr, nullptr);
}
uint32_t OvrenDeviceFinder::findDeviceByKindAtPoint(uint32_t kind, const Point* point) {
  return find(true, kind, DeviceQuery::AtPoint, point, nullptr);
}
uint32_t OvrenDeviceFinder::findDeviceByKindForRect(uint32_t kind, const Rect* rect) {
  return find(true, kind, DeviceQuery::ForRect, nullptr, rect);
}

}  // namespace OvrenAPI
