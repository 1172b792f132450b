#include "features/features.h"

namespace OvrenKavisto {

bool ExtendedViewFeature::UpdateSettings(const ExtendedViewSettings& newSettings) {
  settings = newSettings;
  return true;
}

void Features::Initialize(IStreamsProvider* streams, ITimer* frameTimer, TrackedTarget*) {
  streamsProvider = streams;
  timer = frameTimer;
  objectSelection.BindTimer(frameTimer);
  initialized = true;
}

void Features::Update(float) {}

}  // namespace OvrenKavisto
