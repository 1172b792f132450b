// The transport tests' servers, clients and recorders, shared by the
// portable tests and those of one system.
#ifndef TRANSPORT_TESTS_TRANSPORT_TEST_FIXTURE_H
#define TRANSPORT_TESTS_TRANSPORT_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "testsupport/pipe_directory.h"
#include "testsupport/stepped_clock.h"
#include "transport/transport.h"
#include "transport_peers.h"

namespace transport_test {

// Runs transport servers and clients inside one test process and records what they report. A
// Server owns the memory its transport server is created in, and pump_server lets a connecting
// client drive that server through its idle callback. Items, Chunks and LogLines are passed as the
// user pointer of their own static callbacks and gather what arrives. Times are in microseconds,
// so the default connect timeout is 2000000.
constexpr uint64_t kSecond = 1000000;

struct ClientMemory {
  alignas(8) uint8_t bytes[TRANSPORT_CLIENT_MIN_SIZE];
};

struct ServerMemory {
  // Whole 8-byte words keep the block aligned; the extra one covers the division's remainder: 100
  // bytes give 13 words, or 104 bytes.
  explicit ServerMemory(int32_t max_clients) : words(TRANSPORT_SERVER_MIN_SIZE(max_clients) / 8 + 1) {}
  void* data() { return words.data(); }
  std::vector<uint64_t> words;
};

// A server with its recorder; destroyed with the test.
struct Server {
  Server(const char* url, int32_t max_clients, const logging_custom_log_t* log = nullptr) : memory(max_clients) {
    result = transport_server_create(&server, url, TRANSPORT_SERVICE_HXP_COMMAND, max_clients, memory.data(),
                                     TRANSPORT_SERVER_MIN_SIZE(max_clients), log);
  }
  ~Server() {
    // This runs before the members are destroyed, so memory still backs the server here.
    if (result == TRANSPORT_ERROR_NO_ERROR) transport_server_destroy(server);
  }
  void pump() { transport_test::pump(server, &recorder); }
  ServerMemory memory;
  transport_server_t* server = nullptr;
  transport_error_t result;
  Recorder recorder;
};

// Idle callback that runs an in-process server, as the embedded service does.
inline void pump_server(void* user) { static_cast<Server*>(user)->pump(); }

struct Items {
  std::vector<transport_handshake_data_t> items;
  std::vector<std::string> strings;
  static void callback(const transport_handshake_data_t* items, uint32_t count, void* user) {
    auto* self = static_cast<Items*>(user);
    for (uint32_t i = 0; i < count; ++i) {
      self->items.push_back(items[i]);
      // An item with key 0 has its string left unread, but an empty entry keeps both vectors in
      // step by index.
      self->strings.push_back(items[i].key == 0 ? std::string() : std::string(items[i].value.string));
    }
  }
};

struct Chunks {
  std::vector<size_t> sizes;
  bytes all;
  static bool callback(const void* data, size_t size, void* user) {
    auto* self = static_cast<Chunks*>(user);
    // Sizes keep the chunk boundaries that the joined bytes lose.
    self->sizes.push_back(size);
    auto* b = static_cast<const uint8_t*>(data);
    self->all.insert(self->all.end(), b, b + size);
    return true;
  }
};

// A stepped clock under the transport's limits while it lives.
struct SteppedTransportClock : SteppedClock {
  SteppedTransportClock() { transport_set_clock(clock()); }
  // The base clock is destroyed after this body, so the transport lets go of it first.
  ~SteppedTransportClock() { transport_set_clock(nullptr); }
};

class TransportTest : public testsupport::PipeDirectoryTest {
 public:
  // Without a pumped server there is no idle callback. The fixture holds one client at a time, in
  // memory_.
  transport_error_t connect(const char* url, uint32_t kind, Server* pumped, uint64_t timeout_us = 2 * kSecond,
                            Items* items = nullptr) {
    return transport_client_connect(&client_, url, kind, timeout_us, items ? Items::callback : nullptr, items,
                                    pumped ? pump_server : nullptr, pumped, memory_.bytes, sizeof(memory_.bytes),
                                    nullptr);
  }
  void TearDown() override {
    // Servers local to the test body are already gone here. A test that destroys the client itself
    // must null client_.
    if (client_) transport_client_destroy(client_);
  }
  bool pipe_exists(const std::string& name) { return testsupport::pipe_exists(name); }
  std::vector<std::string> client_pipes() {
    std::vector<std::string> names;
    platform_pipe_list(
        [](const char* name, void* user) {
          if (strncmp(name, "client_", 7) == 0) static_cast<std::vector<std::string>*>(user)->push_back(name);
          return true;
        },
        &names);
    return names;
  }
  std::string expected_client_prefix(const std::string& base) {
    char text[64];
    // Eight lower-case hex digits: process id 4660 with base "a" gives "client_a_00001234_".
    snprintf(text, sizeof(text), "_%08x_", static_cast<unsigned>(platform_process_id()));
    return "client_" + base + text;
  }

  ClientMemory memory_;
  transport_client_t* client_ = nullptr;
};

// The structured lines a server writes, with their pairs by key.
struct LogLines {
  struct line_t {
    ovren_log_level_t level;
    std::string message;
    std::string name;
    std::string holder;
    std::map<std::string, std::string> pairs;
  };
  std::vector<line_t> lines;
  static void callback(ovren_log_level_t level, void* context, const char*, const char* message, const tags*,
                       const logging_kvps* pairs) {
    line_t line{level, message, "", "", {}};
    // A repeated key keeps its last value; null pairs leave the map empty.
    for (uint32_t i = 0; pairs && i < pairs->count; ++i) line.pairs[pairs->pairs[i].key] = pairs->pairs[i].value;
    // Indexing inserts an empty entry when the key is absent, so pairs ends up holding both "Name"
    // and "Holder".
    line.name = line.pairs["Name"];
    line.holder = line.pairs["Holder"];
    static_cast<LogLines*>(context)->lines.push_back(line);
  }
  // The lines whose message is the given one.
  std::vector<line_t> with(const std::string& message) const {
    std::vector<line_t> found;
    for (const line_t& line : lines)
      if (line.message == message) found.push_back(line);
    return found;
  }
};

}  // namespace transport_test

#endif
