/*
 * Loads shared libraries by a name that may be written the Windows way. The name is first turned
 * into this platform's file name; a bare one is then looked for beside the object holding this
 * code before the loader's own search, while one with a folder goes straight to the loader. The
 * handle serves symbol lookups until it is unloaded.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <string.h>

#include <string>

#include "platform/text.h"

namespace {

// Any address inside this layer tells dladdr which object we live in.
void own_anchor() {}

bool has_folder(const char* name) { return strchr(name, '/') != nullptr; }

}  // namespace

extern "C" {

// bin/foo.dll becomes bin/libfoo.so: base is 4, and 11 - 4 - 4 leaves the 3 letters of foo. Other
// names pass unchanged. If text and terminator do not fit, out stays empty and the result is 0.
size_t platform_module_file_name(const char* name, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!name) return 0;
  std::string mapped;
  size_t len = strlen(name);
  if (len > 4 && platform_text_compare_nocase(name + len - 4, ".dll") == 0) {
    const char* slash = strrchr(name, '/');
    size_t base = slash ? static_cast<size_t>(slash - name) + 1 : 0;
    mapped.assign(name, base);
    mapped += "lib";
    mapped.append(name + base, len - 4 - base);
    mapped += ".so";
  } else {
    mapped = name;
  }
  if (mapped.size() + 1 > size) return 0;
  memcpy(out, mapped.c_str(), mapped.size() + 1);
  return mapped.size();
}

size_t platform_module_own_folder(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_anchor), &info) == 0 || !info.dli_fname) return 0;
  // A module loaded by a relative name reports that name; resolve it so that
  // "beside us" never depends on the current folder.
  char resolved[PATH_MAX];
  const char* path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  const char* slash = strrchr(path, '/');
  if (!slash) return 0;
  size_t len = static_cast<size_t>(slash - path);
  if (len == 0) len = 1;  // the root folder keeps its '/'
  if (len + 1 > size) return 0;
  memcpy(out, path, len);
  out[len] = '\0';
  return len;
}

platform_module_t* platform_module_load(const char* name) {
  if (!name || !*name) return nullptr;
  char file[4096];
  if (platform_module_file_name(name, file, sizeof file) == 0) return nullptr;
  void* handle = nullptr;
  if (!has_folder(file)) {
    char folder[4096];
    if (platform_module_own_folder(folder, sizeof folder) > 0) {
      std::string beside = std::string(folder) + "/" + file;
      handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  // RTLD_NOW makes a missing function fail the load here rather than at some later call.
  if (!handle) handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  return static_cast<platform_module_t*>(handle);
}

void* platform_module_symbol(platform_module_t* module, const char* symbol) {
  // dlsym can take a null handle as a search of the whole program, so null is stopped first.
  if (!module || !symbol) return nullptr;
  return dlsym(module, symbol);
}

void platform_module_unload(platform_module_t* module) {
  // dlclose drops one reference, so a library loaded twice needs two unloads.
  if (module) dlclose(module);
}

}  // extern "C"
