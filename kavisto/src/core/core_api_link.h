// The game-facing layer's one link to the tracker access layer, found by its
// interface name.
#ifndef KAVISTO_CORE_CORE_API_LINK_H
#define KAVISTO_CORE_CORE_API_LINK_H

#include "ovren_api/ovren_api.h"

namespace OvrenKavisto {

class CoreApiLink {
 public:
  using Lookup = OvrenAPI::IOvrenAPI* (*)(const char* name);
  using LoadHook = void (*)(const char* name);

  ~CoreApiLink();

  // Finds the device manager (once; again while it was not found).
  OvrenAPI::IOvrenAPI* AcquireCoreApi(const char* name);
  // Shuts the device manager down and forgets it.
  void ReleaseCoreApi();
  bool IsLoaded() const { return loaded; }

  // Test seam: replaces the look-up and the module-load hook (null: the
  // device layer's own). Releases what the link held first.
  void SetLookupForTesting(Lookup lookup, LoadHook hook);

 private:
  OvrenAPI::IOvrenAPI* api = nullptr;
  bool loaded = false;
  Lookup lookup = nullptr;
  LoadHook loadHook = nullptr;
};

// The process-wide link.
CoreApiLink& TheCoreApiLink();

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_CORE_API_LINK_H
