/*
 * Loads the tracker access module once and keeps the pointer to its core interface until release;
 * the destructor releases it too.
 */
#include "core/core_api_link.h"

namespace OvrenKavisto {

CoreApiLink::~CoreApiLink() {
  if (loaded) ReleaseCoreApi();
}

OvrenAPI::IOvrenAPI* CoreApiLink::AcquireCoreApi(const char* name) {
  Lookup find = lookup ? lookup : &OvrenAPI::findApiByName;
  if (!loaded) {
    ReleaseCoreApi();
    loaded = true;
    (loadHook ? loadHook : &OvrenAPI::loadApiModule)(name);
    api = find(OvrenAPI::kCoreApiInterfaceName);
  } else if (!api) {
    // The module is already loaded, so only the look-up is repeated until it finds the interface.
    api = find(OvrenAPI::kCoreApiInterfaceName);
  }
  return api;
}

void CoreApiLink::ReleaseCoreApi() {
  if (!loaded) return;
  if (api) {
    api->shutdown(false);
    api = nullptr;
  }
  loaded = false;
}

void CoreApiLink::SetLookupForTesting(Lookup newLookup, LoadHook newHook) {
  ReleaseCoreApi();
  lookup = newLookup;
  loadHook = newHook;
}

}  // namespace OvrenKavisto
