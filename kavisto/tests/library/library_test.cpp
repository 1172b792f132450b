// The game-facing shared library as a game meets it: what loading it does,
// and a process that ends without shutting it down.
#include <gtest/gtest.h>

#include <string>

#include "platform/module.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "testsupport/pipe_directory.h"

namespace {

TEST(KavistoLibrary, LoadingRunsConstructorsOnlyAndStartsNoThread) {
  testsupport::PipeDirectory pipes;
  const size_t before = platform_process_thread_count();
  ASSERT_GT(before, 0u);
  platform_module_t* library = platform_module_load(KAVISTO_LIBRARY);
  ASSERT_NE(library, nullptr) << KAVISTO_LIBRARY;
  EXPECT_EQ(platform_process_thread_count(), before);
  void* get_api = platform_module_symbol(library, "GetApi");
  EXPECT_NE(get_api, nullptr);
  // The library stays loaded: a second load only adds a reference to the
  // same copy.
  platform_module_t* again = platform_module_load(KAVISTO_LIBRARY);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(platform_module_symbol(again, "GetApi"), get_api);
  platform_module_unload(again);
  EXPECT_EQ(platform_process_thread_count(), before);
}

// A game that obtains the API, runs frames and ends without Shutdown: the
// process exits with its own status, no crash, no sanitizer report.
TEST(KavistoLibrary, AProcessThatNeverShutsDownExitsCleanly) {
  testsupport::PipeDirectory pipes;
  // Through the interfaces, and through the plain functions with the game's
  // handle closed before the end (the library's own reference is then the
  // last one).
  const char* const runs[][3] = {
      {KAVISTO_LIBRARY, "0", nullptr}, {KAVISTO_LIBRARY, "30", nullptr}, {KAVISTO_LIBRARY, "30", "flat"}};
  for (const auto& run : runs) {
    const size_t count = run[2] ? 3 : 2;
    platform_child_t* child = platform_child_start(KAVISTO_EXIT_PROBE, run, count, nullptr);
    ASSERT_NE(child, nullptr);
    int exit_code = -1;
    const platform_child_status_t status = platform_child_wait(child, 60000, &exit_code);
    platform_child_release(child);
    EXPECT_EQ(status, PLATFORM_CHILD_EXITED) << "ended by a signal or still running";
    EXPECT_EQ(exit_code, 7) << "after " << run[1] << " frames" << (run[2] ? " of plain functions" : "");
  }
}

}  // namespace
