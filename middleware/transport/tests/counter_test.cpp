/*
 * Checks how a client numbers its own pipes, by connecting twice to a bare test server and reading
 * the pipe name from each hello.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "platform/ipc.h"
#include "testsupport/pipe_directory.h"
#include "transport/transport.h"
#include "transport_peers.h"

namespace {

// The name the next connect gives its own pipe, read off the hello it sends.
std::string next_client_pipe_name() {
  transport_test::RawServer raw("svc");
  alignas(8) static uint8_t memory[TRANSPORT_CLIENT_MIN_SIZE];
  transport_client_t* client = nullptr;
  // The idle callback polls the server while connect waits, so one thread plays both sides.
  transport_client_connect(
      &client, "ovren-rvsp://svc", TRANSPORT_SERVICE_RVSP_COMMAND, 10000, nullptr, nullptr,
      [](void* user) { static_cast<transport_test::RawServer*>(user)->poll(); }, &raw, memory, sizeof(memory), nullptr);
  if (client) transport_client_destroy(client);
  return raw.client_name(4);
}

// The count belongs to the process, so an earlier connect in the same process would shift both
// expected numbers.
TEST(TransportClientPipeCounter, StartsAtOneAndCountsUp) {
  testsupport::PipeDirectory directory;
  char prefix[64];
  snprintf(prefix, sizeof(prefix), "client_svc_%08x_", static_cast<unsigned>(platform_process_id()));
  EXPECT_EQ(next_client_pipe_name(), std::string(prefix) + "0000000000000001");
  EXPECT_EQ(next_client_pipe_name(), std::string(prefix) + "0000000000000002");
}

}  // namespace
