// The test library's tracker access layer: a device manager that refuses to
// initialise, so GetApi, and with it every plain function, finds no API object.
#include "core/core_api_link.h"
#include "ovren_api/ovren_api.h"

namespace {

using namespace OvrenAPI;

class RefusingDeviceManager final : public IOvrenAPI {
 public:
  bool initialize(IOvrenThreading*, IOvrenCustomMemoryAllocator*, IOvrenCustomMemoryAllocator*,
                  IMiddlewareService*, bool) override {
    return false;
  }
  int32_t shutdown(bool) override { return 0; }
  bool isInitialized() override { return false; }
  IOvrenDeviceFinder* getDeviceFinder() override { return nullptr; }
  IOvrenDeviceContext* getDeviceContext(uint32_t, bool) override { return nullptr; }
  IOvrenStatisticsMessageHandler* getStatisticsMessageHandler() override { return nullptr; }
  IOvrenLogger* getLogger() override { return nullptr; }
};

IOvrenAPI* FindRefusingManager(const char*) {
  // Never destroyed: the link may still call it while the library unloads.
  static RefusingDeviceManager* manager = new RefusingDeviceManager;
  return manager;
}

void NoModuleToLoad(const char*) {}

[[maybe_unused]] const bool installed = [] {
  OvrenKavisto::TheCoreApiLink().SetLookupForTesting(&FindRefusingManager, &NoModuleToLoad);
  return true;
}();

}  // namespace

// Stand-ins for the tracker access layer's look-up while no real one is linked
// into the test library; the link's test seam above is what answers.
namespace OvrenAPI {
__attribute__((weak)) IOvrenAPI* findApiByName(const char*) { return nullptr; }
__attribute__((weak)) void loadApiModule(const char*) {}
}  // namespace OvrenAPI
