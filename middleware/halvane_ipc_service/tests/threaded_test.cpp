// The threaded mode: its own client and send threads, frames on the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc.h"
#include "service_fixture.h"

class ThreadedTest : public ServiceTest {
 protected:
  HXIS_ERROR create_threaded() {
    hxis_custom_log_t logger = log_.record();
    return hxis_create(&service_, fake_module(), &logger, nullptr);
  }
  // Starts the client loop and waits until the device's endpoints listen.
  void start_listening() {
    ASSERT_EQ(hxis_start(service_), HXIS_ERROR_NO_ERROR);
    ASSERT_TRUE(testsupport::wait_until([&] { return log_.count("Server listening for incoming connections") == 1; },
                                        std::chrono::milliseconds(3000)));
  }
  // Connects the client and pairs its two connections by a connect command.
  void pair(raw_client_t& client, uint32_t field_of_use = 0) {
    ASSERT_TRUE(client.connect("ovren-hxp://fake-device-1"));
    hxp_message_t request = command_request(1, HXP_COMMAND_ENUM_DEVICE_CONNECT);
    auto& c = request.operation_union.command_request.command_union.device_connect;
    c.subscription_client_id = client.subscription_client_id;
    c.process_info.id = platform_process_id();
    c.field_of_use = field_of_use;
    hxp_message_t response;
    ASSERT_TRUE(client.request(&request, &response));
    EXPECT_EQ(response.operation_union.command_response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  }
};

// What the module's receiver got from the log-file hook, copied while the
// list lived.
struct received_logs_t {
  int calls = 0;
  std::vector<std::string> names;
  std::vector<const void*> data;
  std::vector<uint64_t> sizes;
};

void receive_logs(const platmod_log_file_list_t* list, void* context) {
  auto* seen = static_cast<received_logs_t*>(context);
  ++seen->calls;
  for (uint32_t i = 0; i < list->count; ++i) {
    seen->names.emplace_back(list->entries[i].name);
    seen->data.push_back(list->entries[i].data);
    seen->sizes.push_back(list->entries[i].size);
  }
}

const char kLogData[] = "line one\nline two\n";
int g_list_calls = 0;

// Two files, the second one's name filling all 256 bytes unterminated.
void list_two_files(hxis_log_object_t*, hxis_log_files_receiver_t receiver, void* receiver_context) {
  ++g_list_calls;
  hxis_log_file_t files[2] = {};
  std::strcpy(files[0].name, "runtime.log");
  files[0].data = kLogData;
  files[0].size = sizeof kLogData - 1;
  std::memset(files[1].name, 'n', sizeof files[1].name);
  files[1].data = kLogData + 5;
  files[1].size = 3;
  hxis_log_file_list_t list = {2, files};
  receiver(&list, receiver_context);
}

received_logs_t ask_for_log_files(hxis_t* service) {
  received_logs_t seen;
  hxis_query_log_files(service, receive_logs, &seen);
  return seen;
}

TEST_F(ThreadedTest, TheLogFileHookAnswersTheEmbeddersFiles) {
  g_list_calls = 0;
  log_.object.list_log_files = list_two_files;
  ASSERT_EQ(create_threaded(), HXIS_ERROR_NO_ERROR);
  const received_logs_t seen = ask_for_log_files(service_);
  EXPECT_EQ(g_list_calls, 1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"runtime.log", std::string(255, 'n')}));
  EXPECT_EQ(seen.data, (std::vector<const void*>{kLogData, kLogData + 5}));
  EXPECT_EQ(seen.sizes, (std::vector<uint64_t>{sizeof kLogData - 1, 3}));

  // Without a list function the embedder has no files.
  log_.object.list_log_files = nullptr;
  const received_logs_t none = ask_for_log_files(service_);
  EXPECT_EQ(none.calls, 1);
  EXPECT_TRUE(none.names.empty());
}

TEST_F(ThreadedTest, InEmbeddedModeTheLogFileHookAnswersNoFiles) {
  g_list_calls = 0;
  log_.object.list_log_files = list_two_files;
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  const received_logs_t seen = ask_for_log_files(service_);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.names.empty());
  EXPECT_EQ(g_list_calls, 0);
}

// The device manager thread makes the module's device while the service is
// destroyed at once; destruction ends that thread before it walks the
// devices, so none is made behind its back.
TEST_F(ThreadedTest, DestructionRightAfterCreationEndsTheDeviceManagerFirst) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(create_threaded(), HXIS_ERROR_NO_ERROR);
    ASSERT_EQ(hxis_destroy(service_), HXIS_ERROR_NO_ERROR);
    service_ = nullptr;
  }
}

TEST_F(ThreadedTest, StopWithoutAThreadThenStartRuns) {
  ASSERT_EQ(create_threaded(), HXIS_ERROR_NO_ERROR);
  EXPECT_EQ(hxis_stop(service_), HXIS_ERROR_NO_ERROR);
  ASSERT_NO_FATAL_FAILURE(start_listening());
  raw_client_t client(service_, true);
  ASSERT_NO_FATAL_FAILURE(pair(client));
  EXPECT_EQ(client.subscription_url.rfind("ovren-vaz-hxp://", 0), 0u);
  hxp_message_t response;
  hxp_message_t start = command_request(2, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(client.request(&start, &response));
  ASSERT_NE(fake().gaze, nullptr);
  platmod_gaze_point_t sample = {77, 1, 0.1f, 0.2f};
  fake().gaze(&sample, fake().gaze_user);
  hxp_message_t package;
  ASSERT_TRUE(client.next_package(&package));
  EXPECT_EQ(package.operation_union.stream_package.stream_union.gaze_point.timestamp_us, 77);
  client.close();
  EXPECT_EQ(hxis_stop(service_), HXIS_ERROR_NO_ERROR);
}

TEST_F(ThreadedTest, EveryNotificationSubscriberGetsTheFrame) {
  fake().display_area_value.top_left_xyz[1] = 12.0f;
  ASSERT_EQ(create_threaded(), HXIS_ERROR_NO_ERROR);
  ASSERT_NO_FATAL_FAILURE(start_listening());
  raw_client_t a(service_, true), b(service_, true);
  for (raw_client_t* client : {&a, &b}) {
    ASSERT_NO_FATAL_FAILURE(pair(*client));
    hxp_message_t response;
    hxp_message_t start = command_request(2, HXP_COMMAND_ENUM_NOTIFICATION_START, HXP_PROPERTY_ENUM_DISPLAY_AREA);
    ASSERT_TRUE(client->request(&start, &response));
    EXPECT_EQ(response.operation_union.command_response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
    EXPECT_FLOAT_EQ(response.operation_union.command_response.command_union.notification_start.property_union
                        .display_area.top_left_mm.y,
                    12.0f);
  }
  EXPECT_EQ(fake().calls["display_area_subscribe"], 1);
  platmod_display_area_t next{};
  next.top_left_xyz[1] = 13.0f;
  fake().display_area(&next, fake().display_area_user);
  for (raw_client_t* client : {&a, &b}) {
    hxp_message_t package;
    ASSERT_TRUE(client->next_package(&package));
    EXPECT_FLOAT_EQ(package.operation_union.property_notification.property_union.display_area.top_left_mm.y, 13.0f);
  }
  a.close();
  b.close();
  EXPECT_EQ(hxis_stop(service_), HXIS_ERROR_NO_ERROR);
}

namespace {

struct usage_log_t {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<uint64_t> keys;
  void add(uint64_t key, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    keys.push_back(key);
    events.push_back(text);
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
};

void on_connected(void* context, uint64_t key, const char* url, const char*) {
  static_cast<usage_log_t*>(context)->add(key, std::string("connected ") + url);
}
void on_disconnected(void* context, uint64_t key) { static_cast<usage_log_t*>(context)->add(key, "disconnected"); }
void on_report(void* context, uint64_t key, const char* event, const char* value) {
  static_cast<usage_log_t*>(context)->add(key, std::string(event) + "=" + value);
}
void on_device_report(void*, const char*, const char*) {}

}  // namespace

TEST_F(ThreadedTest, UsageEventsOfOneClientShareTheKeyOfItsCommandConnection) {
  usage_log_t usage;
  hxis_usage_table_t table = {&usage, on_connected, on_disconnected, on_report, on_device_report, 10};
  hxis_custom_log_t logger = log_.record();
  ASSERT_EQ(hxis_create(&service_, fake_module(), &logger, &table), HXIS_ERROR_NO_ERROR);
  ASSERT_NO_FATAL_FAILURE(start_listening());
  raw_client_t client(service_, true);
  ASSERT_NO_FATAL_FAILURE(pair(client, 2));
  hxp_message_t response;
  hxp_message_t start = command_request(2, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(client.request(&start, &response));
  hxp_message_t stop = command_request(3, HXP_COMMAND_ENUM_STREAM_STOP, HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(client.request(&stop, &response));
  // The subscription side goes first: the pair still ends under one key.
  transport_client_destroy(client.subscription);
  client.subscription = nullptr;
  ASSERT_TRUE(testsupport::wait_until([&] { return usage.size() >= 6; }, std::chrono::milliseconds(3000)));
  EXPECT_EQ(usage.events,
            (std::vector<std::string>{
                "connected ovren-hxp://fake-device-1", "riventa.usages.client.connected=STORE_OR_TRANSFER_TRUE",
                "riventa.usages.client.gazepoint_subscribed=", "riventa.usages.client.gazepoint_unsubscribed=",
                "riventa.usages.client.disconnected=", "disconnected"}));
  for (uint64_t key : usage.keys) EXPECT_EQ(key, usage.keys[0]);
  client.close();
  EXPECT_EQ(hxis_stop(service_), HXIS_ERROR_NO_ERROR);
}

TEST_F(ThreadedTest, AskingForACommandRequestEndpointRestartsTheEndpoints) {
  ASSERT_EQ(create_threaded(), HXIS_ERROR_NO_ERROR);
  ASSERT_NO_FATAL_FAILURE(start_listening());
  int32_t fd = 0;
  EXPECT_EQ(hxis_get_fd(service_, "fake-device-1_command_request_command_request", &fd), HXIS_ERROR_NO_ERROR);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(log_.count("Server shut down"), 0);
  EXPECT_EQ(hxis_get_fd(service_, "fake-device-1_command_request", &fd), HXIS_ERROR_NO_ERROR);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(log_.count("Server shut down"), 1);
  EXPECT_EQ(log_.count("Server listening for incoming connections"), 2);
  EXPECT_EQ(log_.count("server_get_fd did not found fd for name fake-device-1_command_request\""), 1);
  std::vector<std::string> urls;
  hxis_enumerate_device_urls(
      service_, [](const char* url, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(url); },
      &urls);
  EXPECT_EQ(urls, std::vector<std::string>{"ovren-hxp://fake-device-1"});
  EXPECT_EQ(hxis_stop(service_), HXIS_ERROR_NO_ERROR);
}

namespace {

// Connects a command and a subscription client under one id, pairs them as a
// connect command does, then ends the pair from its command side.
bool cycle_pair(server_t* server, int32_t id) {
  if (!server_on_client_connected(server, ENDPOINT_COMMAND, id, platform_process_id())) return false;
  if (!server_on_client_connected(server, ENDPOINT_SUBSCRIPTION, id, platform_process_id())) return false;
  handle_t command, subscription;
  if (!server_find_handle(server, ENDPOINT_COMMAND, id, &command) ||
      !server_find_handle(server, ENDPOINT_SUBSCRIPTION, id, &subscription))
    return false;
  {
    scoped_handle<command_client_t> client(&server->managers[ENDPOINT_COMMAND], command);
    if (!client.get()) return false;
    client.get()->subscription_handle = subscription;
  }
  {
    scoped_handle<subscription_client_t> partner(&server->managers[ENDPOINT_SUBSCRIPTION], subscription);
    if (!partner.get()) return false;
    partner.get()->command_handle = command;
  }
  return handle_equal(server_on_client_disconnected(server, ENDPOINT_COMMAND, id), subscription);
}

}  // namespace

// One client registering while another's pair is torn down takes the handle
// managers' locks on two threads at once; under TSan an order that could
// deadlock is reported.
TEST(ServerClients, RegistrationAndTeardownOnTwoThreads) {
  hx_ipc_util::initialize();
  log_capture_t log;
  testsupport::FailingAllocator allocator;
  hxis_custom_log_t logger = log.record();
  ovren_custom_alloc_t alloc = allocator.record<ovren_custom_alloc_t>();
  server_t* server = nullptr;
  ASSERT_TRUE(server_create(&server, "ovren-hxp://two-threads", "ovren-vaz-hxp://s", "ovren-vaz-hxp://t", &logger,
                            nullptr, &alloc, nullptr));
  std::atomic<int> failures{0};
  auto run = [&](int32_t id) {
    for (int i = 0; i < 200; ++i)
      if (!cycle_pair(server, id)) failures++;
  };
  std::thread other(run, 1);
  run(0);
  other.join();
  EXPECT_EQ(failures, 0);
  for (uint32_t kind = 0; kind < ENDPOINT_COUNT; ++kind) EXPECT_EQ(server->handles_by_ids.counts[kind], 0) << kind;
  server_process_pending(server);
  server_destroy(server);
  EXPECT_EQ(allocator.live(), 0);
}

// The module is stopped only once the device's command thread, which calls
// it, has ended.
TEST_F(ThreadedTest, DestructionStopsTheModuleOnlyAfterTheCommandThreadEnded) {
  // Once armed, the unsubscription holds on until the device is told to stop
  // (or a deadline), and gives the stop back to the thread's own loop. The
  // hooks are in place before the service's threads exist.
  std::atomic<bool> armed{false}, unsubscribing{false}, stopped_while_unsubscribing{false};
  std::atomic<sif_event*> device_stop{nullptr};
  fake().on_gaze_unsubscribe = [&] {
    if (!armed) return;
    unsubscribing = true;
    if (sif_event_wait_timeout(device_stop, 0, 3000000) == 0) sif_event_signal(device_stop);
    unsubscribing = false;
  };
  fake().on_stop = [&] {
    if (unsubscribing) stopped_while_unsubscribing = true;
  };
  ASSERT_EQ(create_threaded(), HXIS_ERROR_NO_ERROR);
  ASSERT_NO_FATAL_FAILURE(start_listening());
  raw_client_t client(service_, true);
  ASSERT_NO_FATAL_FAILURE(pair(client));
  hxp_message_t response;
  hxp_message_t start = command_request(2, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(client.request(&start, &response));

  // The client leaves just before destruction; its command thread is still
  // unsubscribing it when destruction begins.
  device_stop = device()->stop_event;
  armed = true;
  client.close();
  ASSERT_TRUE(testsupport::wait_until([&] { return unsubscribing.load(); }, std::chrono::milliseconds(3000)));
  EXPECT_EQ(hxis_stop(service_), HXIS_ERROR_NO_ERROR);
  EXPECT_EQ(hxis_destroy(service_), HXIS_ERROR_NO_ERROR);
  service_ = nullptr;
  EXPECT_EQ(fake().calls["stop"], 1);
  EXPECT_EQ(fake().calls["gaze_unsubscribe"], 1);
  EXPECT_FALSE(stopped_while_unsubscribing);
}

// A response whose client went away before the sender reached it goes back
// to the pool once: the pool still holds 192 distinct messages.
TEST_F(ThreadedTest, AResponseForAGoneClientReturnsToThePoolOnce) {
  ASSERT_EQ(create_threaded(), HXIS_ERROR_NO_ERROR);
  ASSERT_NO_FATAL_FAILURE(start_listening());
  message_pool_t* pool = &device()->message_pool;
  client_message_t queued;
  ASSERT_TRUE(message_pool_acquire_client_message(pool, &queued));
  queued.handle = {0, 0};  // no client holds it
  queued.message->operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  queued.message->transaction_id = 41;
  circular_buffer_write(&device()->command_response_queue, &queued);
  // The send thread sleeps: nothing signalled it, so this is the one call.
  device_serialize_and_send_command_responses(device());
  EXPECT_EQ(log_.count("dropping response package (HXP_OPERATION_ENUM_COMMAND_RESPONSE) with transaction id 41"), 1);
  std::vector<client_message_t> taken;
  client_message_t entry;
  while (taken.size() <= HXIS_POOL_SIZE && message_pool_acquire_client_message(pool, &entry)) taken.push_back(entry);
  EXPECT_EQ(taken.size(), static_cast<size_t>(HXIS_POOL_SIZE));
  std::set<hxp_message_t*> records;
  for (const auto& t : taken) records.insert(t.message);
  EXPECT_EQ(records.size(), taken.size());
  for (auto& t : taken) message_pool_release_client_message(pool, &t);
}

namespace {

// Pool messages that the client's work holds now.
int32_t held_by(message_pool_t* pool, uint32_t kind, handle_t handle) {
  sif_scoped_lock lock(pool->mutex);
  for (const pool_holder_t& holder : pool->holders)
    if (holder.kind == kind + 1 && handle_equal(holder.handle, handle)) return holder.count;
  return 0;
}

}  // namespace

// A client that sends requests without end takes only its own share of the
// device's pool: the other client keeps its gaze and its answers.
TEST_F(ThreadedTest, AFloodingClientLeavesThePoolToTheOthers) {
  // The flooder's first request holds the command thread, so its later ones
  // pile up as they would behind a slow tracker.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  std::atomic<bool> armed{false}, holding{false};
  auto release_gate = [&] {
    std::lock_guard<std::mutex> lock(gate_mutex);
    open = true;
    gate.notify_all();
  };
  // Also when the test stops early, so that the service can end.
  struct opener_t {
    std::function<void()> open;
    ~opener_t() { open(); }
  } opener{release_gate};
  fake().on_custom_command = [&] {
    if (!armed.exchange(false)) return;
    holding = true;
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  };
  ASSERT_EQ(create_threaded(), HXIS_ERROR_NO_ERROR);
  ASSERT_NO_FATAL_FAILURE(start_listening());
  raw_client_t good(service_, true), flooder(service_, true);
  ASSERT_NO_FATAL_FAILURE(pair(good));
  hxp_message_t response;
  hxp_message_t start = command_request(2, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(good.request(&start, &response));
  ASSERT_NO_FATAL_FAILURE(pair(flooder));
  armed = true;
  for (uint32_t i = 0; i < 300; ++i) {
    hxp_message_t custom = command_request(100 + i, HXP_COMMAND_ENUM_CUSTOM_COMMAND, 5);
    ASSERT_TRUE(flooder.send(&custom));
  }
  ASSERT_TRUE(testsupport::wait_until([&] { return holding.load(); }, std::chrono::milliseconds(3000)));
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        return log_.count("Dropped request with op") + log_.count("Failed to allocate message (incoming_request)") > 0;
      },
      std::chrono::milliseconds(5000)));

  // Gaze still finds messages and reaches the other client.
  for (int64_t i = 0; i < 50; ++i) {
    platmod_gaze_point_t sample = {1000 + i, 1, 0.5f, 0.5f};
    fake().gaze(&sample, fake().gaze_user);
  }
  for (int64_t i = 0; i < 50; ++i) {
    hxp_message_t package;
    ASSERT_TRUE(good.next_package(&package)) << "package " << i;
    EXPECT_EQ(package.operation_union.stream_package.stream_union.gaze_point.timestamp_us, 1000 + i);
  }
  // Its request finds a message, waits behind the flooder's share and is
  // answered.
  handle_t good_handle;
  ASSERT_TRUE(
      server_find_handle(device()->server, ENDPOINT_COMMAND, static_cast<int32_t>(good.client_id), &good_handle));
  hxp_message_t stop = command_request(3, HXP_COMMAND_ENUM_STREAM_STOP, HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(good.send(&stop));
  bool queued =
      testsupport::wait_until([&] { return held_by(&device()->message_pool, ENDPOINT_COMMAND, good_handle) > 0; },
                              std::chrono::milliseconds(3000));
  release_gate();
  ASSERT_TRUE(queued);
  ASSERT_TRUE(good.answer(&response));
  EXPECT_EQ(response.transaction_id, 3u);
  EXPECT_EQ(response.operation_union.command_response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  // The flood is dropped with a few lines, not one a request.
  EXPECT_GE(log_.count("Dropped request with op HXP_OPERATION_ENUM_COMMAND_REQUEST of command client"), 1);
  EXPECT_LT(log_.count("Dropped request with op"), 20);
  good.close();
  flooder.close();
  EXPECT_EQ(hxis_stop(service_), HXIS_ERROR_NO_ERROR);
}
