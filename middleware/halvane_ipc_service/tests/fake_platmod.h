// A link-time stand-in for the platform module: every platmod_ function the
// service calls, with state the tests set and read.
#ifndef HXIS_TESTS_FAKE_PLATMOD_H
#define HXIS_TESTS_FAKE_PLATMOD_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platmod.h"

// Counts calls by name. The threaded service calls the module from its own
// threads while a test thread stops it, so entries are made under a lock.
class call_counts {
 public:
  call_counts() = default;
  call_counts(const call_counts&) {}
  call_counts& operator=(const call_counts&) {
    std::lock_guard<std::mutex> hold(mutex_);
    counts_.clear();
    return *this;
  }
  std::atomic<int>& operator[](const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    return counts_[name];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::atomic<int>> counts_;
};

struct fake_platmod_t {
  int32_t api_version = PLATMOD_API_VERSION;
  platmod_error_t start_result = PLATMOD_ERROR_NO_ERROR;
  platmod_error_t description_result = PLATMOD_ERROR_NO_ERROR;
  int reports_at_start = 1;
  platmod_device_list_changed_data_t device{};
  platmod_device_list_changed_t list_changed{};
  // Subscribe and unsubscribe calls by function name.
  call_counts calls;
  void* gaze_user = nullptr;
  platmod_gaze_point_callback_t gaze = nullptr;
  platmod_head_pose_callback_t head_pose = nullptr;
  void* head_pose_user = nullptr;
  platmod_display_area_callback_t display_area = nullptr;
  void* display_area_user = nullptr;
  platmod_display_area_t display_area_value{};
  bool custom_calls_receiver = true;
  std::string display_id_set;
  uint32_t enabled_eye = 0;
  uint32_t enabled_eye_set = 99;
  std::string device_name_set;
  platmod_error_t display_id_get_result = PLATMOD_ERROR_NO_ERROR;
  int frequencies = 0;
  // Subscribers of the captured slots, by slot name ("gaze_origin", ...).
  std::map<std::string, std::pair<void*, void*>> subscribers;
  template <typename Callback>
  Callback subscriber(const std::string& slot) {
    return reinterpret_cast<Callback>(subscribers[slot].first);
  }
  void* user(const std::string& slot) { return subscribers[slot].second; }
  uint32_t custom_id = 0;  // of the last custom subscribe or unsubscribe
  uint64_t timestamp = 0;
  // Run inside platmod_stop and inside the gaze unsubscription, when set.
  std::function<void()> on_stop;
  std::function<void()> on_gaze_unsubscribe;
  // Run inside each custom command, when set.
  std::function<void()> on_custom_command;
  void reset();
};

fake_platmod_t& fake();
// The platmod_t the fake hands out (never dereferenced by the service).
platmod_t* fake_module();

#endif
