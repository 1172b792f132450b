/*
 * Runs one tracker connection on its own thread and turns device client callbacks into stream
 * records for the contexts. Callers leave a record index and stream mask packed in requested_;
 * run() picks them up on its next pass, connects or switches device, adjusts the subscriptions and
 * publishes what it reached in active_ and connectionState_. Callbacks check and convert the data,
 * then hand it to pushTo(). busy_ guards the control calls, while the atomics carry requests and
 * state between the callers and the loop. init() must come before start(), and shutdown() joins
 * the thread before it clears the pointers the loop uses.
 */
#include "device_thread.h"

#include <cmath>

#include "clock.h"
#include "device_finder.h"
#include "logger.h"
#include "ovren/ovren_streams.h"
#include "ovren/ovren_wearable.h"
#include "statistics.h"

namespace OvrenAPI {

namespace {

// Gaze and Foveation are in both masks (0x78 & 0x1C = 0x18), since either a wearable or a gaze
// point subscription can feed them.
constexpr uint32_t kWearableStreams = 0x78;  // Gaze, Foveation, EyeInfo, HMD
constexpr uint32_t kGazeStreams = 0x1C;      // GazeOS, Gaze, Foveation

void deviceThreadEntry(void* thread) { static_cast<OvrenDeviceThread*>(thread)->run(); }

OvrenDeviceThread* self(void* userData) { return static_cast<OvrenDeviceThread*>(userData); }

// Coordinates are fractions of the display, and a margin of a quarter display around it is let
// through: both must lie strictly between -0.25 and 1.25. The finite test also keeps NaN and
// infinity out of the pixel conversion.
bool acceptGazePoint(int32_t validity, float x, float y) {
  return validity == 1 && std::isfinite(x) && std::isfinite(y) && std::fabs(x - 0.5f) < 0.75f &&
         std::fabs(y - 0.5f) < 0.75f;
}

int32_t toPixel(float v, int32_t low, int32_t high) {
  return static_cast<int32_t>(std::floor(static_cast<double>(v) * (static_cast<double>(high) - low) + low + 0.5));
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void copy3(float* to, const float* from) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

// A status other than present or away is passed on as 0.
void presenceCallback(ovren_user_presence_status_t status, int64_t timestampUs, void* userData) {
  if (userData == nullptr) return;
  OvrenPresence record = {timestampUs, 0, 0};
  if (status == OVREN_USER_PRESENCE_STATUS_PRESENT) record.status = 1;
  if (status == OVREN_USER_PRESENCE_STATUS_AWAY) record.status = 2;
  self(userData)->pushTo(&OvrenDeviceContext::presence, StreamType::Presence, record);
}

// Validity bits 0 to 2 stand for position x, y, z and bits 3 to 5 for the rotation axes. Position
// has one flag for all three values, rotation one for each axis. With a valid position whose y is
// not finite and only rotation 0 valid, the result is 1 | 4 | 8 = 13. Values without their bit
// stay zero.
void headPoseCallback(const ovren_head_pose_t* pose, void* userData) {
  if (pose == nullptr || userData == nullptr) return;
  OvrenHead record = {};
  if (pose->position_validity == 1) {
    for (int k = 0; k < 3; ++k) {
      if (std::isfinite(pose->position_xyz[k])) {
        record.position[k] = pose->position_xyz[k];
        record.validity |= 1u << k;
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (pose->rotation_validity_xyz[k] == 1 && std::isfinite(pose->rotation_xyz[k])) {
      record.rotation[k] = pose->rotation_xyz[k];
      record.validity |= 8u << k;
    }
  }
  // A pose with no usable component is dropped instead of being sent as zeros.
  if (record.validity == 0) return;
  record.timestampUs = pose->timestamp_us;
  self(userData)->pushTo(&OvrenDeviceContext::head, StreamType::Head, record);
}

// One accepted point feeds three streams with the same timestamp. The pushes do not look at which
// streams were asked for.
void gazePointCallback(const ovren_gaze_point_t* gaze, void* userData) {
  if (gaze == nullptr || userData == nullptr) return;
  const float x = gaze->position_xy[0];
  const float y = gaze->position_xy[1];
  if (!acceptGazePoint(gaze->validity, x, y)) return;
  OvrenDeviceThread* thread = self(userData);
  const OvrenGaze g = {gaze->timestamp_us, x, y};
  thread->pushTo(&OvrenDeviceContext::gaze, StreamType::Gaze, g);
  // A gaze point has no separate eyes, so all three foveation positions get the same value.
  const OvrenFoveation f = {gaze->timestamp_us, {x, y}, {x, y}, {x, y}};
  thread->pushTo(&OvrenDeviceContext::foveation, StreamType::Foveation, f);
  // Pixels are relative to the rectangle that run() copied from the device record before
  // processing callbacks.
  const Rect& r = thread->displayRect();
  const OvrenGazeOS os = {gaze->timestamp_us, toPixel(x, r.left, r.right), toPixel(y, r.top, r.bottom)};
  thread->pushTo(&OvrenDeviceContext::gazeOS, StreamType::GazeOS, os);
}

void pushUnfiltered(OvrenDeviceThread* thread, float x, float y, int64_t timestampUs) {
  OvrenUnfilteredGaze u = {};
  u.x = x;
  u.y = y;
  u.timestampUs = timestampUs;
  u.valid = 1;
  thread->pushTo(&OvrenDeviceContext::unfilteredGaze, StreamType::UnfilteredGaze, u);
}

void responsiveGazeCallback(const ovren_gaze_point_t* gaze, void* userData) {
  if (gaze == nullptr || userData == nullptr) return;
  if (!acceptGazePoint(gaze->validity, gaze->position_xy[0], gaze->position_xy[1])) return;
  pushUnfiltered(self(userData), gaze->position_xy[0], gaze->position_xy[1], gaze->timestamp_us);
}

// Used when the device refuses the responsive gaze stream. With both eyes valid the result is
// their mean, so x of 0.4 and 0.6 gives 0.5; with one valid eye that eye is used alone, and with
// none the sample is dropped.
void gazeDataCallback(const ovren_gaze_data_t* data, void* userData) {
  if (data == nullptr || userData == nullptr) return;
  const bool left = data->left.group_3_validity == 1;
  const bool right = data->right.group_3_validity == 1;
  float x;
  float y;
  if (left && right) {
    x = data->left.position_xy[0] * 0.5f + data->right.position_xy[0] * 0.5f;
    y = data->left.position_xy[1] * 0.5f + data->right.position_xy[1] * 0.5f;
  } else if (left) {
    x = data->left.position_xy[0];
    y = data->left.position_xy[1];
  } else if (right) {
    x = data->right.position_xy[0];
    y = data->right.position_xy[1];
  } else {
    return;
  }
  // The same check as every other gaze point that reaches the game.
  if (!acceptGazePoint(1, x, y)) return;
  pushUnfiltered(self(userData), x, y, data->timestamp_us);
}

// Copies each block that is both flagged valid and finite, and returns the bits of those copied.
// The caller shifts the second eye's bits by kHmdSecondEyeShift so both fit in one validity word.
uint32_t fillEye(HMDEye& eye, const ovren_wearable_advanced_eye_t& block) {
  uint32_t bits = 0;
  if (block.group_1_validity == 1 && finite3(block.group_1_xyz)) {
    copy3(eye.origin, block.group_1_xyz);
    bits |= kHmdEyeOrigin;
  }
  if (block.group_2_validity == 1 && finite3(block.group_2_xyz)) {
    copy3(eye.direction, block.group_2_xyz);
    bits |= kHmdEyeDirection;
  }
  if (block.group_3_validity == 1 && std::isfinite(block.group_3_value)) {
    eye.scalar = block.group_3_value;
    bits |= kHmdEyeScalar;
  }
  if (block.group_4_validity == 1 && std::isfinite(block.group_4_xy[0]) && std::isfinite(block.group_4_xy[1])) {
    eye.position2d[0] = block.group_4_xy[0];
    eye.position2d[1] = block.group_4_xy[1];
    bits |= kHmdEyePosition2d;
  }
  return bits;
}

// The raw record goes out first, whenever at least one value is valid. Gaze, foveation and eye
// info depend on the mapper and are skipped when it cannot process the record.
void wearableCallback(const ovren_wearable_advanced_data_t* data, void* userData) {
  if (data == nullptr || userData == nullptr) return;
  OvrenHMD hmd = {};
  hmd.validity = fillEye(hmd.first, data->left) | (fillEye(hmd.second, data->right) << kHmdSecondEyeShift);
  if (hmd.validity == 0) return;
  hmd.timestampUs = data->timestamp_us;
  OvrenDeviceThread* thread = self(userData);
  thread->pushTo(&OvrenDeviceContext::hmd, StreamType::HMD, hmd);
  HMDGazeMapper& m = thread->mapper();
  if (!m.process(hmd)) return;
  const int64_t ts = data->timestamp_us;
  // Index 2 of the mapper's points and directions is the combined eye; 0 and 1 are the first and
  // second.
  const OvrenGaze g = {ts, m.points[2][0], m.points[2][1]};
  thread->pushTo(&OvrenDeviceContext::gaze, StreamType::Gaze, g);
  const OvrenFoveation f = {
      ts, {m.points[0][0], m.points[0][1]}, {m.points[1][0], m.points[1][1]}, {m.points[2][0], m.points[2][1]}};
  thread->pushTo(&OvrenDeviceContext::foveation, StreamType::Foveation, f);
  OvrenEyeInfo e = {};
  e.timestampUs = ts;
  copy3(e.first, m.directions[0]);
  copy3(e.second, m.directions[1]);
  copy3(e.combined, m.directions[2]);
  copy3(e.scalar, m.scalars);
  thread->pushTo(&OvrenDeviceContext::eyeInfo, StreamType::EyeInfo, e);
}

// Reacts to the pause state alone; a state of 0 means not paused and so enabled.
void notificationCallback(const ovren_notification_t* notification, void* userData) {
  if (notification == nullptr || userData == nullptr) return;
  if (notification->type != OVREN_NOTIFICATION_TYPE_DEVICE_PAUSED) return;
  self(userData)->setEnabled(notification->value.state == 0);
}

}  // namespace

// Touches plain fields that run() also uses, so the thread must not be running.
void OvrenDeviceThread::resetFields() {
  connectionState_.store(kDeviceThreadStopped, std::memory_order_release);
  active_.store(0, std::memory_order_release);
  requested_.store(0, std::memory_order_release);
  displayRect_ = {0, 0, 0, 0};
  mapper_.reset();
  currentIndex_ = 0;
  activeMask_ = 0;
  subscribed_ = 0;
}

void OvrenDeviceThread::init(ovren_api_t* api, IOvrenThreading* threading, OvrenDeviceFinder* finder,
                             OvrenStatisticsMessageHandler* mailbox, OvrenLogger* logger,
                             IMiddlewareService* middleware) {
  busy_.take();
  // A second init() is ignored until shutdown() has cleared api_. If no thread can be acquired the
  // object stays uninitialized, and start() returns 1.
  if (api_ == nullptr && threading != nullptr) {
    IOvrenThread* thread = threading->acquireThread();
    if (thread != nullptr) {
      api_ = api;
      mailbox_ = mailbox;
      logger_ = logger;
      finder_ = finder;
      middleware_ = middleware;
      device_ = nullptr;
      threading_ = threading;
      thread_ = thread;
      started_.store(false, std::memory_order_release);
      stopRequested_.store(true, std::memory_order_release);
      stopped_.store(true, std::memory_order_release);
      resetFields();
      // The two contexts know each other as well as their thread.
      contexts_[0].link(this, contexts_[1]);
      contexts_[1].link(this, contexts_[0]);
    }
  }
  busy_.release();
}

// Holds busy_ to the end, so start() and subscribe() return 3 meanwhile. The thread must be
// stopped and joined before the fields below are cleared, because its loop reads them without a
// lock.
void OvrenDeviceThread::shutdown(bool keepStreams) {
  busy_.take();
  if (!stopped_.load(std::memory_order_acquire) && thread_ != nullptr && !thread_->hasFinished()) {
    stopRequested_.store(true, std::memory_order_release);
    while (!stopped_.load(std::memory_order_acquire)) clockSleepMs(1);
    if (threading_ != nullptr) {
      if (started_.load(std::memory_order_acquire) && thread_->isJoinable()) thread_->join();
      started_.store(false, std::memory_order_release);
      threading_->releaseThread(thread_);
    }
    thread_ = nullptr;
    threading_ = nullptr;
  } else if (thread_ != nullptr && threading_ != nullptr) {
    // A thread that ended earlier through stop() can still be waiting to be joined.
    if (thread_->isJoinable()) thread_->join();
    threading_->releaseThread(thread_);
    thread_ = nullptr;
    threading_ = nullptr;
  }
  started_.store(false, std::memory_order_release);
  resetFields();
  api_ = nullptr;
  device_ = nullptr;
  finder_ = nullptr;
  middleware_ = nullptr;
  contexts_[0].unlink(keepStreams);
  contexts_[1].unlink(keepStreams);
  busy_.release();
}

// Returns 0 on success, 1 when not initialized, 2 when the thread would not start, 3 when another
// control call holds busy_, 4 while a stop is under way, 5 for an index out of range and 6 for
// streams the device lacks.
uint32_t OvrenDeviceThread::start(uint32_t deviceIndex, uint32_t streamMask) {
  if (!busy_.tryTake()) return 3;
  uint32_t result = 0;
  if (finder_ == nullptr || api_ == nullptr || thread_ == nullptr) {
    result = 1;
  } else if (deviceIndex >= finder_->getDeviceCount()) {
    result = 5;
  } else {
    const DeviceInfo* record = finder_->getDeviceInfo(deviceIndex);
    if ((streamMask & ~record->capabilities) != 0) {
      result = 6;
    } else {
      // Index and mask share one word so the loop reads them as a matching pair: record 2 with
      // mask 0x18 becomes 0x00020018.
      const uint32_t request = (record->index << 16) | (streamMask & 0xFFFFu);
      if (stopped_.load(std::memory_order_acquire)) {
        // The previous run has ended but its thread may not be joined yet, which must happen
        // before it is started again.
        if (started_.load(std::memory_order_acquire) && thread_->isJoinable()) thread_->join();
        // The flags are set before the thread starts; otherwise the loop could see the old stop
        // request and leave at once. A failed start puts them all back.
        started_.store(true, std::memory_order_release);
        stopRequested_.store(false, std::memory_order_release);
        stopped_.store(false, std::memory_order_release);
        connectionState_.store(kDeviceThreadStarting, std::memory_order_release);
        active_.store(request, std::memory_order_release);
        requested_.store(request, std::memory_order_release);
        if (!thread_->start(deviceThreadEntry, this)) {
          started_.store(false, std::memory_order_release);
          stopRequested_.store(true, std::memory_order_release);
          stopped_.store(true, std::memory_order_release);
          connectionState_.store(kDeviceThreadStopped, std::memory_order_release);
          active_.store(0, std::memory_order_release);
          requested_.store(0, std::memory_order_release);
          result = 2;
        }
      } else if (stopRequested_.load(std::memory_order_acquire)) {
        result = 4;
      } else {
        // The running loop notices the new request on its next pass and switches device or streams
        // itself.
        requested_.store(request, std::memory_order_release);
      }
    }
  }
  busy_.release();
  return result;
}

// Replaces the whole stream mask for the device already requested; streams left out of it are
// switched off. Return codes are those of start().
uint32_t OvrenDeviceThread::subscribe(uint32_t streamMask) {
  if (!busy_.tryTake()) return 3;
  uint32_t result = 0;
  if (finder_ == nullptr) {
    result = 1;
  } else {
    const DeviceInfo* record = getDeviceInfo();
    if ((streamMask & ~record->capabilities) != 0) {
      result = 6;
    } else {
      if (logger_ != nullptr) {
        logger_->log(LOG, LOG_CATEGORY_CONNECTION, "OvrenDeviceThread::subscribe                 subscribing to 0x%x",
                     streamMask);
      }
      requested_.store((record->index << 16) | (streamMask & 0xFFFFu), std::memory_order_release);
    }
  }
  busy_.release();
  return result;
}

// Does not wait: the loop sees the flag at the top of its next pass. The join is left to the next
// start() or to shutdown().
void OvrenDeviceThread::stop() { stopRequested_.store(true, std::memory_order_release); }

// The order of the tests matters: a finished thread still has its stop request set and must read
// as stopped, not stopping. Differing device indices mean the loop has yet to take up a switch; a
// differing stream mask alone does not count.
uint32_t OvrenDeviceThread::getState() {
  if (stopped_.load(std::memory_order_acquire)) return kDeviceThreadStopped;
  if (stopRequested_.load(std::memory_order_acquire)) return kDeviceThreadStopping;
  if ((requested_.load(std::memory_order_acquire) >> 16) != (active_.load(std::memory_order_acquire) >> 16))
    return kDeviceThreadStarting;
  return connectionState_.load(std::memory_order_acquire);
}

bool OvrenDeviceThread::isEnabled() { return enabled_.load(std::memory_order_acquire); }

// Gives the streams asked for, which can be more than those the device accepted.
uint32_t OvrenDeviceThread::getSubscription() { return requested_.load(std::memory_order_acquire) & 0xFFFFu; }

const DeviceInfo* OvrenDeviceThread::getDeviceInfo() {
  OvrenDeviceFinder* finder = finder_;
  if (finder == nullptr) return &placeholderDeviceInfo();
  return finder->getDeviceInfo(requested_.load(std::memory_order_acquire) >> 16);
}

// Subscriptions and notifications come off while device_ still exists, since both need it. The
// middleware is then told to reconnect.
void OvrenDeviceThread::dropDevice() {
  activeMask_ = 0;
  setSubscriptions(0);
  notificationsOff();
  ovren_device_destroy(device_);
  device_ = nullptr;
  // Whatever failed to come off, the next device starts clean.
  subscribed_ = 0;
  flags_ = 0;
  if (middleware_ != nullptr) {
    int32_t scratch = 0;
    middleware_->reconnect(&scratch);
  }
}

// The thread's loop. Each pass takes up the latest request, then either serves the connected
// device or works on connecting, and ends by delivering mailbox messages and publishing the state.
// Index 0 is the starting value, so a request for record 0 never enters the connecting state and
// just idles.
void OvrenDeviceThread::run() {
  DeviceThreadState state = kDeviceThreadRunning;
  uint32_t retryTicks = 0;
  ovren_error_t result = OVREN_ERROR_NO_ERROR;
  currentIndex_ = 0;
  activeMask_ = 0;
  subscribed_ = 0;
  flags_ = 0;
  stopped_.store(false, std::memory_order_release);
  connectionState_.store(kDeviceThreadRunning, std::memory_order_release);

  while (!stopRequested_.load(std::memory_order_acquire)) {
    const uint32_t request = requested_.load(std::memory_order_acquire);
    const uint32_t index = request >> 16;
    const uint32_t mask = request & 0xFFFFu;
    if (index != currentIndex_) {
      state = kDeviceThreadConnecting;
      currentIndex_ = index;
      // The first attempt for a new device happens at once.
      retryTicks = 0;
      if (device_ != nullptr) dropDevice();
    }
    const DeviceInfo* record = finder_->getDeviceInfo(currentIndex_);
    displayRect_ = record->displayRect;

    if (state != kDeviceThreadConnecting) {
      if (device_ != nullptr) {
        // Applied on each pass, so a subscription that failed earlier is tried again.
        applyStreamMask(mask, record->state == static_cast<uint32_t>(DeviceState::Wearable));
        ovren_device_t* devices[1] = {device_};
        result = ovren_wait_for_callbacks(1, devices);
        // A timeout only means no new data came within the wait, so callbacks are still processed.
        if (result == OVREN_ERROR_NO_ERROR || result == OVREN_ERROR_TIMED_OUT) {
          result = ovren_device_process_callbacks(device_);
        } else if (result != OVREN_ERROR_CONNECTION_FAILED) {
          // A failing wait must not turn the loop into a spin.
          clockSleepMs(kTickMs);
        }
        if (result == OVREN_ERROR_CONNECTION_FAILED) {
          if (logger_ != nullptr) logger_->log(LOG, LOG_CATEGORY_CONNECTION, "Lost connection to device");
          // The device object is kept for a reconnect. retryTicks is 0 while running, so the first
          // attempt follows in this same pass.
          state = kDeviceThreadConnecting;
          notificationsOff();
        }
      } else {
        clockSleepMs(kTickMs);
      }
    }

    if (state == kDeviceThreadConnecting) {
      if (retryTicks > 0) {
        --retryTicks;
        clockSleepMs(kTickMs);
      } else {
        if (logger_ != nullptr) logger_->log(LOG, LOG_CATEGORY_CONNECTION, "Reconnecting to device after timeout...");
        // Set before the attempt, so a failure waits kRetryTicks passes of kTickMs each before the
        // next one. Waiting in small steps keeps stop and device changes responsive.
        retryTicks = kRetryTicks;
        // A record in state None has nothing to create; this preset success then lets the loop go
        // on to running without a device.
        result = OVREN_ERROR_NO_ERROR;
        if (device_ != nullptr) {
          result = ovren_device_reconnect(device_);
          if (result == OVREN_ERROR_NO_ERROR) {
            if (logger_ != nullptr) {
              logger_->log(LOG, LOG_CATEGORY_CONNECTION, "....device reconnection successful");
            }
            // Discards what was buffered before the connection was lost.
            ovren_device_clear_callback_buffers(device_);
          }
        } else if (record->state != static_cast<uint32_t>(DeviceState::None)) {
          ovren_device_t* device = nullptr;
          result = finder_->createDevice(&device, record->url);
          if (result == OVREN_ERROR_NO_ERROR) device_ = device;
        }
        if (result == OVREN_ERROR_NO_ERROR) {
          retryTicks = 0;
          state = kDeviceThreadRunning;
          notificationsOn();
        }
      }
    }

    if (mailbox_ != nullptr) mailbox_->dispatch(middleware_);
    // Stored before active_ because getState() reads active_ first: once it sees the new index
    // there, it also sees the state belonging to it.
    connectionState_.store(state, std::memory_order_release);
    active_.store((currentIndex_ << 16) | activeMask_, std::memory_order_release);
  }

  if (mailbox_ != nullptr) mailbox_->dispatch(middleware_);
  if (device_ != nullptr) dropDevice();
  connectionState_.store(kDeviceThreadStopped, std::memory_order_release);
  active_.store(0, std::memory_order_release);
  // Stored last, since start() and shutdown() take it as leave to join and reset the thread.
  stopped_.store(true, std::memory_order_release);
}

// Translates streams into the fewer device subscriptions that feed them, then removes from
// activeMask_ the streams whose subscription is not on. On a tracker a mask of 0x18 needs just the
// gaze point subscription; if that fails, activeMask_ becomes 0.
void OvrenDeviceThread::applyStreamMask(uint32_t m, bool wearable) {
  if (wearable) {
    setSubscriptions((m & kWearableStreams) != 0 ? static_cast<uint32_t>(kSubWearable) : 0u);
    activeMask_ = m;
    if ((subscribed_ & kSubWearable) == 0) activeMask_ &= ~kWearableStreams;
    return;
  }
  uint32_t wanted = 0;
  if ((m & StreamBit(StreamType::Presence)) != 0) wanted |= kSubPresence;
  if ((m & StreamBit(StreamType::Head)) != 0) wanted |= kSubHead;
  if ((m & kGazeStreams) != 0) wanted |= kSubGaze;
  if ((m & StreamBit(StreamType::UnfilteredGaze)) != 0) wanted |= kSubUnfiltered;
  setSubscriptions(wanted);
  activeMask_ = m;
  if ((subscribed_ & kSubPresence) == 0) activeMask_ &= ~StreamBit(StreamType::Presence);
  if ((subscribed_ & kSubHead) == 0) activeMask_ &= ~StreamBit(StreamType::Head);
  if ((subscribed_ & kSubGaze) == 0) activeMask_ &= ~kGazeStreams;
  if ((subscribed_ & kSubUnfiltered) == 0) activeMask_ &= ~StreamBit(StreamType::UnfilteredGaze);
}

// Changes only the subscriptions that differ from wanted. A bit leaves diff when its call
// succeeds, so what remains are the failures.
void OvrenDeviceThread::setSubscriptions(uint32_t wanted) {
  if (device_ == nullptr) return;
  uint32_t diff = subscribed_ ^ wanted;
  static const uint32_t kOrder[] = {kSubPresence, kSubHead, kSubGaze, kSubWearable, kSubUnfiltered};
  for (uint32_t bit : kOrder) {
    if ((diff & bit) == 0) continue;
    const bool on = (wanted & bit) != 0;
    // Counts as failed until a call says otherwise.
    ovren_error_t r = OVREN_ERROR_INTERNAL;
    switch (bit) {
      case kSubPresence:
        r = on ? ovren_user_presence_subscribe(device_, presenceCallback, this)
               : ovren_user_presence_unsubscribe(device_);
        break;
      case kSubHead:
        r = on ? ovren_head_pose_subscribe(device_, headPoseCallback, this) : ovren_head_pose_unsubscribe(device_);
        break;
      case kSubGaze:
        r = on ? ovren_gaze_point_subscribe(device_, gazePointCallback, this) : ovren_gaze_point_unsubscribe(device_);
        break;
      case kSubWearable:
        r = on ? ovren_wearable_advanced_data_subscribe(device_, wearableCallback, this)
               : ovren_wearable_advanced_data_unsubscribe(device_);
        break;
      case kSubUnfiltered:
        if (on) {
          // Which of the two sources succeeded is not recorded, so switching off tries them in the
          // same order.
          r = ovren_responsive_gaze_point_subscribe(device_, responsiveGazeCallback, this);
          if (r != OVREN_ERROR_NO_ERROR) r = ovren_gaze_data_subscribe(device_, gazeDataCallback, this);
          if (r != OVREN_ERROR_NO_ERROR && logger_ != nullptr) {
            logger_->log(WARNING, LOG_CATEGORY_CORE,
                         "Subscribing to any unfiltered gaze stream FAILED. The capabilities reported for the device "
                         "should have prevented us from trying.");
          }
        } else {
          r = ovren_responsive_gaze_point_unsubscribe(device_);
          if (r != OVREN_ERROR_NO_ERROR) r = ovren_gaze_data_unsubscribe(device_);
        }
        break;
      default:
        break;
    }
    if (r == OVREN_ERROR_NO_ERROR) diff &= ~bit;
  }
  // Undoes the failed changes. Going from presence and head to head and gaze, diff holds presence
  // and gaze; if only the gaze call fails, the result is wanted without gaze, which is head alone.
  subscribed_ = wanted ^ diff;
}

void OvrenDeviceThread::notificationsOn() {
  if (device_ == nullptr || (flags_ & kFlagNotifications) != 0) return;
  // The current pause state is fed through the callback first; without it enabled_ would keep the
  // previous device's value until a notification arrives.
  int32_t paused = 0;
  if (ovren_get_state_bool(device_, OVREN_STATE_DEVICE_PAUSED, &paused) == OVREN_ERROR_NO_ERROR) {
    ovren_notification_t synthetic = {};
    synthetic.type = OVREN_NOTIFICATION_TYPE_DEVICE_PAUSED;
    synthetic.value_type = OVREN_NOTIFICATION_VALUE_TYPE_STATE;
    synthetic.value.state = paused;
    notificationCallback(&synthetic, this);
  }
  if (ovren_notifications_subscribe(device_, notificationCallback, this) == OVREN_ERROR_NO_ERROR) {
    flags_ |= kFlagNotifications;
  }
}

void OvrenDeviceThread::notificationsOff() {
  if ((flags_ & kFlagNotifications) == 0) return;
  // The flag stays set when unsubscribing fails, so it keeps telling what is really subscribed.
  if (ovren_notifications_unsubscribe(device_) == OVREN_ERROR_NO_ERROR) flags_ &= ~kFlagNotifications;
}

}  // namespace OvrenAPI
