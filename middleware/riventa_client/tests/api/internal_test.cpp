/*
 * Exercises custom streams, property access, commands and capability queries on a device connected
 * to a fake runtime, and the converters that copy runtime records into the API's structs. A
 * fixture test declares in answer_ what the device offers, calls connect(), then makes the public
 * calls and compares their results with the requests the runtime recorded, the values it stores,
 * the device's own tables or the log. Declarations come before connect(), while property values
 * and planned errors are set after it. The converter test needs no device and hands its records
 * straight to the receivers.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "api/api_receivers.h"
#include "call_table.h"
#include "ovren/ovren_calibration.h"
#include "ovren/ovren_internal.h"
#include "runtime_fixture.h"

namespace {

using api_test::add_to;
using api_test::RuntimeFixture;

class InternalTest : public RuntimeFixture {
 protected:
  // Declares the command as supported and stores the response the runtime gives to it. Both halves
  // are needed for a test that expects a particular answer, and the tests do this before
  // connect().
  void answer_command(uint32_t command, const hxp_command_response_union_t& response) {
    add_to(answer_.supported_commands, command);
    runtime_->set_command_response(command, response);
  }
  // The memset clears every byte of the union, so a test can fill whichever member it needs and
  // the rest of the response reads as zero counts and null pointers.
  static hxp_command_response_union_t empty() {
    hxp_command_response_union_t response;
    memset(&response, 0, sizeof response);
    return response;
  }
};

TEST_F(InternalTest, CustomStreamTable) {
  add_to(answer_.supported_streams, HXP_STREAM_ENUM_CUSTOM);
  connect();
  auto noop = NOOP(ovren_custom_stream_callback_t);
  // Ids 0 to 255 fill the table completely, which the two refusals below depend on.
  for (uint32_t id = 0; id < 256; ++id) {
    ASSERT_EQ(ovren_custom_stream_subscribe(device_, noop, id, nullptr), OVREN_ERROR_NO_ERROR) << id;
  }
  // Id 1000 is new and finds no room, while id 5 is reported as a duplicate although the table is
  // just as full: the search for an existing id has to come before the capacity check.
  EXPECT_EQ(ovren_custom_stream_subscribe(device_, noop, 1000, nullptr), OVREN_ERROR_TOO_MANY_SUBSCRIBERS);
  EXPECT_EQ(ovren_custom_stream_subscribe(device_, noop, 5, nullptr), OVREN_ERROR_ALREADY_SUBSCRIBED);
  // Still 256 after 258 calls, so neither refused subscription sent a start command to the
  // runtime.
  EXPECT_EQ(commands(HXP_COMMAND_ENUM_CUSTOM_STREAM_START), 256u);

  // The last entry takes the place of a removed one.
  ASSERT_EQ(ovren_custom_stream_unsubscribe(device_, 0), OVREN_ERROR_NO_ERROR);
  // Id 255 sat in the last slot and moves into slot 0, leaving 255 entries without a gap. Entries
  // therefore do not keep their order of subscription, and an index into the table is not stable
  // across an unsubscribe.
  EXPECT_EQ(device_->callbacks.custom_stream_count, 255);
  EXPECT_EQ(device_->callbacks.custom_streams[0].custom_stream_id, 255u);
  // The id is gone after the first removal, and the stop count of 1 shows that the repeated call
  // sends nothing.
  EXPECT_EQ(ovren_custom_stream_unsubscribe(device_, 0), OVREN_ERROR_NOT_SUBSCRIBED);
  EXPECT_EQ(commands(HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP), 1u);
}

TEST_F(InternalTest, ACustomStreamSubscribedWhileUnreachableIsKept) {
  add_to(answer_.supported_streams, HXP_STREAM_ENUM_CUSTOM);
  connect();
  // A failed connection is treated differently from a refusal. The start command cannot reach the
  // device, yet the call succeeds and the entry stays in the table.
  fake_runtime::AnswerPlan unreachable;
  unreachable.error = HXP_ERROR_ENUM_CONNECTION_FAILED;
  runtime_->plan_command_answer(unreachable);
  EXPECT_EQ(ovren_custom_stream_subscribe(device_, NOOP(ovren_custom_stream_callback_t), 9, nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(device_->callbacks.custom_stream_count, 1);
  // Here the runtime did answer and said no, so the error goes back to the caller and id 10 must
  // not stay in the table. The count remains 1, for id 9 alone.
  fake_runtime::AnswerPlan refused;
  refused.error = HXP_ERROR_ENUM_OPERATION_FAILED;
  runtime_->plan_command_answer(refused);
  EXPECT_EQ(ovren_custom_stream_subscribe(device_, NOOP(ovren_custom_stream_callback_t), 10, nullptr),
            OVREN_ERROR_OPERATION_FAILED);
  EXPECT_EQ(device_->callbacks.custom_stream_count, 1);
}

// No property is declared readable here, so the call has to supply its own box and still report
// success.
TEST_F(InternalTest, TrackBoxDefaultsWhenTheDeviceHasNone) {
  connect();
  ovren_track_box_t box;
  ASSERT_EQ(ovren_get_combined_gaze_hid_track_box(device_, &box), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(box.corners[0].x, 150.0f);
  EXPECT_EQ(box.corners[6].x, -275.0f);
  EXPECT_EQ(box.corners[6].y, -200.0f);
  EXPECT_EQ(box.corners[7].z, 900.0f);
  // Falling back to the defaults is not a failure and must not be logged as one.
  EXPECT_EQ(log_.count("ovren_get_combined_gaze_hid_track_box"), 0u);
}

TEST_F(InternalTest, PropertyReadsMapTheirValues) {
  // These lists have to be complete before connect(). The face id parameters appear in both
  // because the test writes them and then reads them back.
  for (uint32_t p : {HXP_PROPERTY_ENUM_FACE_ID_STATE, HXP_PROPERTY_ENUM_FIELD_OF_USE, HXP_PROPERTY_ENUM_FAULTS,
                     HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS, HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE}) {
    add_to(answer_.readable_properties, p);
  }
  for (uint32_t p : {HXP_PROPERTY_ENUM_DEVICE_PAUSED, HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE,
                     HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS}) {
    add_to(answer_.writable_properties, p);
  }
  connect();
  struct {
    uint32_t hxp;
    int32_t state;
  } states[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 0}};
  for (const auto& s : states) {
    hxp_property_union_t value{};
    // The second number, 99, is not translated and has to arrive unchanged beside each mapped
    // state.
    value.face_id_state = {s.hxp, 99};
    runtime_->set_property(HXP_PROPERTY_ENUM_FACE_ID_STATE, value);
    ovren_face_id_state_t state{};
    ASSERT_EQ(ovren_get_face_id_state(device_, &state), OVREN_ERROR_NO_ERROR);
    EXPECT_EQ(state.state, s.state) << s.hxp;
    EXPECT_EQ(state.value, 99u);
  }
  for (uint32_t hxp : {0u, 1u, 2u}) {
    hxp_property_union_t value{};
    value.field_of_use = hxp;
    runtime_->set_property(HXP_PROPERTY_ENUM_FIELD_OF_USE, value);
    // Starting from -1 makes an output that was never written fail the comparison.
    int32_t field = -1;
    ASSERT_EQ(ovren_get_field_of_use(device_, &field), OVREN_ERROR_NO_ERROR);
    // Runtime values 0 and 1 both read as 1, and only 2 is reported as 2.
    EXPECT_EQ(field, hxp == 2 ? 2 : 1);
  }
  hxp_property_union_t faults{};
  // The fill stops one byte short of the array's end to leave room for the terminator. The longest
  // text therefore has 511 characters, and all of them must arrive.
  memset(faults.faults, 'f', sizeof faults.faults - 1);
  runtime_->set_property(HXP_PROPERTY_ENUM_FAULTS, faults);
  char text[OVREN_STATE_TEXT_SIZE];
  ASSERT_EQ(ovren_get_faults(device_, text), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(strlen(text), 511u);

  // A round trip through the runtime's stored property: the value written by the setter is what
  // the getter then returns.
  const uint32_t parameters = 0xABCD;
  ASSERT_EQ(ovren_set_face_id_parameters(device_, &parameters), OVREN_ERROR_NO_ERROR);
  uint32_t back = 0;
  ASSERT_EQ(ovren_get_face_id_parameters(device_, &back), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(back, parameters);

  hxp_property_union_t box{};
  // Only the last of the eight corners is set, so a copy that stops early would miss the 3
  // expected below. Compare the defaults test above, where the same call has no property to read.
  box.track_box_combined_gaze.points[7] = {1, 2, 3};
  runtime_->set_property(HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, box);
  ovren_track_box_t read;
  ASSERT_EQ(ovren_get_combined_gaze_hid_track_box(device_, &read), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(read.corners[7].z, 3.0f);

  struct {
    ovren_error_t (*call)(ovren_device_t*);
    uint32_t property;
    // The calls come in pairs that write true and then false to the same property. Because of that
    // order, the second call of a pair must really change the stored value to pass.
    bool value;
  } flags[] = {{ovren_pause_device, HXP_PROPERTY_ENUM_DEVICE_PAUSED, true},
               {ovren_resume_device, HXP_PROPERTY_ENUM_DEVICE_PAUSED, false},
               {ovren_power_save_activate, HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, true},
               {ovren_power_save_deactivate, HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, false},
               {ovren_remote_wake_activate, HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, true},
               {ovren_remote_wake_deactivate, HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, false}};
  for (const auto& f : flags) {
    ASSERT_EQ(f.call(device_), OVREN_ERROR_NO_ERROR);
    hxp_property_union_t stored{};
    ASSERT_TRUE(runtime_->property(f.property, &stored));
    EXPECT_EQ(stored.device_paused, f.value) << f.property;
  }
}

TEST_F(InternalTest, CommandsAndTheirReceivers) {
  static const uint8_t kImage[] = {9, 8, 7};
  static const uint8_t kLog[] = {1, 2};
  // The responses are prepared in full before connect(), since answer_command also declares each
  // command as supported.
  hxp_command_response_union_t images = empty();
  images.diagnostic_images.count = 2;
  images.diagnostic_images.images[0] = {{kImage, sizeof kImage}, "first"};
  // The second image points at the same bytes but claims a length of 1, so the sizes 3 and 1 show
  // that each image keeps its own length.
  images.diagnostic_images.images[1] = {{kImage, 1}, "second"};
  answer_command(HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE, images);
  hxp_command_response_union_t logs = empty();
  logs.logs.count = 2;
  snprintf(logs.logs.logs[0].name, HXP_TEXT_SIZE, "%s", "a.log");
  logs.logs.logs[0].data = {kLog, sizeof kLog};
  snprintf(logs.logs.logs[1].name, HXP_TEXT_SIZE, "%s", "b.log");
  answer_command(HXP_COMMAND_ENUM_LOGS_RETRIEVE, logs);
  hxp_command_response_union_t enrolled = empty();
  enrolled.face_id_result = 0;
  answer_command(HXP_COMMAND_ENUM_FACE_ID_ENROLL, enrolled);
  answer_command(HXP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR, empty());
  answer_command(HXP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE, empty());
  answer_command(HXP_COMMAND_ENUM_SET_ALGO_BOX_MODE, empty());
  connect();

  struct Images {
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
  } got_images;
  // The lambda captures nothing, so it can be passed as a plain function pointer, and the results
  // travel through the user pointer. It is handed the whole list with a count and copies names and
  // sizes out while it runs.
  ASSERT_EQ(ovren_diagnostic_images_retrieve(
                device_,
                [](uint32_t count, const ovren_diagnostic_image_t* list, void* self) {
                  for (uint32_t i = 0; i < count; ++i) {
                    static_cast<Images*>(self)->names.push_back(list[i].name);
                    static_cast<Images*>(self)->sizes.push_back(list[i].size);
                  }
                },
                &got_images),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(got_images.names, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(got_images.sizes, (std::vector<uint64_t>{3, 1}));

  std::vector<std::string> files;
  // Unlike the image receiver, this one gets a single file per call, so two logs mean two calls,
  // in the order of the response.
  ASSERT_EQ(ovren_logs_retrieve(
                device_,
                [](const ovren_log_file_t* file, void* self) {
                  static_cast<std::vector<std::string>*>(self)->push_back(file->name);
                },
                &files),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(files, (std::vector<std::string>{"a.log", "b.log"}));

  const uint32_t parameter = 3;
  uint32_t result = 0;
  ASSERT_EQ(ovren_face_id_enroll(device_, &parameter, &result), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(result, 4u) << "an enrolment value of 0 is result 4";
  ASSERT_EQ(ovren_face_id_enroll_clear(device_, &parameter), OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(ovren_force_frame_sequence(device_, 11, 22), OVREN_ERROR_NO_ERROR);
  // The call's own result does not show what was sent, so the recorded request is inspected:
  // exactly one, with 11 and 22 in the order of the arguments.
  auto sequence = requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE);
  ASSERT_EQ(sequence.size(), 1u);
  EXPECT_EQ(sequence[0].operation_union.command_request.command_union.frame_sequence[0], 11u);
  EXPECT_EQ(sequence[0].operation_union.command_request.command_union.frame_sequence[1], 22u);
  ASSERT_EQ(ovren_set_algo_box_mode(device_, 5), OVREN_ERROR_NO_ERROR);

  std::vector<uint8_t> reply;
  const uint8_t request[] = {1, 2, 3};
  ASSERT_EQ(ovren_send_custom_command(
                device_, 77, request, sizeof request,
                [](const void* data, size_t size, void* self) {
                  const uint8_t* p = static_cast<const uint8_t*>(data);
                  static_cast<std::vector<uint8_t>*>(self)->assign(p, p + size);
                },
                &reply),
            OVREN_ERROR_NO_ERROR);
  // The stand-in answers a custom command with its own request.
  EXPECT_EQ(reply, (std::vector<uint8_t>{1, 2, 3}));
  // The echoed reply only proves the payload; the command number 77 has to be looked up in the
  // request.
  auto sent = requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_CUSTOM_COMMAND);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].operation_union.command_request.command_union.custom_command.value, 77u);
}

TEST_F(InternalTest, InternalCapabilitiesAndUnsupportedSetters) {
  add_to(answer_.supported_commands, HXP_COMMAND_ENUM_LOGS_RETRIEVE);
  add_to(answer_.notifiable_properties, HXP_PROPERTY_ENUM_FAULTS);
  add_to(answer_.writable_properties, HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE);
  connect();
  struct {
    int32_t id;
    int32_t expected;
  } cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}, {7, 1}, {8, 0}, {9, 0}, {10, 0}, {42, 0}};
  for (const auto& c : cases) {
    int32_t supported = -1;
    EXPECT_EQ(ovren_internal_capability_supported(device_, c.id, &supported), OVREN_ERROR_NO_ERROR) << c.id;
    EXPECT_EQ(supported, c.expected) << c.id;
  }
  int32_t supported = -1;
  EXPECT_EQ(ovren_internal_capability_supported(device_, 0, &supported), OVREN_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ovren_internal_stream_supported(device_, OVREN_INTERNAL_STREAM_CUSTOM, &supported), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(supported, 0);
  // Clears entries left by the queries above, so the counts of 1 belong to the two setters alone.
  log_.clear();
  EXPECT_EQ(ovren_set_fw_upgrade_allowed(device_, 0), OVREN_ERROR_NOT_SUPPORTED);
  ovren_display_info_t info{};
  EXPECT_EQ(ovren_set_display_info(device_, &info), OVREN_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(log_.count("ovren_set_fw_upgrade_allowed"), 1u);
  EXPECT_EQ(log_.count("ovren_set_display_info"), 1u);
}

TEST_F(InternalTest, InternalStreamSubscriptions) {
  add_to(answer_.supported_streams, HXP_STREAM_ENUM_MULTIPLE_FACES);
  add_to(answer_.supported_streams, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE);
  // Presence is subscribed through a notifiable property, not through a stream like the two above
  // it.
  add_to(answer_.notifiable_properties, HXP_PROPERTY_ENUM_PRESENCE);
  connect();
  ASSERT_EQ(ovren_multiple_faces_subscribe(device_, NOOP(ovren_multiple_faces_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(ovren_diagnostics_image_subscribe(device_, NOOP(ovren_diagnostics_image_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_TRUE(runtime_->started_streams().count(HXP_STREAM_ENUM_MULTIPLE_FACES));
  EXPECT_TRUE(runtime_->started_streams().count(HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE));
  // This stream was not declared in answer_, so the subscription is refused.
  EXPECT_EQ(ovren_image_collection_subscribe(device_, NOOP(ovren_image_collection_callback_t), nullptr),
            OVREN_ERROR_NOT_SUPPORTED);
  ASSERT_EQ(ovren_presence_subscribe(device_, NOOP(ovren_presence_callback_t), nullptr), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_presence_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_multiple_faces_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
}

// Records reach these converters in place on the embedded road, with the
// runtime's own counts: the counts handed out are the counts copied.
TEST(Receivers, CountsAreClampedToWhatWasCopied) {
  auto value = std::make_unique<hxp_property_union_t>();
  memset(value.get(), 0, sizeof *value);
  hxp_hardware_configuration_t& hw = value->hardware_configuration;
  // The claimed counts exceed what the output holds: 9 entries for 4 units, 1000 points for 40,
  // and 70 list values for 64 coefficients. Copying by the claimed count would run past the
  // arrays.
  hw.entry_count = 9;
  hw.point_count = 1000;
  hw.kind = 3;
  for (auto& e : hw.entries) e.list_count = 70;
  // Values go into the last usable slots, entry 3, list index 63 and point 39, so a limit that is
  // one too low shows up as well as one that is too high.
  hw.entries[3].values_1[0] = 33;
  hw.entries[3].list[63] = 6.5;
  hw.points[39] = {1, 2, 3};
  auto configuration = std::make_unique<ovren_hardware_configuration_t>();
  memset(configuration.get(), 0, sizeof *configuration);
  hardware_configuration_receiver(value.get(), configuration.get());
  EXPECT_EQ(configuration->unit_count, 4u);
  EXPECT_EQ(configuration->units[0].coefficient_count, 64u);
  EXPECT_EQ(configuration->units[3].id, 33u);
  EXPECT_EQ(configuration->units[3].coefficients[63], 6.5);
  EXPECT_EQ(configuration->point_count, 40u);
  EXPECT_EQ(configuration->points[39][2], 3.0);
  EXPECT_EQ(configuration->kind, 2);

  // Negative counts must become 0. Converted to unsigned without a check, -1 would turn into a
  // huge count. The same output struct is reused, which is why kind still holds the 2 from the
  // first call.
  hw.entry_count = -1;
  hw.point_count = -5;
  hw.kind = 9;
  hardware_configuration_receiver(value.get(), configuration.get());
  EXPECT_EQ(configuration->unit_count, 0u);
  EXPECT_EQ(configuration->point_count, 0u);
  EXPECT_EQ(configuration->kind, 2) << "an unknown kind leaves the output as it was";

  memset(value.get(), 0, sizeof *value);
  // The same clamping for calibration points: 100 claimed, 32 copied, with the last one at index
  // 31 checked for its contents.
  value->calibration_stimulus_points.count = 100;
  value->calibration_stimulus_points.points[31].point = {5, 6, 7};
  ovren_calibration_stimulus_points_t points;
  stimulus_points_receiver(value.get(), &points);
  EXPECT_EQ(points.point_count, 32u);
  EXPECT_EQ(points.points[31].point_xyz[2], 7.0f);
}

}  // namespace
