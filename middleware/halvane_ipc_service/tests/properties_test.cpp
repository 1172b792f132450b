// Property get, set and enumerate through the module's adapters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service_fixture.h"

namespace {

// Gives the tests a running service that already has its device, because the property adapters are
// called directly with a device pointer instead of through a client.
class PropertiesTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
    // Creation alone adds no device. The reported device is taken over in this first pass, so
    // without it device() would still return null.
    hxis_embedded_process(service_);
    // A fatal failure in SetUp keeps gtest from running the test body, so the bodies can use
    // device() without a check of their own.
    ASSERT_NE(device(), nullptr);
  }
  // Zeroes the whole request, union and padding included, so that whatever a test does not fill in
  // reaches the adapter as zero.
  hxp_property_t request(uint32_t property) {
    hxp_property_t r;
    std::memset(&r, 0, sizeof r);
    r.property_enum = property;
    return r;
  }
};

// The get must turn the module's eye value into the protocol's and the set must do the reverse.
// BOTH is used for the get and LEFT for the set, so the value of the first half cannot satisfy the
// second.
TEST_F(PropertiesTest, EnabledEyeIsMappedBothWays) {
  hxp_property_get_response_t get;
  std::memset(&get, 0, sizeof get);
  fake().enabled_eye = PLATMOD_EYE_BOTH;
  hxp_property_t r = request(HXP_PROPERTY_ENUM_ENABLED_EYE);
  // The adapter is called without a connection behind it, so there is no client handle to pass.
  device_property_get(&r, &get, device(), HXIS_INVALID_HANDLE);
  EXPECT_EQ(get.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  EXPECT_EQ(get.property_union.enabled_eye, static_cast<uint32_t>(HXP_EYE_ENUM_BOTH));
  hxp_property_set_response_t set{};
  // The request is reused: property_enum still names the enabled eye and just the value changes.
  r.property_union.enabled_eye = HXP_EYE_ENUM_LEFT;
  device_property_set(&r, &set, device());
  EXPECT_EQ(fake().enabled_eye_set, static_cast<uint32_t>(PLATMOD_EYE_LEFT));
}

// Covers three rules of the set adapter: a long device name is cut, a display id depends on a
// successful read of the current one, and some readable properties cannot be set.
TEST_F(PropertiesTest, SetsAreBoundedAndCheckedAsTheModuleWants) {
  hxp_property_t r = request(HXP_PROPERTY_ENUM_DEVICE_NAME);
  std::string name(100, 'n');
  // Copies 101 bytes with the terminator, so the field in the request must be wider than the 63
  // characters that are expected to reach the module.
  std::strcpy(r.property_union.device_name, name.c_str());
  hxp_property_set_response_t set{};
  device_property_set(&r, &set, device());
  EXPECT_EQ(fake().device_name_set, std::string(63, 'n'));

  // It is the module's get that fails here, not its set. The adapter asks for the current id first
  // and answers with that error, mapped to the protocol's driver error.
  fake().display_id_get_result = PLATMOD_ERROR_CONNECTION_FAILED;
  // A new request clears the union, which still holds the 100 characters of the name.
  r = request(HXP_PROPERTY_ENUM_DISPLAY_ID);
  std::strcpy(r.property_union.display_id, "new id");
  device_property_set(&r, &set, device());
  EXPECT_EQ(set.error, static_cast<uint32_t>(HXP_ERROR_ENUM_CONNECTION_FAILED_DRIVER));
  EXPECT_EQ(fake().display_id_set, "");

  // The response still carries the connection error from above, so the first turn also shows that
  // a refusal writes its own error. The streamed number tells which property failed.
  for (uint32_t property : {HXP_PROPERTY_ENUM_CALIBRATION_ID, HXP_PROPERTY_ENUM_EXCLUSIVE_MODE}) {
    r = request(property);
    device_property_set(&r, &set, device());
    EXPECT_EQ(set.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NOT_SUPPORTED)) << property;
  }
}

// The response is zeroed before the call and compared byte by byte afterwards, so an adapter that
// copied a half-filled area despite the module's error would be noticed.
TEST_F(PropertiesTest, AFailedGetLeavesTheValueZero) {
  hxp_property_get_response_t get;
  std::memset(&get, 0, sizeof get);
  hxp_property_t r = request(HXP_PROPERTY_ENUM_DISPLAY_AREA);
  device_property_get(&r, &get, device(), HXIS_INVALID_HANDLE);
  EXPECT_EQ(get.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NOT_SUPPORTED));
  hxp_display_area_t zero{};
  EXPECT_EQ(std::memcmp(&get.property_union.display_area, &zero, sizeof zero), 0);
  // Field of use comes from the connected clients and not from the module. Nobody is connected
  // here, which is a valid answer of 0 and not an error.
  r = request(HXP_PROPERTY_ENUM_FIELD_OF_USE);
  device_property_get(&r, &get, device(), HXIS_INVALID_HANDLE);
  EXPECT_EQ(get.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  EXPECT_EQ(get.property_union.field_of_use, 0u);
}

// The module offers 40 frequencies but the response takes 32, so the surplus 8 are dropped without
// an error.
TEST_F(PropertiesTest, EnumerationKeepsTheFirst32Frequencies) {
  fake().frequencies = 40;
  hxp_property_enumeration_response_t response{};
  hxp_property_t r = request(HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY);
  device_property_enumerate(&r, &response, device());
  EXPECT_EQ(response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  ASSERT_EQ(response.value_count, 32);
  // The slot is read as the bytes of a float, so no numeric conversion can change the value. Index
  // 31 is the last of the 32 kept entries.
  float last;
  std::memcpy(&last, &response.values[31], sizeof last);
  EXPECT_EQ(last, 61.0f);
  // The same response goes in again with 32 still in value_count, so the 0 below shows that a
  // refused enumeration resets the count.
  r = request(HXP_PROPERTY_ENUM_DISPLAY_AREA);
  device_property_enumerate(&r, &response, device());
  EXPECT_EQ(response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NOT_SUPPORTED));
  EXPECT_EQ(response.value_count, 0);
}

// Each property with the module's getter that answers it, written out from
// the service's reads; every other property is not supported and reads
// nothing. The fake answers the enabled eye and the display id itself.
TEST_F(PropertiesTest, EveryPropertyIsReadThroughItsGetter) {
  // The whole list is checked for each property, so an adapter that called the right getter and a
  // second one from this list as well would fail.
  const char* const getters[] = {
      "platmod_property_display_area_get",
      "platmod_property_power_save_active_get",
      "platmod_property_remote_wake_active_get",
      "platmod_property_device_paused_get",
      "platmod_property_exclusive_mode_get",
      "platmod_property_calibration_id_get",
      "platmod_property_calibration_active_get",
      "platmod_property_device_name_get",
      "platmod_property_advanced_gaze_output_frequency_get",
      "platmod_property_lens_configuration_get",
      "platmod_property_hardware_configuration_get",
      "platmod_property_face_id_state_get",
      "platmod_property_face_id_parameters_get",
      "platmod_property_track_box_get",
      "platmod_property_calibration_stimulus_points_get",
      "platmod_property_faults_get",
      "platmod_property_warnings_get",
      "platmod_property_lens_configuration_extended_get",
  };
  const uint32_t no_error = HXP_ERROR_ENUM_NO_ERROR, not_supported = HXP_ERROR_ENUM_NOT_SUPPORTED;
  // A null getter means that none of the listed getters may run. Rows with a getter expect "not
  // supported" because that is what the fake answers, so the call count, and not the error, tells
  // a served property from an unknown one.
  struct read_case {
    uint32_t property;
    const char* getter;
    uint32_t error;
  } cases[] = {
      {HXP_PROPERTY_ENUM_DISPLAY_AREA, "platmod_property_display_area_get", not_supported},
      {HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, "platmod_property_power_save_active_get", not_supported},
      {HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, "platmod_property_remote_wake_active_get", not_supported},
      {HXP_PROPERTY_ENUM_DEVICE_PAUSED, "platmod_property_device_paused_get", not_supported},
      {HXP_PROPERTY_ENUM_EXCLUSIVE_MODE, "platmod_property_exclusive_mode_get", not_supported},
      {HXP_PROPERTY_ENUM_CALIBRATION_ID, "platmod_property_calibration_id_get", not_supported},
      {HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE, "platmod_property_calibration_active_get", not_supported},
      {HXP_PROPERTY_ENUM_DEVICE_NAME, "platmod_property_device_name_get", not_supported},
      {HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, "platmod_property_advanced_gaze_output_frequency_get",
       not_supported},
      {HXP_PROPERTY_ENUM_LENS_CONFIGURATION, "platmod_property_lens_configuration_get", not_supported},
      {HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION, "platmod_property_hardware_configuration_get", not_supported},
      // The parameters are read only once the state was.
      {HXP_PROPERTY_ENUM_FACE_ID_STATE, "platmod_property_face_id_state_get", not_supported},
      {HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS, "platmod_property_face_id_parameters_get", not_supported},
      {HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, "platmod_property_track_box_get", not_supported},
      {HXP_PROPERTY_ENUM_ENABLED_EYE, nullptr, no_error},
      {HXP_PROPERTY_ENUM_FIELD_OF_USE, nullptr, no_error},
      {HXP_PROPERTY_ENUM_DISPLAY_ID, nullptr, no_error},
      {HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS, "platmod_property_calibration_stimulus_points_get",
       not_supported},
      {HXP_PROPERTY_ENUM_FAULTS, "platmod_property_faults_get", not_supported},
      {HXP_PROPERTY_ENUM_WARNINGS, "platmod_property_warnings_get", not_supported},
      {HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, "platmod_property_lens_configuration_extended_get",
       not_supported},
  };
  fake().enabled_eye = PLATMOD_EYE_RIGHT;
  // The sweep also covers numbers without a row. They keep the default made below: no getter
  // called and "not supported" answered.
  for (uint32_t property = 0; property < 40; ++property) {
    SCOPED_TRACE(property);
    read_case expected{property, nullptr, not_supported};
    for (const read_case& c : cases) {
      if (c.property == property) expected = c;
    }
    // The counts start anew for each property, so the expected count is exactly 0 or 1 and does
    // not grow over the sweep.
    fake().calls = call_counts();
    hxp_property_get_response_t get;
    std::memset(&get, 0, sizeof get);
    hxp_property_t r = request(property);
    // The adapter returns true for refused properties too; the outcome is told by get.error.
    EXPECT_TRUE(device_property_get(&r, &get, device(), HXIS_INVALID_HANDLE));
    EXPECT_EQ(get.error, expected.error);
    for (const char* getter : getters) {
      // The null check comes first because strcmp needs two strings. The text is compared since
      // equal literals need not share an address.
      const bool reads = expected.getter != nullptr && std::strcmp(getter, expected.getter) == 0;
      EXPECT_EQ(fake().calls[getter], reads ? 1 : 0) << getter;
    }
    if (property == HXP_PROPERTY_ENUM_ENABLED_EYE) {
      EXPECT_EQ(get.property_union.enabled_eye, static_cast<uint32_t>(HXP_EYE_ENUM_RIGHT));
    }
    if (property == HXP_PROPERTY_ENUM_DISPLAY_ID) {
      EXPECT_STREQ(get.property_union.display_id, "current");
    }
  }
}

// With one client declaring 2 and the other 1 the answer is 2. Once the client with 2 has gone it
// falls to 1, so the value follows the present connections and is not a stored maximum.
TEST_F(PropertiesTest, FieldOfUseIsTheHighestOfTheConnectedClients) {
  raw_client_t a(service_), b(service_);
  ASSERT_TRUE(connect_client(a));  // declares 2
  ASSERT_TRUE(b.connect(command_url_));
  // connect_client would declare 2 for this client as well, so its connect command is built and
  // sent by hand with 1.
  hxp_message_t request = connect_request(b);
  request.operation_union.command_request.command_union.device_connect.field_of_use = 1;
  hxp_message_t response;
  ASSERT_TRUE(b.request(&request, &response));
  hxp_message_t get{};
  get.transaction_id = 5;
  get.operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
  get.operation_union.property_get_request.property_enum = HXP_PROPERTY_ENUM_FIELD_OF_USE;
  ASSERT_TRUE(b.request(&get, &response));
  EXPECT_EQ(response.operation_union.property_get_response.property_union.field_of_use, 2u);
  a.close();
  // Closing ends just the client's side. The service needs passes of its own to notice the loss
  // and drop the client from the calculation.
  for (int i = 0; i < 3; ++i) hxis_embedded_process(service_);
  ASSERT_TRUE(b.request(&get, &response));
  EXPECT_EQ(response.operation_union.property_get_response.property_union.field_of_use, 1u);
}

}  // namespace
