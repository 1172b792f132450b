// Property get, set and enumerate through the module's adapters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service_fixture.h"

namespace {

class PropertiesTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
    hxis_embedded_process(service_);
    ASSERT_NE(device(), nullptr);
  }
  hxp_property_t request(uint32_t property) {
    hxp_property_t r;
    std::memset(&r, 0, sizeof r);
    r.property_enum = property;
    return r;
  }
};

TEST_F(PropertiesTest, EnabledEyeIsMappedBothWays) {
  hxp_property_get_response_t get;
  std::memset(&get, 0, sizeof get);
  fake().enabled_eye = PLATMOD_EYE_BOTH;
  hxp_property_t r = request(HXP_PROPERTY_ENUM_ENABLED_EYE);
  device_property_get(&r, &get, device(), HXIS_INVALID_HANDLE);
  EXPECT_EQ(get.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  EXPECT_EQ(get.property_union.enabled_eye, static_cast<uint32_t>(HXP_EYE_ENUM_BOTH));
  hxp_property_set_response_t set{};
  r.property_union.enabled_eye = HXP_EYE_ENUM_LEFT;
  device_property_set(&r, &set, device());
  EXPECT_EQ(fake().enabled_eye_set, static_cast<uint32_t>(PLATMOD_EYE_LEFT));
}

TEST_F(PropertiesTest, SetsAreBoundedAndCheckedAsTheModuleWants) {
  hxp_property_t r = request(HXP_PROPERTY_ENUM_DEVICE_NAME);
  std::string name(100, 'n');
  std::strcpy(r.property_union.device_name, name.c_str());
  hxp_property_set_response_t set{};
  device_property_set(&r, &set, device());
  EXPECT_EQ(fake().device_name_set, std::string(63, 'n'));

  fake().display_id_get_result = PLATMOD_ERROR_CONNECTION_FAILED;
  r = request(HXP_PROPERTY_ENUM_DISPLAY_ID);
  std::strcpy(r.property_union.display_id, "new id");
  device_property_set(&r, &set, device());
  EXPECT_EQ(set.error, static_cast<uint32_t>(HXP_ERROR_ENUM_CONNECTION_FAILED_DRIVER));
  EXPECT_EQ(fake().display_id_set, "");

  for (uint32_t property : {HXP_PROPERTY_ENUM_CALIBRATION_ID, HXP_PROPERTY_ENUM_EXCLUSIVE_MODE}) {
    r = request(property);
    device_property_set(&r, &set, device());
    EXPECT_EQ(set.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NOT_SUPPORTED)) << property;
  }
}

TEST_F(PropertiesTest, AFailedGetLeavesTheValueZero) {
  hxp_property_get_response_t get;
  std::memset(&get, 0, sizeof get);
  hxp_property_t r = request(HXP_PROPERTY_ENUM_DISPLAY_AREA);
  device_property_get(&r, &get, device(), HXIS_INVALID_HANDLE);
  EXPECT_EQ(get.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NOT_SUPPORTED));
  hxp_display_area_t zero{};
  EXPECT_EQ(std::memcmp(&get.property_union.display_area, &zero, sizeof zero), 0);
  r = request(HXP_PROPERTY_ENUM_FIELD_OF_USE);
  device_property_get(&r, &get, device(), HXIS_INVALID_HANDLE);
  EXPECT_EQ(get.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  EXPECT_EQ(get.property_union.field_of_use, 0u);
}

TEST_F(PropertiesTest, EnumerationKeepsTheFirst32Frequencies) {
  fake().frequencies = 40;
  hxp_property_enumeration_response_t response{};
  hxp_property_t r = request(HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY);
  device_property_enumerate(&r, &response, device());
  EXPECT_EQ(response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  ASSERT_EQ(response.value_count, 32);
  float last;
  std::memcpy(&last, &response.values[31], sizeof last);
  EXPECT_EQ(last, 61.0f);
  r = request(HXP_PROPERTY_ENUM_DISPLAY_AREA);
  device_property_enumerate(&r, &response, device());
  EXPECT_EQ(response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NOT_SUPPORTED));
  EXPECT_EQ(response.value_count, 0);
}

TEST_F(PropertiesTest, FieldOfUseIsTheHighestOfTheConnectedClients) {
  raw_client_t a(service_), b(service_);
  ASSERT_TRUE(connect_client(a));  // declares 2
  ASSERT_TRUE(b.connect(command_url_));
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
  for (int i = 0; i < 3; ++i) hxis_embedded_process(service_);
  ASSERT_TRUE(b.request(&get, &response));
  EXPECT_EQ(response.operation_union.property_get_response.property_union.field_of_use, 1u);
}

}  // namespace
