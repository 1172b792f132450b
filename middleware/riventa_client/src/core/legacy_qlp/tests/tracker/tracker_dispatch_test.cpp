// Package dispatch and the response copy on hand-built packages, for the
// streams the simulated tracker does not send.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "tracker_internal.h"

namespace {

// Feeds hand-built packages straight to process_package and copy_package_columns, with no
// connection and no simulated device behind them. The fixture lays a tracker_t over zeroed memory
// and installs callbacks that report into one Seen record through user_data. A test first adds
// stream columns, then wraps them with stream(), then dispatches the package and compares the
// returned error with what Seen recorded. The callbacks return Seen's answer, so a test can make
// them refuse by setting it to 0 before dispatch.
struct Seen {
  int calls = 0;
  uint32_t answer = 1;
  tracker_image_collection_t collection;
  tracker_custom_stream_data_t custom;
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whole uint64_t words keep the tracker 8-byte aligned, and the extra word covers a minimum
    // size that is no multiple of 8. The trailing parentheses zero the memory, so a callback not
    // installed below stays null, which the presence case relies on.
    memory_.reset(new uint64_t[TRACKER_MIN_SIZE / 8 + 1]());
    tracker_ = reinterpret_cast<tracker_t*>(memory_.get());
    tracker_->config_.user_data = &seen_;
    tracker_->config_.image = [](void* user, const tracker_image_t*, const void*) {
      return ++static_cast<Seen*>(user)->calls, static_cast<Seen*>(user)->answer;
    };
    tracker_->config_.gaze = [](void* user, const tracker_gaze_data_t*) {
      return ++static_cast<Seen*>(user)->calls, static_cast<Seen*>(user)->answer;
    };
    // Copies the record during the call, because the test looks at its lists after dispatch has
    // returned.
    tracker_->config_.image_collection = [](void* user, const tracker_image_collection_t* c, const void*) {
      auto* seen = static_cast<Seen*>(user);
      seen->collection = *c;
      return ++seen->calls, seen->answer;
    };
    tracker_->config_.custom_stream = [](void* user, const tracker_custom_stream_data_t* c) {
      auto* seen = static_cast<Seen*>(user);
      seen->custom = *c;
      return ++seen->calls, seen->answer;
    };
    tracker_->config_.notification = [](void* user, const tracker_notification_t*) {
      return ++static_cast<Seen*>(user)->calls, static_cast<Seen*>(user)->answer;
    };
  }

  // A stream package of the given columns.
  qlp_package_t stream(uint32_t stream_id) {
    // The package holds one outer column, top_, whose value points into columns_. Call this after
    // the last add(): a later add() would leave the count short and could move the storage the
    // package points to.
    top_.value_type = QLP_VALUE_STREAM_COLUMNS;
    top_.value.stream_columns.count = static_cast<uint32_t>(columns_.size());
    top_.value.stream_columns.columns = columns_.data();
    qlp_package_t package;
    memset(&package, 0, sizeof(package));
    package.type = QLP_PACKAGE_TYPE_STREAM;
    package.stream_id = stream_id;
    package.column_count = 1;
    package.columns = &top_;
    return package;
  }

  // The returned reference lives only until columns_ grows past its capacity, so a test that keeps
  // several must reserve first.
  qlp_stream_column_t& add(uint32_t id, uint32_t type) {
    qlp_stream_column_t column;
    memset(&column, 0, sizeof(column));
    column.column_id = id;
    column.column.value_type = type;
    columns_.push_back(column);
    return columns_.back();
  }

  std::unique_ptr<uint64_t[]> memory_;
  tracker_t* tracker_ = nullptr;
  Seen seen_;
  std::vector<qlp_stream_column_t> columns_;
  qlp_column_t top_;
};

TEST_F(Dispatch, ImageCollectionListsAreCutToTheRecord) {
  std::vector<qlp_region_t> regions(12);
  // Each region carries its position plus one, so index 9 must hold 10 if the first regions were
  // kept in order.
  for (size_t i = 0; i < regions.size(); ++i) regions[i].value_1 = static_cast<uint32_t>(i + 1);
  std::vector<qlp_led_conf_t> leds(70);
  for (size_t i = 0; i < leds.size(); ++i) leds[i].value_4 = static_cast<float>(i);
  static const uint8_t kImage[4] = {1, 2, 3, 4};
  // Room for the four columns up front, or a later add() could reallocate and leave r, l and b
  // dangling.
  columns_.reserve(4);
  add(1, QLP_VALUE_S64).column.value.s64 = 77;
  qlp_stream_column_t& r = add(8, QLP_VALUE_REGION_LIST);
  r.column.value.regions.count = 12;
  r.column.value.regions.records = regions.data();
  qlp_stream_column_t& l = add(14, QLP_VALUE_LED_CONF_LIST);
  l.column.value.led_confs.count = 70;
  l.column.value.led_confs.records = leds.data();
  qlp_stream_column_t& b = add(15, QLP_VALUE_BLOB);
  b.column.value.blob.size = 4;
  b.column.value.blob.data = kImage;
  qlp_package_t package = stream(TRACKER_STREAM_ID_IMAGE_COLLECTION);
  ASSERT_EQ(tracker::process_package(tracker_, &package), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.collection.timestamp_us, 77);
  // 12 regions and 70 LED records were sent. The counts must be the cut ones, since a consumer
  // walks the fixed arrays by them.
  EXPECT_EQ(seen_.collection.region_count, TRACKER_MAX_REGIONS);
  EXPECT_EQ(seen_.collection.regions[9].value_1, 10u);
  EXPECT_EQ(seen_.collection.led_conf_count, TRACKER_MAX_LED_CONFS);
  EXPECT_EQ(seen_.collection.led_confs[63].value_4, 63.0f);
  EXPECT_EQ(seen_.collection.data_size, 4u);
}

// An image stream with no blob column is skipped without being an error, so the caller goes on as
// after a normal package.
TEST_F(Dispatch, ImageWithoutBytesCallsNothing) {
  add(1, QLP_VALUE_S64);
  add(3, QLP_VALUE_U32);
  qlp_package_t package = stream(TRACKER_STREAM_ID_IMAGE);
  EXPECT_EQ(tracker::process_package(tracker_, &package), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(seen_.calls, 0);
}

TEST_F(Dispatch, CustomStreamWithoutItsColumnStillCalls) {
  qlp_package_t package = stream(TRACKER_STREAM_ID_CUSTOM);
  EXPECT_EQ(tracker::process_package(tracker_, &package), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(seen_.calls, 1);
  // The record reaches the callback as an empty one, so a consumer has to accept a size of 0 with
  // a null pointer.
  EXPECT_EQ(seen_.custom.data_size, 0u);
  EXPECT_EQ(seen_.custom.data, nullptr);
}

// The type is verified before the callback runs: one bad column costs the whole package, not just
// its own field.
TEST_F(Dispatch, MappedColumnOfTheWrongTypeDropsThePackage) {
  add(1, QLP_VALUE_S64);
  add(5, QLP_VALUE_POINT3);  // the 2D gaze point as three floats
  qlp_package_t package = stream(TRACKER_STREAM_ID_GAZE);
  EXPECT_EQ(tracker::process_package(tracker_, &package), TRACKER_ERROR_INTERNAL);
  EXPECT_EQ(seen_.calls, 0);
}

TEST_F(Dispatch, RefusedOrMissingCallbackIsAFailedDispatch) {
  add(1, QLP_VALUE_S64);
  qlp_package_t package = stream(TRACKER_STREAM_ID_GAZE);
  // The callback still runs here; its 0 is what turns the dispatch into a failure.
  seen_.answer = 0;
  EXPECT_EQ(tracker::process_package(tracker_, &package), TRACKER_ERROR_OPERATION_FAILED);
  package.stream_id = TRACKER_STREAM_ID_PRESENCE;  // no presence callback
  EXPECT_EQ(tracker::process_package(tracker_, &package), TRACKER_ERROR_OPERATION_FAILED);
}

// A notification's column hangs directly on the package, without the outer stream column that
// stream() adds.
TEST_F(Dispatch, NotificationWithAnUnreadValueIsDropped) {
  qlp_column_t value;
  memset(&value, 0, sizeof(value));
  value.value_type = QLP_VALUE_NONE;  // the parser could not read the text
  qlp_package_t package;
  memset(&package, 0, sizeof(package));
  package.type = QLP_PACKAGE_TYPE_NOTIFICATION;
  package.notification_id = 19;
  package.column_count = 1;
  package.columns = &value;
  EXPECT_EQ(tracker::process_package(tracker_, &package), TRACKER_ERROR_INTERNAL);
  EXPECT_EQ(seen_.calls, 0);
  package.notification_id = 5;  // one of the dropped ids
  // The value is still the unread one, yet the result is no error: for a dropped id the value does
  // not matter.
  EXPECT_EQ(tracker::process_package(tracker_, &package), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(seen_.calls, 0);
}

// Pins the capacity from both sides: 23 columns are accepted, and one more is an error rather than
// a shortened copy. The columns hold plain numbers, so no blob or list takes part of the room.
TEST_F(Dispatch, ResponseCopyFitsTwentyThreeColumnsNotTwentyFour) {
  std::vector<qlp_column_t> columns(24);
  for (qlp_column_t& c : columns) c.value_type = QLP_VALUE_U32;
  qlp_package_t package;
  memset(&package, 0, sizeof(package));
  package.columns = columns.data();
  package.column_count = 23;
  EXPECT_EQ(tracker::copy_package_columns(tracker_, &package), TRACKER_ERROR_NO_ERROR);
  package.columns = columns.data();
  package.column_count = 24;
  EXPECT_EQ(tracker::copy_package_columns(tracker_, &package), TRACKER_ERROR_INTERNAL);
}

TEST_F(Dispatch, BlobThatFillsTheRestOfTheScratchGoesToTheBlobBuffer) {
  // One column plus this blob adds up to exactly the scratch size. That exact fit already counts
  // as too big, so the bytes must land in the separate blob buffer.
  std::vector<uint8_t> blob(TRACKER_COLUMN_SCRATCH_SIZE - sizeof(qlp_column_t), 0x5a);
  qlp_column_t column;
  memset(&column, 0, sizeof(column));
  column.value_type = QLP_VALUE_BLOB;
  column.value.blob.size = blob.size();
  column.value.blob.data = blob.data();
  qlp_package_t package;
  memset(&package, 0, sizeof(package));
  package.columns = &column;
  package.column_count = 1;
  ASSERT_EQ(tracker::copy_package_columns(tracker_, &package), TRACKER_ERROR_NO_ERROR);
  // After the copy the package points at the tracker's own bytes, so it no longer depends on the
  // source blob.
  EXPECT_EQ(package.columns[0].value.blob.data, tracker_->blob_buffer_);
  EXPECT_EQ(tracker_->blob_buffer_size_, blob.size());
  EXPECT_EQ(memcmp(package.columns[0].value.blob.data, blob.data(), blob.size()), 0);
  // The copy allocated this buffer through the tracker, and the fixture does not destroy its
  // hand-made tracker, so the test gives it back.
  tracker::tracker_free(tracker_, tracker_->blob_buffer_);
}

}  // namespace
