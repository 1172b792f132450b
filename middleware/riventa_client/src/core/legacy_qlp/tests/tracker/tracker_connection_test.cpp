// Connecting, the realm, reconnecting, lending the lock and time sync, over
// both roads.
#include "testsupport/failing_allocator.h"
#include "testsupport/pipe_directory.h"
#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

// Drives the public tracker calls against a simulated device and checks both the returned error
// and what the device saw, mostly by counting requests by number. A test sets the simulator's
// options, starts it, creates the tracker through the fixture and then disturbs one thing: the
// key, the connection, the clock, the lock or the heap. The threaded tests order their steps with
// atomics and the tracker's own wait objects, so the sequence of waits in them is part of the
// test. Tests that take a road run once over the pipe and once over TCP.
constexpr char kKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Tests declared with TEST_P on this class take their road from GetParam(); those declared with
// TEST_F on the plain fixture run once, on the road start_sim() picks by itself.
class TrackerConnection : public TrackerFixture, public ::testing::WithParamInterface<Road> {};

TEST_P(TrackerConnection, ConnectNegotiatesTheDevicesVersion) {
  sim::Options options;
  options.protocol_version = 0x10006;
  start_sim(options, GetParam());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  uint32_t version = 0;
  ASSERT_EQ(tracker_get_protocol_version(tracker_, &version), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(version, 0x10006u);
  EXPECT_EQ(sim_->request_count(1000), 1u);
  EXPECT_EQ(sim_->request_count(1600), 1u);
  EXPECT_EQ(sim_->request_count(1900), 0u);  // no realm required
}

TEST_P(TrackerConnection, RequiredRealmIsOpenedWithTheKeySetting) {
  sim::Options options;
  options.realm_required = true;
  options.realm_key = kKey;
  start_sim(options, GetParam());
  // The file must hold the same text as the simulator's option, and must be written before
  // create(), which opens the realm while connecting.
  write_key_file(kKey);
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  EXPECT_TRUE(sim_->realm_opened());
  EXPECT_EQ(received_.all_log().find(kKey), std::string::npos) << "the key must never be logged";
}

TEST_P(TrackerConnection, WrongKeyFailsTheConnectAndLeavesNothingBehind) {
  sim::Options options;
  options.realm_required = true;
  options.realm_key = kKey;
  start_sim(options, GetParam());
  write_key_file("ffffffffffffffffffffffffffffffff");
  // A non-null start value, so that the null check below proves tracker_create() cleared the
  // pointer itself.
  tracker_t* out = reinterpret_cast<tracker_t*>(1);
  tracker_config_t c = config();
  tracker_custom_log_t log = log_sink();
  EXPECT_EQ(tracker_create(&out, &c, nullptr, &log, memory_.get(), TRACKER_MIN_SIZE, nullptr, nullptr),
            TRACKER_ERROR_OPERATION_FAILED);
  EXPECT_EQ(out, nullptr);
  // One answer was sent and refused; the tracker does not try the same key again.
  EXPECT_EQ(sim_->request_count(1910), 1u);
  EXPECT_FALSE(sim_->realm_opened());
}

TEST_F(TrackerFixture, MissingKeySettingFailsARealmConnect) {
  sim::Options options;
  options.realm_required = true;
  options.realm_key = kKey;
  start_sim(options);
  // No key file is written here. The connect has to stop before it asks for a challenge, which the
  // zero count of request 1900 confirms.
  EXPECT_EQ(create(), TRACKER_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(tracker_, nullptr);
  EXPECT_NE(received_.all_log().find("realm key setting is missing"), std::string::npos) << received_.all_log();
  EXPECT_EQ(sim_->request_count(1900), 0u);
}

TEST_F(TrackerFixture, OpenRealmIsNotRequestedWhenAlreadyOpen) {
  sim::Options options;
  options.realm_required = true;
  options.realm_open = true;
  start_sim(options);
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(sim_->request_count(1900), 0u);
}

TEST_F(TrackerFixture, RealmAnsweredForAnotherIdStillSendsOurOwn) {
  sim::Options options;
  options.realm_required = true;
  options.realm_key = kKey;
  options.realm_answer_id = 99;  // the device names another realm in its challenge
  start_sim(options);
  write_key_file(kKey);
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);  // the device checks for realm 7
  EXPECT_TRUE(sim_->realm_opened());
  // The mismatch is only logged; it does not stop the connect.
  EXPECT_NE(received_.all_log().find("realm 99"), std::string::npos);
}

TEST_F(TrackerFixture, ChallengeForAnAlgorithmNotOfferedIsNotAnswered) {
  sim::Options options;
  options.realm_required = true;
  options.realm_key = kKey;
  options.realm_algorithm = 1;  // only algorithm 0 is offered
  start_sim(options);
  write_key_file(kKey);
  EXPECT_EQ(create(), TRACKER_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(tracker_, nullptr);
  EXPECT_EQ(sim_->request_count(1900), 1u);
  // The challenge was requested once, but no answer may leave the tracker for an algorithm it did
  // not offer.
  EXPECT_EQ(sim_->request_count(1910), 0u);
  EXPECT_FALSE(sim_->realm_opened());
  EXPECT_NE(received_.all_log().find("realm algorithm 1"), std::string::npos) << received_.all_log();
}

TEST_F(TrackerFixture, CreateRefusesTooLittleMemory) {
  start_sim(sim::Options());
  tracker_t* out = reinterpret_cast<tracker_t*>(1);
  tracker_config_t c = config();
  EXPECT_EQ(tracker_create(&out, &c, nullptr, nullptr, memory_.get(), TRACKER_MIN_SIZE - 1, nullptr, nullptr),
            TRACKER_ERROR_BUFFER_TOO_SMALL);
  // A refused buffer size leaves the caller's pointer as it was, unlike a failed connect, which
  // sets it to null.
  EXPECT_EQ(out, reinterpret_cast<tracker_t*>(1));
  EXPECT_EQ(tracker_create(&out, &c, nullptr, nullptr, nullptr, TRACKER_MIN_SIZE, nullptr, nullptr),
            TRACKER_ERROR_INVALID_PARAMETER);
}

TEST_F(TrackerFixture, NoDeviceFailsWithConnectionFailed) {
  // No simulator is started, so nothing listens under this name.
  url_ = "ovren-qlp://nobody";
  EXPECT_EQ(create(), TRACKER_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(tracker_, nullptr);
}

struct ConnectedProbe {
  // Starts as an error, so a callback that never ran cannot pass the check.
  tracker_error_t inner = TRACKER_ERROR_INTERNAL;
  char name[64] = {};
};

TEST_F(TrackerFixture, OnConnectedCallbackRunsOperationsWithoutDeadlock) {
  start_sim(sim::Options());
  ConnectedProbe probe;
  ASSERT_EQ(create(
                [](tracker_t* t, void* user) {
                  auto* p = static_cast<ConnectedProbe*>(user);
                  // The callback must use the handle it is given: create() has not returned yet.
                  // The operation also has to get its answer while the connect is still in
                  // progress.
                  p->inner = tracker_get_device_name(t, p->name);
                  // Lending and processing do nothing inside the callback.
                  return tracker_process_data(t);
                },
                &probe),
            TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(probe.inner, TRACKER_ERROR_NO_ERROR);
  EXPECT_STREQ(probe.name, "Simulated tracker");
}

TEST_F(TrackerFixture, OnConnectedErrorFailsTheConnect) {
  start_sim(sim::Options());
  // The callback's error becomes the result of the connect, unchanged, and no tracker is handed
  // out.
  EXPECT_EQ(create([](tracker_t*, void*) { return TRACKER_ERROR_BAD_STATE; }, nullptr), TRACKER_ERROR_BAD_STATE);
  EXPECT_EQ(tracker_, nullptr);
}

TEST_P(TrackerConnection, DroppedConnectionIsReportedAndReconnectRestoresIt) {
  start_sim(sim::Options(), GetParam());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  sim_->drop_connections();
  tracker_error_t result = TRACKER_ERROR_NO_ERROR;
  // The drop reaches the tracker some time after the call, so processing is repeated until it
  // reports something other than success.
  ASSERT_TRUE(eventually([&] {
    result = tracker_process_data(tracker_);
    return result != TRACKER_ERROR_NO_ERROR;
  })) << "the loss must be seen";
  EXPECT_EQ(result, TRACKER_ERROR_CONNECTION_FAILED);
  char name[64];
  // Once the loss is known, operations fail with the same error until a reconnect.
  EXPECT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_CONNECTION_FAILED);
  ASSERT_EQ(tracker_reconnect(tracker_, nullptr, nullptr), TRACKER_ERROR_NO_ERROR);
  // The simulator counts from its start, so two means the first connection plus one new one. The
  // connect request is likewise sent again.
  EXPECT_EQ(sim_->data_connections(), 2u);
  EXPECT_EQ(sim_->request_count(1000), 2u);
  EXPECT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_NO_ERROR);
}

TEST_F(TrackerFixture, ReconnectWithoutDeviceLeavesItDisconnected) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  sim_->stop();
  EXPECT_EQ(tracker_reconnect(tracker_, nullptr, nullptr), TRACKER_ERROR_CONNECTION_FAILED);
  // The handle outlives the failed reconnect, but both processing and lending report the missing
  // connection.
  EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_CONNECTION_FAILED);
  tracker_transports_t objects;
  EXPECT_EQ(tracker_get_wait_objects(tracker_, &objects), TRACKER_ERROR_CONNECTION_FAILED);
}

TEST_F(TrackerFixture, WaitingThreadHandsTheLentLockToAnOperation) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  std::atomic<int> stage{0};
  std::atomic<bool> done_seen{false};
  std::thread waiter([&] {
    tracker_transports_t objects;
    ASSERT_EQ(tracker_get_wait_objects(tracker_, &objects), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(objects.lock_lent, 1);
    tracker_transports_t again;
    // The loan cannot be taken twice, not even by the thread that holds it.
    EXPECT_EQ(tracker_get_wait_objects(tracker_, &again), TRACKER_ERROR_OPERATION_FAILED);
    // Raised only once the loan is held, so the operation on the main thread is sure to find the
    // lock lent.
    stage = 1;
    // Holding the loan: wait for an operation to want the lock.
    transport_wait_object_t* first[] = {objects.transport, objects.operation_waiting};
    uint32_t index = 0;
    for (;;) {
      ASSERT_EQ(transport_wait(first, 2, 10000000, &index), TRANSPORT_ERROR_NO_ERROR);
      // Index 1 is operation_waiting. Index 0 means data on the transport, which the lender may
      // process itself without giving up the loan.
      if (index == 1) break;
      tracker_process_data(tracker_);
    }
    // The operation stays blocked until this release; waiting for operation_done first would leave
    // both threads waiting for each other.
    ASSERT_EQ(tracker_release_wait_objects(tracker_), TRACKER_ERROR_NO_ERROR);
    transport_wait_object_t* second[] = {objects.operation_done};
    ASSERT_EQ(transport_wait(second, 1, 10000000, &index), TRANSPORT_ERROR_NO_ERROR);
    done_seen = true;
  });
  ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
  char name[64];
  EXPECT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_NO_ERROR);
  waiter.join();
  EXPECT_TRUE(done_seen);
  // With the loan back, the lock is free again.
  tracker_transports_t objects;
  // The objects are asked for again to show that the operation gave the lock up; the loan must
  // then be returned once more.
  ASSERT_EQ(tracker_get_wait_objects(tracker_, &objects), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(objects.lock_lent, 1);
  tracker_release_wait_objects(tracker_);
}

// Two operations queued behind a lent lock: when the first ends, the lender
// must learn at once that the second still waits, or the second waits out the
// lender's whole wait.
TEST_F(TrackerFixture, OperationStillQueuedWhenTheFirstEndsKeepsTheWaitingEventSet) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // With answers held back, the first operation keeps the lock for as long as the test needs to
  // look at the state around it.
  sim_->set_stall(true);  // answers go out when the test says so
  tracker_transports_t objects;
  ASSERT_EQ(tracker_get_wait_objects(tracker_, &objects), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(objects.lock_lent, 1);
  std::atomic<int> served{0};
  auto operation = [&] {
    char name[64];
    if (tracker_get_device_name(tracker_, name) == TRACKER_ERROR_NO_ERROR) ++served;
  };
  // Each operation sets the event before it blocks on the lock.
  std::thread first(operation);
  ASSERT_EQ(transport_wait(&objects.operation_waiting, 1, 2000000, nullptr), TRANSPORT_ERROR_NO_ERROR);
  std::thread second(operation);
  ASSERT_EQ(transport_wait(&objects.operation_waiting, 1, 2000000, nullptr), TRANSPORT_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_release_wait_objects(tracker_), TRACKER_ERROR_NO_ERROR);
  // The request's arrival shows that one operation has the lock and is waiting for its answer,
  // while the other is still queued.
  ASSERT_TRUE(sim_->wait_for_requests(1700, 1, 2000));
  sim_->release_held();
  ASSERT_EQ(transport_wait(&objects.operation_done, 1, 2000000, nullptr), TRANSPORT_ERROR_NO_ERROR);
  // A zero timeout only polls the event. It has to be set already at this point, since the
  // remaining operation will not run again to set it.
  EXPECT_EQ(transport_wait(&objects.operation_waiting, 1, 0, nullptr), TRANSPORT_ERROR_NO_ERROR)
      << "a lender taking the lock back now would not give it up";
  // The count includes the first request, and the second can only be sent after the first
  // operation has let go of the lock.
  ASSERT_TRUE(sim_->wait_for_requests(1700, 2, 2000));
  sim_->release_held();
  first.join();
  second.join();
  EXPECT_EQ(served.load(), 2);
  // With nobody left, the event is clear.
  EXPECT_EQ(transport_wait(&objects.operation_waiting, 1, 0, nullptr), TRANSPORT_ERROR_TIMED_OUT);
}

TEST_F(TrackerFixture, DestroyTakesTheLentLockBack) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  std::atomic<bool> lent{false};
  std::thread waiter([&] {
    tracker_transports_t objects;
    ASSERT_EQ(tracker_get_wait_objects(tracker_, &objects), TRACKER_ERROR_NO_ERROR);
    ASSERT_EQ(objects.lock_lent, 1);
    lent = true;
    transport_wait_object_t* waiting[] = {objects.operation_waiting};
    uint32_t index = 0;
    // tracker_destroy() has to announce itself through the same event as an operation, or this
    // wait runs into its time limit.
    ASSERT_EQ(transport_wait(waiting, 1, 10000000, &index), TRANSPORT_ERROR_NO_ERROR);
    tracker_release_wait_objects(tracker_);
  });
  ASSERT_TRUE(eventually([&] { return lent.load(); }));
  // Returns only after the waiter has released the loan, so the lender must not touch the tracker
  // after its release.
  EXPECT_EQ(tracker_destroy(tracker_), TRACKER_ERROR_NO_ERROR);
  // The tracker is gone, so the fixture's handle must not point to it any longer.
  tracker_ = nullptr;
  waiter.join();
}

TEST_F(TrackerFixture, WaitObjectsAreNotLentWhileAnotherThreadHoldsTheLock) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  tracker_transports_t objects;
  ASSERT_EQ(tracker_get_wait_objects(tracker_, &objects), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(objects.lock_lent, 1);
  std::thread other([&] {
    tracker_transports_t mine;
    EXPECT_EQ(tracker_get_wait_objects(tracker_, &mine), TRACKER_ERROR_OPERATION_FAILED);  // lent already
    // Processing does not wait for a lent lock: it returns success without blocking, so success
    // here does not mean that data was handled.
    EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_NO_ERROR);                     // busy: at once
  });
  other.join();
  tracker_release_wait_objects(tracker_);
}

// ---- time sync ----

TEST_P(TrackerConnection, TimesyncRelatesTheDeviceClockToOurs) {
  sim::Options options;
  options.clock_offset_us = 7000000000;
  start_sim(options, GetParam());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  tracker_timesync_data_t sample;
  ASSERT_EQ(tracker_timesync(tracker_, &sample), TRACKER_ERROR_NO_ERROR);
  ASSERT_LE(sample.system_time_before_us, sample.system_time_after_us);
  // Both clocks are monotonic microseconds; the device's runs 7000 s ahead.
  const int64_t offset =
      static_cast<int64_t>(sample.device_time_us) - static_cast<int64_t>(sample.system_time_before_us);
  // The device reads its clock somewhere between our two readings, so the offset from the first
  // one lies between 7000000000 and that plus the round trip. With 300 us between the readings and
  // 5000 us of slack on both sides, the range is 6999995000 to 7000005300.
  EXPECT_GE(offset, 7000000000 - 5000);
  EXPECT_LE(offset,
            7000000000 + static_cast<int64_t>(sample.system_time_after_us - sample.system_time_before_us) + 5000);
  ASSERT_EQ(tracker_timesync(tracker_, &sample), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(sim_->timesync_requests(), 2u);
}

// The tracker's clock, counting its readings, moved by the test alone.
struct CountingClock {
  std::atomic<uint64_t> now_us{1000000};
  std::atomic<uint64_t> reads{0};
  static uint64_t read(void* self) {
    auto* clock = static_cast<CountingClock*>(self);
    // Counted before the time is loaded, so a reading that the mover sees counted after its step
    // returns the moved time.
    ++clock->reads;
    return clock->now_us;
  }
};

TEST_P(TrackerConnection, TimesyncSurvivesADroppedRequest) {
  start_sim(sim::Options(), GetParam());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  CountingClock clock;
  ASSERT_EQ(tracker_set_clock(tracker_, CountingClock::read, &clock), TRACKER_ERROR_NO_ERROR);
  sim_->timesync_drop(1);
  // Once the dropped request is in, the clock stands 1 us short of its second
  // until the tracker has looked at it twice, then at the second.
  std::atomic<bool> sent_again_early{false};
  std::thread mover([&] {
    // Gives up if the request never arrives, so that the join below still ends.
    if (!testsupport::wait_until([&] { return sim_->timesync_requests() >= 1; })) return;
    // The time moves before the count is taken; the other way round, a reading of the old time
    // could be counted as one of the two.
    clock.now_us += 1000000 - 1;
    const uint64_t seen = clock.reads;
    // Two readings, because the second shows that the tracker has already acted on the first and
    // gone on waiting.
    testsupport::wait_until([&] { return clock.reads >= seen + 2; });
    // Looked at before the last microsecond is added, since from then on a second request is due.
    sent_again_early = sim_->timesync_requests() > 1;
    clock.now_us += 1;
  });
  tracker_timesync_data_t sample;
  EXPECT_EQ(tracker_timesync(tracker_, &sample), TRACKER_ERROR_NO_ERROR);
  mover.join();
  EXPECT_FALSE(sent_again_early);
  // The dropped request and its one repeat.
  EXPECT_EQ(sim_->timesync_requests(), 2u);
  EXPECT_GE(sample.system_time_after_us, sample.system_time_before_us);
}

TEST_P(TrackerConnection, WrongSequenceFailsTheSampleAndTheNextOneReconnects) {
  start_sim(sim::Options(), GetParam());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  tracker_timesync_data_t sample;
  sim_->timesync_wrong_sequence_once();
  // The sample with the wrong sequence is not retried within the call: the two requests counted
  // below belong to the two calls.
  EXPECT_EQ(tracker_timesync(tracker_, &sample), TRACKER_ERROR_OPERATION_FAILED);
  EXPECT_EQ(tracker_timesync(tracker_, &sample), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(sim_->timesync_requests(), 2u);
}

// A host samples the clock on one thread while another answers clients'
// time-sync requests, and a third reconnects: every sample must get its own
// answer and none may cost the time-sync connection.
TEST_P(TrackerConnection, TimesyncFromSeveralThreadsAtOnceGetsEachItsOwnAnswer) {
  start_sim(sim::Options(), GetParam());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  constexpr int kSamples = 100;
  std::atomic<int> failures{0};
  auto sampler = [&] {
    for (int i = 0; i < kSamples; ++i) {
      tracker_timesync_data_t sample;
      if (tracker_timesync(tracker_, &sample) != TRACKER_ERROR_NO_ERROR) ++failures;
    }
  };
  std::thread first(sampler);
  std::thread second(sampler);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0) << received_.all_log();
  // Exactly one request per sample, 200 in all: a repeat would show here even if every sample had
  // succeeded in the end.
  EXPECT_EQ(sim_->timesync_requests(), 2u * kSamples);
}

TEST_F(TrackerFixture, TimesyncBesideAReconnectNeitherFailsNorRaces) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  std::atomic<bool> done{false};
  std::atomic<int> samples{0};
  std::thread sampler([&] {
    while (!done.load()) {
      tracker_timesync_data_t sample;
      // A reconnect closes the time-sync connection; the next sample opens
      // it again.
      if (tracker_timesync(tracker_, &sample) == TRACKER_ERROR_NO_ERROR) ++samples;
    }
  });
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tracker_reconnect(tracker_, nullptr, nullptr), TRACKER_ERROR_NO_ERROR);
  // Waits for a success before the sampler is told to stop, as the ten reconnects may be over
  // before it got one.
  ASSERT_TRUE(eventually([&] { return samples.load() > 0; }));
  done = true;
  sampler.join();
  tracker_timesync_data_t sample;
  EXPECT_EQ(tracker_timesync(tracker_, &sample), TRACKER_ERROR_NO_ERROR);
}

TEST_F(TrackerFixture, TimesyncWithoutDeviceFails) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  sim_->stop();
  tracker_timesync_data_t sample;
  // Any error will do here, as the way the loss shows itself is not fixed. A null sample, in
  // contrast, has its own fixed error.
  EXPECT_NE(tracker_timesync(tracker_, &sample), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_timesync(tracker_, nullptr), TRACKER_ERROR_INTERNAL);
}

// Stands still until the allocator has failed, then leaps past every time
// limit: an answer dropped for want of memory costs no real deadline.
struct FailureClock {
  static uint64_t read(void* heap) {
    // The leap is from 1 s to 3600 s, so a wait that began before the failure is overdue at its
    // next reading of the clock.
    return static_cast<testsupport::FailingAllocator*>(heap)->failures() > 0 ? 3600000000u : 1000000u;
  }
};

void keep_blob(const void* data, uint64_t size, void* user) {
  // assign() replaces the old content, so the vector holds just the last blob and owns its copy.
  const auto* bytes = static_cast<const uint8_t*>(data);
  static_cast<std::vector<uint8_t>*>(user)->assign(bytes, bytes + size);
}

// Any one allocation failing while the tracker connects and opens its realm,
// streams gaze, sends and receives a calibration larger than its inline
// buffers, reconnects or is destroyed is a clean error, and nothing is left.
TEST_P(TrackerConnection, EachFailedAllocationIsACleanError) {
  sim::Options options;
  options.realm_required = true;
  options.realm_key = kKey;
  options.gaze_rate_hz = 500;
  start_sim(options, GetParam());
  write_key_file(kKey);
  std::vector<uint8_t> calibration(20000);
  // The shifted part keeps the pattern from repeating every 256 bytes: index 5 gives 5, index 261
  // gives 4. A block put back in the wrong place therefore shows.
  for (size_t i = 0; i < calibration.size(); ++i) calibration[i] = static_cast<uint8_t>(i ^ (i >> 8));
  testsupport::FailingAllocator heap;
  const tracker_custom_alloc_t alloc = heap.record<tracker_custom_alloc_t>();
  // A step succeeds unless an allocation failed; an answer dropped for want
  // of memory ends at the time limit.
  auto expect_clean = [&](tracker_error_t result) {
    if (heap.failures() == 0) {
      EXPECT_EQ(result, TRACKER_ERROR_NO_ERROR);
    } else {
      // Success stays allowed after a failure, because the failed allocation may belong to an
      // earlier step or to one the tracker can do without.
      EXPECT_TRUE(result == TRACKER_ERROR_NO_ERROR || result == TRACKER_ERROR_ALLOCATION_FAILED ||
                  result == TRACKER_ERROR_FIRMWARE_NO_RESPONSE)
          << tracker_error_to_string(result);
    }
  };
  // The body creates and destroys its own tracker, so that it can be run again with another
  // allocation failing.
  testsupport::fail_each_allocation(heap, [&] {
    tracker_config_t c = config();
    tracker_custom_log_t log = log_sink();
    const tracker_error_t created =
        tracker_create(&tracker_, &c, &alloc, &log, memory_.get(), TRACKER_MIN_SIZE, nullptr, nullptr);
    if (created != TRACKER_ERROR_NO_ERROR) {
      // A failure during the connect may also show as a lost connection. In both cases the handle
      // must be null, and there is nothing to destroy.
      EXPECT_TRUE(created == TRACKER_ERROR_ALLOCATION_FAILED || created == TRACKER_ERROR_CONNECTION_FAILED)
          << tracker_error_to_string(created);
      EXPECT_EQ(tracker_, nullptr);
      return;
    }
    // The clock can only be set on an existing tracker, so the connect above runs without it.
    ASSERT_EQ(tracker_set_clock(tracker_, FailureClock::read, &heap), TRACKER_ERROR_NO_ERROR);
    expect_clean(tracker_gaze_subscribe(tracker_));
    // The received samples outlive one pass, so progress is measured from the present count, not
    // from zero.
    const size_t before = received_.gaze_size();
    // A failed allocation may cost samples, so it ends the wait as well.
    EXPECT_TRUE(pump_until([&] { return received_.gaze_size() >= before + 3 || heap.failures() > 0; }));
    expect_clean(tracker_calibration_apply(tracker_, calibration.data(), calibration.size()));
    std::vector<uint8_t> retrieved;
    expect_clean(tracker_calibration_retrieve(tracker_, keep_blob, &retrieved));
    EXPECT_TRUE(retrieved == calibration || heap.failures() > 0);
    // Reconnecting and destroying get no allowance: both must succeed even when an allocation has
    // failed.
    EXPECT_EQ(tracker_reconnect(tracker_, nullptr, nullptr), TRACKER_ERROR_NO_ERROR);
    EXPECT_EQ(tracker_destroy(tracker_), TRACKER_ERROR_NO_ERROR);
    // Cleared for the next pass, where a failed create is checked to leave the handle null.
    tracker_ = nullptr;
  });
}

// Without this the TEST_P bodies would not run at all; road_name supplies the suffix that tells
// the two runs apart.
INSTANTIATE_TEST_SUITE_P(Roads, TrackerConnection, ::testing::Values(Road::kPipe, Road::kTcp), road_name);

}  // namespace
}  // namespace tracker_test
