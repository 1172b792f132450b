/*
 * Brings the tracker access layer up and down around one static manager object. initialize()
 * creates the device client, hands it with the shared finder, mailbox and logger to the device
 * threads, and returns once a first scan has ended. shutdown() takes the same parts down in
 * reverse dependency order. A non-null api_ is the mark of being initialized, which the getters
 * and a repeated initialize() test.
 */
#include "device_manager.h"

#include <cstring>

#include "clock.h"
#include "platform/process.h"

namespace OvrenAPI {

namespace {

// Built at library load; lives until unload.
OvrenDeviceManager manager;

// The context is the manager's logger, set as log_context in initialize().
void deviceClientLog(void* context, ovren_log_level_t level, const char* text) {
  riventaLogCallback(context, static_cast<int32_t>(level), text);
}

}  // namespace

OvrenDeviceManager& deviceManager() { return manager; }

// The context is the host's client allocator, stored as mem_context in initialize(), so that
// allocator must outlive the device client.
void* riventaMalloc(void* context, size_t size) {
  return static_cast<IOvrenCustomMemoryAllocator*>(context)->malloc(size);
}

void riventaFree(void* context, void* block) { static_cast<IOvrenCustomMemoryAllocator*>(context)->free(block); }

// A null or unknown name gives nullptr; a match gives the shared static object, which the caller
// must not delete.
IOvrenAPI* findApiByName(const char* name) {
  if (name == nullptr || std::strcmp(name, kCoreApiInterfaceName) != 0) return nullptr;
  return &manager;
}

void loadApiModule(const char*) {}

OvrenDeviceManager::~OvrenDeviceManager() { shutdown(true); }

bool OvrenDeviceManager::initialize(IOvrenThreading* threading, IOvrenCustomMemoryAllocator* clientAllocator,
                                    IOvrenCustomMemoryAllocator* middlewareAllocator, IMiddlewareService* middleware,
                                    bool usageMode) {
  clientAllocator_ = clientAllocator;
  middlewareAllocator_ = middlewareAllocator;
  if (middleware == nullptr) middleware = &middlewareService_;

  int32_t status = 0;
  middlewareService_.create(middlewareAllocator_, &status, &logger_);

  // A repeated call keeps the running device client, finder and threads, and reports success.
  if (api_ != nullptr) return true;

  // Stays null when the host gave no allocator, and ovren_api_create then gets no custom
  // allocation record.
  const ovren_custom_alloc_t* allocation = nullptr;
  if (clientAllocator_ != nullptr) {
    allocationRecord_ = {};
    allocationRecord_.mem_context = clientAllocator_;
    allocationRecord_.malloc_func = riventaMalloc;
    allocationRecord_.free_func = riventaFree;
    allocation = &allocationRecord_;
  }
  ovren_custom_log_t log = {};
  log.log_context = &logger_;
  log.log_func = deviceClientLog;
  ovren_api_t* api = nullptr;
  const ovren_error_t created = ovren_api_create(&api, allocation, &log);
  if (created != OVREN_ERROR_NO_ERROR || api == nullptr) {
    logger_.log(ERROR, LOG_CATEGORY_CONNECTION, "Couldn't create the Riventa API. The error is %d.",
                static_cast<int>(created));
    return false;
  }

  ovren_version_t version = {};
  // The version is asked for the log alone; a failure here does not stop the initialization.
  if (ovren_get_api_version(&version) == OVREN_ERROR_NO_ERROR) {
    logger_.log(DEBUG, LOG_CATEGORY_RIVENTA_INTERNAL, "created rv api with version %d:%d:r%d:b%d",
                static_cast<int>(version.major), static_cast<int>(version.minor), static_cast<int>(version.revision),
                static_cast<int>(version.build));
  } else {
    logger_.log(WARNING, LOG_CATEGORY_RIVENTA_INTERNAL,
                "created rv api with unknown version (error returned from ovren_get_api_version)");
  }

  // Set only after creation succeeded, so a failed call leaves the object uninitialized and a
  // later call can try again.
  api_ = api;
  threading_ = threading != nullptr ? threading : &builtInThreading_;

  finder_.setUsageMode(usageMode);
  finder_.initialize(api_, middleware, threading_, &logger_);
  for (OvrenDeviceThread& thread : deviceThreads_) {
    thread.init(api_, threading_, &finder_, &mailbox_, &logger_, middleware);
  }

  // The first scan is done when initialize returns, whatever it found.
  finder_.start(false);
  while (finder_.getState() != kFinderIdle) clockSleepMs(1);
  return true;
}

// The device threads go first because their loops use the finder and the device client; the client
// is destroyed last, once nothing here still runs on it.
int32_t OvrenDeviceManager::shutdown(bool keepStreams) {
  // At the end of a process whose threads the system has already stopped
  // there is nothing left to stop, and waiting for them would never end.
  if (platform_process_ending()) return 0;
  for (OvrenDeviceThread& thread : deviceThreads_) thread.shutdown(keepStreams);
  finder_.shutdown();
  threading_ = nullptr;
  if (api_ != nullptr) {
    ovren_api_destroy(api_);
    api_ = nullptr;
  }
  return middlewareService_.destroy();
}

// Gives nullptr before initialization and for slots from 4 up; second chooses between the two
// contexts of one device thread.
IOvrenDeviceContext* OvrenDeviceManager::getDeviceContext(uint32_t deviceSlot, bool second) {
  if (api_ == nullptr || deviceSlot >= kDeviceThreads) return nullptr;
  return &deviceThreads_[deviceSlot].context(second);
}

}  // namespace OvrenAPI
