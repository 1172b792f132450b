// Streams, notifications and bad packets against the simulated tracker.
#include <cmath>

#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

// Checks what the client makes of packets from the simulated tracker: stream samples,
// notifications, garbled packets and answers mixed in with streams. A test starts the simulator,
// creates the client, has the simulator send something and pumps until the callbacks have filled
// received_ or a record of the test's own. Those records are shared with the callbacks, so the
// waits read them under their mutex or through atomic counters. Tests of TrackerStreams run once
// for each Road, while those on the plain fixture run once.
class TrackerStreams : public TrackerFixture, public ::testing::WithParamInterface<Road> {};

// The tolerance is absolute, 1e-4 on each axis, whether the value is 600 or 0.4. The pointer must
// lead to at least three floats.
void expect_point(const float* got, float x, float y, float z) {
  EXPECT_NEAR(got[0], x, 1e-4);
  EXPECT_NEAR(got[1], y, 1e-4);
  EXPECT_NEAR(got[2], z, 1e-4);
}

TEST_P(TrackerStreams, GazeReachesTheCallbackWithEveryColumnMapped) {
  sim::Options options;
  options.gaze_rate_hz = 200;
  start_sim(options, GetParam());
  // One scripted point feeds both eyes. The left eye and the combined point show 0.25 unchanged,
  // while the right eye is expected 0.01 further on each axis, at 0.26 and 0.76, so swapped eyes
  // would show.
  sim_->set_gaze_script({{0.25f, 0.75f}});
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_gaze_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  ASSERT_TRUE(pump_until([&] { return received_.gaze_size() >= 3; }));
  tracker_gaze_data_t g;
  {
    std::lock_guard<std::mutex> lock(received_.mutex);
    // Copied under the lock so that the checks below can run without it. Index 1 exists because
    // the wait above asked for three samples.
    g = received_.gaze[1];
  }
  EXPECT_GT(g.timestamp_us, 1000000000);
  expect_point(g.left_gaze_origin, -30, 5, 600);
  expect_point(g.left_eye_position_normalized, 0.4f, 0.5f, 0.5f);
  expect_point(g.left_gaze_point_3d, 125, 225, 0);
  EXPECT_NEAR(g.left_gaze_point_2d[0], 0.25, 1e-6);
  EXPECT_NEAR(g.left_gaze_point_2d[1], 0.75, 1e-6);
  EXPECT_EQ(g.left_eye_scalar, 3.5f);
  // The two eyes carry different validities, 0 here and 1 on the right, so a mix-up of their
  // columns cannot pass.
  EXPECT_EQ(g.left_validity, 0u);
  expect_point(g.right_gaze_origin, 30, 5, 600);
  expect_point(g.right_eye_position_normalized, 0.6f, 0.5f, 0.5f);
  expect_point(g.right_gaze_point_3d, 126, 225, 0);
  EXPECT_NEAR(g.right_gaze_point_2d[0], 0.26, 1e-6);
  EXPECT_NEAR(g.right_gaze_point_2d[1], 0.76, 1e-6);
  EXPECT_EQ(g.right_eye_scalar, 3.25f);
  EXPECT_EQ(g.right_validity, 1u);
  EXPECT_NEAR(g.combined_gaze_point_2d[0], 0.25, 1e-6);
  EXPECT_EQ(g.combined_validity, 1u);
  // Column 14 in entry 0, 17 in 3, 20 in 6, 22 in 7 and 21 in 8.
  const uint32_t present[9] = {1, 0, 0, 1, 0, 0, 1, 1, 1};
  // Column 14 carries the value 1 and the others carry their own column number, so 17 in entry 3
  // shows that column 17 landed there. Entries without a column must read 0 in both fields.
  const uint32_t values[9] = {1, 0, 0, 17, 0, 0, 20, 22, 21};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(g.extras[i].present, present[i]) << i;
    EXPECT_EQ(g.extras[i].value, values[i]) << i;
  }
  EXPECT_EQ(g.left_extra_point_present, 1u);
  expect_point(g.left_extra_point, 1, 2, 3);
  EXPECT_EQ(g.right_extra_point_present, 1u);
  expect_point(g.right_extra_point, 4, 5, 6);
  EXPECT_EQ(tracker_gaze_unsubscribe(tracker_), TRACKER_ERROR_NO_ERROR);
}

TEST_P(TrackerStreams, SplitPacketsStillParse) {
  sim::Options options;
  options.gaze_rate_hz = 100;
  start_sim(options, GetParam());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // Switched on only after create(), so connecting runs on whole packets. The device info answer
  // and the gaze samples then have to be put together from pieces.
  sim_->set_split_packets(true);
  tracker_device_info_t info;
  ASSERT_EQ(tracker_get_device_info(tracker_, &info), TRACKER_ERROR_NO_ERROR);
  EXPECT_STREQ(info.model, "SIM-T4");
  ASSERT_EQ(tracker_gaze_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  EXPECT_TRUE(pump_until([&] { return received_.gaze_size() >= 2; }));
}

TEST_F(TrackerFixture, GarbledPacketIsSkippedWithoutLosingTheConnection) {
  sim::Options options;
  start_sim(options);
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // The order matters: the good packet follows on the same connection, so its arrival proves that
  // the client found the next packet boundary after the bad one.
  sim_->send_garbled_packet();
  sim_->notify_u32(3220, 5);  // a good packet behind the bad one
  tracker_error_t worst = TRACKER_ERROR_NO_ERROR;
  ASSERT_TRUE(eventually([&] {
    tracker_error_t result = tracker_process_data(tracker_);
    // The lambda runs many times, and a later success would hide an earlier error, so any failure
    // is kept for the check after the loop.
    if (result != TRACKER_ERROR_NO_ERROR) worst = result;
    std::lock_guard<std::mutex> lock(received_.mutex);
    return !received_.notifications.empty();
  }));
  EXPECT_EQ(worst, TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(received_.notifications[0].type, TRACKER_NOTIFICATION_CALIBRATION_ID_CHANGED);
  EXPECT_EQ(received_.notifications[0].value.u32, 5u);
  EXPECT_EQ(sim_->data_connections(), 1u);
}

TEST_F(TrackerFixture, GarbledPacketDuringAnOperationDoesNotEndIt) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // Sent before the request, so the bad packet lies ahead of the answer and the operation meets it
  // while it waits.
  sim_->send_garbled_packet();
  char name[64];
  EXPECT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_NO_ERROR);
  EXPECT_STREQ(name, "Simulated tracker");
}

TEST_F(TrackerFixture, ResponseAmongStreamPacketsInOneChunk) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // The 3 counts for each side of the answer: three presence packets before it and three after it
  // make the six callbacks checked at the end.
  sim_->bundle_next_answer(3);
  tracker_display_area_t area;
  ASSERT_EQ(tracker_get_display_area(tracker_, &area), TRACKER_ERROR_NO_ERROR);
  EXPECT_NEAR(area.top_left.x, -0.25f, 1e-5);
  EXPECT_NEAR(area.bottom_left.z, 0.1f, 1e-5);
  // The stream packets before and after the answer were dispatched before it returned.
  EXPECT_EQ(received_.presence_count.load(), 6u);
}

// One notification to send and the record it should become. Without with_value the packet goes out
// bare and value is ignored. A negative expected_type means that expected_value is not compared
// either.
struct NotificationCase {
  uint32_t code;
  bool with_value;
  uint32_t value;
  int expected_type;  // -1: no callback
  uint32_t expected_value;
};

TEST_F(TrackerFixture, NotificationsMapToRecords) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // The record's value is not always the one sent. Code 1040 carries none yet gives 1, and 3180
  // turns 4 into 3 but leaves 2 as it is. For 3110, 0 means resumed, 1 means paused, and 2 gives
  // no callback at all.
  const NotificationCase cases[] = {
      {1040, false, 0, TRACKER_NOTIFICATION_CALIBRATION_STARTED, 1},
      {1050, false, 0, TRACKER_NOTIFICATION_CALIBRATION_STOPPED, 0},
      {1240, false, 0, -1, 0},
      {3110, true, 0, TRACKER_NOTIFICATION_DEVICE_RESUMED, 0},
      {3110, true, 1, TRACKER_NOTIFICATION_DEVICE_PAUSED, 1},
      {3110, true, 2, -1, 0},
      {3180, true, 4, TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED, 3},
      {3180, true, 2, TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED, 2},
      {1410, false, 0, TRACKER_NOTIFICATION_TRACK_BOX_CHANGED, 0},
  };
  for (const NotificationCase& c : cases) {
    {
      // The previous case left its marker at the back of the list, and the wait below would take
      // it for the new one.
      std::lock_guard<std::mutex> lock(received_.mutex);
      received_.notifications.clear();
    }
    if (c.with_value) {
      sim_->notify_u32(c.code, c.value);
    } else {
      sim_->notify(c.code);
    }
    // Silence cannot be waited for, so a notification with a known record follows each case. Once
    // it has arrived, anything the case itself produced is already in the list.
    sim_->notify(3030);  // a marker behind it: power save deactivated
    ASSERT_TRUE(pump_until([&] {
      std::lock_guard<std::mutex> lock(received_.mutex);
      return !received_.notifications.empty() &&
             received_.notifications.back().type == TRACKER_NOTIFICATION_POWER_SAVE_DEACTIVATED;
    })) << c.code;
    std::lock_guard<std::mutex> lock(received_.mutex);
    // A code without a callback leaves the marker alone, hence size 1. Otherwise the record comes
    // first and the marker second, hence size 2.
    if (c.expected_type < 0) {
      EXPECT_EQ(received_.notifications.size(), 1u) << c.code << " " << c.value;
      continue;
    }
    ASSERT_EQ(received_.notifications.size(), 2u) << c.code;
    EXPECT_EQ(received_.notifications[0].type, static_cast<uint32_t>(c.expected_type)) << c.code;
    EXPECT_EQ(received_.notifications[0].value.u32, c.expected_value) << c.code << " " << c.value;
  }
}

TEST_F(TrackerFixture, TextNotificationIsCutTo511Characters) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // 600 characters are more than the record takes. The text must arrive cut and still end in a
  // NUL, which the strlen below depends on.
  sim_->notify_text(3200, std::string(600, 'f'));
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard<std::mutex> lock(received_.mutex);
    return !received_.notifications.empty();
  }));
  EXPECT_EQ(received_.notifications[0].type, TRACKER_NOTIFICATION_FAULTS_CHANGED);
  EXPECT_EQ(received_.notifications[0].value_kind, TRACKER_NOTIFICATION_VALUE_TEXT);
  EXPECT_EQ(strlen(received_.notifications[0].value.text), 511u);
}

TEST_F(TrackerFixture, StreamsKeepArrivingWhileAnOperationWaitsInVain) {
  sim::Options options;
  options.gaze_rate_hz = 100;
  start_sim(options);
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_gaze_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  // From here on the simulator holds its answers back until release_held(). Subscribing had to
  // come first, because that call needs an answer itself.
  sim_->set_stall(true);
  // Stream packets that carry the awaited id are still no answer.
  sim_->set_stream_transaction_ids(true);
  const uint32_t before = received_.gaze_count.load();
  TestClock clock;
  // Installed after create(), so connecting ran on the usual clock. The operation below can time
  // out only as the other thread moves now_us.
  ASSERT_EQ(tracker_set_clock(tracker_, TestClock::read, &clock), TRACKER_ERROR_NO_ERROR);
  // Another thread meanwhile gets the wait objects without the lock, and
  // processing returns at once; once streams have kept arriving, the
  // operation's 3 s pass on its clock.
  tracker_transports_t objects;
  // A value that the call must overwrite: the check for 0 after the join shows that the field was
  // really written.
  objects.lock_lent = 9;
  // Both start as errors, so if the thread gives up early the checks after the join fail instead
  // of passing on unset values.
  tracker_error_t lent = TRACKER_ERROR_INTERNAL, processed = TRACKER_ERROR_INTERNAL;
  std::thread other([&] {
    // Once the simulator has seen request 1700, the main thread is inside tracker_get_device_name
    // and waiting for its answer. Only then do the two calls below meet a running operation.
    if (!sim_->wait_for_requests(1700, 1, 5000)) return;
    lent = tracker_get_wait_objects(tracker_, &objects);
    processed = tracker_process_data(tracker_);
    eventually([&] { return received_.gaze_count.load() > before + 10; });
    // 2,999,000 microseconds leave the operation 1 ms short of its 3 s. Ten more gaze samples have
    // to arrive in that state before the last 1,000 microseconds bring it to 3,000,000.
    clock.now_us += 2999000;
    eventually([&] { return received_.gaze_count.load() > before + 20; });
    clock.now_us += 1000;
  });
  char name[64] = "untouched";
  EXPECT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
  // The thread writes lent, processed and objects, so they may be read only after it has ended.
  other.join();
  EXPECT_EQ(lent, TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(objects.lock_lent, 0);
  EXPECT_EQ(processed, TRACKER_ERROR_NO_ERROR);
  EXPECT_GT(received_.gaze_count.load(), before + 20) << "the limit is not reached before 3 s have passed";
  EXPECT_STREQ(name, "untouched");
  // The late answer arrives now and is dropped by the next processing.
  sim_->set_stall(false);
  sim_->set_stream_transaction_ids(false);
  sim_->release_held();
  // The log is one string, so this is its length in characters. The same length after more pumping
  // shows that dropping the late answer logged nothing.
  const size_t log_lines = received_.all_log().size();
  ASSERT_TRUE(pump_until([&] { return received_.gaze_count.load() > before + 30; }));
  EXPECT_EQ(received_.all_log().size(), log_lines) << received_.all_log();
  EXPECT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_NO_ERROR);
  EXPECT_STREQ(name, "Simulated tracker");
}

// The latest record of each stream other than gaze, filled by the callbacks and read by the test
// under the mutex. The byte vectors hold copies, and calls counts callbacks over all these streams
// together.
struct Others {
  std::mutex mutex;
  std::vector<uint8_t> image_bytes;
  tracker_image_t image;
  std::vector<uint8_t> clean_ir_bytes;
  tracker_clean_ir_image_t clean_ir;
  std::vector<uint8_t> diagnostics_bytes;
  tracker_diagnostics_image_t diagnostics;
  tracker_wearable_data_t wearable;
  tracker_digital_syncport_data_t syncport;
  std::vector<uint8_t> custom;
  int calls = 0;

  // For records that come without separate bytes, so copying the struct keeps all that the test
  // compares.
  template <typename Record>
  uint32_t keep(Record* slot, const Record* record) {
    std::lock_guard<std::mutex> lock(mutex);
    *slot = *record;
    ++calls;
    return 1;
  }
  // An image record and its bytes, which live only during the callback.
  template <typename Record>
  uint32_t keep(Record* slot, const Record* record, std::vector<uint8_t>* bytes_slot, const void* bytes) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    std::lock_guard<std::mutex> lock(mutex);
    *slot = *record;
    // The length comes from the record itself, and the bytes of an earlier image are replaced, not
    // added to.
    bytes_slot->assign(begin, begin + record->data_size);
    ++calls;
    return 1;
  }
};

TEST_F(TrackerFixture, OtherStreamsReachTheirCallbacks) {
  sim::Options options;
  options.other_rate_hz = 50;
  start_sim(options);
  // The empty braces zero the plain records, so a width other than 0 later proves that a callback
  // has filled that record.
  Others others{};
  tracker_config_t c = config();
  // The callbacks below capture nothing, as they must convert to plain function pointers. This
  // pointer is their only way to the records, and they cast it back to Others.
  c.user_data = &others;
  c.image = [](void* user, const tracker_image_t* image, const void* bytes) -> uint32_t {
    auto* o = static_cast<Others*>(user);
    return o->keep(&o->image, image, &o->image_bytes, bytes);
  };
  c.clean_ir = [](void* user, const tracker_clean_ir_image_t* image, const void* bytes) -> uint32_t {
    auto* o = static_cast<Others*>(user);
    return o->keep(&o->clean_ir, image, &o->clean_ir_bytes, bytes);
  };
  c.diagnostics_image = [](void* user, const tracker_diagnostics_image_t* image, const void* bytes) -> uint32_t {
    auto* o = static_cast<Others*>(user);
    return o->keep(&o->diagnostics, image, &o->diagnostics_bytes, bytes);
  };
  c.wearable = [](void* user, const tracker_wearable_data_t* data) -> uint32_t {
    auto* o = static_cast<Others*>(user);
    return o->keep(&o->wearable, data);
  };
  c.digital_syncport = [](void* user, const tracker_digital_syncport_data_t* data) -> uint32_t {
    auto* o = static_cast<Others*>(user);
    return o->keep(&o->syncport, data);
  };
  c.custom_stream = [](void* user, const tracker_custom_stream_data_t* data) -> uint32_t {
    auto* o = static_cast<Others*>(user);
    std::lock_guard<std::mutex> lock(o->mutex);
    // This record only points at its payload, so the bytes are copied here, during the callback.
    o->custom.assign(static_cast<const uint8_t*>(data->data),
                     static_cast<const uint8_t*>(data->data) + data->data_size);
    ++o->calls;
    return 1;
  };
  tracker_custom_log_t log = log_sink();
  // Called directly, because the fixture's create() takes no configuration and this test needs its
  // own callbacks.
  ASSERT_EQ(tracker_create(&tracker_, &c, nullptr, &log, memory_.get(), TRACKER_MIN_SIZE, nullptr, nullptr),
            TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_image_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_wearable_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_clean_ir_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_diagnostics_image_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  // The digital syncport (1287) and the custom stream (6000) are not subscribed here, so one
  // sample of each is sent by hand.
  sim_->send_sample(1287);
  sim_->send_sample(6000);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard<std::mutex> lock(others.mutex);
    // Ten calls could all come from one busy stream, so clean IR and diagnostics must also show a
    // width, which is 0 until their first record.
    return others.calls >= 10 && others.clean_ir.width != 0 && others.diagnostics.width != 0;
  })) << received_.all_log();
  std::lock_guard<std::mutex> lock(others.mutex);
  EXPECT_EQ(others.image.width, 4u);
  EXPECT_EQ(others.image.height, 2u);
  EXPECT_EQ(others.image.bits_per_pixel, 8u);
  // 4 by 2 pixels at 8 bits each make exactly these 8 bytes.
  EXPECT_EQ(others.image_bytes, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80}));
  EXPECT_EQ(others.clean_ir.bits_per_pixel, 16u);
  EXPECT_EQ(others.clean_ir.height, 2u);
  EXPECT_EQ(others.clean_ir.value_6, 1u);
  EXPECT_EQ(others.clean_ir_bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(others.diagnostics.width, 3u);
  EXPECT_EQ(others.diagnostics.value_5, 55u);
  EXPECT_EQ(others.diagnostics.value_6, 66u);
  EXPECT_EQ(others.diagnostics_bytes, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_FLOAT_EQ(others.wearable.left_point_a[0], 1.5f);
  EXPECT_FLOAT_EQ(others.wearable.left_point_a[1], -2.0f);
  EXPECT_EQ(others.wearable.left_point_a_validity, 1u);
  EXPECT_FLOAT_EQ(others.wearable.left_scalar_a, 3.0f);
  EXPECT_EQ(others.wearable.value_14, 14u);
  EXPECT_EQ(others.wearable.value_15, 15u);
  EXPECT_FLOAT_EQ(others.wearable.left_position_2d[1], 0.75f);
  // The present flags tell a missing point from one at zero: combined_b was sent, combined_a was
  // not.
  EXPECT_EQ(others.wearable.combined_b_present, 1u);
  EXPECT_FLOAT_EQ(others.wearable.combined_b[2], 1.0f);
  EXPECT_EQ(others.wearable.combined_a_present, 0u);
  EXPECT_EQ(others.syncport.signal, 1u);
  EXPECT_EQ(others.syncport.value_2, 8u);
  EXPECT_EQ(others.custom, (std::vector<uint8_t>{0xc0, 0xff, 0xee}));
}

TEST_F(TrackerFixture, EveryStreamIsSubscribedAndUnsubscribedAtTheDevice) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  using Call = tracker_error_t (*)(tracker_t*);
  // Each row pairs the two calls of one stream with the code under which the simulator lists its
  // subscription.
  const struct {
    const char* name;
    Call subscribe;
    Call unsubscribe;
    uint32_t code;
  } streams[] = {
      {"gaze", tracker_gaze_subscribe, tracker_gaze_unsubscribe, 1280},
      {"presence", tracker_presence_subscribe, tracker_presence_unsubscribe, 1284},
      {"image", tracker_image_subscribe, tracker_image_unsubscribe, 1281},
      {"clean IR", tracker_clean_ir_subscribe, tracker_clean_ir_unsubscribe, 1282},
      {"wearable", tracker_wearable_subscribe, tracker_wearable_unsubscribe, 1285},
      {"diagnostics image", tracker_diagnostics_image_subscribe, tracker_diagnostics_image_unsubscribe, 1286},
      {"digital syncport", tracker_digital_syncport_subscribe, tracker_digital_syncport_unsubscribe, 1287},
      {"image collection", tracker_image_collection_subscribe, tracker_image_collection_unsubscribe, 1288},
      {"custom", tracker_custom_stream_subscribe, tracker_custom_stream_unsubscribe, 6000},
  };
  for (const auto& s : streams) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
    EXPECT_TRUE(sim_->subscribed(s.code));
    EXPECT_EQ(s.unsubscribe(tracker_), TRACKER_ERROR_NO_ERROR);
    EXPECT_FALSE(sim_->subscribed(s.code));
    const std::vector<sim::Request> requests = sim_->requests();
    ASSERT_GE(requests.size(), 2u);
    // Subscribing sends request 1220 and unsubscribing 1230, whatever the stream. As they must be
    // the last two requests, neither call may send anything after its own.
    EXPECT_EQ(requests[requests.size() - 2].code, 1220u);
    EXPECT_EQ(requests.back().code, 1230u);
  }
  EXPECT_EQ(tracker_gaze_subscribe(nullptr), TRACKER_ERROR_INVALID_PARAMETER);
}

TEST_F(TrackerFixture, NumberAndDisplayAreaNotifications) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // Two codes lead to the same record type: 1640 carries the frequency alone, while 1680 carries a
  // pair of which only the second number, 120, is kept.
  sim_->notify_float(1640, 59.5f);
  sim_->notify_pair(1680, 1200, 120);
  // Three corners of the display area, each as x, y and z in a row.
  const float points[9] = {-0.25f, 0.3f, 0.0f, 0.25f, 0.3f, 0.0f, -0.25f, 0.0f, 0.1f};
  sim_->notify_points(1450, points);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard<std::mutex> lock(received_.mutex);
    return received_.notifications.size() >= 3;
  }));
  std::lock_guard<std::mutex> lock(received_.mutex);
  EXPECT_EQ(received_.notifications[0].type, TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED);
  EXPECT_EQ(received_.notifications[0].value_kind, TRACKER_NOTIFICATION_VALUE_NUMBER);
  EXPECT_EQ(received_.notifications[0].value.number, 59.5f);
  EXPECT_EQ(received_.notifications[1].type, TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED);
  EXPECT_EQ(received_.notifications[1].value.number, 120.0f);  // the output frequency, second in the pair
  EXPECT_EQ(received_.notifications[2].type, TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED);
  EXPECT_EQ(received_.notifications[2].value_kind, TRACKER_NOTIFICATION_VALUE_DISPLAY_AREA);
  for (int i = 0; i < 9; ++i) {
    // The flat index becomes corner and axis: i = 8 gives corner 2 and axis 2, where 0.1 is
    // expected.
    EXPECT_NEAR(received_.notifications[2].value.display_area[i / 3][i % 3], points[i], 1e-5) << i;
  }
}

// Only the TEST_P tests above are repeated over pipe and TCP. A new test that should cover both
// has to be written on TrackerStreams and pass GetParam() to start_sim.
INSTANTIATE_TEST_SUITE_P(Roads, TrackerStreams, ::testing::Values(Road::kPipe, Road::kTcp), road_name);

}  // namespace
}  // namespace tracker_test
