// The forwarders and the notification dispatch, fed with packages directly
// on a device record built by hand.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/internal.h"
#include "core/internal_device.h"
#include "core_fixture.h"
#include "ovren/ovren_internal_streams.h"
#include "ovren/ovren_wearable.h"

namespace {

using core_test::ApiHolder;

// A device without a client; its offset for the pass is set by hand.
class ForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Value-initialised, so the callback slots start out empty and each test fills only those it
    // needs.
    device_ = std::make_unique<ovren_device_t>();
    device_->api = holder_.api;
    // The sif lives in an area inside the device record, and both locks are made from it, so it
    // has to exist first.
    device_->sif = sif_create(3, 2, 0, device_->sif_area, sizeof device_->sif_area);
    device_->callback_lock = sif_mutex_create(device_->sif);
    device_->api_lock = sif_mutex_create(device_->sif);
    // No processing pass runs here, so the offset that one would have set is written directly.
    device_->pass_clock_offset_us = kOffset;
  }
  // Undone in reverse: the locks go before the sif they came from, and the sif before the record
  // that holds its memory.
  void TearDown() override {
    sif_mutex_destroy(device_->callback_lock);
    sif_mutex_destroy(device_->api_lock);
    sif_destroy(device_->sif);
  }

  // Keeps a copy of each record, because the pointer handed to the callback is not relied on
  // afterwards. Pointers inside a record, such as a payload address, are copied as they are.
  template <typename Record>
  struct Sink {
    std::vector<Record> records;
    static void receive(const Record* record, void* user) { static_cast<Sink*>(user)->records.push_back(*record); }
  };

  // Writes the callback slot directly instead of going through the public subscription. The sink
  // is stored by address and has to outlive the packages sent to it.
  template <typename Record>
  void subscribe_stream(uint32_t stream, Sink<Record>* sink) {
    device_->callbacks.streams[stream] = {ovren_callback_cast(Sink<Record>::receive), sink, stream};
  }
  // Slot and started id are separate, because a slot can be served by a compound other than its
  // own. The slot says which kind of record is delivered, the id which compound it listens to.
  template <typename Record>
  void subscribe_compound(uint32_t slot, uint32_t started, Sink<Record>* sink) {
    device_->callbacks.compounds[slot] = {ovren_callback_cast(Sink<Record>::receive), sink, started};
  }

  // Assigning 7 to a bool would store 1. Copying the byte keeps the raw value, as it could arrive
  // from the wire.
  static void set_byte(bool* flag, uint8_t value) { memcpy(flag, &value, 1); }

  // One second in microseconds, large enough to tell a shifted time from an unshifted one: 500
  // becomes 1000500.
  static constexpr int64_t kOffset = 1000000;
  ApiHolder holder_;
  std::unique_ptr<ovren_device_t> device_;
};

// The position is filled but not marked valid, and of the rotation only the second axis is. Parts
// without validity must arrive as zeros, not as the values in the package.
TEST_F(ForwardTest, HeadPoseCopiesOnlyValidParts) {
  Sink<ovren_head_pose_t> sink;
  subscribe_stream(HXP_STREAM_ENUM_HEADPOSE, &sink);
  hxp_stream_union_t package{};
  package.headpose.timestamp_us = 500;
  package.headpose.position = {1, 2, 3};
  package.headpose.rotation_validity[1] = true;
  package.headpose.rotation[0] = 10;
  package.headpose.rotation[1] = 20;
  package.headpose.rotation[2] = 30;
  device_stream_callback(HXP_STREAM_ENUM_HEADPOSE, &package, device_.get());
  ASSERT_EQ(sink.records.size(), 1u);
  const ovren_head_pose_t& r = sink.records[0];
  EXPECT_EQ(r.timestamp_us, 500 + kOffset);
  EXPECT_EQ(r.position_validity, 0);
  EXPECT_EQ(r.position_xyz[0], 0.0f);
  EXPECT_EQ(r.rotation_validity_xyz[0], 0);
  // Validity of the rotation is judged axis by axis: 20 passes, while its neighbours 10 and 30
  // become 0.
  EXPECT_EQ(r.rotation_validity_xyz[1], 1);
  EXPECT_EQ(r.rotation_validity_xyz[2], 0);
  EXPECT_EQ(r.rotation_xyz[0], 0.0f);
  EXPECT_EQ(r.rotation_xyz[1], 20.0f);
  EXPECT_EQ(r.rotation_xyz[2], 0.0f);
}

// The same raw byte 7 goes through two forwarders. The gaze point turns it into 1 and the pupil
// position hands it on unchanged, so the two must not be made to share one conversion.
TEST_F(ForwardTest, ValidityBytesAreWidenedOrKeptAsTheRecordSays) {
  Sink<ovren_gaze_point_t> gaze;
  Sink<ovren_entrance_pupil_position_t> pupil;
  subscribe_stream(HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, &gaze);
  subscribe_stream(HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION, &pupil);
  hxp_stream_union_t package{};
  set_byte(&package.gaze_point.validity, 7);
  device_stream_callback(HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, &package, device_.get());
  hxp_stream_union_t eyes{};
  eyes.eyes.timestamp_us = 9;
  set_byte(&eyes.eyes.left_validity, 7);
  eyes.eyes.left = {1, 2, 3};
  device_stream_callback(HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION, &eyes, device_.get());
  ASSERT_EQ(gaze.records.size(), 1u);
  EXPECT_EQ(gaze.records[0].validity, 1);
  ASSERT_EQ(pupil.records.size(), 1u);
  EXPECT_EQ(pupil.records[0].left_validity, 7);
  EXPECT_EQ(pupil.records[0].right_validity, 0);
  // This record carries both clocks: the device time as received, 9, and the time shifted by the
  // offset, 1000009.
  EXPECT_EQ(pupil.records[0].device_timestamp_us, 9);
  EXPECT_EQ(pupil.records[0].timestamp_us, 9 + kOffset);
  EXPECT_EQ(pupil.records[0].left_xyz[2], 3.0f);
}

// None of these ids has a subscriber here. Dropping them must be silent, since an unwanted package
// is not an error.
TEST_F(ForwardTest, PackagesWithoutSubscriberOrForwarderAreDropped) {
  hxp_stream_union_t package{};
  for (uint32_t id : {0u, 3u, 12u, 18u, 20u, 24u, 25u, 32u, 1000u}) {
    device_stream_callback(id, &package, device_.get());
  }
  hxp_compound_stream_union_t compound{};
  for (uint32_t id : {0u, 1u, 2u, 5u}) device_compound_stream_callback(id, &compound, device_.get());
  // The recorder has been listening since the api was created, so this also holds for the setup.
  EXPECT_TRUE(holder_.recorder.lines().empty());
}

TEST_F(ForwardTest, ImageCollectionBeyondItsCountsIsRefusedWithOneLine) {
  Sink<ovren_image_collection_t> sink;
  subscribe_stream(HXP_STREAM_ENUM_IMAGE_COLLECTION, &sink);
  auto package = std::make_unique<hxp_stream_union_t>();
  // Clears the whole union, including the parts beyond its first member, so that fields not set
  // below are known to be zero.
  memset(package.get(), 0, sizeof *package);
  package->image_collection.first_count = 11;
  // A count of 11 is refused: the package is dropped whole with one error line, not cut to what
  // fits.
  device_stream_callback(HXP_STREAM_ENUM_IMAGE_COLLECTION, package.get(), device_.get());
  EXPECT_TRUE(sink.records.empty());
  EXPECT_EQ(holder_.recorder.count("\"forward_image_collection_stream\""), 1u);
  package->image_collection.first_count = 2;
  package->image_collection.second_count = -1;
  // The first count is good by now, so only the negative second count can cause this refusal.
  device_stream_callback(HXP_STREAM_ENUM_IMAGE_COLLECTION, package.get(), device_.get());
  EXPECT_TRUE(sink.records.empty());
  package->image_collection.second_count = 64;
  package->image_collection.values_1[5] = 77;
  // The id shares a row with float values but travels as an integer, so its bits are copied in.
  // Storing 5 as a float would give another id on the other side.
  uint32_t id = 5;
  memcpy(&package->image_collection.first[1][0], &id, 4);
  package->image_collection.first[1][1] = 0.5f;
  package->image_collection.second[63][3] = 2.5f;
  package->image_collection.image = {123, reinterpret_cast<const void*>(0x1000)};
  // The counts are now 2 and 64, and index 63 is the last entry used, so a copy that stops one
  // short would show.
  device_stream_callback(HXP_STREAM_ENUM_IMAGE_COLLECTION, package.get(), device_.get());
  ASSERT_EQ(sink.records.size(), 1u);
  const ovren_image_collection_t& r = sink.records[0];
  EXPECT_EQ(r.values_1[5], 77u);
  EXPECT_EQ(r.first_count, 2u);
  EXPECT_EQ(r.first[1].id, 5u);
  EXPECT_EQ(r.first[1].x, 0.5f);
  EXPECT_EQ(r.second_count, 64u);
  EXPECT_EQ(r.second[63].value, 2.5f);
  EXPECT_EQ(r.image_size, 123u);
  // 0x1000 is no real image; it comes back as a plain number, which shows that the address is
  // passed on without the bytes being read.
  EXPECT_EQ(r.image_data, 0x1000u);
}

// Unlike the image collection, these streams tolerate a count that is too large and cut it.
// Unknown kinds and states are mapped to a known value.
TEST_F(ForwardTest, CountsAreCutAndKindsMapped) {
  Sink<ovren_multiple_faces_t> faces;
  Sink<ovren_diagnostics_image_t> diagnostics;
  Sink<ovren_wearable_foveated_gaze_t> foveated;
  subscribe_stream(HXP_STREAM_ENUM_MULTIPLE_FACES, &faces);
  subscribe_stream(HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE, &diagnostics);
  subscribe_stream(HXP_STREAM_ENUM_WEARABLE_FOVEATED, &foveated);
  auto package = std::make_unique<hxp_stream_union_t>();
  memset(package.get(), 0, sizeof *package);
  package->multiple_faces.face_count = 70;
  package->multiple_faces.faces[0].kind = 2;
  package->multiple_faces.faces[1].kind = 5;
  package->multiple_faces.faces[63].value = 9;
  device_stream_callback(HXP_STREAM_ENUM_MULTIPLE_FACES, package.get(), device_.get());
  ASSERT_EQ(faces.records.size(), 1u);
  // 70 is cut to 64, and the entry at index 63 still has to arrive.
  EXPECT_EQ(faces.records[0].face_count, 64);
  EXPECT_EQ(faces.records[0].faces[0].kind, 2);
  // Kind 2 passes unchanged, while 5 is not known and becomes 0.
  EXPECT_EQ(faces.records[0].faces[1].kind, 0);
  EXPECT_EQ(faces.records[0].faces[63].value, 9u);

  // The same package is used again for another stream. Without the clearing, bytes of the faces
  // would show through in the new member.
  memset(package.get(), 0, sizeof *package);
  package->diagnostics_image.region_count = 9;
  package->diagnostics_image.kind = 3;
  package->diagnostics_image.regions[3].value_6 = 42;
  device_stream_callback(HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE, package.get(), device_.get());
  ASSERT_EQ(diagnostics.records.size(), 1u);
  // 9 regions are cut to 4, and index 3 is the last one kept.
  EXPECT_EQ(diagnostics.records[0].region_count, 4u);
  // Here an unexpected kind does not fall back to 0: 3 becomes 2, while 0 stays 0 in the next
  // package.
  EXPECT_EQ(diagnostics.records[0].kind, 2);
  // The named fields of a region become an array, with value_6 at index 6.
  EXPECT_EQ(diagnostics.records[0].regions[3][6], 42u);
  package->diagnostics_image.kind = 0;
  device_stream_callback(HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE, package.get(), device_.get());
  // The sink keeps collecting, so the second package is at index 1.
  EXPECT_EQ(diagnostics.records[1].kind, 0);

  memset(package.get(), 0, sizeof *package);
  package->wearable_foveated.tracking_state = 5;
  package->wearable_foveated.vector_1 = {1, 1, 1};
  package->wearable_foveated.vector_3 = {7, 8, 9};
  device_stream_callback(HXP_STREAM_ENUM_WEARABLE_FOVEATED, package.get(), device_.get());
  ASSERT_EQ(foveated.records.size(), 1u);
  // State 5 is not known and becomes 0, yet the record is still delivered.
  EXPECT_EQ(foveated.records[0].tracking_state, 0);
  // The vector handed on is vector_3. vector_1 is filled with ones so that a mix-up would be
  // noticed.
  EXPECT_EQ(foveated.records[0].xyz[0], 7.0f);
  EXPECT_EQ(foveated.records[0].xyz[2], 9.0f);
}

TEST_F(ForwardTest, CombinedWearableReachesOnlySlotsStartedOnIt) {
  Sink<ovren_wearable_consumer_data_t> consumer;
  Sink<ovren_wearable_advanced_data_t> advanced;
  // The consumer slot was started on its own compound, the advanced one on
  // the combined fallback.
  subscribe_compound(HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, &consumer);
  // The advanced slot listens to the combined compound instead of its own, so the package below is
  // meant for it.
  subscribe_compound(HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED, HXP_COMPOUND_STREAM_ENUM_WEARABLE, &advanced);
  hxp_compound_stream_union_t package{};
  hxp_compound_wearable_t& w = package.wearable;
  w.timestamp_us = 77;
  w.left.validity_1 = true;
  w.left.vector_1 = {1, 2, 3};
  w.left.validity_4 = true;  // the extra byte: flag 6
  w.left.value_4 = 0.0f;     // the extra float: flag 7 when zero
  w.left.validity_5 = true;
  w.left.point_5 = {0.25f, 0.5f};
  w.left.validity_6 = true;
  w.left.point_6 = {0.75f, 1.0f};
  w.right.value_4 = 0.5f;
  w.combined_validity_2 = true;
  w.combined_2 = {4, 5, 6};
  w.flag_1 = true;
  w.value = 1.5f;
  w.flag_3 = true;
  device_compound_stream_callback(HXP_COMPOUND_STREAM_ENUM_WEARABLE, &package, device_.get());
  // The consumer slot is subscribed but was started on another compound. Serving it here would
  // hand it data it did not start.
  EXPECT_TRUE(consumer.records.empty());
  ASSERT_EQ(advanced.records.size(), 1u);
  const ovren_wearable_advanced_data_t& a = advanced.records[0];
  EXPECT_EQ(a.device_timestamp_us, 77);
  EXPECT_EQ(a.timestamp_us, 77 + kOffset);
  EXPECT_EQ(a.left.group_1_validity, 1);
  EXPECT_EQ(a.left.group_1_xyz[2], 3.0f);
  EXPECT_EQ(a.left.group_4_validity, 1);
  // The groups are numbered differently on the two sides: point_5 arrives as group 4 and point_6
  // as group 5.
  EXPECT_EQ(a.left.group_4_xy[1], 0.5f);
  EXPECT_EQ(a.left.group_5_xy[0], 0.75f);
  EXPECT_EQ(a.left.flag_6, 1);
  EXPECT_EQ(a.left.flag_7, 1);
  EXPECT_EQ(a.right.flag_6, 0);
  // The right eye has 0.5 in value_4, so flag 7 stays 0 there, while the left eye with 0 gets 1.
  EXPECT_EQ(a.right.flag_7, 0);
  EXPECT_EQ(a.combined.group_9_validity, 1);
  EXPECT_EQ(a.combined.group_9_xyz[1], 5.0f);
  EXPECT_EQ(a.combined.group_10_validity, 1);
  float value;
  // The public field holds the bits of a float, so they are copied out and not converted. A
  // conversion would not give 1.5.
  memcpy(&value, &a.combined.group_10_value, sizeof value);
  EXPECT_EQ(value, 1.5f);
  // flag_1, value and flag_3 were set and come out as group 10 and flag 12. Flag 11 stays 0
  // because flag_2 was left unset.
  EXPECT_EQ(a.combined.flag_11, 0);
  EXPECT_EQ(a.combined.flag_12, 1);

  // Once the consumer slot is started on the combined compound, it gets the
  // consumer part too.
  device_->callbacks.compounds[HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER].id = HXP_COMPOUND_STREAM_ENUM_WEARABLE;
  device_compound_stream_callback(HXP_COMPOUND_STREAM_ENUM_WEARABLE, &package, device_.get());
  // Only the second package was delivered, so nothing was kept back from the first while the slot
  // listened elsewhere.
  ASSERT_EQ(consumer.records.size(), 1u);
  EXPECT_EQ(consumer.records[0].left.group_4_xy[0], 0.25f);
  EXPECT_EQ(consumer.records[0].left.flag_7, 1);
  EXPECT_EQ(consumer.records[0].combined.flag_12, 1);
}

// The consumer compound has a layout of its own and is forwarded by its own path, so its mapping
// is checked apart from the combined one.
TEST_F(ForwardTest, ConsumerCompoundIsCopiedOneToOne) {
  Sink<ovren_wearable_consumer_data_t> consumer;
  subscribe_compound(HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, &consumer);
  hxp_compound_stream_union_t package{};
  hxp_compound_wearable_consumer_t& c = package.wearable_consumer;
  c.timestamp_us = 5;
  c.right.validity_2 = true;
  c.right.point_2 = {0.1f, 0.2f};
  // A raw 9 must arrive as 1, so flags are widened to a clean truth value here.
  set_byte(&c.right.flag_2, 9);
  c.validity_3 = true;
  c.value_3 = 2.0f;
  c.flag_1 = true;
  device_compound_stream_callback(HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, &package, device_.get());
  ASSERT_EQ(consumer.records.size(), 1u);
  const ovren_wearable_consumer_data_t& r = consumer.records[0];
  EXPECT_EQ(r.timestamp_us, 5 + kOffset);
  // point_2 and its validity arrive as group 5.
  EXPECT_EQ(r.right.group_5_validity, 1);
  EXPECT_EQ(r.right.group_5_xy[1], 0.2f);
  EXPECT_EQ(r.right.flag_7, 1);
  // Nothing was set for the left eye, which shows that the two sides are not mixed.
  EXPECT_EQ(r.left.flag_6, 0);
  EXPECT_EQ(r.combined.group_10_validity, 1);
  EXPECT_EQ(r.combined.flag_11, 1);
}

TEST_F(ForwardTest, CustomStreamGoesToTheSlotOfItsId) {
  Sink<ovren_custom_stream_data_t> first, second;
  // The slots are filled in order, but their ids 7 and 9 differ from their positions, so a lookup
  // by index would fail.
  device_->callbacks.custom_streams[0] = {7, ovren_callback_cast(Sink<ovren_custom_stream_data_t>::receive), &first};
  device_->callbacks.custom_streams[1] = {9, ovren_callback_cast(Sink<ovren_custom_stream_data_t>::receive), &second};
  // Set by hand, since the slots were written directly. It tells how many of them are in use.
  device_->callbacks.custom_stream_count = 2;
  const char data[] = "abc";
  hxp_stream_union_t package{};
  package.custom.custom_stream_id = 9;
  package.custom.payload = {data, 3};
  device_stream_callback(HXP_STREAM_ENUM_CUSTOM, &package, device_.get());
  package.custom.custom_stream_id = 8;
  // No slot has id 8, so this package has to vanish; the single record expected below proves it.
  device_stream_callback(HXP_STREAM_ENUM_CUSTOM, &package, device_.get());
  EXPECT_TRUE(first.records.empty());
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0].custom_stream_id, 9u);
  EXPECT_EQ(second.records[0].data_size, 3u);
  // Compares addresses, not text: the payload is lent and not copied, so a subscriber may rely on
  // it only during the callback.
  EXPECT_EQ(second.records[0].data, static_cast<const void*>(data));
}

/* ---- notification dispatch ---- */

struct Notifications {
  std::vector<ovren_notification_t> received;
  // Shared with the other callbacks of a test, so that the order in which they ran can be
  // compared.
  std::vector<std::string> order;
  static void receive(const ovren_notification_t* n, void* user) {
    auto* self = static_cast<Notifications*>(user);
    self->received.push_back(*n);
    self->order.push_back("notification");
  }
};

TEST_F(ForwardTest, FaultsReachTheirCallbackFirstAndTheNotificationCut) {
  Notifications notifications;
  device_->callbacks.notifications = {Notifications::receive, &notifications};
  // Notes the length of the text instead of the text itself, which shows where it was cut. strlen
  // depends on the forwarder having added a terminator.
  auto faults = [](const char* text, void* user) {
    auto* self = static_cast<Notifications*>(user);
    self->order.push_back(std::string("faults:") + std::to_string(strlen(text)));
  };
  device_->callbacks.properties[HXP_PROPERTY_ENUM_FAULTS] = {ovren_callback_cast(+faults), &notifications};
  hxp_property_t value{};
  value.property_enum = HXP_PROPERTY_ENUM_FAULTS;
  // A text longer than its field: every byte set, no terminator.
  memset(value.property_union.faults, 'f', sizeof value.property_union.faults);
  device_property_notification_callback(&value, device_.get());
  // The property's own callback runs before the general notification. The unterminated text
  // arrives as 511 characters, which leaves one byte for the terminator.
  EXPECT_EQ(notifications.order, (std::vector<std::string>{"faults:511", "notification"}));
  ASSERT_EQ(notifications.received.size(), 1u);
  EXPECT_EQ(notifications.received[0].type, OVREN_NOTIFICATION_TYPE_FAULTS);
  EXPECT_EQ(notifications.received[0].value_type, OVREN_NOTIFICATION_VALUE_TYPE_STRING);
  EXPECT_EQ(strlen(notifications.received[0].value.string), 511u);
}

TEST_F(ForwardTest, BufferedValueReachesOnlyTheKindItWasReadFor) {
  Notifications notifications;
  device_->callbacks.notifications = {Notifications::receive, &notifications};
  // Static because the lambda may capture nothing if it is to become a plain function pointer, and
  // this callback gets a null user pointer. It is cleared since it would survive a repeated run of
  // the test.
  static std::vector<float> frequencies;
  frequencies.clear();
  auto frequency = [](float hz, void*) { frequencies.push_back(hz); };
  device_->callbacks.properties[HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY] = {ovren_callback_cast(+frequency),
                                                                                     nullptr};
  hxp_property_t value{};
  value.property_enum = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  value.property_union.advanced_gaze_output_frequency = 120.0f;
  // The two flags choose the receiver: the first the property's own callback, the second the
  // notification. A value read for one of them must not reach the other, which may not have asked
  // for it.
  dispatch_property_notification(&value, true, false, device_.get());
  EXPECT_EQ(frequencies, std::vector<float>{120.0f});
  EXPECT_TRUE(notifications.received.empty());
  dispatch_property_notification(&value, false, true, device_.get());
  // The size is still 1, so the second dispatch did not call the property callback again.
  EXPECT_EQ(frequencies.size(), 1u);
  ASSERT_EQ(notifications.received.size(), 1u);
  EXPECT_EQ(notifications.received[0].type, OVREN_NOTIFICATION_TYPE_OUTPUT_FREQUENCY);
  EXPECT_EQ(notifications.received[0].value.float_value, 120.0f);
}

TEST_F(ForwardTest, NotificationTable) {
  Notifications notifications;
  device_->callbacks.notifications = {Notifications::receive, &notifications};
  // One property with the value to fill in and the notification expected for it. The expected
  // types are written as plain numbers, so a change to the public values would fail here.
  struct Case {
    uint32_t property;
    void (*fill)(hxp_property_union_t*);
    int32_t type;
    int32_t value_type;
    int32_t value;  // state, enabled eye or u32
  };
  // The enabled eye is renumbered on the way: 0 becomes 2, 1 becomes 0 and 2 becomes 1. Each of
  // the three has its own row because a single one would not show the mapping.
  const Case cases[] = {
      {HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, [](hxp_property_union_t* v) { v->power_save_active = true; }, 5, 2, 1},
      {HXP_PROPERTY_ENUM_DEVICE_PAUSED, [](hxp_property_union_t*) {}, 6, 2, 0},
      {HXP_PROPERTY_ENUM_EXCLUSIVE_MODE, [](hxp_property_union_t* v) { v->exclusive_mode = true; }, 1, 2, 1},
      {HXP_PROPERTY_ENUM_CALIBRATION_ID, [](hxp_property_union_t* v) { v->calibration_id = 44; }, 8, 4, 44},
      {HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE, [](hxp_property_union_t* v) { v->calibration_active = true; }, 0, 2, 1},
      {HXP_PROPERTY_ENUM_ENABLED_EYE, [](hxp_property_union_t* v) { v->enabled_eye = 0; }, 9, 5, 2},
      {HXP_PROPERTY_ENUM_ENABLED_EYE, [](hxp_property_union_t* v) { v->enabled_eye = 1; }, 9, 5, 0},
      {HXP_PROPERTY_ENUM_ENABLED_EYE, [](hxp_property_union_t* v) { v->enabled_eye = 2; }, 9, 5, 1},
  };
  for (const Case& c : cases) {
    notifications.received.clear();
    hxp_property_t value{};
    value.property_enum = c.property;
    c.fill(&value.property_union);
    device_property_notification_callback(&value, device_.get());
    ASSERT_EQ(notifications.received.size(), 1u) << c.property;
    EXPECT_EQ(notifications.received[0].type, c.type) << c.property;
    EXPECT_EQ(notifications.received[0].value_type, c.value_type) << c.property;
    // Read through state whichever kind of value the row expects.
    EXPECT_EQ(notifications.received[0].value.state, c.value) << c.property;
  }
  hxp_property_t area{};
  area.property_enum = HXP_PROPERTY_ENUM_DISPLAY_AREA;
  area.property_union.display_area.bottom_left_mm = {1, 2, 3};
  notifications.received.clear();
  device_property_notification_callback(&area, device_.get());
  ASSERT_EQ(notifications.received.size(), 1u);
  EXPECT_EQ(notifications.received[0].type, OVREN_NOTIFICATION_TYPE_DISPLAY_AREA);
  EXPECT_EQ(notifications.received[0].value.display_area.bottom_left_mm.z, 3.0f);
  // Properties without a notification produce none.
  notifications.received.clear();
  // For these ids the dispatch must stay quiet even though a notification callback is set.
  for (uint32_t property : {0u, 3u, 8u, 10u, 11u, 12u, 15u, 19u, 23u, 24u, 25u}) {
    hxp_property_t value{};
    value.property_enum = property;
    device_property_notification_callback(&value, device_.get());
  }
  EXPECT_TRUE(notifications.received.empty());
}

TEST_F(ForwardTest, OwnCallbacksConvertTheirValues) {
  // Starting values are chosen to differ from the expected ones where possible; a status of -1,
  // for instance, would reveal a callback that never ran.
  struct Seen {
    int32_t presence_status = -1;
    int64_t presence_time = 0;
    ovren_face_id_state_t face{};
    int32_t field_of_use = 0;
    ovren_presence_data_t ambient{};
    std::string display_id;
  } seen;
  auto presence = [](ovren_user_presence_status_t status, int64_t time, void* user) {
    static_cast<Seen*>(user)->presence_status = status;
    static_cast<Seen*>(user)->presence_time = time;
  };
  auto face = [](const ovren_face_id_state_t* state, void* user) { static_cast<Seen*>(user)->face = *state; };
  auto field = [](int32_t value, void* user) { static_cast<Seen*>(user)->field_of_use = value; };
  auto ambient = [](const ovren_presence_data_t* data, void* user) { static_cast<Seen*>(user)->ambient = *data; };
  // Stores a copy, so the text can be checked after the callback has returned.
  auto display = [](const char* text, void* user) { static_cast<Seen*>(user)->display_id = text; };
  device_->callbacks.properties[HXP_PROPERTY_ENUM_USER_PRESENCE] = {ovren_callback_cast(+presence), &seen};
  device_->callbacks.properties[HXP_PROPERTY_ENUM_FACE_ID_STATE] = {ovren_callback_cast(+face), &seen};
  device_->callbacks.properties[HXP_PROPERTY_ENUM_FIELD_OF_USE] = {ovren_callback_cast(+field), &seen};
  device_->callbacks.properties[HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL] = {ovren_callback_cast(+ambient), &seen};
  device_->callbacks.properties[HXP_PROPERTY_ENUM_DISPLAY_ID] = {ovren_callback_cast(+display), &seen};
  hxp_property_t value{};
  value.property_enum = HXP_PROPERTY_ENUM_USER_PRESENCE;
  // The pair is the time, then the status. 3 means present, and the time 250 is shifted to
  // 1000250.
  value.property_union.user_presence = {250, 3};
  device_property_notification_callback(&value, device_.get());
  EXPECT_EQ(seen.presence_status, OVREN_USER_PRESENCE_STATUS_PRESENT);
  EXPECT_EQ(seen.presence_time, 250 + kOffset);
  // Status 1 is reported as unknown, so the numbers on the two sides are not the same.
  value.property_union.user_presence = {250, 1};
  device_property_notification_callback(&value, device_.get());
  EXPECT_EQ(seen.presence_status, OVREN_USER_PRESENCE_STATUS_UNKNOWN);

  // Cleared before another member of the union is used, so nothing of the previous value remains.
  value = {};
  value.property_enum = HXP_PROPERTY_ENUM_FACE_ID_STATE;
  value.property_union.face_id_state = {5, 17};
  device_property_notification_callback(&value, device_.get());
  // The state is translated, 5 to 4, while the number beside it passes through as 17.
  EXPECT_EQ(seen.face.state, 4);
  EXPECT_EQ(seen.face.value, 17u);

  value = {};
  value.property_enum = HXP_PROPERTY_ENUM_FIELD_OF_USE;
  value.property_union.field_of_use = 0;
  device_property_notification_callback(&value, device_.get());
  // 0 becomes 1, which also differs from the starting value in Seen.
  EXPECT_EQ(seen.field_of_use, 1);

  value = {};
  value.property_enum = HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL;
  value.property_union.ambient_light_level = {10, 9};
  device_property_notification_callback(&value, device_.get());
  // Level 9 is not known and becomes 0. That is also the starting value, so the shifted time in
  // the next check is what proves that the callback ran.
  EXPECT_EQ(seen.ambient.value, 0);
  EXPECT_EQ(seen.ambient.timestamp_us, 10 + kOffset);

  value = {};
  value.property_enum = HXP_PROPERTY_ENUM_DISPLAY_ID;
  // Fills the field to its last byte without a terminator. The forwarder has to end the text
  // itself, which leaves 255 characters.
  memset(value.property_union.display_id, 'd', sizeof value.property_union.display_id);
  device_property_notification_callback(&value, device_.get());
  EXPECT_EQ(seen.display_id.size(), 255u);
}

}  // namespace
