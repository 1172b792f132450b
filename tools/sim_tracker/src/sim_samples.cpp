// The simulated tracker's stream samples and their pace.
#include "sim_tracker_internal.h"

#include <algorithm>
#include <cmath>

namespace sim {

// Builds one gaze sample as a row of 23 columns. Each column() call is followed by exactly one
// value, and the count given to tree() must change with any column added or taken away. The points
// follow from x and y: 0.75 and 0.5 give 375, 150, 0 in column 4.
std::vector<uint8_t> SimTracker::gaze_packet(uint64_t n, float x, float y, int64_t timestamp_us,
                                             uint32_t eye_validity) {
  Bytes f;
  f.tree(3000, 23);
  f.column(1);
  f.s64f(timestamp_us);
  f.column(2);
  f.p3d(-30.0, 5.0, 600.0);
  f.column(3);
  f.p3d(0.4, 0.5, 0.5);
  f.column(4);
  f.p3d(x * 500.0, y * 300.0, 0.0);
  f.column(5);
  f.p2d(x, y);
  f.column(6);
  f.f16f(3.5f);
  f.column(7);
  f.u32f(eye_validity);
  f.column(8);
  f.p3d(30.0, 5.0, 600.0);
  f.column(9);
  f.p3d(0.6, 0.5, 0.5);
  f.column(10);
  // The second set sits slightly off the first, by 1.0 here and 0.01 in column 11, so a reader
  // that swaps the two gets different numbers.
  f.p3d(x * 500.0 + 1.0, y * 300.0, 0.0);
  f.column(11);
  f.p2d(x + 0.01, y + 0.01);
  f.column(12);
  f.f16f(3.25f);
  f.column(13);
  // A validity of 0 becomes 1 here while column 7 keeps the 0, so the two columns then differ.
  f.u32f(eye_validity == 0 ? 1 : eye_validity);
  f.column(14);
  // Just the low 16 bits travel, so sample 65536 carries 0 again.
  f.u32f(static_cast<uint32_t>(n & 0xffff));
  f.column(15);  // not decoded by the client
  f.u32f(15);
  f.column(17);
  f.u32f(17);
  f.column(20);
  f.u32f(20);
  f.column(21);
  f.u32f(21);
  f.column(22);
  f.u32f(22);
  f.column(23);
  f.p3d(1.0, 2.0, 3.0);
  f.column(24);
  f.p3d(4.0, 5.0, 6.0);
  f.column(27);
  f.u32f(1);
  f.column(28);
  f.p2d(x, y);
  return packet(kStream, 0, 1280, 0, f.b, true);
}

// Gives an empty vector for a code without a layout here; stream_tick() takes that as nothing to
// send.
std::vector<uint8_t> SimTracker::sample_packet(uint32_t code, int64_t timestamp_us) {
  Bytes f;
  switch (code) {
    case 1281:  // image: 4 x 2 pixels of 8 bits
      f.tree(3000, 5);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      f.u32f(8);
      f.column(3);
      f.u32f(4);
      f.column(4);
      f.u32f(2);
      f.column(5);
      f.blob({10, 20, 30, 40, 50, 60, 70, 80});
      break;
    case 1282:  // clean IR: 2 x 2 pixels of 16 bits and column 6
      f.tree(3000, 6);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      f.u32f(16);
      f.column(3);
      f.u32f(2);
      f.column(4);
      f.u32f(2);
      f.column(5);
      f.blob({1, 2, 3, 4, 5, 6, 7, 8});
      f.column(6);
      f.s32f(1);
      break;
    case 1286:  // diagnostics image: 3 x 1 pixels of 8 bits
      f.tree(3000, 7);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      f.u32f(8);
      f.column(3);
      f.u32f(3);
      f.column(4);
      f.u32f(1);
      f.column(5);
      f.u32f(55);
      f.column(6);
      f.u32f(66);
      f.column(7);
      f.blob({7, 8, 9});
      break;
    case 1285:  // wearable
      f.tree(3000, 8);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      // The three numbers are children of this inner tree, which as a whole is the value of column
      // 2, so the row still has 8 children.
      f.tree(8002, 3);
      f.f16f(1.5f);
      f.f16f(-2.0f);
      f.f16f(0.25f);
      f.column(3);
      f.u32f(1);
      f.column(6);
      f.f16f(3.0f);
      f.column(14);
      f.u32f(14);
      f.column(15);
      f.u32f(15);
      f.column(16);
      f.p2d(0.5, 0.75);
      f.column(20);
      f.tree(8002, 3);
      f.f16f(0.0f);
      f.f16f(0.0f);
      f.f16f(1.0f);
      break;
    case 1287:  // digital syncport
      f.tree(3000, 3);
      f.column(1);
      f.s64f(timestamp_us);
      f.column(2);
      f.u32f(8);
      f.column(3);
      f.u32f(1);
      break;
    case 6000:  // custom stream
      f.tree(3000, 1);
      f.column(1);
      f.blob({0xc0, 0xff, 0xee});
      break;
    default:
      return {};
  }
  return packet(kStream, 0, code, 0, f.b, true);
}

// Runs from run() with mutex_ held. Each stream's next due time is set from now, not from the last
// due time, so a late tick delays the stream and is not made up by a burst.
void SimTracker::stream_tick(int64_t now) {
  if (gaze_rate_hz_ > 0 && now >= next_gaze_us_ && any_subscribed(1280)) {
    // A circle of radius 0.25 around 0.5, 0.5: sample 0 is at 0.75, 0.5 and a turn takes about 126
    // samples.
    float x = 0.5f + 0.25f * std::cos(static_cast<float>(gaze_sent_) * 0.05f);
    float y = 0.5f + 0.25f * std::sin(static_cast<float>(gaze_sent_) * 0.05f);
    if (!script_.empty()) {
      // A script replaces the circle and repeats: with 3 points, sample 4 takes point 1.
      x = script_[gaze_sent_ % script_.size()].x;
      y = script_[gaze_sent_ % script_.size()].y;
    }
    send_to_data(gaze_packet(gaze_sent_, x, y, device_time_us(), eye_validity_), 1280);
    ++gaze_sent_;
    next_gaze_us_ = now + 1000000 / gaze_rate_hz_;
  }
  if (options_.presence_rate_hz > 0 && now >= next_presence_us_ && any_subscribed(1284)) {
    send_to_data(presence_packet(device_time_us()), 1284);
    next_presence_us_ = now + 1000000 / options_.presence_rate_hz;
  }
  if (options_.other_rate_hz > 0 && now >= next_other_us_) {
    std::vector<uint32_t> codes;
    for (const auto& conn : conns_) codes.insert(codes.end(), conn->other.begin(), conn->other.end());
    // unique() drops equal neighbours only, hence the sort: 1282, 1281, 1282 becomes 1281, 1282,
    // and a code is built once however many connections ask for it.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    for (uint32_t code : codes) {
      std::vector<uint8_t> sample = sample_packet(code, device_time_us());
      if (!sample.empty()) send_to_data(sample, code);
    }
    next_other_us_ = now + 1000000 / options_.other_rate_hz;
  }
}

}  // namespace sim
