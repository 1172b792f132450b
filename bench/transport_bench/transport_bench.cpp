// Round trip of a 64-byte message over a connected transport pair, beside a
// bare message-socket pair on the same machine in the same run (the floor).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc.h"
#include "transport/transport.h"

namespace {

constexpr size_t kMessageSize = 64;
constexpr uint64_t kSecond = 1000000;

void BM_RawSocketPairRoundTrip(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread echo([fd = fds[1]] {
    char buffer[kMessageSize];
    for (;;) {
      ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0 || send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return;
    }
  });
  char message[kMessageSize] = {};
  char reply[kMessageSize];
  for (auto _ : state) {
    if (send(fds[0], message, sizeof(message), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(message)) ||
        recv(fds[0], reply, sizeof(reply), 0) != static_cast<ssize_t>(sizeof(reply))) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_RawSocketPairRoundTrip)->UseRealTime();

// An endpoint on its own thread that sends every message straight back.
struct EchoServer {
  std::atomic<bool> ready{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> stop{false};
  std::thread thread;

  EchoServer() : thread([this] { run(); }) {}
  ~EchoServer() {
    stop = true;
    thread.join();
  }
  static bool on_event(const transport_server_event_t* event, transport_handshake_data_t*, void* user) {
    if (event->type == TRANSPORT_SERVER_EVENT_DATA) {
      transport_server_send(static_cast<transport_server_t*>(user), event->u.data.data, event->u.data.size,
                            event->u.data.client_id, kSecond);
    }
    return true;
  }
  void run() {
    std::vector<uint64_t> memory(TRANSPORT_SERVER_MIN_SIZE(1) / 8 + 1);
    transport_server_t* server = nullptr;
    if (transport_server_create(&server, "ovren-vaz-hxp://bench", TRANSPORT_SERVICE_HXP_COMMAND, 1, memory.data(),
                                TRANSPORT_SERVER_MIN_SIZE(1), nullptr) != TRANSPORT_ERROR_NO_ERROR) {
      failed = true;
      ready = true;
      return;
    }
    ready = true;
    transport_wait_object_t* objects[] = {transport_server_wait_object(server)};
    while (!stop) {
      transport_wait(objects, 1, 50000, nullptr);
      transport_server_process(server, on_event, server);
    }
    transport_server_destroy(server);
  }
};

bool collect(const void*, size_t size, void* user) {
  *static_cast<size_t*>(user) += size;
  return true;
}

void BM_TransportRoundTrip(benchmark::State& state) {
  EchoServer echo;
  while (!echo.ready) std::this_thread::yield();
  if (echo.failed) {
    state.SkipWithError("server failed");
    return;
  }
  alignas(8) static uint8_t memory[TRANSPORT_CLIENT_MIN_SIZE];
  transport_client_t* client = nullptr;
  if (transport_client_connect(&client, "ovren-vaz-hxp://bench", TRANSPORT_SERVICE_HXP_COMMAND, 5 * kSecond, nullptr,
                               nullptr, nullptr, nullptr, memory, sizeof(memory),
                               nullptr) != TRANSPORT_ERROR_NO_ERROR) {
    state.SkipWithError("connect failed");
    if (client) transport_client_destroy(client);
    return;
  }
  transport_wait_object_t* objects[] = {transport_client_wait_object(client)};
  char message[kMessageSize] = {};
  for (auto _ : state) {
    size_t got = 0;
    if (transport_client_send(client, message, sizeof(message), kSecond) != TRANSPORT_ERROR_NO_ERROR) {
      state.SkipWithError("send failed");
      break;
    }
    while (got < sizeof(message)) {
      if (transport_wait(objects, 1, 5 * kSecond, nullptr) != TRANSPORT_ERROR_NO_ERROR ||
          transport_client_receive(client, collect, &got) != TRANSPORT_ERROR_NO_ERROR) {
        state.SkipWithError("receive failed");
        break;
      }
    }
  }
  transport_client_destroy(client);
}
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

// Prints the transport's round trip against the floor after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.iterations > 0 && !run.error_occurred) {
        nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                             benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                             benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto raw = nanoseconds_.find("BM_RawSocketPairRoundTrip/real_time");
    auto transport = nanoseconds_.find("BM_TransportRoundTrip/real_time");
    if (raw == nanoseconds_.end() || transport == nanoseconds_.end() || raw->second <= 0) return;
    printf("round trip of %zu bytes: socket pair %.0f ns, transport %.0f ns, ratio %.2f\n", kMessageSize,
           raw->second, transport->second, transport->second / raw->second);
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  char directory[] = "/tmp/ovren-bench-XXXXXX";
  if (!getenv("OVREN_PIPE_DIR")) {
    if (!mkdtemp(directory)) return 1;
    setenv("OVREN_PIPE_DIR", directory, 1);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (directory[sizeof(directory) - 2] != 'X') rmdir(directory);
  return 0;
}
