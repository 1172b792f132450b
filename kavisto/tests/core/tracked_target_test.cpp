/*
 * Checks the geometry of TrackedTarget, the window and monitor lookups of OSWindowsAPI, and the
 * tick arithmetic of Timer, on fake displays and a fake counter. A target first gets its OS
 * interface, then a window or a rectangle, and its getters are read after Update has worked out
 * the values. With neither a window nor a usable rectangle it follows the active window.
 * ScopedDisplays supplies the display table for one test, and SetDisplays can swap it halfway.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "core/os_api.h"
#include "core/timer.h"
#include "core/tracked_target.h"
#include "kavisto_fakes/fake_display.h"
#include "kavisto_fakes/fake_timer.h"

namespace OvrenKavisto {
namespace {

using namespace KavistoFakes;

void ExpectVector(const Vector2d& v, float x, float y) {
  EXPECT_FLOAT_EQ(v.X, x);
  EXPECT_FLOAT_EQ(v.Y, y);
}

// The display is 1920 units wide on the desktop but runs a mode of 3840 pixels, a ratio of 2. The
// window starts at 960 / 1920 = 0.5 and spans 0.5 of the width, so it measures 960 * 2 = 1920
// pixels across. The centre is in signed units: 0.75 of the display gives 2 * 0.75 - 1 = 0.5.
TEST(TrackedTargetTest, WindowOnTheRightHalfOfAHighResolutionDisplay) {
  ScopedDisplays displays({Monitor(10, 1, {0, 0, 1920, 1080}, 3840, 2160)}, {Window(7, {960, 0, 1920, 1080})}, 0);
  ASSERT_TRUE(displays.ok);
  OSWindowsAPI os;
  TrackedTarget target;
  ASSERT_TRUE(target.SetOsApi(&os));
  target.Reset(ToHandle(7));
  ASSERT_TRUE(target.Update());
  ExpectVector(target.GetOffset(), 0.5f, 0.0f);
  ExpectVector(target.GetCenter(), 0.5f, 0.0f);
  ExpectVector(target.GetScale(), 0.5f, 1.0f);
  ExpectVector(target.GetInverseScale(), 2.0f, 1.0f);
  ExpectVector(target.GetResolutionF(), 3840.0f, 2160.0f);
  ExpectVector(target.GetWindowSizePixels(), 1920.0f, 2160.0f);
  ExpectVector(target.GetPixelRatio(), 2.0f, 2.0f);
  const Rectangle r = target.GetWindowRect();
  EXPECT_EQ(r.Left, 960);
  EXPECT_EQ(r.Right, 1920);
  EXPECT_EQ(r.Bottom, 1080);
}

TEST(TrackedTargetTest, RectangleUsesItsOwnDisplayAndNeedsNoWindow) {
  // Two displays and no windows at all.
  ScopedDisplays displays(
      {Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080), Monitor(20, 2, {1920, 0, 4480, 1440}, 2560, 1440)}, {}, 0);
  ASSERT_TRUE(displays.ok);
  OSWindowsAPI os;
  TrackedTarget target;
  target.SetOsApi(&os);
  target.Reset(nullptr);
  // Desktop coordinates, measured below against the second display: (2560 - 1920) / 2560 = 0.25
  // for the left edge and 1280 / 2560 = 0.5 for the width. Vertically, 360 / 1440 and 720 / 1440
  // give the same fractions.
  Rectangle r;
  r.Left = 1920 + 640;
  r.Top = 360;
  r.Right = 1920 + 1920;
  r.Bottom = 1080;
  target.SetRectangle(r);
  ASSERT_TRUE(target.Update());
  EXPECT_EQ(target.GetDisplayRect().X, 1920);
  ExpectVector(target.GetOffset(), 0.25f, 0.25f);
  ExpectVector(target.GetScale(), 0.5f, 0.5f);
  ExpectVector(target.GetResolutionF(), 2560.0f, 1440.0f);
}

TEST(TrackedTargetTest, EmptyRectangleFallsBackToTheActiveWindow) {
  ScopedDisplays displays({Monitor(10, 1, {0, 0, 1000, 1000}, 1000, 1000)}, {Window(3, {0, 0, 500, 250})}, 3);
  OSWindowsAPI os;
  TrackedTarget target;
  target.SetOsApi(&os);
  // Left equals Right, so the width is zero although the height is 100; one empty side is enough
  // to have the rectangle ignored. The scale then comes from window 3, as 500 / 1000 and 250 /
  // 1000.
  Rectangle flat;
  flat.Left = 10;
  flat.Right = 10;
  flat.Bottom = 100;
  target.SetRectangle(flat);
  ASSERT_TRUE(target.Update());
  ExpectVector(target.GetScale(), 0.5f, 0.25f);
}

TEST(TrackedTargetTest, FailedRefreshResetsTheDerivedValuesButKeepsTheScale) {
  ScopedDisplays displays({Monitor(10, 1, {0, 0, 1000, 1000}, 1000, 1000)}, {Window(3, {0, 0, 500, 500})}, 3);
  OSWindowsAPI os;
  TrackedTarget target;
  target.SetOsApi(&os);
  ASSERT_TRUE(target.Update());
  // Swapping the table takes the active window away after a good refresh, so there are old values
  // that the failing Update has to replace.
  ASSERT_TRUE(SetDisplays({Monitor(10, 1, {0, 0, 1000, 1000}, 1000, 1000)}, {}, 0));  // no active window
  EXPECT_FALSE(target.Update());
  ExpectVector(target.GetOffset(), 0.0f, 0.0f);
  ExpectVector(target.GetInverseScale(), 1.0f, 1.0f);
  // A resolution or window size of -1 marks it as unknown, while the offset and the ratios return
  // to neutral values.
  ExpectVector(target.GetResolutionF(), -1.0f, -1.0f);
  ExpectVector(target.GetWindowSizePixels(), -1.0f, -1.0f);
  ExpectVector(target.GetPixelRatio(), 1.0f, 1.0f);
  // The scale from the last good refresh stays while its inverse went back to 1, so after a failed
  // Update the two are not reciprocal.
  ExpectVector(target.GetScale(), 0.5f, 0.5f);
  EXPECT_FALSE(target.SetOsApi(nullptr));
}

TEST(OSWindowsAPITest, AnswersFromTheDisplayTable) {
  // Window 6 has zero width, to give the client area lookup something that exists but is empty.
  ScopedDisplays displays(
      {Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080), Monitor(20, 2, {1920, 0, 3840, 1080}, 3840, 2160)},
      {Window(5, {2000, 100, 2400, 500}), Window(6, {0, 0, 0, 100})}, 5);
  ASSERT_TRUE(displays.ok);
  OSWindowsAPI os;
  EXPECT_EQ(os.GetDisplayCount(), 2);
  EXPECT_EQ(os.GetActiveWindow(), ToHandle(5));

  char name[32];
  ASSERT_TRUE(os.GetActiveWindowDisplayName(name, sizeof(name)));
  EXPECT_STREQ(name, "\\\\.\\DISPLAY2");
  // Room for five characters and the terminator. A name that does not fit is shortened and the
  // call still succeeds.
  char tiny[6];
  ASSERT_TRUE(os.GetActiveWindowDisplayName(tiny, sizeof(tiny)));
  EXPECT_STREQ(tiny, "\\\\.\\D");
  EXPECT_FALSE(os.GetActiveWindowDisplayName(nullptr, 10));

  ScreenRect rect;
  ASSERT_TRUE(os.GetWindowClientRect(ToHandle(5), rect));
  EXPECT_EQ(rect.X, 2000);
  EXPECT_EQ(rect.Width, 400);
  EXPECT_FALSE(os.GetWindowClientRect(ToHandle(6), rect));   // empty client area
  EXPECT_FALSE(os.GetWindowClientRect(ToHandle(99), rect));  // unknown window

  // A rectangle of positive size decides the monitor, whatever the window.
  ScreenRect onFirst;
  onFirst.X = 100;
  onFirst.Y = 100;
  onFirst.Width = 10;
  onFirst.Height = 10;
  EXPECT_EQ(os.GetMonitor(ToHandle(5), &onFirst), ToHandle(10));
  ScreenRect empty;
  // A rectangle without area counts as none, so the window decides, just as it does for a null
  // pointer.
  EXPECT_EQ(os.GetMonitor(ToHandle(5), &empty), ToHandle(20));
  EXPECT_EQ(os.GetMonitor(ToHandle(5), nullptr), ToHandle(20));

  // The monitor rectangle is in desktop units, 1920 wide, whereas the resolution below is that of
  // the display mode, 3840.
  ASSERT_TRUE(os.GetMonitorRect(ToHandle(20), rect));
  EXPECT_EQ(rect.X, 1920);
  EXPECT_EQ(rect.Width, 1920);
  Dimensions mode;
  ASSERT_TRUE(os.GetMonitorResolution(ToHandle(20), mode));
  EXPECT_EQ(mode.Width, 3840);
  EXPECT_FALSE(os.GetMonitorRect(nullptr, rect));
  EXPECT_FALSE(os.GetMonitorResolution(ToHandle(30), mode));
}

TEST(OSWindowsAPITest, NoActiveWindowHasNoDisplayName) {
  ScopedDisplays displays({Monitor(10, 1, {0, 0, 1920, 1080}, 1920, 1080)}, {}, 0);
  OSWindowsAPI os;
  char name[32];
  EXPECT_FALSE(os.GetActiveWindowDisplayName(name, sizeof(name)));
  EXPECT_EQ(os.GetActiveWindow(), nullptr);
}

// The delta is taken by Tick, from the counter's movement since the previous reading. A second
// Tick with the counter standing still gives exactly zero and leaves the tick count as it was.
TEST(TimerTest, DeltaTimeBetweenTicks) {
  InstallFakeCounter();
  {
    Timer timer;
    // At a million ticks a second or more, one tick is at most a microsecond, which fits the
    // tolerance used below.
    EXPECT_GE(timer.GetTicksPerSecond(), 1000000);
    AdvanceFakeCounter(0.0167);
    timer.Tick();
    EXPECT_NEAR(timer.GetDeltaTime(), 0.0167f, 1e-6f);
    const int64_t ticks = timer.GetCurrentTicks();
    timer.Tick();
    EXPECT_EQ(timer.GetDeltaTime(), 0.0f);
    EXPECT_EQ(timer.GetCurrentTicks(), ticks);
  }
  RemoveFakeCounter();
  // Created after the fake counter is gone, so it reads the platform's own; it has a tick count
  // from construction, without a Tick.
  Timer real;
  EXPECT_GT(real.GetCurrentTicks(), 0);
}

}  // namespace
}  // namespace OvrenKavisto
