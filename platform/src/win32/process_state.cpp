#include <windows.h>
#include <string.h>
#include <tlhelp32.h>

#include "platform/process.h"

extern "C" {

size_t platform_process_thread_count(void) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  size_t count = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  return count;
}

int platform_set_environment(const char* name, const char* value) {
  if (!name || !*name || strchr(name, '=')) return -1;
  // The C runtime keeps its own copy of the environment; _putenv_s changes
  // both it and the process's, which children inherit. An empty value
  // removes the variable there.
  return _putenv_s(name, value ? value : "") == 0 ? 0 : -1;
}

}  // extern "C"
