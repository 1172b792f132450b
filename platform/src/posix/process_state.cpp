/*
 * Counts this process's threads from the entries of /proc/self/task and changes its environment
 * variables.
 */
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include "platform/process.h"

extern "C" {

size_t platform_process_thread_count(void) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// A null value removes the variable; an empty one keeps it, set to empty text.
int platform_set_environment(const char* name, const char* value) {
  if (!name || !*name || strchr(name, '=')) return -1;
  return value ? setenv(name, value, 1) : unsetenv(name);
}

}  // extern "C"
