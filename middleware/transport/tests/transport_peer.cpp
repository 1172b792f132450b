// The other process of the transport's tests: a client, a flooding client, a
// server or a raw client in a process of its own.
//   transport_peer MODE MARKER URL
// Each mode writes its report to the file MARKER once it is where the test
// wants it (written whole under a temporary name, then renamed):
//   hold URL        connects (kind 20001), reports the result, waits until stopped
//   connect URL     connects (kind 20001, 250 ms), exits with the result
//   flood URL       connects, then sends 10000-byte messages until killed,
//                   message n being n's low byte over and over
//   serve URL       serves one client on URL until stopped, sending each of
//                   its messages back to it
//   raw-hello PIPE  sends a hello on PIPE by hand from a pipe of its own and
//                   reports; once asked to stop, exits with 1 when the server
//                   opened its pipe and 2 when its own connection stayed open
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/spawn.h"
#include "transport/transport.h"
#include "transport_peers.h"

namespace {

constexpr uint32_t kSecond = 1000000;
// A peer left behind by a failed test ends by itself.
constexpr uint64_t kLifetimeUs = 20000000;

void report(const std::string& marker, const std::string& text) {
  {
    std::ofstream out(marker + ".part", std::ios::binary);
    out << text;
  }
  std::rename((marker + ".part").c_str(), marker.c_str());
}

// Waits for the stop request (or the end of the peer's lifetime).
void await_stop() {
  const uint64_t end = platform_monotonic_us() + kLifetimeUs;
  while (!platform_stop_requested() && platform_monotonic_us() < end) platform_sleep_ms(2);
}

struct ClientMemory {
  alignas(8) uint8_t bytes[TRANSPORT_CLIENT_MIN_SIZE];
};

transport_error_t connect(const char* url, uint32_t timeout_us, transport_client_t** client, ClientMemory* memory) {
  return transport_client_connect(client, url, 20001, timeout_us, nullptr, nullptr, nullptr, nullptr, memory->bytes,
                                  sizeof(memory->bytes), nullptr);
}

int serve(const std::string& marker, const char* url) {
  std::vector<uint64_t> memory(TRANSPORT_SERVER_MIN_SIZE(1) / 8 + 1);
  transport_server_t* server = nullptr;
  const transport_error_t result = transport_server_create(&server, url, TRANSPORT_SERVICE_HXP_COMMAND, 1,
                                                           memory.data(), TRANSPORT_SERVER_MIN_SIZE(1), nullptr);
  report(marker, std::to_string(result));
  if (result != TRANSPORT_ERROR_NO_ERROR) return 1;
  transport_test::Recorder recorder;
  const uint64_t end = platform_monotonic_us() + kLifetimeUs;
  while (!platform_stop_requested() && platform_monotonic_us() < end) {
    transport_wait_object_t* objects[] = {transport_server_wait_object(server)};
    transport_wait(objects, 1, 20000, nullptr);  // short, so that a stop is seen soon
    transport_test::pump(server, &recorder);
    for (const transport_test::Recorder::event_t& event : recorder.events) {
      if (event.type == TRANSPORT_SERVER_EVENT_DATA) {
        transport_server_send(server, event.data.data(), event.data.size(), event.client_id, kSecond);
      }
    }
    recorder.events.clear();
  }
  transport_server_destroy(server);
  return 0;
}

int raw_hello(const std::string& marker, const char* pipe) {
  char name[64];
  std::snprintf(name, sizeof(name), "client_raw_%08x_0000000000000001", static_cast<unsigned>(platform_process_id()));
  transport_test::RawClient raw(pipe, name);
  using transport_test::join;
  const bool sent = raw.send(
      join({transport_test::u32_bytes(1), transport_test::u32_bytes(20001), transport_test::text_bytes(raw.name)}));
  report(marker, sent ? "sent" : "not sent");
  await_stop();
  platform_handle_t in = PLATFORM_INVALID_HANDLE;
  const bool opened_back = platform_pipe_accept(raw.own.handle, &in) != PLATFORM_IPC_WOULD_BLOCK;
  const bool closed = platform_pipe_send(raw.out, "?", 1) == PLATFORM_IPC_CLOSED;
  return (opened_back ? 1 : 0) | (closed ? 0 : 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 100;
  platform_stop_watch();
  const std::string mode = argv[1];
  const std::string marker = argv[2];
  const char* url = argv[3];
  ClientMemory memory;
  transport_client_t* client = nullptr;
  if (mode == "hold") {
    const transport_error_t result = connect(url, 5 * kSecond, &client, &memory);
    report(marker, std::to_string(result));
    await_stop();
    return 0;
  }
  // Only a server that turns it away lets its limit run out, and the test
  // pumps that server all the while: a short limit does.
  if (mode == "connect") return static_cast<int>(connect(url, kSecond / 4, &client, &memory));
  if (mode == "flood") {
    const transport_error_t result = connect(url, 5 * kSecond, &client, &memory);
    report(marker, std::to_string(result));
    if (result != TRANSPORT_ERROR_NO_ERROR) return 1;
    std::vector<uint8_t> message(10000);
    const uint64_t end = platform_monotonic_us() + kLifetimeUs;
    for (uint32_t n = 0; platform_monotonic_us() < end; ++n) {
      std::fill(message.begin(), message.end(), static_cast<uint8_t>(n));
      transport_client_send(client, message.data(), message.size(), kSecond);
    }
    return 0;
  }
  if (mode == "serve") return serve(marker, url);
  if (mode == "raw-hello") return raw_hello(marker, url);
  return 100;
}
