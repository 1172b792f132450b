/*
 * Exercises the calls on API and device objects, from creation, waiting and reconnection to time
 * sync, state reads, capabilities and local discovery. Most tests shape answer_ or the runtime's
 * stored properties, connect, and then compare return codes, output buffers, log lines and request
 * counts. The order matters because several calls are answered from the connect answer alone,
 * without asking the runtime. log_ keeps growing during a test, so it is cleared between steps or
 * counted by function name. Devices and APIs that a test creates beside the fixture's are
 * destroyed by the test, the device before its API.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "call_table.h"
#include "core/discovery.h"
#include "ovren/ovren_config.h"
#include "ovren/ovren_internal.h"
#include "platform/ipc.h"
#include "runtime_fixture.h"
#include "sim_tracker/sim_tracker.h"
#include "../device_allocation_loop.h"
#include "testsupport/failing_allocator.h"

namespace {

using api_test::add_to;
using api_test::RuntimeFixture;

TEST(ApiObject, VersionAndCreation) {
  ovren_version_t version;
  ASSERT_EQ(ovren_get_api_version(&version), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(version.major, 4);
  EXPECT_EQ(version.minor, 17);
  EXPECT_EQ(version.revision, 0);
  EXPECT_EQ(version.build, 6);

  // The allocator object must outlive the API, since memory obtained through its record is given
  // back in ovren_api_destroy. At least one call proves that creation used it.
  testsupport::FailingAllocator counting;
  ovren_custom_alloc_t allocator = counting.record<ovren_custom_alloc_t>();
  ovren_api_t* api = nullptr;
  ASSERT_EQ(ovren_api_create(&api, &allocator, nullptr), OVREN_ERROR_NO_ERROR);
  EXPECT_GE(counting.calls(), 1);
  // Two readings may fall on the same tick, so the clock is only required not to run backwards.
  int64_t first = 0, second = 0;
  EXPECT_EQ(ovren_system_clock(api, &first), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_system_clock(api, &second), OVREN_ERROR_NO_ERROR);
  EXPECT_GE(second, first);
  EXPECT_EQ(ovren_api_destroy(api), OVREN_ERROR_NO_ERROR);
}

// Any one allocation failing while the api is made, a device connects to
// the runtime, subscribes, or both are destroyed is a clean error, and
// nothing is left.
TEST_F(RuntimeFixture, EachFailedAllocationIsACleanError) {
  // The runtime is started by hand instead of through connect(), because the helper receives only
  // the URL and makes its own API and device.
  runtime_->set_connect_answer(answer_);
  ASSERT_TRUE(runtime_->start());
  device_allocation::fail_each_allocation(runtime_->client_url().c_str(), false);
}

TEST_F(RuntimeFixture, WaitRefusesMixedApisAndTablesBeyondItsRoom) {
  connect();
  // The second API logs to its own capture, which keeps the exact line counts on log_ limited to
  // the fixture's API.
  api_test::LogCapture other_log;
  ovren_custom_log_t record = other_log.record();
  ovren_api_t* other_api = nullptr;
  ASSERT_EQ(ovren_api_create(&other_api, nullptr, &record), OVREN_ERROR_NO_ERROR);
  fake_runtime::Options options;
  // A name of its own gives this runtime a separate URL, so the two devices differ in API and in
  // connection.
  options.name = "Dev2";
  fake_runtime::FakeRuntime second(options);
  ASSERT_TRUE(second.start());
  ovren_device_t* other = nullptr;
  ASSERT_EQ(ovren_device_create(other_api, second.client_url().c_str(), 1, &other), OVREN_ERROR_NO_ERROR);

  // The refusal is written once, to the log of the first device's API.
  ovren_device_t* mixed[2] = {device_, other};
  EXPECT_EQ(ovren_wait_for_callbacks(2, mixed), OVREN_ERROR_CONFLICTING_API_INSTANCES);
  EXPECT_EQ(log_.count("ovren_wait_for_callbacks"), 1u);
  EXPECT_EQ(log_.size(), 1u);
  // Every device's api is checked before the wait objects are counted.
  log_.clear();
  // This list breaks two rules at once: its 66 entries exceed the room for wait objects, and the
  // last one belongs to another API. The error returned therefore tells which check runs first.
  std::vector<ovren_device_t*> beyond_with_other(65, device_);
  beyond_with_other.push_back(other);
  EXPECT_EQ(ovren_wait_for_callbacks(66, beyond_with_other.data()), OVREN_ERROR_CONFLICTING_API_INSTANCES);
  EXPECT_EQ(log_.count("ovren_wait_for_callbacks"), 1u);

  // 64 runtime devices fit the transport's wait; a 65th does not, nor do more
  // than 256 devices.
  log_.clear();
  // Repeating one device is enough to fill the table, since entries are counted without merging
  // duplicates.
  std::vector<ovren_device_t*> many(65, device_);
  EXPECT_EQ(ovren_wait_for_callbacks(65, many.data()), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(log_.count("ovren_wait_for_callbacks"), 1u);
  std::vector<ovren_device_t*> too_many(257, device_);
  EXPECT_EQ(ovren_wait_for_callbacks(257, too_many.data()), OVREN_ERROR_INVALID_PARAMETER);

  log_.clear();
  // Passes only the first 64 of the 65 entries. The time-out is the proof that the count was
  // accepted and the wait really ran, with nothing buffered to end it early.
  EXPECT_EQ(ovren_wait_for_callbacks(64, many.data()), OVREN_ERROR_TIMED_OUT);
  EXPECT_EQ(log_.size(), 0u) << "a time-out writes no line";

  // The device goes before the API it was created from, and the runtime is stopped last so that it
  // is still there for the disconnect.
  EXPECT_EQ(ovren_device_destroy(other), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_api_destroy(other_api), OVREN_ERROR_NO_ERROR);
  second.stop();
}

TEST_F(RuntimeFixture, WaitReturnsAtOnceForBufferedData) {
  connect();
  // Nothing processes callbacks between this call and the wait, so the value is still pending. Had
  // it been consumed, the wait would have nothing to return for.
  ASSERT_EQ(ovren_output_frequency_subscribe(device_, NOOP(ovren_output_frequency_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  // The start's answer left the current value in the initial-values buffer.
  EXPECT_EQ(ovren_wait_for_callbacks(1, &device_), OVREN_ERROR_NO_ERROR);
}

TEST_F(RuntimeFixture, FirmwareUpgradeIsReportedAtInformationLevel) {
  // Creation is meant to fail here, so the steps of connect() are done by hand and the error code
  // can be examined.
  answer_.fw_upgrading = true;
  runtime_->set_connect_answer(answer_);
  ASSERT_TRUE(runtime_->start());
  ovren_device_t* device = nullptr;
  EXPECT_EQ(ovren_device_create(api_, runtime_->client_url().c_str(), 2, &device),
            OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS);
  EXPECT_EQ(device, nullptr);
  // Without this flag the loop would pass even if no line named the function. The level is checked
  // because the call returns an error code and yet logs it as information.
  bool found = false;
  for (const auto& line : log_.lines()) {
    if (line.second.find("in function \"ovren_device_create\"") != std::string::npos) {
      EXPECT_EQ(line.first, OVREN_LOG_LEVEL_INFO);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(RuntimeFixture, UnreachableRuntimeAndReconnection) {
  // No runtime is started under this name, so the failure comes from connecting and leaves one log
  // line.
  ovren_device_t* device = nullptr;
  EXPECT_EQ(ovren_device_create(api_, "ovren-hxp://Nobody", 1, &device), OVREN_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(log_.count("ovren_device_create"), 1u);

  connect();
  // Cuts the connection but leaves the runtime running, which is what allows the later reconnect
  // to succeed.
  runtime_->drop_clients();
  // The device learns of the loss while processing callbacks, and that may take several rounds, so
  // the call is repeated until it reports the failure.
  EXPECT_TRUE(process_until([&] { return ovren_device_process_callbacks(device_) == OVREN_ERROR_CONNECTION_FAILED; }));
  // Reconnecting is retried until it works. The same handle stays valid throughout, as the call
  // after it shows.
  EXPECT_TRUE(testsupport::wait_until([&] { return ovren_device_reconnect(device_) == OVREN_ERROR_NO_ERROR; }));
  EXPECT_EQ(ovren_device_clear_callback_buffers(device_), OVREN_ERROR_NO_ERROR);
}

TEST_F(RuntimeFixture, TimesyncNeedsTheTimestampCommand) {
  // Clears the whole command list and puts back only the connect command, so the timestamp command
  // is certain to be absent.
  answer_.supported_commands.count = 0;
  add_to(answer_.supported_commands, HXP_COMMAND_ENUM_DEVICE_CONNECT);
  connect();
  // Distinct negative marks show that a refused call leaves the caller's structure alone.
  ovren_timesync_data_t out{-1, -2, -3};
  EXPECT_EQ(ovren_timesync(device_, &out), OVREN_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(out.system_request_time_us, -1);
  EXPECT_EQ(out.device_time_us, -3);
  EXPECT_EQ(ovren_update_timesync(device_), OVREN_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(log_.count("ovren_timesync"), 1u);
  EXPECT_EQ(log_.count("ovren_update_timesync"), 1u);
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(RuntimeFixture, TimesyncWritesTheRawExchange) {
  connect();
  ovren_timesync_data_t out{};
  ASSERT_EQ(ovren_timesync(device_, &out), OVREN_ERROR_NO_ERROR);
  // Both times may land in the same microsecond, so equality is allowed. The device time only has
  // to differ from the zero it started with, which shows that it was written.
  EXPECT_LE(out.system_request_time_us, out.system_response_time_us);
  EXPECT_NE(out.device_time_us, 0);
  EXPECT_EQ(ovren_update_timesync(device_), OVREN_ERROR_NO_ERROR);
}

TEST_F(RuntimeFixture, DeviceInfoCopiesTheTenTextsInOrder) {
  // Marks one text in the middle of each extra array: index 2 must come out as text_8 and index 1
  // as extra_text_2. An offset wrong by one would put them in a neighbouring field.
  snprintf(answer_.device_info_ext[2], HXP_SHORT_TEXT_SIZE, "%s", "text 8");
  snprintf(answer_.device_info_internal[1], HXP_SHORT_TEXT_SIZE, "%s", "internal 2");
  connect();
  ovren_device_info_t info;
  ASSERT_EQ(ovren_get_device_info(device_, &info), OVREN_ERROR_NO_ERROR);
  EXPECT_STREQ(info.text_1, "Fake Tracker");
  EXPECT_STREQ(info.text_2, "FK-1");
  EXPECT_STREQ(info.text_5, "fake");
  EXPECT_STREQ(info.text_8, "text 8");
  EXPECT_STREQ(info.build_version, "fake-runtime 1.0.0");
  ovren_device_info_internal_t internal;
  ASSERT_EQ(ovren_get_device_info_internal(device_, &internal), OVREN_ERROR_NO_ERROR);
  EXPECT_STREQ(internal.extra_text_1, "");
  EXPECT_STREQ(internal.extra_text_2, "internal 2");
}

TEST_F(RuntimeFixture, OverlongDeviceTextsCopyNothing) {
  connect();
  // The connect answer as the device stored it, one text without its end.
  memset(device_->connect_answer.device_info_ext[3], 'x', HXP_SHORT_TEXT_SIZE);
  // Filling the whole field leaves no terminator inside it. The stored answer is changed after
  // connecting, so it is the getters that have to notice.
  memset(device_->connect_answer.device_info_internal[0], 'y', HXP_SHORT_TEXT_SIZE);
  ovren_device_info_t info;
  // The pattern reveals partial copies. text_1 is valid in itself, yet it must still hold 0x5A
  // afterwards, so every text has to be checked before the first one is copied.
  memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(ovren_get_device_info(device_, &info), OVREN_ERROR_INTERNAL);
  EXPECT_EQ(static_cast<unsigned char>(info.text_1[0]), 0x5A);
  ovren_device_info_internal_t internal;
  EXPECT_EQ(ovren_get_device_info_internal(device_, &internal), OVREN_ERROR_INTERNAL);
  EXPECT_EQ(log_.count("ovren_get_device_info"), 1u);
  EXPECT_EQ(log_.count("ovren_get_device_info_internal"), 1u);
}

TEST_F(RuntimeFixture, StateReads) {
  // Warnings are deliberately not among the properties added here; the last step relies on their
  // being unreadable.
  add_to(answer_.readable_properties, HXP_PROPERTY_ENUM_DEVICE_PAUSED);
  add_to(answer_.readable_properties, HXP_PROPERTY_ENUM_CALIBRATION_ID);
  add_to(answer_.readable_properties, HXP_PROPERTY_ENUM_FAULTS);
  hxp_property_union_t value{};
  value.device_paused = true;
  runtime_->set_property(HXP_PROPERTY_ENUM_DEVICE_PAUSED, value);
  // The members share storage, so the union is zeroed before each reuse. Otherwise bytes of the
  // previous property would be stored along with the next.
  value = hxp_property_union_t{};
  value.calibration_id = 77;
  runtime_->set_property(HXP_PROPERTY_ENUM_CALIBRATION_ID, value);
  value = hxp_property_union_t{};
  // Leaves the last byte zero as the terminator, giving the longest text the property can hold.
  memset(value.faults, 'f', sizeof value.faults - 1);
  runtime_->set_property(HXP_PROPERTY_ENUM_FAULTS, value);
  connect();

  int32_t flag = 0;
  EXPECT_EQ(ovren_get_state_bool(device_, OVREN_STATE_DEVICE_PAUSED, &flag), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(flag, 1);
  uint32_t id = 0;
  EXPECT_EQ(ovren_get_state_uint32(device_, OVREN_STATE_CALIBRATION_ID, &id), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(id, 77u);
  // The calibration id is read, and the boolean receiver refuses it.
  EXPECT_EQ(ovren_get_state_bool(device_, OVREN_STATE_CALIBRATION_ID, &flag), OVREN_ERROR_INVALID_PARAMETER);
  // The three reads are the paused flag, the calibration id and the id again for the boolean call.
  // The type mismatch is thus found only after the runtime has answered.
  EXPECT_EQ(requests(HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST).size(), 3u);
  EXPECT_EQ(ovren_get_state_uint32(device_, OVREN_STATE_DEVICE_PAUSED, &id), OVREN_ERROR_INVALID_PARAMETER);

  char text[OVREN_STATE_TEXT_SIZE];
  EXPECT_EQ(ovren_get_state_string(device_, OVREN_STATE_FAULT, text), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(strlen(text), 511u);
  // Not offered: the read's result, under both names.
  log_.clear();
  // A fill without terminator shows that the failed read still writes: the caller gets an empty
  // text, not the old contents.
  memset(text, 'z', sizeof text);
  EXPECT_EQ(ovren_get_state_string(device_, OVREN_STATE_WARNING, text), OVREN_ERROR_NOT_SUPPORTED);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(log_.count("ovren_get_warnings"), 1u);
  EXPECT_EQ(log_.count("ovren_get_state_string"), 1u);
}

TEST_F(RuntimeFixture, CapabilitiesFromTheConnectAnswer) {
  // Completes the command set for 2D calibration, but gives 3D and per-eye calibration only some
  // of theirs. A calibration capability needs all of its commands, so those two must be reported
  // as missing.
  for (uint32_t c :
       {HXP_COMMAND_ENUM_CALIBRATION_START, HXP_COMMAND_ENUM_CALIBRATION_STOP,
        HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D,
        HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY, HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D,
        HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D}) {
    add_to(answer_.supported_commands, c);
  }
  add_to(answer_.supported_streams, HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE);
  // Appended behind the fixture's own entry 0, and it takes effect only once the count is raised
  // to 2.
  hxp_compound_stream_entry_t& guide = answer_.supported_compound_streams.entries[1];
  guide.compound_stream = HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ;
  // The guide stream offers just its Z column. That makes the Z capability 1 and the XY capability
  // 0, although both belong to the same compound stream.
  guide.streams[guide.stream_count++] = HXP_STREAM_ENUM_USER_POSITION_GUIDE_Z;
  answer_.supported_compound_streams.count = 2;
  connect();

  // The capability is a plain integer so that bare numbers such as 3, 19 and 1000 fit in the
  // table. These must give success with 0, not an error.
  struct Case {
    int32_t capability;
    int32_t expected;
  } cases[] = {
      {OVREN_CAPABILITY_DISPLAY_AREA_WRITABLE, 1},
      {OVREN_CAPABILITY_CALIBRATION_2D, 1},
      {OVREN_CAPABILITY_CALIBRATION_3D, 0},       // no 3D discard
      {OVREN_CAPABILITY_CALIBRATION_PER_EYE, 0},  // no per-eye compute
      {3, 0},
      {OVREN_CAPABILITY_COMBINED_GAZE_VR, 0},
      {OVREN_CAPABILITY_FACE_TYPE, 0},
      {OVREN_CAPABILITY_USER_POSITION_GUIDE_XY, 0},
      {OVREN_CAPABILITY_USER_POSITION_GUIDE_Z, 1},
      {OVREN_CAPABILITY_WEARABLE_LIMITED_IMAGE, 1},
      {OVREN_CAPABILITY_WEARABLE_PUPIL_DIAMETER, 1},
      {OVREN_CAPABILITY_WEARABLE_PUPIL_POSITION, 0},
      {OVREN_CAPABILITY_WEARABLE_INCREASE_EYE_RELIEF, 0},
      {19, 0},
      {1000, 0},
  };
  for (const Case& c : cases) {
    // Reset for each case, so a call that wrote nothing would leave -1 and match neither expected
    // value.
    int32_t supported = -1;
    EXPECT_EQ(ovren_capability_supported(device_, static_cast<ovren_capability_t>(c.capability), &supported),
              OVREN_ERROR_NO_ERROR)
        << c.capability;
    EXPECT_EQ(supported, c.expected) << c.capability;
  }
  int32_t supported = -1;
  EXPECT_EQ(ovren_stream_supported(device_, OVREN_STREAM_GAZE_POINT, &supported), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(ovren_stream_supported(device_, OVREN_STREAM_GAZE_DATA, &supported), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(supported, 0);
  // An unsupported capability or stream is an ordinary answer: it is not logged, and none of these
  // questions reaches the runtime.
  EXPECT_EQ(log_.size(), 0u);
  EXPECT_EQ(request_count(), 0u);
}

// Context for the URL receiver. The api member must be set before enumerating, since the receiver
// makes a call with it.
struct Urls {
  std::vector<std::string> urls;
  ovren_api_t* api = nullptr;
  std::vector<ovren_error_t> inner;  // what an api call gave from inside the receiver, per URL
  // Copies the URL and then probes the API with a create call that is expected to fail either way.
  // Inside the callback rule it gives CALLBACK_IN_PROGRESS, outside it INVALID_PARAMETER, so the
  // error shows when the URL was delivered.
  static void receive(const char* url, void* self) {
    auto* u = static_cast<Urls*>(self);
    u->urls.push_back(url);
    ovren_device_t* device = nullptr;
    u->inner.push_back(ovren_device_create(u->api, "", 1, &device));
  }
};

TEST_F(RuntimeFixture, ATrackerThatARuntimeServesIsReportedOnceAsTheRuntimeUrl) {
  connect();
  // Carries the same name as the fixture's runtime, Dev1, so one tracker can be found both as a
  // legacy pipe and through the runtime. The second simulator, Alone, has no runtime behind it.
  sim::Options twin;
  twin.pipe_name = "Dev1";
  sim::SimTracker legacy_twin(twin);
  ASSERT_TRUE(legacy_twin.start());
  sim::Options alone;
  alone.pipe_name = "Alone";
  sim::SimTracker legacy_alone(alone);
  ASSERT_TRUE(legacy_alone.start());

  // Asks discovery directly, below the API, whether legacy pipes can be listed here at all. With
  // an empty list the comparison that follows would say nothing about duplicates.
  std::vector<std::string> legacy;
  discovery_log_t quiet{nullptr, nullptr};
  discovery_enumerate_devices(
      &quiet, [](const char* url, void* list) { static_cast<std::vector<std::string>*>(list)->push_back(url); },
      &legacy, OVREN_DEVICE_MASK_LEGACY_PIPES);
  if (legacy.empty()) GTEST_SKIP() << "local discovery lists no legacy pipes yet";

  Urls found;
  found.api = api_;
  // Two legacy pipes exist, but Dev1 is held back as a legacy URL and comes once, as the runtime
  // URL, even though the mask names only legacy pipes.
  ASSERT_EQ(ovren_enumerate_local_device_urls_ex(api_, &Urls::receive, &found, OVREN_DEVICE_MASK_LEGACY_PIPES),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(found.urls, (std::vector<std::string>{"ovren-qlp://Alone", "ovren-hxp://Dev1"}));
  // Legacy URLs arrive while discovery runs, inside the callback rule;
  // runtime URLs after it.
  EXPECT_EQ(found.inner, (std::vector<ovren_error_t>{OVREN_ERROR_CALLBACK_IN_PROGRESS, OVREN_ERROR_INVALID_PARAMETER}));

  // Drops the two URLs already collected, and with them the api pointer, which has to be set
  // again. A mask of 0 selects no kind of device and is refused before the receiver runs.
  found = Urls{};
  found.api = api_;
  EXPECT_EQ(ovren_enumerate_local_device_urls_ex(api_, &Urls::receive, &found, 0), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(found.urls.empty());
  legacy_twin.stop();
  legacy_alone.stop();
}

TEST_F(RuntimeFixture, DefaultEnumerationListsTheRuntime) {
  if (platform_running_under_wine()) GTEST_SKIP() << "Wine cannot list the pipe namespace";
  connect();
  Urls found;
  found.api = api_;
  ASSERT_EQ(ovren_enumerate_local_device_urls(api_, &Urls::receive, &found), OVREN_ERROR_NO_ERROR);
  // Searches instead of comparing the whole list, because this call takes no mask and other
  // devices on the machine may be listed too.
  EXPECT_NE(std::find(found.urls.begin(), found.urls.end(), "ovren-hxp://Dev1"), found.urls.end());
}

}  // namespace
