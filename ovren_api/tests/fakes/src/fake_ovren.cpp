/*
 * Plays the device client for the layer: enumeration, device creation, queries and subscriptions
 * are answered from scripted specs and results. A queued sample wakes ovren_wait_for_callbacks,
 * and ovren_device_process_callbacks then takes the whole queue and runs it on the caller's thread
 * with that device's subscribers. The test side and the client functions share one state behind a
 * non-recursive mutex, and callbacks are invoked with it unlocked so that they can call back in. A
 * virtual clock can replace the layer's time source, so that long waits pass in little real time.
 */
#include "ovren_api_test_fakes/fake_ovren.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "clock.h"
#include "platform/text.h"

struct ovren_api_t {
  int unused;
};

// Holds its own copy of the spec, so a device that is already open is unaffected when reset()
// clears the device list.
struct ovren_device_t {
  ovren_api_t* api;
  fake::DeviceSpec setup;
  fake::Subscribers subscribers;
};

namespace fake {
namespace {

struct State {
  std::mutex mutex;
  // Signalled when a sample is queued; paired with the samples queue as its wait condition.
  std::condition_variable work;
  std::vector<DeviceSpec> devices;
  // Tells an explicitly set list, which may be empty, from no list at all; only the latter falls
  // back to the added devices.
  bool urlsSet = false;
  std::vector<std::string> urls;
  std::map<std::string, ovren_error_t> forced;
  std::map<std::string, std::deque<ovren_error_t>> queued;
  std::deque<std::function<void(const Subscribers&)>> samples;
  std::vector<std::string> calls;
  int liveDevices = 0;
  int liveApis = 0;
  bool holdEnumeration = false;
  std::condition_variable released;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
State& state() {
  static State s;
  return s;
}

// Bounds the memory a long polling loop can take. Once the list holds this many entries, record()
// and result() drop new ones, so counts taken from it stop rising.
constexpr size_t kMaxCalls = 2000000;

// Takes the state mutex itself, so it must be called with that mutex free.
void record(const std::string& call) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.calls.size() < kMaxCalls) s.calls.push_back(call);
}

// Records the call and returns its queued, forced or default result.
ovren_error_t result(const char* call, ovren_error_t byDefault = OVREN_ERROR_NO_ERROR) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.calls.size() < kMaxCalls) s.calls.push_back(call);
  auto q = s.queued.find(call);
  // Queued results come before the forced one. With A and B queued and C forced, four calls return
  // A, B, C, C.
  if (q != s.queued.end() && !q->second.empty()) {
    const ovren_error_t r = q->second.front();
    q->second.pop_front();
    return r;
  }
  auto f = s.forced.find(call);
  // A forced result also overrides a failure set in the device's spec, which arrives here as
  // byDefault; forcing no error makes such a call succeed.
  return f != s.forced.end() ? f->second : byDefault;
}

// Virtual clock.
std::atomic<uint64_t> virtualMs{1000000};
platform_local_time_t fixedLocal = {};
std::atomic<bool> clockInstalled{false};

// The layer's clock counts microseconds: the starting 1000000 ms reads as 1000000000 us.
uint64_t virtualNow(void*) { return virtualMs.load() * 1000u; }

void virtualSleep(void*, uint64_t us) {
  const uint64_t ms = us / 1000u;
  virtualMs.fetch_add(ms);
  // Shorter sleeps advance time without being recorded, which keeps polling pauses out of the call
  // list. A sleep of 250000 us adds 250 ms and is recorded as "sleep:250".
  if (ms >= 100) record("sleep:" + std::to_string(ms));
  // Keeps waiting loops from spinning a core; virtual time does the rest.
  std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// Local time stays at the installed value and does not follow the virtual milliseconds.
bool virtualLocal(void*, platform_local_time_t* out) {
  *out = fixedLocal;
  return true;
}

}  // namespace

// The live counts are kept, because devices and apis created earlier may still exist and will
// decrement them when destroyed. Virtual time and the installed clock are not touched either.
void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.devices.clear();
  s.urlsSet = false;
  s.urls.clear();
  s.forced.clear();
  s.queued.clear();
  s.samples.clear();
  s.calls.clear();
  s.holdEnumeration = false;
  // An enumeration that is still held would otherwise sleep on, since clearing the flag alone does
  // not wake it.
  s.released.notify_all();
}

void holdEnumeration(bool hold) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.holdEnumeration = hold;
  // Waiters recheck the flag after waking, so notifying when hold is true does no more than send
  // them back to sleep.
  s.released.notify_all();
}

void addDevice(const DeviceSpec& setup) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.devices.push_back(setup);
}

void setEnumeratedUrls(const std::vector<std::string>& urls) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.urlsSet = true;
  s.urls = urls;
}

void setResult(const std::string& call, ovren_error_t r) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.forced[call] = r;
}

void queueResults(const std::string& call, const std::vector<ovren_error_t>& results) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Appends to what is already queued for the call, whereas setResult replaces the earlier forced
  // value.
  for (ovren_error_t r : results) s.queued[call].push_back(r);
}

void queueSample(std::function<void(const Subscribers&)> work) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.samples.push_back(std::move(work));
  }
  // Notified after the lock is released, so the woken thread does not at once block on the mutex.
  s.work.notify_all();
}

void queueGaze(int64_t timestampUs, int32_t validity, float x, float y) {
  // Captures by value because the work runs later, in a process step, when the arguments are gone.
  queueSample([=](const Subscribers& sub) {
    // Subscribers are looked at when the sample is delivered, not when it is queued; without a
    // gaze callback at that point the sample is dropped.
    if (sub.gaze == nullptr) return;
    ovren_gaze_point_t g = {};
    g.timestamp_us = timestampUs;
    g.validity = validity;
    g.position_xy[0] = x;
    g.position_xy[1] = y;
    sub.gaze(&g, sub.gazeUser);
  });
}

std::vector<std::string> calls() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

size_t countCalls(const std::string& call) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<size_t>(std::count(s.calls.begin(), s.calls.end(), call));
}

int liveDevices() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.liveDevices;
}

int liveApis() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.liveApis;
}

// Uses real time even when the virtual clock is installed. The condition is tested before the
// deadline, so it is checked at least once even with a timeout of 0. It runs without the state
// mutex, which lets it call countCalls() and the like.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

void installVirtualClock(int year, int month, int day, int hour, int minute, int second) {
  // Filled before the source is installed, because virtualLocal reads it without a lock.
  fixedLocal = {};
  fixedLocal.year = year;
  fixedLocal.month = month;
  fixedLocal.day = day;
  fixedLocal.hour = hour;
  fixedLocal.minute = minute;
  fixedLocal.second = second;
  const OvrenAPI::TimeSource source = {{virtualNow, virtualSleep, nullptr}, virtualLocal, nullptr};
  OvrenAPI::setTimeSource(&source);
  clockInstalled = true;
}

void removeVirtualClock() {
  OvrenAPI::setTimeSource(nullptr);
  clockInstalled = false;
}

uint64_t virtualNowMs() { return virtualMs.load(); }
void advanceVirtualMs(uint64_t ms) { virtualMs.fetch_add(ms); }

}  // namespace fake

using fake::result;
using fake::state;

extern "C" {

ovren_error_t ovren_get_api_version(ovren_version_t* version) {
  const ovren_error_t r = result("ovren_get_api_version");
  if (r == OVREN_ERROR_NO_ERROR && version != nullptr) *version = {4, 17, 0, 6};
  return r;
}

ovren_error_t ovren_api_create(ovren_api_t** api, const ovren_custom_alloc_t*, const ovren_custom_log_t* log) {
  const ovren_error_t r = result("ovren_api_create");
  if (r != OVREN_ERROR_NO_ERROR) return r;
  *api = new ovren_api_t{0};
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    ++state().liveApis;
  }
  // Called outside the lock, so a log function may use the recording functions here without
  // deadlocking.
  if (log != nullptr && log->log_func != nullptr) log->log_func(log->log_context, OVREN_LOG_LEVEL_DEBUG, "api created");
  return r;
}

ovren_error_t ovren_api_destroy(ovren_api_t* api) {
  // Even when a failure is forced, a non-null api is freed and the error returned, so the handle
  // must not be used or destroyed again.
  const ovren_error_t r = result("ovren_api_destroy");
  if (api == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  delete api;
  std::lock_guard<std::mutex> lock(state().mutex);
  --state().liveApis;
  return r;
}

ovren_error_t ovren_enumerate_local_device_urls(ovren_api_t* api, ovren_url_receiver_t receiver, void* user_data) {
  if (api == nullptr || receiver == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  // Recorded before any hold takes effect, so a test can wait for this call to be counted and know
  // that enumeration has begun. It must come before the lock below, as result() takes the same
  // mutex.
  const ovren_error_t r = result("ovren_enumerate_local_device_urls");
  std::vector<std::string> urls;
  {
    std::unique_lock<std::mutex> lock(state().mutex);
    // The wait gives up the mutex while blocked, so the test can still use the fake and release
    // the hold.
    state().released.wait(lock, [] { return !state().holdEnumeration; });
    if (state().urlsSet) {
      urls = state().urls;
    } else {
      for (const fake::DeviceSpec& d : state().devices) urls.push_back(d.url);
    }
  }
  // Works on a copy with the mutex free, as the receiver may call back in. The URLs are delivered
  // even when a failure is forced; the error is returned afterwards.
  for (const std::string& u : urls) receiver(u.c_str(), user_data);
  return r;
}

// Repeats the lookup of result() instead of calling it, because a scripted result must return at
// once, while only the unscripted case waits. Forcing no error therefore reports readiness even
// with no sample queued.
ovren_error_t ovren_wait_for_callbacks(int32_t device_count, ovren_device_t* const* devices) {
  if (device_count <= 0 || devices == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  fake::State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.calls.size() < fake::kMaxCalls) s.calls.push_back("ovren_wait_for_callbacks");
  auto q = s.queued.find("ovren_wait_for_callbacks");
  if (q != s.queued.end() && !q->second.empty()) {
    const ovren_error_t r = q->second.front();
    q->second.pop_front();
    return r;
  }
  auto f = s.forced.find("ovren_wait_for_callbacks");
  if (f != s.forced.end()) return f->second;
  // Waits at most 1 ms of real time, so a loop around this call keeps turning over and can notice
  // a stop request soon. The samples stay queued here; the process step takes them.
  s.work.wait_for(lock, std::chrono::milliseconds(1), [&] { return !s.samples.empty(); });
  return s.samples.empty() ? OVREN_ERROR_TIMED_OUT : OVREN_ERROR_NO_ERROR;
}

ovren_error_t ovren_device_create(ovren_api_t* api, const char* url, int32_t field_of_use, ovren_device_t** device) {
  // Fetched before the arguments are checked, so a call with bad arguments is still recorded and
  // uses up a queued result.
  const ovren_error_t forced = result("ovren_device_create");
  if (api == nullptr || url == nullptr || device == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  if (field_of_use != 1 && field_of_use != 2) return OVREN_ERROR_INVALID_PARAMETER;
  if (forced != OVREN_ERROR_NO_ERROR) return forced;
  std::lock_guard<std::mutex> lock(state().mutex);
  // A second entry carrying the arguments, such as "create:<url>:1". It is added only once the
  // arguments are accepted and no failure is forced, while the plain call name is recorded in
  // those cases too.
  state().calls.push_back(std::string("create:") + url + ":" + std::to_string(field_of_use));
  for (const fake::DeviceSpec& d : state().devices) {
    if (d.url == url) {
      // The first spec with a matching URL decides, so a later duplicate is not reached. On
      // failure the device pointer is left unwritten.
      if (d.createResult != OVREN_ERROR_NO_ERROR) return d.createResult;
      *device = new ovren_device_t{api, d, {}};
      ++state().liveDevices;
      return OVREN_ERROR_NO_ERROR;
    }
  }
  return OVREN_ERROR_CONNECTION_FAILED;
}

ovren_error_t ovren_device_destroy(ovren_device_t* device) {
  // As with the api, a forced failure does not keep the device alive.
  const ovren_error_t r = result("ovren_device_destroy");
  if (device == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  delete device;
  std::lock_guard<std::mutex> lock(state().mutex);
  --state().liveDevices;
  return r;
}

ovren_error_t ovren_device_reconnect(ovren_device_t* device) {
  if (device == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  return result("ovren_device_reconnect");
}

ovren_error_t ovren_device_process_callbacks(ovren_device_t* device) {
  if (device == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  const ovren_error_t r = result("ovren_device_process_callbacks");
  // On a scripted failure the samples stay queued for a later process step.
  if (r != OVREN_ERROR_NO_ERROR) return r;
  std::deque<std::function<void(const fake::Subscribers&)>> work;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Takes the whole queue in one step and runs it unlocked. Work that queues another sample
    // would otherwise deadlock; its sample goes to the next step instead. The first device to
    // process takes all the samples, whichever device they were meant for.
    work.swap(state().samples);
  }
  for (auto& w : work) w(device->subscribers);
  return r;
}

ovren_error_t ovren_device_clear_callback_buffers(ovren_device_t* device) {
  if (device == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  return result("ovren_device_clear_callback_buffers");
}

ovren_error_t ovren_get_device_info(ovren_device_t* device, ovren_device_info_t* info) {
  if (device == nullptr || info == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  // The spec's result is only the default, so a queued or forced one takes precedence; info is
  // written on success alone.
  const ovren_error_t r = result("ovren_get_device_info", device->setup.infoResult);
  if (r == OVREN_ERROR_NO_ERROR) *info = device->setup.info;
  return r;
}

ovren_error_t ovren_get_state_bool(ovren_device_t* device, ovren_state_t st, int32_t* value) {
  if (device == nullptr || value == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  const ovren_error_t r = result("ovren_get_state_bool");
  // Other states return the result without touching the caller's value.
  if (r == OVREN_ERROR_NO_ERROR && st == OVREN_STATE_DEVICE_PAUSED) *value = device->setup.paused;
  return r;
}

ovren_error_t ovren_stream_supported(ovren_device_t* device, ovren_stream_t stream, int32_t* supported) {
  if (device == nullptr || supported == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  const ovren_error_t r = result("ovren_stream_supported");
  *supported = device->setup.streams.count(static_cast<int>(stream)) != 0 ? 1 : 0;
  // The support flag has been written even when this is an error.
  return r;
}

ovren_error_t ovren_get_display_area(ovren_device_t* device, ovren_display_area_t* area) {
  if (device == nullptr || area == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  const ovren_error_t r = result("ovren_get_display_area", device->setup.areaResult);
  if (r == OVREN_ERROR_NO_ERROR) *area = device->setup.area;
  return r;
}

ovren_error_t ovren_get_display_id(ovren_device_t* device, char* display_id) {
  if (device == nullptr || display_id == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  const ovren_error_t r = result("ovren_get_display_id", device->setup.idResult);
  // The copy is given OVREN_DISPLAY_ID_SIZE as its limit, so the caller's buffer must hold at
  // least that many characters.
  if (r == OVREN_ERROR_NO_ERROR) platform_text_copy(display_id, OVREN_DISPLAY_ID_SIZE, device->setup.displayId.c_str());
  return r;
}

ovren_error_t ovren_get_device_name(ovren_device_t* device, char* name) {
  if (device == nullptr || name == nullptr) return OVREN_ERROR_INVALID_PARAMETER;
  const ovren_error_t r = result("ovren_get_device_name");
  if (r == OVREN_ERROR_NO_ERROR) platform_text_copy(name, OVREN_DEVICE_NAME_SIZE, device->setup.name.c_str());
  return r;
}

// Generates a subscribe and unsubscribe pair for one stream. FIELD needs a matching FIELDUser
// member in Subscribers: with gaze, the pair fills and clears gaze and gazeUser. A device holds
// one callback per stream, so a second subscribe is refused until the first is removed. Scripted
// errors return before the slot is looked at and leave it unchanged.
#define FAKE_SUBSCRIPTION(NAME, FIELD, CALLBACK_TYPE)                                          \
  ovren_error_t NAME##_subscribe(ovren_device_t* device, CALLBACK_TYPE callback, void* user) { \
    if (device == nullptr || callback == nullptr) return OVREN_ERROR_INVALID_PARAMETER;        \
    const ovren_error_t r = result(#NAME "_subscribe");                                        \
    if (r != OVREN_ERROR_NO_ERROR) return r;                                                   \
    if (device->subscribers.FIELD != nullptr) return OVREN_ERROR_ALREADY_SUBSCRIBED;           \
    device->subscribers.FIELD = callback;                                                      \
    device->subscribers.FIELD##User = user;                                                    \
    return r;                                                                                  \
  }                                                                                            \
  ovren_error_t NAME##_unsubscribe(ovren_device_t* device) {                                   \
    if (device == nullptr) return OVREN_ERROR_INVALID_PARAMETER;                               \
    const ovren_error_t r = result(#NAME "_unsubscribe");                                      \
    if (r != OVREN_ERROR_NO_ERROR) return r;                                                   \
    if (device->subscribers.FIELD == nullptr) return OVREN_ERROR_NOT_SUBSCRIBED;               \
    device->subscribers.FIELD = nullptr;                                                       \
    device->subscribers.FIELD##User = nullptr;                                                 \
    return r;                                                                                  \
  }

// NAME also forms the string used for recording and scripting, so this pair answers to
// "ovren_gaze_point_subscribe" and "ovren_gaze_point_unsubscribe" in setResult and countCalls.
FAKE_SUBSCRIPTION(ovren_gaze_point, gaze, ovren_gaze_point_callback_t)
FAKE_SUBSCRIPTION(ovren_responsive_gaze_point, responsive, ovren_gaze_point_callback_t)
FAKE_SUBSCRIPTION(ovren_gaze_data, gazeData, ovren_gaze_data_callback_t)
FAKE_SUBSCRIPTION(ovren_head_pose, head, ovren_head_pose_callback_t)
FAKE_SUBSCRIPTION(ovren_user_presence, presence, ovren_user_presence_callback_t)
FAKE_SUBSCRIPTION(ovren_wearable_advanced_data, wearable, ovren_wearable_advanced_data_callback_t)
FAKE_SUBSCRIPTION(ovren_notifications, notifications, ovren_notifications_callback_t)

}  // extern "C"
