// The core's units that need no runtime: result maps, the in-callback flag,
// the routing checks, time synchronisation, the initial-values buffer, the
// forwarders and the notification dispatch, on a device record built by hand.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/internal.h"
#include "core/internal_device.h"
#include "core_fixture.h"
#include "ovren/ovren_internal_streams.h"
#include "ovren/ovren_wearable.h"
#include "platform/text.h"
#include "testsupport/failing_allocator.h"

namespace {

using core_test::ApiHolder;

// A device without a client: its locks, buffer and connect answer only.
class BareDevice {
 public:
  // The record is value-initialised, so the lists in its connect answer start with a count of
  // zero. The sif context is placed in an area inside the record itself, and both mutexes and the
  // initial-values buffer are then created from that context, so it has to come first.
  explicit BareDevice(ovren_api_t* api) : device_(new ovren_device_t()) {
    device_->api = api;
    device_->sif = sif_create(3, 2, 0, device_->sif_area, sizeof device_->sif_area);
    device_->callback_lock = sif_mutex_create(device_->sif);
    device_->api_lock = sif_mutex_create(device_->sif);
    notification_initial_values_buffer_create(&device_->initial_values, device_->sif);
  }
  // Tears down in reverse dependency order: whatever was created from the sif context goes before
  // the context. The context's area lies in the record, which the unique_ptr frees only after this
  // body has run.
  ~BareDevice() {
    notification_initial_values_buffer_destroy(&device_->initial_values);
    sif_mutex_destroy(device_->callback_lock);
    sif_mutex_destroy(device_->api_lock);
    sif_destroy(device_->sif);
  }
  ovren_device_t* get() { return device_.get(); }
  ovren_device_t* operator->() { return device_.get(); }
  // Appends one id and raises the count, as do the three helpers below. There is no check against
  // the array's room, so a test must list no more ids than the array holds.
  void list_stream(uint32_t stream) {
    hxp_stream_list_t& list = device_->connect_answer.supported_streams;
    list.values[list.count++] = stream;
  }
  void list_notifiable(uint32_t property) {
    hxp_property_list_t& list = device_->connect_answer.notifiable_properties;
    list.values[list.count++] = property;
  }
  void list_command(uint32_t command) {
    hxp_command_list_t& list = device_->connect_answer.supported_commands;
    list.values[list.count++] = command;
  }
  // Fills in just the compound id of the entry; its other fields keep their initial values.
  void list_compound(uint32_t compound) {
    hxp_compound_stream_list_t& list = device_->connect_answer.supported_compound_streams;
    list.entries[list.count++].compound_stream = compound;
  }

 private:
  std::unique_ptr<ovren_device_t> device_;
};

/* ---- result maps ---- */

TEST(ResultMaps, RuntimeResults) {
  // Pairs of a runtime code and the public error it must become. Codes without a public
  // counterpart, such as 6, 9 and 20, collapse to INTERNAL, and so does 0xffffffff, which shows
  // that large values do not run past the map.
  const std::pair<uint32_t, ovren_error_t> cases[] = {
      {0, OVREN_ERROR_NO_ERROR},
      {1, OVREN_ERROR_INTERNAL},
      {2, OVREN_ERROR_NOT_SUPPORTED},
      {3, OVREN_ERROR_CONNECTION_FAILED},
      {4, OVREN_ERROR_ALREADY_SUBSCRIBED},
      {5, OVREN_ERROR_NOT_SUBSCRIBED},
      {6, OVREN_ERROR_INTERNAL},
      {7, OVREN_ERROR_OPERATION_FAILED},
      {8, OVREN_ERROR_INVALID_PARAMETER},
      {9, OVREN_ERROR_INTERNAL},
      {10, OVREN_ERROR_ALLOCATION_FAILED},
      {11, OVREN_ERROR_NOT_AVAILABLE},
      {12, OVREN_ERROR_INTERNAL},
      {13, OVREN_ERROR_INTERNAL},
      {14, OVREN_ERROR_CALIBRATION_BUSY},
      {15, OVREN_ERROR_CALIBRATION_NOT_STARTED},
      {16, OVREN_ERROR_TOO_MANY_SUBSCRIBERS},
      {17, OVREN_ERROR_INTERNAL},
      {18, OVREN_ERROR_CONNECTION_FAILED_DRIVER},
      {19, OVREN_ERROR_UNAUTHORIZED},
      {20, OVREN_ERROR_INTERNAL},
      {0xffffffffu, OVREN_ERROR_INTERNAL},
  };
  for (const auto& c : cases) EXPECT_EQ(hxp_error_to_ovren_error(c.first), c.second) << c.first;
}

// A second map applied to errors that are already public. UNAUTHORIZED and CALIBRATION_BUSY pass
// unchanged, two others turn into a more general error, and errors a property call is not meant to
// report, such as TIMED_OUT, become INTERNAL.
TEST(ResultMaps, PropertyResultsAreNarrowed) {
  EXPECT_EQ(property_result_to_public(OVREN_ERROR_NOT_AVAILABLE), OVREN_ERROR_OPERATION_FAILED);
  EXPECT_EQ(property_result_to_public(OVREN_ERROR_CONNECTION_FAILED_DRIVER), OVREN_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(property_result_to_public(OVREN_ERROR_UNAUTHORIZED), OVREN_ERROR_UNAUTHORIZED);
  EXPECT_EQ(property_result_to_public(OVREN_ERROR_CALIBRATION_BUSY), OVREN_ERROR_CALIBRATION_BUSY);
  EXPECT_EQ(property_result_to_public(OVREN_ERROR_ALREADY_SUBSCRIBED), OVREN_ERROR_INTERNAL);
  EXPECT_EQ(property_result_to_public(OVREN_ERROR_TIMED_OUT), OVREN_ERROR_INTERNAL);
}

TEST(ResultMaps, CalibrationCommandClasses) {
  EXPECT_EQ(calibration_command_class(9), CALIBRATION_COMMAND_START);
  EXPECT_EQ(calibration_command_class(10), CALIBRATION_COMMAND_STOP);
  // The step commands form two separate ranges, 11 to 16 and 28 to 30. The loop after this one
  // tests the ids right beside them (17, 27 and 31), so a range that is off by one at those edges
  // fails.
  for (uint32_t step : {11u, 12u, 13u, 14u, 15u, 16u, 28u, 29u, 30u}) {
    EXPECT_EQ(calibration_command_class(step), CALIBRATION_COMMAND_STEP) << step;
  }
  for (uint32_t other : {0u, 8u, 17u, 18u, 22u, 27u, 31u}) {
    EXPECT_EQ(calibration_command_class(other), CALIBRATION_COMMAND_OTHER) << other;
  }
}

TEST(ResultMaps, DeviceErrorNames) {
  EXPECT_STREQ(device_error_string(DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS),
               "DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS");
  // A value without a name yields a text that carries the number in hexadecimal: 12 appears as
  // 0xc.
  EXPECT_STREQ(device_error_string(static_cast<device_error_t>(12)), "Undefined device error (0xc).");
}

TEST(ResultMaps, BoundedStringCopyKeepsAllButTheLastCharacter) {
  // Five bytes hold four characters and the terminator, so "abcde" is cut to "abcd". The second,
  // shorter copy must also end the string properly over the remains of the first.
  char buffer[5];
  platform_text_copy_zeroed(buffer, sizeof buffer, "abcde");
  EXPECT_STREQ(buffer, "abcd");
  platform_text_copy_zeroed(buffer, sizeof buffer, "ab");
  EXPECT_STREQ(buffer, "ab");
}

/* ---- api and the in-callback flag ---- */

TEST(Api, DefaultsAndClock) {
  ovren_api_t* api = nullptr;
  // Null for both the allocator and the log argument selects the defaults, and creation must still
  // succeed.
  ASSERT_EQ(internal_api_create(&api, nullptr, nullptr), OVREN_ERROR_NO_ERROR);
  int64_t a = 0, b = 0;
  EXPECT_EQ(internal_system_clock(api, &a), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(internal_system_clock(api, &b), OVREN_ERROR_NO_ERROR);
  EXPECT_GT(a, 0);
  // Equality is allowed because two readings in a row may fall on the same clock tick; the clock
  // just must not run backwards.
  EXPECT_GE(b, a);
  EXPECT_EQ(internal_api_destroy(api), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(internal_api_destroy(nullptr), OVREN_ERROR_INVALID_PARAMETER);
}

TEST(Api, FailedAllocationGivesAllocationFailed) {
  testsupport::FailingAllocator heap;
  // Makes allocations fail from the very first one, so creation cannot get its record.
  heap.fail_from(0);
  ovren_custom_alloc_t none = heap.record<ovren_custom_alloc_t>();
  // A non-null start value proves that the failing call itself writes null to the output; a
  // variable that began as null would pass even if it were left untouched.
  ovren_api_t* api = reinterpret_cast<ovren_api_t*>(1);
  EXPECT_EQ(internal_api_create(&api, &none, nullptr), OVREN_ERROR_ALLOCATION_FAILED);
  EXPECT_EQ(api, nullptr);
}

// The flag belongs to a pair of api and thread. Being inside a callback of one api must not block
// calls on another api, nor calls on the same api from another thread.
TEST(Api, InCallbackFlagNestsAndIsPerApiAndThread) {
  ApiHolder first, second;
  EXPECT_FALSE(internal_is_in_callback(first.api));
  {
    callback_scope_guard outer(first.api);
    EXPECT_TRUE(internal_is_in_callback(first.api));
    EXPECT_FALSE(internal_is_in_callback(second.api));
    {
      callback_scope_guard inner(first.api);
      EXPECT_TRUE(internal_is_in_callback(first.api));
    }
    // The inner scope's end keeps the outer one's flag.
    EXPECT_TRUE(internal_is_in_callback(first.api));
    // Starts as true so that the check passes only if the new thread really stored false. The join
    // comes before the read, so the two threads never touch the variable at the same time.
    bool other_thread = true;
    std::thread([&] { other_thread = internal_is_in_callback(first.api); }).join();
    EXPECT_FALSE(other_thread);
  }
  EXPECT_FALSE(internal_is_in_callback(first.api));
}

TEST(Api, EnumerationIsRefusedInsideACallbackAndKeepsTheFlag) {
  ApiHolder holder;
  callback_scope_guard guard(holder.api);
  EXPECT_EQ(internal_enumerate_local_devices(
                holder.api, [](const char*, void*) {}, nullptr, 1),
            OVREN_ERROR_CALLBACK_IN_PROGRESS);
  // The refused call must not clear a flag it did not set: the guard above is still open, so this
  // thread still counts as being inside a callback.
  EXPECT_TRUE(internal_is_in_callback(holder.api));
}

TEST(Api, EnumerationRunsItsReceiverInsideTheFlagAndClearsItAfter) {
  ApiHolder holder;
  // Mask 1 asks for nothing: no receiver call, no error.
  EXPECT_EQ(internal_enumerate_local_devices(
                holder.api, [](const char*, void*) {}, nullptr, 1),
            OVREN_ERROR_NO_ERROR);
  // A flag left set here would make later calls on this api from this thread fail with
  // CALLBACK_IN_PROGRESS, as the test before this one shows.
  EXPECT_FALSE(internal_is_in_callback(holder.api));
}

// Lines from device discovery are logged at a changed level: inputs 0, 2 and 3 all arrive as
// DEBUG, 4 as TRACE and 7 as ERROR. The api is handed over as the receiver's context.
TEST(Api, DiscoveryLinesAreLowered) {
  ApiHolder holder;
  const std::pair<int, ovren_log_level_t> cases[] = {{0, OVREN_LOG_LEVEL_DEBUG},
                                                     {2, OVREN_LOG_LEVEL_DEBUG},
                                                     {3, OVREN_LOG_LEVEL_DEBUG},
                                                     {4, OVREN_LOG_LEVEL_TRACE},
                                                     {7, OVREN_LOG_LEVEL_ERROR}};
  for (const auto& c : cases) {
    // Clearing per case lets the size check demand exactly one line and makes index 0 the line of
    // this case.
    holder.recorder.clear();
    discovery_log_receiver(holder.api, static_cast<ovren_log_level_t>(c.first), "line");
    ASSERT_EQ(holder.recorder.lines().size(), 1u);
    EXPECT_EQ(holder.recorder.lines()[0].level, c.second) << c.first;
  }
}

/* ---- routing checks ---- */

void gaze_callback(const ovren_gaze_point_t*, void*) {}

// Fixes which error wins when several apply. Callers see these codes, so reordering the checks in
// the subscribe function changes its behaviour even though each single check stays the same.
TEST(Routing, CheckOrder) {
  ApiHolder holder;
  BareDevice device(holder.api);
  // Nothing listed: a null callback is reported before anything else.
  EXPECT_EQ(ovren_stream_subscribe(device.get(), OVREN_STREAM_GAZE_POINT, nullptr, nullptr),
            OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_stream_subscribe(device.get(), OVREN_STREAM_GAZE_POINT, ovren_callback_cast(gaze_callback), nullptr),
            OVREN_ERROR_NOT_SUPPORTED);
  {
    // The stream is still not listed here, yet the answer is no longer NOT_SUPPORTED, so the
    // callback check comes before the support check.
    callback_scope_guard guard(holder.api);
    EXPECT_EQ(
        ovren_stream_subscribe(device.get(), OVREN_STREAM_GAZE_POINT, ovren_callback_cast(gaze_callback), nullptr),
        OVREN_ERROR_CALLBACK_IN_PROGRESS);
  }
  // A stream served only as a property has no HXP stream id.
  device.list_notifiable(HXP_PROPERTY_ENUM_USER_PRESENCE);
  // Listing the property gets the call past the support check. It then fails because the stream id
  // maps to 0, which stands for no HXP stream. The mismatched callback type does no harm since the
  // callback is never invoked.
  EXPECT_EQ(
      ovren_stream_subscribe(device.get(), OVREN_STREAM_USER_PRESENCE, ovren_callback_cast(gaze_callback), nullptr),
      OVREN_ERROR_INVALID_PARAMETER);
  // A null device writes no line.
  holder.recorder.clear();
  // Without a device there is no api to log through, so the error code is the sole report.
  EXPECT_EQ(ovren_stream_unsubscribe(nullptr, OVREN_STREAM_GAZE_POINT), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(holder.recorder.lines().empty());
}

TEST(Routing, EveryRoutingFunctionRefusesInsideACallback) {
  ApiHolder holder;
  BareDevice device(holder.api);
  // One stream, one property and one command are listed so that a missing capability cannot
  // explain their results. The internal and compound streams are left unlisted and must be refused
  // with the same code.
  device.list_stream(HXP_STREAM_ENUM_GAZE_POINT);
  device.list_notifiable(HXP_PROPERTY_ENUM_DISPLAY_AREA);
  device.list_command(HXP_COMMAND_ENUM_CALIBRATION_START);
  auto cb = ovren_callback_cast(gaze_callback);
  hxp_property_union_t value{};
  // These lambdas capture nothing, so the unary plus used in the calls below can turn them into
  // plain function pointers.
  auto property_cb = [](const hxp_property_union_t*, void*) {};
  auto adapter = [](platmod_t*, void*) { return OVREN_ERROR_NO_ERROR; };
  int context = 0;
  callback_scope_guard outer(holder.api);
  // Also after a nested scope has ended.
  { callback_scope_guard nested(holder.api); }
  // A braced initialiser is evaluated from left to right, so the calls run in the order written
  // and the index printed on failure identifies the call.
  const ovren_error_t results[] = {
      ovren_stream_subscribe(device.get(), OVREN_STREAM_GAZE_POINT, cb, nullptr),
      ovren_stream_unsubscribe(device.get(), OVREN_STREAM_GAZE_POINT),
      ovren_internal_stream_subscribe(device.get(), OVREN_INTERNAL_STREAM_CUSTOM, cb, nullptr),
      ovren_internal_stream_unsubscribe(device.get(), OVREN_INTERNAL_STREAM_CUSTOM),
      ovren_compound_stream_subscribe(device.get(), OVREN_STREAM_USER_POSITION_GUIDE, cb, nullptr),
      ovren_compound_stream_unsubscribe(device.get(), OVREN_STREAM_USER_POSITION_GUIDE),
      ovren_property_subscribe(device.get(), HXP_PROPERTY_ENUM_DISPLAY_AREA, cb, nullptr),
      ovren_property_unsubscribe(device.get(), HXP_PROPERTY_ENUM_DISPLAY_AREA),
      ovren_property_get(device.get(), HXP_PROPERTY_ENUM_DISPLAY_AREA, +property_cb, &context),
      ovren_property_set(device.get(), HXP_PROPERTY_ENUM_DISPLAY_AREA, &value),
      ovren_command(device.get(), HXP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
      ovren_perform_with_legacy_qlp_platmod(device.get(), +adapter, nullptr),
  };
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) {
    EXPECT_EQ(results[i], OVREN_ERROR_CALLBACK_IN_PROGRESS) << i;
  }
  // Each refusal must be logged exactly once, giving 12 matches for 12 calls. A routing function
  // that calls another one and logs at both levels would break this count.
  EXPECT_EQ(holder.recorder.count("OVREN_ERROR_CALLBACK_IN_PROGRESS"), sizeof results / sizeof results[0]);
}

// Shows that the calibration state is checked locally, before anything goes to the runtime. The
// missing client serves as the detector, because a command that gets as far as sending returns a
// different error.
TEST(Routing, CalibrationStopBeforeStartSendsNothing) {
  ApiHolder holder;
  BareDevice device(holder.api);
  device.list_command(HXP_COMMAND_ENUM_CALIBRATION_STOP);
  device.list_command(HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D);
  device.list_command(HXP_COMMAND_ENUM_CALIBRATION_START);
  // No client: anything sent would fail with INVALID_PARAMETER instead.
  EXPECT_EQ(ovren_command(device.get(), HXP_COMMAND_ENUM_CALIBRATION_STOP, nullptr, nullptr, nullptr),
            OVREN_ERROR_CALIBRATION_NOT_STARTED);
  EXPECT_EQ(ovren_command(device.get(), HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, nullptr, nullptr, nullptr),
            OVREN_ERROR_CALIBRATION_NOT_STARTED);
  // A failed start leaves the flag clear.
  EXPECT_EQ(ovren_command(device.get(), HXP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
            OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(device->calibration_started, 0);
  // Set by hand because a start cannot succeed without a client. The next start must then be
  // turned down from the flag alone, again before sending.
  device->calibration_started = 1;
  EXPECT_EQ(ovren_command(device.get(), HXP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
            OVREN_ERROR_CALIBRATION_ALREADY_STARTED);
}

TEST(Routing, AdapterNeedsAModuleAndRunsInsideTheFlag) {
  ApiHolder holder;
  BareDevice device(holder.api);
  auto adapter = [](platmod_t*, void*) { return OVREN_ERROR_NO_ERROR; };
  // The device has no module at this point either, so a null adapter is reported ahead of the
  // missing module.
  EXPECT_EQ(ovren_perform_with_legacy_qlp_platmod(device.get(), nullptr, nullptr), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_perform_with_legacy_qlp_platmod(device.get(), +adapter, nullptr), OVREN_ERROR_NOT_SUPPORTED);
  // Carries the api into the adapter and brings back what the adapter observed. The lambda cannot
  // capture, so everything travels through the context pointer.
  struct Seen {
    ovren_api_t* api;
    platmod_t* module;
    bool in_callback;
  } seen{holder.api, nullptr, false};
  auto record = [](platmod_t* module, void* context) {
    auto* s = static_cast<Seen*>(context);
    s->module = module;
    s->in_callback = internal_is_in_callback(s->api);
    // An error that the routing function does not produce in the calls above, so getting it back
    // shows that the adapter's own result is passed on unchanged.
    return OVREN_ERROR_OPERATION_FAILED;
  };
  // Serves only as a distinct non-null address; the test compares the pointer and never reads
  // through it.
  char block[64];
  device->platform_module = reinterpret_cast<platmod_t*>(block);
  EXPECT_EQ(ovren_perform_with_legacy_qlp_platmod(device.get(), +record, &seen), OVREN_ERROR_OPERATION_FAILED);
  EXPECT_EQ(seen.module, reinterpret_cast<platmod_t*>(block));
  EXPECT_TRUE(seen.in_callback);
  EXPECT_FALSE(internal_is_in_callback(holder.api));
  // The block is declared after the device and so goes out of scope first. Resetting the pointer
  // keeps the record from referring to it during teardown.
  device->platform_module = nullptr;
}

/* ---- capability tests and id maps ---- */

TEST(Capabilities, StreamMaps) {
  EXPECT_EQ(public_stream_to_hxp_stream(OVREN_STREAM_GAZE_POINT), 3u);
  EXPECT_EQ(public_stream_to_hxp_stream(OVREN_STREAM_GAZE_DATA), 6u);
  // Zero means that no HXP stream exists for the id. The same answer is expected for ids outside
  // the map, such as -1 here and 12 for the internal streams.
  EXPECT_EQ(public_stream_to_hxp_stream(OVREN_STREAM_USER_PRESENCE), 0u);
  EXPECT_EQ(public_stream_to_hxp_stream(OVREN_STREAM_RESPONSIVE_GAZE_POINT), 29u);
  EXPECT_EQ(public_stream_to_hxp_stream(-1), 0u);
  EXPECT_EQ(public_stream_to_hxp_compound(OVREN_STREAM_USER_POSITION_GUIDE), 2u);
  EXPECT_EQ(public_stream_to_hxp_compound(OVREN_STREAM_WEARABLE_ADVANCED), 4u);
  EXPECT_EQ(public_stream_to_hxp_compound(OVREN_STREAM_GAZE_POINT), 0u);
  EXPECT_EQ(internal_stream_to_hxp_stream(OVREN_INTERNAL_STREAM_WEARABLE_IMAGE), 31u);
  EXPECT_EQ(internal_stream_to_hxp_stream(12), 0u);
  EXPECT_EQ(internal_stream_to_hxp_stream(0), 0u);
}

// A device may list the combined wearable compound instead of the separate ones, and that single
// entry must enable both the consumer and the advanced stream. It must not enable an unrelated
// compound such as the user position guide.
TEST(Capabilities, WearableFallsBackToTheCombinedCompound) {
  ApiHolder holder;
  BareDevice device(holder.api);
  EXPECT_FALSE(device_stream_supported(device.get(), OVREN_STREAM_WEARABLE_CONSUMER));
  device.list_compound(HXP_COMPOUND_STREAM_ENUM_WEARABLE);
  EXPECT_TRUE(device_stream_supported(device.get(), OVREN_STREAM_WEARABLE_CONSUMER));
  EXPECT_TRUE(device_stream_supported(device.get(), OVREN_STREAM_WEARABLE_ADVANCED));
  EXPECT_FALSE(device_stream_supported(device.get(), OVREN_STREAM_USER_POSITION_GUIDE));
  device.list_compound(HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ);
  EXPECT_TRUE(device_stream_supported(device.get(), OVREN_STREAM_USER_POSITION_GUIDE));
  // The id maps return 0 for no match, so 0 must never count as supported; otherwise every
  // unmapped stream would seem to be on offer.
  EXPECT_FALSE(device_compound_supported(device.get(), 0));
}

TEST(Capabilities, ListedIdsBeyondTheSlotsAreNotOffered) {
  ApiHolder holder;
  BareDevice device(holder.api);
  // Being listed is not enough: an id with no slot in the device record must be turned down, or it
  // would later be used as an index past the slots.
  device.list_notifiable(40);
  EXPECT_FALSE(device_property_notifiable(device.get(), 40));
  // A count beyond the list's room reads only the room.
  device->connect_answer.supported_streams.count = 1000;
  EXPECT_FALSE(device_stream_supported(device.get(), OVREN_STREAM_GAZE_POINT));
  // A negative count must be treated as an empty list. Converted to an unsigned type it would
  // become a huge bound instead.
  device->connect_answer.supported_streams.count = -3;
  EXPECT_FALSE(device_stream_supported(device.get(), OVREN_STREAM_GAZE_POINT));
}

/* ---- time synchronisation ---- */

hxp_client_timesync_t exchange(uint64_t before, uint64_t round_trip, uint64_t device_time) {
  // Builds one exchange from its send time, its duration and the device clock reading. Times are
  // in microseconds, and the receive time is the send time plus the round trip.
  return hxp_client_timesync_t{before, before + round_trip, device_time};
}

// The offset is the midpoint of send and receive time minus the device time, taken from the sample
// with the shortest round trip. Round trips of 5000, 7000, 3000 and 4000 are fed in, and only the
// 7000 one is refused.
TEST(Timesync, WorkedExampleKeepsTheShortRoundTrip) {
  timesync_ring_t ring{};
  int64_t offset = 0;
  // Exchanges 1 ms apart; each device clock reading gives a distinct offset.
  const uint64_t base = 1000000000;
  hxp_client_timesync_t e1 = exchange(base, 5000, 100);
  EXPECT_TRUE(timesync_record_exchange(&ring, &e1, &offset));
  hxp_client_timesync_t e2 = exchange(base + 1000, 7000, 200);
  EXPECT_FALSE(timesync_record_exchange(&ring, &e2, &offset));
  hxp_client_timesync_t e3 = exchange(base + 2000, 3000, 300);
  EXPECT_TRUE(timesync_record_exchange(&ring, &e3, &offset));
  // Worked out: the midpoint of 1000002000 and 1000005000 is 1000003500, and subtracting the
  // device time 300 gives an offset of 1000003200.
  int64_t third = static_cast<int64_t>(base + 2000 + base + 5000) / 2 - 300;
  EXPECT_EQ(offset, third);
  hxp_client_timesync_t e4 = exchange(base + 3000, 4000, 400);
  EXPECT_TRUE(timesync_record_exchange(&ring, &e4, &offset));
  EXPECT_EQ(timesync_ring_count(&ring), 3);
  // The fourth exchange is accepted into the ring, but its round trip of 4000 does not beat 3000,
  // so the offset of the third one stays in force.
  EXPECT_EQ(offset, third);
}

TEST(Timesync, OldSamplesEndTheWalk) {
  timesync_ring_t ring{};
  int64_t offset = 0;
  const uint64_t base = 1000000000;
  hxp_client_timesync_t oldest = exchange(base, 10, 1);  // best round trip, but 31 s old
  hxp_client_timesync_t old = exchange(base + 1000000, 3000, 2);
  hxp_client_timesync_t now = exchange(base + 31000000, 2000, 3);
  timesync_record_exchange(&ring, &oldest, &offset);
  timesync_record_exchange(&ring, &old, &offset);
  ASSERT_TRUE(timesync_record_exchange(&ring, &now, &offset));
  // Expected is 1031001000 - 3 = 1031000997, from the newest exchange. Had the oldest sample still
  // counted, its round trip of 10 would have won and the offset would be 1000000004.
  EXPECT_EQ(offset, static_cast<int64_t>(2 * (base + 31000000) + 2000) / 2 - 3);
}

TEST(Timesync, RingKeepsTenSamples) {
  timesync_ring_t ring{};
  // Static, because the drop receiver is a plain function pointer and its lambda cannot capture a
  // local. Being static it keeps its content between runs, hence the clear that follows.
  static std::vector<int64_t> dropped;
  dropped.clear();
  // Eleven pushes into ten places: the samples are numbered 0 to 10, and the last push hands
  // sample 0 to the drop receiver.
  for (int i = 0; i < 11; ++i) {
    timesync_sample_t sample{};
    sample.device_time_us = i;
    timesync_ring_push(&ring, &sample, [](const timesync_sample_t* s) { dropped.push_back(s->device_time_us); });
  }
  EXPECT_EQ(timesync_ring_count(&ring), 10);
  EXPECT_EQ(dropped, std::vector<int64_t>{0});
  timesync_sample_t copy[10];
  ASSERT_EQ(timesync_ring_copy(&ring, copy, 10), 10);
  // The copy runs from oldest to newest, so it starts at 1 now that 0 is gone. Pop below also
  // takes the oldest, unlike the initial-values buffer, which pops its newest entry.
  EXPECT_EQ(copy[0].device_time_us, 1);
  EXPECT_EQ(copy[9].device_time_us, 10);
  EXPECT_EQ(timesync_ring_copy(&ring, copy, -1), 0);
  timesync_sample_t popped;
  ASSERT_TRUE(timesync_ring_pop(&ring, &popped));
  EXPECT_EQ(popped.device_time_us, 1);
  // A null drop receiver is allowed; the nine samples left are then discarded without a report.
  timesync_ring_clear(&ring, nullptr);
  EXPECT_EQ(timesync_ring_count(&ring), 0);
  EXPECT_FALSE(timesync_ring_pop(&ring, &popped));
  EXPECT_EQ(timesync_ring_count(nullptr), 0);
}

// Multiplies and divides with a full-width product and rounds down. The first case overflows 64
// bits in the product although its quotient, 2^63, fits; the last has a product smaller than its
// divisor and gives 0.
TEST(Timesync, MulDiv) {
  struct Case {
    uint64_t a;
    uint32_t b;
    uint64_t c;
  };
  const Case cases[] = {
      {uint64_t{1} << 63, 1000000, 1000000},
      {10, 3, 4},
      {0, 1000000, 3},
      {~uint64_t{0}, 1, 1},
      {123456789012345ull, 1000000, 10000000},
      {uint64_t{1} << 62, 1000000, (uint64_t{1} << 40) + 12345},  // divisor above 32 bits
      {~uint64_t{0} / 3, 0xffffffffu, ~uint64_t{0} - 5},          // remainder needs all 64 bits
      {987654321987ull, 1000000, 0x8000000000000001ull},
  };
  for (const Case& c : cases) {
    // The 128-bit product cannot overflow, as 64 and 32 bits need at most 96, so this is an
    // independent reference for the function.
    unsigned __int128 expect = static_cast<unsigned __int128>(c.a) * c.b / c.c;
    EXPECT_EQ(mul_div_u64(c.a, c.b, c.c), static_cast<uint64_t>(expect)) << c.a << " " << c.b << " " << c.c;
  }
  // Two results written out as literals, so that they do not depend on the reference arithmetic
  // above: 10 * 3 / 4 is 7.5 and is cut to 7.
  EXPECT_EQ(mul_div_u64(uint64_t{1} << 63, 1000000, 1000000), uint64_t{1} << 63);
  EXPECT_EQ(mul_div_u64(10, 3, 4), 7u);
}

TEST(Timesync, SystemTimeAddsTheOffset) {
  ApiHolder holder;
  BareDevice device(holder.api);
  EXPECT_EQ(device_system_time(device.get(), 1234), 1234);
  device->pass_clock_offset_us = -1000;
  EXPECT_EQ(device_system_time(device.get(), 1234), 234);
  device->pass_clock_offset_us = 1;
  // The sum wraps around: INT64_MAX plus 1 must give INT64_MIN. A plain signed addition would be
  // undefined here, so the sum has to be formed in unsigned arithmetic.
  EXPECT_EQ(device_system_time(device.get(), INT64_MAX), INT64_MIN);
}

/* ---- initial-values buffer ---- */

class InitialValues : public ::testing::Test {
 protected:
  // The context must exist before the buffer that is created from it, and TearDown goes the other
  // way. If the assertion fails, GoogleTest skips the test body but still calls TearDown.
  void SetUp() override {
    sif_ = sif_create(1, 0, 0, nullptr, 0);
    buffer_ = std::make_unique<notification_initial_values_buffer_t>();
    ASSERT_TRUE(notification_initial_values_buffer_create(buffer_.get(), sif_));
  }
  void TearDown() override {
    notification_initial_values_buffer_destroy(buffer_.get());
    sif_destroy(sif_);
  }
  // Stores the number in one union member so that a test can recognise the value later. The last
  // argument selects which mark is set: true for the property's own callback, false for the
  // notifications.
  bool add(uint32_t property, uint32_t value, bool own) {
    hxp_property_union_t v{};
    v.calibration_id = value;
    return notification_initial_values_buffer_add(buffer_.get(), property, &v, own);
  }
  sif_context* sif_ = nullptr;
  std::unique_ptr<notification_initial_values_buffer_t> buffer_;
};

// A property has one entry with two pending marks. The second add overwrites value 1 with 2 and
// sets the other mark. Each take clears one mark, and the entry leaves the buffer only when both
// are gone.
TEST_F(InitialValues, OneEntryServesBothKinds) {
  ASSERT_TRUE(add(11, 1, true));
  ASSERT_TRUE(add(11, 2, false));
  EXPECT_EQ(notification_initial_values_buffer_count(buffer_.get()), 1u);
  EXPECT_EQ(buffer_->entries[0].value.calibration_id, 2u);
  EXPECT_TRUE(notification_initial_values_buffer_take(buffer_.get(), 11, true));
  EXPECT_EQ(notification_initial_values_buffer_count(buffer_.get()), 1u);
  EXPECT_FALSE(notification_initial_values_buffer_take(buffer_.get(), 11, true));
  EXPECT_TRUE(notification_initial_values_buffer_take(buffer_.get(), 11, false));
  EXPECT_EQ(notification_initial_values_buffer_count(buffer_.get()), 0u);
  EXPECT_FALSE(notification_initial_values_buffer_take(buffer_.get(), 11, false));
}

TEST_F(InitialValues, RemovalMovesTheLastEntryAndPopIsLastInFirstOut) {
  add(2, 20, true);
  add(3, 30, true);
  add(4, 40, true);
  EXPECT_TRUE(notification_initial_values_buffer_take(buffer_.get(), 2, true));
  // Removing the first of 2, 3, 4 moves the last entry into the gap, leaving 4, 3. Entry order is
  // therefore not insertion order, and the pops below return 3 and then 4.
  EXPECT_EQ(buffer_->entries[0].property_id, 4u);
  notification_initial_value_t out{};
  ASSERT_TRUE(notification_initial_values_buffer_pop(buffer_.get(), &out));
  EXPECT_EQ(out.property_id, 3u);
  ASSERT_TRUE(notification_initial_values_buffer_pop(buffer_.get(), &out));
  EXPECT_EQ(out.property_id, 4u);
  EXPECT_TRUE(out.own_callback_pending);
  EXPECT_FALSE(out.notifications_pending);
  // A marker value: popping from an empty buffer must return false and leave the output as it was.
  out.property_id = 99;
  EXPECT_FALSE(notification_initial_values_buffer_pop(buffer_.get(), &out));
  EXPECT_EQ(out.property_id, 99u);
}

TEST_F(InitialValues, FullBufferRefusesAndNullsAreHarmless) {
  // Fills every place with a distinct property, since adding the same one again would merge into
  // its entry and take no new place.
  for (uint32_t p = 0; p < HXP_PROPERTYCOUNT; ++p) ASSERT_TRUE(add(p, p, false));
  EXPECT_FALSE(add(100, 1, false));
  // A known property is refused too once the buffer is full.
  EXPECT_FALSE(add(3, 1, true));
  EXPECT_EQ(notification_initial_values_buffer_count(nullptr), 0u);
  EXPECT_FALSE(notification_initial_values_buffer_add(nullptr, 1, nullptr, true));
  // The buffer is still full here, so the refusal is due to the null output alone.
  EXPECT_FALSE(notification_initial_values_buffer_pop(buffer_.get(), nullptr));
  notification_initial_values_buffer_clear(buffer_.get());
  EXPECT_EQ(notification_initial_values_buffer_count(buffer_.get()), 0u);
}

}  // namespace
