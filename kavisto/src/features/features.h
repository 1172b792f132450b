// Extended view and object selection as the API object owns them.
// Minimal stand-in until the features are built: answers with defaults.
#ifndef KAVISTO_FEATURES_FEATURES_H
#define KAVISTO_FEATURES_FEATURES_H

#include "kavisto/interfaces.h"

namespace OvrenKavisto {

class TrackedTarget;

class ExtendedViewFeature : public IInternalExtendedView {
 public:
  Transformation GetTransformation() override { return Transformation(); }
  bool UpdateSettings(const ExtendedViewSettings& settings) override;
  void ResetDefaultHeadPose() override {}
  void Pause(bool, float) override {}
  void UnPause(float) override {}
  bool IsPaused() override { return false; }
  void GetSettings(ExtendedViewSettings& out) override { out = settings; }
  bool IsHeadPoseFilterEnabled() override { return false; }
  void SetHeadPoseFilterEnabled(bool) override {}
  float GetHeadRotationFilterStrength() override { return 0.0f; }
  void SetHeadRotationFilterStrength(float) override {}
  float GetHeadPositionFilterStrength() override { return 0.0f; }
  void SetHeadPositionFilterStrength(float) override {}
  const ExtendedViewSettingsMetadata* GetSettingsMetadata() override { return nullptr; }
  virtual ~ExtendedViewFeature() = default;

 private:
  ExtendedViewSettings settings;
};

class ObjectSelection : public IObjectSelection {
 public:
  bool Initialize() override { return false; }
  bool IsInitialized() override { return false; }
  void GetObjectsThatTheUserLooksAt(ObjectSelectionInput, ScoredObject*) override {}
  virtual ~ObjectSelection() = default;
  void BindTimer(ITimer* frameTimer) { timer = frameTimer; }

 private:
  ITimer* timer = nullptr;
};

class Features : public IInternalFeatures {
 public:
  IExtendedView* GetExtendedView() override { return &extendedView; }
  IObjectSelection* GetObjectSelection() override { return &objectSelection; }

  void Initialize(IStreamsProvider* streams, ITimer* timer, TrackedTarget* target);
  bool IsInitialized() const { return initialized; }
  void Update(float dt);

 private:
  ITimer* timer = nullptr;
  IStreamsProvider* streamsProvider = nullptr;
  ExtendedViewFeature extendedView;
  ObjectSelection objectSelection;
  bool initialized = false;
};

}  // namespace OvrenKavisto

#endif  // KAVISTO_FEATURES_FEATURES_H
