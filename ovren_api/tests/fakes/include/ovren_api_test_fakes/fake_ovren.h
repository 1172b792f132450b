// Link-time stand-ins for the device client and the middleware client, and a
// virtual clock for the layer: samples queued for the process step, forced
// results and a record of the calls made.
#ifndef OVREN_API_TESTS_FAKE_OVREN_H
#define OVREN_API_TESTS_FAKE_OVREN_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ovren/ovren.h"
#include "ovren/ovren_config.h"
#include "ovren/ovren_streams.h"
#include "ovren/ovren_wearable.h"
#include "rvsp/ovren_middleware.h"

namespace fake {

struct DeviceSpec {
  std::string url;
  ovren_error_t createResult = OVREN_ERROR_NO_ERROR;
  std::set<int> streams;  // supported public stream ids
  ovren_error_t areaResult = OVREN_ERROR_NO_ERROR;
  ovren_display_area_t area = {};
  ovren_error_t idResult = OVREN_ERROR_NO_ERROR;
  std::string displayId;
  ovren_error_t infoResult = OVREN_ERROR_NO_ERROR;
  ovren_device_info_t info = {};
  std::string name;
  int32_t paused = 0;
};

// The callbacks a device has subscribed, as the fake device holds them.
struct Subscribers {
  ovren_gaze_point_callback_t gaze = nullptr;
  void* gazeUser = nullptr;
  ovren_gaze_point_callback_t responsive = nullptr;
  void* responsiveUser = nullptr;
  ovren_gaze_data_callback_t gazeData = nullptr;
  void* gazeDataUser = nullptr;
  ovren_head_pose_callback_t head = nullptr;
  void* headUser = nullptr;
  ovren_user_presence_callback_t presence = nullptr;
  void* presenceUser = nullptr;
  ovren_wearable_advanced_data_callback_t wearable = nullptr;
  void* wearableUser = nullptr;
  ovren_notifications_callback_t notifications = nullptr;
  void* notificationsUser = nullptr;
};

// Back to no devices, no forced results, no calls, real-time pacing.
void reset();

// Devices known to the fake, reported by enumeration in this order.
void addDevice(const DeviceSpec& setup);
// URLs reported by enumeration (default: those of the added devices).
void setEnumeratedUrls(const std::vector<std::string>& urls);

// While held, enumeration waits (on the calling thread) until released.
void holdEnumeration(bool hold);

// Forces the result of a call by its public name (e.g. "ovren_wait_for_callbacks").
void setResult(const std::string& call, ovren_error_t result);
// Results used once each, before the forced or default result.
void queueResults(const std::string& call, const std::vector<ovren_error_t>& results);

// Work for the next process step of any device: runs there with its
// subscribers.
void queueSample(std::function<void(const Subscribers&)> work);
void queueGaze(int64_t timestampUs, int32_t validity, float x, float y);

// Recorded calls, in order; the virtual clock's sleeps appear as "sleep:<ms>".
std::vector<std::string> calls();
size_t countCalls(const std::string& call);
int liveDevices();
int liveApis();

// Waits (up to the deadline) until pred holds; true when it did.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

// The virtual clock installed into the layer: sleeps advance virtual time.
void installVirtualClock(int year = 2024, int month = 1, int day = 2, int hour = 3, int minute = 4, int second = 5);
void removeVirtualClock();
uint64_t virtualNowMs();
void advanceVirtualMs(uint64_t ms);

// Middleware client stand-in.
namespace middleware {
void reset();
void setCreateResult(ovren_middleware_error_t result);
void queueCreateResults(const std::vector<ovren_middleware_error_t>& results);
void setSendResult(ovren_middleware_error_t result);
void setDisplayInfo(const std::string& url, ovren_middleware_error_t result,
                    const ovren_middleware_display_info_t& info);
int creates();   // successful creations
int attempts();  // every creation call
int destroys();
int live();
std::vector<std::pair<std::string, std::string>> sent();
}  // namespace middleware

}  // namespace fake

#endif
