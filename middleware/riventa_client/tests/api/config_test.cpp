/*
 * Drives the configuration calls of the client API against a fake runtime and checks both what the
 * caller gets back and what the runtime ends up holding. A test that needs special properties
 * edits answer_ first and then calls connect(), because the device decides from the connect answer
 * what may be enumerated or subscribed to. Values are planted in or read from runtime_ directly,
 * which keeps setters and getters from vouching for each other. Where a call must be refused
 * without traffic, request counts taken around it show that nothing was sent.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "call_table.h"
#include "ovren/ovren_config.h"
#include "runtime_fixture.h"

namespace {

using api_test::add_to;
using api_test::RuntimeFixture;

// Enumeration values are handed to the fake runtime as 32-bit words, so the float's bits are
// copied, not its number converted: 30.0f becomes 0x41F00000, not 30.
uint32_t float_word(float f) {
  uint32_t w;
  memcpy(&w, &f, sizeof w);
  return w;
}

class ConfigTest : public RuntimeFixture {
 protected:
  // Asks the fake runtime itself, bypassing the API. If the lookup fails, the test is marked
  // failed but goes on with a zeroed union.
  hxp_property_union_t stored(uint32_t property) {
    hxp_property_union_t value{};
    EXPECT_TRUE(runtime_->property(property, &value));
    return value;
  }
  // Counts the property-set requests received so far. Only the difference between two readings is
  // meaningful, since accepted sets add to it as well.
  size_t sets() const { return requests(HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST).size(); }
};

TEST_F(ConfigTest, EnabledEyeMapsBothWays) {
  connect();
  struct {
    ovren_enabled_eye_t eye;
    uint32_t hxp;
  } cases[] = {{OVREN_ENABLED_EYE_LEFT, 1}, {OVREN_ENABLED_EYE_RIGHT, 2}, {OVREN_ENABLED_EYE_BOTH, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(ovren_set_enabled_eye(device_, c.eye), OVREN_ERROR_NO_ERROR);
    EXPECT_EQ(stored(HXP_PROPERTY_ENUM_ENABLED_EYE).enabled_eye, c.hxp);
    // -1 matches none of the three eyes, so a getter that returned success without writing could
    // not pass.
    ovren_enabled_eye_t back = static_cast<ovren_enabled_eye_t>(-1);
    ASSERT_EQ(ovren_get_enabled_eye(device_, &back), OVREN_ERROR_NO_ERROR);
    EXPECT_EQ(back, c.eye);
  }
  // 7 lies outside the known 0 to 2 and no setter would send it, so it is planted in the runtime.
  // The getter falls back to both eyes and reports no error.
  hxp_property_union_t odd{};
  odd.enabled_eye = 7;
  runtime_->set_property(HXP_PROPERTY_ENUM_ENABLED_EYE, odd);
  ovren_enabled_eye_t back;
  ASSERT_EQ(ovren_get_enabled_eye(device_, &back), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(back, OVREN_ENABLED_EYE_BOTH);
  size_t before = sets();
  EXPECT_EQ(ovren_set_enabled_eye(device_, static_cast<ovren_enabled_eye_t>(3)), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sets(), before);
}

TEST_F(ConfigTest, DeviceNameAndDisplayIdAreCut) {
  // The display id has to be both readable and writable for the round trip below, and the lists
  // must be extended before connect().
  add_to(answer_.readable_properties, HXP_PROPERTY_ENUM_DISPLAY_ID);
  add_to(answer_.writable_properties, HXP_PROPERTY_ENUM_DISPLAY_ID);
  connect();
  // The two directions have different limits: of 300 characters set here, 255 reach the runtime,
  // while the getter further down hands out at most 63.
  std::string long_name(300, 'n');
  ASSERT_EQ(ovren_set_device_name(device_, long_name.c_str()), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(stored(HXP_PROPERTY_ENUM_DEVICE_NAME).device_name), long_name.substr(0, 255));
  // The zeroed union supplies the terminator behind the 100 characters. The getter must then end
  // its cut copy itself, at index 63 of out.
  hxp_property_union_t name{};
  memset(name.device_name, 'm', 100);
  runtime_->set_property(HXP_PROPERTY_ENUM_DEVICE_NAME, name);
  char out[OVREN_DEVICE_NAME_SIZE];
  ASSERT_EQ(ovren_get_device_name(device_, out), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(out), std::string(63, 'm'));

  ASSERT_EQ(ovren_set_display_id(device_, std::string(400, 'd').c_str()), OVREN_ERROR_NO_ERROR);
  char id[OVREN_DISPLAY_ID_SIZE];
  ASSERT_EQ(ovren_get_display_id(device_, id), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(id), std::string(255, 'd'));
}

TEST_F(ConfigTest, DisplayAreaAndGeometryMounting) {
  // Each field gets its own value, so a swapped or shifted field shows up in the comparisons at
  // the end.
  answer_.geometry_mounting.int_value = 3;
  answer_.geometry_mounting.float_value = 0.5f;
  answer_.geometry_mounting.tilt_deg = 20;
  answer_.geometry_mounting.offset_before_tilt_mm = {1, 2, 3};
  answer_.geometry_mounting.offset_after_tilt_mm = {4, 5, 6};
  connect();
  ovren_display_area_t area{{-200, 300, 0}, {200, 300, 0}, {-200, 0, 0}};
  ASSERT_EQ(ovren_set_display_area(device_, &area), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(stored(HXP_PROPERTY_ENUM_DISPLAY_AREA).display_area.top_right_mm.x, 200.0f);
  ovren_display_area_t back{};
  ASSERT_EQ(ovren_get_display_area(device_, &back), OVREN_ERROR_NO_ERROR);
  // The area must survive both directions bit for bit, so neither call may round, rescale or
  // reorder the corners.
  EXPECT_EQ(memcmp(&back, &area, sizeof area), 0);

  // Taken after the display area calls, which do talk to the runtime, so that only the geometry
  // read is measured.
  size_t before = request_count();
  ovren_geometry_mounting_t geometry{};
  ASSERT_EQ(ovren_get_geometry_mounting(device_, &geometry), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(request_count(), before) << "read from the stored connect answer";
  EXPECT_EQ(geometry.int_value, 3);
  EXPECT_EQ(geometry.float_value, 0.5f);
  EXPECT_EQ(geometry.tilt_deg, 20.0f);
  EXPECT_EQ(geometry.offset_before_tilt_mm[2], 3.0f);
  EXPECT_EQ(geometry.offset_after_tilt_mm[0], 4.0f);
}

// Context for the enumeration receiver, passed through the void pointer. The device must be set
// before enumerating, because the receiver calls the API with it.
struct Frequencies {
  std::vector<float> values;
  ovren_device_t* device = nullptr;
  std::vector<ovren_error_t> inner;
  // Stores the refusal instead of asserting on it, which lets the test compare one result per
  // frequency afterwards. The value of current is not used.
  static void receive(float hz, void* self) {
    auto* f = static_cast<Frequencies*>(self);
    f->values.push_back(hz);
    float current;
    f->inner.push_back(ovren_get_output_frequency(f->device, &current));
  }
};

// The receiver runs while the call holds the device's API lock: a call back
// into the api from it is refused like one from any other callback.
TEST_F(ConfigTest, OutputFrequenciesReachTheReceiverUnderTheCallbackRule) {
  // The third value has a fraction, so a conversion to a whole number anywhere on the way would
  // turn 120.5 into 120 and fail.
  runtime_->set_enumeration(HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                            {float_word(30.0f), float_word(60.0f), float_word(120.5f)});
  connect();
  Frequencies got;
  got.device = device_;
  ASSERT_EQ(ovren_enumerate_output_frequencies(device_, &Frequencies::receive, &got), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(got.values, (std::vector<float>{30.0f, 60.0f, 120.5f}));
  EXPECT_EQ(got.inner, std::vector<ovren_error_t>(3, OVREN_ERROR_CALLBACK_IN_PROGRESS));
  // Outside the receiver the api answers again.
  float current = 0;
  EXPECT_EQ(ovren_get_output_frequency(device_, &current), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(current, 60.0f);
}

TEST_F(ConfigTest, OutputFrequencyEnumerationNeedsTheEnumerableProperty) {
  // Emptying the list is enough for a refusal. The receiver is not run and no request goes out,
  // and the final zero also shows that request_count() leaves out the connect exchange.
  answer_.enumerable_properties.count = 0;
  connect();
  Frequencies got;
  got.device = device_;
  EXPECT_EQ(ovren_enumerate_output_frequencies(device_, &Frequencies::receive, &got), OVREN_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(got.values.empty());
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(ConfigTest, OutputFrequencySetting) {
  connect();
  // Zero is the lowest accepted frequency and is stored unchanged.
  ASSERT_EQ(ovren_set_output_frequency(device_, 0.0f), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(stored(HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY).advanced_gaze_output_frequency, 0.0f);
  size_t before = sets();
  // NaN compares false with everything, so a check for negative values alone would let it through,
  // and positive infinity too. Both signs of each are tried.
  for (float refused : {-1.0f, NAN, -NAN, INFINITY, -INFINITY}) {
    EXPECT_EQ(ovren_set_output_frequency(device_, refused), OVREN_ERROR_INVALID_PARAMETER) << refused;
  }
  EXPECT_EQ(sets(), before);
}

TEST_F(ConfigTest, PropertySubscriptions) {
  // Only the display id has to be added here; the output frequency is subscribed to below with the
  // fixture's own list.
  add_to(answer_.notifiable_properties, HXP_PROPERTY_ENUM_DISPLAY_ID);
  connect();
  ASSERT_EQ(ovren_display_id_subscribe(device_, NOOP(ovren_display_id_callback_t), nullptr), OVREN_ERROR_NO_ERROR);
  // A property holds one subscription per device, so even the same callback is refused a second
  // time. Unsubscribing frees the place, and doing so twice is an error as well.
  EXPECT_EQ(ovren_display_id_subscribe(device_, NOOP(ovren_display_id_callback_t), nullptr),
            OVREN_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(ovren_display_id_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_display_id_unsubscribe(device_), OVREN_ERROR_NOT_SUBSCRIBED);
  ASSERT_EQ(ovren_output_frequency_subscribe(device_, NOOP(ovren_output_frequency_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(ovren_output_frequency_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
}

}  // namespace
