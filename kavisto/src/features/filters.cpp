#include "features/filters.h"

namespace OvrenKavisto {

void Filters::GetResponsiveFilterGazePoint(GazePoint* out) {
  if (out) *out = responsiveOutput;
}

void Filters::GetAimAtGazeFilterGazePoint(GazePoint* out, float* confidence) {
  if (out) *out = aimAtGazeOutput;
  if (confidence) *confidence = aimAtGazeConfidence;
}

void Filters::GetBilateralFilterGazePoint(GazePoint* out) {
  if (out) *out = bilateralOutput;
}

void Filters::Initialize(IInternalStreamsProvider* streams, ITimer* frameTimer,
                         TrackedTarget* target) {
  streamsProvider = streams;
  timer = frameTimer;
  trackedTarget = target;
  initialized = true;
}

void Filters::Update() {}

}  // namespace OvrenKavisto
