// The service's pieces one at a time: remaps, the device state, rings, the
// pool, handles, the subscription table, usage events and the display id.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/text.h"
#include "service_fixture.h"

// Calls the service's internal functions directly and checks them against literal tables, counts
// and texts. The remap, name and utility cases work on plain values. StateTest builds a device
// state on its own small context, while the PoolTest cases create a whole service, run
// hxis_embedded_process once and then reach into its device. In those pool cases entries travel
// from the pool to a ring or a local array and back, and what was taken is returned before
// teardown. Other cases build a bare server, ring or handle manager by hand and must take it down
// in reverse order.
TEST(Remaps, ModuleIdsMapToHxpIdsByTable) {
  // The index is the module's id and the value the protocol's, so streams[2] == 8 turns id 2 into
  // 8. Index 8 gives 0, which is also the answer for 32, the first id past the table, so a 0 alone
  // does not tell a mapped id from an unknown one.
  const uint32_t streams[32] = {1,  2,  8,  9,  3,  4,  5,  6,  0,  12, 13, 14, 15, 16, 7,  10,
                                17, 18, 11, 22, 19, 20, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(platmod_stream_to_hxp(i), streams[i]) << i;
  EXPECT_EQ(platmod_stream_to_hxp(32), 0u);
  // The order is not monotonic and has to be kept entry by entry: index 1 gives 15 and index 14
  // gives 5. Index 15 is the one that gives 0.
  const uint32_t properties[23] = {1, 15, 4, 8, 10, 7, 6, 3, 2, 9, 12, 16, 13, 14, 5, 0, 18, 19, 20, 21, 22, 23, 24};
  for (uint32_t i = 0; i < 23; ++i) EXPECT_EQ(platmod_property_to_hxp(i), properties[i]) << i;
  // Indexes 12 and 13 both give 0, the same result as index 23 past the end.
  const uint32_t commands[23] = {17, 18, 15, 9,  10, 11, 13, 12, 14, 16, 2, 22,
                                 0,  0,  21, 25, 26, 27, 28, 29, 30, 31, 32};
  for (uint32_t i = 0; i < 23; ++i) EXPECT_EQ(platmod_command_to_hxp(i), commands[i]) << i;
  EXPECT_EQ(platmod_command_to_hxp(23), 0u);
  const uint32_t compounds[5] = {1, 3, 4, 2, 0};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(platmod_compound_stream_to_hxp(i), compounds[i]) << i;
  // Several codes fall together, so the mapping cannot be reversed: 1 and 12 both become 1, and 5
  // and 6 become 0 just as code 0 does.
  const uint32_t errors[13] = {0, 1, 8, 2, 11, 0, 0, 18, 14, 15, 7, 19, 1};
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(platmod_error_to_hxp_error(i), errors[i]) << i;
}

TEST(Names, TextsOfTheServiceEnumerations) {
  EXPECT_STREQ(hxis_error_string(HXIS_ERROR_ALLOCATION_FAILED), "HXIS_ERROR_ALLOCATION_FAILED");
  // A number without a name is formatted in hex into the fallback text instead of yielding null,
  // so callers can log the result without a check.
  EXPECT_STREQ(hxis_error_string(4), "Undefined hxis error (0x4).");
  EXPECT_STREQ(transport_error_string(7), "Undefined transport error (0x7).");
  EXPECT_STREQ(hxp_error_string(6), "Undefined hxp error (0x6).");
  EXPECT_STREQ(subscription_to_string(SUBSCRIPTION_TYPE_CUSTOM_STREAM, 1), "HXP_STREAM_ENUM_CUSTOM (id : 1)");
  EXPECT_STREQ(subscription_to_string(9, 1), "Undefined subscription (0x9).");
  EXPECT_TRUE(hxis_is_command_request_name("device_command_request"));
  // Ending in the suffix is not enough: a name that holds it twice is refused. The null case below
  // must answer false without being read.
  EXPECT_FALSE(hxis_is_command_request_name("a_command_request_command_request"));
  EXPECT_FALSE(hxis_is_command_request_name(nullptr));
}

class StateTest : public ::testing::Test {
 protected:
  // The state is created on the context, so the context has to exist first. ASSERT_TRUE in SetUp
  // keeps the test body from running on a state that failed to build.
  void SetUp() override {
    sif_ = sif_create(1, 0, 0, block_, sizeof block_);
    ASSERT_TRUE(device_state_create(&state_, sif_));
    // change_ has no initializer of its own. Zeroing it gives every list a count of 0, so a test
    // fills in just the fields it is about.
    std::memset(&change_, 0, sizeof change_);
    change_.platmod_device = 0;
  }
  void TearDown() override {
    // Reverse order of SetUp: the state still relies on the context while it is being destroyed.
    device_state_destroy(&state_);
    sif_destroy(sif_);
  }
  // Storage for the context, aligned for 8-byte fields. As a member it outlives TearDown, where
  // the context is destroyed.
  alignas(8) uint8_t block_[512];
  sif_context* sif_ = nullptr;
  device_state_t state_{};
  device_list_change_t change_;
};

TEST_F(StateTest, WithoutListsOnlyConnectIsOffered) {
  // With the flag at 0 the update still leaves one command, connect, and no streams, so the lists
  // are not simply empty.
  change_.change_data.lists_valid = 0;
  device_state_update(&state_, &change_);
  EXPECT_EQ(state_.lists.supported_commands.count, 1);
  EXPECT_TRUE(device_state_command_supported(&state_, HXP_COMMAND_ENUM_DEVICE_CONNECT));
  EXPECT_EQ(state_.lists.supported_streams.count, 0);
}

TEST_F(StateTest, ListsAreMappedAndTheServedEntriesAdded) {
  platmod_device_list_changed_data_t& d = change_.change_data;
  d.lists_valid = 1;
  d.supported_streams.ids[0] = PLATMOD_STREAM_USER_PRESENCE;
  d.supported_streams.ids[1] = PLATMOD_STREAM_GAZE_POINT;
  d.supported_streams.count = 2;
  d.supported_commands.ids[0] = PLATMOD_COMMAND_CALIBRATION_START;
  d.supported_commands.ids[1] = 30;  // no row
  // The count includes the id without a row, so the update has to drop that entry itself and not
  // copy two.
  d.supported_commands.count = 2;
  d.subscribable_properties.ids[0] = PLATMOD_PROPERTY_DISPLAY_AREA;
  d.subscribable_properties.count = 1;
  d.compound_streams[0] = {
      PLATMOD_COMPOUND_STREAM_WEARABLE, {PLATMOD_STREAM_GAZE_POINT, PLATMOD_STREAM_USER_PRESENCE}, 2};
  // Compound id 9 has no row either. Two entries go in and one comes out, which the count check
  // further down confirms.
  d.compound_streams[1] = {9, {}, 0};
  d.compound_stream_count = 2;
  device_state_update(&state_, &change_);
  const auto& l = state_.lists;
  std::vector<uint32_t> commands(l.supported_commands.values, l.supported_commands.values + l.supported_commands.count);
  // The order is part of the check. 1 leads, 9 is the mapped calibration start (index 3 of the
  // command table), and 3 to 8, 23 and 24 are added although the change never lists them. Id 30
  // leaves no trace.
  EXPECT_EQ(commands, (std::vector<uint32_t>{1, 9, 3, 4, 5, 6, 7, 8, 23, 24}));
  // Two stream ids went in and just the gaze point, 3, comes out: user presence is not offered as
  // a stream. The compound entry below shrinks from two streams to one in the same way.
  ASSERT_EQ(l.supported_streams.count, 1);
  EXPECT_EQ(l.supported_streams.values[0], 3u);
  // The change names one subscribable property, yet 25 notifiable ones come out. The sampled slots
  // 1, 11 and 17 each hold their own index.
  EXPECT_EQ(l.notifiable_properties.values[11], 11u);
  EXPECT_EQ(l.notifiable_properties.values[1], 1u);
  EXPECT_EQ(l.notifiable_properties.values[17], 17u);
  EXPECT_EQ(l.notifiable_properties.count, 25);
  ASSERT_EQ(l.readable_properties.count, 1);
  EXPECT_EQ(l.readable_properties.values[0], 17u);
  ASSERT_EQ(l.supported_compound_streams.count, 1);
  EXPECT_EQ(l.supported_compound_streams.entries[0].compound_stream, 1u);
  EXPECT_EQ(l.supported_compound_streams.entries[0].stream_count, 1);
  // Both start as the opposite of what is expected, so a call that left them unwritten would fail
  // the checks.
  bool differs = false, pending = true;
  device_state_take_pending_shutdown(&state_, ~0ull, &differs, &pending);
  EXPECT_TRUE(differs);
  EXPECT_FALSE(pending);
  // Resetting with the same value that is passed to the next call makes the two compare equal, and
  // it also marks a shutdown as pending.
  device_state_reset(&state_, ~0ull);
  device_state_take_pending_shutdown(&state_, ~0ull, &differs, &pending);
  EXPECT_FALSE(differs);
  EXPECT_TRUE(pending);
  // Taking the pending shutdown clears it, so a second call with the same value reports none. A
  // caller gets a single chance to act on it.
  device_state_take_pending_shutdown(&state_, ~0ull, &differs, &pending);
  EXPECT_FALSE(pending);
}

// Tally that the two ring callbacks share through their context pointer. It must outlive the ring
// it is given to.
struct ring_counts_t {
  int released = 0;
  int discarded = 0;
};

// Counts and does nothing with the message, since the messages in the ring test belong to a local
// array and not to a pool.
static void count_release(client_message_t*, void* context) { static_cast<ring_counts_t*>(context)->released++; }
static void count_discard(client_message_t*, void* context) { static_cast<ring_counts_t*>(context)->discarded++; }

TEST(Ring, TheTwoHundredFiftySixthWriteDropsTheOldest) {
  circular_buffer_t* ring = new circular_buffer_t;
  ring_counts_t counts;
  ASSERT_TRUE(circular_buffer_create(ring, count_release, count_discard, &counts));
  // The ring carries pointers and the test compares addresses, so the contents are left unset.
  hxp_message_t messages[256];
  // The ring keeps 255 entries. The write at i = 255 finds it full and pushes out entry 0, which
  // is reported once as discarded and once as released.
  for (int i = 0; i < 256; ++i) {
    client_message_t entry = {{0, static_cast<uint32_t>(i)}, &messages[i]};
    circular_buffer_write(ring, &entry);
  }
  EXPECT_EQ(counts.discarded, 1);
  EXPECT_EQ(counts.released, 1);
  client_message_t out;
  ASSERT_TRUE(circular_buffer_read(ring, &out));
  // Entry 0 is gone, so the oldest one left is entry 1.
  EXPECT_EQ(out.message, &messages[1]);
  client_message_t many[128];
  EXPECT_EQ(circular_buffer_read_many(ring, many, 128), 128);
  // 255 entries less the one read above are 254: a full batch of 128, then 126.
  EXPECT_EQ(circular_buffer_read_many(ring, many, 128), 126);
  EXPECT_EQ(circular_buffer_read_many(ring, many, -1), 0);
  circular_buffer_destroy(ring);
  delete ring;
}

// Adds nothing to ServiceTest; it groups the pool cases under a suite name of their own.
class PoolTest : public ServiceTest {};

TEST_F(PoolTest, QueueOverflowWarnsAndReturnsTheMessage) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  device_t* d = device();
  message_pool_t* pool = &d->message_pool;
  client_message_t entry;
  // 192 takes empty the pool. The queue could hold 255, so the pool runs dry before the queue
  // would drop anything.
  for (int i = 0; i < 192; ++i) {
    ASSERT_TRUE(message_pool_acquire_client_message(pool, &entry));
    circular_buffer_write(&d->subscription_queue, &entry);
  }
  EXPECT_FALSE(message_pool_acquire_client_message(pool, &entry));
  EXPECT_EQ(log_.count("Failed to allocate message from message pool"), 1);
  // Returning the queued ones through a clear: 192 free again, nothing logged.
  size_t lines = log_.lines.size();
  circular_buffer_clear(&d->subscription_queue);
  EXPECT_EQ(log_.lines.size(), lines);
  ASSERT_TRUE(message_pool_acquire_client_message(pool, &entry));
  hxp_message_t zero{};
  // The comparison spans the whole record, so the pool must hand out a fully zeroed message and
  // not just one with a cleared operation.
  EXPECT_EQ(std::memcmp(entry.message, &zero, sizeof zero), 0);
  message_pool_release_client_message(pool, &entry);
}

// One client's work takes at most its share; others still find messages,
// and an answer counts where its request did.
TEST_F(PoolTest, AClientsWorkHoldsAtMostItsShareOfThePool) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  message_pool_t* pool = &device()->message_pool;
  // The two handles differ in their second number alone, and the successor further down differs
  // from flooder in the first alone. Each gets its own share, so both numbers take part in telling
  // clients apart.
  const handle_t flooder = {3, 0}, other = {3, 1};
  std::vector<client_message_t> held(HXIS_POOL_CLIENT_SHARE);
  for (auto& entry : held)
    ASSERT_EQ(message_pool_acquire_for_client(pool, ENDPOINT_COMMAND, flooder, &entry), POOL_TAKEN);
  client_message_t entry;
  EXPECT_EQ(message_pool_acquire_for_client(pool, ENDPOINT_COMMAND, flooder, &entry), POOL_SHARE_USED);
  // The same handle on another endpoint, another client, and the packages.
  client_message_t timesync, second, package;
  EXPECT_EQ(message_pool_acquire_for_client(pool, ENDPOINT_TIMESYNC, flooder, &timesync), POOL_TAKEN);
  EXPECT_EQ(message_pool_acquire_for_client(pool, ENDPOINT_COMMAND, other, &second), POOL_TAKEN);
  ASSERT_TRUE(message_pool_acquire_client_message(pool, &package));
  // The answer to one request keeps the share used, its release frees it.
  client_message_t answer;
  // Taken without a client, so the answer is charged to nobody until message_pool_pass_holder
  // moves the request's charge onto it.
  ASSERT_TRUE(message_pool_acquire_client_message(pool, &answer));
  message_pool_pass_holder(pool, held[0].message, answer.message);
  message_pool_release_client_message(pool, &held[0]);
  EXPECT_EQ(message_pool_acquire_for_client(pool, ENDPOINT_COMMAND, flooder, &entry), POOL_SHARE_USED);
  message_pool_release_client_message(pool, &answer);
  // Refills the slot released above, so that the closing loop over held returns a live entry for
  // each element.
  ASSERT_EQ(message_pool_acquire_for_client(pool, ENDPOINT_COMMAND, flooder, &held[0]), POOL_TAKEN);
  // A new client on the same entry starts with a share of its own.
  client_message_t successor;
  EXPECT_EQ(message_pool_acquire_for_client(pool, ENDPOINT_COMMAND, {4, 0}, &successor), POOL_TAKEN);
  for (auto* taken : {&timesync, &second, &package, &successor}) message_pool_release_client_message(pool, taken);
  for (auto& taken : held) message_pool_release_client_message(pool, &taken);
  // Once all entries are back, no holder record may still be in use. A charge lost on the way
  // would show up here as a nonzero kind.
  for (const pool_holder_t& holder : pool->holders) EXPECT_EQ(holder.kind, 0u);
  // Refusing a client because its share is used up is not an empty pool and must not be logged as
  // one.
  EXPECT_EQ(log_.count("Failed to allocate message from message pool"), 0);
}

// An empty pool says so once a window; the next line counts the rest.
TEST_F(PoolTest, AnEmptyPoolIsLoggedOnceAWindowWithACount) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  message_pool_t* pool = &device()->message_pool;
  // A window this long cannot end during the test, so the result does not depend on timing.
  // Setting it to 0 below ends it at once.
  pool->log_window_us = UINT64_MAX / 2;
  std::vector<client_message_t> all(HXIS_POOL_SIZE);
  for (auto& entry : all) ASSERT_TRUE(message_pool_acquire_client_message(pool, &entry));
  client_message_t entry;
  // Five refusals give one line: the first is logged and the other four are held back.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(message_pool_acquire_client_message(pool, &entry));
  EXPECT_EQ(log_.count("Failed to allocate message from message pool"), 1);
  pool->log_window_us = 0;
  EXPECT_FALSE(message_pool_acquire_client_message(pool, &entry));
  // The 5 is made up of the four refusals held back and the one that triggers this line.
  EXPECT_EQ(log_.count("Failed to allocate message from message pool (5 times in the last second)"), 1);
  EXPECT_FALSE(message_pool_acquire_client_message(pool, &entry));
  // The shorter text also matches the counted line, so the total is three: the first, the counted
  // one and this last one.
  EXPECT_EQ(log_.count("Failed to allocate message from message pool"), 3);
  for (auto& taken : all) message_pool_release_client_message(pool, &taken);
}

TEST_F(PoolTest, ABlobIsFreedExactlyOnce) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  message_pool_t* pool = &device()->message_pool;
  client_message_t entry;
  ASSERT_TRUE(message_pool_acquire_client_message(pool, &entry));
  // Read after the message is taken, so the difference at the end concerns the blob alone.
  long live = allocator_.live();
  ovren_custom_alloc_t alloc = allocator_.record<ovren_custom_alloc_t>();
  void* blob = alloc.malloc_func(alloc.mem_context, 40);
  // These two enums tell which union member is in use. The release can find the payload only
  // through them, so a message with a blob must have both set.
  entry.message->operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  entry.message->operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_CUSTOM;
  entry.message->operation_union.stream_package.stream_union.custom.payload = {blob, 40};
  message_pool_release_client_message(pool, &entry);
  // Back to the earlier count means the release freed the blob once; a leak would leave the count
  // one higher.
  EXPECT_EQ(allocator_.live(), live);
  // Releasing also invalidates the caller's entry, so a stale copy of it can be recognised by its
  // handle.
  EXPECT_TRUE(handle_is_invalid(entry.handle));
}

TEST_F(PoolTest, TwoHundredQueuedPackagesGoOutAs128Then64ThroughADevice) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  device_t* d = device();
  client_message_t entry;
  int queued = 0;
  for (int i = 0; i < 200; ++i) {
    // The last 8 of the 200 attempts find the pool empty and are skipped, which leaves 192 queued.
    if (!message_pool_acquire_client_message(&d->message_pool, &entry)) continue;
    entry.message->operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
    circular_buffer_write(&d->subscription_queue, &entry);
    ++queued;
  }
  EXPECT_EQ(queued, 192);
  client_message_t batch[128];
  EXPECT_EQ(circular_buffer_read_many(&d->subscription_queue, batch, 128), 128);
  for (auto& taken : batch) message_pool_release_client_message(&d->message_pool, &taken);
  EXPECT_EQ(circular_buffer_read_many(&d->subscription_queue, batch, 128), 64);
  // The second read filled just the first 64 places. The rest of batch still holds entries
  // released in the loop above, and returning those again would be a double release.
  for (int i = 0; i < 64; ++i) message_pool_release_client_message(&d->message_pool, &batch[i]);
}

TEST_F(PoolTest, TheHundredAndFortyFirstSubscriptionIsRefused) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  device_t* d = device();
  for (uint32_t i = 0; i < 140; ++i)
    ASSERT_EQ(subscribe(d, {i, 0}, SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_POINT), HXP_ERROR_ENUM_NO_ERROR);
  // 140 clients share one subscription at the module: the first one makes the call and the others
  // join it.
  EXPECT_EQ(fake().calls["gaze_subscribe"], 1);
  EXPECT_EQ(subscribe(d, {200, 0}, SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_POINT),
            HXP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS);
  // The table is full here, yet a client already in it is told so. The search for a duplicate
  // comes before the check for room.
  EXPECT_EQ(subscribe(d, {5, 0}, SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_POINT),
            HXP_ERROR_ENUM_ALREADY_SUBSCRIBED);
  // A different stream is refused as well, so the 140 places are shared by all kinds of
  // subscription and not counted per stream.
  EXPECT_EQ(subscribe(d, {1, 1}, SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_CUSTOM),
            HXP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS);
  device_remove_client_subscriptions(d, {0, 0});
  // With a place free again, the request gets past the table and fails later. The count below
  // stays at 139, so a failed subscription leaves no entry behind.
  EXPECT_EQ(subscribe(d, {1, 1}, SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_CUSTOM), HXP_ERROR_ENUM_INTERNAL);
  EXPECT_EQ(d->subscription_count, 139);
}

TEST(Handles, StaleHandlesResolveToNothing) {
  hx_ipc_util::initialize();
  handle_manager_t* manager = new handle_manager_t;
  ASSERT_TRUE(handle_manager_create(manager));
  int a = 1, b = 2, c = 3;
  handle_t first, second, third;
  ASSERT_TRUE(handle_manager_allocate(manager, &a, &first));
  // A successful allocation leaves the entry held, and the caller has to release it before going
  // on.
  handle_manager_release(manager, first);
  ASSERT_TRUE(handle_manager_allocate(manager, &b, &second));
  handle_manager_release(manager, second);
  EXPECT_EQ(first.index, 0u);
  EXPECT_EQ(second.index, 1u);
  // Two entries are all there is. A failed allocation holds nothing, so no release follows it.
  EXPECT_FALSE(handle_manager_allocate(manager, &c, &third));
  ASSERT_EQ(handle_manager_acquire(manager, first), &a);
  // Freeing also ends the hold from the acquire above, so there is no separate release.
  handle_manager_free(manager, first);
  ASSERT_TRUE(handle_manager_allocate(manager, &c, &third));
  handle_manager_release(manager, third);
  EXPECT_EQ(third.index, 0u);
  // Entry 0 is used again with its counter raised from 0 to 1. The first handle still carries 0
  // and so no longer matches, even though the index is the same.
  EXPECT_EQ(third.counter, 1u);
  EXPECT_EQ(handle_manager_acquire(manager, first), nullptr);
  EXPECT_EQ(handle_manager_acquire(manager, HXIS_INVALID_HANDLE), nullptr);
  {
    scoped_handle<int> stale(manager, first);
    EXPECT_EQ(stale.get(), nullptr);
    // The guard counts as a held lock even when the handle was stale and get() is null. It is
    // given up when the scope ends, as the next check shows.
    EXPECT_TRUE(hx_ipc_util::is_any_lock_acquired());
  }
  EXPECT_FALSE(hx_ipc_util::is_any_lock_acquired());
  // The two numbers fill the upper and the lower 32 bits: 3 * 4294967296 + 1 = 12884901889.
  // Different handles therefore cannot share a key.
  EXPECT_EQ(handle_key({3, 1}), (3ull << 32) | 1u);
  handle_manager_destroy(manager);
  delete manager;
}

TEST(Logging, LinesCarryTagThreadAndPlace) {
  log_capture_t log;
  hxis_custom_log_t logger = log.record();
  // 600 characters go in and 511 are expected back: a longer text is cut, not refused.
  hxis_log(&logger, 0, "GENERAL", "/a/b/file.cpp", "fn", 12, "%s", std::string(600, 'x').c_str());
  ASSERT_EQ(log.lines.size(), 1u);
  const std::string& line = log.lines[0];
  // rfind with position 0 matches at the start of the line and nowhere else.
  EXPECT_EQ(line.rfind("[GENERAL] [ThreadID=", 0), 0u);
  EXPECT_NE(line.find("file.cpp(12): \"" + std::string(511, 'x') + "\" in function \"fn\""), std::string::npos);
  hxis_custom_log_t silent = {nullptr, nullptr, nullptr};
  // A logger without a function drops the line; the call only has to return.
  hxis_log(&silent, 0, "GENERAL", "f", "g", 1, "nothing");
  char uuid[37];
  // The text has 36 characters and needs a 37th for the terminator, so 36 bytes are refused and
  // not filled with a shortened id.
  EXPECT_FALSE(hx_ipc_util::create_uuid_string(uuid, 36));
  EXPECT_TRUE(hx_ipc_util::create_uuid_string(uuid, 37));
  EXPECT_EQ(std::strlen(uuid), 36u);
  char name[512];
  // The id is taken to belong to no running process. The result is length 0 together with an empty
  // string, so the buffer can be printed either way.
  EXPECT_EQ(process_get_name(0x7ffffff0u, name, sizeof name), 0u);
  EXPECT_STREQ(name, "");
}

// This program's executable name without folder and extension, as the
// system gives its path.
static std::string own_program_name() {
  char path[4096];
  // Failure gives an empty string, which the caller asserts against before comparing anything.
  if (platform_executable_path(path, sizeof path, nullptr) != 0) return std::string();
  std::string name(path);
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
  // kept.
  name = name.substr(name.find_last_of("/\\") + 1);
  // Only the last extension goes: "a.b.exe" becomes "a.b". Without a dot the count is npos and the
  // name stays whole.
  return name.substr(0, name.rfind('.'));
}

TEST(Utilities, AClientProcessIsNamedByItsExecutable) {
  const std::string expected = own_program_name();
  ASSERT_FALSE(expected.empty());
  const uint32_t self = platform_process_id();
  char name[512];
  // The returned length leaves out the terminator.
  EXPECT_EQ(process_get_name(self, name, sizeof name), expected.size());
  EXPECT_EQ(std::string(name), expected);
  wchar_t wide[260];
  EXPECT_EQ(process_get_name_w(self, wide, 260), expected.size());
  char converted[512];
  platform_wide_to_utf8(wide, converted, sizeof converted);
  EXPECT_EQ(std::string(converted), expected);
  // Below the room of a whole path nothing is named, as when the process
  // cannot be looked at.
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(process_get_name(self, name, 259), 0u);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(process_get_name_w(self, wide, 259), 0u);
  EXPECT_EQ(wide[0], L'\0');
  EXPECT_EQ(process_get_name(0x7ffffff0u, name, sizeof name), 0u);
  EXPECT_STREQ(name, "");

  wchar_t path[4096];
  ASSERT_TRUE(process_get_image_path_w(self, path, 4096));
  EXPECT_NE(std::wcsstr(path, wide), nullptr);
  // A path that does not fit is refused and not cut short.
  EXPECT_FALSE(process_get_image_path_w(self, path, 4));
  EXPECT_FALSE(process_get_image_path_w(0x7ffffff0u, path, 4096));
}

TEST(Utilities, TheUncalledHelpersAnswerAsStated) {
  EXPECT_EQ(text_compare_w(L"Gaze", L"gAZE", true), 0);
  // Case counts here, and 'G' (71) lies below 'g' (103), so the answer is -1. Swapping the order
  // in the next line gives 1.
  EXPECT_EQ(text_compare_w(L"Gaze", L"gAZE", false), -1);
  EXPECT_EQ(text_compare_w(L"gaze", L"Gaze", false), 1);
  // Ignoring case also works beyond ASCII: U+00C4 and U+00E4 are the upper and lower case of one
  // letter.
  EXPECT_EQ(text_compare_w(L"\u00c4ra", L"\u00e4RA", true), 0);
  EXPECT_EQ(text_compare_w(L"a", L"b", true), -1);
  EXPECT_EQ(stub_return_zero(), 0);
  EXPECT_STREQ(build_date_text(), "May  6 2021");
  sleep_ms(0);
}

// What the usage callbacks saw, in order. Each recording callback pushes to both vectors, so
// events[i] and keys[i] belong together.
struct usage_events_t {
  std::vector<std::string> events;
  std::vector<uint64_t> keys;
};

static void usage_connected(void* context, uint64_t key, const char* url, const char* name) {
  auto* u = static_cast<usage_events_t*>(context);
  u->events.push_back(std::string("connected ") + url + " " + name);
  u->keys.push_back(key);
}
static void usage_disconnected(void* context, uint64_t key) {
  auto* u = static_cast<usage_events_t*>(context);
  u->events.push_back("disconnected");
  u->keys.push_back(key);
}
static void usage_report(void* context, uint64_t key, const char* event, const char* value) {
  auto* u = static_cast<usage_events_t*>(context);
  u->events.push_back(std::string(event) + "=" + value);
  u->keys.push_back(key);
}
// Fills the device slot of the table and records nothing, so device reports cannot disturb the
// expected sequence.
static void usage_device(void*, const char*, const char*) {}

TEST(Usage, ASubscribingClientGivesTheSequenceUnderOneKey) {
  usage_events_t events;
  hxis_usage_table_t table = {&events, usage_connected, usage_disconnected, usage_report, usage_device, 10};
  // calloc leaves everything else in the server zero; the test sets just the table and one handle
  // manager. It has to go back through free, after the manager is destroyed.
  server_t* server = static_cast<server_t*>(calloc(1, sizeof(server_t)));
  server->usage = &table;
  ASSERT_TRUE(handle_manager_create(&server->managers[ENDPOINT_SUBSCRIPTION]));
  handle_t handle = {3, 1};
  usage_client_connected(server, handle, "ovren-hxp://dev", 2, "game");
  usage_stream_subscription(server, handle, SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_POINT, true);
  // This subscription adds no event: the expected list goes straight from the gaze point's start
  // to its end.
  usage_stream_subscription(server, handle, SUBSCRIPTION_TYPE_STREAM, 12, true);
  usage_stream_subscription(server, handle, SUBSCRIPTION_TYPE_STREAM, HXP_STREAM_ENUM_GAZE_POINT, false);
  usage_client_disconnected(server, handle);
  // The order mirrors itself: connecting calls the connected callback before its report,
  // disconnecting sends the report before the callback.
  EXPECT_EQ(events.events,
            (std::vector<std::string>{
                "connected ovren-hxp://dev game", "riventa.usages.client.connected=STORE_OR_TRANSFER_TRUE",
                "riventa.usages.client.gazepoint_subscribed=", "riventa.usages.client.gazepoint_unsubscribed=",
                "riventa.usages.client.disconnected=", "disconnected"}));
  for (uint64_t key : events.keys) EXPECT_EQ(key, (3ull << 32) | 1u);
  // With this one callback missing, the command below adds no event, although the report callback
  // is still set.
  table.disconnected = nullptr;
  usage_command(server, handle, HXP_COMMAND_ENUM_CALIBRATION_START);
  EXPECT_EQ(events.events.size(), 6u);
  handle_manager_destroy(&server->managers[ENDPOINT_SUBSCRIPTION]);
  free(server);
}

TEST(DisplayId, InternalMonitorOfTheTableGivesTheIdentifier) {
  platform_monitor_t monitor;
  platform_display_headless_monitor(&monitor);
  std::strcpy(monitor.device_instance_id, "DISPLAY\\ABC1234\\5&1a2b3c&0&UID4352_0");
  monitor.internal = 1;
  const uint8_t bytes[10] = {0x4C, 0x2D, 0x0F, 0x0E, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x1B};
  // The ten bytes go to offsets 8 to 17 and come back as the 20 hex digits after "eId:". The
  // instance id is put in upper case and loses its "_0" ending.
  std::memcpy(monitor.edid + 8, bytes, sizeof bytes);
  monitor.edid_size = 128;
  ASSERT_EQ(platform_display_set_monitors(&monitor, 1), 0);
  char identifier[256];
  ASSERT_TRUE(module_internal_display_identifier(identifier, sizeof identifier));
  EXPECT_STREQ(identifier, "DISPLAY\\ABC1234\\5&1A2B3C&0&UID4352##eId:4C2D0F0E010203040A1B#or:1#v:1.0");
  // The bytes are still in the record, but a size of 0 means none may be read. The identifier is
  // still built, with nothing after "eId:".
  monitor.edid_size = 0;
  ASSERT_EQ(platform_display_set_monitors(&monitor, 1), 0);
  ASSERT_TRUE(module_internal_display_identifier(identifier, sizeof identifier));
  EXPECT_STREQ(identifier, "DISPLAY\\ABC1234\\5&1A2B3C&0&UID4352##eId:#or:1#v:1.0");

  fake().reset();
  platmod_device_list_changed_data_t data{};
  std::strcpy(data.property_text_1, "Internal_display");
  module_set_internal_display_id(fake_module(), 0, &data);
  EXPECT_EQ(fake().display_id_set, "DISPLAY\\ABC1234\\5&1A2B3C&0&UID4352##eId:#or:1#v:1.0");
  // Emptied so that the next check can tell a skipped call from the value left by the first one.
  fake().display_id_set.clear();
  std::strcpy(data.property_text_1, "external");
  module_set_internal_display_id(fake_module(), 0, &data);
  EXPECT_EQ(fake().display_id_set, "");
  monitor.internal = 0;
  platform_display_set_monitors(&monitor, 1);
  EXPECT_FALSE(module_internal_display_identifier(identifier, sizeof identifier));
  // The monitor list is shared by the whole process, so it is put back for the tests that follow.
  platform_display_reset();
}

TEST(DeferredLists, AnIdQueuedTwiceIsDisconnectedOnce) {
  server_t* server = static_cast<server_t*>(calloc(1, sizeof(server_t)));
  alignas(8) static uint8_t block[512];
  sif_context* sif = sif_create(2, 0, 0, block, sizeof block);
  // The server is zeroed and not created in the normal way, so the lists' mutexes have to be
  // supplied here before anything is queued.
  server->pending_client_disconnecs.mutex = sif_mutex_create(sif);
  server->pending_client_cleanups.mutex = sif_mutex_create(sif);
  server_queue_disconnect_transport_client(server, ENDPOINT_COMMAND, 1);
  server_queue_disconnect_transport_client(server, ENDPOINT_COMMAND, 1);
  server_queue_disconnect_transport_client(server, ENDPOINT_COMMAND, 0);
  // Id 1 again, now with 0 queued after it. The search has to cover the whole list and not just
  // the last entry: 1, 1, 0, 1 leaves two.
  server_queue_disconnect_transport_client(server, ENDPOINT_COMMAND, 1);
  EXPECT_EQ(server->pending_client_disconnecs.counts[ENDPOINT_COMMAND], 2);
  sif_mutex_destroy(server->pending_client_disconnecs.mutex);
  sif_mutex_destroy(server->pending_client_cleanups.mutex);
  sif_destroy(sif);
  free(server);
}

TEST(Ring, TwoHundredEntriesComeOutAs128Then72) {
  circular_buffer_t* ring = new circular_buffer_t;
  // The ring accepts null callbacks. 200 entries stay below its limit of 255, so nothing is
  // dropped.
  ASSERT_TRUE(circular_buffer_create(ring, nullptr, nullptr, nullptr));
  hxp_message_t* messages = new hxp_message_t[200];
  for (int i = 0; i < 200; ++i) {
    client_message_t entry = {HXIS_INVALID_HANDLE, &messages[i]};
    circular_buffer_write(ring, &entry);
  }
  client_message_t batch[128];
  ASSERT_EQ(circular_buffer_read_many(ring, batch, 128), 128);
  EXPECT_EQ(batch[0].message, &messages[0]);
  ASSERT_EQ(circular_buffer_read_many(ring, batch, 128), 72);
  // The second batch starts at message 128, so its last place, 71, holds 128 + 71 = 199.
  EXPECT_EQ(batch[71].message, &messages[199]);
  circular_buffer_destroy(ring);
  delete[] messages;
  delete ring;
}
