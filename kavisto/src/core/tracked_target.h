// Geometry of what the game tracks (its window or a screen rectangle)
// relative to the display it is on, refreshed every frame.
#ifndef KAVISTO_CORE_TRACKED_TARGET_H
#define KAVISTO_CORE_TRACKED_TARGET_H

#include "kavisto/interfaces.h"

namespace OvrenKavisto {

class TrackedTarget {
 public:
  TrackedTarget() { Reset(nullptr); }

  void Reset(WindowHandle newWindow);
  bool SetOsApi(IOperatingSystemAPI* api);
  void SetWindow(WindowHandle newWindow) { window = newWindow; }
  void SetRectangle(const Rectangle& rectangle);
  // Refreshes from the operating-system API; false (and reset derived values)
  // when the display or window cannot be read.
  bool Update();
  Rectangle GetWindowRect() const;

  const Vector2d& GetOffset() const { return offset; }
  const Vector2d& GetCenter() const { return center; }
  const Vector2d& GetScale() const { return scale; }
  const Vector2d& GetInverseScale() const { return inverseScale; }
  const Vector2d& GetResolutionF() const { return resolutionF; }
  const Vector2d& GetWindowSizePixels() const { return windowSizePixels; }
  const Vector2d& GetPixelRatio() const { return pixelRatio; }
  const Dimensions& GetResolution() const { return resolution; }
  const ScreenRect& GetDisplayRect() const { return displayRect; }
  WindowHandle GetWindow() const { return window; }

 private:
  bool Refresh();
  void Derive();
  void ResetDerived();

  WindowHandle window = nullptr;
  Dimensions resolution;
  ScreenRect displayRect;
  ScreenRect windowRect;
  ScreenRect trackedRect;
  Vector2d offset;
  Vector2d center;
  Vector2d scale;
  Vector2d inverseScale;
  Vector2d resolutionF;
  Vector2d windowSizePixels;
  Vector2d pixelRatio;
  IOperatingSystemAPI* osApi = nullptr;
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_CORE_TRACKED_TARGET_H
