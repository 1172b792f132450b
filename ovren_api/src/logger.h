// The layer's logger: one user callback and the debug output, each with its
// own level and category filter.
#ifndef OVREN_API_SRC_LOGGER_H
#define OVREN_API_SRC_LOGGER_H

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ovren_api/ovren_api.h"

namespace OvrenAPI {

class OvrenLogger : public IOvrenLogger {
 public:
  // Lines are formatted into buffers of this size; a longer text is cut.
  static constexpr size_t kBufferSize = 4096;

  OvrenLogger() = default;

  void setCallback(LogCallback callback, void* userData, uint32_t minimumLevel, uint32_t categoryMask) override;
  void setCallback(LogCallback callback, void* userData) override;
  void setDebugOutput(bool enabled, uint32_t minimumLevel, uint32_t categoryMask) override;
  void setCustomCategoryNames(const char* const* names) override;
  void log(uint32_t level, uint32_t category, const char* format, ...) override __attribute__((format(printf, 4, 5)));
  void log(uint32_t level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
  void log(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  virtual void logV(uint32_t level, uint32_t category, const char* format, va_list arguments)
      __attribute__((format(printf, 4, 0)));

  static const char* levelToString(uint32_t level);
  const char* categoryToString(uint32_t category) const;

  // Back to the settings of a freshly built logger.
  void reset();

 private:
  // Set on the game's thread while any thread logs: each field is atomic, so
  // a line goes by the old or the new value of each; the callback, its user
  // data and its filters change together under the mutex, so a callback is
  // never handed another one's user data.
  std::mutex callbackMutex_;
  std::atomic<LogCallback> callback_{nullptr};
  std::atomic<void*> userData_{nullptr};
  std::atomic<int32_t> callbackMinimumLevel_{LOG};
  std::atomic<uint32_t> callbackCategoryMask_{0xFFFFFFFFu};
  std::atomic<bool> debugOutputEnabled_{true};
  std::atomic<int32_t> debugMinimumLevel_{LOG};
  std::atomic<uint32_t> debugCategoryMask_{0xFFFFFFFFu};
  std::atomic<const char* const*> customNames_{nullptr};
};

// Log function of the device client's log record (context: the logger).
void riventaLogCallback(void* context, int32_t level, const char* text);
// The same for the middleware client's levels, category MIDDLEWARELIB INTERNAL.
void middlewareLogCallback(void* context, int32_t level, const char* text);

}  // namespace OvrenAPI

#endif
