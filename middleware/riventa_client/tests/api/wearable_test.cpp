/*
 * Checks how the wearable data subscriptions choose a compound stream and when they stop it. Each
 * kind of data uses its own compound when the runtime offers it and otherwise falls back to the
 * combined one, which may then serve both and must run until the last user has gone. The tests set
 * the offered compounds in the connect answer, connect, subscribe and unsubscribe, and compare the
 * start and stop commands the runtime received. The last test covers the foveated gaze stream and
 * the lens configuration properties.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "call_table.h"
#include "ovren/ovren_wearable.h"
#include "runtime_fixture.h"

namespace {

using api_test::add_to;
using api_test::RuntimeFixture;

// Adds helpers for the two ends of a test: what the runtime offers before connect(), and which
// compounds it was asked to start or stop afterwards.
class WearableTest : public RuntimeFixture {
 protected:
  // The compound ids of the compound starts (or stops) sent since connect().
  std::vector<uint32_t> compounds(uint32_t command) const {
    // In the order received and with repeats kept, so that a compound started twice shows up
    // twice.
    std::vector<uint32_t> ids;
    for (const auto& m : requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, command)) {
      ids.push_back(m.operation_union.command_request.command_union.compound_stream);
    }
    return ids;
  }
  // Appends to the offer in answer_, so it only has an effect before connect(). Entries that are
  // already there, such as the default combined compound, stay unless the test sets the count to
  // 0.
  void offer_compound(uint32_t compound) {
    hxp_compound_stream_list_t& list = answer_.supported_compound_streams;
    list.entries[list.count].compound_stream = compound;
    list.entries[list.count].stream_count = 0;
    ++list.count;
  }
};

// The compound that carries both kinds of data and serves as the fallback for either.
constexpr uint32_t kCombined = HXP_COMPOUND_STREAM_ENUM_WEARABLE;

// The stand-in offers only the combined compound by default.
TEST_F(WearableTest, BothDataShareTheCombinedCompoundUntilBothAreGone) {
  connect();
  ASSERT_EQ(ovren_wearable_consumer_data_subscribe(device_, NOOP(ovren_wearable_consumer_data_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(ovren_wearable_advanced_data_subscribe(device_, NOOP(ovren_wearable_advanced_data_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  // The second start is answered "already subscribed", which counts as
  // success: the runtime runs the compound once.
  EXPECT_EQ(compounds(HXP_COMMAND_ENUM_COMPOUND_STREAM_START), (std::vector<uint32_t>{kCombined, kCombined}));
  // The runtime client logs the answer; the public call does not.
  EXPECT_EQ(log_.count("ovren_wearable_advanced_data_subscribe"), 0u);
  // Refused because the consumer callback is already set, unlike the repeated start above, which
  // came from a different subscription.
  EXPECT_EQ(ovren_wearable_consumer_data_subscribe(device_, NOOP(ovren_wearable_consumer_data_callback_t), nullptr),
            OVREN_ERROR_ALREADY_SUBSCRIBED);

  ASSERT_EQ(ovren_wearable_consumer_data_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  // The advanced data still runs on the compound, so no stop may be sent yet.
  EXPECT_TRUE(compounds(HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP).empty());
  ASSERT_EQ(ovren_wearable_advanced_data_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  // Two starts are matched by one stop, sent when the last user leaves.
  EXPECT_EQ(compounds(HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP), (std::vector<uint32_t>{kCombined}));
  EXPECT_EQ(ovren_wearable_advanced_data_unsubscribe(device_), OVREN_ERROR_NOT_SUBSCRIBED);
}

// Consumer data from the combined compound, advanced data from its own: the
// combined compound stops with the consumer data, since no slot is served
// from it any more.
TEST_F(WearableTest, TheCombinedCompoundStopsWhenNoSlotRunsOnIt) {
  // Added to the default offer, so the runtime now has the combined and the advanced compound but
  // none for consumer data.
  offer_compound(HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED);
  connect();
  ASSERT_EQ(ovren_wearable_consumer_data_subscribe(device_, NOOP(ovren_wearable_consumer_data_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(ovren_wearable_advanced_data_subscribe(device_, NOOP(ovren_wearable_advanced_data_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(compounds(HXP_COMMAND_ENUM_COMPOUND_STREAM_START),
            (std::vector<uint32_t>{kCombined, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED}));
  ASSERT_EQ(ovren_wearable_consumer_data_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(compounds(HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP), (std::vector<uint32_t>{kCombined}));
  ASSERT_EQ(ovren_wearable_advanced_data_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  // Each compound is stopped with its own subscription; the combined one is not stopped a second
  // time.
  EXPECT_EQ(compounds(HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP),
            (std::vector<uint32_t>{kCombined, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED}));
}

// With only the consumer compound on offer there is no fallback: consumer data uses its own
// compound for start and stop, and advanced data is refused.
TEST_F(WearableTest, OwnCompoundsAreThePlainSubscription) {
  answer_.supported_compound_streams.count = 0;
  offer_compound(HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER);
  connect();
  // A missing callback is refused before anything is sent: the check below finds only the start of
  // the valid call.
  EXPECT_EQ(ovren_wearable_consumer_data_subscribe(device_, nullptr, nullptr), OVREN_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(ovren_wearable_consumer_data_subscribe(device_, NOOP(ovren_wearable_consumer_data_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(compounds(HXP_COMMAND_ENUM_COMPOUND_STREAM_START),
            (std::vector<uint32_t>{HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER}));
  // Neither its own compound nor the combined one is on offer.
  EXPECT_EQ(ovren_wearable_advanced_data_subscribe(device_, NOOP(ovren_wearable_advanced_data_callback_t), nullptr),
            OVREN_ERROR_NOT_SUPPORTED);
  ASSERT_EQ(ovren_wearable_consumer_data_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(compounds(HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP),
            (std::vector<uint32_t>{HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER}));
}

// The start fails with a connection error, yet the caller gets success and the device remembers
// which compound to use.
TEST_F(WearableTest, AFallbackSubscriptionWhileTheRuntimeIsUnreachableIsKept) {
  connect();
  fake_runtime::AnswerPlan unreachable;
  unreachable.error = HXP_ERROR_ENUM_CONNECTION_FAILED;
  runtime_->plan_command_answer(unreachable);
  EXPECT_EQ(ovren_wearable_advanced_data_subscribe(device_, NOOP(ovren_wearable_advanced_data_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  // The slot is found by the advanced compound's id, while its id field names the compound that
  // really serves it, here the combined one.
  EXPECT_EQ(device_->callbacks.compounds[HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED].id, kCombined);
}

TEST_F(WearableTest, FoveatedGazeAndLensConfiguration) {
  // All offers go in before connect(). The extended lens configuration is made readable but not
  // writable, which the later checks depend on.
  add_to(answer_.supported_streams, HXP_STREAM_ENUM_WEARABLE_FOVEATED);
  add_to(answer_.readable_properties, HXP_PROPERTY_ENUM_LENS_CONFIGURATION);
  add_to(answer_.writable_properties, HXP_PROPERTY_ENUM_LENS_CONFIGURATION);
  add_to(answer_.readable_properties, HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED);
  connect();
  ASSERT_EQ(ovren_wearable_foveated_gaze_subscribe(device_, NOOP(ovren_wearable_foveated_gaze_callback_t), nullptr),
            OVREN_ERROR_NO_ERROR);
  EXPECT_TRUE(runtime_->started_streams().count(HXP_STREAM_ENUM_WEARABLE_FOVEATED));
  EXPECT_EQ(ovren_wearable_foveated_gaze_unsubscribe(device_), OVREN_ERROR_NO_ERROR);

  ovren_lens_configuration_t lens{{{1, 2, 3}, {4, 5, 6}}};
  ASSERT_EQ(ovren_set_lens_configuration(device_, &lens), OVREN_ERROR_NO_ERROR);
  hxp_property_union_t stored{};
  ASSERT_TRUE(runtime_->property(HXP_PROPERTY_ENUM_LENS_CONFIGURATION, &stored));
  // The second point was set to {4, 5, 6}, so its z arrives as 6 in the runtime's own copy of the
  // property.
  EXPECT_EQ(stored.lens_configuration.points[1].z, 6.0f);
  ovren_lens_configuration_t back{};
  ASSERT_EQ(ovren_get_lens_configuration(device_, &back), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(memcmp(&back, &lens, sizeof lens), 0);

  // Neither 0 nor 1, so a call that returns without writing the flag would be noticed.
  int32_t writable = -1;
  EXPECT_EQ(ovren_lens_configuration_writable(device_, &writable), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(writable, 1);
  EXPECT_EQ(ovren_lens_configuration_extended_writable(device_, &writable), OVREN_ERROR_NO_ERROR);
  // The variable still held 1 from the call before, so the 0 was really written.
  EXPECT_EQ(writable, 0);
  ovren_lens_configuration_extended_t extended{};
  EXPECT_EQ(ovren_set_lens_configuration_extended(device_, &extended), OVREN_ERROR_NOT_SUPPORTED);
  hxp_property_union_t value{};
  for (int i = 0; i < 4; ++i) value.lens_configuration_extended.points[i] = {float(i), float(i) + 0.5f, -1};
  // Set on the runtime directly, since the client has just been refused the write.
  runtime_->set_property(HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, value);
  ASSERT_EQ(ovren_get_lens_configuration_extended(device_, &extended), OVREN_ERROR_NO_ERROR);
  // Point i is {i, i + 0.5, -1}, which gives 3.5 for the y of point 3.
  EXPECT_EQ(extended.points[3].y, 3.5f);
}

}  // namespace
