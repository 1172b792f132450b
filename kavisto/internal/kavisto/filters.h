// Gaze filters a game can read once per frame: aim-at-gaze (the running mean
// of the current fixation), responsive (damps small movements) and bilateral
// (edge-preserving mean over recent unfiltered samples).
#pragma once

#include <cstdint>

#include "kavisto/interfaces.h"
#include "kavisto/types.h"

namespace OvrenKavisto {

class TrackedTarget;

class Filters : public IInternalFilters {
 public:
  // Sets the size of unfilteredRing, which is stored inside the object; ringIndex must stay within
  // 0 to 499.
  static constexpr int RingSize = 500;
  static constexpr uint32_t FixationLength = 64;

  Filters();
  Filters(const Filters&) = delete;
  Filters& operator=(const Filters&) = delete;

  const ResponsiveFilterSettings& GetResponsiveFilterSettings() override;
  void SetResponsiveFilterSettings(const ResponsiveFilterSettings& settings) override;
  const AimAtGazeFilterSettings& GetAimAtGazeFilterSettings() override;
  // Takes its argument by value, unlike the other two setters; the signature has to match
  // IInternalFilters or the override will not compile.
  void SetAimAtGazeFilterSettings(AimAtGazeFilterSettings settings) override;
  void GetResponsiveFilterGazePoint(GazePoint* out) override;
  void GetAimAtGazeFilterGazePoint(GazePoint* out, float* confidence) override;
  const BilateralFilterSettings& GetBilateralFilterSettings() override;
  void SetBilateralFilterSettings(const BilateralFilterSettings& settings) override;
  void GetBilateralFilterGazePoint(GazePoint* out) override;

  void Initialize(IInternalStreamsProvider* streams, ITimer* timer, TrackedTarget* target);
  bool IsInitialized() const { return initialized; }
  // Takes no frame time. The API object calls it last in its frame, after the timer, target and
  // streams have been updated, so it works on the current frame's data.
  void Update();

 private:
  float Aspect() const;
  void AimAtGazeStep(const GazePoint& p, float aspect);
  void ResponsiveStep(const GazePoint& p, float aspect);
  // Unlike the other two steps it receives no sample or aspect, so its input has to come from
  // members such as unfilteredRing.
  void BilateralStep();

  // The three pointers are not owned; the API object declares their targets before its filters, so
  // they are destroyed later.
  ITimer* timer;
  TrackedTarget* trackedTarget;
  IInternalStreamsProvider* streamsProvider;
  bool initialized;
  AimAtGazeFilterSettings aimAtGazeSettings;
  ResponsiveFilterSettings responsiveSettings;
  float responsiveFactor;
  BilateralFilterSettings bilateralSettings;
  GazePoint unfilteredRing[RingSize];
  int32_t ringIndex;
  GazePoint responsiveOutput;
  GazePoint aimAtGazeOutput;
  uint32_t aimAtGazeCount;
  float aimAtGazeConfidence;
  GazePoint bilateralOutput;
};

}  // namespace OvrenKavisto
