// The plain functions of the real library from a C game in a process of its
// own, against the simulated tracker and services process.
#include <gtest/gtest.h>

#include "integration/game_peers.h"
#include "platform/ipc.h"
#include "platform/spawn.h"
#include "testsupport/pipe_directory.h"
#include "transport/transport.h"

namespace {

TEST(FlatGame, ACGameReadsGazeThroughThePlainFunctions) {
  testsupport::PipeDirectory pipes;
  integration::TrackerChildOptions options;
  options.pipe_name = "simulated";
  options.gaze_rate_hz = 120;
  options.services_display_for = {"ovren-qlp://simulated"};
  if (platform_running_under_wine()) {
    // Wine cannot list pipes, so the game's discovery finds the tracker on
    // loopback TCP, at the legacy tracker's own ports.
    options.pipe_name.clear();
    options.tcp_port = transport_get_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA);
    options.udp_port = transport_get_tcp_port(TRANSPORT_SERVICE_LEGACY_TIME_SYNC);
    options.services_display_for = {"kuv-tcp://127.0.0.1"};
  }
  integration::TrackerChild peers(options);
  ASSERT_TRUE(peers.running());
  const char* const arguments[] = {KAVISTO_LIBRARY};
  platform_child_t* game = platform_child_start(FLAT_GAME_PROGRAM, arguments, 1, nullptr);
  ASSERT_NE(game, nullptr);
  int exit_code = -1;
  const platform_child_status_t status = platform_child_wait(game, 60000, &exit_code);
  platform_child_release(game);
  ASSERT_EQ(status, PLATFORM_CHILD_EXITED) << "ended by a signal or still running";
  EXPECT_EQ(exit_code, 0);
}

}  // namespace
