// The legacy road: every URL that no runtime serves makes a platform module
// and an embedded service around it (here link-time stand-ins), and the
// device's real HXP client connects to "hxp-embedded://" + the UUID.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/internal.h"
#include "core/internal_device.h"
#include "core_fixture.h"
#include "riventa_core_legacy_fakes/legacy_fakes.h"
#include "ovren/ovren_internal_streams.h"
#include "testsupport/failing_allocator.h"
#include "testsupport/pipe_directory.h"

namespace {

using core_test::LogRecorder;

// Builds legacy devices through device_create and checks them against recording fakes of the
// platform module and the embedded service, while the client that connects to the service is the
// real one. SetUp clears the global fakes before it creates an API with a recorded allocator and
// log. Each test steers the fakes through result fields, flags and events, then reads back their
// counters and the shared list of call names, which is cleared first where order matters. TearDown
// destroys the device, then the API, and then requires that no allocation, module or service is
// left, so a leak fails whichever test caused it.
class LegacyRoadTest : public testsupport::PipeDirectoryTest {
 protected:
  void SetUp() override {
    legacy_fakes::reset();
    ovren_custom_alloc_t allocator = allocator_.record<ovren_custom_alloc_t>();
    ovren_custom_log_t log = recorder_.record();
    ASSERT_EQ(internal_api_create(&api_, &allocator, &log), OVREN_ERROR_NO_ERROR);
  }
  void TearDown() override {
    // The device goes first because internal_api_destroy refuses an API that still has live
    // devices.
    if (device_) device_destroy(device_);
    EXPECT_EQ(internal_api_destroy(api_), OVREN_ERROR_NO_ERROR);
    // Counted after the API is gone, since the API was created with this allocator too.
    EXPECT_EQ(allocator_.live(), 0);
    EXPECT_TRUE(legacy_fakes::fakes().modules.empty());
    EXPECT_TRUE(legacy_fakes::fakes().services.empty());
    legacy_fakes::reset();
  }

  // Each success overwrites device_, so a test that creates twice must destroy the first device
  // itself; TearDown frees just the last one.
  device_error_t create(const char* url = "ovren-qlp://x") { return device_create(api_, &device_, url, 1); }
  // Looks up the fake's record behind the opaque handle. It dereferences device_, so call it only
  // after a successful create().
  legacy_fakes::Module& module() { return *legacy_fakes::module(device_->platform_module); }
  legacy_fakes::Service& service() { return *legacy_fakes::service(device_->embedded_service); }

  // The allocator and the log recorder are handed to the API, so they have to outlive it; as
  // members they last until after TearDown.
  testsupport::FailingAllocator allocator_;
  LogRecorder recorder_;
  ovren_api_t* api_ = nullptr;
  ovren_device_t* device_ = nullptr;
};

TEST_F(LegacyRoadTest, LegacyUrlMakesAModuleAndConnectsToItsEmbeddedEndpoint) {
  // None of the three is a runtime URL, and the last one has no scheme at all: whatever is not
  // recognised falls through to the module.
  for (const char* url : {"ovren-qlp://x", "kuv-tcp://127.0.0.1", "anything"}) {
    SCOPED_TRACE(url);
    ASSERT_EQ(create(url), DEVICE_ERROR_NO_ERROR);
    ASSERT_NE(device_->platform_module, nullptr);
    ASSERT_NE(device_->embedded_service, nullptr);
    EXPECT_TRUE(device_is_legacy(device_));
    EXPECT_EQ(module().url, url);
    EXPECT_EQ(module().memory_size, PLATMOD_CORE_BLOCK_SIZE);
    EXPECT_EQ(module().log_context, api_);
    // The client connected to the service the module's UUID names.
    EXPECT_EQ(service().runtime->client_url(), "hxp-embedded://" + module().device_id);
    EXPECT_EQ(service().runtime->command_client_count(), 1u);
    EXPECT_STREQ(device_->connect_answer.build_version, "fake-runtime 1.0.0");
    // Once right after the creation, then as the client's idle hook.
    EXPECT_GE(service().process_calls, 2);
    // Destroyed in each pass, because the next create() would overwrite the pointer.
    device_destroy(device_);
    device_ = nullptr;
  }
  // Destruction runs client, service, then module.
  std::vector<std::string> tail(legacy_fakes::fakes().calls.end() - 2, legacy_fakes::fakes().calls.end());
  // These two entries belong to the third pass. They show the service going before the module it
  // was built on; the client's turn is not visible in them.
  EXPECT_EQ(tail, (std::vector<std::string>{"hxis_destroy", "platmod_destroy"}));
}

TEST_F(LegacyRoadTest, RuntimeUrlsMakeNoModule) {
  // Nothing listens on these endpoints, so the connection fails, and that failure must not fall
  // back to a module.
  for (const char* url : {"ovren-hxp://none", "ovren-vaz-hxp://none", "ohxp-tcp://127.0.0.1"}) {
    EXPECT_EQ(create(url), DEVICE_ERROR_CONNECTION_FAILED) << url;
  }
  EXPECT_EQ(legacy_fakes::count("platmod_create"), 0u);
  EXPECT_EQ(legacy_fakes::count("platmod_generate_device_uuid"), 0u);
}

TEST_F(LegacyRoadTest, ModuleBlockThatCannotBeAllocatedIsReported) {
  // Makes the allocation of exactly this size fail, which hits the module's block and leaves the
  // other allocations alone.
  allocator_.fail_size(PLATMOD_CORE_BLOCK_SIZE);
  EXPECT_EQ(create(), DEVICE_ERROR_ALLOCATION_FAILED);
  EXPECT_EQ(device_, nullptr);
  EXPECT_EQ(legacy_fakes::count("platmod_create"), 0u);
  EXPECT_EQ(recorder_.count("DEVICE_ERROR_ALLOCATION_FAILED", OVREN_LOG_LEVEL_ERROR), 1u);
}

TEST_F(LegacyRoadTest, FailedModuleCreationFreesItsBlock) {
  legacy_fakes::fakes().create_result = PLATMOD_ERROR_INVALID_PARAMETER;
  EXPECT_EQ(create(), DEVICE_ERROR_INTERNAL);
  EXPECT_EQ(device_, nullptr);
  EXPECT_EQ(legacy_fakes::count("hxis_create_embedded"), 0u);
  // A module whose creation failed must not be destroyed; there is just its memory block to free.
  EXPECT_EQ(legacy_fakes::count("platmod_destroy"), 0u);
  EXPECT_EQ(recorder_.count("DEVICE_ERROR_INTERNAL", OVREN_LOG_LEVEL_ERROR), 1u);
  // TearDown checks that every allocation was given back.
}

TEST_F(LegacyRoadTest, FailedUuidOrServiceUndoesWhatWasBuilt) {
  // Two failures in a row, each at a different step, with the first switched off again before the
  // second is set.
  legacy_fakes::fakes().uuid_fails = true;
  EXPECT_EQ(create(), DEVICE_ERROR_INTERNAL);
  legacy_fakes::fakes().uuid_fails = false;
  legacy_fakes::fakes().service_result = HXIS_ERROR_INTERNAL;
  EXPECT_EQ(create(), DEVICE_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(device_, nullptr);
  // The count covers both attempts. The service is created after the module, so the second attempt
  // accounts for the one destroy; the first stopped at the UUID and had no module to undo.
  EXPECT_EQ(legacy_fakes::count("platmod_destroy"), 1u);
  EXPECT_EQ(legacy_fakes::count("hxis_destroy"), 0u);
}

TEST_F(LegacyRoadTest, ProcessingPumpsTheModuleWithTheOffsetThenSendsAndDelivers) {
  ASSERT_EQ(create(), DEVICE_ERROR_NO_ERROR);
  ASSERT_TRUE(core_test::await_clock_offset(device_));
  struct Sink {
    std::vector<ovren_gaze_point_t> points;
    ovren_api_t* api;
    bool in_callback = false;
    static void receive(const ovren_gaze_point_t* point, void* user) {
      auto* self = static_cast<Sink*>(user);
      self->points.push_back(*point);
      // Sampled during the callback, because the flag is down again once processing has returned.
      self->in_callback = internal_is_in_callback(self->api);
    }
  } sink;
  sink.api = api_;
  // The module has to answer 1 for this stream, otherwise the subscription would be refused as
  // unsupported.
  module().streams[1] = 1;  // gaze
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(Sink::receive), &sink),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(module().asked_streams, std::vector<uint32_t>{1});
  hxp_message_t message = core_test::stream_message(HXP_STREAM_ENUM_GAZE_POINT);
  message.operation_union.stream_package.stream_union.gaze_point.timestamp_us = 1000;
  message.operation_union.stream_package.stream_union.gaze_point.validity = true;
  ASSERT_TRUE(service().runtime->push(message));
  // Drops the calls made by creation and subscription, so that the list starts with the first
  // processing pass.
  legacy_fakes::fakes().calls.clear();
  // The package travels over a pipe, so the first passes may find nothing to deliver yet.
  ASSERT_TRUE(testsupport::wait_until([&] {
    EXPECT_EQ(process_callbacks(device_), DEVICE_ERROR_NO_ERROR);
    return !sink.points.empty();
  }));
  const int64_t offset = device_->clock_offset_us.load();
  // With an offset of zero the next check would pass even if no offset were added.
  EXPECT_NE(offset, 0);
  EXPECT_EQ(sink.points[0].timestamp_us, 1000 + offset);
  EXPECT_TRUE(sink.in_callback);
  // The module is given the same offset that is added to the gaze timestamp.
  EXPECT_EQ(module().process_offsets.back(), offset);
  std::vector<std::string> first(legacy_fakes::fakes().calls.begin(), legacy_fakes::fakes().calls.begin() + 2);
  EXPECT_EQ(first, (std::vector<std::string>{"platmod_process", "hxis_embedded_process_subscriptions"}));
}

TEST_F(LegacyRoadTest, FailedModuleProcessingIsALostConnection) {
  ASSERT_EQ(create(), DEVICE_ERROR_NO_ERROR);
  module().process_result = PLATMOD_ERROR_CONNECTION_FAILED;
  EXPECT_EQ(process_callbacks(device_), DEVICE_ERROR_CONNECTION_FAILED);
  // The failure ends the pass before the service gets to send its subscriptions.
  EXPECT_EQ(legacy_fakes::count("hxis_embedded_process_subscriptions"), 0u);
  // The early return must also leave the callback flag down, or later API calls would be refused.
  EXPECT_FALSE(internal_is_in_callback(api_));
}

TEST_F(LegacyRoadTest, PendingDataComesFromTheModule) {
  ASSERT_EQ(create(), DEVICE_ERROR_NO_ERROR);
  hxp_property_union_t value{};
  // The buffer of a legacy device is not consulted.
  ASSERT_TRUE(notification_initial_values_buffer_add(&device_->initial_values, 9, &value, true));
  EXPECT_FALSE(device_has_pending_data(device_));
  module().pending = true;
  EXPECT_TRUE(device_has_pending_data(device_));
  // False means there is something to process, true means the limit ran out. Pending data ends the
  // wait before the module is asked for its wait objects, hence the zero below.
  EXPECT_FALSE(device_wait_for_callbacks(1, &device_, 2000000, api_));
  EXPECT_EQ(module().get_wait_calls, 0);
}

TEST_F(LegacyRoadTest, WaitGivesTheLentLockBackWhenAnotherThreadWantsIt) {
  ASSERT_EQ(create(), DEVICE_ERROR_NO_ERROR);
  legacy_fakes::Module& m = module();
  // The two threads take turns through the call counts: borrow, lock wanted, release, data queued.
  // Data is signalled only after the release, so the wait has to carry on without the lent lock.
  std::thread other([&] {
    // Wants the tracker while the wait holds it, then queues data.
    testsupport::wait_until([&] { return legacy_fakes::count("platmod_get_wait_objects") >= 1; });
    m.lock_wanted.signal();
    testsupport::wait_until([&] { return legacy_fakes::count("platmod_release_wait_objects") >= 1; });
    m.data_queued.signal();
  });
  EXPECT_FALSE(device_wait_for_callbacks(1, &device_, 3000000, api_));
  other.join();
  // Given back once when wanted; nothing was lent any more at the end.
  EXPECT_EQ(m.release_calls, 1);
  EXPECT_EQ(m.get_wait_calls, 1);
}

TEST_F(LegacyRoadTest, LockComingBackIsLentAnew) {
  ASSERT_EQ(create(), DEVICE_ERROR_NO_ERROR);
  legacy_fakes::Module& m = module();
  // The first request for wait objects comes back without the lock. The lock_free event, signalled
  // in advance, makes the wait ask again, which gives two requests.
  m.lock_lent = false;
  m.lock_free.signal();
  EXPECT_FALSE(device_wait_for_callbacks(1, &device_, 3000000, api_));
  EXPECT_EQ(m.get_wait_calls, 2);
}

TEST_F(LegacyRoadTest, ReconnectPumpsTheServiceFirst) {
  ASSERT_EQ(create(), DEVICE_ERROR_NO_ERROR);
  service().runtime->drop_clients();
  legacy_fakes::fakes().calls.clear();
  // device_reconnect is called with api_lock already held by the caller.
  sif_scoped_lock lock(device_->api_lock);
  EXPECT_EQ(device_reconnect(device_), DEVICE_ERROR_NO_ERROR);
  ASSERT_FALSE(legacy_fakes::fakes().calls.empty());
  EXPECT_EQ(legacy_fakes::fakes().calls.front(), "hxis_embedded_process");
}

TEST_F(LegacyRoadTest, ClearingDropsTheModuleBuffersAndKeepsSubscriptions) {
  ASSERT_EQ(create(), DEVICE_ERROR_NO_ERROR);
  module().streams[1] = 1;
  int calls = 0;
  // The unary plus at the subscription turns this captureless lambda into a plain function
  // pointer; the counter travels through the user pointer.
  auto receive = [](const ovren_gaze_point_t*, void* user) { ++*static_cast<int*>(user); };
  ASSERT_EQ(ovren_stream_subscribe(device_, OVREN_STREAM_GAZE_POINT, ovren_callback_cast(+receive), &calls),
            OVREN_ERROR_NO_ERROR);
  hxp_message_t message = core_test::stream_message(HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(service().runtime->push(message));
  // Wait until the package is on the pipe, then drop it.
  ASSERT_FALSE(device_wait_for_callbacks(1, &device_, 3000000, api_));
  device_clear_callback_buffers(device_);
  EXPECT_EQ(module().clear_calls, 1);
  EXPECT_EQ(calls, 0);
  // Clearing drops data, not the subscription, so the second push below still finds its listener.
  EXPECT_NE(device_->callbacks.streams[HXP_STREAM_ENUM_GAZE_POINT].callback, nullptr);
  ASSERT_TRUE(service().runtime->push(message));
  ASSERT_TRUE(testsupport::wait_until([&] {
    process_callbacks(device_);
    return calls == 1;
  }));
}

TEST_F(LegacyRoadTest, CapabilitiesAskTheModule) {
  ASSERT_EQ(create(), DEVICE_ERROR_NO_ERROR);
  legacy_fakes::Module& m = module();
  // Keys are the module's stream numbers and values its answers. Number 7 is left out, so the
  // custom stream can be reported as supported only through 12.
  m.streams = {{4, 1}, {10, 1}, {12, 1}};
  EXPECT_TRUE(device_stream_supported(device_, OVREN_STREAM_USER_PRESENCE));
  EXPECT_TRUE(device_property_notifiable(device_, HXP_PROPERTY_ENUM_USER_PRESENCE));
  EXPECT_TRUE(device_stream_supported(device_, OVREN_STREAM_HEAD_POSE));
  EXPECT_FALSE(device_stream_supported(device_, OVREN_STREAM_GAZE_POINT));
  EXPECT_FALSE(device_stream_supported(device_, OVREN_STREAM_WEARABLE_ADVANCED));
  EXPECT_TRUE(device_internal_stream_supported(device_, OVREN_INTERNAL_STREAM_CUSTOM));  // 7, else 12
  EXPECT_FALSE(device_internal_stream_supported(device_, OVREN_INTERNAL_STREAM_IMAGE_COLLECTION));
  // A module that answers something other than 1 does not support.
  m.streams[1] = 2;
  EXPECT_FALSE(device_stream_supported(device_, OVREN_STREAM_GAZE_DATA));
}

}  // namespace
