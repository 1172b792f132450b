/*
 * Filters each log line separately for a user callback and for the debug output, formats it once
 * and delivers it to whichever accepts it. The log() overloads and the two client callbacks all
 * end in logV(), which reads the settings that the setters store. The callback and its filters are
 * guarded by a mutex, while the debug settings and the custom names are independent atomics. The
 * mutex is not held while text is formatted or delivered.
 */
#include "logger.h"

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "platform/debug_output.h"

namespace OvrenAPI {

namespace {

const char* const kCustomNames[16] = {"CUSTOM_0",  "CUSTOM_1",  "CUSTOM_2",  "CUSTOM_3", "CUSTOM_4",  "CUSTOM_5",
                                      "CUSTOM_6",  "CUSTOM_7",  "CUSTOM_8",  "CUSTOM_9", "CUSTOM_10", "CUSTOM_11",
                                      "CUSTOM_12", "CUSTOM_13", "CUSTOM_14", "CUSTOM_15"};

// vsnprintf's length when the text was cut: the bytes actually written.
size_t written(int n, size_t size) {
  // An encoding error counts as nothing written. A cut text counts as size - 1: n = 5000 with size
  // 4096 gives 4095.
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// The device client and the middleware client number levels 0 error to 4
// trace, the reverse of ours.
uint32_t clientLevel(int32_t level) {
  switch (level) {
    case 0:
      return ERROR;
    case 1:
      return WARNING;
    case 2:
      return LOG;
    case 3:
      return DEBUG;
    case 4:
      return TRACE;
    default:
      // A number outside 0 to 4 is raised to ERROR, so that a message of unknown weight is not
      // filtered out as a minor one.
      return ERROR;
  }
}

}  // namespace

void OvrenLogger::setCallback(LogCallback callback, void* userData, uint32_t minimumLevel, uint32_t categoryMask) {
  const LogCallback old = callback_.load(std::memory_order_acquire);
  if (old != nullptr && callback != nullptr) {
    // Logged before the mutex is taken, because logV() locks the same non-recursive mutex and
    // would deadlock. It also means the old callback is the one that can receive this warning.
    log(WARNING, LOG_CATEGORY_CORE, "Overwriting existing callback (0x%p, userdata 0x%p), as only one can exist",
        reinterpret_cast<void*>(old), userData_.load(std::memory_order_acquire));
  }
  // logV() copies these four fields under the same mutex, so it sees either the complete old set
  // or the complete new one.
  std::lock_guard<std::mutex> hold(callbackMutex_);
  callbackMinimumLevel_.store(static_cast<int32_t>(minimumLevel), std::memory_order_release);
  callbackCategoryMask_.store(categoryMask, std::memory_order_release);
  userData_.store(userData, std::memory_order_release);
  callback_.store(callback, std::memory_order_release);
}

void OvrenLogger::setCallback(LogCallback callback, void* userData) {
  setCallback(callback, userData, LOG, 0xFFFFFFFFu);
}

void OvrenLogger::setDebugOutput(bool enabled, uint32_t minimumLevel, uint32_t categoryMask) {
  debugMinimumLevel_.store(static_cast<int32_t>(minimumLevel), std::memory_order_release);
  debugCategoryMask_.store(categoryMask, std::memory_order_release);
  // Stored last with release, so a thread that sees the output newly switched on also sees the
  // filters stored before it.
  debugOutputEnabled_.store(enabled, std::memory_order_release);
}

// Keeps only the pointer, so the table and its strings must stay valid while lines may be logged.
// It needs eight entries, any of which may be null; a null table restores the default names.
void OvrenLogger::setCustomCategoryNames(const char* const* names) {
  customNames_.store(names, std::memory_order_release);
}

// Removes the callback without the warning setCallback() gives when replacing one, and turns the
// debug output back on.
void OvrenLogger::reset() {
  {
    std::lock_guard<std::mutex> hold(callbackMutex_);
    callback_.store(nullptr, std::memory_order_release);
    userData_.store(nullptr, std::memory_order_release);
    callbackMinimumLevel_.store(LOG, std::memory_order_release);
    callbackCategoryMask_.store(0xFFFFFFFFu, std::memory_order_release);
  }
  setDebugOutput(true, LOG, 0xFFFFFFFFu);
  customNames_.store(nullptr, std::memory_order_release);
}

void OvrenLogger::log(uint32_t level, uint32_t category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logV(level, category, format, args);
  va_end(args);
}

// Lines without a category carry LOG_CATEGORY_UNSPECIFIED, so a category mask lacking that bit
// drops them.
void OvrenLogger::log(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logV(level, LOG_CATEGORY_UNSPECIFIED, format, args);
  va_end(args);
}

void OvrenLogger::log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logV(LOG, LOG_CATEGORY_UNSPECIFIED, format, args);
  va_end(args);
}

void OvrenLogger::logV(uint32_t level, uint32_t category, const char* format, va_list arguments) {
  const int32_t signedLevel = static_cast<int32_t>(level);
  LogCallback callback;
  void* userData;
  bool toCallback;
  {
    // The settings are copied under the lock and the callback runs after its release, so a
    // callback may itself log or call setCallback(). In return, a thread that has already made its
    // copy can still call the old callback after a replacement, so the old user data must stay
    // valid until such calls have ended.
    std::lock_guard<std::mutex> hold(callbackMutex_);
    callback = callback_.load(std::memory_order_acquire);
    userData = userData_.load(std::memory_order_acquire);
    toCallback = callback != nullptr && signedLevel >= callbackMinimumLevel_.load(std::memory_order_acquire) &&
                 (category & callbackCategoryMask_.load(std::memory_order_acquire)) != 0;
  }
  const bool toDebug = debugOutputEnabled_.load(std::memory_order_acquire) &&
                       signedLevel >= debugMinimumLevel_.load(std::memory_order_acquire) &&
                       (category & debugCategoryMask_.load(std::memory_order_acquire)) != 0;
  // Leaves before any formatting, so a line nobody wants costs only the filter checks.
  if (!toCallback && !toDebug) return;

  char message[kBufferSize];
  std::memset(message, 0, sizeof(message));
  // The argument list can be consumed only once, so both outputs share this one formatted text.
  const size_t length =
      written(std::vsnprintf(message, sizeof(message), format != nullptr ? format : "", arguments), sizeof(message));

  // The reported size includes the terminating zero: "abc" is passed with 4.
  if (toCallback) callback(level, category, message, static_cast<int64_t>(length + 1), userData);

  if (toDebug) {
    // Stays empty when the local time cannot be read; the line is still written, without a date.
    char date[81] = "";
    platform_local_time_t t;
    if (clockLocalNow(&t)) {
      std::snprintf(date, sizeof(date), "%04d-%02d-%02d|%02d:%02d:%02d", static_cast<int>(t.year),
                    static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
                    static_cast<int>(t.minute), static_cast<int>(t.second));
    }
    char line[kBufferSize];
    const size_t prefix = written(std::snprintf(line, sizeof(line), "Ovren KVO %s|%s:%s  ", date, levelToString(level),
                                                categoryToString(category)),
                                  sizeof(line));
    // Leave room for the line feed whatever the message's length.
    size_t room = sizeof(line) - 2 - prefix;
    // With a prefix of 60 bytes, room is 4096 - 2 - 60 = 4034. A longer message is cut there, the
    // line feed lands at index 4094 and the zero at 4095, the last byte.
    size_t n = length < room ? length : room;
    std::memcpy(line + prefix, message, n);
    line[prefix + n] = '\n';
    line[prefix + n + 1] = '\0';
    platform_debug_output(line);
  }
}

const char* OvrenLogger::levelToString(uint32_t level) {
  switch (level) {
    case TRACE:
      return "TRACE";
    case DEBUG:
      return "DEBUG";
    case LOG:
      return "LOG";
    case WARNING:
      return "WARNING";
    case ERROR:
      return "ERROR";
    default:
      return "UNKNOWN_LOG_LEVEL";
  }
}

const char* OvrenLogger::categoryToString(uint32_t category) const {
  if (category >= 0x02000000u) {
    switch (category) {
      case LOG_CATEGORY_USER:
        return "USER";
      case LOG_CATEGORY_UNSPECIFIED:
        return "UNSPECIFIED";
      case LOG_CATEGORY_CORE:
        return "CORE";
      case LOG_CATEGORY_CONNECTION:
        return "CONNECTION";
      case LOG_CATEGORY_MEMORY:
        return "MEMORY";
      case LOG_CATEGORY_RIVENTA_INTERNAL:
        return "RIVENTA INTERNAL";
      case LOG_CATEGORY_MIDDLEWARELIB_INTERNAL:
        return "MIDDLEWARELIB INTERNAL";
      default:
        return "UNKNOWN_LOG_CATEGORY";
    }
  }
  // Accepts exactly one set bit: 8 & 7 is 0, but 6 & 5 is 4, so 6 is unknown. Zero needs its own
  // test, as __builtin_ctz is undefined for it.
  if (category == 0 || (category & (category - 1)) != 0) return "UNKNOWN_LOG_CATEGORY";
  const unsigned bit = static_cast<unsigned>(__builtin_ctz(category));
  // Bits 16 to 24 lie below the 0x02000000 split, which is bit 25, yet beyond the sixteen custom
  // names.
  if (bit >= 16) return "UNREACHABLE OvrenLogger::categoryToString";
  // A custom table has eight entries; the upper custom bits keep their
  // default names.
  const char* const* names = customNames_.load(std::memory_order_acquire);
  // Category 8 is bit 3, so it yields names[3], or "CUSTOM_3" when there is no table or that entry
  // is null.
  if (names != nullptr && bit < 8 && names[bit] != nullptr) return names[bit];
  return kCustomNames[bit];
}

void riventaLogCallback(void* context, int32_t level, const char* text) {
  OvrenLogger* logger = static_cast<OvrenLogger*>(context);
  if (logger == nullptr) return;
  // The text is passed as an argument to "%s", so percent signs in it are printed rather than read
  // as format directives.
  logger->log(clientLevel(level), LOG_CATEGORY_RIVENTA_INTERNAL, "%s", text != nullptr ? text : "");
}

void middlewareLogCallback(void* context, int32_t level, const char* text) {
  OvrenLogger* logger = static_cast<OvrenLogger*>(context);
  if (logger == nullptr) return;
  logger->log(clientLevel(level), LOG_CATEGORY_MIDDLEWARELIB_INTERNAL, "%s", text != nullptr ? text : "");
}

}  // namespace OvrenAPI
