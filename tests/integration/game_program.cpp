// A game for the integration tests that run several games at once, each a
// process of its own: loads the library by path, tracks a 1920x1080
// rectangle and runs frames until told to leave, counting the gaze points
// its frames hand out. A test drives it over a control pipe:
//   "gaze"  answers "<gaze points so far> <1 when connected, else 0>"
//   "play"  starts the frames of a game started with --hold
//   "leave" shuts the API down and ends the program
//
//   integration_game --library PATH --control NAME [--hold] [--seconds N]
//
// --hold obtains the API and tracks the rectangle, then waits for "play"
// before its first frame. Exits 0 after "leave", 1 when the library or the
// API cannot be had, 2 for a wrong command line, 3 when the time is up.
//
// integration_game_instant_waits is the same game over the library's layers
// linked in rather than loaded (it needs no --library), with a clock in place
// of the transport's on which waits pass at once: the limits the transport
// waits out cost it no time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kavisto/kavisto.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/spawn.h"
#include "testsupport/control_pipe.h"
#ifdef GAME_INSTANT_WAITS
#include "testsupport/stepped_clock.h"
#include "transport/transport.h"
#endif

namespace {

using OvrenKavisto::IOvrenKavistoApi;
using GetApiFunction = IOvrenKavistoApi* (*)(const char*, int, int, int, bool);

// The frame pace: a frame, then a wait for a control request this long.
constexpr int32_t kFrameMs = 4;

#ifdef GAME_INSTANT_WAITS
constexpr bool kLoadsLibrary = false;
#else
constexpr bool kLoadsLibrary = true;
#endif

// The library's GetApi: loaded from the path, or the one linked in with the
// transport's waits passing at once.
GetApiFunction find_get_api(const std::string& library) {
#ifdef GAME_INSTANT_WAITS
  (void)library;
  static SkippingClock clock;
  transport_set_clock(clock.clock());
  return GetApi;
#else
  platform_module_t* module = platform_module_load(library.c_str());
  return module ? reinterpret_cast<GetApiFunction>(platform_module_symbol(module, "GetApi")) : nullptr;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::string library;
  std::string control;
  bool hold = false;
  int seconds = 120;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "--library") == 0 && has_value) {
      library = argv[++i];
    } else if (strcmp(argv[i], "--control") == 0 && has_value) {
      control = argv[++i];
    } else if (strcmp(argv[i], "--seconds") == 0 && has_value) {
      seconds = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--hold") == 0) {
      hold = true;
    } else {
      fprintf(stderr, "usage: integration_game --library PATH --control NAME [--hold] [--seconds N]\n");
      return 2;
    }
  }
  if ((kLoadsLibrary && library.empty()) || control.empty()) return 2;
  platform_stop_watch();
  const GetApiFunction get_api = find_get_api(library);
  IOvrenKavistoApi* api = get_api ? get_api("integration game", 9, 0, 0, false) : nullptr;
  if (api == nullptr) {
    fprintf(stderr, "integration_game: no API object from %s\n", library.c_str());
    return 1;
  }
  OvrenKavisto::Rectangle screen;
  screen.Right = 1920;
  screen.Bottom = 1080;
  api->GetTrackerController()->TrackRectangle(screen);

  testsupport::ControlPipe pipe;
  if (!pipe.listen(control)) {
    fprintf(stderr, "integration_game: cannot listen on %s\n", control.c_str());
    api->Shutdown();
    return 1;
  }
  uint64_t gaze = 0;
  bool playing = !hold;
  bool leaving = false;
  const auto answer = [&](const std::string& request) -> std::string {
    if (request == "gaze") {
      return std::to_string(gaze) + (api->GetTrackerController()->IsConnected() ? " 1" : " 0");
    }
    if (request == "play") {
      playing = true;
      return "ok";
    }
    if (request == "leave") {
      leaving = true;
      return "ok";
    }
    return "unknown request";
  };
  const uint64_t end = platform_monotonic_us() + static_cast<uint64_t>(seconds > 0 ? seconds : 0) * 1000000u;
  while (!leaving && !platform_stop_requested() && platform_monotonic_us() < end) {
    if (playing) {
      api->Update();
      const OvrenKavisto::GazePoint* points = nullptr;
      gaze += api->GetStreamsProvider()->GetGazePoints(&points);
    }
    pipe.serve(answer, kFrameMs);
  }
  api->Shutdown();
  return leaving || platform_stop_requested() ? 0 : 3;
}
