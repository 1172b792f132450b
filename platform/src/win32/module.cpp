/*
 * Loads DLLs and looks up their symbols, trying a bare name first in the folder that holds this
 * layer's own module. own_module finds that module from a code address, own_folder_wide cuts its
 * path down to the folder, and platform_module_load joins folder and name. The handle given out is
 * the HMODULE itself under an opaque type, so symbol lookup and unload only cast it back.
 */
#include <windows.h>

#include <string.h>

#include <string>

#include "platform/module.h"
#include "win32/wide_text.h"

namespace {

// Any address inside this layer names the module we live in.
void own_anchor() {}

// A colon counts as well, so "C:x.dll" is not joined to the module's folder.
bool has_folder(const char* name) {
  return strchr(name, '\\') != nullptr || strchr(name, '/') != nullptr || strchr(name, ':') != nullptr;
}

HMODULE own_module() {
  HMODULE module = nullptr;
  // The module's load count stays as it was, so the handle needs no FreeLibrary.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&own_anchor), &module)) {
    return nullptr;
  }
  return module;
}

// The folder of this module in UTF-16, without a trailing separator (a
// drive's root keeps it).
bool own_folder_wide(std::wstring* folder) {
  HMODULE module = own_module();
  if (!module || !platform_win32::module_path(module, folder)) return false;
  size_t slash = folder->find_last_of(L"\\/");
  if (slash == std::wstring::npos) return false;
  // "C:\x.dll" has its last separator at 2, after a colon, and keeps three characters, "C:\";
  // "C:\app\x.dll" has it at 6 and keeps "C:\app".
  folder->resize(slash > 0 && (*folder)[slash - 1] == L':' ? slash + 1 : slash);
  return true;
}

}  // namespace

extern "C" {

size_t platform_module_file_name(const char* name, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!name) return 0;
  size_t len = strlen(name);
  // A name that does not fit gives an empty text and 0, not a cut name.
  if (len + 1 > size) return 0;
  memcpy(out, name, len + 1);
  return len;
}

size_t platform_module_own_folder(char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  std::wstring folder;
  if (!own_folder_wide(&folder)) return 0;
  return platform_win32::to_utf8(folder.data(), folder.size(), out, size);
}

platform_module_t* platform_module_load(const char* name) {
  if (!name || !*name) return nullptr;
  HMODULE module = nullptr;
  if (!has_folder(name)) {
    std::wstring folder, file;
    if (own_folder_wide(&folder) && platform_win32::to_wide(name, &file)) {
      if (folder.back() != L'\\') folder += L'\\';
      module = LoadLibraryW((folder + file).c_str());
    }
  }
  if (!module) module = LoadLibraryA(name);
  return reinterpret_cast<platform_module_t*>(module);
}

void* platform_module_symbol(platform_module_t* module, const char* symbol) {
  if (!module || !symbol) return nullptr;
  FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(module), symbol);
  void* out = nullptr;
  static_assert(sizeof out == sizeof address, "a code address fits a data pointer");
  memcpy(&out, &address, sizeof out);
  return out;
}

void platform_module_unload(platform_module_t* module) {
  if (module) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

}  // extern "C"
