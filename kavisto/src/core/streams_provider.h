// Hands the game, once per frame, the samples the device layer delivered
// since the previous frame, and keeps the device's subscription in step with
// what the game asks for.
#ifndef KAVISTO_CORE_STREAMS_PROVIDER_H
#define KAVISTO_CORE_STREAMS_PROVIDER_H

#include <cstdint>

#include "kavisto/interfaces.h"
#include "ovren_api/ovren_api.h"

namespace OvrenKavisto {

class TrackedTarget;

constexpr uint32_t kStreamsBufferCapacity = 64;

// Keeps one stream's samples from one refill to the next. Nothing in this class clears refilled,
// so whoever owns the buffer has to set it back to false when a new frame begins; otherwise Refill
// keeps returning true over the old samples.
template <typename T>
class StreamsBuffer {
 public:
  virtual ~StreamsBuffer() = default;
  // Takes one sample from the device channel and converts it.
  virtual bool Pop(OvrenAPI::IOvrenDeviceContext* context, T& out) = 0;

  // At most once per frame; false without a context.
  bool Refill(OvrenAPI::IOvrenDeviceContext* context) {
    // This leaves refilled and sampleCount as they were, so a later call in the same frame that
    // has a context can still take samples.
    if (!context) return false;
    // A second reader in the same frame shares the samples already taken. Popping again would
    // restart the count at zero and overwrite them.
    if (refilled) return true;
    // Pop converts straight into the next free slot. The capacity test comes first, so with 64
    // samples held Pop isn't called and no slot past the end is touched.
    sampleCount = 0;
    while (sampleCount < kStreamsBufferCapacity && Pop(context, samples[sampleCount])) ++sampleCount;
    // Set even when no sample came, so an empty channel isn't asked again this frame.
    refilled = true;
    return true;
  }

  bool refilled = false;
  uint32_t sampleCount = 0;
  // Only the entries below sampleCount belong to the current refill; the rest may be left from
  // earlier ones.
  T samples[kStreamsBufferCapacity];
};

class HeadBuffer final : public StreamsBuffer<HeadPose> {
 public:
  bool Pop(OvrenAPI::IOvrenDeviceContext* context, HeadPose& out) override;
};

class GazeBuffer final : public StreamsBuffer<GazePoint> {
 public:
  // kind: StreamType::Gaze or StreamType::UnfilteredGaze.
  explicit GazeBuffer(StreamType kind) : kind(kind) {}
  bool Pop(OvrenAPI::IOvrenDeviceContext* context, GazePoint& out) override;

  bool mapToTarget = true;
  // Not owned: the buffer never deletes it, so the target must outlive its use here.
  const TrackedTarget* target = nullptr;

 private:
  void Map(GazePoint& point) const;
  StreamType kind;
};

class HMDGazeBuffer final : public StreamsBuffer<HMDGaze> {
 public:
  bool Pop(OvrenAPI::IOvrenDeviceContext* context, HMDGaze& out) override;
};

class StreamsProvider final : public IInternalStreamsProvider {
 public:
  StreamsProvider();

  uint32_t GetHeadPoses(const HeadPose** headPoses) override;
  bool GetLatestHeadPose(HeadPose& out) override;
  uint32_t GetGazePoints(const GazePoint** gazePoints) override;
  bool GetLatestGazePoint(GazePoint& out) override;
  uint32_t GetHMDGaze(const HMDGaze** hmdGaze) override;
  bool GetLatestHMDGaze(HMDGaze& out) override;
  bool IsPresent() override;
  void SetAutoUnsubscribe(StreamType type, float timeoutSeconds) override;
  void UnsetAutoUnsubscribe(StreamType type) override;
  void ConvertGazePoint(const GazePoint& in, GazePoint& out, UnitType from, UnitType to) override;
  uint32_t GetUnfilteredGazePoints(const GazePoint** gazePoints) override;
  bool GetLatestUnfilteredGazePoint(GazePoint& out) override;

  void Initialize(OvrenAPI::IOvrenDeviceContext* deviceContext, TrackedTarget* trackedTarget);
  bool IsInitialized() const { return initialized; }
  void Update(float dt);
  // Reaches gazeBuffer alone; unfilteredGazeBuffer has its own mapToTarget, which this leaves
  // unchanged.
  void SetGazeMappedToTarget(bool mapped) { gazeBuffer.mapToTarget = mapped; }

 private:
  // The values are separate bits, so one mode field can carry both at once.
  enum Mode : uint32_t { kAutoUnsubscribe = 1, kStaySubscribed = 2 };
  struct StreamEntry {
    uint32_t mode;
    float timeout;
    float elapsed;
  };

  OvrenAPI::IOvrenDevice* Device() const;
  void Request(StreamType type);
  void Release(StreamType type);
  // Marks the stream as asked for this frame and requests it.
  void Demand(StreamType type);
  template <typename T>
  uint32_t Frame(StreamType type, StreamsBuffer<T>& buffer, const T** out);
  template <typename T>
  bool Latest(StreamType type, StreamsBuffer<T>& buffer, T& out);

  float defaultTimeout = 5.0f;
  HeadBuffer headBuffer;
  GazeBuffer gazeBuffer{StreamType::Gaze};
  GazeBuffer unfilteredGazeBuffer{StreamType::UnfilteredGaze};
  HMDGazeBuffer hmdGazeBuffer;
  OvrenAPI::IOvrenDeviceContext* context = nullptr;
  TrackedTarget* target = nullptr;
  bool isPresent = true;
  bool initialized = false;
  // StreamEntry gives its fields no initial values, so they must be written before anything reads
  // them.
  StreamEntry streams[OvrenAPI::kStreamTypeCount];
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_STREAMS_PROVIDER_H
