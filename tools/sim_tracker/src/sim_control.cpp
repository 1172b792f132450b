// The control calls of the simulated tracker: misbehaviour on demand and
// notifications.
#include "sim_tracker_internal.h"

#include "platform/ipc.h"

namespace sim {

// Lets a caller steer the tracker while it runs, by changing how it answers or by pushing packets
// to its clients. The setters store a value under mutex_, and the answering and sending code acts
// on it later. The sending calls build their bytes and pass them to the connection queues under
// the same mutex. The notification helpers encode their fields first and leave the locking to
// send_notification; the mutex is not recursive, so none of these calls may be made by code that
// already holds it.
void SimTracker::refuse(uint32_t code, uint32_t error_word) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusals_[code] = error_word;
}

void SimTracker::set_stall(bool stall) {
  std::lock_guard<std::mutex> lock(mutex_);
  stall_ = stall;
}

void SimTracker::release_held() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The list is moved out first because send_packet can close a connection, and close_conn erases
  // from held_, which would upset a loop over it. Sending through send_packet rather than answer
  // keeps the answers from being held again while the stall is still on.
  auto held = std::move(held_);
  held_.clear();
  for (auto& entry : held) send_packet(*entry.first, entry.second);
}

void SimTracker::set_split_packets(bool split) {
  std::lock_guard<std::mutex> lock(mutex_);
  split_ = split;
}

void SimTracker::drop_connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& conn : conns_) close_conn(*conn);
  // The realm goes back to the state given in the options, so clients that connect again may have
  // to open it anew.
  realm_open_ = options_.realm_open;
}

void SimTracker::send_garbled_packet(uint32_t count) {
  // A gaze packet whose stream tree is a plain u32: framed right, undecodable.
  Bytes f;
  f.u32f(12345);
  const std::vector<uint8_t> one = packet(kStream, 0, 1280, 0, f.b, true);
  std::vector<uint8_t> all;
  for (uint32_t i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
  std::lock_guard<std::mutex> lock(mutex_);
  // Sent without a stream code, so subscriptions do not matter.
  send_to_data(all);
}

// Goes past send_to_data, so the bytes are never stamped with a transaction id.
void SimTracker::send_raw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& conn : conns_) {
    if (conn->kind == 1 && conn->write_fd != PLATFORM_INVALID_HANDLE) send_packet(*conn, bytes);
  }
}

// Replaces a rewrite that has not been used yet; an empty function cancels it.
void SimTracker::rewrite_next_answer(std::function<void(std::vector<uint8_t>&)> rewrite) {
  std::lock_guard<std::mutex> lock(mutex_);
  rewrite_ = std::move(rewrite);
}

// The count is for each side of the answer, so 3 adds six presence packets. It is used up by one
// answer.
void SimTracker::bundle_next_answer(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  bundle_ = count;
}

void SimTracker::set_gaze_script(const std::vector<Point2>& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = path;
}

void SimTracker::set_stream_transaction_ids(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  stamp_streams_ = on;
}

void SimTracker::set_gaze_rate(uint32_t hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  gaze_rate_hz_ = hz;
}

void SimTracker::set_eye_validity(uint32_t validity) {
  std::lock_guard<std::mutex> lock(mutex_);
  eye_validity_ = validity;
}

void SimTracker::send_gaze_burst(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> burst;
  for (uint32_t i = 0; i < count; ++i) {
    // Uses the same running number as gaze_sent_ elsewhere, so the numbers move on by count.
    std::vector<uint8_t> one = gaze_packet(gaze_sent_++, 0.5f, 0.5f, device_time_us());
    burst.insert(burst.end(), one.begin(), one.end());
  }
  // The packets are joined into one buffer and not sent singly, so a pipe message can hold several
  // of them.
  send_to_data(burst);
}

void SimTracker::set_flood(Flood flood) {
  std::lock_guard<std::mutex> lock(mutex_);
  flood_ = flood;
  // As many whole gaze packets as one pipe message holds; built once, since
  // a stream socket may still owe the rest of it.
  if (flood_message_.empty()) {
    std::vector<uint8_t> one = gaze_packet(0, 0.5f, 0.5f, device_time_us());
    // Adds a packet only while it still fits whole: packets of 1000 bytes would stop at four,
    // since a fifth would make 5000.
    while (flood_message_.size() + one.size() <= 4096) {
      flood_message_.insert(flood_message_.end(), one.begin(), one.end());
    }
  }
  // Signalled once the mode and the message are both set, so whoever wakes finds them ready.
  platform_event_signal(wake_fd_);
}

bool SimTracker::flooding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flood_ != Flood::kNone;
}

void SimTracker::send_sample(uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> sample = sample_packet(code, device_time_us());
  // A code for which sample_packet gives nothing sends nothing.
  if (!sample.empty()) send_to_data(sample);
}

void SimTracker::notify_float(uint32_t code, float value) {
  Bytes f;
  f.f16f(value);
  send_notification(code, f.b);
}

void SimTracker::notify_pair(uint32_t code, uint32_t first, uint32_t second) {
  Bytes f;
  f.pair(first, second);
  send_notification(code, f.b);
}

void SimTracker::notify_points(uint32_t code, const float (&points)[9]) {
  Bytes f;
  // The nine values are three points in a row; point 1 takes elements 3, 4 and 5.
  for (int i = 0; i < 3; ++i) f.p3d(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  send_notification(code, f.b);
}

void SimTracker::send_notification(uint32_t code, const std::vector<uint8_t>& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Transaction id 0, since no request is being answered. The last argument is false for a
  // notification without fields, and subscriptions are not checked.
  send_to_data(packet(kNotification, 0, code, 0, fields, !fields.empty()));
}

void SimTracker::notify(uint32_t code) { send_notification(code, {}); }

void SimTracker::notify_u32(uint32_t code, uint32_t value) {
  Bytes f;
  f.u32f(value);
  send_notification(code, f.b);
}

void SimTracker::notify_text(uint32_t code, const std::string& text) {
  Bytes f;
  f.str(text);
  send_notification(code, f.b);
}

void SimTracker::timesync_drop(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces what is left of an earlier count and does not add to it.
  timesync_drop_ = count;
}

void SimTracker::timesync_wrong_sequence_once() {
  std::lock_guard<std::mutex> lock(mutex_);
  timesync_wrong_ = true;
}

}  // namespace sim
