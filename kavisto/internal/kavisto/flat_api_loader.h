// How the plain exported functions reach the API object: they load the
// library's own file, look up its exported GetApi and call it, so that they
// share the one process-wide API object with games that use the interfaces.
#pragma once

#include "kavisto/interfaces.h"
#include "kavisto/kavisto.h"

struct platform_module_t;

namespace OvrenKavisto {

struct CApiLoader {
  bool resolved = false;
  platform_module_t* module = nullptr;
  decltype(&::GetApi) getApi = nullptr;
  // The module is this library's own file: its last reference is never
  // dropped at exit, where that would unmap the code still running.
  bool ownModule = false;

  // path null: this library's own file, by its absolute path.
  bool Load(const char* path);
  bool Resolve();
  void Unload();
  ~CApiLoader();
};

// The process-wide loader.
CApiLoader& TheCApiLoader();

// Null when the library cannot be loaded, lacks GetApi, or GetApi fails.
IOvrenKavistoApi* ObtainApi(const char* applicationName, bool usageMode);

// The API object of the plain functions, obtained under "KVO C API" on
// first use.
IOvrenKavistoApi* GetCachedApi();

}  // namespace OvrenKavisto
