/*
 * Computes the distance between two vectors through the library's public headers.
 */
#include <kavisto/kavisto.h>
#include <kavisto/math.h>

float Reach(const OvrenKavisto::Vector3d& a, const OvrenKavisto::Vector3d& b) {
  return OvrenKavisto::Math::Distance(a, b);
}
