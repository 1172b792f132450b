/*
 * Runs three separate filters over the gaze streams and keeps the latest output of each for the
 * getters. Update feeds every new gaze point, in order, to the aim-at-gaze and responsive filters
 * that are enabled. Unfiltered points go into a ring, from which the bilateral filter computes its
 * output anew on each Update. The getters only copy stored results, so they change nothing until
 * the next Update.
 */
#include "kavisto/filters.h"

#include <cmath>

#include "kavisto/math.h"
#include "core/tracked_target.h"

namespace OvrenKavisto {

using namespace Math;

Filters::Filters()
    : timer(nullptr),
      trackedTarget(nullptr),
      streamsProvider(nullptr),
      initialized(false),
      aimAtGazeSettings(),
      responsiveSettings(),
      responsiveFactor(1.0f),
      bilateralSettings(),
      unfilteredRing(),
      ringIndex(0),
      responsiveOutput(),
      aimAtGazeOutput(),
      aimAtGazeCount(0),
      aimAtGazeConfidence(0.0f),
      bilateralOutput() {}

const ResponsiveFilterSettings& Filters::GetResponsiveFilterSettings() { return responsiveSettings; }

void Filters::SetResponsiveFilterSettings(const ResponsiveFilterSettings& s) {
  responsiveSettings = s;
  // Computed once here instead of for each point; a responsiveness of 0.5 gives about 0.18.
  responsiveFactor = Clamp(std::pow(s.Responsiveness, 2.5f), 0.0f, 1.0f);
}

const AimAtGazeFilterSettings& Filters::GetAimAtGazeFilterSettings() { return aimAtGazeSettings; }

void Filters::SetAimAtGazeFilterSettings(AimAtGazeFilterSettings s) { aimAtGazeSettings = s; }

void Filters::GetResponsiveFilterGazePoint(GazePoint* out) {
  if (out) *out = responsiveOutput;
}

void Filters::GetAimAtGazeFilterGazePoint(GazePoint* out, float* confidence) {
  if (out) *out = aimAtGazeOutput;
  if (confidence) *confidence = aimAtGazeConfidence;
}

const BilateralFilterSettings& Filters::GetBilateralFilterSettings() { return bilateralSettings; }

void Filters::SetBilateralFilterSettings(const BilateralFilterSettings& s) { bilateralSettings = s; }

void Filters::GetBilateralFilterGazePoint(GazePoint* out) {
  if (out) *out = bilateralOutput;
}

void Filters::Initialize(IInternalStreamsProvider* streams, ITimer* frameTimer, TrackedTarget* target) {
  streamsProvider = streams;
  timer = frameTimer;
  trackedTarget = target;
  initialized = true;
}

float Filters::Aspect() const {
  if (!trackedTarget) return 1.0f;
  const Vector2d size = trackedTarget->GetWindowSizePixels();
  // Falls back to 1 for a missing target or a window without height, which avoids a division by
  // zero.
  return size.Y > kTinyLength ? size.X / size.Y : 1.0f;
}

void Filters::Update() {
  if (!initialized || !streamsProvider) return;
  const float aspect = Aspect();
  const GazePoint* gaze = nullptr;
  const uint32_t gazeCount = streamsProvider->GetGazePoints(&gaze);
  for (uint32_t i = 0; gaze && i < gazeCount; ++i) {
    if (aimAtGazeSettings.Enabled) AimAtGazeStep(gaze[i], aspect);
    if (responsiveSettings.Enabled) ResponsiveStep(gaze[i], aspect);
  }
  const GazePoint* unfiltered = nullptr;
  const uint32_t unfilteredCount = streamsProvider->GetUnfilteredGazePoints(&unfiltered);
  for (uint32_t i = 0; unfiltered && i < unfilteredCount; ++i) {
    // Advancing before the write leaves ringIndex on the newest entry, where BilateralStep starts.
    // Once the ring is full, the oldest entry is overwritten.
    ringIndex = (ringIndex + 1) % RingSize;
    unfilteredRing[ringIndex] = unfiltered[i];
  }
  BilateralStep();
}

void Filters::AimAtGazeStep(const GazePoint& p, float aspect) {
  // The radius test sees horizontal distances in the target's aspect.
  float dx = (p.X - aimAtGazeOutput.X) * aspect;
  float dy = p.Y - aimAtGazeOutput.Y;
  const float radius = aimAtGazeSettings.Radius;
  // A point outside the radius ends the current fixation, and the next lines start a new one at
  // that point with no offset left to add.
  if (dx * dx + dy * dy > radius * radius) aimAtGazeCount = 0;
  if (aimAtGazeCount == 0) {
    aimAtGazeOutput = p;
    dx = 0.0f;
    dy = 0.0f;
  }
  // The count stops at FixationLength, so later points keep a minimum influence instead of fading
  // toward none. It also limits the confidence to 1, which starts over at 1 / FixationLength with
  // each new fixation.
  aimAtGazeCount = aimAtGazeCount < FixationLength ? aimAtGazeCount + 1 : FixationLength;
  aimAtGazeOutput.X += dx / static_cast<float>(aimAtGazeCount);
  aimAtGazeOutput.Y += dy / static_cast<float>(aimAtGazeCount);
  aimAtGazeConfidence = static_cast<float>(aimAtGazeCount) / static_cast<float>(FixationLength);
}

void Filters::ResponsiveStep(const GazePoint& p, float aspect) {
  // Without a timer the factor is 0, so the output position stays put and only its time stamp
  // advances.
  const float f = Clamp((timer ? timer->GetDeltaTime() : 0.0f) * 60.0f, 0.0f, 1.0f);
  Vector2d d(p.X - responsiveOutput.X, p.Y - responsiveOutput.Y);
  const float dampingRadius = responsiveSettings.DampingRadius;
  // Damps jitter near the current output: at half the damping radius the step shrinks to 0.5^5,
  // about 3 percent, and from the full radius on it is left as it is.
  if (dampingRadius > kTinyLength) d *= std::pow(std::min(d.Length(), dampingRadius) / dampingRadius, 5.0f);
  d.X *= (1.0f / aspect) * responsiveFactor * f;
  d.Y *= responsiveFactor * f;
  responsiveOutput.X += d.X;
  responsiveOutput.Y += d.Y;
  responsiveOutput.TimeStampMicroSeconds = p.TimeStampMicroSeconds;
}

void Filters::BilateralStep() {
  const BilateralFilterSettings& s = bilateralSettings;
  const GazePoint& newest = unfilteredRing[ringIndex];
  // An empty distance or age range has no slope to weight by, so the newest point passes through
  // unfiltered. The negated form also catches NaN.
  if (!(s.DistanceMax - s.DistanceMin > 0.0f) || !(s.AgeMax - s.AgeMin > 0.0f)) {
    bilateralOutput = newest;
    return;
  }
  GazePoint c;
  streamsProvider->ConvertGazePoint(newest, c, UnitType::SignedNormalized, UnitType::Millimeters);
  Vector2d sum(c.X, c.Y);
  // The newest point counts fully, so the divisor below can't be 0. With it at 10 mm and one older
  // point at 14 mm of weight 0.25, the mean is 13.5 / 1.25 = 10.8 mm.
  float weight = 1.0f;
  // Walks from the newest entry back in time, so the break below can drop all remaining entries at
  // once. Adding RingSize keeps the index from going negative at the wrap.
  for (int i = (ringIndex + RingSize - 1) % RingSize; i != ringIndex; i = (i + RingSize - 1) % RingSize) {
    const GazePoint& e = unfilteredRing[i];
    // Single precision, as the cut-off only saves work: entries beyond it get
    // weight 0 from their exact age anyway.
    if (static_cast<float>(newest.TimeStampMicroSeconds) - s.AgeMax > static_cast<float>(e.TimeStampMicroSeconds))
      break;
    GazePoint ce;
    streamsProvider->ConvertGazePoint(e, ce, UnitType::SignedNormalized, UnitType::Millimeters);
    const float age = static_cast<float>(newest.TimeStampMicroSeconds - e.TimeStampMicroSeconds);
    const float distance = Vector2d(c.X - ce.X, c.Y - ce.Y).Length();
    // The two factors are multiplied, so an entry that is too old or too far away drops out
    // however well it does on the other measure. Ages are in microseconds and distances in
    // millimetres, and the limits in the settings have to match.
    const float w = (1.0f - SmootherStep(Ramp(age, s.AgeMin, s.AgeMax))) *
                    (1.0f - SmootherStep(Ramp(distance, s.DistanceMin, s.DistanceMax)));
    sum += Vector2d(ce.X, ce.Y) * w;
    weight += w;
  }
  GazePoint mean;
  mean.TimeStampMicroSeconds = c.TimeStampMicroSeconds;
  mean.X = sum.X / weight;
  mean.Y = sum.Y / weight;
  streamsProvider->ConvertGazePoint(mean, bilateralOutput, UnitType::Millimeters, UnitType::SignedNormalized);
}

}  // namespace OvrenKavisto
