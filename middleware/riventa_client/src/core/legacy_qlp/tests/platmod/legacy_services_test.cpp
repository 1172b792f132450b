// The module's services client against the simulated services process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "legacy_services.h"
#include "platform/display.h"
#include "platmod_fixture.h"

using namespace platmod_test;
using sim_services::AnswerRule;
using sim_services::Request;

namespace {

// Drives the services client through its public calls while a simulator plays the services
// process. The fixture starts the simulator, and a test then calls create(), usually after
// preparing whatever the connection should meet. Requests go over the command channel, where rules
// given to the simulator delay, split or spoil the answers; pushed head poses come over the
// subscription channel and reach poses_ through process_until() and on_pose(). Tests check the
// client's return values as well as the requests the simulator recorded, which shows whether
// anything was really sent.
const char* const kClient = "ovren-qlp://sim";

struct Poses {
  std::vector<legacy_services_head_pose_t> got;
};

// The user pointer is the one given to legacy_services_process(), so a test that expects poses
// must pass a Poses there. The sample is copied, because the pointer is only relied on during the
// call.
void on_pose(void* user, const legacy_services_head_pose_t* pose) { static_cast<Poses*>(user)->got.push_back(*pose); }

class Services : public testsupport::PipeDirectoryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()); }
  // Runs after failed or skipped creation too, so destroy has to cope with a client that holds no
  // connection. The client goes first, while its peer is still running; the reset then removes
  // monitors a test installed.
  void TearDown() override {
    legacy_services_destroy(client_.get());
    sim_.stop();
    platform_display_reset();
  }

  // Left to the test instead of SetUp(), so that capabilities, monitors or a stopped simulator can
  // be arranged before the client connects.
  legacy_services_error_t create() {
    return legacy_services_create(&owner_.base, client_.get(), kClient, on_pose, nullptr);
  }

  // Drains the subscription channel until the condition holds.
  bool process_until(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < end) {
      last_process_ = legacy_services_process(client_.get(), &poses_);
      // The condition is checked after processing, so a pose that has just arrived ends the loop.
      // A process error ends it too, which is why tests look at last_process_ besides the return
      // value.
      if (last_process_ != LEGACY_SERVICES_ERROR_NO_ERROR || condition()) return condition();
      bool timed_out = false;
      // The wait is bounded so that the deadline is checked again even if no data comes. Its
      // outcome is ignored because the next pass processes either way.
      legacy_services_wait_for_data(client_.get(), 20000, &timed_out);
    }
    return condition();
  }

  // The timestamp tells samples apart, and 1.5 has an exact float representation.
  sim_services::HeadPose pose(int64_t timestamp) {
    sim_services::HeadPose p;
    p.timestamp_us = timestamp;
    p.position[0] = 1.5f;
    return p;
  }

  Owner owner_;
  sim_services::Simulator sim_;
  // The parentheses value-initialize the struct, so its pointers start out null.
  std::unique_ptr<legacy_services_t> client_{new legacy_services_t()};
  Poses poses_;
  legacy_services_error_t last_process_ = LEGACY_SERVICES_ERROR_NO_ERROR;
};

TEST_F(Services, PairsItsChannelsByTheIdItSendsInInitialize) {
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  std::vector<sim_services::InitializeRecord> records = sim_.initializations();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(kClient, records[0].client_name);
  EXPECT_TRUE(records[0].paired);
  EXPECT_TRUE(legacy_services_supports(client_.get(), LEGACY_SERVICES_CAPABILITY_HEAD_POSE));
  EXPECT_TRUE(legacy_services_supports(client_.get(), LEGACY_SERVICES_CAPABILITY_STATISTICS));
  EXPECT_FALSE(legacy_services_supports(client_.get(), LEGACY_SERVICES_CAPABILITY_PROFILES));
  // A raw 8 and a negative number must come back as plain false too.
  EXPECT_FALSE(legacy_services_supports(client_.get(), 8));
  EXPECT_FALSE(legacy_services_supports(client_.get(), -1));
}

TEST_F(Services, WithoutTheServicesProcessCreateFails) {
  // Stops what SetUp() started, so TearDown() stops it a second time.
  sim_.stop();
  EXPECT_EQ(LEGACY_SERVICES_ERROR_CONNECTION_FAILED, create());
  // A failed create must leave no dangling pointers, because TearDown() still passes this struct
  // to destroy.
  EXPECT_EQ(nullptr, client_->command_transport);
  EXPECT_EQ(nullptr, client_->sif_ctx);
}

TEST_F(Services, MissingCapabilitiesSendNothing) {
  rvsp_capabilities_t none{};
  // Has to come before create(), since the client learns the capabilities while connecting.
  sim_.set_capabilities(none);
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  legacy_services_display_info_t info;
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NOT_SUPPORTED, legacy_services_headpose_start(client_.get()));
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NOT_SUPPORTED, legacy_services_headpose_stop(client_.get()));
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NOT_SUPPORTED, legacy_services_get_display_info(client_.get(), &info));
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NOT_SUPPORTED, legacy_services_send_statistics(client_.get(), "a", "b"));
  // The zero counts show that the client refused by itself instead of passing on a refusal from
  // the services process.
  EXPECT_EQ(0u, sim_.requests(Request::headpose_start));
  EXPECT_EQ(0u, sim_.requests(Request::statistics));
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NOT_AVAILABLE, legacy_services_unavailable(client_.get()));
}

TEST_F(Services, AStaleAnswerDoesNotFailTheNextRequest) {
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  AnswerRule stale;
  stale.request = Request::statistics;
  // The simulator sends an outdated answer ahead of the real one; the client must drop it and go
  // on reading.
  stale.stale_first = true;
  sim_.add_rule(stale);
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_send_statistics(client_.get(), "a", "b"));

  // An answer that comes after its request gave up arrives during the next.
  client_->response_timeout_us = 100000;
  AnswerRule late;
  late.request = Request::statistics;
  // The answer takes 300 ms while the client waits 100000 us, or 100 ms. It therefore arrives
  // about 200 ms after the timeout, when the next request is already waiting.
  late.delay = std::chrono::milliseconds(300);
  sim_.add_rule(late);
  EXPECT_EQ(LEGACY_SERVICES_ERROR_TIMED_OUT, legacy_services_send_statistics(client_.get(), "c", "d"));
  // Zero must not mean giving up at once: the next request has to outlast the late answer and
  // still get its own.
  client_->response_timeout_us = 0;
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_send_statistics(client_.get(), "e", "f"));
}

TEST_F(Services, CommandChannelAnswersMapToErrors) {
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  AnswerRule rule;
  rule.request = Request::statistics;
  rule.invalid_operation = true;
  // A rule applies to one request only, so the cases can follow each other on one connection. The
  // statistics error set below stays until it is set back.
  sim_.add_rule(rule);
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NOT_SUPPORTED, legacy_services_send_statistics(client_.get(), "a", "b"));
  sim_.set_statistics_error(RVSP_OP_ERROR_OPERATION_FAILED);
  EXPECT_EQ(LEGACY_SERVICES_ERROR_OPERATION_FAILED, legacy_services_send_statistics(client_.get(), "a", "b"));
  sim_.set_statistics_error(RVSP_OP_ERROR_NO_ERROR);
  AnswerRule split;
  split.request = Request::statistics;
  split.split = true;
  // The gap makes the client see an incomplete frame first, so it must keep the first part and
  // read again.
  split.split_gap = std::chrono::milliseconds(60);
  sim_.add_rule(split);
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_send_statistics(client_.get(), "a", "b"));
  AnswerRule garbage;
  garbage.request = Request::statistics;
  garbage.garbage = true;
  sim_.add_rule(garbage);
  EXPECT_EQ(LEGACY_SERVICES_ERROR_INVALID_DATA, legacy_services_send_statistics(client_.get(), "a", "b"));
  // Success right after garbage shows that the parser kept none of the bad bytes.
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_send_statistics(client_.get(), "a", "b"));
}

TEST_F(Services, AWriterThatSendsNothingFailsAtOnce) {
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  auto before = std::chrono::steady_clock::now();
  // The null argument leaves the writer with no message to send. Waiting for an answer would then
  // only end in a timeout, hence the limit of one second.
  EXPECT_EQ(LEGACY_SERVICES_ERROR_INTERNAL, legacy_services_send_statistics(client_.get(), nullptr, "b"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  EXPECT_EQ(0u, sim_.requests(Request::statistics));
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_send_statistics(client_.get(), "a", "b"));
}

TEST_F(Services, DisplayPathsFindTheirAdapterAndAnEmptyPathNone) {
  platform_monitor_t monitors[2];
  platform_display_headless_monitor(&monitors[0]);
  platform_display_headless_monitor(&monitors[1]);
  // Both monitors start as copies of the same headless one, so the second needs its own handle to
  // count as a different monitor.
  monitors[1].handle = monitors[0].handle + 1;
  snprintf(monitors[0].device_interface_name, sizeof monitors[0].device_interface_name,
           "\\\\?\\DISPLAY#AAA0001#CARD0-DP-1#{X}");
  // The services process reports this monitor as DISPLAY\BBB0002, while the interface name
  // separates the parts with #, so the lookup has to bridge the two forms.
  snprintf(monitors[1].device_interface_name, sizeof monitors[1].device_interface_name,
           "\\\\?\\DISPLAY#BBB0002#CARD0-DP-2#{X}");
  snprintf(monitors[1].adapter_device_name, sizeof monitors[1].adapter_device_name, "\\\\.\\DISPLAY2");
  monitors[1].primary = 0;
  ASSERT_EQ(0, platform_display_set_monitors(monitors, 2));
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  struct Case {
    bool has_name;
    const char* path;
    legacy_services_error_t result;
    const char* adapter;
  } cases[] = {{true, "DISPLAY\\BBB0002", LEGACY_SERVICES_ERROR_NO_ERROR, "\\\\.\\DISPLAY2"},
               {true, "", LEGACY_SERVICES_ERROR_NOT_AVAILABLE, nullptr},
               {false, "", LEGACY_SERVICES_ERROR_NOT_AVAILABLE, nullptr},
               {true, "DISPLAY\\CCC0003", LEGACY_SERVICES_ERROR_NOT_AVAILABLE, nullptr}};
  // A name that is present but empty and a name that is absent are separate cases, and neither may
  // match a monitor. In the matching case the width of 10 comes out in value_1.
  for (const Case& c : cases) {
    sim_services::DisplayAnswer answer;
    answer.has_display_name = c.has_name;
    answer.display_name = c.path;
    answer.width_mm = 10;
    sim_.set_display(kClient, answer);
    legacy_services_display_info_t info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(c.result, legacy_services_get_display_info(client_.get(), &info)) << c.path;
    if (c.adapter != nullptr) {
      EXPECT_STREQ(c.adapter, info.name);
      EXPECT_EQ(10u, info.value_1);
    }
  }
}

TEST_F(Services, HeadPoseSamplesSplitOverTwoMessagesArrive) {
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_headpose_start(client_.get()));
  ASSERT_TRUE(client_->head_pose_started);
  // The push returns how many clients it reached, so 1 rules out a pose that was sent to nobody.
  ASSERT_EQ(1u, sim_.push_head_pose_split(pose(77)));
  EXPECT_TRUE(process_until([&] { return !poses_.got.empty(); }));
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, last_process_);
  ASSERT_EQ(1u, poses_.got.size());
  EXPECT_EQ(77, poses_.got[0].timestamp_us);
  EXPECT_FLOAT_EQ(1.5f, poses_.got[0].position[0]);
}

TEST_F(Services, UnexpectedSubscriptionMessagesAreSkipped) {
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_headpose_start(client_.get()));
  ASSERT_EQ(1u, sim_.push_unexpected());
  // Pushed after the unexpected message, so it can only arrive if the client reads past that one
  // without reporting an error.
  ASSERT_EQ(1u, sim_.push_head_pose(pose(5)));
  EXPECT_TRUE(process_until([&] { return !poses_.got.empty(); }));
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, last_process_);
  EXPECT_TRUE(owner_.logged("skipped message"));
}

TEST_F(Services, APartialCommandFrameDoesNotMixWithSubscriptionData) {
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_headpose_start(client_.get()));
  AnswerRule partial;
  partial.request = Request::statistics;
  partial.trailing_partial = true;
  sim_.add_rule(partial);
  // The answer arrives with half of the next one behind it, held by the
  // command channel's parser.
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_send_statistics(client_.get(), "a", "b"));
  // The pose arrives while the command channel still holds half a frame. With one parser for both
  // channels, these bytes would be taken as the rest of that frame.
  ASSERT_EQ(1u, sim_.push_head_pose(pose(9)));
  EXPECT_TRUE(process_until([&] { return !poses_.got.empty(); }));
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, last_process_);
  EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_send_statistics(client_.get(), "c", "d"));
}

TEST_F(Services, ReconnectRestartsWhatRan) {
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_reconnect(client_.get()));
  EXPECT_EQ(2u, sim_.initializations().size());
  // Head pose was not running, so the first reconnect must not start it.
  EXPECT_EQ(0u, sim_.requests(Request::headpose_start));
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_headpose_start(client_.get()));
  const uint32_t counter = client_->request_counter;
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_reconnect(client_.get()));
  EXPECT_EQ(3u, sim_.initializations().size());
  EXPECT_EQ(2u, sim_.requests(Request::headpose_start));
  // The second reconnect made two requests, one to initialize and one to restart head pose. The
  // counter runs on rather than starting over, so ids from the old connection are not reused.
  EXPECT_EQ(counter + 2, client_->request_counter);
  EXPECT_TRUE(sim_.initializations().back().paired);
  sim_.drop_connections();
  // The condition cannot become true, so the loop ends by a process error or after 3 seconds; the
  // check of last_process_ tells which.
  EXPECT_FALSE(process_until([] { return false; }));
  EXPECT_EQ(LEGACY_SERVICES_ERROR_CONNECTION_FAILED, last_process_);
}

TEST_F(Services, TheWaitObjectIsLentToOneWaiter) {
  ASSERT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, create());
  legacy_services_release_wait_object(client_.get());  // nothing lent: nothing happens
  transport_wait_object_t* object = legacy_services_get_wait_object(client_.get());
  ASSERT_NE(nullptr, object);
  // Even the thread that holds the object does not get it a second time.
  EXPECT_EQ(nullptr, legacy_services_get_wait_object(client_.get()));
  // Starts out non-null, so the null checked after the join must come from the other thread's
  // call.
  transport_wait_object_t* elsewhere = object;
  std::thread([&] {
    elsewhere = legacy_services_get_wait_object(client_.get());
    // The channel is busy elsewhere: a process step does nothing.
    EXPECT_EQ(LEGACY_SERVICES_ERROR_NO_ERROR, legacy_services_process(client_.get(), nullptr));
  }).join();
  EXPECT_EQ(nullptr, elsewhere);
  legacy_services_release_wait_object(client_.get());
  std::thread([&] {
    elsewhere = legacy_services_get_wait_object(client_.get());
    // The thread returns the object itself before it ends, because it is now the one holding it.
    legacy_services_release_wait_object(client_.get());
  }).join();
  EXPECT_NE(nullptr, elsewhere);
}

}  // namespace
