// The embedded service over real in-process endpoints, around the fake
// module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "service_fixture.h"

// The fake reports 55 where the service expects 56. Zero allocator calls show that the version is
// compared before anything is built, so this refusal has nothing to undo.
TEST_F(ServiceTest, ModuleOfAnotherApiVersionIsRefusedWithoutAllocating) {
  fake().api_version = 55;
  EXPECT_EQ(create(), HXIS_ERROR_INTERNAL);
  EXPECT_EQ(allocator_.calls(), 0);
  EXPECT_EQ(
      log_.count("Incompatible platmod API versions, please update module implementation ( Service=56, Module=55 )"),
      1);
}

// Tests both sides of the length limit: 63 characters create a service, one more is refused before
// any allocation or log line.
TEST_F(ServiceTest, PrefixOf63CharactersPassesAnd64Fails) {
  hxis_custom_log_t logger = log_.record();
  ovren_custom_alloc_t alloc = allocator_.record<ovren_custom_alloc_t>();
  std::string prefix(63, 'p');
  ASSERT_EQ(hxis_internal_create(&service_, fake_module(), &logger, &alloc, nullptr, false, prefix.c_str()),
            HXIS_ERROR_NO_ERROR);
  hxis_destroy(service_);
  service_ = nullptr;
  // Both counts are taken after the first service has been destroyed, so a difference later can
  // come only from the refused call.
  long before = allocator_.calls();
  size_t lines = log_.lines.size();
  prefix += 'p';
  // A separate variable keeps service_ null for TearDown. The value is just a non-null marker and
  // must not be dereferenced.
  hxis_t* untouched = reinterpret_cast<hxis_t*>(0x1);
  EXPECT_EQ(hxis_internal_create(&untouched, fake_module(), &logger, &alloc, nullptr, false, prefix.c_str()),
            HXIS_ERROR_INTERNAL);
  EXPECT_EQ(allocator_.calls(), before);
  EXPECT_EQ(log_.lines.size(), lines);
}

// A module that failed to start is still stopped, exactly once, and the caller's pointer stays
// null. TearDown then checks that the partial build was freed.
TEST_F(ServiceTest, FailedModuleStartLeavesNothingBehind) {
  fake().start_result = PLATMOD_ERROR_CONNECTION_FAILED;
  EXPECT_EQ(create(), HXIS_ERROR_INTERNAL);
  EXPECT_EQ(service_, nullptr);
  EXPECT_EQ(log_.count("platmod_start with API version 56 failed (reason : PLATMOD_ERROR_CONNECTION_FAILED)"), 1);
  EXPECT_EQ(fake().calls["stop"], 1);
}

// Moves the point from which allocations fail forward by one per turn, so that creation breaks off
// at a later step each time. With n = 0 nothing can be allocated at all.
TEST_F(ServiceTest, DestroyAfterEveryPartialBuildLeavesTheAllocatorBalanced) {
  for (long n = 0; n < 12; ++n) {
    allocator_.fail_from(n);
    allocator_.restart();
    // A local pointer is used because the loop destroys the service itself, and TearDown would
    // otherwise see a stale one.
    hxis_t* service = nullptr;
    hxis_custom_log_t logger = log_.record();
    ovren_custom_alloc_t alloc = allocator_.record<ovren_custom_alloc_t>();
    HXIS_ERROR result = hxis_create_embedded(&service, fake_module(), &logger, &alloc);
    if (result == HXIS_ERROR_NO_ERROR) {
      // Creation may succeed with few allocations left, so the pass that adds the device can still
      // run out. Destroy then has to cope with a device that was not completed.
      hxis_embedded_process(service);
      hxis_destroy(service);
    } else {
      EXPECT_EQ(service, nullptr);
    }
    EXPECT_EQ(allocator_.live(), 0) << "after " << n << " allocations";
  }
  allocator_.fail_none();
}

// Any one allocation failing while the service is built, adds its device,
// connects a client or is torn down fails only that step (a client is
// refused), and nothing is left.
TEST_F(ServiceTest, EachFailedAllocationIsACleanError) {
  // The body is run again for different failing allocations, so each way out of it must leave
  // service_ null and nothing allocated.
  testsupport::fail_each_allocation(allocator_, [&] {
    const HXIS_ERROR created = create();
    if (created != HXIS_ERROR_NO_ERROR) {
      // Two codes are accepted because the error seen depends on which step the missing allocation
      // stopped.
      EXPECT_TRUE(created == HXIS_ERROR_ALLOCATION_FAILED || created == HXIS_ERROR_INTERNAL) << created;
      EXPECT_EQ(service_, nullptr);
      return;
    }
    hxis_embedded_process(service_);
    {
      // The inner block ends the client's life before the service is destroyed, so its connections
      // are closed while the endpoints still exist.
      raw_client_t client(service_);
      const bool connected = connect_client(client);
      // A refused client is accepted only when an allocation did fail in this run.
      EXPECT_TRUE(connected || allocator_.failures() > 0) << "a run without a failure connects";
    }
    EXPECT_EQ(hxis_destroy(service_), HXIS_ERROR_NO_ERROR);
    service_ = nullptr;
  });
}

// Creation leaves the device list empty although the module has already reported a device. The
// report waits in a queue until the first pass, which also gives the device its command URL.
TEST_F(ServiceTest, FirstPumpAddsTheReportedDevice) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  EXPECT_EQ(device(), nullptr);
  hxis_embedded_process(service_);
  ASSERT_NE(device(), nullptr);
  EXPECT_EQ(log_.count("Device 'fake-device-1' added (fw_upgrading : false)"), 1);
  EXPECT_STREQ(device()->command_url, "hxp-embedded://fake-device-1");
}

// The 16 reports name the same device. One is dropped on arrival, which leaves 15: the first of
// these adds the device and the other 14 are refused as duplicates.
TEST_F(ServiceTest, SixteenQueuedReportsDropTheFirstWithOneWarning) {
  fake().reports_at_start = 16;
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  EXPECT_EQ(log_.count("Dropped device change package regarding device 'fake-device-1'"), 1);
  hxis_embedded_process(service_);
  EXPECT_EQ(log_.count("Device 'fake-device-1' added"), 1);
  EXPECT_EQ(log_.count("device with same unique identifier already exists"), 14);
}

TEST_F(ServiceTest, HandshakeGivesClientIdAndInternalUrlsAndStepThreeIsRefused) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(client.connect(command_url_));
  // rfind with position 0 can match only at the start, so a result of 0 means that the URL begins
  // with this prefix.
  EXPECT_EQ(client.subscription_url.rfind("hxp-internal://", 0), 0u);
  EXPECT_EQ(client.timesync_url.rfind("hxp-internal://", 0), 0u);
  EXPECT_EQ(client.subscription_url.size(), std::strlen("hxp-internal://") + 36);
  EXPECT_NE(client.subscription_url, client.timesync_url);
  EXPECT_EQ(client.subscription_url, device()->subscription_url);

  // The client's own handshake went through, so the unknown step is built by hand and given
  // straight to the handler, which must return false and name the client in the log.
  transport_server_event_t event{};
  event.type = TRANSPORT_SERVER_EVENT_HANDSHAKE;
  event.u.handshake.client_id = 7;
  event.u.handshake.step = 3;
  transport_handshake_data_t item{};
  EXPECT_FALSE(on_command_transport_event(&event, &item, device()));
  EXPECT_EQ(log_.count("Unrecognizable handshake from client 7\n"), 1);
}

// The transport is connected here but the connect command was not sent. The service answers with
// an invalid operation that repeats transaction id 41, so the client can match it, and keeps the
// connection: the later connect succeeds.
TEST_F(ServiceTest, RequestBeforeConnectIsRefusedWithItsTransactionId) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(client.connect(command_url_));
  hxp_message_t get{};
  get.transaction_id = 41;
  get.operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
  get.operation_union.property_get_request.property_enum = HXP_PROPERTY_ENUM_DISPLAY_AREA;
  hxp_message_t response;
  ASSERT_TRUE(client.request(&get, &response));
  EXPECT_EQ(response.transaction_id, 41u);
  EXPECT_EQ(response.operation_enum, static_cast<uint32_t>(HXP_OPERATION_ENUM_INVALID_OPERATION));
  EXPECT_EQ(response.operation_union.invalid_operation.error, static_cast<uint32_t>(HXP_ERROR_ENUM_OPERATION_FAILED));
  hxp_message_t connect = connect_request(client);
  ASSERT_TRUE(client.request(&connect, &response));
  EXPECT_EQ(response.operation_union.command_response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
}

// The answer combines both sides: the streams and device information come from the fake's record,
// while the first command is the connect itself, which that record does not list.
TEST_F(ServiceTest, ConnectPairsTheClientsAndAnswersTheLists) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  hxp_message_t response;
  ASSERT_TRUE(connect_client(client, &response));
  const hxp_connect_response_t& c = response.operation_union.command_response.command_union.device_connect;
  EXPECT_STREQ(c.build_version, "Fake module (1.0)");
  ASSERT_GE(c.supported_commands.count, 1);
  EXPECT_EQ(c.supported_commands.values[0], static_cast<uint32_t>(HXP_COMMAND_ENUM_DEVICE_CONNECT));
  ASSERT_EQ(c.supported_streams.count, 2);
  EXPECT_EQ(c.supported_streams.values[0], static_cast<uint32_t>(HXP_STREAM_ENUM_GAZE_POINT));
  EXPECT_STREQ(c.device_info[0], "Fake tracker");
  EXPECT_EQ(log_.count("finished handshake, connection now valid"), 1);
  // A second connect of the same client succeeds again.
  hxp_message_t again = connect_request(client);
  ASSERT_TRUE(client.request(&again, &response));
  EXPECT_EQ(response.operation_union.command_response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
}

// The process id in the request must match the one that opened the connection. Adding 1 breaks the
// match, and the client is dropped without an answer instead of getting an error.
TEST_F(ServiceTest, ConnectNamingAnotherProcessIsRefused) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(client.connect(command_url_));
  hxp_message_t request = connect_request(client);
  request.operation_union.command_request.command_union.device_connect.process_info.id += 1;
  hxp_message_t response;
  // No answer is expected, so the wait is kept short. It ends even sooner when the transport
  // reports the closed connection.
  EXPECT_FALSE(client.request(&request, &response, std::chrono::milliseconds(500)));
  EXPECT_EQ(log_.count("Command client 0 without matching subscription client now queued for destruction"), 1);
}

// A subscription may be paired with one command client. The second client has a subscription of
// its own but names the first one's, and loses its connection for it.
TEST_F(ServiceTest, ConnectCannotClaimTheSubscriptionOfAnotherClient) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t first(service_), second(service_);
  ASSERT_TRUE(connect_client(first));
  ASSERT_TRUE(second.connect(command_url_));
  hxp_message_t request = connect_request(first);  // names the first client's subscription
  hxp_message_t response;
  EXPECT_FALSE(second.request(&request, &response, std::chrono::milliseconds(500)));
  EXPECT_EQ(log_.count("belongs to another client"), 1);
  // The first client keeps its pair.
  hxp_message_t start = command_request(5, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT);
  // Starting a stream works for a connected client, so success here shows that the refused attempt
  // did not break the first pair.
  ASSERT_TRUE(first.request(&start, &response));
  EXPECT_EQ(response.operation_union.command_response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
}

// Follows one sample through the whole path: the stream start makes the service subscribe at the
// module, the module's callback queues a package, and the subscriber receives it by reference and
// releases it.
TEST_F(ServiceTest, GazeReachesTheSubscriberByReferenceAndReturnsToThePool) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(connect_client(client));
  hxp_message_t start = command_request(2, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT);
  hxp_message_t response;
  ASSERT_TRUE(client.request(&start, &response));
  EXPECT_EQ(response.operation_union.command_response.command_union.stream,
            static_cast<uint32_t>(HXP_STREAM_ENUM_GAZE_POINT));
  ASSERT_NE(fake().gaze, nullptr);
  platmod_gaze_point_t sample = {1234, 1, 0.25f, 0.75f};
  // Plays the module's part: the fake kept the callback and user pointer from the subscription,
  // and calling it is how a new sample arrives.
  fake().gaze(&sample, fake().gaze_user);
  hxp_message_t package;
  ASSERT_TRUE(client.next_package(&package));
  EXPECT_EQ(package.operation_enum, static_cast<uint32_t>(HXP_OPERATION_ENUM_STREAM_PACKAGE));
  const auto& gaze = package.operation_union.stream_package.stream_union.gaze_point;
  EXPECT_EQ(gaze.timestamp_us, 1234);
  EXPECT_TRUE(gaze.validity);
  EXPECT_FLOAT_EQ(gaze.position.y, 0.75f);
  // Every message is back: the pool hands out all 192 again.
  client_message_t taken[HXIS_POOL_SIZE];
  // n is compared before a message is acquired, so the array is not overrun when the pool could
  // give more.
  int n = 0;
  while (n < HXIS_POOL_SIZE && message_pool_acquire_client_message(&device()->message_pool, &taken[n])) ++n;
  EXPECT_EQ(n, HXIS_POOL_SIZE);
  // What the test took goes back, so that the pool is complete again when the service is
  // destroyed.
  for (int i = 0; i < n; ++i) message_pool_release_client_message(&device()->message_pool, &taken[i]);
}

// The module sees one subscription however many clients want the stream. The second start adds no
// call, the first stop leaves it running for the other client, and the last client leaving ends it
// although it sent no stop.
TEST_F(ServiceTest, TwoSubscribersCauseOneModuleSubscriptionUntilTheLastLeaves) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t a(service_), b(service_);
  ASSERT_TRUE(connect_client(a));
  ASSERT_TRUE(connect_client(b));
  hxp_message_t response;
  hxp_message_t start = command_request(2, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(a.request(&start, &response));
  // Both clients can send the same request with transaction id 2, because each answer comes back
  // on its own connection.
  ASSERT_TRUE(b.request(&start, &response));
  EXPECT_EQ(fake().calls["gaze_subscribe"], 1);
  hxp_message_t stop = command_request(3, HXP_COMMAND_ENUM_STREAM_STOP, HXP_STREAM_ENUM_GAZE_POINT);
  ASSERT_TRUE(a.request(&stop, &response));
  EXPECT_EQ(fake().calls["gaze_unsubscribe"], 0);
  b.close();
  // The service may need some passes to notice the closed client. The loop ends with the first
  // unsubscribe and gives up after 5 passes.
  for (int i = 0; i < 5 && fake().calls["gaze_unsubscribe"] == 0; ++i) hxis_embedded_process(service_);
  EXPECT_EQ(fake().calls["gaze_unsubscribe"], 1);
}

// The current value, -250, travels in the answer to the start command. The change to -300 comes
// later as a notification on the subscription connection.
TEST_F(ServiceTest, NotificationStartAnswersTheFirstValueAndTheNextReachesTheSubscriber) {
  fake().display_area_value.top_left_xyz[0] = -250.0f;
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(connect_client(client));
  hxp_message_t start = command_request(4, HXP_COMMAND_ENUM_NOTIFICATION_START, HXP_PROPERTY_ENUM_DISPLAY_AREA);
  hxp_message_t response;
  ASSERT_TRUE(client.request(&start, &response));
  const auto& answer = response.operation_union.command_response;
  EXPECT_EQ(answer.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  EXPECT_FLOAT_EQ(answer.command_union.notification_start.property_union.display_area.top_left_mm.x, -250.0f);
  // Checked before the next change is made: the first value must not be sent a second time as a
  // notification.
  EXPECT_FALSE(client.package_sent());
  hxp_message_t package;
  platmod_display_area_t next{};
  next.top_left_xyz[0] = -300.0f;
  // Reports a change as the module would, through the callback it was given when the notification
  // was started.
  fake().display_area(&next, fake().display_area_user);
  ASSERT_TRUE(client.next_package(&package));
  EXPECT_EQ(package.operation_enum, static_cast<uint32_t>(HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION));
  EXPECT_FLOAT_EQ(package.operation_union.property_notification.property_union.display_area.top_left_mm.x, -300.0f);
}

// A running calibration belongs to the client that started it. Another client leaving must not
// stop it, while the owner leaving must, and just once.
TEST_F(ServiceTest, CalibrationOwnerLeavingStopsTheCalibrationOnce) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t owner(service_), other(service_);
  ASSERT_TRUE(connect_client(other));
  ASSERT_TRUE(connect_client(owner));
  hxp_message_t start = command_request(6, HXP_COMMAND_ENUM_CALIBRATION_START);
  hxp_message_t response;
  ASSERT_TRUE(owner.request(&start, &response));
  ASSERT_EQ(response.operation_union.command_response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  other.close();
  // Without these passes the service would not have handled the departure yet, and the zero below
  // would show nothing.
  for (int i = 0; i < 3; ++i) hxis_embedded_process(service_);
  EXPECT_EQ(fake().calls["calibration_stop"], 0);
  owner.close();
  for (int i = 0; i < 5 && fake().calls["calibration_stop"] == 0; ++i) hxis_embedded_process(service_);
  EXPECT_EQ(fake().calls["calibration_stop"], 1);
}

// The module is expected to deliver its answer through a receiver. If it returns without having
// called it there is nothing to send, so the client gets an internal error instead of waiting
// until its deadline.
TEST_F(ServiceTest, CustomCommandWhoseReceiverIsNotCalledAnswersInternal) {
  fake().custom_calls_receiver = false;
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(connect_client(client));
  hxp_message_t custom = command_request(8, HXP_COMMAND_ENUM_CUSTOM_COMMAND, 5);
  hxp_message_t response;
  ASSERT_TRUE(client.request(&custom, &response));
  EXPECT_EQ(response.operation_union.command_response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_INTERNAL));
  EXPECT_EQ(log_.count("Plaform module failed to call response receive callback for custom command 5"), 1);
}

// These message kinds normally go from the service to a client and carry pointers to data. When a
// client sends them the data is the client's, so the service has to refuse the message without
// releasing what it points to.
TEST_F(ServiceTest, PackagesAndResponsesSentByAClientAreNotFreedByTheService) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(connect_client(client));
  // This array did not come from the service's allocator, so handing it back there would be an
  // error.
  static char client_owned[16] = "client memory";
  hxp_message_t package{};
  package.transaction_id = 9;
  package.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  package.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_CUSTOM;
  package.operation_union.stream_package.stream_union.custom.payload = {client_owned, sizeof client_owned};
  hxp_message_t response;
  ASSERT_TRUE(client.request(&package, &response));
  EXPECT_EQ(response.operation_union.invalid_operation.error, static_cast<uint32_t>(HXP_ERROR_ENUM_UNKNOWN_OPERATION));
  hxp_message_t answer{};
  // The second message is a response with a blob, and it goes out on the same connection: the
  // unknown package before it did not cost the client its place.
  answer.transaction_id = 10;
  answer.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  answer.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE;
  answer.operation_union.command_response.command_union.calibration_data = {client_owned, sizeof client_owned};
  ASSERT_TRUE(client.request(&answer, &response));
  EXPECT_STREQ(client_owned, "client memory");
}

// Timestamps have an endpoint of their own. The request drops the command client even though the
// fake device lists the timestamp command as supported.
TEST_F(ServiceTest, TimestampRequestOnTheCommandEndpointDropsTheClient) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(connect_client(client));
  hxp_message_t stamp = command_request(11, HXP_COMMAND_ENUM_TIMESTAMP_GET);
  hxp_message_t response;
  EXPECT_FALSE(client.request(&stamp, &response, std::chrono::milliseconds(500)));
  EXPECT_EQ(log_.count("Timesync request received from command client"), 1);
}

// A reference that cannot be delivered has no receiver to release it, so the sender must do so.
// One package and one response are left undelivered, and a full pool at the end shows that both
// came back.
TEST_F(ServiceTest, FailedEmbeddedSendsGiveTheMessageBackToThePool) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(connect_client(client));
  hxp_message_t start = command_request(2, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT);
  hxp_message_t response;
  ASSERT_TRUE(client.request(&start, &response));
  // The client goes before the queued package and response can reach it.
  platmod_gaze_point_t sample = {1, 1, 0.5f, 0.5f};
  fake().gaze(&sample, fake().gaze_user);
  client_message_t queued;
  // The response is made by hand so that it can be queued after the client has closed, which a
  // real request could not arrange.
  ASSERT_TRUE(message_pool_acquire_client_message(&device()->message_pool, &queued));
  queued.handle = {0, 0};
  queued.message->operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  client.close();
  // Sending on a closed pipe fails, each reference is given back.
  transport_server_t* subscription = device()->server->endpoints[ENDPOINT_SUBSCRIPTION].transport;
  (void)subscription;
  // From here the queue owns the message. The test must not release it, and the pool count below
  // depends on the service doing so.
  circular_buffer_write(&device()->command_response_queue, &queued);
  hxis_send_responses(service_);
  hxis_embedded_process_subscriptions(service_);
  for (int i = 0; i < 3; ++i) hxis_embedded_process(service_);
  client_message_t taken[HXIS_POOL_SIZE];
  int n = 0;
  while (n < HXIS_POOL_SIZE && message_pool_acquire_client_message(&device()->message_pool, &taken[n])) ++n;
  EXPECT_EQ(n, HXIS_POOL_SIZE);
  for (int i = 0; i < n; ++i) message_pool_release_client_message(&device()->message_pool, &taken[i]);
}

// The send that fails drops the client: its handle entry is retired and
// unlocked, so another thread can take it and the pair is gone.
TEST_F(ServiceTest, AFailedEmbeddedSendRetiresTheClientAndUnlocksItsEntry) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(connect_client(client));
  handle_t handle;
  // Looked up while the client is still connected, because the failed send later removes the entry
  // from the lookup.
  ASSERT_TRUE(server_find_handle(device()->server, ENDPOINT_COMMAND, static_cast<int32_t>(client.client_id), &handle));
  client_message_t queued;
  ASSERT_TRUE(message_pool_acquire_client_message(&device()->message_pool, &queued));
  queued.handle = handle;
  queued.message->operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  client.close();
  circular_buffer_write(&device()->command_response_queue, &queued);
  hxis_send_responses(service_);
  EXPECT_EQ(log_.count("Connection to client"), 1);
  handle_manager_t* manager = &device()->server->managers[ENDPOINT_COMMAND];
  // Raising the counter makes copies of the old handle outdated: they still carry the previous
  // number and no longer match the entry.
  EXPECT_EQ(manager->entries[handle.index].counter, handle.counter + 1);
  EXPECT_EQ(manager->entries[handle.index].context, nullptr);
  bool locked = false;
  // The lock is tried from a second thread, since the thread that left it locked might be able to
  // take it again. Trying instead of waiting lets the test report a held lock and not hang.
  std::thread other([&] {
    locked = sif_mutex_try_lock(manager->entries[handle.index].mutex);
    if (locked) sif_mutex_unlock(manager->entries[handle.index].mutex);
  });
  // The join must come before locked is read, as the other thread writes it.
  other.join();
  EXPECT_TRUE(locked);
  // Just the command side failed, but its subscription partner has to go with it.
  EXPECT_EQ(device()->server->handles_by_ids.counts[ENDPOINT_SUBSCRIPTION], 0);
}

static void quiet_log(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}

// Keeps the bytes over several receives, because a frame may arrive in pieces.
struct frame_sink_t {
  std::vector<uint8_t> bytes;
};

static bool collect(const void* data, size_t size, void* user) {
  auto* sink = static_cast<frame_sink_t*>(user);
  sink->bytes.insert(sink->bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return true;
}

// This endpoint speaks serialized frames even when the service is embedded, unlike the command
// endpoint with its references. The answer must carry the request's transaction id and the
// module's clock value.
TEST_F(ServiceTest, TimeSyncRequestsAreAnsweredAsFramesWithTheDeviceClock) {
  fake().timestamp = 987654321;
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(connect_client(client));
  alignas(8) static uint8_t memory[TRANSPORT_CLIENT_MIN_SIZE];
  transport_client_t* timesync = nullptr;
  // C++ allows no function inside a function, so a static member of a local type supplies the idle
  // callback that pumps the service during the connect.
  struct pump_t {
    static void idle(void* service) { hxis_embedded_process(static_cast<hxis_t*>(service)); }
  };
  ASSERT_EQ(transport_client_connect(&timesync, client.timesync_url.c_str(), TRANSPORT_SERVICE_HXP_TIME_SYNC, 2000000,
                                     nullptr, nullptr, pump_t::idle, service_, memory, sizeof memory, nullptr),
            TRANSPORT_ERROR_NO_ERROR);
  logging_custom_log_t log = {quiet_log, nullptr, "test", nullptr};
  hxp_message_t request = command_request(77, HXP_COMMAND_ENUM_TIMESTAMP_GET);
  uint8_t frame[256];
  uint64_t size = 0;
  ASSERT_EQ(hxp_serialize(&log, &request, sizeof frame, frame, &size), HXP_ERROR_NO_ERROR);
  // Sent in two pieces: the first alone queues nothing.
  ASSERT_EQ(transport_client_send(timesync, frame, 5, 1000000), TRANSPORT_ERROR_NO_ERROR);
  // The rest completes the frame. The service has to keep the first 5 bytes until these arrive and
  // answer once.
  ASSERT_EQ(transport_client_send(timesync, frame + 5, size - 5, 1000000), TRANSPORT_ERROR_NO_ERROR);
  frame_sink_t sink;
  hxp_message_t response{};
  uint64_t consumed = 0;
  bool answered = false;
  // After each pass the collected bytes are tried again. An incomplete frame fails to deserialize
  // and stays in the sink, and the loop gives up after 10 passes.
  for (int i = 0; i < 10 && !answered; ++i) {
    hxis_embedded_process(service_);
    transport_client_receive(timesync, collect, &sink);
    answered = !sink.bytes.empty() &&
               hxp_deserialize(&log, sink.bytes.data(), sink.bytes.size(), &response, &consumed) == HXP_ERROR_NO_ERROR;
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(response.transaction_id, 77u);
  EXPECT_EQ(response.operation_union.command_response.command_enum,
            static_cast<uint32_t>(HXP_COMMAND_ENUM_TIMESTAMP_GET));
  EXPECT_EQ(response.operation_union.command_response.command_union.timestamp_us, 987654321);
  // Anything else on this endpoint drops the time-sync client.
  hxp_message_t other = command_request(78, HXP_COMMAND_ENUM_STREAM_START, HXP_STREAM_ENUM_GAZE_POINT);
  // The buffer can be overwritten now, because the first request has already been answered.
  ASSERT_EQ(hxp_serialize(&log, &other, sizeof frame, frame, &size), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(transport_client_send(timesync, frame, size, 1000000), TRANSPORT_ERROR_NO_ERROR);
  for (int i = 0; i < 3; ++i) hxis_embedded_process(service_);
  EXPECT_EQ(log_.count("Non-timesync request received from timesync client"), 1);
  // This connection was opened by hand, so the client object does not close it. It has to go
  // before TearDown destroys the service.
  transport_client_destroy(timesync);
}

// One device exists and 21 more are added, numbers 2 to 22, which makes 22 and puts one over the
// limit of a single pass.
TEST_F(ServiceTest, APassServesAtMost21Devices) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  platmod_device_list_changed_data_t record = fake().device;
  for (int i = 2; i <= 22; ++i) {
    std::snprintf(record.unique_id, sizeof record.unique_id, "fake-device-%d", i);
    platmod_device_list_change_callback(fake_module(), 0, &record, service_->module);
    // Reports wait in a queue that already drops one at 16, so 21 in a row would lose some.
    // Emptying it at 10 and 20 splits them into groups of 9, 10 and 2.
    if (i % 10 == 0) hxis_process_commands(service_);
  }
  hxis_process_commands(service_);
  int devices = 0;
  for (device_t* d = service_->devices; d; d = d->next) ++devices;
  EXPECT_EQ(devices, 22);
  // Only clients are served here, so the one warning belongs to this pass. A device beyond the
  // limit stays in the list and is merely passed over.
  hxis_process_clients(service_);
  EXPECT_EQ(log_.count("More than 21 devices"), 1);
  // The first device opened in the first pass; this pass opened the 21
  // newest and skipped the oldest.
  EXPECT_EQ(log_.count("Server listening for incoming connections"), 22);
  EXPECT_EQ(log_.count("device 'fake-device-1' and later ones are not served this pass"), 1);
}

// Client contexts are normally put on a list and freed later. When the list is full the context is
// destroyed on the spot, so it neither leaks nor overwrites another entry.
TEST_F(ServiceTest, AContextWithoutRoomOnTheCleanupListIsDestroyedAtOnce) {
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  server_t* server = device()->server;
  long live = allocator_.live();
  subscription_client_t* clients[3];
  for (auto& client : clients) ASSERT_EQ(subscription_client_create(server, 1, 0, &client), HXIS_ERROR_NO_ERROR);
  for (auto* client : clients) server_queue_client_cleanup(server, nullptr, client, nullptr);
  // Three contexts were created, yet the count is just 2 above the start: what found no room has
  // already been freed, and the rest is still waiting.
  EXPECT_EQ(allocator_.live(), live + 2);
  // Processing the list frees the waiting contexts, which brings the count back to where it began.
  server_process_pending(server);
  EXPECT_EQ(allocator_.live(), live);
}

// A size without data must not make the service copy from a null pointer. The request still
// succeeds, with an empty blob as its answer.
TEST_F(ServiceTest, AReceiverGivenASizeWithoutDataAnswersAnEmptyBlob) {
  // The default record ends at ids[3] and does not offer this command. It is added before
  // create(), so that the device is reported with it.
  fake().device.supported_commands.ids[4] = PLATMOD_COMMAND_CALIBRATION_RETRIEVE;
  fake().device.supported_commands.count = 5;
  ASSERT_EQ(create(), HXIS_ERROR_NO_ERROR);
  hxis_embedded_process(service_);
  raw_client_t client(service_);
  ASSERT_TRUE(connect_client(client));
  hxp_message_t retrieve = command_request(12, HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE);
  hxp_message_t response;
  // Taken after the client has connected, so what the connection itself holds is not counted and a
  // blob left behind by the request would show.
  long live = allocator_.live();
  ASSERT_TRUE(client.request(&retrieve, &response));
  EXPECT_EQ(response.operation_union.command_response.error, static_cast<uint32_t>(HXP_ERROR_ENUM_NO_ERROR));
  EXPECT_EQ(allocator_.live(), live);
}
