// A tracker connected to a simulated legacy tracker over real pipes or
// loopback sockets, with recording callbacks and a captured log.
#ifndef LEGACY_QLP_TRACKER_TEST_FIXTURE_H
#define LEGACY_QLP_TRACKER_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "sim_tracker/sim_tracker.h"
#include "testsupport/private_folder.h"
#include "tracker.h"
#include "transport/transport.h"

namespace tracker_test {

// Decides which pipe or port settings and which URL start_sim uses, so that one test body can run
// over both transports.
enum class Road { kPipe, kTcp };

// GoogleTest appends this to the name of a parameterised test, and accepts just letters, digits
// and underscores there.
inline const char* road_name(const ::testing::TestParamInfo<Road>& info) {
  return info.param == Road::kPipe ? "Pipe" : "Tcp";
}

// What the callbacks saw.
struct Received {
  // Guards the vectors below, which the callbacks fill and the test reads. It is not recursive, so
  // calling gaze_size() or all_log() with it held would deadlock.
  std::mutex mutex;
  std::vector<tracker_gaze_data_t> gaze;
  std::vector<tracker_presence_data_t> presence;
  std::vector<tracker_notification_t> notifications;
  std::vector<std::string> log;
  // Raised after the entry is stored, so a test can poll the count without the mutex: once it
  // reads 3, three entries are in the vector. Reading the entries themselves still needs the
  // mutex.
  std::atomic<uint32_t> gaze_count{0};
  std::atomic<uint32_t> presence_count{0};

  size_t gaze_size() {
    std::lock_guard<std::mutex> lock(mutex);
    return gaze.size();
  }
  std::string all_log() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string text;
    for (const std::string& line : log) text += line + "\n";
    return text;
  }
};

// The user pointer is the fixture's received_, set in config(). The record is copied, so nothing
// here depends on how long the data pointer stays valid.
inline uint32_t on_gaze(void* user, const tracker_gaze_data_t* data) {
  auto* r = static_cast<Received*>(user);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->gaze.push_back(*data);
  ++r->gaze_count;
  return 1;
}

inline uint32_t on_presence(void* user, const tracker_presence_data_t* data) {
  auto* r = static_cast<Received*>(user);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->presence.push_back(*data);
  ++r->presence_count;
  return 1;
}

inline uint32_t on_notification(void* user, const tracker_notification_t* data) {
  auto* r = static_cast<Received*>(user);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->notifications.push_back(*data);
  return 1;
}

// Keeps the message text alone; level, subsystem and tags are dropped, so a test cannot check
// those through all_log().
inline void on_log(ovren_log_level_t, void* context, const char*, const char* message, const tags*,
                   const logging_kvps*) {
  auto* r = static_cast<Received*>(context);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->log.push_back(message);
}

// The tracker's clock (tracker_set_clock), moved on by the test.
struct TestClock {
  // Stands still at one second until a test changes it, which makes timeouts measured on this
  // clock repeatable.
  std::atomic<uint64_t> now_us{1000000};
  // Static so that it can be passed as a plain function, with the TestClock as its context. That
  // object must then live for as long as the tracker uses the clock.
  static uint64_t read(void* context) { return static_cast<TestClock*>(context)->now_us.load(); }
};

// Waits for a condition without sleeping as synchronisation: polls it
// between short waits until a generous deadline.
inline bool eventually(const std::function<bool()>& condition, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a poll slice, re-checked until the deadline
  }
  // One last look after the deadline, for a condition that came true during the final sleep. It
  // also means that a timeout of 0 still checks once.
  return condition();
}

class TrackerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    pipe_dir_ = testsupport::make_private_folder("tracker-test", &error);
    ASSERT_FALSE(pipe_dir_.empty()) << error;
    platform_set_environment("OVREN_PIPE_DIR", pipe_dir_.c_str());
    // A key file named by an earlier test must not carry over into this one.
    platform_set_environment(TRACKER_REALM_KEY_FILE_ENV, nullptr);
    // Whole 64-bit words give the block their alignment, and the extra word covers what the
    // division drops: 1001 bytes would get 126 words, or 1008 bytes.
    memory_.reset(new uint64_t[TRACKER_MIN_SIZE / 8 + 1]);
  }

  void TearDown() override {
    // The tracker goes first, while its peer and the memory it lives in still exist. GoogleTest
    // also calls TearDown after a fatal failure in SetUp, so each pointer may be null here.
    if (tracker_) tracker_destroy(tracker_);
    tracker_ = nullptr;
    if (sim_) sim_->stop();
    sim_.reset();
    // The ports are set per service and not per tracker, so they would otherwise outlast this
    // test.
    transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, 0);
    transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_TIME_SYNC, 0);
    std::error_code ignored;
    if (!key_file_.empty()) std::filesystem::remove(key_file_, ignored);
    testsupport::remove_folder(pipe_dir_);
  }

  // Starts the simulated tracker on the road; options.pipe_name/tcp are set here.
  void start_sim(sim::Options options, Road road = Road::kPipe) {
    if (road == Road::kPipe) {
      options.pipe_name = "sim";
      options.tcp = false;
      url_ = "ovren-qlp://sim";
    } else {
      options.pipe_name.clear();
      options.tcp = true;
      url_ = "kuv-tcp://127.0.0.1";
    }
    sim_.reset(new sim::SimTracker(options));
    // A failed assertion leaves this function but not the test that called it.
    ASSERT_TRUE(sim_->start());
    if (road == Road::kTcp) {
      transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, sim_->tcp_port());
      transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_TIME_SYNC, sim_->udp_port());
    }
  }

  // The key and a line end, in a file only its owner may read.
  void write_key_file(const std::string& key) { write_key_text(key + "\n"); }

  // The text in a file only its owner may read, named by the key setting.
  void write_key_text(const std::string& text) {
    // The file lies beside the pipe folder, not inside it, which is why TearDown removes it
    // separately.
    key_file_ = pipe_dir_ + "-realm-key";
    std::error_code error;
    std::filesystem::remove(key_file_, error);
    ASSERT_EQ(platform_write_private_file(key_file_.c_str(), text.data(), text.size()), 0) << key_file_;
    platform_set_environment(TRACKER_REALM_KEY_FILE_ENV, key_file_.c_str());
  }

  // url_ is empty until start_sim() has run, so start the simulator before calling this.
  tracker_config_t config() {
    tracker_config_t c;
    memset(&c, 0, sizeof(c));
    snprintf(c.url, sizeof(c.url), "%s", url_.c_str());
    c.user_data = &received_;
    c.gaze = on_gaze;
    c.presence = on_presence;
    c.notification = on_notification;
    return c;
  }

  tracker_custom_log_t log_sink() {
    tracker_custom_log_t log;
    memset(&log, 0, sizeof(log));
    log.log_func = on_log;
    // tracker_create replaces this name with "tracker" in its own copy.
    log.subsystem = "test";
    log.context = &received_;
    return log;
  }

  tracker_error_t create(tracker_connected_callback_t on_connected = nullptr, void* user = nullptr) {
    tracker_config_t c = config();
    tracker_custom_log_t log = log_sink();
    return tracker_create(&tracker_, &c, nullptr, &log, memory_.get(), TRACKER_MIN_SIZE, on_connected, user);
  }

  // Pumps incoming data until the condition holds.
  bool pump_until(const std::function<bool()>& condition, int timeout_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      // Data is processed before the condition is checked, so input that has already arrived
      // counts without a wait.
      tracker_process_data(tracker_);
      if (condition()) return true;
      // Wait for the transport to have data (or a slice to pass).
      tracker_transports_t objects;
      if (tracker_get_wait_objects(tracker_, &objects) == TRACKER_ERROR_NO_ERROR) {
        transport_wait(&objects.transport, 1, 20000, nullptr);
        // Every successful tracker_get_wait_objects needs this release: while the lock is lent,
        // asking for the objects again fails.
        tracker_release_wait_objects(tracker_);
      }
    }
    tracker_process_data(tracker_);
    return condition();
  }

  std::string pipe_dir_;
  std::string url_;
  std::string key_file_;
  std::unique_ptr<uint64_t[]> memory_;
  std::unique_ptr<sim::SimTracker> sim_;
  // Lives inside memory_, so it is ended with tracker_destroy and not with delete.
  tracker_t* tracker_ = nullptr;
  Received received_;
};

}  // namespace tracker_test

#endif
