// The wait objects lent to the device thread while other threads run
// tracker operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platmod_fixture.h"

using namespace platmod_test;

namespace {

// Starts the tracker simulator without the services, which is why the services wait object is
// expected to be null below.
class WaitObjects : public PlatmodTest {
 protected:
  void SetUp() override {
    start_sim();
    ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, create_and_start());
  }
};

// Getting the wait objects lends the tracker lock to the caller until the release. A second get in
// between fails with INTERNAL, and after the release the loan can be made again.
TEST_F(WaitObjects, TheTrackerLockIsLentAndTakenBack) {
  platmod_wait_objects_t objects;
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_get_wait_objects(module_, &objects));
  EXPECT_EQ(1u, objects.lock_lent);
  EXPECT_NE(nullptr, objects.tracker_transport);
  EXPECT_NE(nullptr, objects.operation_waiting);
  EXPECT_EQ(nullptr, objects.services);
  platmod_wait_objects_t again;
  EXPECT_EQ(PLATMOD_ERROR_INTERNAL, platmod_get_wait_objects(module_, &again));
  platmod_release_wait_objects(module_);
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_get_wait_objects(module_, &again));
  EXPECT_EQ(1u, again.lock_lent);
  platmod_release_wait_objects(module_);
}

// Plays the device thread while two threads each need the lent tracker lock. Both must finish
// soon, including the one that queued behind the other.
TEST_F(WaitObjects, TwoOperationsQueuedBehindTheLentLockAreBothServedPromptly) {
  platmod_wait_objects_t objects;
  ASSERT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_get_wait_objects(module_, &objects));
  ASSERT_EQ(1u, objects.lock_lent);
  std::atomic<int> done{0};
  auto operation = [&] {
    char name[PLATMOD_DEVICE_NAME_SIZE];
    EXPECT_EQ(PLATMOD_ERROR_NO_ERROR, platmod_property_device_name_get(module_, 0, name));
    ++done;
  };
  const auto start = std::chrono::steady_clock::now();
  std::thread first(operation), second(operation);
  bool lent = true;
  // The device thread's side: give the lock back when an operation wants
  // it, borrow it again when the tracker is free.
  while (done.load() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    if (!lent) {
      if (platmod_get_wait_objects(module_, &objects) != PLATMOD_ERROR_NO_ERROR) continue;
      lent = true;
      // The call succeeded but an operation still holds the tracker. The objects are released all
      // the same, and the loop waits for that operation before trying again.
      if (objects.lock_lent == 0) {
        platmod_release_wait_objects(module_);
        lent = false;
        uint32_t index = 0;
        transport_wait(&objects.operation_done, 1, 20000, &index);
        continue;
      }
    }
    transport_wait_object_t* list[2] = {objects.operation_waiting, objects.tracker_transport};
    uint32_t index = 0;
    // On a timeout the loan is kept and the wait repeated, so lent stays true.
    if (transport_wait(list, 2, 20000, &index) != TRANSPORT_ERROR_NO_ERROR) continue;
    platmod_release_wait_objects(module_);
    lent = false;
    // Index 0 is operation_waiting. Borrowing again at once could take the lock before the waiting
    // operation gets it, so its end is awaited first.
    if (index == 0) transport_wait(&objects.operation_done, 1, 20000, &index);
  }
  first.join();
  second.join();
  if (lent) platmod_release_wait_objects(module_);
  EXPECT_EQ(2, done.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
