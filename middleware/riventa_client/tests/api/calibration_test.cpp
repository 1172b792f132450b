/*
 * Runs the calibration calls on a connected device whose runtime is a fake, and checks both what
 * the caller gets back and which requests arrived at the runtime. Answers are prepared first, then
 * connect() opens the device, then the calls are made. Most steps depend on a started flag kept on
 * the client side, which start sets and stop or a reconnection clears. Retrieve, apply and the
 * stimulus points work without it.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "call_table.h"
#include "ovren/ovren_calibration.h"
#include "runtime_fixture.h"

namespace {

using api_test::add_to;
using api_test::RuntimeFixture;

// SetUp declares each of these as supported and gives it an empty answer. A command left out here
// would have neither, so a test of a new calibration call has to add its command.
const uint32_t kCalibrationCommands[] = {
    HXP_COMMAND_ENUM_CALIBRATION_START,
    HXP_COMMAND_ENUM_CALIBRATION_STOP,
    HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D,
    HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D,
    HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D,
    HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D,
    HXP_COMMAND_ENUM_CALIBRATION_CLEAR,
    HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY,
    HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE,
    HXP_COMMAND_ENUM_CALIBRATION_APPLY,
    HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D,
    HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D,
    HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE,
};

class CalibrationTest : public RuntimeFixture {
 protected:
  // The base set-up goes first, before runtime_ and answer_ are used. The tests call connect()
  // themselves, which leaves them room to change the prepared answers beforehand.
  void SetUp() override {
    RuntimeFixture::SetUp();
    hxp_command_response_union_t empty;
    // Clears the whole union and not just one member, so no answer carries stray bytes.
    memset(&empty, 0, sizeof empty);
    for (uint32_t c : kCalibrationCommands) {
      add_to(answer_.supported_commands, c);
      runtime_->set_command_response(c, empty);
    }
    // Stimulus points are read as a property and not through a command, so they need an entry of
    // their own.
    add_to(answer_.readable_properties, HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS);
  }
  // Replaces the empty answer that SetUp gave this command. The eyes come as a plain number, so
  // that a test can also answer with a value outside the enum, such as 7.
  void answer_eyes(uint32_t command, uint32_t eyes) {
    hxp_command_response_union_t response;
    memset(&response, 0, sizeof response);
    response.eyes = eyes;
    runtime_->set_command_response(command, response);
  }
};

TEST_F(CalibrationTest, TheStartedFlagGatesEverySteps) {
  connect();
  EXPECT_EQ(ovren_calibration_stop(device_), OVREN_ERROR_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(ovren_calibration_collect_data_2d(device_, 0.5f, 0.5f), OVREN_ERROR_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(ovren_calibration_compute_and_apply(device_), OVREN_ERROR_CALIBRATION_NOT_STARTED);
  // The three calls above were turned down by the client's own flag; had they been forwarded, the
  // count would be 3.
  EXPECT_EQ(request_count(), 0u) << "refused without asking the device";
  EXPECT_EQ(log_.count("ovren_calibration_stop"), 1u);

  ASSERT_EQ(ovren_calibration_start(device_, OVREN_ENABLED_EYE_BOTH), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_calibration_start(device_, OVREN_ENABLED_EYE_BOTH), OVREN_ERROR_CALIBRATION_ALREADY_STARTED);
  // The second start was refused in the client as well, so the runtime saw one.
  EXPECT_EQ(commands(HXP_COMMAND_ENUM_CALIBRATION_START), 1u);
  EXPECT_EQ(ovren_calibration_collect_data_2d(device_, 0.25f, 0.75f), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_calibration_collect_data_3d(device_, 1, 2, 3), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_calibration_discard_data_2d(device_, 0.25f, 0.75f), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_calibration_discard_data_3d(device_, 1, 2, 3), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_calibration_clear(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_calibration_compute_and_apply(device_), OVREN_ERROR_NO_ERROR);
  auto collected = requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D);
  ASSERT_EQ(collected.size(), 1u);
  // The call was given 0.25 and 0.75, two different values, so swapped coordinates would show
  // here.
  EXPECT_EQ(collected[0].operation_union.command_request.command_union.point_2d.y, 0.75f);
  auto collected_3d = requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D);
  ASSERT_EQ(collected_3d.size(), 1u);
  EXPECT_EQ(collected_3d[0].operation_union.command_request.command_union.point_3d.z, 3.0f);
  ASSERT_EQ(ovren_calibration_stop(device_), OVREN_ERROR_NO_ERROR);
  // The successful stop cleared the flag, so a second one is refused like the one before the
  // start.
  EXPECT_EQ(ovren_calibration_stop(device_), OVREN_ERROR_CALIBRATION_NOT_STARTED);
}

TEST_F(CalibrationTest, AFailedStartLeavesTheFlagClearAndTheRuntimesRefusalsMap) {
  connect();
  fake_runtime::AnswerPlan busy;
  busy.error = HXP_ERROR_ENUM_CALIBRATION_INPROGRESS;
  // The planned answer serves one command: the start right below gets the error, and the later
  // start succeeds without the plan being withdrawn.
  runtime_->plan_command_answer(busy);
  EXPECT_EQ(ovren_calibration_start(device_, OVREN_ENABLED_EYE_BOTH), OVREN_ERROR_CALIBRATION_BUSY);
  // Had the failed start set the flag, this stop would have gone through to the runtime.
  EXPECT_EQ(ovren_calibration_stop(device_), OVREN_ERROR_CALIBRATION_NOT_STARTED);
  ASSERT_EQ(ovren_calibration_start(device_, OVREN_ENABLED_EYE_BOTH), OVREN_ERROR_NO_ERROR);
  fake_runtime::AnswerPlan not_started;
  not_started.error = HXP_ERROR_ENUM_CALIBRATION_NOT_STARTED;
  runtime_->plan_command_answer(not_started);
  // The same error value as the client's own gate gives, but this time it comes from the runtime,
  // as the flag is set after the successful start.
  EXPECT_EQ(ovren_calibration_clear(device_), OVREN_ERROR_CALIBRATION_NOT_STARTED);
  // The runtime's refusal leaves the client's flag set.
  EXPECT_EQ(ovren_calibration_clear(device_), OVREN_ERROR_NO_ERROR);
}

TEST_F(CalibrationTest, AReconnectionAllowsANewStart) {
  connect();
  ASSERT_EQ(ovren_calibration_start(device_, OVREN_ENABLED_EYE_BOTH), OVREN_ERROR_NO_ERROR);
  runtime_->drop_clients();
  // The loss shows up some time after the drop, so callbacks are processed repeatedly until one
  // round reports it.
  EXPECT_TRUE(process_until([&] { return ovren_device_process_callbacks(device_) == OVREN_ERROR_CONNECTION_FAILED; }));
  // A reconnection may fail at first, hence the repeated attempts.
  ASSERT_TRUE(testsupport::wait_until([&] { return ovren_device_reconnect(device_) == OVREN_ERROR_NO_ERROR; }));
  // No stop was called in between. NO_ERROR in place of CALIBRATION_ALREADY_STARTED shows that the
  // flag did not survive the reconnection.
  EXPECT_EQ(ovren_calibration_start(device_, OVREN_ENABLED_EYE_BOTH), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(commands(HXP_COMMAND_ENUM_CALIBRATION_START), 2u);
}

TEST_F(CalibrationTest, PerEyeCallsMapTheEyesBothWays) {
  // The answer is the right eye while the request below names the left, so the two directions of
  // the mapping cannot be mistaken for each other.
  answer_eyes(HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, HXP_EYE_ENUM_RIGHT);
  answer_eyes(HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE, HXP_EYE_ENUM_BOTH);
  connect();
  ASSERT_EQ(ovren_calibration_start(device_, OVREN_ENABLED_EYE_BOTH), OVREN_ERROR_NO_ERROR);
  // Starts as LEFT, so that finding RIGHT afterwards proves the call wrote it.
  ovren_enabled_eye_t eye = OVREN_ENABLED_EYE_LEFT;
  ASSERT_EQ(ovren_calibration_collect_data_per_eye_2d(device_, 0.1f, 0.2f, OVREN_ENABLED_EYE_LEFT, &eye),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(eye, OVREN_ENABLED_EYE_RIGHT);
  auto sent = requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].operation_union.command_request.command_union.per_eye.eye, uint32_t{HXP_EYE_ENUM_LEFT});
  EXPECT_EQ(sent[0].operation_union.command_request.command_union.per_eye.point.y, 0.2f);
  ASSERT_EQ(ovren_calibration_discard_data_per_eye_2d(device_, 0.1f, 0.2f, OVREN_ENABLED_EYE_RIGHT),
            OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(ovren_calibration_compute_and_apply_per_eye(device_, &eye), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(eye, OVREN_ENABLED_EYE_BOTH);

  // An eye value the api does not know: INTERNAL, out untouched.
  answer_eyes(HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, 7);
  answer_eyes(HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE, 7);
  // Set back because the compute call above left BOTH here; the last check then shows whether
  // either failing call wrote something else.
  eye = OVREN_ENABLED_EYE_LEFT;
  EXPECT_EQ(ovren_calibration_collect_data_per_eye_2d(device_, 0.1f, 0.2f, OVREN_ENABLED_EYE_BOTH, &eye),
            OVREN_ERROR_INTERNAL);
  EXPECT_EQ(ovren_calibration_compute_and_apply_per_eye(device_, &eye), OVREN_ERROR_INTERNAL);
  EXPECT_EQ(eye, OVREN_ENABLED_EYE_LEFT);
}

// Receives the calibration bytes and, while still inside the callback, tries another api call on
// the same device. The device must be filled in before the retrieve. Because inner starts as
// NO_ERROR, a receiver that never ran would also fail the test's check of it.
struct Retrieved {
  std::vector<uint8_t> bytes;
  ovren_device_t* device = nullptr;
  ovren_error_t inner = OVREN_ERROR_NO_ERROR;
  static void receive(const void* data, size_t size, void* self) {
    auto* r = static_cast<Retrieved*>(self);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Copied here, since the test uses the bytes after the retrieve has returned.
    r->bytes.assign(p, p + size);
    r->inner = ovren_calibration_clear(r->device);
  }
};

TEST_F(CalibrationTest, RetrieveAndApplyNeedNoStart) {
  // Static because the answer refers to these nine bytes by pointer and size.
  static const uint8_t kStored[] = {0, 0, 0, 0, 0, 0, 0, 0, 9};
  hxp_command_response_union_t response;
  memset(&response, 0, sizeof response);
  response.calibration_data = hxp_blob_t{kStored, sizeof kStored};
  runtime_->set_command_response(HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE, response);
  connect();
  Retrieved got;
  got.device = device_;
  ASSERT_EQ(ovren_calibration_retrieve(device_, &Retrieved::receive, &got), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(got.bytes, std::vector<uint8_t>(kStored, kStored + sizeof kStored));
  EXPECT_EQ(got.inner, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  // Sends back exactly what was retrieved, and the runtime must see the same size of 9. Neither
  // call was preceded by a start.
  ASSERT_EQ(ovren_calibration_apply(device_, got.bytes.data(), got.bytes.size()), OVREN_ERROR_NO_ERROR);
  auto applied = requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_CALIBRATION_APPLY);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].operation_union.command_request.command_union.calibration_data.size, sizeof kStored);
}

// The runtime's record has room for more points than the public one: the
// count handed out is the count copied.
TEST_F(CalibrationTest, StimulusPointsAreCappedWithTheirCount) {
  hxp_property_union_t value{};
  // Eight more than the 32 that the check below allows.
  value.calibration_stimulus_points.count = 40;
  for (int i = 0; i < 40; ++i) {
    hxp_stimulus_point_t& p = value.calibration_stimulus_points.points[i];
    p.point = {float(i), 0.5f, 1.5f};
    p.kind_a = 1;
    p.values_a[1] = 2.5f;
    p.kind_b = 2;
    // The coordinates depend on the index, so the test can tell which point ended up in which
    // place: point 31 has x 31 here and -31 in this field.
    p.values_b[0] = float(-i);
  }
  runtime_->set_property(HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS, value);
  connect();
  ovren_calibration_stimulus_points_t points;
  memset(&points, 0, sizeof points);
  ASSERT_EQ(ovren_calibration_stimulus_points_get(device_, &points), OVREN_ERROR_NO_ERROR);
  EXPECT_LE(points.point_count, 32u);
  // Guards the index below, as a count of zero less one would lie far outside the array.
  ASSERT_GT(points.point_count, 1u);
  const ovren_calibration_stimulus_point_t& last = points.points[points.point_count - 1];
  // Expectations follow from the returned count. With 32 points the last one is number 31, so x
  // must be 31 and the second pair must begin with -31.
  EXPECT_EQ(last.point_xyz[0], float(points.point_count - 1));
  EXPECT_EQ(last.first.kind, 1u);
  EXPECT_EQ(last.first.xy[1], 2.5f);
  EXPECT_EQ(last.second.kind, 2u);
  EXPECT_EQ(last.second.xy[0], -float(points.point_count - 1));
}

}  // namespace
