// Test doubles for the services the features borrow from the API object.
#pragma once

#include <cstdint>
#include <vector>

#include "kavisto/interfaces.h"

namespace OvrenKavisto {
namespace testing_fakes {

// A frame clock the test moves by hand.
class SettableTimer : public ITimer {
 public:
  // The defaults start the clock at 1000 seconds with one tick per microsecond. Both can be
  // changed to try other counter rates and very long uptimes.
  explicit SettableTimer(int64_t startTicks = 1000000000, int64_t perSecond = 1000000)
      : ticks(startTicks), perSecond(perSecond) {}
  // Left empty so that code under test cannot move the time; the clock changes through Advance or
  // by writing the fields directly.
  void Tick() override {}
  float GetDeltaTime() override { return delta; }
  int64_t GetCurrentTicks() override { return ticks; }
  int64_t GetTicksPerSecond() override { return perSecond; }

  // Sets the frame time and moves the tick count by the same span, which keeps the two views of
  // time in step.
  void Advance(float seconds) {
    delta = seconds;
    // Adding 0.5 rounds to the nearest tick: 1/60 s at a million per second is 16666.67 and
    // becomes 16667. Only the increment passes through double, so a huge tick count loses no
    // precision.
    ticks += static_cast<int64_t>(static_cast<double>(seconds) * static_cast<double>(perSecond) + 0.5);
  }

  int64_t ticks;
  int64_t perSecond;
  float delta = 0.0f;
};

// Hands out whatever the test queued for the frame. Millimetres are those of a
// display of displayMm, the target covering all of it.
class FakeStreams : public IInternalStreamsProvider {
 public:
  uint32_t GetHeadPoses(const HeadPose** out) override {
    // Counts each call, including those that find nothing queued. GetLatestHeadPose is not
    // counted.
    ++headCalls;
    return Hand(heads, out);
  }
  bool GetLatestHeadPose(HeadPose& out) override { return Latest(heads, out); }
  uint32_t GetGazePoints(const GazePoint** out) override { return Hand(gaze, out); }
  bool GetLatestGazePoint(GazePoint& out) override { return Latest(gaze, out); }
  uint32_t GetHMDGaze(const HMDGaze** out) override {
    *out = nullptr;
    return 0;
  }
  bool GetLatestHMDGaze(HMDGaze&) override { return false; }
  bool IsPresent() override { return true; }
  void SetAutoUnsubscribe(StreamType, float) override {}
  void UnsetAutoUnsubscribe(StreamType) override {}
  // Converts between signed normalised and millimetres in both directions. Any other pair of units
  // copies the point unchanged.
  void ConvertGazePoint(const GazePoint& in, GazePoint& out, UnitType from, UnitType to) override {
    out.TimeStampMicroSeconds = in.TimeStampMicroSeconds;
    if (from == UnitType::SignedNormalized && to == UnitType::Millimeters) {
      // Maps [-1, 1] onto the display width: 0.02 becomes 1.02 * 0.5 * 500 = 255 mm, 5 mm from the
      // middle at 250.
      out.X = (in.X + 1.0f) * 0.5f * displayMm.X;
      out.Y = (in.Y + 1.0f) * 0.5f * displayMm.Y;
    } else if (from == UnitType::Millimeters && to == UnitType::SignedNormalized) {
      out.X = in.X / displayMm.X * 2.0f - 1.0f;
      out.Y = in.Y / displayMm.Y * 2.0f - 1.0f;
    } else {
      out = in;
    }
  }
  uint32_t GetUnfilteredGazePoints(const GazePoint** out) override { return Hand(unfiltered, out); }
  bool GetLatestUnfilteredGazePoint(GazePoint& out) override { return Latest(unfiltered, out); }

  // Samples of the coming frame; cleared by NextFrame.
  std::vector<HeadPose> heads;
  std::vector<GazePoint> gaze;
  std::vector<GazePoint> unfiltered;
  Vector2d displayMm{500.0f, 300.0f};
  int headCalls = 0;

  // Call this before queuing a new frame. Otherwise the old samples are handed out again, since
  // reading does not remove them.
  void NextFrame() {
    heads.clear();
    gaze.clear();
    unfiltered.clear();
  }

 private:
  template <typename T>
  static uint32_t Hand(const std::vector<T>& v, const T** out) {
    *out = v.empty() ? nullptr : v.data();
    // The caller receives a pointer into the vector, valid until the test changes that vector.
    return static_cast<uint32_t>(v.size());
  }
  template <typename T>
  static bool Latest(const std::vector<T>& v, T& out) {
    // With nothing queued, out keeps its previous content and the false result is the only signal.
    if (v.empty()) return false;
    // The last element counts as the latest, so tests must queue samples oldest first.
    out = v.back();
    return true;
  }
};

}  // namespace testing_fakes
}  // namespace OvrenKavisto

namespace OvrenKavisto {
namespace testing_fakes {

// One monitor of the given mode; the game's window covers all of it.
class FakeOs : public IOperatingSystemAPI {
 public:
  FakeOs(int32_t width, int32_t height) : width(width), height(height) {}
  int GetDisplayCount() override { return 1; }
  // Reports failure and leaves the buffer unwritten, so a caller cannot rely on a display name.
  bool GetActiveWindowDisplayName(char*, uint32_t) override { return false; }
  bool GetMonitorRect(MonitorHandle, ScreenRect& out) override {
    out = ScreenRect{0, 0, width, height};
    return true;
  }
  bool GetWindowClientRect(WindowHandle, ScreenRect& out) override {
    out = ScreenRect{0, 0, width, height};
    return true;
  }
  bool GetMonitorResolution(MonitorHandle, Dimensions& out) override {
    out = Dimensions{width, height};
    return true;
  }
  // The object's own address serves as window and monitor handle: it is non-null, and the other
  // methods ignore the handle they receive.
  WindowHandle GetActiveWindow() override { return this; }
  MonitorHandle GetMonitor(WindowHandle, const ScreenRect*) override { return this; }

  int32_t width;
  int32_t height;
};

}  // namespace testing_fakes
}  // namespace OvrenKavisto
