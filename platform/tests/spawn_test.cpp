// Child processes through the platform layer, against a small child program
// of this folder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/spawn.h"
#include "testsupport/private_folder.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a private folder for the child's files and one slot for a child. The slot owns
// its handle: TearDown releases whatever is in it, so a test that starts several children must
// release the old one before it stores the next.
class PlatformSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    folder_ = testsupport::make_private_folder("ovren-spawn", &error);
    ASSERT_FALSE(folder_.empty()) << error;
  }
  void TearDown() override {
    // Also reached with a null child_, when SetUp failed or no child was started; release accepts
    // that.
    platform_child_release(child_);
    testsupport::remove_folder(folder_.string());
  }

  // The texts are only pointers into the caller's strings, which live until the call returns. The
  // program's own name is not among them: the first argument given here is what the child sees as
  // argv[1]. The result may be null, so callers check it before use.
  platform_child_t* start(const std::vector<std::string>& arguments, const char* const* environment = nullptr) {
    std::vector<const char*> texts;
    for (const std::string& argument : arguments) texts.push_back(argument.c_str());
    return platform_child_start(SPAWN_CHILD_PROGRAM, texts.data(), texts.size(), environment);
  }

  std::string file(const char* name) const { return (folder_ / name).string(); }

  // The file the child writes, once it is there, within the deadline. Every
  // such file has content; on some systems a file just renamed into place is
  // seen a moment before it can be opened, so it is read until it has.
  static bool await_file(const std::string& path, std::string* content) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::ifstream in(path, std::ios::binary);
      content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!content->empty()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Each part is closed by a zero, so "a", zero, zero, "b", zero gives "a", "" and "b". Empty
  // parts are kept, and text after the last zero would be left out.
  static std::vector<std::string> split_at_zeros(const std::string& content) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t zero; (zero = content.find('\0', start)) != std::string::npos; start = zero + 1) {
      parts.push_back(content.substr(start, zero - start));
    }
    return parts;
  }

  fs::path folder_;
  platform_child_t* child_ = nullptr;
};

TEST_F(PlatformSpawn, TheExitCodeComesBackAndStaysAfterTheEnd) {
  // 0 and 255 are the ends of the range that a POSIX exit status can carry. The release at the top
  // of the first round gets a null child.
  for (int code : {0, 1, 42, 255}) {
    platform_child_release(child_);
    child_ = start({"exit", std::to_string(code)});
    ASSERT_NE(child_, nullptr);
    int exit_code = -1;
    ASSERT_EQ(platform_child_wait(child_, 10000, &exit_code), PLATFORM_CHILD_EXITED);
    EXPECT_EQ(exit_code, code);
    // Reset so that the second wait has to deliver the code again. The system hands out an exit
    // status once on POSIX, so it must be remembered in the child's record.
    exit_code = -1;
    EXPECT_EQ(platform_child_wait(child_, 0, &exit_code), PLATFORM_CHILD_EXITED);
    EXPECT_EQ(exit_code, code);
  }
}

TEST_F(PlatformSpawn, ArgumentsArriveUnchanged) {
  // Spaces, tabs, quotes, an empty text and backslashes before a quote or at the end are what goes
  // wrong when arguments are joined into one command line, as Windows requires, and split again by
  // the child.
  const std::vector<std::string> arguments = {
      "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slashes\\\" quote", "tab\there"};
  std::vector<std::string> command = {"echo", file("echo")};
  // The child takes the mode and the file as argv[1] and argv[2], so the texts under test begin at
  // argv[3].
  command.insert(command.end(), arguments.begin(), arguments.end());
  child_ = start(command);
  ASSERT_NE(child_, nullptr);
  int exit_code = -1;
  ASSERT_EQ(platform_child_wait(child_, 10000, &exit_code), PLATFORM_CHILD_EXITED);
  ASSERT_EQ(exit_code, 0);
  std::string content;
  ASSERT_TRUE(await_file(file("echo"), &content));
  EXPECT_EQ(split_at_zeros(content), arguments);
}

TEST_F(PlatformSpawn, TheChildInheritsTheEnvironmentWithTheExtraEntries) {
  ASSERT_EQ(platform_set_environment("OVREN_SPAWN_INHERITED", "from the parent"), 0);
  ASSERT_EQ(platform_set_environment("OVREN_SPAWN_REPLACED", "old"), 0);
  // Only the first equals sign divides name from value, so OVREN_SPAWN_ADDED becomes "a=b c". The
  // null pointer ends the list.
  const char* const extra[] = {"OVREN_SPAWN_REPLACED=new", "OVREN_SPAWN_ADDED=a=b c", nullptr};
  child_ = start({"env", file("env"), "OVREN_SPAWN_INHERITED", "OVREN_SPAWN_REPLACED", "OVREN_SPAWN_ADDED",
                  "OVREN_SPAWN_NEVER_SET"},
                 extra);
  ASSERT_NE(child_, nullptr);
  int exit_code = -1;
  ASSERT_EQ(platform_child_wait(child_, 10000, &exit_code), PLATFORM_CHILD_EXITED);
  std::string content;
  ASSERT_TRUE(await_file(file("env"), &content));
  // The values come in the order the names were asked for. The child writes "-" for a variable it
  // doesn't have, which sets it apart from an empty one.
  EXPECT_EQ(split_at_zeros(content), (std::vector<std::string>{"from the parent", "new", "a=b c", "-"}));
  // The parent's own environment is untouched by the extra entries.
  EXPECT_STREQ(std::getenv("OVREN_SPAWN_REPLACED"), "old");
  EXPECT_EQ(std::getenv("OVREN_SPAWN_ADDED"), nullptr);
  // The variables belong to the whole test process, so they are removed here to keep later tests
  // and children from inheriting them.
  EXPECT_EQ(platform_set_environment("OVREN_SPAWN_INHERITED", nullptr), 0);
  EXPECT_EQ(platform_set_environment("OVREN_SPAWN_REPLACED", nullptr), 0);
}

TEST_F(PlatformSpawn, AStopRequestReachesAChildThatWatchesForIt) {
  child_ = start({"stop", file("pid")});
  ASSERT_NE(child_, nullptr);
  std::string pid;
  // The child starts watching for the stop before it writes this file, so once the file is there a
  // stop request cannot come too early.
  ASSERT_TRUE(await_file(file("pid"), &pid));
  EXPECT_EQ(pid, std::to_string(platform_child_id(child_)));
  // A zero timeout only asks for the state. This also shows that the child did not end before the
  // stop was sent.
  EXPECT_EQ(platform_child_wait(child_, 0, nullptr), PLATFORM_CHILD_RUNNING);
  platform_child_stop(child_);
  int exit_code = -1;
  ASSERT_EQ(platform_child_wait(child_, 10000, &exit_code), PLATFORM_CHILD_EXITED);
  // In stop mode the child returns 5 only after it has seen the request, so this code tells an
  // orderly stop from any other end.
  EXPECT_EQ(exit_code, 5);
}

// The stop follows the child's report as closely as the parent can see it,
// so it lands on whatever the child does next; many rounds, for the moment
// to vary.
TEST_F(PlatformSpawn, AStopSentTheMomentTheChildReportsIsSeen) {
  for (int round = 0; round < 40; ++round) {
    // A new name each round: the file of the round before would end the wait below at once,
    // perhaps before the new child watches for the stop.
    const std::string pid_file = file(("pid" + std::to_string(round)).c_str());
    platform_child_release(child_);
    child_ = start({"stop", pid_file});
    ASSERT_NE(child_, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spins without sleeping to keep the gap between report and stop small. Existence is enough
    // here, as the content is not used.
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < end) {
    }
    platform_child_stop(child_);
    int exit_code = -1;
    ASSERT_EQ(platform_child_wait(child_, 10000, &exit_code), PLATFORM_CHILD_EXITED) << "round " << round;
    EXPECT_EQ(exit_code, 5);
  }
}

TEST_F(PlatformSpawn, AKilledChildEndsAsKilled) {
  // A child in this mode loops forever, so it can't exit by itself and blur the result.
  child_ = start({"hang", file("pid")});
  ASSERT_NE(child_, nullptr);
  std::string pid;
  ASSERT_TRUE(await_file(file("pid"), &pid));
  EXPECT_EQ(platform_child_wait(child_, 20, nullptr), PLATFORM_CHILD_RUNNING);
  platform_child_kill(child_);
  int exit_code = -1;
  EXPECT_EQ(platform_child_wait(child_, 10000, &exit_code), PLATFORM_CHILD_KILLED);
  // A killed child has no exit code of its own, and the caller sees -1. The state, not the number,
  // tells the two endings apart.
  EXPECT_EQ(exit_code, -1);
  platform_child_kill(child_);  // harmless once it ended
  EXPECT_EQ(platform_child_wait(child_, 0, nullptr), PLATFORM_CHILD_KILLED);
}

TEST_F(PlatformSpawn, AMissingProgramOrBadArgumentsStartNothing) {
  const std::string missing = file("no-such-program");
  EXPECT_EQ(platform_child_start(missing.c_str(), nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(platform_child_start(nullptr, nullptr, 0, nullptr), nullptr);
  // The count says 2 but the second entry is null. The call must refuse the whole list, not start
  // the child with the arguments before the hole.
  const char* const holes[] = {"exit", nullptr};
  EXPECT_EQ(platform_child_start(SPAWN_CHILD_PROGRAM, holes, 2, nullptr), nullptr);
  // A failed start yields null, so the other calls have to take it: wait reports an error, the id
  // is 0 and release does nothing.
  EXPECT_EQ(platform_child_wait(nullptr, 0, nullptr), PLATFORM_CHILD_ERROR);
  EXPECT_EQ(platform_child_id(nullptr), 0u);
  platform_child_release(nullptr);
}

TEST(PlatformProcessState, TheThreadCountFollowsThreadsThatStartAndEnd) {
  // ThreadSanitizer starts a thread of its own at the first thread creation;
  // one thread started and joined first keeps it out of the count.
  std::thread([] {}).join();
  const size_t before = platform_process_thread_count();
  ASSERT_GE(before, 1u);
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool release = false;
  // The thread reports that it runs, then sleeps until release is set, so it surely exists while
  // the count is taken. The flags are kept under the mutex and rechecked, so neither a
  // notification sent before the wait nor a spurious wakeup does harm.
  std::thread thread([&] {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  // Not a fatal assertion: leaving the function here would destroy a thread that is still
  // joinable, which ends the whole program.
  EXPECT_EQ(platform_process_thread_count(), before + 1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so the change cannot slip in between the thread's check of the flag and
    // its going to sleep.
    release = true;
  }
  changed.notify_all();
  thread.join();
  EXPECT_EQ(platform_process_thread_count(), before);
}

TEST(PlatformProcessState, SettingTheEnvironmentIsSeenByGetenv) {
  ASSERT_EQ(platform_set_environment("OVREN_PLATFORM_TEST_VARIABLE", "a value"), 0);
  EXPECT_STREQ(std::getenv("OVREN_PLATFORM_TEST_VARIABLE"), "a value");
  // A null value removes the variable, which getenv then reports as null and not as an empty text.
  ASSERT_EQ(platform_set_environment("OVREN_PLATFORM_TEST_VARIABLE", nullptr), 0);
  EXPECT_EQ(std::getenv("OVREN_PLATFORM_TEST_VARIABLE"), nullptr);
  // An empty name, a name with an equals sign and a null name are refused, as none of them could
  // be told apart in a NAME=value entry.
  EXPECT_EQ(platform_set_environment("", "x"), -1);
  EXPECT_EQ(platform_set_environment("A=B", "x"), -1);
  EXPECT_EQ(platform_set_environment(nullptr, "x"), -1);
}

}  // namespace
