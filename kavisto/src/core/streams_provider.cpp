/*
 * Turns the device layer's sample streams into the interface's poses and gaze points and manages
 * which streams are subscribed. A getter first renews the demand for its stream, then refills that
 * stream's buffer and hands out the samples. Update must run once per frame: it clears the
 * refilled marks and drops streams that nobody has asked for within their timeout. Nothing works
 * before Initialize has received a device context.
 */
#include "core/streams_provider.h"

#include <algorithm>

#include "core/tracked_target.h"
#include "kavisto/math.h"

namespace OvrenKavisto {

using OvrenAPI::IOvrenDeviceContext;

namespace {

// The unsigned cast also turns a negative value into a huge one, so a single comparison covers
// both ends.
bool ValidType(StreamType type) { return static_cast<uint32_t>(type) < OvrenAPI::kStreamTypeCount; }

// The enum value is the bit position in the device's subscription mask.
uint32_t Bit(StreamType type) { return 1u << static_cast<uint32_t>(type); }

bool AllBits(uint32_t value, uint32_t bits) { return (value & bits) == bits; }

void ToEyeInfo(const OvrenAPI::HMDEye& eye, EyeInfo& out) {
  out.Origin = Vector3d{eye.origin[0], eye.origin[1], eye.origin[2]};
  out.Direction = Vector3d{eye.direction[0], eye.direction[1], eye.direction[2]};
  out.Position2d = Vector2d(eye.position2d[0], eye.position2d[1]);
  out.Scalar = eye.scalar2;
}

}  // namespace

bool HeadBuffer::Pop(IOvrenDeviceContext* context, HeadPose& out) {
  OvrenAPI::IOvrenStreamHead* stream = context->getHeadStream();
  OvrenAPI::OvrenHead sample;
  if (!stream || !stream->pop(sample)) return false;
  out.Position.X = sample.position[0];
  out.Position.Y = sample.position[1];
  out.Position.Z = sample.position[2];
  // The sample's rotation is in radians and ordered pitch, yaw, roll, with yaw and roll of
  // opposite sign: a rotation[1] of 0.5 becomes a yaw of about -28.65 degrees.
  out.Rotation.Yaw = -sample.rotation[1] * Math::kRadiansToDegrees;
  out.Rotation.Pitch = sample.rotation[0] * Math::kRadiansToDegrees;
  out.Rotation.Roll = -sample.rotation[2] * Math::kRadiansToDegrees;
  out.TimeStampMicroSeconds = sample.timestampUs;
  return true;
}

bool GazeBuffer::Pop(IOvrenDeviceContext* context, GazePoint& out) {
  // Both gaze streams fill the same GazePoint, but their sample types differ, so kind selects the
  // stream to read. Any kind other than Gaze reads the unfiltered one.
  if (kind == StreamType::Gaze) {
    OvrenAPI::IOvrenStreamGaze* stream = context->getGazeStream();
    OvrenAPI::OvrenGaze sample;
    if (!stream || !stream->pop(sample)) return false;
    out.TimeStampMicroSeconds = sample.timestampUs;
    out.X = sample.x;
    out.Y = sample.y;
  } else {
    OvrenAPI::IOvrenStreamUnfilteredGaze* stream = context->getUnfilteredGazeStream();
    OvrenAPI::OvrenUnfilteredGaze sample;
    if (!stream || !stream->pop(sample)) return false;
    out.TimeStampMicroSeconds = sample.timestampUs;
    out.X = sample.x;
    out.Y = sample.y;
  }
  Map(out);
  return true;
}

// Rescales a display position to the target's own area, then to -1..1 with Y pointing up. With
// offset 0.25 and inverse scale 2 on both axes, the point (0.5, 0.25) becomes (0.5, 0) within the
// target and ends as (0, 1). Points outside the target are not clamped and fall outside -1..1.
void GazeBuffer::Map(GazePoint& point) const {
  if (!mapToTarget || !target) return;
  const Vector2d& offset = target->GetOffset();
  const Vector2d& inverseScale = target->GetInverseScale();
  const float x = (point.X - offset.X) * inverseScale.X;
  const float y = (point.Y - offset.Y) * inverseScale.Y;
  point.X = 2.0f * x - 1.0f;
  point.Y = 1.0f - 2.0f * y;
}

bool HMDGazeBuffer::Pop(IOvrenDeviceContext* context, HMDGaze& out) {
  OvrenAPI::IOvrenStreamHMD* stream = context->getHMDStream();
  OvrenAPI::OvrenHMD sample;
  if (!stream || !stream->pop(sample)) return false;
  out.TimeStampMicroSeconds = sample.timestampUs;
  // The device layer never sets the scalar2 bit (4), so an eye counts as valid
  // with its origin, direction, 2D position and scalar bits.
  const uint32_t eyeBits =
      OvrenAPI::kHmdEyeOrigin | OvrenAPI::kHmdEyeDirection | OvrenAPI::kHmdEyePosition2d | OvrenAPI::kHmdEyeScalar;
  out.Validity = 0;
  // An eye is valid only with all of its bits set; the second eye uses the same bit pattern,
  // shifted.
  if (AllBits(sample.validity, eyeBits)) out.Validity |= HMDGazeLeftEyeValid;
  if (AllBits(sample.validity, eyeBits << OvrenAPI::kHmdSecondEyeShift)) out.Validity |= HMDGazeRightEyeValid;
  ToEyeInfo(sample.first, out.LeftEyeInfo);
  ToEyeInfo(sample.second, out.RightEyeInfo);
  return true;
}

StreamsProvider::StreamsProvider() {
  for (StreamEntry& entry : streams) entry = StreamEntry{kAutoUnsubscribe, defaultTimeout, 0.0f};
  // The two gaze streams are exempt from the timeout from the start; the other streams lapse when
  // unused.
  streams[static_cast<uint32_t>(StreamType::Gaze)].mode = kStaySubscribed;
  streams[static_cast<uint32_t>(StreamType::UnfilteredGaze)].mode = kStaySubscribed;
}

void StreamsProvider::Initialize(IOvrenDeviceContext* deviceContext, TrackedTarget* trackedTarget) {
  context = deviceContext;
  target = trackedTarget;
  gazeBuffer.target = trackedTarget;
  unfilteredGazeBuffer.target = trackedTarget;
  // A null context leaves the object uninitialized, and the getters then report no data.
  initialized = context != nullptr;
}

OvrenAPI::IOvrenDevice* StreamsProvider::Device() const { return context ? context->getDevice() : nullptr; }

void StreamsProvider::Request(StreamType type) {
  OvrenAPI::IOvrenDevice* device = Device();
  if (!device) return;
  const uint32_t subscription = device->getSubscription();
  // subscribe takes the whole mask, so the streams already on are passed along: mask 5 with bit 1
  // added becomes 7. If the bit is already set, the device is not called again.
  if ((subscription & Bit(type)) == 0) device->subscribe(subscription | Bit(type));
}

void StreamsProvider::Release(StreamType type) {
  OvrenAPI::IOvrenDevice* device = Device();
  if (!device) return;
  const uint32_t subscription = device->getSubscription();
  // Clears just this stream's bit and passes the rest on. When the bit is already clear nothing is
  // sent, so Update can call this every frame for a lapsed stream.
  if ((subscription & Bit(type)) != 0) device->subscribe(subscription & ~Bit(type));
}

// Resetting the elapsed time is what keeps a stream in use from timing out; Request also brings
// back one that had been dropped.
void StreamsProvider::Demand(StreamType type) {
  streams[static_cast<uint32_t>(type)].elapsed = 0.0f;
  Request(type);
}

template <typename T>
uint32_t StreamsProvider::Frame(StreamType type, StreamsBuffer<T>& buffer, const T** out) {
  if (!initialized) return 0;
  Demand(type);
  if (!buffer.Refill(context)) return 0;
  // The caller gets a pointer to the buffer's own samples, not a copy, so it should not be kept
  // past the frame. When the refill fails, the caller's pointer is left as it was.
  if (out) *out = buffer.samples;
  return buffer.sampleCount;
}

template <typename T>
bool StreamsProvider::Latest(StreamType type, StreamsBuffer<T>& buffer, T& out) {
  if (!initialized) return false;
  Demand(type);
  // The count check protects the index below, which would otherwise reach before the first sample.
  // On failure out is not written.
  if (!buffer.Refill(context) || buffer.sampleCount == 0) return false;
  out = buffer.samples[buffer.sampleCount - 1];
  return true;
}

uint32_t StreamsProvider::GetHeadPoses(const HeadPose** headPoses) {
  return Frame(StreamType::Head, headBuffer, headPoses);
}

bool StreamsProvider::GetLatestHeadPose(HeadPose& out) { return Latest(StreamType::Head, headBuffer, out); }

uint32_t StreamsProvider::GetGazePoints(const GazePoint** gazePoints) {
  return Frame(StreamType::Gaze, gazeBuffer, gazePoints);
}

bool StreamsProvider::GetLatestGazePoint(GazePoint& out) { return Latest(StreamType::Gaze, gazeBuffer, out); }

uint32_t StreamsProvider::GetUnfilteredGazePoints(const GazePoint** gazePoints) {
  return Frame(StreamType::UnfilteredGaze, unfilteredGazeBuffer, gazePoints);
}

bool StreamsProvider::GetLatestUnfilteredGazePoint(GazePoint& out) {
  return Latest(StreamType::UnfilteredGaze, unfilteredGazeBuffer, out);
}

// The HMD channel is filled only while the HMD stream is subscribed, so both
// HMD getters ask for that stream.
uint32_t StreamsProvider::GetHMDGaze(const HMDGaze** hmdGaze) { return Frame(StreamType::HMD, hmdGazeBuffer, hmdGaze); }

bool StreamsProvider::GetLatestHMDGaze(HMDGaze& out) { return Latest(StreamType::HMD, hmdGazeBuffer, out); }

bool StreamsProvider::IsPresent() {
  if (!initialized) return false;
  Demand(StreamType::Presence);
  OvrenAPI::IOvrenStreamPresence* stream = context ? context->getPresenceStream() : nullptr;
  OvrenAPI::OvrenPresence sample;
  // Drains the stream so that the newest known status decides. Other status values are skipped,
  // and with no new samples the last answer stands: 1, 2, 5 in one call gives false.
  while (stream && stream->pop(sample)) {
    if (sample.status == 0 || sample.status == 1) {
      isPresent = true;
    } else if (sample.status == 2) {
      isPresent = false;
    }
  }
  return isPresent;
}

void StreamsProvider::SetAutoUnsubscribe(StreamType type, float timeoutSeconds) {
  if (!ValidType(type)) return;
  StreamEntry& entry = streams[static_cast<uint32_t>(type)];
  entry.mode = kAutoUnsubscribe;
  // The time already elapsed is kept, so a timeout shorter than it lets the stream go at the next
  // Update.
  entry.timeout = timeoutSeconds;
}

void StreamsProvider::UnsetAutoUnsubscribe(StreamType type) {
  if (!ValidType(type)) return;
  // Stops the timeout only; a stream already dropped comes back with the next getter call.
  streams[static_cast<uint32_t>(type)].mode = kStaySubscribed;
}

void StreamsProvider::Update(float dt) {
  if (!initialized) return;
  // A new frame starts here: the marks are cleared so the next getter call can refill its buffer.
  headBuffer.refilled = false;
  gazeBuffer.refilled = false;
  unfilteredGazeBuffer.refilled = false;
  hmdGazeBuffer.refilled = false;
  for (uint32_t i = 0; i < OvrenAPI::kStreamTypeCount; ++i) {
    StreamEntry& entry = streams[i];
    entry.elapsed += dt;
    // The comparison is strict: with a timeout of 10 seconds a stream is kept at exactly 10 and
    // dropped after it.
    if (entry.mode == kAutoUnsubscribe && entry.elapsed > entry.timeout) Release(static_cast<StreamType>(i));
  }
}

// Converts in two steps, from the source unit to 0..1 and from there to the wanted unit, so each
// unit needs only one rule per direction. For example, 0.5 signed normalized becomes 0.75, and on
// a target 1920 pixels wide with scale 1 that is 1440. Y keeps its direction throughout, unlike in
// GazeBuffer::Map.
void StreamsProvider::ConvertGazePoint(const GazePoint& in, GazePoint& out, UnitType from, UnitType to) {
  if (from == to) {
    out = in;
    return;
  }
  // Millimetres need the display size from the device, pixels the target's
  // geometry; without them the point stays as it is.
  Vector2d displayMm;
  if (from == UnitType::Millimeters || to == UnitType::Millimeters) {
    OvrenAPI::IOvrenDevice* device = Device();
    const OvrenAPI::DeviceInfo* info = device ? device->getDeviceInfo() : nullptr;
    // The target is needed too, because its scale reduces the display size to the part it covers.
    // A size of 0 counts as unknown.
    if (!target || !info || info->displayWidthMm == 0 || info->displayHeightMm == 0) {
      out = in;
      return;
    }
    displayMm = Vector2d(static_cast<float>(info->displayWidthMm), static_cast<float>(info->displayHeightMm));
  }
  if (!target && (from == UnitType::Pixels || to == UnitType::Pixels)) {
    out = in;
    return;
  }
  Vector2d p(in.X, in.Y);
  // Lower limit for the divisors below, so a target of zero size does not cause a division by
  // zero.
  const float floor = Math::kTinyLength;
  switch (from) {
    case UnitType::SignedNormalized:
      p = Vector2d((p.X + 1.0f) / 2.0f, (p.Y + 1.0f) / 2.0f);
      break;
    case UnitType::Normalized:
      break;
    case UnitType::Millimeters: {
      // On a display 600 mm wide with a scale of 0.5 the target covers 300 mm, so 150 mm becomes
      // 0.5.
      const Vector2d size = displayMm * target->GetScale();
      p = Vector2d(p.X / std::max(size.X, floor), p.Y / std::max(size.Y, floor));
      break;
    }
    case UnitType::Pixels: {
      const Dimensions& r = target->GetResolution();
      const Vector2d size = Vector2d(static_cast<float>(r.Width), static_cast<float>(r.Height)) * target->GetScale();
      p = Vector2d(p.X / std::max(size.X, floor), p.Y / std::max(size.Y, floor));
      break;
    }
  }
  switch (to) {
    case UnitType::SignedNormalized:
      p = Vector2d((p.X - 0.5f) * 2.0f, (p.Y - 0.5f) * 2.0f);
      break;
    case UnitType::Normalized:
      break;
    case UnitType::Millimeters:
      p *= displayMm * target->GetScale();
      break;
    case UnitType::Pixels: {
      const Dimensions& r = target->GetResolution();
      p *= Vector2d(static_cast<float>(r.Width), static_cast<float>(r.Height)) * target->GetScale();
      break;
    }
  }
  // The result was built in a local copy, so in and out may be the same object.
  out.X = p.X;
  out.Y = p.Y;
  out.TimeStampMicroSeconds = in.TimeStampMicroSeconds;
}

}  // namespace OvrenKavisto
