// Round trip of a 64-byte message over a connected transport pair, beside a
// bare pipe pair of the platform layer and, beneath both, a raw kernel
// socket pair with blocking calls (the floor), on the same machine in the
// same run.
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

#include "bench_support/bench_support.h"
#include "platform/ipc.h"
#include "transport/transport.h"

namespace {

constexpr size_t kMessageSize = 64;
// In microseconds, the unit of the transport's timeouts.
constexpr uint64_t kSecond = 1000000;

void BM_BarePipePairRoundTrip(benchmark::State& state) {
  bench::PipePair pair;
  if (!pair.ok()) {
    state.SkipWithError("no pipe pair");
    return;
  }
  std::thread echo([&pair] {
    char buffer[kMessageSize];
    size_t length = 0;
    while (bench::receive_message(pair.server(), buffer, sizeof(buffer), &length) &&
           bench::send_message(pair.server(), buffer, length)) {
    }
  });
  char message[kMessageSize] = {};
  char reply[kMessageSize];
  size_t length = 0;
  for (auto _ : state) {
    // A reply of another length than the 64 bytes sent counts as a failure.
    if (!bench::send_message(pair.client(), message, sizeof(message)) ||
        !bench::receive_message(pair.client(), reply, sizeof(reply), &length) || length != sizeof(reply)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  // Closing comes before the join: it makes the echo thread's receive fail and so ends its loop.
  // Otherwise the join would last until that receive gave up waiting.
  pair.close_client();
  echo.join();
}
BENCHMARK(BM_BarePipePairRoundTrip)->UseRealTime();

// The kernel alone: a connected message socket pair, blocking send and
// receive between two threads, no platform layer.
void BM_RawKernelPairRoundTrip(benchmark::State& state) {
  int ends[2];
  // SOCK_SEQPACKET keeps message boundaries, so one recv returns one whole message and no loop has
  // to gather pieces.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread echo([&ends] {
    char buffer[kMessageSize];
    for (;;) {
      const ssize_t got = recv(ends[1], buffer, sizeof(buffer), 0);
      // recv returns 0 once the other end is shut down and a negative value on an error; both end
      // the thread. MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
      // SIGPIPE, which would end the process.
      if (got <= 0 || send(ends[1], buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
    }
  });
  char message[kMessageSize] = {};
  char reply[kMessageSize];
  for (auto _ : state) {
    if (send(ends[0], message, sizeof(message), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(message)) ||
        recv(ends[0], reply, sizeof(reply), 0) != static_cast<ssize_t>(sizeof(reply))) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  // Wakes the echo thread out of its blocking recv. The descriptors are closed only after the
  // join, because the thread uses ends[1] until then.
  shutdown(ends[0], SHUT_RDWR);
  echo.join();
  close(ends[0]);
  close(ends[1]);
}
BENCHMARK(BM_RawKernelPairRoundTrip)->UseRealTime();

// An endpoint on its own thread that sends every message straight back.
struct EchoServer {
  // Set on success and on failure alike, and after failed, so whoever sees ready can rely on the
  // value of failed.
  std::atomic<bool> ready{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> stop{false};
  // Declared last because members are built in order of declaration: the flags must exist before
  // the thread starts to use them.
  std::thread thread;

  EchoServer() : thread([this] { run(); }) {}
  // The thread notices stop after its current wait, at most about 50 milliseconds later when
  // nothing arrives. The join keeps the flags alive until run has returned.
  ~EchoServer() {
    stop = true;
    thread.join();
  }
  // user is the server itself, handed through transport_server_process, so the reply can go out
  // from within the callback to the client that sent the data.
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
      // The limited wait lets the loop look at stop even when no client sends anything.
      transport_wait(objects, 1, 50000, nullptr);
      transport_server_process(server, on_event, server);
    }
    transport_server_destroy(server);
  }
};

// Adds up the sizes only; the contents of the reply are not compared.
bool collect(const void*, size_t size, void* user) {
  *static_cast<size_t*>(user) += size;
  return true;
}

void BM_TransportRoundTrip(benchmark::State& state) {
  // Built first, so on every way out of this function the server thread is stopped and joined
  // last, after the client is gone.
  EchoServer echo;
  while (!echo.ready) std::this_thread::yield();
  if (echo.failed) {
    state.SkipWithError("server failed");
    return;
  }
  // Static, so each entry uses the same block again; the client must be destroyed before the
  // function returns.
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
    // A reply may come in several pieces, for example 40 and then 24 bytes, so the loop goes on
    // until got reaches 64.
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
// Real time is needed because much of a round trip is spent waiting for the other thread, which
// this thread's CPU time would leave out.
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

// Prints the round trips against the raw kernel pair (the floor) after the
// table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the time of each run that succeeded for Finalize. The adjusted time is in the run's own
  // unit, so it is converted: 2.5 microseconds become 2.5 * 1e9 / 1e6 = 2500 nanoseconds. A later
  // run of the same name replaces the earlier one.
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
    // UseRealTime adds the "/real_time" ending to the names. If a benchmark is renamed or
    // registered without it, the lookup misses and its line is left out.
    auto raw = nanoseconds_.find("BM_RawKernelPairRoundTrip/real_time");
    auto pipes = nanoseconds_.find("BM_BarePipePairRoundTrip/real_time");
    auto transport = nanoseconds_.find("BM_TransportRoundTrip/real_time");
    // Without a floor there is nothing to divide by, for example when a filter left the raw pair
    // out, so no ratios are printed.
    if (raw == nanoseconds_.end() || raw->second <= 0) return;
    for (auto measured : {pipes, transport}) {
      if (measured == nanoseconds_.end()) continue;
      // With 9000 ns for the pipe pair and 6000 ns for the raw pair, the ratio reads 1.50.
      printf("round trip of %zu bytes: %s %.0f ns, raw kernel pair %.0f ns, ratio %.2f\n", kMessageSize,
             measured == pipes ? "pipe pair" : "transport", measured->second, raw->second,
             measured->second / raw->second);
    }
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Stands before everything else so that the environment is changed before any benchmark starts a
  // thread, and the folder is removed only after all of them have run.
  bench::PipeFolder pipes;
  if (!pipes.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
