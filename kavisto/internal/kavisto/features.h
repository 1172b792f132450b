// Extended view and object selection as the API object owns them.
#pragma once

#include "kavisto/extended_view.h"
#include "kavisto/interfaces.h"
#include "kavisto/object_selection.h"

namespace OvrenKavisto {

class TrackedTarget;

class Features : public IInternalFeatures {
 public:
  Features();
  Features(const Features&) = delete;
  Features& operator=(const Features&) = delete;

  // Returns the address of a member: non-null even before Initialize, valid as long as this object
  // lives, and not the caller's to delete.
  IExtendedView* GetExtendedView() override { return &extendedView; }
  IObjectSelection* GetObjectSelection() override { return &objectSelection; }

  // The API object passes its own members here, declared ahead of its features and therefore
  // destroyed after them.
  void Initialize(IStreamsProvider* streams, ITimer* timer, TrackedTarget* target);
  bool IsInitialized() const { return initialized; }
  void Update(float dt);

 private:
  ITimer* timer;
  IStreamsProvider* streamsProvider;
  ExtendedViewFeature extendedView;
  ObjectSelection objectSelection;
  bool initialized;
};

}  // namespace OvrenKavisto
