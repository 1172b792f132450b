/*
 * Works out where the tracked area lies on its display and how large it is relative to it. Each
 * Update reads the rectangles and the display mode through the operating-system API, then computes
 * the offsets, scales and pixel sizes from them; if the reading fails, most derived values go back
 * to neutral ones. A rectangle with area takes precedence over the window, and a null window
 * stands for the active one.
 */
#include "core/tracked_target.h"

namespace OvrenKavisto {

void TrackedTarget::Reset(WindowHandle newWindow) {
  window = newWindow;
  resolution = Dimensions();
  displayRect = ScreenRect();
  windowRect = ScreenRect();
  trackedRect = ScreenRect();
  ResetDerived();
}

bool TrackedTarget::SetOsApi(IOperatingSystemAPI* api) {
  if (!api) return false;
  osApi = api;
  return true;
}

void TrackedTarget::SetRectangle(const Rectangle& rectangle) {
  // Edges become an origin and a size: left 100 and right 500 give X 100 and Width 400.
  trackedRect.X = rectangle.Left;
  trackedRect.Y = rectangle.Top;
  trackedRect.Width = rectangle.Right - rectangle.Left;
  trackedRect.Height = rectangle.Bottom - rectangle.Top;
}

// After a successful Update this is the tracked rectangle when one is set, because Refresh stores
// that in windowRect too.
Rectangle TrackedTarget::GetWindowRect() const {
  Rectangle r;
  r.Left = windowRect.X;
  r.Top = windowRect.Y;
  r.Right = windowRect.X + windowRect.Width;
  r.Bottom = windowRect.Y + windowRect.Height;
  return r;
}

bool TrackedTarget::Update() {
  if (Refresh()) {
    Derive();
    return true;
  }
  ResetDerived();
  return false;
}

bool TrackedTarget::Refresh() {
  ScreenRect monitorRect;
  ScreenRect clientRect;
  Dimensions mode;
  bool ok = osApi != nullptr;
  if (ok && trackedRect.Width > 0 && trackedRect.Height > 0) {
    // A tracked rectangle lies on its own display, whatever window is active,
    // and needs no window at all.
    const MonitorHandle monitor = osApi->GetMonitor(nullptr, &trackedRect);
    clientRect = trackedRect;
    ok = osApi->GetMonitorRect(monitor, monitorRect) && osApi->GetMonitorResolution(monitor, mode);
  } else if (ok) {
    const WindowHandle w = window ? window : osApi->GetActiveWindow();
    const ScreenRect none;
    const MonitorHandle monitor = osApi->GetMonitor(w, &none);
    ok = osApi->GetWindowClientRect(w, clientRect) && osApi->GetMonitorRect(monitor, monitorRect) &&
         osApi->GetMonitorResolution(monitor, mode);
  }
  // Derive divides by the display's width and height, so an empty display counts as a failed read.
  ok = ok && monitorRect.Width >= 1 && monitorRect.Height >= 1;
  // The window, the tracked rectangle and the API stay set, so the next Update can try again with
  // the same target.
  if (!ok) {
    resolution = Dimensions();
    displayRect = ScreenRect();
    windowRect = ScreenRect();
    return false;
  }
  resolution = mode;
  displayRect = monitorRect;
  windowRect = clientRect;
  return true;
}

void TrackedTarget::Derive() {
  const ScreenRect& d = displayRect;
  const ScreenRect& w = (trackedRect.Width > 0 && trackedRect.Height > 0) ? trackedRect : windowRect;
  const float dw = static_cast<float>(d.Width);
  const float dh = static_cast<float>(d.Height);
  offset = Vector2d(static_cast<float>(w.X - d.X) / dw, static_cast<float>(w.Y - d.Y) / dh);
  // The centre's distance from the display's centre, in half display sizes, with y pointing up. A
  // 960x540 window at the top left of a 1920x1080 display gives (960 - 1920) / 1920 = -0.5 and
  // (1080 - 540) / 1080 = 0.5.
  center = Vector2d(static_cast<float>(w.Width + 2 * (w.X - d.X) - d.Width) / dw,
                    static_cast<float>(d.Height + 2 * (d.Y - w.Y) - w.Height) / dh);
  scale = Vector2d(static_cast<float>(w.Width) / dw, static_cast<float>(w.Height) / dh);
  inverseScale = Vector2d(dw / static_cast<float>(w.Width), dh / static_cast<float>(w.Height));
  resolutionF = Vector2d(static_cast<float>(resolution.Width), static_cast<float>(resolution.Height));
  // Uses scale and resolutionF, so both must be computed before it.
  windowSizePixels = resolutionF * scale;
  // Mode pixels per unit of the display rectangle: a 3840-wide mode on a 1920-wide rectangle gives
  // 2.
  pixelRatio = Vector2d(static_cast<float>(resolution.Width) / dw, static_cast<float>(resolution.Height) / dh);
}

void TrackedTarget::ResetDerived() {
  offset = Vector2d(0.0f, 0.0f);
  center = Vector2d(0.0f, 0.0f);
  inverseScale = Vector2d(1.0f, 1.0f);
  resolutionF = Vector2d(-1.0f, -1.0f);
  windowSizePixels = Vector2d(-1.0f, -1.0f);
  pixelRatio = Vector2d(1.0f, 1.0f);
  // scale keeps its last value
}

}  // namespace OvrenKavisto
