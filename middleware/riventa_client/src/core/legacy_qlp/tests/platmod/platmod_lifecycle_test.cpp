/*
 * Checks the life of a module from platmod_create through start and stop to destroy, and the
 * device report that a successful start sends. Simulator options set the tracker's model,
 * generation, property text and stream codes, and the tests read the effect from that report or
 * from the module's fields. A failed start must leave no tracker behind and send no report. A test
 * that destroys its module also clears module_, so TearDown leaves the block alone. The last tests
 * check functions that need no module.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platmod_fixture.h"

using namespace platmod_test;
using platmod_impl::text_begins_with;

namespace {

class Lifecycle : public PlatmodTest {};

TEST_F(Lifecycle, CreateRefusesBadParametersWithoutTouchingTheBlock) {
  const std::string long_text(256, 'u');
  struct Case {
    const char* name;
    uint64_t size;
    const char* url;
    const char* id;
  } cases[] = {
      {"block one byte short", PLATMOD_MIN_SIZE - 1, "ovren-qlp://sim", "id"},
      {"url of 256", PLATMOD_MIN_SIZE, long_text.c_str(), "id"},
      {"id of 256", PLATMOD_MIN_SIZE, "ovren-qlp://sim", long_text.c_str()},
      {"no url", PLATMOD_MIN_SIZE, nullptr, "id"},
  };
  for (const Case& c : cases) {
    // The block is filled with a known byte before each case, so a write to the first or last byte
    // of the module's area would show.
    memset(block_.get(), 0xab, PLATMOD_CORE_BLOCK_SIZE);
    platmod_config_t config = this->config();
    config.memory_size = c.size;
    config.url = c.url;
    config.device_id = c.id;
    platmod_t* module = nullptr;
    EXPECT_EQ(PLATMOD_ERROR_INVALID_PARAMETER, platmod_create(&module, &config)) << c.name;
    EXPECT_EQ(nullptr, module) << c.name;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block_.get());
    EXPECT_EQ(0xab, bytes[0]) << c.name;
    EXPECT_EQ(0xab, bytes[PLATMOD_MIN_SIZE - 1]) << c.name;
  }
  // The refusals must not write to the log either.
  EXPECT_EQ(0u, owner_.line_count());
  platmod_config_t config = this->config();
  config.memory_size = PLATMOD_MIN_SIZE;
  // The block still holds the 0xab bytes of the last case, so create must not depend on memory
  // that was zeroed beforehand. A size of exactly PLATMOD_MIN_SIZE is enough.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_create(&module_, &config));
  // The module is placed at the very start of the caller's block, so its handle and the block have
  // the same address.
  EXPECT_EQ(static_cast<void*>(block_.get()), static_cast<void*>(module_));
}

TEST_F(Lifecycle, StartNeedsALogFunction) {
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create());
  platmod_logging_t logging{nullptr, nullptr, nullptr};
  platmod_device_list_changed_t changed{on_device, &report_};
  // No simulated tracker runs here, so an attempt to connect would end in a connection error. The
  // parameter error shows that the log function is checked first.
  EXPECT_EQ(PLATMOD_ERROR_INVALID_PARAMETER, platmod_start(module_, &changed, &logging));
  EXPECT_EQ(nullptr, raw()->sif_ctx);
  EXPECT_EQ(0, report_.count);
}

TEST_F(Lifecycle, StartReportsOneDeviceWithTheListsOfItsDescription) {
  start_sim();
  auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
  // No services process: three tries 50 ms apart.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
  ASSERT_EQ(1, report_.count);
  // The report's device field starts with all bits set, so a 0 here was really written by the
  // callback.
  EXPECT_EQ(0u, report_.device);
  const platmod_device_list_changed_data_t& r = *report_.record;
  EXPECT_EQ(0u, r.state);
  EXPECT_STREQ("device-1", r.unique_id);
  EXPECT_EQ(1u, r.lists_valid);
  // The simulated status lists remote wake, power save, paused, calibration
  // id and active, and faults; its capabilities flags 0 and 2.
  EXPECT_EQ((std::vector<int32_t>{9, 19, 0, 2, 3, 5, 6, 7, 8, 11}), ids(r.readable_properties));
  EXPECT_EQ((std::vector<int32_t>{9, 0, 2, 3, 7, 8, 11}), ids(r.settable_properties));
  EXPECT_EQ((std::vector<int32_t>{9, 19, 0, 2, 5, 6, 8, 11}), ids(r.subscribable_properties));
  EXPECT_EQ((std::vector<int32_t>{9}), ids(r.enumerable_properties));
  // Gaze and the tracker's presence stream; no head pose without services.
  EXPECT_EQ((std::vector<int32_t>{0, 4, 5, 6, 7, 8}), ids(r.supported_streams));
  EXPECT_EQ((std::vector<int32_t>{10, 11, 0, 1, 2, 3, 4, 5, 6, 9}), ids(r.supported_commands));
  EXPECT_EQ(0u, r.compound_stream_count);
  EXPECT_EQ(1u, r.device_info_valid);
  EXPECT_STREQ("SIM-T4", r.device_info[0]);
  EXPECT_STREQ("simulated", r.device_info[2]);
  EXPECT_STREQ("SIM tracker model", r.property_text_1);
  EXPECT_EQ(1u, r.geometry_valid);
  EXPECT_EQ(2u, r.geometry_value_1);
  EXPECT_FLOAT_EQ(-1.25f, r.geometry_value_3);
  EXPECT_EQ(0u, r.device_category);
  EXPECT_FALSE(raw()->services_connected);
  // Stream 10 counts as supported only while the services process is connected.
  EXPECT_EQ(0, platmod_qlp_stream_supported(module_, 10));
}

// Any one allocation failing while the module is made, starts against the
// tracker and the services process, serves, stops or is destroyed is a clean
// error, and nothing is left.
TEST_F(Lifecycle, EachFailedAllocationIsACleanError) {
  start_sim();
  start_services();
  testsupport::fail_each_allocation(owner_.heap, [&] {
    // The body runs many times on the same fixture, so the count left by the run before has to be
    // cleared first.
    report_.count = 0;
    const platmod_error_t created = create();
    if (created != PLATMOD_ERROR_NO_ERROR) {
      EXPECT_EQ(created, PLATMOD_ERROR_INTERNAL);
      EXPECT_EQ(module_, nullptr);
      // A failed create leaves no module, so there is nothing to stop or destroy in this run.
      return;
    }
    platmod_device_list_changed_t changed{on_device, &report_};
    platmod_logging_t logging{ignore_log, nullptr, nullptr};
    const platmod_error_t started = platmod_start(module_, &changed, &logging);
    // Without a failed allocation in this run, the whole start must succeed, with the services
    // process connected too.
    if (owner_.heap.failures() == 0) {
      EXPECT_EQ(started, PLATMOD_ERROR_NO_ERROR);
      EXPECT_EQ(report_.count, 1);
      EXPECT_TRUE(raw()->services_connected);
    } else if (started != PLATMOD_ERROR_NO_ERROR) {
      // A failed allocation may surface as an internal error or as a failed connection, depending
      // on where it hits. A start that succeeds in spite of one is accepted as well, so that case
      // has no checks.
      EXPECT_TRUE(started == PLATMOD_ERROR_INTERNAL || started == PLATMOD_ERROR_CONNECTION_FAILED) << started;
      EXPECT_EQ(report_.count, 0);
    }
    // Called even when the start failed, so the cleanup of a half-started module is tested too.
    platmod_stop(module_);
    platmod_destroy(module_);
    module_ = nullptr;
  });
}

TEST_F(Lifecycle, ModelNamesPickCategoryCommandsAndStreams) {
  struct Case {
    const char* name;
    const char* model;
    const char* generation;
    const char* property;
    uint32_t category;
    std::vector<int32_t> commands;
  } cases[] = {
      {"head-mounted", "SIM-T4", "VR-9", "HMD unit", 1, {10, 11, 0, 1, 2, 3, 4, 7, 8, 9}},
      {"table beats HMD", "LEGACY-SB1", "simulated", "HMD unit", 2, {10, 11, 0, 1, 2, 3, 4, 5, 6, 9}},
      {"no calibration", "SIM-T4", "legacy-nocal", "x", 0, {10, 11}},
      {"platform commands", "SIM-T4", "legacy-platform-x", "x", 0, {10, 11, 0, 1, 2, 3, 4, 5, 6, 9, 21, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Options options;
    options.model = c.model;
    options.generation = c.generation;
    options.property_text = c.property;
    options.stream_codes = {1280, 1285};
    start_sim(options);
    report_.count = 0;
    ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
    const platmod_device_list_changed_data_t& r = *report_.record;
    EXPECT_EQ(c.category, r.device_category);
    EXPECT_EQ(c.commands, ids(r.supported_commands));
    // The lens property must be readable exactly when the generation begins with VR, which holds
    // only for VR-9, the first case.
    EXPECT_EQ(text_begins_with(c.generation, "VR"), has_id(r.readable_properties, PLATMOD_PROPERTY_LENS_CONFIGURATION));
    ASSERT_EQ(1u, r.compound_stream_count);
    EXPECT_EQ(5u, r.compound_streams[0].member_count);
    platmod_stop(module_);
    started_ = false;
    sim_->stop();
  }
}

TEST_F(Lifecycle, DerivedPresenceGenerationAndItsOwnStream) {
  sim::Options options;
  options.generation = "legacy-gen-dp";
  options.stream_codes = {1280};
  start_sim(options);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
  // The tracker has no presence stream, so this generation derives presence from gaze, and the
  // stream must still be listed as supported.
  EXPECT_EQ(0, raw()->presence_mode);
  EXPECT_TRUE(has_id(report_.record->supported_streams, PLATMOD_STREAM_USER_PRESENCE));
  platmod_stop(module_);
  started_ = false;
  sim_->stop();

  // With the presence code added, the same generation uses the tracker's own stream: mode 1 wins
  // over deriving it.
  options.stream_codes = {1280, 1284};
  start_sim(options);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
  EXPECT_EQ(1, raw()->presence_mode);
}

TEST_F(Lifecycle, TwentyStreamTypesAreKeptTwentyOneFailTheConnection) {
  sim::Options options;
  // 19 entries share one code, and the count below is still 20, so repeated codes take up places
  // of their own.
  options.stream_codes.assign(20, 1290);
  options.stream_codes[0] = 1280;
  start_sim(options);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
  EXPECT_EQ(20u, raw()->description.stream_type_count);
  platmod_stop(module_);
  started_ = false;
  sim_->stop();

  options.stream_codes.assign(21, 1290);
  start_sim(options);
  report_.count = 0;
  // The list does not fit, and the start fails instead of cutting it to 20 entries.
  EXPECT_EQ(PLATMOD_ERROR_INTERNAL, create_and_start());
  EXPECT_EQ(0, report_.count);
  EXPECT_EQ(nullptr, raw()->tracker);
}

TEST_F(Lifecycle, AFailedTrackerStartForgetsTheTrackerAndStopIsHarmlessTwice) {
  // No simulated tracker: the connection fails.
  EXPECT_EQ(PLATMOD_ERROR_CONNECTION_FAILED, create_and_start());
  EXPECT_EQ(nullptr, raw()->tracker);
  EXPECT_EQ(0, report_.count);
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stop(module_));
  // A second stop finds nothing left to do and still returns no error; so does the first, although
  // the start had failed.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stop(module_));
}

TEST_F(Lifecycle, StopClearsTheServicesFlag) {
  start_sim();
  start_services();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
  EXPECT_TRUE(raw()->services_connected);
  EXPECT_EQ(1, platmod_qlp_stream_supported(module_, 10));
  EXPECT_TRUE(has_id(report_.record->supported_streams, PLATMOD_STREAM_HEAD_POSE));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stop(module_));
  EXPECT_FALSE(raw()->services_connected);
  // The head pose stream goes with the services connection: it was supported while the connection
  // stood and is not after the stop.
  EXPECT_EQ(0, platmod_qlp_stream_supported(module_, 10));
  platmod_qlp_display_info_t info;
  EXPECT_EQ(OVREN_ERROR_NOT_AVAILABLE, platmod_qlp_get_display_info(module_, &info));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stop(module_));
  started_ = false;
}

TEST_F(Lifecycle, DestroyZeroesTheModule) {
  start_sim();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
  platmod_stop(module_);
  started_ = false;
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_destroy(module_));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block_.get());
  // Looks at every 4099th byte instead of all of them. The step is not a multiple of 8 or 4096, so
  // the samples fall on different offsets within words and pages.
  for (size_t i = 0; i < PLATMOD_MIN_SIZE; i += 4099) ASSERT_EQ(0, bytes[i]) << i;
  // The block no longer holds a module, so TearDown must not stop or destroy it again.
  module_ = nullptr;
}

TEST(PlatmodPlain, UuidNeedsRoomForItsTerminator) {
  char text[64];
  // The text has 36 characters and needs a 37th byte for the terminator. When the room is too
  // small, the buffer is left as an empty string, not a cut-off id.
  EXPECT_FALSE(platmod_generate_device_uuid(text, 36));
  EXPECT_EQ('\0', text[0]);
  ASSERT_TRUE(platmod_generate_device_uuid(text, 37));
  EXPECT_EQ(36u, strlen(text));
  EXPECT_EQ('-', text[8]);
  char other[37];
  ASSERT_TRUE(platmod_generate_device_uuid(other, sizeof other));
  // Two calls in a row must give different ids.
  EXPECT_STRNE(text, other);
}

TEST(PlatmodPlain, ModuleDescription) {
  char text[256];
  // The description does not depend on a module, so a null one is accepted.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_get_module_description(nullptr, text));
  EXPECT_STREQ("Legacy QLP (4.17.0/6)", text);
}

TEST(PlatmodPlain, PropertiesWithTheirOwnSubscription) {
  // Goes through all ids from 0 to 30, so an id outside the list that claims a subscription of its
  // own fails as well as a listed one that does not.
  for (int id = 0; id <= 30; ++id) {
    bool own = id == 11 || id == 13 || id == 14 || id == 17 || id == 18 || id == 20 || id == 24;
    EXPECT_EQ(own, property_has_own_subscription(static_cast<hxp_property_enum_t>(id))) << id;
  }
}

}  // namespace
