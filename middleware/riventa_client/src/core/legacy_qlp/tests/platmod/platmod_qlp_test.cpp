// The legacy-only functions against the simulated tracker and services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/display.h"
#include "platmod_fixture.h"

using namespace platmod_test;
using namespace platmod_impl;

namespace {

// Collects what the callbacks deliver. Each test passes seen_ as the user pointer and the
// callbacks cast it back, so it must outlive the calls that use it. Texts and stream types are
// stored by value, because the pointers are read only during the callback.
struct Seen {
  std::vector<std::string> texts;
  std::vector<platmod_qlp_stream_type_t> types;
  int images = 0;
};

void on_text(const char* t, void* u) { static_cast<Seen*>(u)->texts.push_back(t); }
void on_type(const platmod_qlp_stream_type_t* t, void* u) { static_cast<Seen*>(u)->types.push_back(*t); }
void on_column(const platmod_qlp_stream_type_column_t*, void*) {}
void on_image(const platmod_camera_image_t*, void* u) { ++static_cast<Seen*>(u)->images; }
void on_syncport(uint32_t, int64_t, int64_t, void*) {}

class Qlp : public PlatmodTest {
 protected:
  // The monitor list is set through a call that takes no module, so it would carry over into the
  // next test. It is reset after the base teardown, when the fixture has finished with its own
  // objects.
  void TearDown() override {
    PlatmodTest::TearDown();
    platform_display_reset();
  }
  // The assertion inside returns from this helper alone, so a failed start is recorded but the
  // calling test body goes on. Helpers that use ASSERT macros have to return void.
  void start(const sim::Options& options = sim::Options()) {
    start_sim(options);
    ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
  }
  Seen seen_;
};

// For this model name the two modes come from the client itself. Listing them sends no request
// 2030, and each change goes out as request 1930 instead of the mode request 2020.
TEST_F(Qlp, LowBlinkModelsSwitchLowBlinkInsteadOfModes) {
  sim::Options options;
  options.model = "LEGACY-LB2 rev b";
  start(options);
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_enumerate_illumination_modes(module_, on_text, &seen_));
  EXPECT_EQ((std::vector<std::string>{"Default", "LOWBLINK"}), seen_.texts);
  EXPECT_EQ(0u, sim_->request_count(2030));
  char mode[64];
  // The third name differs from the second only in case. It is accepted without an error but reads
  // back as "Default", so the name is compared case-sensitively and a near match turns low blink
  // off again.
  const char* sequence[] = {"Default", "LOWBLINK", "lowblink"};
  const char* expected[] = {"Default", "LOWBLINK", "Default"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_set_illumination_mode(module_, sequence[i]));
    EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_get_illumination_mode(module_, mode));
    EXPECT_STREQ(expected[i], mode) << sequence[i];
  }
  // One request for each of the three set calls, including the lowercase one; the get calls and
  // the listing add none.
  EXPECT_EQ(3u, sim_->request_count(1930));
  EXPECT_EQ(0u, sim_->request_count(2020));
}

// The counterpart of the low blink test: with the default model the list is fetched from the
// tracker by one request 2030, and names are judged against the tracker's modes.
TEST_F(Qlp, OtherModelsUseTheTrackersModes) {
  start();
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_enumerate_illumination_modes(module_, on_text, &seen_));
  EXPECT_EQ(1u, sim_->request_count(2030));
  // An unknown name is refused before a request 2020 is sent, which the zero count on the next
  // line proves.
  EXPECT_EQ(OVREN_ERROR_NOT_SUPPORTED, platmod_qlp_set_illumination_mode(module_, "LOWBLINK"));
  EXPECT_EQ(0u, sim_->request_count(2020));
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_set_illumination_mode(module_, "Bright"));
  char mode[64];
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_get_illumination_mode(module_, mode));
  EXPECT_STREQ("Bright", mode);
  // Makes the simulator answer request 3310 with a bad-state error, to show that a refusal by the
  // tracker reaches the caller as OPERATION_FAILED and not as NOT_SUPPORTED.
  sim_->refuse(3310, sim::kErrorBadState);
  EXPECT_EQ(OVREN_ERROR_OPERATION_FAILED, platmod_qlp_set_face_type(module_, "Small"));
}

// Stream ids given to the client differ from the tracker's own numbers. Codes 1280, 1286 and 1283
// arrive in the order listed and become ids 1, 8 and 15, and the later calls take those client
// ids.
TEST_F(Qlp, StreamTypesAreNumberedForTheClient) {
  sim::Options options;
  options.stream_codes = {1280, 1286, 1283};
  start(options);
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_enumerate_stream_types(module_, on_type, &seen_));
  ASSERT_EQ(3u, seen_.types.size());
  EXPECT_EQ(1u, seen_.types[0].stream_id);
  EXPECT_EQ(8u, seen_.types[1].stream_id);
  EXPECT_EQ(15u, seen_.types[2].stream_id);  // a type the tracker client reports as 13
  // Starting and listing may already have sent column requests, so the count is taken as a
  // baseline and compared after the refused call.
  const uint32_t columns = sim_->request_count(1210);
  // Id 10 belongs to none of the three listed streams, so the call is refused locally and the
  // request count stays where it was.
  EXPECT_EQ(OVREN_ERROR_NOT_SUPPORTED, platmod_qlp_enumerate_stream_type_columns(module_, 10, on_column, nullptr));
  EXPECT_EQ(columns, sim_->request_count(1210));
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_enumerate_stream_type_columns(module_, 1, on_column, nullptr));
  // Of the ids asked for, 8 stands for the listed code 1286, while 5 and 9 match nothing the
  // tracker listed.
  EXPECT_EQ(1, platmod_qlp_stream_supported(module_, 8));
  EXPECT_EQ(0, platmod_qlp_stream_supported(module_, 5));
  EXPECT_EQ(0, platmod_qlp_stream_supported(module_, 9));
  EXPECT_EQ(OVREN_ERROR_NOT_SUPPORTED, platmod_qlp_digital_syncport_subscribe(module_, on_syncport, nullptr));
}

// A capability is reported from the columns that the tracker lists for its streams. Columns 18 to
// 21 on stream 1285 are enough for combined gaze, whereas column 23 alone on stream 1280 is not
// enough for the eyeball centre.
TEST_F(Qlp, CapabilityTestsLookForTheirColumns) {
  sim::Options options;
  options.stream_codes = {1280, 1285};
  options.stream_columns[1285] = {18, 19, 20, 21};
  options.stream_columns[1280] = {23};
  start(options);
  // Starts at a value that is neither 0 nor 1, so the first check shows that the call really wrote
  // its answer.
  uint32_t flag = 9;
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_capability_supported_combined_gaze_vr(module_, &flag));
  EXPECT_EQ(1u, flag);
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_internal_capability_supported_eyeball_center(module_, &flag));
  EXPECT_EQ(0u, flag);  // column 24 is missing
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_capability_supported_face_type(module_, &flag));
  EXPECT_EQ(0u, flag);
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_get_gaze_hid_enabled(module_, &flag));
  EXPECT_EQ(0u, flag);
}

// Two separate reasons for refusing images: first the tracker does not list the image stream, then
// it lists 1281 but the model name rules images out. The first refusal must come before a
// subscribe request is sent.
TEST_F(Qlp, CameraImagesNeedTheirStreamType) {
  start();
  EXPECT_EQ(OVREN_ERROR_NOT_SUPPORTED, platmod_qlp_image_subscribe(module_, on_image, &seen_));
  EXPECT_EQ(0u, sim_->request_count(1220));
  // The module is stopped by hand here, so started_ is cleared to match. The simulator is stopped
  // after its client, and then start() can set both up again with other options.
  platmod_stop(module_);
  started_ = false;
  sim_->stop();

  sim::Options options;
  options.model = "LEGACY-NOIMG";
  options.stream_codes = {1280, 1281};
  start(options);
  EXPECT_EQ(OVREN_ERROR_NOT_SUPPORTED, platmod_qlp_image_subscribe(module_, on_image, &seen_));
}

// An image subscription made while the tracker is away is accepted and remembered, and the
// reconnection turns it into a real subscribe request.
TEST_F(Qlp, ImagesSubscribedWhileDisconnectedFlowAfterTheReconnection) {
  sim::Options options;
  options.stream_codes = {1280, 1281};
  start(options);
  sim_->drop_connections();
  // Waits until the module itself has noticed the lost connection; otherwise the subscription
  // below could still run against a connection it believes to be alive.
  EXPECT_TRUE(process_until([&] { return platmod_process(module_, 0) == PLATMOD_ERROR_CONNECTION_FAILED; }));
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_image_subscribe(module_, on_image, &seen_));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_reconnect(module_));
  // The single request is the one sent by the reconnection, since the subscribe call had no
  // connection to send it on.
  EXPECT_EQ(1u, sim_->request_count(1220));
  sim_->send_sample(1281);
  EXPECT_TRUE(process_until([&] { return seen_.images > 0; }));
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_image_unsubscribe(module_));
  // The slot is empty after the first unsubscribe, and for images a second one is an error.
  EXPECT_EQ(OVREN_ERROR_NOT_SUBSCRIBED, platmod_qlp_image_unsubscribe(module_));
}

// The tracker's generation decides whether configuration keys and realms can be used. For
// "legacy-gen-nk" the refusal of the key comes without a request 1310, while the default tracker
// is asked exactly once.
TEST_F(Qlp, ConfigurationKeyAndRealmAreRefusedOnOneGeneration) {
  sim::Options options;
  options.generation = "legacy-gen-nk";
  start(options);
  uint8_t value[512];
  const uint8_t key[16] = {0};
  EXPECT_EQ(OVREN_ERROR_NOT_SUPPORTED, platmod_qlp_get_configuration_key(module_, value, "name"));
  EXPECT_EQ(OVREN_ERROR_NOT_SUPPORTED, platmod_qlp_open_realm(module_, 7, key, 16));
  EXPECT_EQ(0u, sim_->request_count(1310));
  platmod_stop(module_);
  started_ = false;
  sim_->stop();

  start();
  // The fill pattern makes untouched bytes visible. The check on value[511] shows that the call
  // writes up to the last of the 512 bytes, so callers must provide a buffer of that full size.
  memset(value, 0xee, sizeof value);
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_get_configuration_key(module_, value, "name"));
  EXPECT_EQ(1u, sim_->request_count(1310));
  EXPECT_NE(0xee, value[511]);
}

// Display information combines two sources: the size comes from the services, the name from the
// local monitor list. Both have to be set up before start().
TEST_F(Qlp, StatisticsAndDisplayInformationGoToTheServices) {
  platform_monitor_t monitor;
  platform_display_headless_monitor(&monitor);
  snprintf(monitor.device_interface_name, sizeof monitor.device_interface_name,
           "\\\\?\\DISPLAY#TST0001#CARD0-DP-1#{E6F07B5F}");
  ASSERT_EQ(0, platform_display_set_monitors(&monitor, 1));
  start_services();
  sim_services::DisplayAnswer answer;
  answer.display_name = "DISPLAY\\TST0001";
  answer.width_mm = 527;
  answer.height_mm = 296;
  services_->set_display(url_, answer);
  start();
  platmod_qlp_display_info_t info;
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_get_display_info(module_, &info));
  // The expected name is the local monitor's adapter name, not the text in the services' answer.
  // The width and height from that answer come back as value_1 and value_2.
  EXPECT_STREQ(monitor.adapter_device_name, info.display_name);
  EXPECT_EQ(527u, info.value_1);
  EXPECT_EQ(296u, info.value_2);

  // 255 characters is the longest text accepted and 256 is refused, checked separately for each of
  // the two arguments.
  const std::string ok(255, 'a'), too_long(256, 'b');
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_send_statistics(module_, ok.c_str(), ok.c_str()));
  EXPECT_EQ(OVREN_ERROR_INVALID_PARAMETER, platmod_qlp_send_statistics(module_, too_long.c_str(), "b"));
  EXPECT_EQ(OVREN_ERROR_INVALID_PARAMETER, platmod_qlp_send_statistics(module_, "a", too_long.c_str()));
  std::vector<sim_services::StatisticsRecord> got = services_->statistics();
  // Exactly one record may arrive: the two refused calls must not reach the services.
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(ok, got[0].name);
  EXPECT_EQ(url_, got[0].client_name);
}

TEST_F(Qlp, WithoutServicesDisplayInformationIsNotAvailable) {
  start();
  platmod_qlp_display_info_t info;
  // The pattern shows that a failed call leaves the caller's structure alone, and the line count
  // shows that this refusal is not logged.
  memset(&info, 0x5a, sizeof info);
  size_t lines = owner_.line_count();
  EXPECT_EQ(OVREN_ERROR_NOT_AVAILABLE, platmod_qlp_get_display_info(module_, &info));
  EXPECT_EQ(0x5a, static_cast<uint8_t>(info.display_name[0]));
  EXPECT_EQ(lines, owner_.line_count());
  EXPECT_EQ(OVREN_ERROR_NOT_AVAILABLE, platmod_qlp_send_statistics(module_, "a", "b"));
}

// Types 1 and 11 keep their number, 12 becomes 14 and 13 becomes 15. Numbers outside the known
// types, such as 0 and 14, give 0. The function needs no module, hence the plain TEST.
TEST(PlatmodPlain, ClientStreamIdsOfTrackerTypes) {
  struct Case {
    uint32_t tracker_type, client;
  } cases[] = {{1, 1}, {11, 11}, {12, 14}, {13, 15}, {0, 0}, {14, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.client, client_stream_id_of(c.tracker_type)) << c.tracker_type;
}

}  // namespace
