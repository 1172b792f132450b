// Collects the lines an api writes, for tests that check which calls log and
// under which name.
#ifndef RIVENTA_CLIENT_TESTS_API_LOG_CAPTURE_H
#define RIVENTA_CLIENT_TESTS_API_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/log_format.h"

namespace api_test {

class LogCapture {
 public:
  ovren_custom_log_t record() { return ovren_custom_log_t{this, &LogCapture::receive}; }

  std::vector<std::pair<int, std::string>> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Lines that report an error in the named function.
  size_t count(const std::string& function) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    std::string needle = "in function \"" + function + "\"";
    for (const auto& line : lines_) {
      if (line.second.find(needle) != std::string::npos) ++n;
    }
    return n;
  }
  // The error name of the last line, or "" when there is none.
  std::string last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.empty() ? std::string() : lines_.back().second;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

 private:
  static void receive(void* context, ovren_log_level_t level, const char* text) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(static_cast<int>(level), text ? text : "");
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace api_test

#endif
