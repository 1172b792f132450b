// The demo game: loads the game-facing library as a game does, obtains the API,
// tracks a 1920x1080 rectangle, runs frames at 60 Hz for a few seconds and
// prints once a second what it reads, then shuts the API down.
//
//   ovren_demo [--library PATH] [--seconds N]
//
// The library's default place is ../../lib beside this program's folder,
// where the build puts it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "kavisto/kavisto.h"
#include "platform/module.h"
#include "platform/process.h"

namespace {

using OvrenKavisto::IOvrenKavistoApi;
using GetApiFunction = IOvrenKavistoApi* (*)(const char*, int, int, int, bool);

// Cuts the program's name off its own path and climbs two folders, so /a/tools/demo/ovren_demo
// gives /a/tools/demo/../../lib/ plus OVREN_DEMO_LIBRARY. When the path cannot be read or holds no
// separator, the bare library name is returned instead.
std::string default_library() {
  char self[4096];
  if (platform_executable_path(self, sizeof(self), nullptr) != 0) return OVREN_DEMO_LIBRARY;
  std::string folder(self);
  const size_t end = folder.find_last_of("/\\");
  if (end == std::string::npos) return OVREN_DEMO_LIBRARY;
  // Kept before the erase removes it, so the rest of the path uses the same kind of slash.
  const char separator = folder[end];
  folder.erase(end);
  return folder + separator + ".." + separator + ".." + separator + "lib" + separator + OVREN_DEMO_LIBRARY;
}

// Reads the latest samples once and prints them on one line. A sample is used only when its getter
// returned true; otherwise the column says none.
void print_second(int second, IOvrenKavistoApi* api) {
  OvrenKavisto::IStreamsProvider* streams = api->GetStreamsProvider();
  OvrenKavisto::GazePoint gaze;
  OvrenKavisto::HeadPose head;
  const bool has_gaze = streams->GetLatestGazePoint(gaze);
  const bool has_head = streams->GetLatestHeadPose(head);
  const OvrenKavisto::Transformation view = api->GetFeatures()->GetExtendedView()->GetTransformation();
  printf("[%2d s] connected %-3s | gaze ", second, api->GetTrackerController()->IsConnected() ? "yes" : "no");
  if (has_gaze) {
    OvrenKavisto::GazePoint pixels;
    streams->ConvertGazePoint(gaze, pixels, OvrenKavisto::UnitType::SignedNormalized, OvrenKavisto::UnitType::Pixels);
    printf("(%6.1f, %6.1f) px", pixels.X, pixels.Y);
  } else {
    // Padded to 19 characters, the width of the pixel form (1+6+2+6+1+3), so the later columns
    // stay aligned.
    printf("%-19s", "none");
  }
  printf(" | head ");
  if (has_head) {
    printf("yaw %6.1f pitch %6.1f roll %6.1f at (%6.1f, %6.1f, %6.1f) mm", head.Rotation.Yaw, head.Rotation.Pitch,
           head.Rotation.Roll, head.Position.X, head.Position.Y, head.Position.Z);
  } else {
    printf("none");
  }
  printf(" | present %-3s | extended view yaw %6.2f pitch %6.2f roll %6.2f at (%6.1f, %6.1f, %6.1f)\n",
         streams->IsPresent() ? "yes" : "no", view.Rotation.Yaw, view.Rotation.Pitch, view.Rotation.Roll,
         view.Position.X, view.Position.Y, view.Position.Z);
  // Makes each line appear at once even when the output goes to a pipe or file.
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = default_library();
  int seconds = 5;
  for (int i = 1; i < argc; ++i) {
    // A flag given last, without its value, falls through to the usage text and exit code 2.
    const bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "--library") == 0 && has_value) {
      library = argv[++i];
    } else if (strcmp(argv[i], "--seconds") == 0 && has_value) {
      // Text that is not a number gives 0, and then no frame runs before Shutdown.
      seconds = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: ovren_demo [--library PATH] [--seconds N]\n");
      return 2;
    }
  }
  platform_module_t* module = platform_module_load(library.c_str());
  if (module == nullptr) {
    fprintf(stderr, "ovren_demo: cannot load %s\n", library.c_str());
    return 1;
  }
  // The cast is unchecked: GetApiFunction must match the signature the library exports.
  auto get_api = reinterpret_cast<GetApiFunction>(platform_module_symbol(module, "GetApi"));
  IOvrenKavistoApi* api = get_api ? get_api("Ovren demo", 9, 0, 0, false) : nullptr;
  if (api == nullptr) {
    fprintf(stderr, "ovren_demo: GetApi gave no API object\n");
    return 1;
  }
  OvrenKavisto::Rectangle screen;
  screen.Right = 1920;
  screen.Bottom = 1080;
  api->GetTrackerController()->TrackRectangle(screen);

  constexpr int kFramesPerSecond = 60;
  // Integer division gives 16666 us, so 60 frames take 999960 us, 40 us short of a second.
  const auto frame = std::chrono::microseconds(1000000 / kFramesPerSecond);
  auto next = std::chrono::steady_clock::now();
  for (int second = 1; second <= seconds; ++second) {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      api->Update();
      // Deadlines build on the previous deadline, not on the current time, so one late frame
      // shortens the next sleep instead of shifting all later ones.
      next += frame;
      std::this_thread::sleep_until(next);  // the game's frame pacing
    }
    print_second(second, api);
  }
  api->Shutdown();
  return 0;
}
