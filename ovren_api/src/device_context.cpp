/*
 * Points this context's scratch and message reads at the partner's own buffers, or back at its
 * own; link sets up one direction, so the partner needs its own call.
 */
#include "device_context.h"

namespace OvrenAPI {

void OvrenDeviceContext::link(IOvrenDevice* owner, OvrenDeviceContext& partner) {
  owner_ = owner;
  scratch_.setReadSource(partner.scratch_.own());
  messaging_.setReadSource(partner.messaging_.own());
}

void OvrenDeviceContext::unlink(bool keepStreams) {
  owner_ = nullptr;
  if (!keepStreams) {
    presence.clear();
    head.clear();
    gazeOS.clear();
    gaze.clear();
    unfilteredGaze.clear();
    foveation.clear();
    eyeInfo.clear();
    hmd.clear();
  }
  scratch_.setReadSource(nullptr);
  messaging_.setReadSource(nullptr);
}

}  // namespace OvrenAPI
