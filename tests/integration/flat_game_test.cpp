// The plain functions of the real library from a C game in a process of its
// own, against the simulated tracker and services process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "game_peers.h"
#include "testsupport/pipe_directory.h"

extern char** environ;

namespace {

TEST(FlatGame, ACGameReadsGazeThroughThePlainFunctions) {
  testsupport::PipeDirectory pipes;
  integration::TrackerChildOptions options;
  options.pipe_name = "simulated";
  options.gaze_rate_hz = 120;
  options.services_display_for = {"ovren-qlp://simulated"};
  integration::TrackerChild peers(options);
  ASSERT_TRUE(peers.running());
  const char* argv[] = {FLAT_GAME_PROGRAM, KAVISTO_LIBRARY, nullptr};
  pid_t game = 0;
  ASSERT_EQ(posix_spawn(&game, FLAT_GAME_PROGRAM, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(game, &status, 0), game);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
