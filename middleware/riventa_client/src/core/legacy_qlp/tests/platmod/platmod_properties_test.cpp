// Properties and commands against the simulated tracker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platmod_fixture.h"

using namespace platmod_test;
using namespace platmod_impl;

namespace {

// Collects what the callbacks deliver, in order of arrival. All uint32_t properties share one
// list, so a test that subscribes to several of them has to rely on the order of its calls to tell
// the values apart.
struct Seen {
  std::vector<uint32_t> values;
  std::vector<platmod_display_area_t> areas;
  std::vector<platmod_track_box_t> boxes;
  std::vector<std::string> texts;
  std::vector<ovren_notification_t> notifications;
  std::vector<float> frequencies;
};

// Each of these callbacks casts the user pointer straight back to Seen, so a subscription using
// one must pass the address of a Seen. Structures and texts are copied, which keeps the checks
// independent of how long the module's pointers stay valid.
void on_u32(uint32_t value, void* u) { static_cast<Seen*>(u)->values.push_back(value); }
void on_area(const platmod_display_area_t* a, void* u) { static_cast<Seen*>(u)->areas.push_back(*a); }
void on_box(const platmod_track_box_t* b, void* u) { static_cast<Seen*>(u)->boxes.push_back(*b); }
void on_text(const char* t, void* u) { static_cast<Seen*>(u)->texts.push_back(t); }
void on_notification(const ovren_notification_t* n, void* u) { static_cast<Seen*>(u)->notifications.push_back(*n); }
void on_frequency(float f, void* u) { static_cast<Seen*>(u)->frequencies.push_back(f); }

// SetUp brings up the simulated tracker alone, and each test calls start() itself. That leaves
// room to set a refusal before the module connects, which CachedGetsNeedTheStatusToListTheValue
// depends on.
class Properties : public PlatmodTest {
 protected:
  void SetUp() override { start_sim(); }
  // The assertion returns from this helper and not from the test, so a test carries on after a
  // failed start with the failure recorded.
  void start() { ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start()); }
  // other_ stands for a second subscriber, so anything delivered to it shows that a refused
  // subscription took effect.
  Seen seen_, other_;
};

TEST_F(Properties, NewSubscribersHearTheCachedValueWhereTheStatusListedIt) {
  start();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_device_paused_subscribe(module_, 0, on_u32, &seen_));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_calibration_id_subscribe(module_, 0, on_u32, &seen_));
  // Subscribing succeeds and delivers 0 even though the status did not list this property, while a
  // get of the same property answers not supported. The three subscriptions append to one list, so
  // the expected values follow the order of the calls.
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_exclusive_mode_subscribe(module_, 0, on_u32, &seen_));
  // Paused listed as false, calibration id as 0x1F, exclusive mode not at all.
  EXPECT_EQ((std::vector<uint32_t>{0, 31, 0}), seen_.values);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_display_area_subscribe(module_, 0, on_area, &seen_));
  ASSERT_EQ(1u, seen_.areas.size());
  EXPECT_FLOAT_EQ(-0.25f, seen_.areas[0].top_left_xyz[0]);  // the display area read at connection
  EXPECT_FLOAT_EQ(0.1f, seen_.areas[0].bottom_left_xyz[2]);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_track_box_subscribe(module_, 0, on_box, &seen_));
  // The at() call throws if the subscription delivered nothing, which fails the test instead of
  // reading past the end of an empty vector.
  EXPECT_EQ(0.0f, seen_.boxes.at(0).back_lower_right_xyz[2]);
  // A property holds one subscriber, and different user data does not make room for another.
  EXPECT_EQ(PLATMOD_ERROR_ALREADY_SUBSCRIBED, platmod_property_track_box_subscribe(module_, 0, on_box, &other_));
  // The missing callback is answered before the existing subscription is considered, otherwise
  // this would be already subscribed too.
  EXPECT_EQ(PLATMOD_ERROR_INVALID_PARAMETER, platmod_property_track_box_subscribe(module_, 0, nullptr, &other_));

  // Drops the three first values, so that the wait below counts new notifications alone.
  seen_.values.clear();
  sim_->notify_u32(3110, 1);
  sim_->notify_u32(3110, 0);
  // Notifications reach the callbacks through processing, so the test keeps processing until both
  // are in. A change to 1 followed at once by 0 must arrive as two values in that order, not
  // merged into the last state.
  ASSERT_TRUE(process_until([&] { return seen_.values.size() >= 2; }));
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), seen_.values);
  EXPECT_EQ(PLATMOD_ERROR_ALREADY_SUBSCRIBED, platmod_property_device_paused_subscribe(module_, 0, on_u32, &other_));
  EXPECT_TRUE(other_.values.empty());
}

// Property values and general notifications land in separate lists of the same Seen, so one event
// can be checked on both routes.
TEST_F(Properties, OnePowerSaveChangeGivesOneNotification) {
  start();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_power_save_active_subscribe(module_, 0, on_u32, &seen_));
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_notifications_subscribe(module_, on_notification, &seen_));
  EXPECT_EQ(OVREN_ERROR_ALREADY_SUBSCRIBED, platmod_qlp_notifications_subscribe(module_, on_notification, &seen_));
  sim_->notify(3020);
  ASSERT_TRUE(process_until([&] { return !seen_.notifications.empty(); }));
  // Further processing gives a duplicate notification the chance to appear before the count is
  // checked.
  for (int i = 0; i < 3; ++i) platmod_process(module_, 0);
  ASSERT_EQ(1u, seen_.notifications.size());
  EXPECT_EQ(OVREN_NOTIFICATION_TYPE_POWER_SAVE, seen_.notifications[0].type);
  EXPECT_EQ(OVREN_NOTIFICATION_VALUE_TYPE_STATE, seen_.notifications[0].value_type);
  EXPECT_EQ(1u, seen_.notifications[0].value.uint_value);
  EXPECT_EQ((std::vector<uint32_t>{0}), seen_.values);  // the property subscriber keeps its first value
  uint32_t value = 0;
  // The cached value has moved to 1 although the property subscriber was not told, so a reader and
  // a subscriber can hold different values here.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_power_save_active_get(module_, 0, &value));
  EXPECT_EQ(1u, value);
  EXPECT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_notifications_unsubscribe(module_));
  EXPECT_EQ(OVREN_ERROR_NOT_SUBSCRIBED, platmod_qlp_notifications_unsubscribe(module_));
}

TEST_F(Properties, CachedGetsNeedTheStatusToListTheValue) {
  // The refusal has to be in place before start(), because the status is read while connecting.
  // The start still succeeds without it.
  sim_->refuse(1490, sim::kErrorNotSupported);
  start();
  uint32_t value = 7;
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_device_paused_get(module_, 0, &value));
  // The preset 7 shows that a refused get leaves the caller's variable alone.
  EXPECT_EQ(7u, value);
  // Without a status the record keeps only calibration active subscribable.
  const platmod_device_list_changed_data_t& r = *report_.record;
  EXPECT_FALSE(has_id(r.readable_properties, PLATMOD_PROPERTY_DEVICE_PAUSED));
  EXPECT_FALSE(has_id(r.readable_properties, PLATMOD_PROPERTY_FAULTS));
  EXPECT_TRUE(has_id(r.subscribable_properties, PLATMOD_PROPERTY_CALIBRATION_ACTIVE));
  // Being subscribable does not imply being readable: calibration active is listed for the first
  // and not for the second.
  EXPECT_FALSE(has_id(r.readable_properties, PLATMOD_PROPERTY_CALIBRATION_ACTIVE));
  // This refusal is logged under the function's name, unlike those of the slots in
  // UnservedSlotsAnswerNotSupportedQuietly.
  EXPECT_TRUE(owner_.logged("platmod_property_device_paused_get"));
}

TEST_F(Properties, AnUnlistedValueIsNotServed) {
  start();
  uint32_t value = 0;
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_exclusive_mode_get(module_, 0, &value));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_calibration_id_get(module_, 0, &value));
  EXPECT_EQ(31u, value);
  // A remote-wake set reaches the tracker but not the cache.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_remote_wake_active_set(module_, 0, 1));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_remote_wake_active_get(module_, 0, &value));
  // The variable still held 31 from the calibration id, so the 0 was really written by this get.
  // It shows that the get answers from the cache, not from the value just set.
  EXPECT_EQ(0u, value);
}

TEST_F(Properties, FaultsWithoutTerminatorAreCutTo511) {
  start();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_faults_subscribe(module_, 0, on_text, &seen_));
  ASSERT_EQ((std::vector<std::string>{""}), seen_.texts);
  tracker_notification_t n;
  // Filling the whole structure leaves the text with no terminator anywhere. The type and value
  // kind are set afterwards because the fill overwrites them as well.
  memset(&n, 'f', sizeof n);
  n.type = TRACKER_NOTIFICATION_FAULTS_CHANGED;
  n.value_kind = TRACKER_NOTIFICATION_VALUE_TEXT;
  // Handing the notification to the module's receiver directly bypasses the simulator, which
  // allows a malformed text to be tested. The subscriber hears of it in the platmod_process call
  // that follows.
  receive_notification_tracker(module_, &n);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  // Two texts are expected, the empty one from subscribing and the cut one. The check is fatal
  // because the next line indexes the second.
  ASSERT_EQ(2u, seen_.texts.size());
  EXPECT_EQ(std::string(511, 'f'), seen_.texts[1]);
  char text[PLATMOD_STATUS_TEXT_SIZE];
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_faults_get(module_, 0, text));
  // The cache holds the same cut text as the subscriber received, 511 characters plus a
  // terminator.
  EXPECT_EQ(std::string(511, 'f'), text);
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_warnings_get(module_, 0, text));
}

TEST_F(Properties, OutputFrequencyPairsAndSubscriber) {
  start();
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR,
            platmod_property_advanced_gaze_output_frequency_enumerate(module_, 0, on_frequency, &seen_));
  EXPECT_EQ((std::vector<float>{120.0f, 60.0f}), seen_.frequencies);
  EXPECT_EQ(PLATMOD_ERROR_INVALID_PARAMETER, platmod_property_advanced_gaze_output_frequency_set(module_, 0, 90.0f));
  // A frequency that is not one of the enumerated ones is refused, as 90 is, but the fraction does
  // not count: 60.9 is accepted as 60 and reads back as 60.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_advanced_gaze_output_frequency_set(module_, 0, 60.9f));
  float value = 0;
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_advanced_gaze_output_frequency_get(module_, 0, &value));
  EXPECT_FLOAT_EQ(60.0f, value);
  // Set and get work with float, while the subscriber receives whole numbers through a uint32_t
  // callback.
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR,
            platmod_property_advanced_gaze_output_frequency_subscribe(module_, 0, on_u32, &seen_));
  EXPECT_EQ((std::vector<uint32_t>{60}), seen_.values);
  tracker_notification_t n;
  memset(&n, 0, sizeof n);
  n.type = TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED;
  n.value.number = 119.9f;
  receive_notification_tracker(module_, &n);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  // The fraction is dropped and not rounded, so 119.9 arrives as 119. The leading 60 is the cached
  // value given on subscribing.
  EXPECT_EQ((std::vector<uint32_t>{60, 119}), seen_.values);
}

TEST_F(Properties, EnabledEyeCodes) {
  start();
  // Starting from 9, which is none of the codes used here, makes sure the value checked below came
  // from the get.
  uint32_t eye = 9;
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_enabled_eye_get(module_, 0, &eye));
  EXPECT_EQ(2u, eye);  // tracker code 3, both eyes
  // The request count is taken before an invalid set. Code 3 is valid for the tracker but not for
  // the module, and the unchanged count shows that the module refuses it without sending a
  // request.
  const uint32_t sets = sim_->request_count(3160);
  EXPECT_EQ(PLATMOD_ERROR_INTERNAL, platmod_property_enabled_eye_set(module_, 0, 3));
  EXPECT_EQ(sets, sim_->request_count(3160));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_enabled_eye_set(module_, 0, 0));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_enabled_eye_get(module_, 0, &eye));
  EXPECT_EQ(0u, eye);
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUBSCRIBED, platmod_property_enabled_eye_unsubscribe(module_, 0));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_enabled_eye_subscribe(module_, 0, on_u32, &seen_));
  // The first value delivered is the 0 set above, so the subscriber starts from the current
  // setting and not from the one read at connection.
  EXPECT_EQ((std::vector<uint32_t>{0}), seen_.values);
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_enabled_eye_unsubscribe(module_, 0));
  // Unsubscribing the display area without a subscriber succeeds, whereas enabled eye answers not
  // subscribed in the same situation. Callers cannot expect one rule for all properties.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_display_area_unsubscribe(module_, 0));
}

TEST_F(Properties, DeviceNameIsCutTo63Characters) {
  start();
  const std::string name(100, 'n');
  // A name that is too long is accepted and shortened, not rejected, so a caller learns of the cut
  // by reading the name back.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_device_name_set(module_, 0, name.c_str()));
  char got[PLATMOD_DEVICE_NAME_SIZE];
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_device_name_get(module_, 0, got));
  EXPECT_EQ(std::string(63, 'n'), got);
}

TEST_F(Properties, TrackerRefusalsFollowEachFunctionsMap) {
  start();
  platmod_track_box_t box;
  // A refusal stays in force for its request number until another replaces it, and a refusal of 0
  // lifts it, as the successful get further down shows.
  sim_->refuse(1400, sim::kErrorBadState);
  EXPECT_EQ(PLATMOD_ERROR_INTERNAL, platmod_property_track_box_get(module_, 0, &box));
  sim_->refuse(1400, sim::kErrorInvalidParameter);
  EXPECT_EQ(PLATMOD_ERROR_INVALID_PARAMETER, platmod_property_track_box_get(module_, 0, &box));
  sim_->refuse(1400, 0);
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_track_box_get(module_, 0, &box));
  EXPECT_FLOAT_EQ(-150.0f, box.front_upper_right_xyz[0]);  // the tracker's order, unchanged
  EXPECT_FLOAT_EQ(150.0f, box.front_upper_left_xyz[0]);

  platmod_display_area_t area;
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_display_area_get(module_, 0, &area));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_calibration_start(module_, 0));
  // No refusal is set up for this one. The running calibration itself makes the set fail, and the
  // same call with the same area succeeds once the calibration has stopped.
  EXPECT_EQ(PLATMOD_ERROR_CALIBRATION_IN_PROGRESS, platmod_property_display_area_set(module_, 0, &area));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_calibration_stop(module_, 0));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_display_area_set(module_, 0, &area));

  sim_->refuse(1480, sim::kErrorInvalidParameter);
  platmod_lens_configuration_t lens;
  // The same invalid parameter refusal that the track box get passed on becomes internal for the
  // lens configuration.
  EXPECT_EQ(PLATMOD_ERROR_INTERNAL, platmod_property_lens_configuration_get(module_, 0, &lens));
  sim_->refuse(1710, sim::kErrorOperationFailed);
  EXPECT_EQ(PLATMOD_ERROR_OPERATION_FAILED, platmod_property_device_name_set(module_, 0, "x"));
}

TEST_F(Properties, UnservedSlotsAnswerNotSupportedQuietly) {
  start();
  // The line count is taken after start(), so that whatever connecting logs is not held against
  // the calls below.
  size_t lines = owner_.line_count();
  uint32_t value = 0;
  char text[256];
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_face_id_state_get(module_, 0, &value));
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_face_id_parameters_set(module_, 0, 1));
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_display_id_get(module_, 0, text));
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_display_id_set(module_, 0, "x"));
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_presence_subscribe(
                                             module_, 0, [](const platmod_presence_t*, void*) {}, nullptr));
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_ambient_light_level_subscribe(
                                             module_, 0, [](const platmod_ambient_light_level_t*, void*) {}, nullptr));
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_face_id_state_subscribe(
                                             module_, 0, [](uint32_t, const uint32_t*, void*) {}, nullptr));
  EXPECT_EQ(lines, owner_.line_count());
  platmod_hardware_configuration_t* hardware = nullptr;
  // This call comes after the line count check because, unlike the ones above, it writes to the
  // log. Its null output pointer still gets not supported and not invalid parameter.
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_property_hardware_configuration_get(module_, 0, hardware));
  EXPECT_TRUE(owner_.logged("platmod_property_hardware_configuration_get"));
}

// An empty subclass gives the command tests their own suite name while they keep the same fixture
// and its start() helper.
class Commands : public Properties {};

TEST_F(Commands, CalibrationStatesMapToTheirErrors) {
  start();
  uint32_t active = 9;
  EXPECT_EQ(PLATMOD_ERROR_CALIBRATION_NOT_STARTED, platmod_command_calibration_stop(module_, 0));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_calibration_start(module_, 0));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_calibration_active_get(module_, 0, &active));
  EXPECT_EQ(1u, active);
  EXPECT_EQ(PLATMOD_ERROR_CALIBRATION_IN_PROGRESS, platmod_command_calibration_start(module_, 0));
  // The refused second start must not clear the active state of the calibration that is already
  // running.
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_calibration_active_get(module_, 0, &active));
  EXPECT_EQ(1u, active);
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_calibration_collect_data_2d(module_, 0, 0.5f, 0.5f));
  uint32_t collected = 9;
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR,
            platmod_command_calibration_collect_data_per_eye_2d(module_, 0, 0.5f, 0.5f, 2, &collected));
  EXPECT_EQ(2u, collected);  // tracker code 3 sent and answered
  // As with enabled eye, the module's codes end at 2 for both eyes, and 3 answers internal.
  EXPECT_EQ(PLATMOD_ERROR_INTERNAL,
            platmod_command_calibration_collect_data_per_eye_2d(module_, 0, 0.5f, 0.5f, 3, &collected));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_calibration_stop(module_, 0));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_calibration_active_get(module_, 0, &active));
  EXPECT_EQ(0u, active);
  sim_->refuse(1030, sim::kErrorBadState);
  EXPECT_EQ(PLATMOD_ERROR_CALIBRATION_NOT_STARTED, platmod_command_calibration_collect_data_2d(module_, 0, 0, 0));
  // The same bad state refusal reads as not started for collecting a point and as in progress for
  // applying a calibration, because each command maps it on its own.
  sim_->refuse(1110, sim::kErrorBadState);
  const uint8_t block[4] = {1, 2, 3, 4};
  EXPECT_EQ(PLATMOD_ERROR_CALIBRATION_IN_PROGRESS, platmod_command_calibration_apply(module_, 0, block, 4));
  sim_->refuse(1110, sim::kErrorInvalidParameter);
  // Apply turns the tracker's invalid parameter into operation failed. Its own invalid parameter
  // answer appears below for an empty block, and the unchanged request count shows that this check
  // happens before the tracker is asked.
  EXPECT_EQ(PLATMOD_ERROR_OPERATION_FAILED, platmod_command_calibration_apply(module_, 0, block, 4));
  const uint32_t applies = sim_->request_count(1110);
  EXPECT_EQ(PLATMOD_ERROR_INVALID_PARAMETER, platmod_command_calibration_apply(module_, 0, block, 0));
  EXPECT_EQ(applies, sim_->request_count(1110));
}

TEST_F(Commands, RetrieveApplyCustomAndTimestamp) {
  start();
  const uint8_t block[3] = {7, 8, 9};
  // The block applied here is what the simulator later gives back, so the retrieve below checks
  // the bytes both ways.
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_calibration_apply(module_, 0, block, 3));
  std::vector<std::vector<uint8_t>> got;
  // The data is copied inside the callback, so the checks do not depend on the buffer outliving
  // the call. Without captures the lambda converts to the plain function pointer the commands
  // take, and the list travels through the user pointer.
  auto receiver = [](const void* data, uint64_t size, void* user) {
    auto* out = static_cast<std::vector<std::vector<uint8_t>>*>(user);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->emplace_back(bytes, bytes + size);
  };
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_calibration_retrieve(module_, 0, receiver, &got));
  // The receiver has run by the time retrieve returns, with no processing in between, and got the
  // whole block in a single call.
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((std::vector<uint8_t>{7, 8, 9}), got[0]);
  EXPECT_EQ(PLATMOD_ERROR_INVALID_PARAMETER, platmod_command_calibration_retrieve(module_, 0, nullptr, nullptr));
  const uint8_t command[2] = {0x42, 0x43};
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_custom_command(module_, 0, 0, command, 2, receiver, &got));
  // The simulator answers a custom command with the bytes it was sent, so the reply can be
  // compared with the command.
  EXPECT_EQ((std::vector<uint8_t>{0x42, 0x43}), got.back());
  const uint32_t customs = sim_->request_count(5000);
  // A third argument of 1 instead of 0 is refused by the module itself, as the unchanged request
  // count confirms.
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_command_custom_command(module_, 0, 1, command, 2, receiver, &got));
  EXPECT_EQ(customs, sim_->request_count(5000));
  uint64_t device_time = 0;
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_timestamp_get(module_, 0, &device_time));
  EXPECT_GT(device_time, 5000000000ull);  // the simulated device clock runs ahead
}

TEST_F(Commands, QuietAndUnservedCommands) {
  start();
  size_t lines = owner_.line_count();
  sim_->refuse(3360, sim::kErrorBadState);
  EXPECT_EQ(PLATMOD_ERROR_OPERATION_FAILED, platmod_command_force_frame_sequence(module_, 0, 1, 2));
  EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_command_set_algo_box_mode(module_, 0, 3));
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_command_face_id_enroll_clear(module_, 0, nullptr));
  // The preset 77 must survive, since an unserved command does not write to its output.
  uint32_t result = 77;
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_command_face_id_enroll(module_, 0, nullptr, &result));
  EXPECT_EQ(77u, result);
  // The tracker client reports the refusal itself; the module adds nothing.
  EXPECT_FALSE(owner_.logged("platmod_command_force_frame_sequence"));
  EXPECT_FALSE(owner_.logged("platmod_command_face_id"));
  // One line is allowed for the refused frame sequence command. The other calls since the count
  // was taken must add nothing.
  EXPECT_LE(owner_.line_count(), lines + 1);
  // This unserved command does log its name, so it is called after the line count has been
  // checked.
  EXPECT_EQ(PLATMOD_ERROR_NOT_SUPPORTED, platmod_command_log_files_retrieve(module_, 0, nullptr, nullptr));
  EXPECT_TRUE(owner_.logged("platmod_command_log_files_retrieve"));
}

}  // namespace
