// The result maps of properties, commands and extension functions, with every
// tracker error produced by the stand-in tracker client.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_tracker.h"
#include "platmod_fixture.h"

using namespace platmod_test;

namespace {

// These short names keep each row of expected results on one line, so that a cell can be read
// under its column heading.
constexpr platmod_error_t NO = PLATMOD_ERROR_NO_ERROR, INT = PLATMOD_ERROR_INTERNAL, NS = PLATMOD_ERROR_NOT_SUPPORTED,
                          IP = PLATMOD_ERROR_INVALID_PARAMETER, CF = PLATMOD_ERROR_CONNECTION_FAILED,
                          OF = PLATMOD_ERROR_OPERATION_FAILED, CIP = PLATMOD_ERROR_CALIBRATION_IN_PROGRESS,
                          CNS = PLATMOD_ERROR_CALIBRATION_NOT_STARTED;

// Tracker results 1 to 10 and one outside the enumeration.
const tracker_error_t kErrors[] = {TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_NOT_SUPPORTED,
                                   TRACKER_ERROR_INVALID_PARAMETER, TRACKER_ERROR_CONNECTION_FAILED,
                                   TRACKER_ERROR_BUFFER_TOO_SMALL,  TRACKER_ERROR_ALLOCATION_FAILED,
                                   TRACKER_ERROR_OPERATION_FAILED,  TRACKER_ERROR_FIRMWARE_NO_RESPONSE,
                                   TRACKER_ERROR_BAD_STATE,         TRACKER_ERROR_TOO_MANY_SUBSCRIBERS,
                                   static_cast<tracker_error_t>(77)};

// Each test starts a real module on top of the fake client, injects a tracker result by the name
// of the client function, and compares what the module function returns.
class Maps : public PlatmodTest {
 protected:
  // The reset comes before the start, because a result left injected for a function used during
  // connection would make create_and_start fail. The fatal assertion here keeps the test body from
  // running on a module that did not start.
  void SetUp() override {
    fake_tracker::reset();
    ASSERT_EQ(NO, create_and_start());
  }
  // The base class tears down first, while the fake is still in the state the module ran with. The
  // reset after it keeps injected results from reaching a later test in the same process.
  void TearDown() override {
    PlatmodTest::TearDown();
    fake_tracker::reset();
  }
};

// One row ties a module function to the tracker function whose result decides its answer. The
// tracker function is matched by its name as a string, so the compiler cannot catch a misspelling.
struct Row {
  const char* name;
  const char* tracker_function;
  std::function<platmod_error_t(platmod_t*)> call;
  // Cell i belongs to kErrors[i]. A new tracker error needs this size, the loop bound of 11 and
  // every row changed together, since a row that is too short still compiles and has its missing
  // cells filled with zero.
  platmod_error_t expected[11];  // by kErrors
};

// The same tracker error gives different answers by function, which is why each function has its
// own row. TRACKER_ERROR_BAD_STATE, at index 8, becomes calibration in progress for "display area
// set", calibration not started for "calibration clear", operation failed for "output frequency
// set" and internal for "device name get".
TEST_F(Maps, PropertiesAndCommandsMapEveryTrackerResult) {
  const platmod_display_area_t area{};
  const platmod_lens_configuration_t lens{};
  const uint8_t block[2] = {1, 2};
  // This must stay without captures, because it is passed as a plain function pointer with a
  // separate user pointer. It ignores its data, as the rows check results alone.
  auto receiver = [](const void*, uint64_t, void*) {};
  //  results for:        INT  NS   IP   CF   BTS  ALLOC OF  FNR  BAD  TMS  other
  const std::vector<Row> rows = {
      {"device name get",
       "tracker_get_device_name",
       [](platmod_t* m) {
         // A device name is cut to 63 characters, so 64 bytes hold it with its terminator.
         char n[64];
         return platmod_property_device_name_get(m, 0, n);
       },
       {CF, NS, IP, CF, INT, INT, OF, CF, INT, INT, INT}},
      {"display area set",
       "tracker_set_display_area",
       [&](platmod_t* m) { return platmod_property_display_area_set(m, 0, &area); },
       {CF, NS, IP, CF, INT, INT, OF, CF, CIP, INT, INT}},
      {"track box get",
       "tracker_get_track_box",
       [](platmod_t* m) {
         platmod_track_box_t b;
         return platmod_property_track_box_get(m, 0, &b);
       },
       {INT, INT, IP, CF, INT, INT, INT, CF, INT, INT, INT}},
      {"lens get",
       "tracker_get_lens_configuration",
       [](platmod_t* m) {
         platmod_lens_configuration_t l;
         return platmod_property_lens_configuration_get(m, 0, &l);
       },
       {INT, NS, INT, CF, INT, INT, INT, CF, INT, INT, INT}},
      {"lens set",
       "tracker_set_lens_configuration",
       [&](platmod_t* m) { return platmod_property_lens_configuration_set(m, 0, &lens); },
       {INT, NS, INT, CF, INT, INT, INT, CF, CIP, INT, INT}},
      {"output frequency set",
       "tracker_set_output_frequency",
       [](platmod_t* m) { return platmod_property_advanced_gaze_output_frequency_set(m, 0, 60.0f); },
       {CF, NS, IP, CF, INT, INT, OF, CF, OF, INT, INT}},
      {"calibration start",
       "tracker_calibration_start",
       [](platmod_t* m) { return platmod_command_calibration_start(m, 0); },
       {INT, INT, INT, CF, INT, INT, INT, CF, CIP, INT, INT}},
      {"calibration clear",
       "tracker_calibration_clear",
       [](platmod_t* m) { return platmod_command_calibration_clear(m, 0); },
       {INT, INT, INT, CF, INT, INT, INT, CF, CNS, INT, INT}},
      {"collect 3d",
       "tracker_calibration_add_point_3d",
       [](platmod_t* m) { return platmod_command_calibration_collect_data_3d(m, 0, 0, 0, 0); },
       {INT, INT, IP, CF, INT, INT, OF, CF, CNS, INT, INT}},
      {"retrieve",
       "tracker_calibration_retrieve",
       [&](platmod_t* m) { return platmod_command_calibration_retrieve(m, 0, receiver, nullptr); },
       {CF, NS, IP, CF, INT, INT, OF, CF, INT, INT, INT}},
      {"apply",
       "tracker_calibration_apply",
       [&](platmod_t* m) { return platmod_command_calibration_apply(m, 0, block, 2); },
       {OF, INT, OF, CF, INT, INT, OF, CF, CIP, INT, INT}},
      {"custom",
       "tracker_send_custom_command",
       [&](platmod_t* m) { return platmod_command_custom_command(m, 0, 0, block, 2, receiver, nullptr); },
       {CF, NS, IP, CF, INT, OF, OF, CF, INT, INT, INT}},
      {"set algo box mode",
       "tracker_set_algo_box_mode",
       [](platmod_t* m) { return platmod_command_set_algo_box_mode(m, 0, 1); },
       {CF, NS, IP, CF, INT, OF, OF, CF, OF, INT, INT}},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < 11; ++i) {
      // The new result replaces the previous one for this function, so the eleven errors run one
      // after another on the same started module.
      fake_tracker::set_result(row.tracker_function, kErrors[i]);
      // A non-fatal check lets the remaining cells run after a mismatch, and the message gives the
      // row name and the tracker error number to locate the cell.
      EXPECT_EQ(row.expected[i], row.call(module_)) << row.name << ", tracker error " << kErrors[i];
    }
    // Clearing the result keeps it from leaking into later rows. The successful call that follows
    // also shows that eleven failures in a row did not leave the module unable to serve the
    // function.
    fake_tracker::set_result(row.tracker_function, TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(NO, row.call(module_)) << row.name;
  }
  // For the custom command, allocation failed and operation failed both come back as operation
  // failed. The log line still names the tracker's own error, so the cause can be told apart
  // there.
  EXPECT_TRUE(owner_.logged("\"ALLOCATION FAILED\" in function \"platmod_command_custom_command\""));
}

// These functions answer in their own error enumeration, which has values the other one is not
// seen using here, such as allocation failed. Some tracker errors are expected to end in success:
// not supported for "face type capability", and connection failed or no firmware response for both
// subscribe rows.
TEST_F(Maps, ExtensionFunctionsMapEveryTrackerResult) {
  constexpr ovren_error_t ONO = OVREN_ERROR_NO_ERROR, OINT = OVREN_ERROR_INTERNAL, ONS = OVREN_ERROR_NOT_SUPPORTED,
                          OIP = OVREN_ERROR_INVALID_PARAMETER, OCF = OVREN_ERROR_CONNECTION_FAILED,
                          OAF = OVREN_ERROR_ALLOCATION_FAILED, OOF = OVREN_ERROR_OPERATION_FAILED,
                          OTMS = OVREN_ERROR_TOO_MANY_SUBSCRIBERS, OBUSY = OVREN_ERROR_CALIBRATION_BUSY;
  struct OvrenRow {
    const char* name;
    const char* tracker_function;
    std::function<ovren_error_t(platmod_t*)> call;
    // Takes back what a call may have left behind. It is nullptr for rows that keep no
    // subscription, and an empty std::function tests as false in the loop.
    std::function<void(platmod_t*)> undo;
    ovren_error_t expected[11];
  };
  auto image = [](const platmod_camera_image_t*, void*) {};
  //  results for:          INT   NS    IP    CF    BTS   ALLOC OF    FNR   BAD    TMS   other
  const std::vector<OvrenRow> rows = {
      {"enable extension",
       "tracker_enable_extension",
       [](platmod_t* m) { return platmod_qlp_enable_extension(m, 1); },
       nullptr,
       {OCF, ONS, OIP, OCF, OINT, OAF, OOF, OCF, OINT, OINT, OINT}},
      {"track box",
       "tracker_get_track_box",
       [](platmod_t* m) {
         platmod_track_box_t b;
         return platmod_qlp_get_track_box(m, &b);
       },
       nullptr,
       {OINT, OINT, OIP, OCF, OINT, OINT, OINT, OCF, OINT, OINT, OINT}},
      {"face type capability",
       "tracker_get_capabilities",
       [](platmod_t* m) {
         uint32_t f;
         return platmod_qlp_capability_supported_face_type(m, &f);
       },
       nullptr,
       {OINT, ONO, OINT, OCF, OINT, OINT, OINT, OCF, OINT, OINT, OINT}},
      {"dump images",
       "tracker_diagnostics_dump_images",
       [](platmod_t* m) { return platmod_qlp_diagnostics_dump_images(m, 1, 2); },
       nullptr,
       {OCF, ONS, OIP, OCF, OINT, OAF, OOF, OCF, OBUSY, OINT, OINT}},
      {"image subscribe",
       "tracker_image_subscribe",
       [&](platmod_t* m) { return platmod_qlp_image_subscribe(m, image, nullptr); },
       [](platmod_t* m) { platmod_qlp_image_unsubscribe(m); },
       {OCF, ONS, OIP, ONO, OINT, OAF, OOF, ONO, OINT, OTMS, OINT}},
      {"raw gaze subscribe",
       "tracker_gaze_subscribe",
       [](platmod_t* m) {
         return platmod_qlp_gaze_raw_subscribe(
             m, [](const platmod_gaze_raw_t*, void*) {}, nullptr);
       },
       [](platmod_t* m) { platmod_qlp_gaze_raw_unsubscribe(m); },
       {OINT, ONS, OINT, ONO, OINT, OINT, OINT, ONO, OINT, OTMS, OINT}},
  };
  for (const OvrenRow& row : rows) {
    for (size_t i = 0; i < 11; ++i) {
      fake_tracker::set_result(row.tracker_function, kErrors[i]);
      EXPECT_EQ(row.expected[i], row.call(module_)) << row.name << ", tracker error " << kErrors[i];
      // The undo runs after every error, because a subscribe may have succeeded despite it, as
      // with connection failed. A subscriber left in place could change the answer to the next
      // subscribe. The undo's own result is ignored, since after a real failure there may be
      // nothing to remove.
      if (row.undo) {
        // The injected error is lifted first so that the undo does not run under it.
        fake_tracker::set_result(row.tracker_function, TRACKER_ERROR_NO_ERROR);
        row.undo(module_);
      }
    }
    fake_tracker::set_result(row.tracker_function, TRACKER_ERROR_NO_ERROR);
  }
  // After eleven rounds of raw gaze subscribe and unsubscribe, failed ones included, the need
  // count must be back at zero. A subscribe that failed without giving back its count would show
  // here.
  EXPECT_EQ(0, raw()->count_need_gaze);
}

// SetUp has already started the module, so it is stopped before a start can be made to fail. Since
// platmod_stop is called directly, past the fixture, started_ is cleared by hand to match.
TEST_F(Maps, StartMapsTheTrackersConnectionResult) {
  platmod_stop(module_);
  started_ = false;
  struct Case {
    tracker_error_t error;
    platmod_error_t expected;
  } cases[] = {{TRACKER_ERROR_INTERNAL, INT},
               {TRACKER_ERROR_BUFFER_TOO_SMALL, INT},
               {TRACKER_ERROR_INVALID_PARAMETER, IP},
               {TRACKER_ERROR_CONNECTION_FAILED, CF},
               {TRACKER_ERROR_FIRMWARE_NO_RESPONSE, CF},
               {TRACKER_ERROR_BAD_STATE, INT}};
  for (const Case& c : cases) {
    fake_tracker::set_result("tracker_create", c.error);
    EXPECT_EQ(c.expected, create_and_start()) << c.error;
    // A failed start must leave no tracker pointer behind. The module itself can still be
    // inspected, and it is stopped below before the next case creates another.
    EXPECT_EQ(nullptr, raw()->tracker);
    platmod_stop(module_);
    started_ = false;
  }
  fake_tracker::set_result("tracker_create", TRACKER_ERROR_NO_ERROR);
  // A reconnection that fails in the description answers by its result.
  ASSERT_EQ(NO, create_and_start());
  fake_tracker::set_result("tracker_reconnect", TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
  EXPECT_EQ(CF, platmod_reconnect(module_));
  fake_tracker::set_result("tracker_reconnect", TRACKER_ERROR_OPERATION_FAILED);
  // Operation failed becomes internal on this path, while several property functions in the first
  // table pass it on as operation failed.
  EXPECT_EQ(INT, platmod_reconnect(module_));
}

}  // namespace
