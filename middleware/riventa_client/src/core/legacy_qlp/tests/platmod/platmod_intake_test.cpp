// Rings and the process step, driven through the tracker callbacks of a
// module started against the simulated tracker.
#include <gtest/gtest.h>

#include <vector>

#include "platmod_fixture.h"

using namespace platmod_test;
using namespace platmod_impl;

namespace {

struct Seen {
  std::vector<platmod_gaze_point_t> gaze;
  std::vector<platmod_camera_image_t> images;
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<platmod_custom_data_t> custom;
  std::vector<uint8_t> custom_first_bytes;
};

void on_gaze_point(const platmod_gaze_point_t* record, void* user) {
  static_cast<Seen*>(user)->gaze.push_back(*record);
}

void on_image(const platmod_camera_image_t* record, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  seen->images.push_back(*record);
  const uint8_t* bytes = static_cast<const uint8_t*>(record->data);
  // The pixels are copied during the callback because the record holds only a pointer to them. The
  // frames of these tests have 8 bits a pixel, so width times height is their size in bytes.
  seen->pixels.emplace_back(bytes, bytes + record->width * record->height);
}

void on_custom(const platmod_custom_data_t* record, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  seen->custom.push_back(*record);
  // A record without data adds 0, so this list keeps the same length and order as custom.
  seen->custom_first_bytes.push_back(record->data != nullptr ? *static_cast<const uint8_t*>(record->data) : 0);
}

class Intake : public PlatmodTest {
 protected:
  void SetUp() override {
    sim::Options options;
    options.stream_codes = {1280, 1284, 1281, 6000, 1288};
    start_sim(options);
    ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
    // Without this step the tests would start with a record already queued, and the check that
    // nothing is pending could not hold.
    ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));  // the connection's own presence record
  }

  tracker_image_t frame(uint32_t width, uint32_t height, int64_t timestamp) {
    tracker_image_t image;
    memset(&image, 0, sizeof image);
    image.timestamp_us = timestamp;
    image.bits_per_pixel = 8;
    image.width = width;
    image.height = height;
    // The cast comes before the product, so the multiplication is done in 64 bits and cannot wrap
    // for large frames.
    image.data_size = static_cast<uint64_t>(width) * height;
    return image;
  }

  Seen seen_;
};

TEST_F(Intake, AFullGazeRingKeeps255AndOneStepDeliversThem) {
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  // One record more than the ring can keep: the oldest goes and the 255 newer ones stay in order.
  for (int i = 0; i < 256; ++i) feed(module_, gaze_at(1000000 + i * 8333, 0.5f, 0.5f));
  EXPECT_EQ(1, platmod_has_pending_data(module_));
  // Receiving a record does not call the subscriber; that waits for the process step.
  EXPECT_TRUE(seen_.gaze.empty());
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  ASSERT_EQ(255u, seen_.gaze.size());
  EXPECT_EQ(1000000 + 8333, seen_.gaze.front().timestamp_us);  // the first one was dropped
  EXPECT_EQ(1000000 + 255 * 8333, seen_.gaze.back().timestamp_us);
  EXPECT_EQ(0, platmod_has_pending_data(module_));
}

// No gaze or other stream data is queued here, so the notification by itself must raise the
// pending flag. Clearing the stream buffers must drop it as well, without a process step.
TEST_F(Intake, ANotificationAloneIsPendingData) {
  EXPECT_EQ(0, platmod_has_pending_data(module_));
  tracker_notification_t notification;
  memset(&notification, 0, sizeof notification);
  notification.type = TRACKER_NOTIFICATION_TRACK_BOX_CHANGED;
  receive_notification_tracker(module_, &notification);
  EXPECT_EQ(1, platmod_has_pending_data(module_));
  platmod_clear_stream_buffers(module_);
  EXPECT_EQ(0, platmod_has_pending_data(module_));
}

TEST_F(Intake, ANewFrameSizeDropsTheFramesOfTheOldSize) {
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_image_subscribe(module_, on_image, &seen_));
  // The two sizes carry different byte values, 7 and 9, so a mix of old and new pixels would show
  // in the comparison at the end.
  std::vector<uint8_t> small(4 * 2, 7), large(8 * 4, 9);
  EXPECT_EQ(1u, feed_frame(module_, frame(4, 2, 10), small.data()));
  EXPECT_EQ(1u, feed_frame(module_, frame(4, 2, 20), small.data()));
  // The first two frames were accepted, but this one has another size. They are dropped before any
  // step could deliver them, so only the stamp 30 is left.
  EXPECT_EQ(1u, feed_frame(module_, frame(8, 4, 30), large.data()));
  clock_offset_us_ = 500;
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, clock_offset_us_));
  ASSERT_EQ(1u, seen_.images.size());
  EXPECT_EQ(30 + 500, seen_.images[0].timestamp_us);  // system time
  EXPECT_EQ(8u, seen_.images[0].width);
  // The frame has 32 bytes for 8 x 4 pixels, which is 8 bits a pixel, the same as bits_per_pixel,
  // so nothing is extra.
  EXPECT_EQ(0u, seen_.images[0].extra_bits_per_pixel);
  EXPECT_EQ(large, seen_.pixels[0]);
}

TEST_F(Intake, AFrameBeyondTheRingBudgetIsDroppedWithALine) {
  ASSERT_EQ(OVREN_ERROR_NO_ERROR, platmod_qlp_image_subscribe(module_, on_image, &seen_));
  tracker_image_t huge = frame(1, 1, 10);
  // The claimed size is far larger than the one byte behind the pointer, so the module must refuse
  // the frame from its size alone, before it copies anything.
  huge.data_size = PLATMOD_RING_BYTE_BUDGET;  // five of them would be five times the budget
  uint8_t byte = 0;
  EXPECT_EQ(0u, receive_image_tracker(module_, &huge, &byte));
  EXPECT_TRUE(owner_.logged("dropped a frame"));
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  EXPECT_TRUE(seen_.images.empty());

  tracker_image_collection_t collection;
  memset(&collection, 0, sizeof collection);
  // One byte over the budget is already too much for a collection.
  collection.data_size = PLATMOD_RING_BYTE_BUDGET + 1;
  EXPECT_EQ(0u, receive_image_collection_tracker(module_, &collection, &byte));
  EXPECT_TRUE(owner_.logged("dropped an image collection"));
}

TEST_F(Intake, ExtraBitsAreComputedIn64Bits) {
  // A width of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(0, extra_bits_per_pixel(100, 0, 10, 8));
  // 8 bytes are 64 bits; over 2 x 2 pixels that is 16 bits a pixel, less the 8 declared ones.
  EXPECT_EQ(8, extra_bits_per_pixel(8, 2, 2, 8));  // 16 bits a pixel, 8 of them extra
  // 65536 x 65536 pixels is 0 in 32 bits: no division by zero here.
  EXPECT_EQ(-8, extra_bits_per_pixel(16, 65536, 65536, 8));
}

TEST_F(Intake, CustomCopiesAreFreedWhenDroppedDeliveredOrUnwanted) {
  std::vector<uint8_t> data(16);
  for (int i = 0; i < 7; ++i) {  // a ring of 5 keeps 4: three copies are dropped
    data[0] = static_cast<uint8_t>(i);
    // Each record points at the same vector, which the next round overwrites, so the module has to
    // keep its own copy of the bytes.
    tracker_custom_stream_data_t record{static_cast<uint32_t>(i), data.size(), data.data()};
    EXPECT_EQ(1u, receive_custom_data_tracker(module_, &record));
  }
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));  // nobody subscribed: freed
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_custom_subscribe(module_, 0, 0, on_custom, &seen_));
  // Six records and the empty one below make seven for four places, so the first bytes 10, 11 and
  // 12 are lost and 13, 14, 15 and the empty record remain.
  for (int i = 0; i < 6; ++i) {
    data[0] = static_cast<uint8_t>(10 + i);
    tracker_custom_stream_data_t record{static_cast<uint32_t>(i), data.size(), data.data()};
    receive_custom_data_tracker(module_, &record);
  }
  tracker_custom_stream_data_t empty{9, 0, nullptr};
  receive_custom_data_tracker(module_, &empty);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_process(module_, 0));
  ASSERT_EQ(4u, seen_.custom.size());
  EXPECT_EQ((std::vector<uint8_t>{13, 14, 15, 0}), seen_.custom_first_bytes);
  // A record of size 0 is still delivered, with a null pointer, so a subscriber must check data
  // before reading it.
  EXPECT_EQ(nullptr, seen_.custom.back().data);
  EXPECT_EQ(9u, seen_.custom.back().value);
}

TEST_F(Intake, ALostTrackerFailsTheStepAndDeliversNothing) {
  sim_->drop_connections();
  // The condition makes a step of its own because process_until does not look at the results of
  // its steps.
  EXPECT_TRUE(process_until([&] { return platmod_process(module_, 0) == PLATMOD_ERROR_CONNECTION_FAILED; }));
  // A subscriber stored while the tracker is away; its data stays queued.
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, &seen_));
  // The record is handed straight to the module, so it can be queued although the connection is
  // gone.
  feed(module_, gaze_at(1000000, 0.5f, 0.5f));
  EXPECT_EQ(PLATMOD_ERROR_CONNECTION_FAILED, platmod_process(module_, 0));
  EXPECT_TRUE(seen_.gaze.empty());
  // The failed step left the record in the ring instead of throwing it away.
  EXPECT_EQ(1, platmod_has_pending_data(module_));
}

}  // namespace
