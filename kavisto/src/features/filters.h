// Gaze filters as the API object owns them.
// Minimal stand-in until the filters are built: outputs stay at their defaults.
#ifndef KAVISTO_FEATURES_FILTERS_H
#define KAVISTO_FEATURES_FILTERS_H

#include "kavisto/interfaces.h"

namespace OvrenKavisto {

class TrackedTarget;

class Filters : public IInternalFilters {
 public:
  const ResponsiveFilterSettings& GetResponsiveFilterSettings() override { return responsiveSettings; }
  void SetResponsiveFilterSettings(const ResponsiveFilterSettings& s) override { responsiveSettings = s; }
  const AimAtGazeFilterSettings& GetAimAtGazeFilterSettings() override { return aimAtGazeSettings; }
  void SetAimAtGazeFilterSettings(AimAtGazeFilterSettings s) override { aimAtGazeSettings = s; }
  void GetResponsiveFilterGazePoint(GazePoint* out) override;
  void GetAimAtGazeFilterGazePoint(GazePoint* out, float* confidence) override;
  const BilateralFilterSettings& GetBilateralFilterSettings() override { return bilateralSettings; }
  void SetBilateralFilterSettings(const BilateralFilterSettings& s) override { bilateralSettings = s; }
  void GetBilateralFilterGazePoint(GazePoint* out) override;

  void Initialize(IInternalStreamsProvider* streams, ITimer* timer, TrackedTarget* target);
  bool IsInitialized() const { return initialized; }
  void Update();

 private:
  ITimer* timer = nullptr;
  TrackedTarget* trackedTarget = nullptr;
  IInternalStreamsProvider* streamsProvider = nullptr;
  bool initialized = false;
  AimAtGazeFilterSettings aimAtGazeSettings;
  ResponsiveFilterSettings responsiveSettings;
  BilateralFilterSettings bilateralSettings;
  GazePoint responsiveOutput;
  GazePoint aimAtGazeOutput;
  float aimAtGazeConfidence = 0.0f;
  GazePoint bilateralOutput;
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_FEATURES_FILTERS_H
