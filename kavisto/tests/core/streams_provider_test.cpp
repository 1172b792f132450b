/*
 * Pushes samples into the channels of a fake context and checks what StreamsProvider hands out as
 * batches, as the latest sample and as presence. Asking for a stream is what subscribes it on the
 * device. Update closes the frame: the next request reads the channel again, and a stream left
 * unasked for longer than its time-out is released. Gaze is mapped through the tracked target, so
 * SetUp aims and updates the target before binding the provider. Unit conversion uses the same
 * target, and for millimetres also the display size in the device's record.
 */
#include <gtest/gtest.h>

#include "core/os_api.h"
#include "core/streams_provider.h"
#include "core/tracked_target.h"
#include "kavisto_fakes/fake_display.h"
#include "kavisto_fakes/fake_tracker_access.h"

namespace OvrenKavisto {
namespace {

using namespace KavistoFakes;

// Each constant is one stream's bit in the device's subscription mask, so a set of streams
// compares as an OR; head with gaze is 0x0A.
constexpr uint32_t kHeadBit = 1u << 1;
constexpr uint32_t kGazeBit = 1u << 3;
constexpr uint32_t kEyeInfoBit = 1u << 5;
constexpr uint32_t kHmdBit = 1u << 6;
constexpr uint32_t kPresenceBit = 1u << 0;

// One 1920x1080 display; window 1 covers its left half and is active.
class StreamsProviderTest : public ::testing::Test {
 protected:
  // The order counts: the device needs a record to start on, and the target needs its OS interface
  // and window before Update can work out the geometry that gaze mapping relies on.
  void SetUp() override {
    ASSERT_TRUE(displays.ok);
    ASSERT_TRUE(manager.initialize(nullptr, nullptr, nullptr, nullptr, false));
    // The mask 0xFF covers every stream bit used here, so no request can fail for lack of support.
    manager.finder.AddDevice(DeviceState::GazeAndHead, 0xFF, Rect{0, 0, 1920, 1080}, "ovren-qlp://one");
    // Starts on record 1, as record 0 is the placeholder, and with no streams, so each bit seen
    // later in the subscription comes from the provider. A return of 0 means success.
    ASSERT_EQ(manager.device.start(1, 0), 0u);
    target.SetOsApi(&os);
    target.Reset(ToHandle(1));
    ASSERT_TRUE(target.Update());
    streams.Initialize(&manager.context, &target);
  }

  // The target is not updated here, so the mapping keeps the geometry from SetUp.
  void NextFrame(float dt = 1.0f / 60.0f) { streams.Update(dt); }

  ScopedDisplays displays{{Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080)}, {Window(1, {0, 0, 960, 1080})}, 1};
  OSWindowsAPI os;
  TrackedTarget target;
  FakeDeviceManager manager;
  StreamsProvider streams;
};

// A batch holds at most 64 samples and the rest wait in the channel, oldest first: 70 gives 1000
// to 1063, then 1064 to 1069 on the next frame.
TEST_F(StreamsProviderTest, SeventySamplesLeaveAsSixtyFourThenSix) {
  for (int i = 0; i < 70; ++i) manager.context.gaze.Push(Gaze(1000 + i, 0.25f, 0.5f));
  const GazePoint* points = nullptr;
  EXPECT_EQ(streams.GetGazePoints(&points), 64u);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(points[0].TimeStampMicroSeconds, 1000);
  EXPECT_EQ(points[63].TimeStampMicroSeconds, 1063);
  NextFrame();
  EXPECT_EQ(streams.GetGazePoints(&points), 6u);
  EXPECT_EQ(points[5].TimeStampMicroSeconds, 1069);
  NextFrame();
  EXPECT_EQ(streams.GetGazePoints(&points), 0u);
  GazePoint latest;
  // The latest point belongs to the current frame's batch; with an empty batch there is none, and
  // the last one from an earlier frame is not repeated.
  EXPECT_FALSE(streams.GetLatestGazePoint(latest));
}

// The window covers x from 0 to 0.5 of the display. For x = 0.25 this gives 0.25 / 0.5 = 0.5 of
// the window, and 2 * 0.5 - 1 = 0, its centre. The display's top left corner becomes (-1, 1), so
// the vertical axis is flipped and points up.
TEST_F(StreamsProviderTest, GazeMapsIntoTheWindowAndRepeatsWithinAFrame) {
  manager.context.gaze.Push(Gaze(1, 0.25f, 0.5f));
  manager.context.gaze.Push(Gaze(2, 0.0f, 0.0f));
  const GazePoint* first = nullptr;
  ASSERT_EQ(streams.GetGazePoints(&first), 2u);
  EXPECT_FLOAT_EQ(first[0].X, 0.0f);
  EXPECT_FLOAT_EQ(first[0].Y, 0.0f);
  EXPECT_FLOAT_EQ(first[1].X, -1.0f);
  EXPECT_FLOAT_EQ(first[1].Y, 1.0f);

  // A batch is fixed by the first request of a frame. The later sample waits, so callers within
  // one frame work on the same points, whatever order they ask in.
  manager.context.gaze.Push(Gaze(3, 0.5f, 0.5f));
  const GazePoint* second = nullptr;
  EXPECT_EQ(streams.GetGazePoints(&second), 2u);
  EXPECT_EQ(second, first);
  EXPECT_EQ(manager.context.gaze.Pending(), 1u);  // not popped this frame
  GazePoint latest;
  ASSERT_TRUE(streams.GetLatestGazePoint(latest));
  EXPECT_EQ(latest.TimeStampMicroSeconds, 2);

  // Has to be set before the waiting sample is read, because mapping happens on reading. With
  // mapping on, x = 0.5 is the right edge of the window and would come out as 1.
  streams.SetGazeMappedToTarget(false);
  NextFrame();
  ASSERT_TRUE(streams.GetLatestGazePoint(latest));
  EXPECT_FLOAT_EQ(latest.X, 0.5f);  // unmapped display coordinates
}

// The switch for mapped gaze does not reach this stream: x = 0.25 still becomes 0, the centre of
// the window. Bit 7 of the subscription is the unfiltered gaze stream.
TEST_F(StreamsProviderTest, UnfilteredGazeAlwaysMaps) {
  streams.SetGazeMappedToTarget(false);
  manager.context.unfilteredGaze.Push(OvrenUnfilteredGaze{0.25f, 0.5f, 7, 1});
  GazePoint latest;
  ASSERT_TRUE(streams.GetLatestUnfilteredGazePoint(latest));
  EXPECT_EQ(latest.TimeStampMicroSeconds, 7);
  EXPECT_FLOAT_EQ(latest.X, 0.0f);
  EXPECT_FLOAT_EQ(latest.Y, 0.0f);
  EXPECT_NE(manager.device.subscription & (1u << 7), 0u);
}

// The three angles arrive as pitch, yaw and roll. Pitch keeps its sign while yaw and roll change
// theirs: 0.1 rad gives 5.73 degrees, 0.2 gives -11.46 and 0.3 gives -17.19. The position passes
// through unchanged.
TEST_F(StreamsProviderTest, HeadPosesConvertRadiansToDegrees) {
  manager.context.head.Push(Head(55, 10.0f, 20.0f, 600.0f, 0.1f, 0.2f, 0.3f));
  HeadPose pose;
  ASSERT_TRUE(streams.GetLatestHeadPose(pose));
  EXPECT_NEAR(pose.Rotation.Yaw, -11.459156f, 1e-4f);
  EXPECT_NEAR(pose.Rotation.Pitch, 5.729578f, 1e-4f);
  EXPECT_NEAR(pose.Rotation.Roll, -17.188734f, 1e-4f);
  EXPECT_EQ(pose.Position.X, 10.0f);
  EXPECT_EQ(pose.Position.Z, 600.0f);
  EXPECT_EQ(pose.TimeStampMicroSeconds, 55);
}

// Head has a default time-out of five seconds and gaze has none. The time-out must be exceeded,
// not just reached: 40 * 0.125 is exactly 5, and the 41st frame makes it 5.125. Steps of 0.125 are
// exact in binary, so rounding cannot blur that border.
TEST_F(StreamsProviderTest, HeadStreamDropsAfterFiveSecondsWithoutAskingWhileGazeStays) {
  const HeadPose* poses = nullptr;
  const GazePoint* points = nullptr;
  streams.GetHeadPoses(&poses);
  streams.GetGazePoints(&points);
  EXPECT_EQ(manager.device.subscription, kHeadBit | kGazeBit);
  for (int i = 0; i < 40; ++i) NextFrame(0.125f);  // exactly 5 s: not yet more than the time-out
  EXPECT_EQ(manager.device.subscription, kHeadBit | kGazeBit);
  NextFrame(0.125f);
  EXPECT_EQ(manager.device.subscription, kGazeBit);
  const size_t subscribes = manager.device.subscribes.size();
  NextFrame(0.125f);  // already released: no further change
  EXPECT_EQ(manager.device.subscribes.size(), subscribes);
  // Asking again is enough to subscribe a released stream anew; nothing has to be reset first.
  streams.GetHeadPoses(&poses);
  EXPECT_EQ(manager.device.subscription, kHeadBit | kGazeBit);
}

// Reverses the defaults, so that gaze is released after one second and head is kept.
TEST_F(StreamsProviderTest, AutoUnsubscribeCanBeSetAndUnset) {
  const HeadPose* poses = nullptr;
  const GazePoint* points = nullptr;
  streams.UnsetAutoUnsubscribe(StreamType::Head);
  streams.SetAutoUnsubscribe(StreamType::Gaze, 1.0f);
  streams.GetHeadPoses(&poses);
  streams.GetGazePoints(&points);
  // Eleven frames of 0.1 s make 1.1 s, clearly past the limit of 1 s, so the rounding of 0.1 does
  // not matter.
  for (int i = 0; i < 11; ++i) NextFrame(0.1f);
  EXPECT_EQ(manager.device.subscription, kHeadBit);
  // Ten more seconds, twice the default limit that was removed from the head stream.
  for (int i = 0; i < 100; ++i) NextFrame(0.1f);
  EXPECT_EQ(manager.device.subscription, kHeadBit);

  // Types outside the table are ignored, and nothing else changes.
  streams.SetAutoUnsubscribe(static_cast<StreamType>(8), 0.0f);
  streams.UnsetAutoUnsubscribe(static_cast<StreamType>(0xFFFFFFFFu));
  NextFrame(0.1f);
  EXPECT_EQ(manager.device.subscription, kHeadBit);
}

TEST_F(StreamsProviderTest, HmdGazeAsksForTheHmdStreamAndValidatesEachEye) {
  OvrenHMD sample{};
  sample.timestampUs = 99;
  // An eye is valid when its four bits are all set. The first eye has bits 0 to 3; the second
  // eye's group starts at bit 5, and 0x07 fills three of its four places.
  sample.validity = 0x0F | (0x07 << 5);  // first eye bits 0-3, second eye missing its scalar bit
  sample.first.origin[0] = 1.0f;
  sample.first.direction[2] = -1.0f;
  sample.first.position2d[1] = 0.5f;
  sample.first.scalar = 3.0f;
  sample.first.scalar2 = 4.0f;
  sample.second.origin[1] = 2.0f;
  manager.context.hmd.Push(sample);

  const HMDGaze* gaze = nullptr;
  ASSERT_EQ(streams.GetHMDGaze(&gaze), 1u);
  // Both bits are masked in so that the comparison also proves the eye info stream was not
  // subscribed.
  EXPECT_EQ(manager.device.subscription & (kHmdBit | kEyeInfoBit), kHmdBit);
  EXPECT_EQ(gaze[0].TimeStampMicroSeconds, 99);
  EXPECT_EQ(gaze[0].Validity, static_cast<uint32_t>(HMDGazeLeftEyeValid));
  EXPECT_EQ(gaze[0].LeftEyeInfo.Origin.X, 1.0f);
  EXPECT_EQ(gaze[0].LeftEyeInfo.Direction.Z, -1.0f);
  EXPECT_EQ(gaze[0].LeftEyeInfo.Position2d.Y, 0.5f);
  // The output takes scalar2, which is 4, and not scalar, which is 3.
  EXPECT_EQ(gaze[0].LeftEyeInfo.Scalar, 4.0f);
  // The values of an eye that failed validation are copied all the same, so a reader has to look
  // at Validity before using them.
  EXPECT_EQ(gaze[0].RightEyeInfo.Origin.Y, 2.0f);

  // Asked for every frame, the HMD stream stays subscribed.
  for (int i = 0; i < 60; ++i) {
    NextFrame(0.1f);
    streams.GetHMDGaze(&gaze);
  }
  EXPECT_NE(manager.device.subscription & kHmdBit, 0u);
  // Now the second eye has its fourth bit too, and both flags must appear. The sample becomes
  // visible after NextFrame, as this frame's batch was already read in the loop.
  sample.validity = 0x0F | (0x0F << 5);
  manager.context.hmd.Push(sample);
  NextFrame();
  HMDGaze latest;
  ASSERT_TRUE(streams.GetLatestHMDGaze(latest));
  EXPECT_EQ(latest.Validity, static_cast<uint32_t>(HMDGazeLeftEyeValid | HMDGazeRightEyeValid));
}

// Until a sample arrives a bound provider assumes the user is present. Of several waiting samples
// the last one counts, here 2 for away. Presence is read on each call and not once a frame, so the
// final sample takes effect without NextFrame.
TEST_F(StreamsProviderTest, PresenceKeepsTheLastKnownState) {
  EXPECT_TRUE(streams.IsPresent());
  EXPECT_NE(manager.device.subscription & kPresenceBit, 0u);
  manager.context.presence.Push(OvrenPresence{1, 0, 1});
  manager.context.presence.Push(OvrenPresence{2, 0, 2});
  EXPECT_FALSE(streams.IsPresent());
  EXPECT_FALSE(streams.IsPresent());  // no sample: unchanged
  manager.context.presence.Push(OvrenPresence{3, 0, 0});
  EXPECT_TRUE(streams.IsPresent());
}

// Both axes convert between signed and unsigned as n = (s + 1) / 2, without the vertical flip that
// gaze mapping applies: (-1, 1) becomes (0, 1). Pixels and millimetres are measured over the
// window and not the display, so a normalised x of 1 is 527 * 960 / 1920 = 263.5 mm.
TEST_F(StreamsProviderTest, ConvertGazePointBetweenUnits) {
  // The window is 960x1080 pixels and, on a 527x296 mm display, 263.5x296 mm.
  struct Case {
    UnitType from, to;
    float inX, inY, outX, outY;
  } cases[] = {
      {UnitType::SignedNormalized, UnitType::Normalized, -1.0f, 1.0f, 0.0f, 1.0f},
      {UnitType::Normalized, UnitType::SignedNormalized, 0.5f, 0.5f, 0.0f, 0.0f},
      {UnitType::Normalized, UnitType::Pixels, 0.5f, 1.0f, 480.0f, 1080.0f},
      {UnitType::Pixels, UnitType::SignedNormalized, 960.0f, 0.0f, 1.0f, -1.0f},
      {UnitType::Normalized, UnitType::Millimeters, 1.0f, 0.5f, 263.5f, 148.0f},
      {UnitType::Millimeters, UnitType::Normalized, 263.5f, 296.0f, 1.0f, 1.0f},
      {UnitType::Pixels, UnitType::Pixels, 3.0f, 4.0f, 3.0f, 4.0f},
  };
  for (const Case& c : cases) {
    GazePoint in;
    in.TimeStampMicroSeconds = 1234;
    in.X = c.inX;
    in.Y = c.inY;
    GazePoint out;
    streams.ConvertGazePoint(in, out, c.from, c.to);
    // The units are added to the message because the cases share one loop and a failure would not
    // otherwise tell which of them it was.
    EXPECT_NEAR(out.X, c.outX, 1e-3f) << static_cast<int>(c.from) << "->" << static_cast<int>(c.to);
    EXPECT_NEAR(out.Y, c.outY, 1e-3f) << static_cast<int>(c.from) << "->" << static_cast<int>(c.to);
    // The conversion carries the time stamp over along with the coordinates.
    EXPECT_EQ(out.TimeStampMicroSeconds, 1234);
  }
}

TEST_F(StreamsProviderTest, MillimetresWithoutADisplaySizeLeaveThePoint) {
  // One missing dimension is enough to stop the conversion in both directions, although the height
  // is still known. The change is made after binding, so the size is looked up when converting.
  manager.finder.records[1].displayWidthMm = 0;  // a failed display lookup
  GazePoint in;
  in.X = 0.5f;
  in.Y = -0.5f;
  GazePoint out;
  streams.ConvertGazePoint(in, out, UnitType::SignedNormalized, UnitType::Millimeters);
  EXPECT_EQ(out.X, 0.5f);
  EXPECT_EQ(out.Y, -0.5f);
  streams.ConvertGazePoint(in, out, UnitType::Millimeters, UnitType::Pixels);
  EXPECT_EQ(out.X, 0.5f);
  // Other conversions still run.
  streams.ConvertGazePoint(in, out, UnitType::SignedNormalized, UnitType::Normalized);
  // This needs no display size: (0.5 + 1) / 2 = 0.75.
  EXPECT_FLOAT_EQ(out.X, 0.75f);
}

TEST_F(StreamsProviderTest, AContextWithoutADeviceCountsAsNoDevice) {
  manager.context.device = nullptr;  // what a shutdown leaves
  manager.context.gaze.Push(Gaze(1, 0.5f, 0.5f));
  const GazePoint* points = nullptr;
  // Samples live in the context and not in the device, so gaze can be read even though there is
  // nothing to subscribe on.
  EXPECT_EQ(streams.GetGazePoints(&points), 1u);  // the channel itself still answers
  HeadPose pose;
  EXPECT_FALSE(streams.GetLatestHeadPose(pose));
  GazePoint in;
  in.X = 0.25f;
  GazePoint out;
  streams.ConvertGazePoint(in, out, UnitType::Normalized, UnitType::Millimeters);
  EXPECT_EQ(out.X, 0.25f);
  // Ten seconds take the head stream, asked for above, past its five-second limit, so its release
  // comes due with no device there.
  for (int i = 0; i < 100; ++i) NextFrame(0.1f);  // releases find no device
  EXPECT_TRUE(manager.device.subscribes.empty());
}

TEST(StreamsProviderUnboundTest, NothingBeforeAContextIsBound) {
  StreamsProvider streams;
  // A marker address that is compared and never dereferenced. It shows that an unbound provider
  // leaves the output pointer alone, so a caller has to go by the returned count.
  const GazePoint* points = reinterpret_cast<const GazePoint*>(0x1);
  EXPECT_EQ(streams.GetGazePoints(&points), 0u);
  EXPECT_EQ(points, reinterpret_cast<const GazePoint*>(0x1));
  GazePoint point;
  EXPECT_FALSE(streams.GetLatestGazePoint(point));
  // Unlike a bound provider with no samples yet, an unbound one reports absence.
  EXPECT_FALSE(streams.IsPresent());
  streams.Initialize(nullptr, nullptr);
  EXPECT_FALSE(streams.IsInitialized());
  GazePoint in;
  in.X = 2.0f;
  GazePoint out;
  streams.ConvertGazePoint(in, out, UnitType::Normalized, UnitType::Pixels);  // no target: unchanged
  EXPECT_EQ(out.X, 2.0f);
}

}  // namespace
}  // namespace OvrenKavisto
