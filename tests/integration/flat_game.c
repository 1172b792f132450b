/* A C game over the plain functions of the real library: loads it by path,
 * names itself, tracks a 1920x1080 rectangle and runs frames until one hands
 * out gaze points, then shuts the API down. Exits 0 when gaze came within
 * four seconds, 1 when not, 2 to 4 when the library or a function is
 * missing. */
#include <stdio.h>

#include "kavisto/flat_api.h"
#include "platform/clock.h"
#include "platform/module.h"

#define FIND(name) __typeof__(&name) p_##name = (__typeof__(&name))platform_module_symbol(library, #name)

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform_module_t* library = platform_module_load(argv[1]);
  if (!library) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 3;
  }
  FIND(SetApplicationName);
  FIND(TrackRectangle);
  FIND(Update);
  FIND(GetGazePoints);
  FIND(IsConnected);
  FIND(Shutdown);
  if (!p_SetApplicationName || !p_TrackRectangle || !p_Update || !p_GetGazePoints || !p_IsConnected || !p_Shutdown) {
    return 4;
  }
  p_SetApplicationName("A C game");
  KvoRectangle screen = {0, 0, 1920, 1080};
  p_TrackRectangle(&screen);
  int seen = 0;
  for (int i = 0; i < 1000 && !seen; ++i) {
    p_Update();
    const KvoGazePoint* points = NULL;
    seen = p_GetGazePoints(&points) > 0 && points != NULL && p_IsConnected();
    platform_sleep_ms(4); /* the game's frame pace */
  }
  p_Shutdown();
  return seen ? 0 : 1;
}
