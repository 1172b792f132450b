// The device client's allocation loop, for each road a device can take.
#ifndef RIVENTA_CLIENT_TESTS_DEVICE_ALLOCATION_LOOP_H
#define RIVENTA_CLIENT_TESTS_DEVICE_ALLOCATION_LOOP_H

#include <gtest/gtest.h>

#include "ovren/ovren.h"
#include "ovren/ovren_streams.h"
#include "testsupport/failing_allocator.h"

namespace device_allocation {

inline void ignore_gaze(const ovren_gaze_point_t*, void*) {}

// Makes an api on the failing allocator, a device at url, a gaze-point
// subscription, and destroys both, failing each allocation in turn. A failed
// step must be a clean error: the api's ALLOCATION_FAILED, the device's
// ALLOCATION_FAILED or (when the road may lose its connection to a failure
// below) CONNECTION_FAILED, and nothing made.
inline void fail_each_allocation(const char* url, bool connection_may_fail) {
  testsupport::FailingAllocator heap;
  const ovren_custom_alloc_t allocator = heap.record<ovren_custom_alloc_t>();
  testsupport::fail_each_allocation(heap, [&] {
    ovren_api_t* api = nullptr;
    const ovren_error_t created = ovren_api_create(&api, &allocator, nullptr);
    if (created != OVREN_ERROR_NO_ERROR) {
      EXPECT_EQ(created, OVREN_ERROR_ALLOCATION_FAILED) << ovren_error_string(created);
      EXPECT_EQ(api, nullptr);
      return;
    }
    ovren_device_t* device = nullptr;
    const ovren_error_t connected = ovren_device_create(api, url, OVREN_FIELD_OF_USE_INTERACTIVE, &device);
    if (connected != OVREN_ERROR_NO_ERROR) {
      EXPECT_TRUE(connected == OVREN_ERROR_ALLOCATION_FAILED ||
                  (connection_may_fail && connected == OVREN_ERROR_CONNECTION_FAILED))
          << ovren_error_string(connected);
      EXPECT_GT(heap.failures(), 0);
      EXPECT_EQ(device, nullptr);
    } else {
      const ovren_error_t subscribed = ovren_gaze_point_subscribe(device, ignore_gaze, nullptr);
      EXPECT_TRUE(subscribed == OVREN_ERROR_NO_ERROR || heap.failures() > 0) << ovren_error_string(subscribed);
      EXPECT_EQ(ovren_device_destroy(device), OVREN_ERROR_NO_ERROR);
    }
    EXPECT_EQ(ovren_api_destroy(api), OVREN_ERROR_NO_ERROR);
  });
}

}  // namespace device_allocation

#endif
