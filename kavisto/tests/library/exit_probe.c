/* A game that loads the library, obtains the API, runs the given number of
 * frames and returns from main without calling Shutdown. With "flat" as a
 * third argument it uses the plain functions instead and closes its handle
 * of the library before it returns. Exits with 7 when everything it called
 * answered. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/module.h"

typedef void* (*get_api_t)(const char*, int, int, int, bool);
typedef void (*update_t)(void);
typedef bool (*is_initialized_t)(void);

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  platform_module_t* library = platform_module_load(argv[1]);
  if (!library) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 3;
  }
  get_api_t get_api = (get_api_t)platform_module_symbol(library, "GetApi");
  update_t update = (update_t)platform_module_symbol(library, "Update");
  if (!get_api || !update) return 4;
  if (argc == 4) {
    is_initialized_t is_initialized = (is_initialized_t)platform_module_symbol(library, "IsApiInitialized");
    if (!is_initialized) return 4;
    is_initialized();
    for (int frame = 0; frame < atoi(argv[2]); ++frame) update();
    platform_module_unload(library);
    return 7;
  }
  /* No tracker and no services: the API object still exists. */
  if (!get_api("exit probe", 9, 0, 0, false)) return 5;
  for (int frame = 0; frame < atoi(argv[2]); ++frame) update();
  return 7;
}
