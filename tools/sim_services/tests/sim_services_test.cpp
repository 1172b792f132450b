// The simulated services process as the legacy platform module's services
// client sees it: paired connections, head-pose start and stop, samples pushed
// on the subscription connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim_services/sim_services.h"
#include "testsupport/pipe_directory.h"
#include "transport/transport.h"

namespace {

using sim_services::Request;
using sim_services::Simulator;

// Runs a Simulator against a client that opens real transport connections and checks what each
// side reports. Requests leave through Client::send on the command connection, and
// Client::read_one parses what arrives on either connection into a Received. The client id from
// the subscription handshake goes into the initialize request, so connect has to succeed before
// that request is built. The tests read the answer to a request before they check its effect on
// the simulator, which keeps the steps of the two sides in order.
constexpr const char kUrl[] = "ovren-rvsp://riventaservices";

void quiet(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}

// Grows with each read and is not cleared in between, so the tests look at back() for the latest
// answer. The messages are shallow copies: pointers inside them must not be followed once the
// parse callback has returned.
struct Received {
  std::vector<rvsp_message_t> messages;
  std::vector<rvsp_head_pose_t> poses;
  std::vector<std::string> display_names;  // the answers' texts live only in the callback
};

// A bare client: both connections, one protocol context for the answers and
// one for the subscription connection.
class Client {
 public:
  // Each context is built inside the member buffer of its own. The checks are EXPECT because an
  // ASSERT returns from the function, which a constructor does not allow.
  Client() {
    const rvsp_custom_log_t log{quiet, nullptr, "TEST", nullptr};
    EXPECT_EQ(RVSP_ERROR_NO_ERROR, rvsp_context_create(&rvsp_, rvsp_memory_, sizeof(rvsp_memory_), nullptr, &log));
    EXPECT_EQ(RVSP_ERROR_NO_ERROR, rvsp_context_create(&subscription_rvsp_, subscription_rvsp_memory_,
                                                       sizeof(subscription_rvsp_memory_), nullptr, &log));
  }
  // A connect that stopped at the command connection leaves subscription_ null, hence the checks.
  ~Client() {
    if (command_ != nullptr) transport_client_destroy(command_);
    if (subscription_ != nullptr) transport_client_destroy(subscription_);
    rvsp_context_destroy(rvsp_);
    rvsp_context_destroy(subscription_rvsp_);
  }

  // Opens the command connection first and gives up there if it fails. True means that both are
  // open, not that a client id arrived; the first test checks the id separately.
  bool connect() {
    if (transport_client_connect(&command_, kUrl, TRANSPORT_SERVICE_RVSP_COMMAND, 1000000, nullptr, nullptr, nullptr,
                                 nullptr, command_memory_, sizeof(command_memory_), nullptr) != 0) {
      return false;
    }
    auto on_handshake = [](const transport_handshake_data_t* items, uint32_t count, void* user) {
      for (uint32_t i = 0; i < count; ++i) {
        // Only the item with key 0 is taken as the client id; without such an item client_id_
        // keeps its initial value.
        if (items[i].key == 0) *static_cast<uint32_t*>(user) = items[i].value.u32;
      }
    };
    return transport_client_connect(&subscription_, kUrl, TRANSPORT_SERVICE_RVSP_SUBSCRIPTION, 1000000, on_handshake,
                                    &client_id_, nullptr, nullptr, subscription_memory_, sizeof(subscription_memory_),
                                    nullptr) == 0;
  }

  template <typename Write>
  void send(Write write) {
    // The number is incremented before use, so a client's first request is 1 and its second 2,
    // which the tests compare with the answers. Results of the write and of the transport send are
    // dropped: a request that did not go out shows up as a read_one that returns false.
    write(
        rvsp_, ++number_,
        [](const void* data, size_t size, void* user) {
          transport_client_send(static_cast<Client*>(user)->command_, data, size, 100000);
        },
        this);
  }

  // Reads one connection until a message arrived or the deadline passed.
  bool read_one(bool subscription, Received* into) {
    transport_client_t* transport = subscription ? subscription_ : command_;
    rvsp_context_t* rvsp = subscription ? subscription_rvsp_ : rvsp_;
    struct Target {
      rvsp_context_t* rvsp;
      Received* into;
    } target{rvsp, into};
    // The target may already hold earlier answers, so success is measured by growth: with one
    // message held, the wait ends when there are two.
    const size_t before = into->messages.size();
    return testsupport::wait_until([&] {
      transport_wait_object_t* object = transport_client_wait_object(transport);
      // False here only ends this attempt; wait_until calls the lambda again until its deadline.
      if (transport_wait(&object, 1, 50000, nullptr) != TRANSPORT_ERROR_NO_ERROR) return false;
      transport_client_receive(
          transport,
          [](const void* data, size_t size, void* user) {
            auto* t = static_cast<Target*>(user);
            rvsp_parse_message(
                t->rvsp, data, size,
                [](const rvsp_message_t* message, void* u) {
                  auto* r = static_cast<Received*>(u);
                  r->messages.push_back(*message);
                  if (message->operation_type == RVSP_OPERATION_TYPE_SUBSCRIPTION_HEADPOSE) {
                    r->poses.push_back(message->operation.subscription_headpose);
                  }
                  if (message->operation_type == RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO) {
                    const char* name = message->operation.response_get_display_info.display_name;
                    // A missing name is stored as empty text, so display_names gets one entry for
                    // each display answer.
                    r->display_names.push_back(name != nullptr ? name : "");
                  }
                },
                t->into);
            return true;
          },
          &target);
      return into->messages.size() > before;
    });
  }

  uint32_t client_id() const { return client_id_; }

 private:
  // The contexts and connections are built in these buffers, so a Client must stay at its address
  // while they exist.
  alignas(8) unsigned char rvsp_memory_[RVSP_CONTEXT_SIZE];
  alignas(8) unsigned char subscription_rvsp_memory_[RVSP_CONTEXT_SIZE];
  alignas(8) unsigned char command_memory_[TRANSPORT_CLIENT_MIN_SIZE];
  alignas(8) unsigned char subscription_memory_[TRANSPORT_CLIENT_MIN_SIZE];
  rvsp_context_t* rvsp_ = nullptr;
  rvsp_context_t* subscription_rvsp_ = nullptr;
  transport_client_t* command_ = nullptr;
  transport_client_t* subscription_ = nullptr;
  // Stands for "no id received"; the first test compares against it after connecting.
  uint32_t client_id_ = 0xFFFFFFFFu;
  uint32_t number_ = 0;
};

// Each test gets a new fixture and so its own simulator, whose counts and recorded requests start
// afresh. If the start fails, the ASSERT in SetUp keeps the test body from running.
class SimulatorTest : public testsupport::PipeDirectoryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(simulator_.start()); }
  Simulator simulator_;
};

TEST_F(SimulatorTest, HeadPoseSamplesGoToTheSubscriptionConnectionOfStartedClients) {
  Client client;
  ASSERT_TRUE(client.connect());
  ASSERT_NE(client.client_id(), 0xFFFFFFFFu);
  client.send([&](rvsp_context_t* rvsp, uint32_t number, rvsp_send_fn send, void* user) {
    return rvsp_request_initialize(rvsp, number, "ovren-qlp://tracker", client.client_id(), send, user);
  });
  Received answers;
  ASSERT_TRUE(client.read_one(false, &answers));
  ASSERT_EQ(answers.messages.back().operation_type, RVSP_OPERATION_TYPE_RESPONSE_INITIALIZE);
  EXPECT_EQ(answers.messages.back().request_number, 1u);
  EXPECT_EQ(answers.messages.back().operation.response_initialize.capabilities.capability_1, 1u);
  ASSERT_EQ(simulator_.initializations().size(), 1u);
  EXPECT_TRUE(simulator_.initializations()[0].paired);

  sim_services::HeadPose pose;
  // Needs more than 32 bits: cut to 32 it would come back as 0x3456789A and fail the comparison
  // below.
  pose.timestamp_us = 0x123456789A;
  // 10.5 and -0.25 are exact in binary floating point, so the received values can be compared with
  // EXPECT_EQ.
  pose.position[0] = 10.5f;
  pose.rotation[2] = -0.25f;
  pose.rotation_validity[1] = RVSP_VALIDITY_INVALID;
  EXPECT_EQ(simulator_.push_head_pose(pose), 0u);  // not started yet

  client.send([](rvsp_context_t* rvsp, uint32_t number, rvsp_send_fn send, void* user) {
    return rvsp_request_headpose_start(rvsp, number, send, user);
  });
  // The start answer is read before the next push, so the simulator has handled the request by the
  // time the sample is sent.
  ASSERT_TRUE(client.read_one(false, &answers));
  EXPECT_EQ(answers.messages.back().operation_type, RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_START);
  EXPECT_EQ(answers.messages.back().request_number, 2u);
  EXPECT_EQ(simulator_.head_pose_clients(), 1u);

  // The result is the number of clients the sample went to: 0 before the start, 1 here and 0 again
  // after the stop.
  EXPECT_EQ(simulator_.push_head_pose(pose), 1u);
  Received samples;
  ASSERT_TRUE(client.read_one(true, &samples));
  ASSERT_EQ(samples.poses.size(), 1u);
  EXPECT_EQ(samples.poses[0].timestamp, pose.timestamp_us);
  EXPECT_EQ(samples.poses[0].position[0], 10.5f);
  EXPECT_EQ(samples.poses[0].rotation[2], -0.25f);
  EXPECT_EQ(samples.poses[0].rotation_validity[1], static_cast<int32_t>(RVSP_VALIDITY_INVALID));

  client.send([](rvsp_context_t* rvsp, uint32_t number, rvsp_send_fn send, void* user) {
    return rvsp_request_headpose_stop(rvsp, number, send, user);
  });
  ASSERT_TRUE(client.read_one(false, &answers));
  EXPECT_EQ(answers.messages.back().operation_type, RVSP_OPERATION_TYPE_RESPONSE_HEADPOSE_STOP);
  EXPECT_EQ(simulator_.push_head_pose(pose), 0u);
}

TEST_F(SimulatorTest, UnknownRequestsGetTheInvalidOperationSignal) {
  Client client;
  ASSERT_TRUE(client.connect());
  // Sent without an initialize first; the simulator answers with a signal instead of staying
  // silent, and counts the request under Request::other.
  client.send([](rvsp_context_t* rvsp, uint32_t number, rvsp_send_fn send, void* user) {
    return rvsp_request_list_profiles(rvsp, number, send, user);
  });
  Received answers;
  ASSERT_TRUE(client.read_one(false, &answers));
  EXPECT_EQ(answers.messages.back().operation_type, RVSP_OPERATION_TYPE_INVALID_OPERATION);
  EXPECT_EQ(answers.messages.back().operation.error_signal.invalid_operation.error,
            static_cast<rvsp_op_error_t>(RVSP_OP_ERROR_UNKNOWN_OPERATION));
  EXPECT_EQ(simulator_.requests(Request::other), 1u);
}

// Every game on a machine holds several connections: games enough for more
// connections than one game's few are all served, each with the answer for
// the name its own connection gave.
TEST_F(SimulatorTest, ManyClientsAtOnceEachGetTheDisplayOfTheirOwnName) {
  constexpr int kClients = 20;  // 40 connections
  // Held by pointer because a growing vector moves its elements, while each Client has to keep its
  // address.
  std::vector<std::unique_ptr<Client>> clients;
  // The displays are registered before any client names its tracker, so each initialize finds its
  // own entry.
  for (int i = 0; i < kClients; ++i) {
    sim_services::DisplayAnswer display;
    display.display_name = "DISPLAY" + std::to_string(i);
    display.width_mm = 500u + static_cast<uint32_t>(i);
    simulator_.set_display("ovren-qlp://tracker-" + std::to_string(i), display);
  }
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(clients.back()->connect()) << "client " << i;
  }
  // All initialize requests go out before any answer is read, so the simulator has requests of
  // many clients open at once.
  for (int i = 0; i < kClients; ++i) {
    Client& client = *clients[static_cast<size_t>(i)];
    const std::string name = "ovren-qlp://tracker-" + std::to_string(i);
    client.send([&](rvsp_context_t* rvsp, uint32_t number, rvsp_send_fn send, void* user) {
      return rvsp_request_initialize(rvsp, number, name.c_str(), client.client_id(), send, user);
    });
  }
  for (int i = 0; i < kClients; ++i) {
    Client& client = *clients[static_cast<size_t>(i)];
    Received answers;
    // Takes the initialize answer off the connection first, so that the next read waits for the
    // display answer.
    ASSERT_TRUE(client.read_one(false, &answers)) << "client " << i;
    client.send([](rvsp_context_t* rvsp, uint32_t number, rvsp_send_fn send, void* user) {
      return rvsp_request_get_display_info(rvsp, number, send, user);
    });
    ASSERT_TRUE(client.read_one(false, &answers)) << "client " << i;
    const rvsp_message_t& answer = answers.messages.back();
    ASSERT_EQ(answer.operation_type, RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO);
    ASSERT_FALSE(answers.display_names.empty());
    EXPECT_EQ(answers.display_names.back(), "DISPLAY" + std::to_string(i));
    // Name and width both depend on i: client 7 must get DISPLAY7 and 507, so an answer meant for
    // another client is noticed.
    EXPECT_EQ(answer.operation.response_get_display_info.width, 500u + static_cast<uint32_t>(i));
  }
  EXPECT_EQ(simulator_.connected_clients(), 2u * kClients);
}

TEST_F(SimulatorTest, AStoppedEndpointServesAgainAfterAStart) {
  simulator_.stop();
  {
    // The inner scope destroys this client before the simulator starts again, so it cannot add to
    // the connection count below.
    Client refused;
    EXPECT_FALSE(refused.connect());
  }
  ASSERT_TRUE(simulator_.start());
  Client client;
  EXPECT_TRUE(client.connect());
  // Waits for both connections instead of comparing at once, so the test does not depend on the
  // simulator having counted them when connect returns.
  EXPECT_TRUE(simulator_.wait_for([](const Simulator& s) { return s.connected_clients() == 2; }));
}

}  // namespace
