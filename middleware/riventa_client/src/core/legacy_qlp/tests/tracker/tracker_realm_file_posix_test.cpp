// The realm key file's shapes that only POSIX systems have: permission bits
// for group and others, FIFOs, symbolic links and files given to another
// user.
#include <sys/stat.h>
#include <unistd.h>

#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

constexpr char kKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The key file with other permission bits than the private ones.
class RealmKeyFile : public TrackerFixture {
 protected:
  void write_key_text(const std::string& text, mode_t mode) {
    TrackerFixture::write_key_text(text);
    ASSERT_EQ(chmod(key_file_.c_str(), mode), 0);
  }
  using TrackerFixture::write_key_text;
};

// The key is taken only from a private regular file, read without waiting,
// and white space around it may be long.
TEST_F(RealmKeyFile, Shapes) {
  sim::Options options;
  options.realm_required = true;
  options.realm_key = kKey;
  start_sim(options);
  const std::string key(kKey);
  const struct {
    const char* name;
    std::function<void()> make;
    tracker_error_t expected;
    const char* log;
  } cases[] = {
      {"mode 0644", [&] { write_key_text(key, 0644); }, TRACKER_ERROR_INVALID_PARAMETER,
       "is refused: its group or others have access to it"},
      {"mode 0660", [&] { write_key_text(key, 0660); }, TRACKER_ERROR_INVALID_PARAMETER,
       "is refused: its group or others have access to it"},
      {"a FIFO without a writer",
       [&] {
         write_key_text(key);
         unlink(key_file_.c_str());
         ASSERT_EQ(mkfifo(key_file_.c_str(), 0600), 0);
       },
       TRACKER_ERROR_INVALID_PARAMETER, "is refused: it is not a regular file"},
      {"a symbolic link to a private key file",
       [&] {
         write_key_text(key);
         const std::string target = key_file_ + "-target";
         ASSERT_EQ(rename(key_file_.c_str(), target.c_str()), 0);
         ASSERT_EQ(symlink(target.c_str(), key_file_.c_str()), 0);
       },
       TRACKER_ERROR_INVALID_PARAMETER, "is refused: it is not a regular file"},
      {"too long", [&] { write_key_text(key + std::string(5000, ' ')); }, TRACKER_ERROR_INVALID_PARAMETER,
       "is refused: it is longer than 4096 bytes"},
      {"owned by another user",
       [&] {
         write_key_text(key);
         ASSERT_EQ(chown(key_file_.c_str(), 65534, 65534), 0);
       },
       TRACKER_ERROR_INVALID_PARAMETER, "is refused: another user owns it"},
      // Last: the device keeps its realm open once it was opened.
      {"key after 120 spaces", [&] { write_key_text(std::string(120, ' ') + key + "\n"); }, TRACKER_ERROR_NO_ERROR,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (strstr(c.name, "another user") && geteuid() != 0) continue;  // only root can give a file away
    c.make();
    {
      std::lock_guard<std::mutex> lock(received_.mutex);
      received_.log.clear();
    }
    EXPECT_EQ(create(), c.expected) << received_.all_log();
    if (c.log) {
      EXPECT_NE(received_.all_log().find(c.log), std::string::npos) << received_.all_log();
    }
    EXPECT_EQ(received_.all_log().find(kKey), std::string::npos) << "the key must never be logged";
    if (tracker_) tracker_destroy(tracker_);
    tracker_ = nullptr;
    unlink((key_file_ + "-target").c_str());
  }
  EXPECT_EQ(sim_->request_count(1910), 1u) << "only the good file opened the realm";
}

}  // namespace
}  // namespace tracker_test
