// Shared pieces of the core's tests: an api whose log lines are recorded,
// and package builders.
#ifndef RIVENTA_CORE_TESTS_CORE_FIXTURE_H
#define RIVENTA_CORE_TESTS_CORE_FIXTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/internal.h"
#include "core/internal_device.h"
#include "hxp/hxp_codec.h"
#include "hxp/hxp_message.h"

namespace core_test {

struct LogLine {
  ovren_log_level_t level;
  std::string text;
};

// Records every line of the api log.
class LogRecorder {
 public:
  static void receive(void* context, ovren_log_level_t level, const char* text) {
    auto* self = static_cast<LogRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, text ? text : ""});
  }
  ovren_custom_log_t record() { return ovren_custom_log_t{this, receive}; }
  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines containing text (at level, when level >= 0).
  size_t count(const std::string& text, int level = -1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const LogLine& line : lines_) {
      if (line.text.find(text) != std::string::npos && (level < 0 || line.level == level)) ++n;
    }
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// An api that is destroyed with the test.
class ApiHolder {
 public:
  ApiHolder() {
    ovren_custom_log_t log = recorder.record();
    EXPECT_EQ(internal_api_create(&api, nullptr, &log), OVREN_ERROR_NO_ERROR);
  }
  ~ApiHolder() {
    if (api) internal_api_destroy(api);
  }
  LogRecorder recorder;
  ovren_api_t* api = nullptr;
};

// Syncs the device's clock until it has an offset: on a loaded machine every
// exchange of the initial sync can take longer than a sync accepts.
inline bool await_clock_offset(ovren_device_t* device) {
  for (int i = 0; i < 1000 && device->clock_offset_us.load() == 0; ++i) device_timesync(device, nullptr);
  return device->clock_offset_us.load() != 0;
}

inline hxp_message_t stream_message(uint32_t stream) {
  hxp_message_t message;
  hxp_message_clear(&message);
  message.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  message.operation_union.stream_package.stream_enum = stream;
  return message;
}

inline hxp_message_t compound_message(uint32_t compound) {
  hxp_message_t message;
  hxp_message_clear(&message);
  message.operation_enum = HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE;
  message.operation_union.compound_stream_package.compound_stream_enum = compound;
  return message;
}

inline hxp_message_t notification_message(uint32_t property) {
  hxp_message_t message;
  hxp_message_clear(&message);
  message.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  message.operation_union.property_notification.property_enum = property;
  return message;
}

}  // namespace core_test

#endif
