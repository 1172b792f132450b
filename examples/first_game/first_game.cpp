// A first game over the eye-tracking library: it obtains the API, tracks the
// screen, runs frames at 60 Hz and reads gaze, head pose and presence, asks
// object selection which of its objects the user looks at, reports a usage
// statistic and shuts down. It ends with status 0 when gaze arrived.
//
//   first_game [--seconds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <kavisto/kavisto.h>

using namespace OvrenKavisto;

int main(int argc, char** argv) {
  int seconds = 3;
  if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0) seconds = std::atoi(argv[2]);

  // Version 9.0, field of use 1 (false); waits for the first scan.
  IOvrenKavistoApi* api = GetApi("First game", 9, 0, 0, false);
  if (api == nullptr) {
    std::fprintf(stderr, "first_game: GetApi gave no API object\n");
    return 1;
  }
  ITrackerController* tracker = api->GetTrackerController();
  IStreamsProvider* streams = api->GetStreamsProvider();
  // The objects behind the interfaces also implement the internal ones.
  IObjectSelection* selection = static_cast<IInternalFeatures*>(api->GetFeatures())->GetObjectSelection();
  auto* statistics = static_cast<IInternalStatistics*>(api->GetStatistics());
  const bool selecting = selection->Initialize();

  // One object, a unit cube 10 m ahead of a camera at the origin.
  ObjectSelectionCandidate crate;
  crate.ObjectId = 7;
  crate.BoundsExtents = {0.5f, 0.5f, 0.5f};
  crate.LocalToWorld.M[0] = crate.LocalToWorld.M[5] = crate.LocalToWorld.M[10] = crate.LocalToWorld.M[15] = 1.0f;
  crate.LocalToWorld.M[14] = 10.0f;
  crate.WorldToLocal = crate.LocalToWorld;
  crate.WorldToLocal.M[14] = -10.0f;

  Rectangle screen;  // the game's window would do the same with TrackWindow
  screen.Right = 1920;
  screen.Bottom = 1080;
  bool tracking = false;
  unsigned long gazeCount = 0;
  auto next = std::chrono::steady_clock::now();
  for (int frame = 1; frame <= seconds * 60; ++frame) {
    // Rectangle mode chooses its tracker once: ask until one is found.
    if (!tracking) tracking = tracker->TrackRectangle(screen);
    api->Update();

    const GazePoint* gaze = nullptr;  // valid until the next Update
    const uint32_t count = streams->GetGazePoints(&gaze);
    if (gazeCount == 0 && count > 0)
      statistics->SendStatistics("First game#FirstGazeAtFrame", std::to_string(frame).c_str());
    gazeCount += count;
    if (frame % 60 == 0) {
      HeadPose head;
      const bool hasHead = streams->GetLatestHeadPose(head);
      std::printf("[%d s] connected %s, %u gaze points", frame / 60, tracker->IsConnected() ? "yes" : "no", count);
      if (count > 0) std::printf(", the last at (%.2f, %.2f)", gaze[count - 1].X, gaze[count - 1].Y);
      if (hasHead) std::printf(", head yaw %.1f", head.Rotation.Yaw);
      std::printf(", present %s", streams->IsPresent() ? "yes" : "no");
      if (selecting && count > 0) {
        ObjectSelectionInput input;
        input.WorldSpace.CameraForward = {0.0f, 0.0f, 1.0f};
        input.WorldSpace.GazeDirection = {gaze[count - 1].X * 0.5f, gaze[count - 1].Y * 0.3f, 1.0f};
        input.WorldSpace.IsGazeValid = true;
        input.Candidates.Candidates = &crate;
        input.Candidates.Count = 1;
        ScoredObject scored[1];
        selection->GetObjectsThatTheUserLooksAt(input, scored);
        std::printf(", object %llu scores %.2f", static_cast<unsigned long long>(scored[0].ObjectId), scored[0].Score);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    next += std::chrono::microseconds(1000000 / 60);
    std::this_thread::sleep_until(next);  // the game's frame pacing
  }
  api->Shutdown();
  std::printf("%lu gaze points in %d s\n", gazeCount, seconds);
  return gazeCount > 0 ? 0 : 1;
}
