/*
 * Checks how the public calls refuse misuse in three situations: with a null handle, from inside a
 * callback, and with a missing or out-of-range argument. The first two loop over the shared table
 * of device calls and add by hand the functions that take no device. The third has a table of its
 * own, with the bad argument written out in each row. Besides the error value, the tests look at
 * the log lines and, for the last two situations, at whether any request reached the runtime.
 */
#include "call_table.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "ovren/ovren_advanced.h"
#include "ovren/ovren_calibration.h"
#include "ovren/ovren_config.h"
#include "ovren/ovren_internal.h"
#include "ovren/ovren_legacy.h"
#include "ovren/ovren_wearable.h"
#include "runtime_fixture.h"

namespace {

using api_test::DeviceCall;
using api_test::RuntimeFixture;

// Valid data for the calls that want a payload. For ovren_calibration_parse it is a complete
// calibration with a header length of 0 and 0 points, which is why the call inside the callback
// succeeds.
const uint8_t kBlob[8] = {};

// Does nothing with the url. It stands in as a non-null receiver, so that a refusal must come from
// another argument.
void keep_url(const char*, void*) {}

TEST_F(RuntimeFixture, EveryCallWithANullHandleIsRefusedWithoutALine) {
  for (const DeviceCall& entry : api_test::device_calls()) {
    // The other arguments of an entry are valid, so INVALID_PARAMETER can be put down to the null
    // device.
    EXPECT_EQ(entry.call(nullptr), OVREN_ERROR_INVALID_PARAMETER) << entry.name;
  }
  ovren_geometry_mounting_t mounting{};
  ovren_display_area_t area;
  int64_t now;
  EXPECT_EQ(ovren_get_api_version(nullptr), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_api_create(nullptr, nullptr, nullptr), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_api_destroy(nullptr), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_system_clock(nullptr, &now), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_enumerate_local_device_urls(nullptr, keep_url, nullptr), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_enumerate_local_device_urls_ex(nullptr, keep_url, nullptr, 8), OVREN_ERROR_INVALID_PARAMETER);
  ovren_device_t* device = nullptr;
  // The url, the third argument and the output are all acceptable, which leaves the null api as
  // the reason.
  EXPECT_EQ(ovren_device_create(nullptr, "ovren-hxp://Dev1", 1, &device), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_calculate_display_area_basic(nullptr, 1, 1, 0, &mounting, &area), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_calibration_parse(nullptr, kBlob, sizeof kBlob, NOOP(ovren_calibration_point_receiver_t), nullptr),
            OVREN_ERROR_INVALID_PARAMETER);
  // Three ways to have nothing to wait for: a null device within the array, a count of zero, and
  // no array.
  ovren_device_t* none[1] = {nullptr};
  EXPECT_EQ(ovren_wait_for_callbacks(1, none), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_wait_for_callbacks(0, none), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_wait_for_callbacks(1, nullptr), OVREN_ERROR_INVALID_PARAMETER);
  // The captured log belongs to the fixture's api, and none of these calls was given a handle that
  // leads to it.
  EXPECT_EQ(log_.size(), 0u);
}

// Passed as the user pointer of the gaze callback. It brings in the handles that the calls need,
// and ran tells the test's waiting loop that the callback has taken place.
struct InCallback {
  RuntimeFixture* test;
  ovren_device_t* device;
  ovren_api_t* api;
  bool ran = false;
  size_t requests_before = 0;
  size_t requests_after = 0;
};

// Runs every call from inside a gaze-point callback of the same api.
void run_all_inside(const ovren_gaze_point_t*, void* user) {
  auto* state = static_cast<InCallback*>(user);
  if (state->ran) return;
  // Set before the calls are made, so a gaze point delivered by one of them would return at once
  // instead of starting the whole run again.
  state->ran = true;
  ovren_device_t* device = state->device;
  // The table ends with ovren_device_destroy. It must be refused like the rest, because the device
  // is still used below and by the test.
  for (const DeviceCall& entry : api_test::device_calls()) {
    // The one exception in the table: ovren_set_fw_upgrade_allowed answers NOT_SUPPORTED, in a
    // callback too.
    ovren_error_t expected =
        entry.name == "ovren_set_fw_upgrade_allowed" ? OVREN_ERROR_NOT_SUPPORTED : OVREN_ERROR_CALLBACK_IN_PROGRESS;
    EXPECT_EQ(entry.call(device), expected) << entry.name;
  }
  ovren_api_t* api = state->api;
  // Were this to succeed, the api would vanish beneath the callback and the calls that follow.
  EXPECT_EQ(ovren_api_destroy(api), OVREN_ERROR_CALLBACK_IN_PROGRESS);
  ovren_device_t* other = nullptr;
  // The arguments are valid, so the callback rule is what turns this down. The same holds for the
  // enumeration and the wait below.
  EXPECT_EQ(ovren_device_create(api, "ovren-hxp://Dev1", 1, &other), OVREN_ERROR_CALLBACK_IN_PROGRESS);
  EXPECT_EQ(ovren_enumerate_local_device_urls(api, keep_url, nullptr), OVREN_ERROR_CALLBACK_IN_PROGRESS);
  EXPECT_EQ(ovren_wait_for_callbacks(1, &device), OVREN_ERROR_CALLBACK_IN_PROGRESS);
  // These have no in-callback rule.
  ovren_version_t version;
  EXPECT_EQ(ovren_get_api_version(&version), OVREN_ERROR_NO_ERROR);
  int64_t now;
  EXPECT_EQ(ovren_system_clock(api, &now), OVREN_ERROR_NO_ERROR);
  ovren_geometry_mounting_t mounting{};
  ovren_display_area_t area;
  EXPECT_EQ(ovren_calculate_display_area_basic(api, 1, 1, 0, &mounting, &area), OVREN_ERROR_NO_ERROR);
  // A zero header length and a zero count in 8 bytes, so parsing succeeds without calling the
  // receiver.
  EXPECT_EQ(ovren_calibration_parse(api, kBlob, sizeof kBlob, NOOP(ovren_calibration_point_receiver_t), nullptr),
            OVREN_ERROR_NO_ERROR);
}

TEST_F(RuntimeFixture, EveryCallFromInsideACallbackIsRefusedWithItsLine) {
  connect();
  InCallback state{this, device_, api_};
  ASSERT_EQ(ovren_gaze_point_subscribe(device_, run_all_inside, &state), OVREN_ERROR_NO_ERROR);
  // Taken after the subscription, whose own requests would otherwise spoil the comparison. The log
  // is cleared at the same point, so the lines counted later come from the callback.
  size_t before = request_count();
  log_.clear();
  push(api_test::gaze_package(0.25f));
  // The callback runs on this thread's processing, so the test goes on processing until ran is
  // set. After that the counts can be read.
  ASSERT_TRUE(process_until([&] { return state.ran; }));
  EXPECT_EQ(request_count(), before) << "nothing reaches the runtime from inside a callback";
  for (const DeviceCall& entry : api_test::device_calls()) {
    if (entry.name == "ovren_set_fw_upgrade_allowed") {
      // Its refusal has a different error value but still leaves one line.
      EXPECT_EQ(log_.count(entry.name), 1u);
      continue;
    }
    EXPECT_GE(log_.count(entry.name), 1u) << entry.name;
  }
  // The calls made by hand in the callback. The plain url enumeration is listed by its _ex name,
  // since it logs under that one.
  for (const char* name : {"ovren_api_destroy", "ovren_device_create", "ovren_enumerate_local_device_urls_ex",
                           "ovren_wait_for_callbacks"}) {
    EXPECT_EQ(log_.count(name), 1u) << name;
  }
  // These four succeeded inside the callback, so they must have left no line.
  for (const char* name : {"ovren_get_api_version", "ovren_system_clock", "ovren_calculate_display_area_basic",
                           "ovren_calibration_parse"}) {
    EXPECT_EQ(log_.count(name), 0u) << name;
  }
}

// One row of the argument test. The function receives both handles, because some calls take a
// device, others an api, and ovren_api_create neither.
struct Refusal {
  std::string name;
  std::function<ovren_error_t(ovren_device_t*, ovren_api_t*)> call;
  // The test tells zero from nonzero: 0 demands that no line carries the name, and the default of
  // 1 accepts one or more.
  size_t lines = 1;  // lines under the call's own name
};

// Unlike CALL, this does not put the handle in front: the row names d or a itself, so
// REFUSE(ovren_timesync, d, nullptr) calls ovren_timesync(d, nullptr). The casts to void quiet the
// warning about whichever handle the row leaves unused.
#define REFUSE(name, ...)                                                                    \
  Refusal {                                                                                  \
#name, [](ovren_device_t* d, ovren_api_t* a) { (void)a; (void)d; return name(__VA_ARGS__); } \
  }

TEST_F(RuntimeFixture, MissingAndOutOfRangeArgumentsAreRefusedWithALineAndNothingSent) {
  connect();
  // These are static because the rows' lambdas capture nothing, and a static local can be used
  // without a capture. They are the valid arguments that accompany the bad one.
  static char text[512];
  static int32_t flag;
  static uint32_t word;
  static float number;
  static ovren_display_area_t area;
  static ovren_geometry_mounting_t mounting;
  static ovren_enabled_eye_t eye;
  static ovren_device_t* out;
  // Has a function to allocate with, but its last member is null. An incomplete set like this must
  // be refused when the api is created.
  static const ovren_custom_alloc_t no_free{nullptr, [](void*, size_t) -> void* { return nullptr; }, nullptr};
  // A log record without a function, which is refused too, in contrast to passing no record at
  // all.
  static const ovren_custom_log_t no_function{nullptr, nullptr};
  static ovren_api_t* made;
  static const uint32_t parameter = 1;
  // Besides null pointers, the rows cover values out of range: an eye of 3, a frequency that is
  // negative, NAN or infinite, and a url that is empty or has 256 characters. Others use a valid
  // value in the wrong place, such as asking for OVREN_STATE_FAULT, a text state, as a bool. The
  // three ovren_api_create rows must stay first, because the loop after the table sets their line
  // count to 0 by index.
  std::vector<Refusal> table = {
      REFUSE(ovren_api_create, nullptr, nullptr, nullptr),
      REFUSE(ovren_api_create, &made, &no_free, nullptr),
      REFUSE(ovren_api_create, &made, nullptr, &no_function),
      REFUSE(ovren_system_clock, a, nullptr),
      REFUSE(ovren_enumerate_local_device_urls_ex, a, nullptr, nullptr, 8u),
      REFUSE(ovren_enumerate_local_device_urls_ex, a, keep_url, nullptr, 0u),
      // The plain enumeration is the _ex call and logs under that name.
      Refusal{"ovren_enumerate_local_device_urls_ex",
              [](ovren_device_t*, ovren_api_t* a) { return ovren_enumerate_local_device_urls(a, nullptr, nullptr); }},
      REFUSE(ovren_device_create, a, "ovren-hxp://Dev1", 3, &out),
      REFUSE(ovren_device_create, a, "ovren-hxp://Dev1", 0, &out),
      REFUSE(ovren_device_create, a, "ovren-hxp://Dev1", 1, nullptr),
      REFUSE(ovren_device_create, a, "", 1, &out),
      REFUSE(ovren_device_create, a, std::string(256, 'x').c_str(), 1, &out),
      REFUSE(ovren_timesync, d, nullptr),
      REFUSE(ovren_get_device_info, d, nullptr),
      REFUSE(ovren_get_state_bool, d, OVREN_STATE_FAULT, &flag),
      REFUSE(ovren_get_state_bool, d, static_cast<ovren_state_t>(8), &flag),
      REFUSE(ovren_get_state_bool, d, OVREN_STATE_DEVICE_PAUSED, nullptr),
      REFUSE(ovren_get_state_uint32, d, OVREN_STATE_WARNING, &word),
      REFUSE(ovren_get_state_uint32, d, OVREN_STATE_CALIBRATION_ID, nullptr),
      REFUSE(ovren_get_state_string, d, OVREN_STATE_CALIBRATION_ID, text),
      REFUSE(ovren_get_state_string, d, OVREN_STATE_FAULT, nullptr),
      REFUSE(ovren_capability_supported, d, static_cast<ovren_capability_t>(-1), &flag),
      REFUSE(ovren_capability_supported, d, OVREN_CAPABILITY_CALIBRATION_2D, nullptr),
      REFUSE(ovren_stream_supported, d, static_cast<ovren_stream_t>(-1), &flag),
      REFUSE(ovren_stream_supported, d, OVREN_STREAM_GAZE_POINT, nullptr),
      REFUSE(ovren_get_track_box, d, nullptr),
      REFUSE(ovren_gaze_point_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_user_presence_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_user_position_guide_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_primary_camera_image_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_notifications_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_digital_syncport_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_enumerate_illumination_modes, d, nullptr, nullptr),
      REFUSE(ovren_set_illumination_mode, d, nullptr),
      REFUSE(ovren_get_illumination_mode, d, nullptr),
      REFUSE(ovren_enumerate_face_types, d, nullptr, nullptr),
      REFUSE(ovren_set_face_type, d, nullptr),
      REFUSE(ovren_get_face_type, d, nullptr),
      REFUSE(ovren_wearable_consumer_data_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_wearable_advanced_data_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_wearable_foveated_gaze_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_get_lens_configuration, d, nullptr),
      REFUSE(ovren_set_lens_configuration, d, nullptr),
      REFUSE(ovren_lens_configuration_writable, d, nullptr),
      REFUSE(ovren_get_lens_configuration_extended, d, nullptr),
      REFUSE(ovren_set_lens_configuration_extended, d, nullptr),
      REFUSE(ovren_lens_configuration_extended_writable, d, nullptr),
      REFUSE(ovren_set_enabled_eye, d, static_cast<ovren_enabled_eye_t>(3)),
      REFUSE(ovren_get_enabled_eye, d, nullptr),
      REFUSE(ovren_get_geometry_mounting, d, nullptr),
      REFUSE(ovren_get_display_area, d, nullptr),
      REFUSE(ovren_set_display_area, d, nullptr),
      REFUSE(ovren_calculate_display_area_basic, a, 1.0f, 1.0f, 0.0f, nullptr, &area),
      REFUSE(ovren_calculate_display_area_basic, a, 1.0f, 1.0f, 0.0f, &mounting, nullptr),
      REFUSE(ovren_get_device_name, d, nullptr),
      REFUSE(ovren_set_device_name, d, nullptr),
      REFUSE(ovren_enumerate_output_frequencies, d, nullptr, nullptr),
      REFUSE(ovren_set_output_frequency, d, -1.0f),
      REFUSE(ovren_set_output_frequency, d, NAN),
      REFUSE(ovren_set_output_frequency, d, INFINITY),
      REFUSE(ovren_get_output_frequency, d, nullptr),
      REFUSE(ovren_output_frequency_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_get_display_id, d, nullptr),
      REFUSE(ovren_set_display_id, d, nullptr),
      REFUSE(ovren_display_id_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_calibration_collect_data_per_eye_2d, d, 0.5f, 0.5f, OVREN_ENABLED_EYE_LEFT, nullptr),
      REFUSE(ovren_calibration_collect_data_per_eye_2d, d, 0.5f, 0.5f, static_cast<ovren_enabled_eye_t>(3), &eye),
      Refusal{"ovren_calibration_discard_data_per_eye_2d",
              [](ovren_device_t* d, ovren_api_t*) {
                // The value 3 is not a known eye. This row is written out in full because REFUSE
                // has no place for the line count, which is 0 here: the refusal leaves no line
                // under this name.
                return ovren_calibration_discard_data_per_eye_2d(d, 0.5f, 0.5f, static_cast<ovren_enabled_eye_t>(3));
              },
              0},
      REFUSE(ovren_calibration_compute_and_apply_per_eye, d, nullptr),
      REFUSE(ovren_calibration_retrieve, d, nullptr, nullptr),
      REFUSE(ovren_calibration_apply, d, nullptr, 8),
      REFUSE(ovren_calibration_apply, d, kBlob, 0),
      REFUSE(ovren_calibration_stimulus_points_get, d, nullptr),
      REFUSE(ovren_calibration_parse, a, nullptr, 8, NOOP(ovren_calibration_point_receiver_t), nullptr),
      REFUSE(ovren_image_collection_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_diagnostics_image_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_custom_stream_subscribe, d, nullptr, 5u, nullptr),
      REFUSE(ovren_get_field_of_use, d, nullptr),
      REFUSE(ovren_field_of_use_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_presence_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_get_faults, d, nullptr),
      REFUSE(ovren_get_warnings, d, nullptr),
      REFUSE(ovren_get_face_id_state, d, nullptr),
      REFUSE(ovren_get_face_id_parameters, d, nullptr),
      REFUSE(ovren_set_face_id_parameters, d, nullptr),
      REFUSE(ovren_hardware_configuration_get, d, nullptr),
      REFUSE(ovren_get_combined_gaze_hid_track_box, d, nullptr),
      REFUSE(ovren_face_id_enroll, d, nullptr, &word),
      REFUSE(ovren_face_id_enroll, d, &parameter, nullptr),
      REFUSE(ovren_face_id_enroll_clear, d, nullptr),
      REFUSE(ovren_diagnostic_images_retrieve, d, nullptr, nullptr),
      REFUSE(ovren_logs_retrieve, d, nullptr, nullptr),
      REFUSE(ovren_send_custom_command, d, 1u, nullptr, 8, NOOP(ovren_custom_command_receiver_t), nullptr),
      REFUSE(ovren_send_custom_command, d, 1u, kBlob, 0, NOOP(ovren_custom_command_receiver_t), nullptr),
      REFUSE(ovren_send_custom_command, d, 1u, kBlob, 8, nullptr, nullptr),
      REFUSE(ovren_internal_capability_supported, d, -1, &flag),
      REFUSE(ovren_internal_capability_supported, d, 1, nullptr),
      REFUSE(ovren_internal_stream_supported, d, -1, &flag),
      REFUSE(ovren_internal_stream_supported, d, 2, nullptr),
      REFUSE(ovren_get_device_info_internal, d, nullptr),
      REFUSE(ovren_set_display_info, d, nullptr),
      REFUSE(ovren_gaze_raw_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_foveated_rendering_gaze_point_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_image_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_clean_ir_subscribe, d, nullptr, nullptr),
      REFUSE(ovren_get_configuration_key, d, nullptr, "key"),
      REFUSE(ovren_get_configuration_key, d, text, nullptr),
      REFUSE(ovren_open_realm, d, 1u, nullptr, 8),
      REFUSE(ovren_open_realm, d, 1u, kBlob, 0),
      REFUSE(ovren_open_realm, d, 1u, kBlob, -1),
      REFUSE(ovren_diagnostics_get_data, d, 1u, nullptr, nullptr),
      REFUSE(ovren_enumerate_stream_types, d, nullptr, nullptr),
      REFUSE(ovren_enumerate_stream_type_columns, d, 1u, nullptr, nullptr),
      REFUSE(ovren_enumerate_extensions, d, nullptr, nullptr),
      REFUSE(ovren_enumerate_enabled_extensions, d, nullptr, nullptr),
      REFUSE(ovren_get_display_info, d, nullptr),
      REFUSE(ovren_get_gaze_hid_enabled, d, nullptr),
      REFUSE(ovren_send_statistics, d, nullptr, "b"),
      REFUSE(ovren_send_statistics, d, "a", nullptr),
  };
  // The api-creation checks run before any api exists: no line.
  for (size_t i = 0; i < 3; ++i) table[i].lines = 0;
  (void)number;
  // Rows run one after another on the same device and api, which works because a refused call
  // changes neither.
  for (const Refusal& entry : table) {
    log_.clear();
    // Read anew for each row, as the log is cleared anew, so a failure points at the row that
    // caused it.
    size_t before = request_count();
    EXPECT_EQ(entry.call(device_, api_), OVREN_ERROR_INVALID_PARAMETER) << entry.name;
    // An unchanged count shows that the argument was checked in the client, before anything was
    // sent.
    EXPECT_EQ(request_count(), before) << entry.name;
    if (entry.lines == 0) {
      EXPECT_EQ(log_.count(entry.name), 0u) << entry.name;
    } else {
      // At least one line rather than an exact number, so a call may log more than once under its
      // name.
      EXPECT_GE(log_.count(entry.name), 1u) << entry.name;
    }
  }
}

}  // namespace
