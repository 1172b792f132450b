// Module reports into HXP messages: each row of the fill rules with a value
// that shows the rule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "service_fixture.h"

namespace {

// Runs each test against a created service with a live device. Tests subscribe, call the callback
// that the fake module captured, and then read what the device queued, so the path from module
// record to HXP message is covered without a real module.
class CallbacksTest : public ServiceTest {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can use device() without
  // checking it again.
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
    hxis_embedded_process(service_);
    ASSERT_NE(device(), nullptr);
  }
  // An ASSERT in a void helper leaves the helper and not the test. After a failed subscription the
  // test goes on and fails again at its next step.
  void subscribe_to(uint32_t type, uint32_t id) {
    ASSERT_EQ(subscribe(device(), {0, 0}, type, id), HXP_ERROR_ENUM_NO_ERROR);
  }
  // The oldest queued package, copied, its message given back.
  bool take(hxp_message_t* out) {
    // The memcpy is shallow: a pointer inside the message is copied, not the bytes behind it.
    // Tests that look at image bytes therefore read the queue themselves and release the entry
    // after their checks.
    client_message_t entry;
    // False means that nothing is queued, which is how the tests show that a report was dropped or
    // went to the cache.
    if (!circular_buffer_read(&device()->subscription_queue, &entry)) return false;
    std::memcpy(out, entry.message, sizeof *out);
    message_pool_zero_variable_parts(out);
    // The entry goes back after the copy is made. Without this the pool would lose one message per
    // take, and tests that loop over many reports could run it dry.
    message_pool_release_client_message(&device()->message_pool, &entry);
    return true;
  }
};

TEST_F(CallbacksTest, StreamsFollowTheirFillRules) {
  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_POINT);
  // The validity word is 2. It must read as false because 1 is the value that means valid here, so
  // a plain test for non-zero would fail this case.
  platmod_gaze_point_t gaze = {10, 2, 0.5f, 0.25f};
  fake().gaze(&gaze, fake().gaze_user);
  hxp_message_t m;
  ASSERT_TRUE(take(&m));
  EXPECT_EQ(m.transaction_id, 0u);
  EXPECT_FALSE(m.operation_union.stream_package.stream_union.gaze_point.validity);

  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_HEADPOSE);
  // The position is marked invalid with 0 but carries {1, 2, 3}, and the three rotation axes have
  // the validity words 1, 0 and 1.
  platmod_head_pose_t pose = {11, 0, {1, 2, 3}, {1, 0, 1}, {4, 5, 6}};
  fake().head_pose(&pose, fake().head_pose_user);
  ASSERT_TRUE(take(&m));
  // h and e below refer into m, which the next take overwrites. Check each of them before m is
  // filled again.
  const auto& h = m.operation_union.stream_package.stream_union.headpose;
  EXPECT_FALSE(h.position_validity);
  // An invalid head position is reported as zero: 1 comes in and 0 goes out. The gaze origin
  // further down behaves differently and keeps the values of its invalid eye.
  EXPECT_EQ(h.position.x, 0.0f);
  EXPECT_TRUE(h.rotation_validity[0]);
  EXPECT_FALSE(h.rotation_validity[1]);
  EXPECT_EQ(h.rotation[2], 6.0f);

  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_ORIGIN);
  platmod_gaze_origin_t origin = {12, 1, {1, 2, 3}, 2, {4, 5, 6}};
  fake().subscriber<platmod_gaze_origin_callback_t>("stream_gaze_origin")(&origin, fake().user("stream_gaze_origin"));
  ASSERT_TRUE(take(&m));
  const auto& e = m.operation_union.stream_package.stream_union.eyes;
  // Gaze origins share the eyes member of the union with the entrance pupil positions, so the
  // stream enum is what tells a reader which of the two was sent.
  EXPECT_EQ(m.operation_union.stream_package.stream_enum, static_cast<uint32_t>(HXP_STREAM_ENUM_GAZE_ORIGIN));
  EXPECT_TRUE(e.left_validity);
  EXPECT_FALSE(e.right_validity);
  // The right eye has the validity word 2 and so counts as invalid, yet its z of 6 is passed on.
  EXPECT_EQ(e.right.z, 6.0f);
}

TEST_F(CallbacksTest, WearableWithMoreThanTenImprovementsIsDropped) {
  subscribe_to(SUBSCRIPTION_TYPE_COMPOUND_STREAM, HXP_COMPOUND_STREAM_ENUM_WEARABLE);
  auto wearable = fake().subscriber<platmod_wearable_callback_t>("compound_stream_wearable");
  void* user = fake().user("compound_stream_wearable");
  platmod_wearable_data_t record{};
  // 11 is one more than the message can hold. The whole record is dropped with a log line rather
  // than cut down to ten.
  record.tracking_improvement_count = 11;
  wearable(&record, user);
  hxp_message_t m;
  EXPECT_FALSE(take(&m));
  EXPECT_EQ(log_.count("No of tracking improvements are bigger than the array size"), 1);
  // Ten is the largest count that passes. The same record is reused, so the count and the entries
  // are what differ from the dropped one.
  record.tracking_improvement_count = 10;
  for (uint32_t i = 0; i < 10; ++i) record.tracking_improvements[i] = i;
  wearable(&record, user);
  ASSERT_TRUE(take(&m));
  const auto& w = m.operation_union.compound_stream_package.compound_stream_union.wearable;
  EXPECT_EQ(w.kind_count, 10);
  // The module's numbers move up by one on the way: entry 0 becomes 1 and entry 4 becomes 5. Entry
  // 5 has no counterpart and becomes 0, but it still counts among the ten kinds.
  EXPECT_EQ(w.kinds[0], 1u);
  EXPECT_EQ(w.kinds[4], 5u);
  EXPECT_EQ(w.kinds[5], 0u);
}

TEST_F(CallbacksTest, ImageRecordsWithoutTheirDataAreDropped) {
  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE);
  auto diagnostics = fake().subscriber<platmod_diagnostics_image_callback_t>("stream_diagnostics_image");
  void* user = fake().user("stream_diagnostics_image");
  platmod_diagnostics_image_t image{};
  image.data_size = 64;  // and no data
  diagnostics(&image, user);
  hxp_message_t m;
  // A size of 64 with a null pointer must be refused before anything is copied, since the copy
  // would read from null.
  EXPECT_FALSE(take(&m));
  uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  image.data = pixels;
  image.data_size = sizeof pixels;
  // Five is above the limit and is expected back as 4. Type 7 is unknown and is expected back as 0
  // with a log line. Neither of them drops the record.
  image.image_count = 5;
  image.image_type = 7;
  // The baseline is taken just before the report, so the difference of one is the copy of the
  // pixels alone. After the release it must be back at this value, or the copy has leaked.
  long live = allocator_.live();
  diagnostics(&image, user);
  EXPECT_EQ(allocator_.live(), live + 1);
  // Read straight from the queue instead of through take, because the copied pixels have to be
  // compared before the release frees them.
  client_message_t entry;
  ASSERT_TRUE(circular_buffer_read(&device()->subscription_queue, &entry));
  const auto& d = entry.message->operation_union.stream_package.stream_union.diagnostics_image;
  EXPECT_EQ(d.region_count, 4);
  EXPECT_EQ(d.kind, 0u);
  ASSERT_NE(d.image.data, nullptr);
  EXPECT_EQ(std::memcmp(d.image.data, pixels, sizeof pixels), 0);
  message_pool_release_client_message(&device()->message_pool, &entry);
  EXPECT_EQ(allocator_.live(), live);
  // One line and not two: the record dropped earlier had its type left at 0, and the second record
  // is the one that carries 7.
  EXPECT_EQ(log_.count("Received unknown diagnostics image type"), 1);
}

TEST_F(CallbacksTest, PropertyValuesAreMappedAndTheFirstOnlyCached) {
  // Each row gives the module's number and the word expected in its place, since the two sides
  // number their values differently.
  struct row_t {
    const char* slot;
    uint32_t property;
    uint32_t module_value;
    uint32_t expected;  // the HXP value's first word
  };
  const row_t rows[] = {
      {"property_device_paused", HXP_PROPERTY_ENUM_DEVICE_PAUSED, 2, 0},
      {"property_enabled_eye", HXP_PROPERTY_ENUM_ENABLED_EYE, 2, HXP_EYE_ENUM_BOTH},
  };
  for (const row_t& row : rows) {
    subscribe_to(SUBSCRIPTION_TYPE_PROPERTY, row.property);
    auto callback = fake().subscriber<platmod_property_u32_callback_t>(row.slot);
    callback(1, fake().user(row.slot));  // the first value waits in the cache
    hxp_message_t m;
    EXPECT_FALSE(take(&m)) << row.slot;
    // With a value already cached, this second report is queued. A paused word of 2 must arrive as
    // 0, and an enabled eye of 2 as HXP_EYE_ENUM_BOTH.
    callback(row.module_value, fake().user(row.slot));
    ASSERT_TRUE(take(&m)) << row.slot;
    EXPECT_EQ(m.operation_union.property_notification.property_enum, row.property);
    uint32_t word;
    // The notification holds a union, so the value has to be read through the member of its own
    // property. A new row needs its own branch here.
    if (row.property == HXP_PROPERTY_ENUM_DEVICE_PAUSED)
      word = m.operation_union.property_notification.property_union.device_paused;
    else
      word = m.operation_union.property_notification.property_union.enabled_eye;
    EXPECT_EQ(word, row.expected) << row.slot;
  }

  subscribe_to(SUBSCRIPTION_TYPE_PROPERTY, HXP_PROPERTY_ENUM_USER_PRESENCE);
  auto presence = fake().subscriber<platmod_user_presence_callback_t>("stream_user_presence");
  // The second value, 5, is not a known status and arrives as 1. The fallback differs by property:
  // the presence property turns an unknown value into 0.
  platmod_user_presence_t first = {1, 2}, odd = {2, 5};
  presence(&first, fake().user("stream_user_presence"));
  presence(&odd, fake().user("stream_user_presence"));
  hxp_message_t m;
  ASSERT_TRUE(take(&m));
  EXPECT_EQ(m.operation_union.property_notification.property_union.user_presence.status, 1u);
  hxp_property_t cached{};
  // The enum is an input: it tells property_cache_get which property to look up, and the rest of
  // the struct is filled in from the cache.
  cached.property_enum = HXP_PROPERTY_ENUM_USER_PRESENCE;
  ASSERT_TRUE(property_cache_get(&device()->property_cache, &cached));
  EXPECT_EQ(cached.property_union.user_presence.status, 1u);
}

TEST_F(CallbacksTest, AnExhaustedPoolDropsTheReport) {
  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_POINT);
  // Holding HXIS_POOL_SIZE entries leaves none for the report. The ASSERT on each acquire shows
  // that the pool was full when the test began.
  client_message_t taken[HXIS_POOL_SIZE];
  for (auto& entry : taken) ASSERT_TRUE(message_pool_acquire_client_message(&device()->message_pool, &entry));
  platmod_gaze_point_t gaze = {10, 1, 0.5f, 0.25f};
  fake().gaze(&gaze, fake().gaze_user);
  hxp_message_t m;
  // The record itself is valid and has a subscriber, so an empty queue here can be put down to the
  // pool.
  EXPECT_FALSE(take(&m));
  EXPECT_EQ(log_.count("Failed to allocate message from message pool"), 2);  // the pool's line and ours
  // The test took these entries by hand, so it also gives them back before the fixture is torn
  // down.
  for (auto& entry : taken) message_pool_release_client_message(&device()->message_pool, &entry);
}

TEST_F(CallbacksTest, AFullQueueDropsItsOldestWithAWarning) {
  // Queues the handles 0 to 255. The last one no longer fits, so the queue holds 255 entries and
  // makes room by giving up its oldest.
  for (uint32_t i = 0; i < 256; ++i) device_queue_invalid_handle(device(), {i, 0});
  EXPECT_EQ(log_.count("Dropped invalid handle (possible dangling subscription)"), 1);
  client_message_t entry;
  ASSERT_TRUE(circular_buffer_read(&device()->invalid_handle_queue, &entry));
  // Handle 0 was the one dropped, so the oldest entry left is 1. Had the newest been refused
  // instead, this would read 0.
  EXPECT_EQ(entry.handle.counter, 1u);
  circular_buffer_clear(&device()->invalid_handle_queue);
}

TEST_F(CallbacksTest, OnlyClientsOfTheOwnProcessAreServed) {
  // The last argument is a process id other than the test's own. The client is refused even though
  // its endpoint is a valid one.
  EXPECT_FALSE(server_on_client_connected(device()->server, ENDPOINT_COMMAND, 1, 0x7ffffff0u));
  EXPECT_EQ(log_.count("embedded endpoints serve only their own process"), 1);
  // A refused client is also counted as waiting to be disconnected, under the endpoint it came in
  // on.
  EXPECT_EQ(device()->server->pending_client_disconnecs.counts[ENDPOINT_COMMAND], 1);
  // The process id is the right one this time, so the refusal can come only from the endpoint
  // number 3.
  EXPECT_FALSE(server_on_client_connected(device()->server, 3, 1, platform_process_id()));
  EXPECT_EQ(log_.count("Client 1 connected using an unknown server (0x3), closing connection"), 1);
}

}  // namespace

namespace {

TEST_F(CallbacksTest, FaceCountsAreClampedToTheRecord) {
  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_MULTIPLE_FACES);
  auto faces = fake().subscriber<platmod_multiple_faces_callback_t>("stream_multiple_faces");
  void* user = fake().user("stream_multiple_faces");
  platmod_multiple_faces_t record{};
  // Each pair is the count sent and the count expected: 70 comes down to 64, -3 comes up to 0 and
  // 5 stays. Unlike the tracking improvements, a count out of range does not drop the record.
  const int32_t counts[][2] = {{70, 64}, {-3, 0}, {5, 5}};
  for (const auto& row : counts) {
    record.face_count = row[0];
    faces(&record, user);
    hxp_message_t m;
    ASSERT_TRUE(take(&m));
    EXPECT_EQ(m.operation_union.stream_package.stream_union.multiple_faces.face_count, row[1]) << row[0];
  }
}

TEST_F(CallbacksTest, CameraImagesCopyTheirDataOrNone) {
  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE);
  auto camera = fake().subscriber<platmod_primary_camera_image_callback_t>("stream_primary_camera_image");
  void* user = fake().user("stream_primary_camera_image");
  platmod_primary_camera_image_t record{};
  record.data_size = 32;  // without data: dropped
  camera(&record, user);
  hxp_message_t m;
  EXPECT_FALSE(take(&m));
  // The pointer is still null, but a size of 0 promises no data. The record is therefore sent, and
  // the live count shows that nothing was allocated for it.
  record.data_size = 0;
  long live = allocator_.live();
  camera(&record, user);
  EXPECT_EQ(allocator_.live(), live);
  ASSERT_TRUE(take(&m));
  EXPECT_EQ(m.operation_union.stream_package.stream_enum, static_cast<uint32_t>(HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE));
}

}  // namespace

namespace {

// Fires a captured subscriber once with a zeroed record of its type.
template <typename Record>
std::function<void()> fire(const char* slot) {
  // The subscriber is looked up when the function runs, not when it is made, so rows can be built
  // before anything is subscribed. The pointer to the slot's name is captured as it is, so it must
  // outlive the function; a string literal does.
  return [slot] {
    // A zeroed image record has a size of 0 and so passes the check for missing data. For Record =
    // char the callback gets a pointer to a zero byte, which reads as an empty C string.
    static const Record record{};
    fake().subscriber<void (*)(const Record*, void*)>(slot)(&record, fake().user(slot));
  };
}

std::function<void()> fire_u32(const char* slot) {
  // These callbacks take the value itself and not a pointer to a record, so they need their own
  // helper.
  return [slot] { fake().subscriber<platmod_property_u32_callback_t>(slot)(1, fake().user(slot)); };
}

std::function<void()> fire_face_id_state(const char* slot) {
  return [slot] {
    // The callback takes its second value by pointer and reports nothing when that is null, so a
    // real variable is needed even for a zero.
    static const uint32_t value = 0;
    fake().subscriber<platmod_face_id_state_callback_t>(slot)(0, &value, fake().user(slot));
  };
}

// Ties a subscription to the module slot it should use and to a function that makes that slot
// report once.
struct row_t {
  uint32_t type;
  uint32_t id;
  // Also the key under which the fake keeps the captured callback and its user pointer.
  const char* slot;  // the module function's name between "platmod_" and "_subscribe"
  std::function<void()> fire;
};

// Every row of the module subscriptions but the field of use, which the
// device serves itself.
std::vector<row_t> module_rows() {
  const uint32_t S = SUBSCRIPTION_TYPE_STREAM, P = SUBSCRIPTION_TYPE_PROPERTY, C = SUBSCRIPTION_TYPE_COMPOUND_STREAM;
  // The slot can't be worked out from the type: user presence is a property but comes through a
  // "stream_" function. The record type given to fire must be the one the slot's callback expects,
  // because the lookup takes the signature on trust. The custom row uses 7 as a freely chosen id,
  // which is checked again at the end of the test.
  return {
      {S, HXP_STREAM_ENUM_HEADPOSE, "stream_head_pose", fire<platmod_head_pose_t>("stream_head_pose")},
      {S, HXP_STREAM_ENUM_GAZE_POINT, "stream_gaze_point", fire<platmod_gaze_point_t>("stream_gaze_point")},
      {S, HXP_STREAM_ENUM_GAZE_ORIGIN, "stream_gaze_origin", fire<platmod_gaze_origin_t>("stream_gaze_origin")},
      {S, HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED, "stream_eye_position_normalized",
       fire<platmod_eye_position_normalized_t>("stream_eye_position_normalized")},
      {S, HXP_STREAM_ENUM_ADVANCED_GAZE, "stream_advanced_gaze", fire<platmod_advanced_gaze_t>("stream_advanced_gaze")},
      {S, HXP_STREAM_ENUM_IMAGE_COLLECTION, "stream_image_collection",
       fire<platmod_image_collection_t>("stream_image_collection")},
      {S, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION, "stream_low_freq_head_position",
       fire<platmod_low_freq_head_vector_t>("stream_low_freq_head_position")},
      {S, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION, "stream_low_freq_head_rotation",
       fire<platmod_low_freq_head_vector_t>("stream_low_freq_head_rotation")},
      {S, HXP_STREAM_ENUM_MULTIPLE_FACES, "stream_multiple_faces",
       fire<platmod_multiple_faces_t>("stream_multiple_faces")},
      {S, HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE, "stream_wearable_limited_image",
       fire<platmod_wearable_limited_image_t>("stream_wearable_limited_image")},
      {S, HXP_STREAM_ENUM_WEARABLE_FOVEATED, "stream_wearable_foveated_gaze",
       fire<platmod_wearable_foveated_t>("stream_wearable_foveated_gaze")},
      {S, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE, "stream_diagnostics_image",
       fire<platmod_diagnostics_image_t>("stream_diagnostics_image")},
      {S, HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE, "stream_secondary_camera_image",
       fire<platmod_secondary_camera_image_t>("stream_secondary_camera_image")},
      {S, HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION, "stream_proximity_data_collection",
       fire<platmod_proximity_data_t>("stream_proximity_data_collection")},
      {S, HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION, "stream_wearable_entrance_pupil_position",
       fire<platmod_wearable_entrance_pupil_position_t>("stream_wearable_entrance_pupil_position")},
      {S, HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE, "stream_primary_camera_image",
       fire<platmod_primary_camera_image_t>("stream_primary_camera_image")},
      {S, HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, "stream_responsive_gaze_point",
       fire<platmod_gaze_point_t>("stream_responsive_gaze_point")},
      {S, HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE, "stream_wearable_diagnostics_image",
       fire<platmod_wearable_image_t>("stream_wearable_diagnostics_image")},
      {S, HXP_STREAM_ENUM_WEARABLE_IMAGE, "stream_wearable_image",
       fire<platmod_wearable_image_t>("stream_wearable_image")},
      {P, HXP_PROPERTY_ENUM_DISPLAY_AREA, "property_display_area",
       fire<platmod_display_area_t>("property_display_area")},
      {P, HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, "property_power_save_active", fire_u32("property_power_save_active")},
      {P, HXP_PROPERTY_ENUM_DEVICE_PAUSED, "property_device_paused", fire_u32("property_device_paused")},
      {P, HXP_PROPERTY_ENUM_EXCLUSIVE_MODE, "property_exclusive_mode", fire_u32("property_exclusive_mode")},
      {P, HXP_PROPERTY_ENUM_CALIBRATION_ID, "property_calibration_id", fire_u32("property_calibration_id")},
      {P, HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE, "property_calibration_active", fire_u32("property_calibration_active")},
      {P, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, "property_advanced_gaze_output_frequency",
       fire_u32("property_advanced_gaze_output_frequency")},
      {P, HXP_PROPERTY_ENUM_USER_PRESENCE, "stream_user_presence",
       fire<platmod_user_presence_t>("stream_user_presence")},
      {P, HXP_PROPERTY_ENUM_FACE_ID_STATE, "property_face_id_state", fire_face_id_state("property_face_id_state")},
      {P, HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS, "property_face_id_parameters", fire_u32("property_face_id_parameters")},
      {P, HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, "property_track_box",
       fire<platmod_track_box_t>("property_track_box")},
      {P, HXP_PROPERTY_ENUM_ENABLED_EYE, "property_enabled_eye", fire_u32("property_enabled_eye")},
      {P, HXP_PROPERTY_ENUM_DISPLAY_ID, "property_display_id", fire<char>("property_display_id")},
      {P, HXP_PROPERTY_ENUM_PRESENCE, "property_presence", fire<platmod_presence_t>("property_presence")},
      {P, HXP_PROPERTY_ENUM_FAULTS, "property_faults", fire<char>("property_faults")},
      {P, HXP_PROPERTY_ENUM_WARNINGS, "property_warnings", fire<char>("property_warnings")},
      {P, HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL, "property_ambient_light_level",
       fire<platmod_ambient_light_level_t>("property_ambient_light_level")},
      {SUBSCRIPTION_TYPE_CUSTOM_STREAM, 7, "stream_custom", fire<platmod_custom_data_t>("stream_custom")},
      {C, HXP_COMPOUND_STREAM_ENUM_WEARABLE, "compound_stream_wearable",
       fire<platmod_wearable_data_t>("compound_stream_wearable")},
      {C, HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, "compound_stream_user_position_guide",
       fire<platmod_user_position_guide_t>("compound_stream_user_position_guide")},
      {C, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER, "compound_stream_wearable_consumer",
       fire<platmod_wearable_consumer_t>("compound_stream_wearable_consumer")},
      {C, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED, "compound_stream_wearable_advanced",
       fire<platmod_wearable_advanced_t>("compound_stream_wearable_advanced")},
  };
}

// The id a queued report names, as the row's type reads it.
uint32_t reported_id(const hxp_message_t& m, uint32_t type) {
  // Checks the operation before it reads the union, because the operation decides which member is
  // in use. EXPECT does not stop the test, so a wrong operation still returns some number and
  // shows up in the caller's comparison as well.
  switch (type) {
    case SUBSCRIPTION_TYPE_PROPERTY:
      EXPECT_EQ(m.operation_enum, static_cast<uint32_t>(HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION));
      return m.operation_union.property_notification.property_enum;
    case SUBSCRIPTION_TYPE_COMPOUND_STREAM:
      EXPECT_EQ(m.operation_enum, static_cast<uint32_t>(HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE));
      return m.operation_union.compound_stream_package.compound_stream_enum;
    // Covers plain and custom streams, which both travel as stream packages.
    default:
      EXPECT_EQ(m.operation_enum, static_cast<uint32_t>(HXP_OPERATION_ENUM_STREAM_PACKAGE));
      return m.operation_union.stream_package.stream_enum;
  }
}

TEST_F(CallbacksTest, EveryRowSubscribesItsModuleFunctionWithItsCallback) {
  for (const row_t& row : module_rows()) {
    // Added to each check, since the loop would not otherwise show which row failed. It is also
    // the text expected in the log on unsubscribing.
    const std::string name = subscription_to_string(row.type, row.id);
    const std::string slot = row.slot;
    ASSERT_EQ(subscribe(device(), {0, 0}, row.type, row.id), HXP_ERROR_ENUM_NO_ERROR) << name;
    // The fake's counters run on through the loop, so a count of 1 also requires that no two rows
    // name the same slot.
    EXPECT_EQ(fake().calls[slot + "_subscribe"], 1) << name;
    // The module hands this pointer back with each report. It must be the device, because it is
    // the callback's way to the queue and the cache.
    EXPECT_EQ(fake().user(slot), device()) << name;
    // The captured callback reports under the row's own id: a property's
    // first value waits in the cache, the next one is queued.
    if (row.type == SUBSCRIPTION_TYPE_PROPERTY) {
      // Removes whatever value the cache may already hold, so that the next report is treated as
      // the first one and not queued.
      property_cache_clear(&device()->property_cache, row.id);
      row.fire();
      hxp_property_t cached{};
      cached.property_enum = row.id;
      EXPECT_TRUE(property_cache_get(&device()->property_cache, &cached)) << name;
    }
    // For a property this is the second report, for the other types the first. In both cases
    // exactly one message is expected.
    row.fire();
    hxp_message_t m;
    ASSERT_TRUE(take(&m)) << name;
    // A custom stream reports HXP_STREAM_ENUM_CUSTOM in place of its own id, so the 7 of that row
    // is not found in this field.
    EXPECT_EQ(reported_id(m, row.type),
              row.type == SUBSCRIPTION_TYPE_CUSTOM_STREAM ? uint32_t{HXP_STREAM_ENUM_CUSTOM} : row.id)
        << name;
    // Shows that a report is queued once, and that a property's first value did not slip into the
    // queue beside it.
    EXPECT_FALSE(take(&m)) << name;

    // Ends the row completely: the module function is called once, the captured callback is gone
    // and one log line names the subscription. The next row then starts with nothing left over.
    EXPECT_EQ(unsubscribe(device(), {0, 0}, row.type, row.id), HXP_ERROR_ENUM_NO_ERROR) << name;
    EXPECT_EQ(fake().calls[slot + "_unsubscribe"], 1) << name;
    EXPECT_EQ(fake().subscribers.count(slot), 0u) << name;
    EXPECT_EQ(log_.count("Device unsubscribed to " + name), 1) << name;
  }
  // The custom stream's id must reach the module unchanged, since its messages do not show it.
  EXPECT_EQ(fake().custom_id, 7u);
  // No row may have fallen through to the branch for ids without a module function.
  EXPECT_EQ(log_.count("no matching platmod function"), 0);
  EXPECT_EQ(log_.count("Failed to subscribe"), 0);
}

// Entries of ids without a module function, as a second subscriber of a
// refused id would leave them.
TEST_F(CallbacksTest, UnsubscribingAnIdWithoutAFunctionLogsOnlyNamedIds) {
  struct case_t {
    uint32_t type;
    uint32_t id;
    // True for ids that have a name but no module function. The invalid, count and zero values
    // leave no line.
    bool logged;
  };
  const case_t cases[] = {
      {SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER, true},
      {SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_WEARABLE_INCREASE_EYE_RELIEF, true},
      {SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_INVALID, false},
      {SUBSCRIPTION_TYPE_STREAM, HXP_STREAMCOUNT, false},
      {SUBSCRIPTION_TYPE_PROPERTY, HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, true},
      {SUBSCRIPTION_TYPE_PROPERTY, HXP_PROPERTYCOUNT, false},
      {SUBSCRIPTION_TYPE_COMPOUND_STREAM, 0, false},
      {SUBSCRIPTION_TYPE_COMPOUND_STREAM, HXP_COMPOUNDSTREAMCOUNT, false},
  };
  for (const case_t& c : cases) {
    const std::string line = std::string("Device failed to unsubscribe to ") + subscription_to_string(c.type, c.id) +
                             ", no matching platmod function";
    // A refused subscription must leave no entry behind, or the device would go on to count a
    // subscriber that was told no.
    EXPECT_EQ(subscribe(device(), {0, 0}, c.type, c.id), HXP_ERROR_ENUM_NOT_SUPPORTED);
    EXPECT_EQ(device()->subscription_count, 0);
    // Written in by hand because subscribe refuses these ids. Without an entry, unsubscribe would
    // have nothing to find and would not get as far as choosing a module function.
    device()->subscriptions[device()->subscription_count++] = {{0, 0}, c.type, c.id};
    EXPECT_EQ(unsubscribe(device(), {0, 0}, c.type, c.id), HXP_ERROR_ENUM_NOT_SUPPORTED);
    // The entry is removed although the call returns NOT_SUPPORTED, so a failure on the module's
    // side does not keep a dead subscription.
    EXPECT_EQ(device()->subscription_count, 0);
    EXPECT_EQ(log_.count(line), c.logged ? 1 : 0) << line;
  }
}

}  // namespace

namespace {

// Fill rules of the streams and compounds the legacy module does not serve,
// each against values worked out from the rules.
class FillTest : public CallbacksTest {
 protected:
  // Subscribes the row's slot and fires its callback with the record.
  template <typename Record>
  bool report(uint32_t type, uint32_t id, const char* slot, const Record& record, hxp_message_t* out) {
    // False stands for both a refused subscription and a dropped record, so callers wrap the call
    // in ASSERT_TRUE before they read the message.
    if (subscribe(device(), {0, 0}, type, id) != HXP_ERROR_ENUM_NO_ERROR) return false;
    // The callback's signature is built from the type of the record passed in, so that type must
    // match the slot. A mismatch would compile and then misread the record.
    fake().subscriber<void (*)(const Record*, void*)>(slot)(&record, fake().user(slot));
    return take(out);
  }
  // Returns a reference into the message passed in. It shows new contents as soon as that message
  // is filled again, and the caller must pick the union member that fits the stream.
  const hxp_stream_union_t& stream_of(const hxp_message_t& m) { return m.operation_union.stream_package.stream_union; }
  const hxp_compound_stream_union_t& compound_of(const hxp_message_t& m) {
    return m.operation_union.compound_stream_package.compound_stream_union;
  }
};

// Exact comparison is fine here because the tests use small whole numbers, which a float holds
// without rounding.
void expect_point3(const hxp_point3_t& p, float x, float y, float z) {
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}

TEST_F(FillTest, ResponsiveGazePointIsAGazePoint) {
  const platmod_gaze_point_t record = {21, 2, 0.5f, 0.25f};
  hxp_message_t m;
  ASSERT_TRUE(report(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, "stream_responsive_gaze_point",
                     record, &m));
  EXPECT_EQ(m.operation_union.stream_package.stream_enum, static_cast<uint32_t>(HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT));
  const auto& g = stream_of(m).gaze_point;
  EXPECT_EQ(g.timestamp_us, 21);
  EXPECT_FALSE(g.validity);  // 2 is not 1
  // The position is passed on although the point is invalid, so readers must look at the validity
  // first.
  EXPECT_EQ(g.position.x, 0.5f);
  EXPECT_EQ(g.position.y, 0.25f);
}

TEST_F(FillTest, EyePairsFollowTheirValidityRules) {
  // The user position guide's words are valid when 1; the entrance pupil's
  // when not 0.
  const platmod_gaze_origin_t record = {22, 1, {1, 2, 3}, 2, {4, 5, 6}};
  // Used for both reports. guide refers into it and is out of date once the second report has been
  // read.
  hxp_message_t m;
  ASSERT_TRUE(report(SUBSCRIPTION_TYPE_COMPOUND_STREAM, HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ,
                     "compound_stream_user_position_guide", record, &m));
  const auto& guide = compound_of(m).user_position_guide_xyz;
  EXPECT_EQ(guide.timestamp_us, 22);
  EXPECT_TRUE(guide.left_validity);
  // The word 2 is not 1, so this eye is invalid, while its position is still copied below.
  EXPECT_FALSE(guide.right_validity);
  expect_point3(guide.left, 1, 2, 3);
  expect_point3(guide.right, 4, 5, 6);

  // Has the word 2 again, this time on the left. Here it counts as valid because this stream takes
  // any word but 0, so the two streams can't share one conversion.
  const platmod_gaze_origin_t pupil = {23, 2, {1, 2, 3}, 0, {4, 5, 6}};
  ASSERT_TRUE(report(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION,
                     "stream_wearable_entrance_pupil_position", pupil, &m));
  const auto& eyes = stream_of(m).eyes;
  EXPECT_EQ(eyes.timestamp_us, 23);
  EXPECT_TRUE(eyes.left_validity);
  EXPECT_FALSE(eyes.right_validity);
  expect_point3(eyes.right, 4, 5, 6);
}

TEST_F(FillTest, LowFrequencyHeadAndProximityAreCopied) {
  hxp_message_t m;
  const platmod_low_freq_head_vector_t position = {24, 1, {1, 2, 3}};
  ASSERT_TRUE(report(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION,
                     "stream_low_freq_head_position", position, &m));
  EXPECT_EQ(stream_of(m).vector.timestamp_us, 24);
  EXPECT_TRUE(stream_of(m).vector.validity);
  expect_point3(stream_of(m).vector.vector, 1, 2, 3);

  // The validity word 2 must read as false, while the vector still comes through. Position and
  // rotation use the same union member, so the enum is checked as well.
  const platmod_low_freq_head_vector_t rotation = {25, 2, {4, 5, 6}};
  ASSERT_TRUE(report(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION,
                     "stream_low_freq_head_rotation", rotation, &m));
  EXPECT_EQ(m.operation_union.stream_package.stream_enum,
            static_cast<uint32_t>(HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION));
  EXPECT_FALSE(stream_of(m).vector.validity);
  expect_point3(stream_of(m).vector.vector, 4, 5, 6);

  // 0xffffffff is the largest 32-bit value. Getting it back unchanged shows that the numbers are
  // neither clamped nor treated as signed.
  const platmod_proximity_data_t proximity = {26, {7, 8, 0xffffffffu}};
  ASSERT_TRUE(report(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION,
                     "stream_proximity_data_collection", proximity, &m));
  EXPECT_EQ(stream_of(m).proximity.timestamp_us, 26);
  EXPECT_EQ(stream_of(m).proximity.values[0], 7u);
  EXPECT_EQ(stream_of(m).proximity.values[1], 8u);
  EXPECT_EQ(stream_of(m).proximity.values[2], 0xffffffffu);
}

// The combined part both compounds share: words 1/0/1 valid as 1, flags
// true only for word 1.
platmod_wearable_combined_t combined_record() { return {1, {5, 6, 7}, 0, {8, 9, 10}, 1, 11, 1, 2}; }

// A template because the two compounds are separate types that merely share these member names.
// Each is compared with the values of combined_record.
template <typename Compound>
void expect_combined(const Compound& c) {
  EXPECT_TRUE(c.validity_1);
  expect_point3(c.vector_1, 5, 6, 7);
  // Its word is 0, and the vector below it is still expected to hold 8, 9 and 10.
  EXPECT_FALSE(c.validity_2);
  expect_point3(c.vector_2, 8, 9, 10);
  EXPECT_TRUE(c.validity_3);
  EXPECT_EQ(c.value_3, 11.0f);
  EXPECT_TRUE(c.flag_1);
  EXPECT_FALSE(c.flag_2);  // 2 is not 1
}

TEST_F(FillTest, WearableConsumerEyesAndFlags) {
  platmod_wearable_consumer_t record{};
  record.timestamp_us = 27;
  // Within each eye the order is validity, point, validity, point and then two flags. The left eye
  // has a 2 as its second validity and a 5 as its second flag, which shows the two rules side by
  // side.
  record.left = {1, {1, 2}, 2, {3, 4}, 0, 5};
  record.right = {0, {5, 6}, 1, {7, 8}, 1, 0};
  record.combined = combined_record();
  hxp_message_t m;
  ASSERT_TRUE(report(SUBSCRIPTION_TYPE_COMPOUND_STREAM, HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER,
                     "compound_stream_wearable_consumer", record, &m));
  const auto& c = compound_of(m).wearable_consumer;
  EXPECT_EQ(c.timestamp_us, 27);
  EXPECT_TRUE(c.left.validity_1);
  EXPECT_EQ(c.left.point_1.x, 1.0f);
  EXPECT_EQ(c.left.point_1.y, 2.0f);
  EXPECT_FALSE(c.left.validity_2);  // 2 is not 1
  EXPECT_EQ(c.left.point_2.y, 4.0f);
  EXPECT_FALSE(c.left.flag_1);
  // The combined part reads its flags more strictly: there a 2 gives false, while here a 5 gives
  // true. Using one rule for both would break one of the two checks.
  EXPECT_TRUE(c.left.flag_2);  // a flag is any word but 0
  EXPECT_FALSE(c.right.validity_1);
  // The point of an invalid eye entry keeps its value of 5.
  EXPECT_EQ(c.right.point_1.x, 5.0f);
  EXPECT_TRUE(c.right.validity_2);
  EXPECT_TRUE(c.right.flag_1);
  EXPECT_FALSE(c.right.flag_2);
  expect_combined(c);
}

TEST_F(FillTest, WearableAdvancedEyesAndFlags) {
  platmod_wearable_advanced_t record{};
  record.timestamp_us = 28;
  // Each value follows its validity word, and the two flags close the eye. The third validity is 2
  // and must read as false, while the first flag is 3 and must read as true.
  record.left = {1, {1, 2, 3}, 0, {4, 5, 6}, 2, 7, 1, {8, 9}, 1, {10, 11}, 3, 0};
  // Swaps most of the left eye's words and uses other numbers, so a fill that mixes up the eyes
  // fails.
  record.right = {0, {12, 13, 14}, 1, {15, 16, 17}, 1, 18, 0, {19, 20}, 2, {21, 22}, 0, 1};
  record.combined = combined_record();
  hxp_message_t m;
  ASSERT_TRUE(report(SUBSCRIPTION_TYPE_COMPOUND_STREAM, HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED,
                     "compound_stream_wearable_advanced", record, &m));
  const auto& a = compound_of(m).wearable_advanced;
  EXPECT_EQ(a.timestamp_us, 28);
  EXPECT_TRUE(a.left.validity_1);
  expect_point3(a.left.vector_1, 1, 2, 3);
  EXPECT_FALSE(a.left.validity_2);
  expect_point3(a.left.vector_2, 4, 5, 6);
  EXPECT_FALSE(a.left.validity_3);
  EXPECT_EQ(a.left.value_3, 7.0f);
  EXPECT_TRUE(a.left.validity_4);
  EXPECT_EQ(a.left.point_4.y, 9.0f);
  EXPECT_TRUE(a.left.validity_5);
  EXPECT_EQ(a.left.point_5.x, 10.0f);
  EXPECT_TRUE(a.left.flag_1);
  EXPECT_FALSE(a.left.flag_2);
  EXPECT_FALSE(a.right.validity_1);
  EXPECT_TRUE(a.right.validity_2);
  EXPECT_TRUE(a.right.validity_3);
  EXPECT_EQ(a.right.value_3, 18.0f);
  EXPECT_FALSE(a.right.validity_4);
  EXPECT_FALSE(a.right.validity_5);
  // The fifth validity is 2 and so invalid, but its point is still copied.
  EXPECT_EQ(a.right.point_5.y, 22.0f);
  EXPECT_FALSE(a.right.flag_1);
  EXPECT_TRUE(a.right.flag_2);
  expect_combined(a);
}

TEST_F(FillTest, WearableFoveatedKnowsThreeTrackingStates) {
  const struct {
    int32_t state;
    // 0 stands both for the module's state 0 and for a state that is not known. In the message
    // they look the same; the log line tells them apart.
    uint32_t expected;
  } cases[] = {{0, 0}, {2, 2}, {3, 0}, {-1, 0}};
  for (const auto& c : cases) {
    const platmod_wearable_foveated_t record = {29, c.state, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 10};
    hxp_message_t m;
    ASSERT_TRUE(report(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_WEARABLE_FOVEATED, "stream_wearable_foveated_gaze",
                       record, &m));
    const auto& f = stream_of(m).wearable_foveated;
    // State 2 is kept, while 3 and -1 fall back to 0. The rest of the record is sent as usual, so
    // an unknown state does not cost the reader the vectors.
    EXPECT_EQ(f.tracking_state, c.expected) << c.state;
    EXPECT_EQ(f.timestamp_us, 29);
    expect_point3(f.vector_1, 1, 2, 3);
    expect_point3(f.vector_3, 7, 8, 9);
    EXPECT_EQ(f.value, 10.0f);
    // report subscribes on each call, so the pass ends its own subscription before the next one
    // begins.
    unsubscribe(device(), {0, 0}, SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_WEARABLE_FOVEATED);
  }
  // One line each for 3 and -1, and none for the known states 0 and 2.
  EXPECT_EQ(log_.count("Received unknown wearable foveated tracking state "), 2);
}

TEST_F(FillTest, WearableImagesKeepFourEntriesAndCopyTheirData) {
  const struct {
    uint32_t id;
    const char* slot;
  } rows[] = {{HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE, "stream_wearable_diagnostics_image"},
              {HXP_STREAM_ENUM_WEARABLE_IMAGE, "stream_wearable_image"}};
  // Belongs to the test, as a module's buffer belongs to the module. The queued message must
  // therefore carry its own copy.
  uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  for (const auto& row : rows) {
    platmod_wearable_image_t record{};
    record.timestamp_us = 30;
    record.value_a = 8;
    record.value_b = 2;
    // Claims one entry more than the array is given below. The expected count is 4, so the fifth
    // is neither read nor reported.
    record.entry_count = 5;
    for (uint32_t i = 0; i < 4; ++i)
      for (uint32_t j = 0; j < 5; ++j) record.entries[i][j] = 10 * i + j;
    // Small enough to compare whole, and more than 0 so that a copy has to be made.
    record.data_size = sizeof pixels;
    record.data = pixels;
    ASSERT_EQ(subscribe(device(), {0, 0}, SUBSCRIPTION_TYPE_STREAM, row.id), HXP_ERROR_ENUM_NO_ERROR);
    auto callback = fake().subscriber<platmod_wearable_image_callback_t>(row.slot);
    // Taken after subscribing, so anything the subscription allocates is not mistaken for the
    // image's copy.
    long live = allocator_.live();
    callback(&record, fake().user(row.slot));
    EXPECT_EQ(allocator_.live(), live + 1) << row.slot;
    client_message_t entry;
    ASSERT_TRUE(circular_buffer_read(&device()->subscription_queue, &entry)) << row.slot;
    EXPECT_EQ(entry.message->operation_union.stream_package.stream_enum, row.id);
    const auto& w = entry.message->operation_union.stream_package.stream_union.wearable_image;
    EXPECT_EQ(w.timestamp_us, 30);
    EXPECT_EQ(w.value_a, 8u);
    EXPECT_EQ(w.value_b, 2u);
    EXPECT_EQ(w.element_count, 4);
    // Row 3, column 4 was filled with 10 * 3 + 4 = 34. The last element shows that all rows and
    // columns are copied in order.
    EXPECT_EQ(w.elements[3][4], 34u);
    EXPECT_EQ(w.image.size, sizeof pixels);
    ASSERT_NE(w.image.data, nullptr);
    // Different addresses with equal bytes prove a copy. A borrowed pointer would pass the
    // comparison but go stale once the module reuses its buffer.
    EXPECT_NE(w.image.data, static_cast<const void*>(pixels));
    EXPECT_EQ(std::memcmp(w.image.data, pixels, sizeof pixels), 0);
    // Returning the entry also frees its image copy, as the live count on the next line shows.
    message_pool_release_client_message(&device()->message_pool, &entry);
    EXPECT_EQ(allocator_.live(), live) << row.slot;

    // No data behind the size: dropped. No size: no copy.
    record.data = nullptr;
    callback(&record, fake().user(row.slot));
    hxp_message_t m;
    EXPECT_FALSE(take(&m)) << row.slot;
    // With no size, the null pointer that had the record dropped a moment ago is accepted.
    record.data_size = 0;
    callback(&record, fake().user(row.slot));
    // Checked while the message is still queued, so an allocation made for an empty image would
    // show up here.
    EXPECT_EQ(allocator_.live(), live) << row.slot;
    ASSERT_TRUE(take(&m)) << row.slot;
    EXPECT_EQ(m.operation_union.stream_package.stream_union.wearable_image.image.size, 0u);
  }
}

TEST_F(FillTest, LimitedImageCopiesEachImageAndDropsWhenACopyFails) {
  uint8_t first[4] = {1, 2, 3, 4}, second[2] = {9, 8};
  // Each image gives two numbers, its size and its data. The sizes differ, so a copy that used the
  // first size for both images would be caught.
  platmod_wearable_limited_image_t record = {31, 5, {{1, 2, sizeof first, first}, {3, 4, sizeof second, second}}};
  ASSERT_EQ(subscribe(device(), {0, 0}, SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE),
            HXP_ERROR_ENUM_NO_ERROR);
  auto callback = fake().subscriber<platmod_wearable_limited_image_callback_t>("stream_wearable_limited_image");
  void* user = fake().user("stream_wearable_limited_image");
  long live = allocator_.live();
  callback(&record, user);
  // One allocation for each of the two images.
  EXPECT_EQ(allocator_.live(), live + 2);
  client_message_t entry;
  ASSERT_TRUE(circular_buffer_read(&device()->subscription_queue, &entry));
  const auto& l = entry.message->operation_union.stream_package.stream_union.wearable_limited_image;
  EXPECT_EQ(l.timestamp_us, 31);
  EXPECT_EQ(l.value, 5u);
  EXPECT_EQ(l.images[0].value_1, 1u);
  EXPECT_EQ(l.images[1].value_2, 4u);
  // An ASSERT, because the comparison below reads this many bytes from the copy.
  ASSERT_EQ(l.images[1].image.size, sizeof second);
  EXPECT_EQ(std::memcmp(l.images[0].image.data, first, sizeof first), 0);
  EXPECT_EQ(std::memcmp(l.images[1].image.data, second, sizeof second), 0);
  message_pool_release_client_message(&device()->message_pool, &entry);
  EXPECT_EQ(allocator_.live(), live);

  // The second copy fails: nothing is queued and the first copy is freed.
  allocator_.fail_from(allocator_.calls() + 1);
  // The first copy has already been made when the second one fails, so the fill has to undo its
  // own work before it gives up on the message.
  callback(&record, user);
  // Allocation works again from here on, so the drop further down can't be blamed on a failing
  // allocator.
  allocator_.fail_none();
  hxp_message_t m;
  EXPECT_FALSE(take(&m));
  // A count one higher would mean that the first image's copy was left behind.
  EXPECT_EQ(allocator_.live(), live);
  EXPECT_EQ(log_.count("MEMORY ALLOCATION FAILED"), 1);

  // An image announcing data it does not carry drops the record.
  record.images[1].data = nullptr;
  // The first image is still complete. The record is dropped as a whole and not sent with one
  // image missing.
  callback(&record, user);
  EXPECT_FALSE(take(&m));
  // No copy of the first image may remain, whether it was never made or was freed again.
  EXPECT_EQ(allocator_.live(), live);
}

// The three property shapes that carry more than one value: both reach the
// cached first value and the notifications after it.
TEST_F(FillTest, PresenceAndAmbientLightCarryTheirTimeStamp) {
  ASSERT_EQ(subscribe(device(), {0, 0}, SUBSCRIPTION_TYPE_PROPERTY, HXP_PROPERTY_ENUM_PRESENCE),
            HXP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(subscribe(device(), {0, 0}, SUBSCRIPTION_TYPE_PROPERTY, HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL),
            HXP_ERROR_ENUM_NO_ERROR);
  auto presence = fake().subscriber<platmod_presence_callback_t>("property_presence");
  auto light = fake().subscriber<platmod_ambient_light_level_callback_t>("property_ambient_light_level");
  // These first values go to the cache and are not queued, so the first message taken in the loop
  // below is the one stamped 3001.
  const platmod_presence_t first_presence = {1000, 2};
  presence(&first_presence, fake().user("property_presence"));
  const platmod_ambient_light_level_t first_light = {2000, 1};
  light(&first_light, fake().user("property_ambient_light_level"));
  hxp_property_t cached{};
  cached.property_enum = HXP_PROPERTY_ENUM_PRESENCE;
  ASSERT_TRUE(property_cache_get(&device()->property_cache, &cached));
  EXPECT_EQ(cached.property_union.presence.timestamp_us, 1000);
  // 2 is a known presence status and is cached unchanged.
  EXPECT_EQ(cached.property_union.presence.status, 2u);
  cached.property_enum = HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL;
  ASSERT_TRUE(property_cache_get(&device()->property_cache, &cached));
  EXPECT_EQ(cached.property_union.ambient_light_level.timestamp_us, 2000);
  EXPECT_EQ(cached.property_union.ambient_light_level.status, 1u);

  const struct {
    int32_t value;
    uint32_t expected;
  } cases[] = {{1, 1}, {5, 0}, {-1, 0}};
  hxp_message_t m;
  for (const auto& c : cases) {
    const platmod_presence_t p = {3000 + c.value, c.value};
    presence(&p, fake().user("property_presence"));
    ASSERT_TRUE(take(&m)) << c.value;
    EXPECT_EQ(m.operation_union.property_notification.property_enum, static_cast<uint32_t>(HXP_PROPERTY_ENUM_PRESENCE));
    // An unknown status does not cost the time stamp, which is still the one sent.
    EXPECT_EQ(m.operation_union.property_notification.property_union.presence.timestamp_us, 3000 + c.value);
    EXPECT_EQ(m.operation_union.property_notification.property_union.presence.status, c.expected) << c.value;
    // The same values with another base: 4001, 4005 and 3999 can't be confused with the presence
    // reports of the same pass.
    const platmod_ambient_light_level_t l = {4000 + c.value, c.value};
    light(&l, fake().user("property_ambient_light_level"));
    ASSERT_TRUE(take(&m)) << c.value;
    EXPECT_EQ(m.operation_union.property_notification.property_union.ambient_light_level.timestamp_us, 4000 + c.value);
    EXPECT_EQ(m.operation_union.property_notification.property_union.ambient_light_level.status, c.expected);
  }
  // One line for each of the unknown values, 5 and -1, and none for the first report or for 1.
  EXPECT_EQ(log_.count("Received unknown presence status"), 2);
  EXPECT_EQ(log_.count("Received unknown ambient light level status"), 2);
}

TEST_F(FillTest, FaceIdStateCarriesItsSecondValue) {
  ASSERT_EQ(subscribe(device(), {0, 0}, SUBSCRIPTION_TYPE_PROPERTY, HXP_PROPERTY_ENUM_FACE_ID_STATE),
            HXP_ERROR_ENUM_NO_ERROR);
  auto state = fake().subscriber<platmod_face_id_state_callback_t>("property_face_id_state");
  void* user = fake().user("property_face_id_state");
  // Passed by address, as the callback expects. The cache must hold 42 itself and not the pointer.
  const uint32_t first = 42;
  state(3, &first, user);
  hxp_property_t cached{};
  cached.property_enum = HXP_PROPERTY_ENUM_FACE_ID_STATE;
  ASSERT_TRUE(property_cache_get(&device()->property_cache, &cached));
  // The module's state 3 is numbered 4 on the HXP side.
  EXPECT_EQ(cached.property_union.face_id_state.state, 4u);
  EXPECT_EQ(cached.property_union.face_id_state.value, 42u);

  const uint32_t second = 7;
  // State 9 is not known and becomes 0, while the second value beside it is still passed on as 7.
  state(9, &second, user);
  hxp_message_t m;
  ASSERT_TRUE(take(&m));
  EXPECT_EQ(m.operation_union.property_notification.property_union.face_id_state.state, 0u);
  EXPECT_EQ(m.operation_union.property_notification.property_union.face_id_state.value, 7u);
  state(0, nullptr, user);  // no second value: nothing to report
  EXPECT_FALSE(take(&m));
}

}  // namespace
