// Gaze records for the subscribers: the One Euro filtered gaze point, the
// 50 ms means, the display-area transform, and presence and syncport derived
// from gaze.
#include <math.h>
#include <string.h>

#include "platmod_internal.h"

using namespace platmod_impl;

namespace platmod_impl {

namespace {

// The lower edge is exclusive: for an entry at 1,000,000 us, one at 950,001 us is averaged and one
// at 950,000 us is not.
constexpr int64_t kMeanWindowUs = 50000;
// Wraps indices and bounds the backward walks, so it has to agree with the number of slots in
// gaze_ring.
constexpr uint32_t kGazeRingSize = 256;

// Codes 0 and 1 count as valid, 2 and above do not. The combined validity and the present flags
// work differently: there only 1 means yes.
bool eye_valid(uint32_t validity) { return validity < 2; }

// Exponential smoothing: with alpha 0.25, a smoothed value of 10 and a new x of 20, the result is
// 12.5. The first sample seeds the smoothed value and so comes back unchanged, apart from
// rounding. The raw x is kept because one_euro_filter_apply builds its derivative from it.
float low_pass_filter_apply(low_pass_filter_t* filter, float x, float alpha) {
  if (!filter->initialized) {
    filter->initialized = 1;
    filter->smoothed = x;
  }
  float result = alpha * x + (1.0f - alpha) * filter->smoothed;
  filter->last_raw = x;
  filter->smoothed = result;
  return result;
}

// Turns a cutoff in Hz into a weight at the current sample rate. At 120 samples a second and a
// cutoff of 1, te is 0.0083 and tau 0.159, giving about 0.05. A higher cutoff moves the weight
// towards 1, which means less smoothing and less lag.
float one_euro_alpha(const one_euro_filter_t* filter, float cutoff) {
  float te = 1.0f / filter->current_rate;
  float tau = 1.0f / static_cast<float>(6.283185307179586 * static_cast<double>(cutoff));
  return 1.0f / (1.0f + tau / te);
}

// Returns a reference into the ring, not a copy, so it holds the entry only until that slot is
// written again. Index 256 wraps to slot 0.
const tracker_gaze_data_t& gaze_entry(const platmod_t* module, uint32_t index) {
  return module->gaze_ring.slots[index % kGazeRingSize];
}

// The means of the eyes' positions over the 50 ms up to the entry.
void eye_means(const platmod_t* module, uint32_t index, bool track_box, platmod_gaze_origin_t* out) {
  const auto& ring = module->gaze_ring;
  // The index is used as it is, without the wrap of gaze_entry, so it must already be a slot
  // number.
  const int64_t t = ring.slots[index].timestamp_us;
  const int64_t limit = t - kMeanWindowUs;
  double sums[2][3] = {{0, 0, 0}, {0, 0, 0}};
  uint32_t counts[2] = {0, 0};
  uint32_t i = index;
  // Walks from the entry towards older ones. The history count keeps slots that were never filled
  // out of the means.
  for (uint32_t visited = 0; visited < module->gaze_history && visited < kGazeRingSize; ++visited) {
    const tracker_gaze_data_t& e = ring.slots[i];
    if (e.timestamp_us <= limit) break;
    const float* left = track_box ? e.left_eye_position_normalized : e.left_gaze_origin;
    const float* right = track_box ? e.right_eye_position_normalized : e.right_gaze_origin;
    if (eye_valid(e.left_validity)) {
      for (int c = 0; c < 3; ++c) sums[0][c] += left[c];
      ++counts[0];
    }
    if (eye_valid(e.right_validity)) {
      for (int c = 0; c < 3; ++c) sums[1][c] += right[c];
      ++counts[1];
    }
    uint32_t older = ring.previous(i);
    // An older slot with a later time means the walk has come round to newer records or the clock
    // was set back, so nothing beyond it belongs to the window.
    if (ring.slots[older].timestamp_us > t) break;
    i = older;
  }
  // An eye without a valid sample in the window keeps these zeros, including its validity.
  memset(out, 0, sizeof *out);
  out->timestamp_us = t;
  uint32_t* validity[2] = {&out->left_validity, &out->right_validity};
  float* position[2] = {out->left_xyz, out->right_xyz};
  for (int eye = 0; eye < 2; ++eye) {
    if (counts[eye] == 0) continue;
    float mean[3];
    // Each eye is divided by its own count: with six entries in the window and the left eye valid
    // in three, the left sum is divided by 3.
    for (int c = 0; c < 3; ++c) mean[c] = static_cast<float>(sums[eye][c] / counts[eye]);
    // Track-box positions stay as they are; only origins are moved into display coordinates. Using
    // mean as both input and output works because transform_point finishes its sums before it
    // writes.
    if (!track_box && !transform_point(module, mean, mean)) continue;  // no display area yet: invalid
    *validity[eye] = 1;
    memcpy(position[eye], mean, sizeof mean);
  }
}

// One validity code decides all of an eye's flags, except that the eyeball centre also needs its
// present flag. Coordinates are copied even for an invalid eye, so a reader has to check the flags
// first.
void fill_advanced_eye(platmod_advanced_gaze_eye_t* out, uint32_t validity, const float origin[3],
                       const float track_box[3], const float point_3d[3], const float point_2d[2],
                       uint32_t center_present, const float center[3], float pupil) {
  uint32_t valid = eye_valid(validity) ? 1 : 0;
  out->gaze_origin_validity = valid;
  memcpy(out->gaze_origin, origin, sizeof out->gaze_origin);
  out->eye_position_validity = valid;
  memcpy(out->eye_position_in_track_box, track_box, sizeof out->eye_position_in_track_box);
  out->gaze_point_validity = valid;
  memcpy(out->gaze_point_3d, point_3d, sizeof out->gaze_point_3d);
  memcpy(out->gaze_point_2d, point_2d, sizeof out->gaze_point_2d);
  out->eyeball_center_validity = valid && center_present == 1 ? 1 : 0;
  memcpy(out->eyeball_center, center, sizeof out->eyeball_center);
  out->pupil_validity = valid;
  out->pupil_diameter = pupil;
}

// Row-major product of a and b. The output is written while the inputs are still being read, so it
// must not be the same array as either.
void matrix_multiply(const float a[16], const float b[16], float out[16]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
      out[i * 4 + j] = sum;
    }
}

}  // namespace

// Smooths strongly while the value rests and weakly while it moves. The time is in seconds, and
// each filter must be fed one coordinate only, since its rate, derivative and smoothed value all
// come from the preceding call.
float one_euro_filter_apply(one_euro_filter_t* filter, float x, double t) {
  // A last time of 0 stands for no earlier sample, so the first call keeps the rate from
  // set_filter_parameters.
  if (filter->last_time != 0) {
    float dt = static_cast<float>(t - filter->last_time);
    // A repeated or earlier time stamp (a restarted tracker clock among them)
    // keeps the rate: 1/0 and negative rates would poison the filter for good.
    if (dt > 0 && isfinite(1.0f / dt)) filter->current_rate = 1.0f / dt;
  }
  filter->last_time = t;
  // A sample at time 0 gives no usable interval for the next call, so the rate falls back to its
  // initial value.
  if (filter->last_time == 0 && filter->current_rate != filter->initial_rate)
    filter->current_rate = filter->initial_rate;
  // Must be computed before the value filter runs, because that call replaces last_raw. A step
  // from 0.50 to 0.51 at 120 samples a second gives a speed of 1.2.
  float dx = filter->value_filter.initialized ? (x - filter->value_filter.last_raw) * filter->current_rate : 0.0f;
  float edx = low_pass_filter_apply(&filter->derivative_filter, dx, one_euro_alpha(filter, filter->derivative_cutoff));
  // Speed raises the cutoff. If that 1.2 follows a resting derivative of 0, it is smoothed to
  // about 0.06 and the cutoff becomes 1.06 with beta at 1.
  float cutoff = filter->min_cutoff + filter->beta * fabsf(edx);
  return low_pass_filter_apply(&filter->value_filter, x, one_euro_alpha(filter, cutoff));
}

// Runs at every restart. It sets the tuning and the rate but does not touch the smoothed values or
// the last time.
void set_filter_parameters(platmod_t* module) {
  for (one_euro_filter_t& filter : module->filters) {
    filter.initial_rate = 120.0f;
    filter.current_rate = 120.0f;
    filter.min_cutoff = 1.0f;
    filter.beta = 1.0f;
    filter.derivative_cutoff = 1.0f;
  }
}

// Builds the matrix transform_point uses, from three corners of the display. The tilt comes from
// the left edge and the centre is halfway between bottom left and top right. For an upright
// display with those corners at (-300, 0, 0) and (300, 340, 0) the tilt is 0, and the point (0,
// 170, 0) maps to (0, 0, 0).
void build_display_area_transform(platmod_t* module) {
  const tracker_display_area_t& area = module->display_area;
  const tracker_point3_t& tl = area.top_left;
  const tracker_point3_t& tr = area.top_right;
  const tracker_point3_t& bl = area.bottom_left;
  float a = -atan2f(tl.z - bl.z, tl.y - bl.y);
  module->tilt = a;
  float c = cosf(a), s = sinf(a);
  const float rotate[16] = {1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1};
  float mx = (bl.x + tr.x) * 0.5f, my = (bl.y + tr.y) * 0.5f, mz = (bl.z + tr.z) * 0.5f;
  const float translate[16] = {1, 0, 0, -mx, 0, 1, 0, -my, 0, 0, 1, -mz, 0, 0, 0, 1};
  matrix_multiply(translate, rotate, module->transform);
}

// Returns false and leaves the output untouched when there is no display area or the divisor is
// unusable. With the matrix built above the last row is 0, 0, 0, 1, so for finite input the
// divisor is 1.
bool transform_point(const platmod_t* module, const float in[3], float out[3]) {
  if (!module->display_area_valid) return false;
  const float* m = module->transform;
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = m[i * 4] * in[0] + m[i * 4 + 1] * in[1] + m[i * 4 + 2] * in[2] + m[i * 4 + 3];
  if (r[3] == 0 || !isfinite(r[3])) return false;
  for (int i = 0; i < 3; ++i) out[i] = r[i] / r[3];
  return true;
}

// As in the other deliver functions here, the slot must already hold a callback, because it is
// called without a test. The record lives on the stack, so a subscriber that wants to keep it has
// to copy it during the call.
void deliver_gaze_point(platmod_t* module, uint32_t index) {
  const tracker_gaze_data_t& e = gaze_entry(module, index);
  platmod_gaze_point_t record;
  memset(&record, 0, sizeof record);
  record.timestamp_us = e.timestamp_us;
  // Devices with combined gaze supply one point for both eyes, which is passed on without
  // filtering. Otherwise the point is made from the separate eyes below.
  if (module->description.capabilities_read && module->description.combined_gaze_capable) {
    record.validity = e.combined_validity == 1 ? 1 : 0;
    record.x = e.combined_gaze_point_2d[0];
    record.y = e.combined_gaze_point_2d[1];
  } else {
    bool left = eye_valid(e.left_validity), right = eye_valid(e.right_validity);
    // Microseconds become seconds, so that the filter's rate comes out per second: a step of
    // 10,000 us gives 100.
    double t = static_cast<double>(e.timestamp_us) / 1e6;
    one_euro_filter_t* f = module->filters;
    // Each eye is filtered by itself and the results are averaged, so 0.40 and 0.44 give 0.42. An
    // eye that drops out leaves its filters standing; after 0.5 s away the rate becomes 2 and the
    // weight at least about 0.76, so the returning sample dominates the old value.
    if (left && right) {
      record.x = (one_euro_filter_apply(&f[FILTER_LEFT_X], e.left_gaze_point_2d[0], t) +
                  one_euro_filter_apply(&f[FILTER_RIGHT_X], e.right_gaze_point_2d[0], t)) /
                 2;
      record.y = (one_euro_filter_apply(&f[FILTER_LEFT_Y], e.left_gaze_point_2d[1], t) +
                  one_euro_filter_apply(&f[FILTER_RIGHT_Y], e.right_gaze_point_2d[1], t)) /
                 2;
    } else if (left) {
      record.x = one_euro_filter_apply(&f[FILTER_LEFT_X], e.left_gaze_point_2d[0], t);
      record.y = one_euro_filter_apply(&f[FILTER_LEFT_Y], e.left_gaze_point_2d[1], t);
    } else if (right) {
      record.x = one_euro_filter_apply(&f[FILTER_RIGHT_X], e.right_gaze_point_2d[0], t);
      record.y = one_euro_filter_apply(&f[FILTER_RIGHT_Y], e.right_gaze_point_2d[1], t);
    }
    // With neither eye valid the filters are not fed, and the record goes out with zero
    // coordinates and validity 0.
    record.validity = left || right ? 1 : 0;
  }
  const slot_t& slot = module->stream_slots[SLOT_GAZE_POINT];
  slot_get<platmod_gaze_point_callback_t>(slot)(&record, slot.user_data);
}

// Passes on the entry's own values for each eye, without the filters, the means or the display
// transform.
void deliver_advanced_gaze(platmod_t* module, uint32_t index) {
  const tracker_gaze_data_t& e = gaze_entry(module, index);
  platmod_advanced_gaze_t record;
  memset(&record, 0, sizeof record);
  record.timestamp_us = e.timestamp_us;
  fill_advanced_eye(&record.left, e.left_validity, e.left_gaze_origin, e.left_eye_position_normalized,
                    e.left_gaze_point_3d, e.left_gaze_point_2d, e.left_extra_point_present, e.left_extra_point,
                    e.left_eye_scalar);
  fill_advanced_eye(&record.right, e.right_validity, e.right_gaze_origin, e.right_eye_position_normalized,
                    e.right_gaze_point_3d, e.right_gaze_point_2d, e.right_extra_point_present, e.right_extra_point,
                    e.right_eye_scalar);
  const slot_t& slot = module->stream_slots[SLOT_ADVANCED_GAZE];
  slot_get<platmod_advanced_gaze_callback_t>(slot)(&record, slot.user_data);
}

void deliver_gaze_origin(platmod_t* module, uint32_t index) {
  platmod_gaze_origin_t record;
  // Asks for origins, which need the display area: until it is known, both eyes are reported
  // invalid.
  eye_means(module, index, false, &record);
  const slot_t& slot = module->stream_slots[SLOT_GAZE_ORIGIN];
  slot_get<platmod_gaze_origin_callback_t>(slot)(&record, slot.user_data);
}

void deliver_eye_position_normalized(platmod_t* module, uint32_t index) {
  platmod_eye_position_normalized_t record;
  eye_means(module, index, true, &record);
  const slot_t& slot = module->stream_slots[SLOT_EYE_POSITION_NORMALIZED];
  slot_get<platmod_eye_position_normalized_callback_t>(slot)(&record, slot.user_data);
}

void deliver_gaze_raw(platmod_t* module, uint32_t index) {
  // A copy, so that tidying the flags below does not alter the ring entry other readers use. The
  // eyes' validity codes are passed on untouched, with 0 and 1 still meaning valid.
  platmod_gaze_raw_t record = gaze_entry(module, index);
  for (tracker_gaze_extra_t& extra : record.extras) extra.present = extra.present == 1 ? 1 : 0;
  record.left_extra_point_present = record.left_extra_point_present == 1 ? 1 : 0;
  record.right_extra_point_present = record.right_extra_point_present == 1 ? 1 : 0;
  const slot_t& slot = module->stream_slots[SLOT_GAZE_RAW];
  slot_get<platmod_gaze_raw_callback_t>(slot)(&record, slot.user_data);
}

void deliver_foveated_gaze_point(platmod_t* module, uint32_t index) {
  const tracker_gaze_data_t& e = gaze_entry(module, index);
  bool left = eye_valid(e.left_validity), right = eye_valid(e.right_validity);
  platmod_foveated_gaze_point_t record;
  memset(&record, 0, sizeof record);
  // Adds the clock offset, which a restart resets to 0; the gaze point and advanced gaze records
  // keep the tracker's own time.
  record.timestamp_us = e.timestamp_us + module->clock_offset_us;
  if (left || right) {
    float x, y;
    if (left && right) {
      x = (e.left_gaze_point_2d[0] + e.right_gaze_point_2d[0]) / 2;
      y = (e.left_gaze_point_2d[1] + e.right_gaze_point_2d[1]) / 2;
    } else {
      x = left ? e.left_gaze_point_2d[0] : e.right_gaze_point_2d[0];
      y = left ? e.left_gaze_point_2d[1] : e.right_gaze_point_2d[1];
    }
    double dx = static_cast<double>(x) - module->foveated[0];
    double dy = static_cast<double>(y) - module->foveated[1];
    // The held point moves only when the new one is more than 0.02 away, which hides small jitter.
    // From (0.50, 0.50), a gaze at (0.51, 0.51) is 0.014 away and changes nothing, while (0.53,
    // 0.50) becomes the new point.
    if (sqrt(dx * dx + dy * dy) > 0.02) {
      module->foveated[0] = x;
      module->foveated[1] = y;
    }
    record.validity = 1;
  }
  // The held point is sent even when no eye is valid, then with validity 0.
  record.x = module->foveated[0];
  record.y = module->foveated[1];
  const slot_t& slot = module->stream_slots[SLOT_FOVEATED_GAZE_POINT];
  slot_get<platmod_foveated_gaze_point_callback_t>(slot)(&record, slot.user_data);
}

// Hands over both times: a stamp of 1000 with an offset of 250 arrives as 1000 and 1250.
void deliver_digital_syncport(platmod_t* module, const tracker_digital_syncport_data_t& entry) {
  const slot_t& slot = module->stream_slots[SLOT_DIGITAL_SYNCPORT];
  slot_get<platmod_digital_syncport_callback_t>(slot)(entry.signal, entry.timestamp_us,
                                                      entry.timestamp_us + module->clock_offset_us, slot.user_data);
}

// Judges presence from the share of valid samples per eye in a recent window. State 2 means both
// eyes were seen, 1 that both were missing, and 0 that the history is too short to tell. Only a
// change of state is queued.
void derive_presence_from_gaze(platmod_t* module) {
  if (module->presence_skip > 0) {
    --module->presence_skip;
    return;
  }
  const auto& ring = module->gaze_ring;
  // The write position is the next slot to fill, so the newest record is the one before it.
  const uint32_t newest = ring.previous(ring.write);
  const int64_t t = ring.slots[newest].timestamp_us;
  // From state 1 a window of 50 ms is enough to notice the eyes again, while other states need 300
  // ms, so a blink does not count as leaving.
  const int64_t window = module->derived_presence_state == 1 ? 50000 : 300000;
  uint32_t total = 0, left = 0, right = 0;
  bool covered = false;
  uint32_t i = newest, stop = newest;
  // Only slots that hold a record count as history.
  for (uint32_t visited = 0; visited < module->gaze_history && visited < kGazeRingSize; ++visited) {
    const tracker_gaze_data_t& e = ring.slots[i];
    stop = i;
    // The window counts as covered once a record at least that old is found; that record itself is
    // not counted. With samples every 10 ms and a 50 ms window, five are counted and the sixth
    // covers it.
    if (t - e.timestamp_us >= window) {
      covered = true;
      break;
    }
    ++total;
    if (eye_valid(e.left_validity)) ++left;
    if (eye_valid(e.right_validity)) ++right;
    uint32_t older = ring.previous(i);
    // A time later than the newest record's ends the walk with covered still false, so records
    // from before a clock reset do not take part.
    if (ring.slots[older].timestamp_us > t) break;
    i = older;
  }
  float left_fraction = total > 0 ? static_cast<float>(left) / total : 0.0f;
  float right_fraction = total > 0 ? static_cast<float>(right) / total : 0.0f;
  // The event is dated to the oldest record reached, where the judged stretch begins, not to the
  // newest sample.
  const int64_t stamp = ring.slots[stop].timestamp_us;
  const float away_limit = 1.0f - 0.9f;
  if (covered) {
    // Both eyes must pass: of 36 samples, 34 left and 33 right give 0.94 and 0.92 and are enough,
    // but 32 right gives 0.89 and is not. Shares between the two limits keep the state, which
    // prevents flicker.
    if (module->derived_presence_state != 2 && left_fraction > 0.9f && right_fraction > 0.9f) {
      module->derived_presence_state = 2;
      queue_presence(module, stamp, 2);
    } else if (module->derived_presence_state != 1 && left_fraction < away_limit && right_fraction < away_limit) {
      module->derived_presence_state = 1;
      queue_presence(module, stamp, 1);
    }
  } else if (module->derived_presence_state != 0) {
    module->derived_presence_state = 0;
    queue_presence(module, stamp, 0);
  }
}

// Turns the signal carried in each gaze record into change events. It only queues them, with the
// tracker's time; deliver_digital_syncport adds the offset.
void derive_syncport_from_gaze(platmod_t* module) {
  const auto& ring = module->gaze_ring;
  const tracker_gaze_data_t& e = ring.slots[ring.previous(ring.write)];
  const tracker_gaze_extra_t& signal = e.extras[0];
  if (signal.present != 1) return;
  // Repeats are dropped: after a reset, the signals 0, 0, 1, 1, 0 push three records, 0, 1 and 0.
  // A record without the signal returns earlier and leaves the remembered value alone.
  if (module->syncport_has_value && module->syncport_last == signal.value) return;
  module->syncport_has_value = true;
  module->syncport_last = signal.value;
  tracker_digital_syncport_data_t record;
  memset(&record, 0, sizeof record);
  record.timestamp_us = e.timestamp_us;
  record.signal = signal.value;
  module->syncport_ring.push(record);
}

}  // namespace platmod_impl
