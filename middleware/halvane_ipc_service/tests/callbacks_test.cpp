// Module reports into HXP messages: each row of the fill rules with a value
// that shows the rule.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ipc.h"
#include "service_fixture.h"

namespace {

class CallbacksTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
    hxis_embedded_process(service_);
    ASSERT_NE(device(), nullptr);
  }
  void subscribe_to(uint32_t type, uint32_t id) {
    ASSERT_EQ(subscribe(device(), {0, 0}, type, id), HXP_ERROR_ENUM_NO_ERROR);
  }
  // The oldest queued package, copied, its message given back.
  bool take(hxp_message_t* out) {
    client_message_t entry;
    if (!circular_buffer_read(&device()->subscription_queue, &entry)) return false;
    std::memcpy(out, entry.message, sizeof *out);
    message_pool_zero_variable_parts(out);
    message_pool_release_client_message(&device()->message_pool, &entry);
    return true;
  }
};

TEST_F(CallbacksTest, StreamsFollowTheirFillRules) {
  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_POINT);
  platmod_gaze_point_t gaze = {10, 2, 0.5f, 0.25f};
  fake().gaze(&gaze, fake().gaze_user);
  hxp_message_t m;
  ASSERT_TRUE(take(&m));
  EXPECT_EQ(m.transaction_id, 0u);
  EXPECT_FALSE(m.operation_union.stream_package.stream_union.gaze_point.validity);

  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_HEADPOSE);
  platmod_head_pose_t pose = {11, 0, {1, 2, 3}, {1, 0, 1}, {4, 5, 6}};
  fake().head_pose(&pose, fake().head_pose_user);
  ASSERT_TRUE(take(&m));
  const auto& h = m.operation_union.stream_package.stream_union.headpose;
  EXPECT_FALSE(h.position_validity);
  EXPECT_EQ(h.position.x, 0.0f);
  EXPECT_TRUE(h.rotation_validity[0]);
  EXPECT_FALSE(h.rotation_validity[1]);
  EXPECT_EQ(h.rotation[2], 6.0f);

  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_ORIGIN);
  platmod_gaze_origin_t origin = {12, 1, {1, 2, 3}, 2, {4, 5, 6}};
  fake().subscriber<platmod_gaze_origin_callback_t>("stream_gaze_origin")(&origin, fake().user("stream_gaze_origin"));
  ASSERT_TRUE(take(&m));
  const auto& e = m.operation_union.stream_package.stream_union.eyes;
  EXPECT_EQ(m.operation_union.stream_package.stream_enum, static_cast<uint32_t>(HXP_STREAM_ENUM_GAZE_ORIGIN));
  EXPECT_TRUE(e.left_validity);
  EXPECT_FALSE(e.right_validity);
  EXPECT_EQ(e.right.z, 6.0f);
}

TEST_F(CallbacksTest, WearableWithMoreThanTenImprovementsIsDropped) {
  subscribe_to(SUBSCRIPTION_TYPE_COMPOUND_STREAM, HXP_COMPOUND_STREAM_ENUM_WEARABLE);
  auto wearable = fake().subscriber<platmod_wearable_callback_t>("compound_stream_wearable");
  void* user = fake().user("compound_stream_wearable");
  platmod_wearable_data_t record{};
  record.tracking_improvement_count = 11;
  wearable(&record, user);
  hxp_message_t m;
  EXPECT_FALSE(take(&m));
  EXPECT_EQ(log_.count("No of tracking improvements are bigger than the array size"), 1);
  record.tracking_improvement_count = 10;
  for (uint32_t i = 0; i < 10; ++i) record.tracking_improvements[i] = i;
  wearable(&record, user);
  ASSERT_TRUE(take(&m));
  const auto& w = m.operation_union.compound_stream_package.compound_stream_union.wearable;
  EXPECT_EQ(w.kind_count, 10);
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
  EXPECT_FALSE(take(&m));
  uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  image.data = pixels;
  image.data_size = sizeof pixels;
  image.image_count = 5;
  image.image_type = 7;
  long live = allocator_.live;
  diagnostics(&image, user);
  EXPECT_EQ(allocator_.live, live + 1);
  client_message_t entry;
  ASSERT_TRUE(circular_buffer_read(&device()->subscription_queue, &entry));
  const auto& d = entry.message->operation_union.stream_package.stream_union.diagnostics_image;
  EXPECT_EQ(d.region_count, 4);
  EXPECT_EQ(d.kind, 0u);
  ASSERT_NE(d.image.data, nullptr);
  EXPECT_EQ(std::memcmp(d.image.data, pixels, sizeof pixels), 0);
  message_pool_release_client_message(&device()->message_pool, &entry);
  EXPECT_EQ(allocator_.live, live);
  EXPECT_EQ(log_.count("Received unknown diagnostics image type"), 1);
}

TEST_F(CallbacksTest, PropertyValuesAreMappedAndTheFirstOnlyCached) {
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
    callback(row.module_value, fake().user(row.slot));
    ASSERT_TRUE(take(&m)) << row.slot;
    EXPECT_EQ(m.operation_union.property_notification.property_enum, row.property);
    uint32_t word;
    if (row.property == HXP_PROPERTY_ENUM_DEVICE_PAUSED)
      word = m.operation_union.property_notification.property_union.device_paused;
    else
      word = m.operation_union.property_notification.property_union.enabled_eye;
    EXPECT_EQ(word, row.expected) << row.slot;
  }

  subscribe_to(SUBSCRIPTION_TYPE_PROPERTY, HXP_PROPERTY_ENUM_USER_PRESENCE);
  auto presence = fake().subscriber<platmod_user_presence_callback_t>("stream_user_presence");
  platmod_user_presence_t first = {1, 2}, odd = {2, 5};
  presence(&first, fake().user("stream_user_presence"));
  presence(&odd, fake().user("stream_user_presence"));
  hxp_message_t m;
  ASSERT_TRUE(take(&m));
  EXPECT_EQ(m.operation_union.property_notification.property_union.user_presence.status, 1u);
  hxp_property_t cached{};
  cached.property_enum = HXP_PROPERTY_ENUM_USER_PRESENCE;
  ASSERT_TRUE(property_cache_get(&device()->property_cache, &cached));
  EXPECT_EQ(cached.property_union.user_presence.status, 1u);
}

TEST_F(CallbacksTest, AnExhaustedPoolDropsTheReport) {
  subscribe_to(SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_POINT);
  client_message_t taken[HXIS_POOL_SIZE];
  for (auto& entry : taken) ASSERT_TRUE(message_pool_acquire_client_message(&device()->message_pool, &entry));
  platmod_gaze_point_t gaze = {10, 1, 0.5f, 0.25f};
  fake().gaze(&gaze, fake().gaze_user);
  hxp_message_t m;
  EXPECT_FALSE(take(&m));
  EXPECT_EQ(log_.count("Failed to allocate message from message pool"), 2);  // the pool's line and ours
  for (auto& entry : taken) message_pool_release_client_message(&device()->message_pool, &entry);
}

TEST_F(CallbacksTest, AFullQueueDropsItsOldestWithAWarning) {
  for (uint32_t i = 0; i < 256; ++i) device_queue_invalid_handle(device(), {i, 0});
  EXPECT_EQ(log_.count("Dropped invalid handle (possible dangling subscription)"), 1);
  client_message_t entry;
  ASSERT_TRUE(circular_buffer_read(&device()->invalid_handle_queue, &entry));
  EXPECT_EQ(entry.handle.counter, 1u);
  circular_buffer_clear(&device()->invalid_handle_queue);
}

TEST_F(CallbacksTest, OnlyClientsOfTheOwnProcessAreServed) {
  EXPECT_FALSE(server_on_client_connected(device()->server, ENDPOINT_COMMAND, 1, 0x7ffffff0u));
  EXPECT_EQ(log_.count("embedded endpoints serve only their own process"), 1);
  EXPECT_EQ(device()->server->pending_client_disconnecs.counts[ENDPOINT_COMMAND], 1);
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
  record.data_size = 0;
  long live = allocator_.live;
  camera(&record, user);
  EXPECT_EQ(allocator_.live, live);
  ASSERT_TRUE(take(&m));
  EXPECT_EQ(m.operation_union.stream_package.stream_enum, static_cast<uint32_t>(HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE));
}

}  // namespace
