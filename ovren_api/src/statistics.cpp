/*
 * Passes statistics pairs to the middleware client through a mailbox that holds one pair at a
 * time. post() fills the mailbox, and dispatch() claims the pair, sends it through the service and
 * either frees the slot or keeps the pair for another try, reconnecting with growing waits after
 * failures. MiddlewareService owns the client handle and guards it with a lock; an operation that
 * does not get the lock reports busy instead of touching the client.
 */
#include "statistics.h"

#include "clock.h"
#include "logger.h"
#include "text.h"

namespace OvrenAPI {

bool OvrenStatisticsMessageHandler::isFree() { return state_.load(std::memory_order_acquire) == 0; }

// The texts are written before the release store of 1, so a dispatch() that sees 1 also sees them.
// Check and store are separate steps, so this relies on a single posting thread.
bool OvrenStatisticsMessageHandler::post(const char* name, const char* value) {
  if (state_.load(std::memory_order_acquire) != 0) return false;
  boundedCopy(name_, name);
  boundedCopy(value_, value);
  state_.store(1, std::memory_order_release);
  return true;
}

void OvrenStatisticsMessageHandler::dispatch(IMiddlewareService* middleware) {
  uint32_t expected = 1;
  // Moves the state from 1 (filled) to 2 (being sent). An empty or already claimed mailbox ends
  // the call, and post() refuses until the state returns to 0.
  if (!state_.compare_exchange_strong(expected, 2, std::memory_order_acq_rel, std::memory_order_acquire)) return;

  bool keep = false;
  int32_t status = 0;
  // A missing service is treated like a missing client: the default case keeps the pair and marks
  // a failure.
  const int32_t r = middleware != nullptr ? middleware->sendStatistics(name_, value_, &status) : kMiddlewareNoClient;
  switch (r) {
    case kMiddlewareDone:
      keep = false;
      // Only a send that succeeds after a reconnection restarts the waits from one second.
      if (reconnected_) {
        reconnected_ = false;
        attempts_ = 0;
      }
      break;
    case kMiddlewareClientFailed:
      if (status == OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER || status == OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED) {
        keep = false;  // will never be accepted
      } else {
        failed_ = true;
        keep = true;
      }
      break;
    case kMiddlewareBusy:
      // Busy is not a failure: the pair waits for the next dispatch() and does not itself call for
      // a reconnection.
      keep = true;
      break;
    default:
      failed_ = true;
      keep = true;
      break;
  }

  if (failed_ && attempts_ < kMaxReconnections) {
    const uint64_t now = clockNowMs();
    // The first failure only starts the clock, so the first reconnection comes at least one second
    // later.
    if (!haveLastAttempt_) {
      haveLastAttempt_ = true;
      lastAttemptMs_ = now;
    }
    // The wait doubles with each attempt: 1000 ms at attempts_ = 0, 2000 ms at 1, 8000 ms at 3.
    if (now - lastAttemptMs_ >= (uint64_t{1} << attempts_) * 1000u) {
      int32_t scratch = 0;
      // The result is ignored, since the next send shows whether the client works and sets failed_
      // again if not.
      if (middleware != nullptr) middleware->reconnect(&scratch);
      lastAttemptMs_ = now;
      failed_ = false;
      reconnected_ = true;
      ++attempts_;
    }
  }

  // Returning to 1 offers the same pair to the next dispatch(); 0 lets post() store a new one.
  state_.store(keep ? 1u : 0u, std::memory_order_release);
}

// Writes plain fields that dispatch() also uses, so it must not run alongside it. The state is
// released last, once everything is cleared.
void OvrenStatisticsMessageHandler::reset() {
  failed_ = false;
  reconnected_ = false;
  attempts_ = 0;
  haveLastAttempt_ = false;
  lastAttemptMs_ = 0;
  name_[0] = '\0';
  value_[0] = '\0';
  state_.store(0, std::memory_order_release);
}

// context is the allocator that createLocked() placed in record_, so it must outlive the client.
void* middlewareMalloc(void* context, size_t size) {
  return static_cast<IOvrenCustomMemoryAllocator*>(context)->malloc(size);
}

void middlewareFree(void* context, void* block) { static_cast<IOvrenCustomMemoryAllocator*>(context)->free(block); }

int32_t MiddlewareService::create(IOvrenCustomMemoryAllocator* allocator, int32_t* status, OvrenLogger* logger) {
  ScopedThreadLock guard(lock_);
  if (status != nullptr) *status = 0;
  if (!guard.owns()) return kMiddlewareBusy;
  // Both pointers are kept because reconnect() builds the next client from them without being
  // given them again.
  logger_ = logger;
  allocator_ = allocator;
  return createLocked(status);
}

// The caller must hold lock_, as create() and reconnect() do. An existing client is kept and
// reported as done.
int32_t MiddlewareService::createLocked(int32_t* status) {
  if (client_ != nullptr) return kMiddlewareDone;
  record_ = {};
  if (allocator_ != nullptr) record_ = {allocator_, middlewareMalloc, middlewareFree};
  ovren_middleware_api_t* client = nullptr;
  // The client keeps its own default logging: it is handed no log record.
  const ovren_middleware_error_t error =
      ovren_middleware_api_create(allocator_ != nullptr ? &record_ : nullptr, nullptr, &client);
  if (error == OVREN_MIDDLEWARE_ERROR_NO_ERROR && client != nullptr) {
    client_ = client;
    return kMiddlewareDone;
  }
  if (status != nullptr) *status = error;
  if (logger_ != nullptr) {
    logger_->log(ERROR, LOG_CATEGORY_CONNECTION, "Couldn't create the Middleware API. The error is %d.",
                 static_cast<int>(error));
    if (error == OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED) {
      logger_->log(WARNING, LOG_CATEGORY_CONNECTION, "Make sure Ovren / Middleware service is running.");
    }
  }
  return kMiddlewareClientFailed;
}

// Having no client also counts as done, so it can be called repeatedly.
int32_t MiddlewareService::destroy() {
  ScopedThreadLock guard(lock_);
  if (!guard.owns()) return kMiddlewareBusy;
  if (client_ != nullptr) {
    ovren_middleware_api_destroy(client_);
    client_ = nullptr;
  }
  return kMiddlewareDone;
}

// Looks the display up by device.url and fills the name and size only on success; on failure the
// device's fields keep their values.
int32_t MiddlewareService::getDisplayInfo(DeviceInfo& device, int32_t* status) {
  ScopedThreadLock guard(lock_);
  if (status != nullptr) *status = 0;
  if (!guard.owns()) return kMiddlewareBusy;
  if (client_ == nullptr) return kMiddlewareNoClient;
  ovren_middleware_display_info_t info = {};
  const ovren_middleware_error_t error = ovren_middleware_get_display_info(client_, device.url, &info);
  if (status != nullptr) *status = error;
  if (error == OVREN_MIDDLEWARE_ERROR_NO_ERROR) {
    boundedCopy(device.displayName, info.display_device_name);
    device.displayWidthMm = info.width_mm;
    device.displayHeightMm = info.height_mm;
    return kMiddlewareDone;
  }
  if (logger_ != nullptr) {
    logger_->log(ERROR, LOG_CATEGORY_CORE, "error calling ovren_middleware_get_display_info for device %s", device.url);
  }
  return kMiddlewareClientFailed;
}

int32_t MiddlewareService::sendStatistics(const char* name, const char* value, int32_t* status) {
  ScopedThreadLock guard(lock_);
  if (status != nullptr) *status = 0;
  if (!guard.owns()) return kMiddlewareBusy;
  if (client_ == nullptr) return kMiddlewareNoClient;
  ovren_middleware_statistics_t record;
  boundedCopy(record.name, name);
  boundedCopy(record.value, value);
  const ovren_middleware_error_t error = ovren_middleware_send_statistics(client_, &record);
  if (status != nullptr) *status = error;
  // A failure must reach the mailbox, which keeps the pair and reconnects.
  return error == OVREN_MIDDLEWARE_ERROR_NO_ERROR ? kMiddlewareDone : kMiddlewareClientFailed;
}

int32_t MiddlewareService::reconnect(int32_t* status) {
  ScopedThreadLock guard(lock_);
  if (status != nullptr) *status = 0;
  if (!guard.owns()) return kMiddlewareBusy;
  // The old client has to go first, because createLocked() returns early while client_ is set.
  if (client_ != nullptr) {
    ovren_middleware_api_destroy(client_);
    client_ = nullptr;
  }
  // Also without a client: the services process may have come up since.
  return createLocked(status);
}

}  // namespace OvrenAPI
