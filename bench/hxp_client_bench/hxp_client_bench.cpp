// Round trips per second of a property get through the runtime-protocol
// client against the stand-in runtime, beside a bare transport round trip of
// the same request and answer sizes measured in the same run (compare the
// two round_trips rates).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench_support/bench_support.h"
#include "fake_runtime/fake_runtime.h"
#include "hxp/hxp_codec.h"
#include "hxp_client/hxp_client.h"
#include "transport/transport.h"

namespace {

// Measures how many round trips a second two paths manage: a property get through the client, and
// a plain exchange of byte blocks over the transport. The block sizes come from serializing the
// two property messages, so the plain exchange moves as many bytes as those frames hold. It needs
// a thread of its own to answer, and the benchmark waits for that thread to report ready before it
// connects. Timeouts are in microseconds, hence the value of kSecond.
constexpr uint64_t kSecond = 1000000;

void quiet(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}
const logging_custom_log_t kQuiet{quiet, nullptr, "bench", nullptr};

// The frame sizes of the property get the client benchmark sends and receives.
size_t frame_size(const hxp_message_t& message) {
  std::vector<uint8_t> frame(8192);
  uint64_t size = 0;
  // A failed serialization comes back as size 0; for the answer that leaves AnswerServer's buffer
  // empty, which BM_TransportSameSizes reports as an error.
  if (hxp_serialize(&kQuiet, &message, frame.size(), frame.data(), &size) != HXP_ERROR_NO_ERROR) return 0;
  return static_cast<size_t>(size);
}

// A property get's request (operation 5) or answer (operation 6): the
// property and, in the answer, its value sit at the same places.
size_t property_frame_size(uint32_t operation) {
  hxp_message_t message;
  hxp_message_clear(&message);
  message.transaction_id = 2;
  message.operation_enum = operation;
  // For a request the branch below writes the same property again through the request's own view
  // of the union, so that frame does not rely on the two layouts matching.
  message.operation_union.property_get_response.property_enum = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  if (operation == HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST) {
    message.operation_union.property_get_request.property_enum = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  } else {
    message.operation_union.property_get_response.property_union.advanced_gaze_output_frequency = 60.0f;
  }
  return frame_size(message);
}

size_t request_size() { return property_frame_size(HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST); }
size_t answer_size() { return property_frame_size(HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE); }

// Copies the number out while the callback runs, so the caller needs nothing from value
// afterwards; user must point to a float.
void keep(const hxp_property_union_t* value, void* user) {
  *static_cast<float*>(user) = value->advanced_gaze_output_frequency;
}

void BM_ClientPropertyGet(benchmark::State& state) {
  fake_runtime::Options options;
  options.name = "BenchRuntime";
  fake_runtime::FakeRuntime fake(options);
  if (!fake.start()) {
    state.SkipWithError("runtime failed to start");
    return;
  }
  hxp_client_config_t config{};
  snprintf(config.url, sizeof config.url, "%s", fake.client_url().c_str());
  // The extra word covers what the division drops: 100 bytes would take 100 / 8 + 1 = 13 words, or
  // 104 bytes. The client lives in this storage, so it is destroyed before the vector goes.
  std::vector<uint64_t> memory(HXP_CLIENT_MIN_SIZE / 8 + 1);
  hxp_client_t* client = nullptr;
  if (hxp_client_create(&client, memory.data(), HXP_CLIENT_MIN_SIZE, &config, nullptr, nullptr, nullptr, nullptr) !=
      HXP_ERROR_ENUM_NO_ERROR) {
    state.SkipWithError("client failed to connect");
    return;
  }
  float frequency = 0;
  for (auto _ : state) {
    if (hxp_client_property_get(client, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep, &frequency) !=
        HXP_ERROR_ENUM_NO_ERROR) {
      state.SkipWithError("property get failed");
      break;
    }
  }
  benchmark::DoNotOptimize(frequency);
  // With kIsRate the count is divided by the elapsed time, so 20000 iterations in 2 seconds show
  // as 10000.
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  hxp_client_destroy(client);
}
// Wall time is used because the calling thread's own CPU time would leave out its wait for the
// answer.
BENCHMARK(BM_ClientPropertyGet)->UseRealTime();

// An endpoint on its own thread that answers every message with one of the
// answer's size.
struct AnswerServer {
  // Set on failure as well as on success, so the benchmark's wait for it ends either way; failed
  // is written first, so whoever sees ready also sees the right failed.
  std::atomic<bool> ready{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> stop{false};
  std::vector<uint8_t> answer;
  transport_server_t* server = nullptr;
  // Declared last because members are initialized in declaration order and run() starts at once,
  // using the flags, the answer and the server pointer.
  std::thread thread;

  explicit AnswerServer(size_t size) : answer(size, 0x5A), thread([this] { run(); }) {}
  ~AnswerServer() {
    stop = true;
    thread.join();
  }
  static bool on_event(const transport_server_event_t* event, transport_handshake_data_t*, void* user) {
    auto* self = static_cast<AnswerServer*>(user);
    if (event->type == TRANSPORT_SERVER_EVENT_DATA) {
      transport_server_send(self->server, self->answer.data(), self->answer.size(), event->u.data.client_id, kSecond);
    }
    return true;
  }
  void run() {
    std::vector<uint64_t> memory(TRANSPORT_SERVER_MIN_SIZE(1) / 8 + 1);
    if (transport_server_create(&server, "ovren-vaz-hxp://bench_answer", TRANSPORT_SERVICE_HXP_COMMAND, 1,
                                memory.data(), TRANSPORT_SERVER_MIN_SIZE(1), nullptr) != TRANSPORT_ERROR_NO_ERROR) {
      failed = true;
      ready = true;
      return;
    }
    ready = true;
    transport_wait_object_t* objects[] = {transport_server_wait_object(server)};
    uint32_t index = 0;
    while (!stop) {
      // The 50 ms limit lets the loop look at stop even when no client sends anything, so the
      // destructor's join is not left waiting for traffic.
      transport_wait(objects, 1, 50000, &index);
      transport_server_process(server, on_event, this);
    }
    transport_server_destroy(server);
  }
};

bool collect(const void*, size_t size, void* user) {
  *static_cast<size_t*>(user) += size;
  return true;
}

void BM_TransportSameSizes(benchmark::State& state) {
  AnswerServer server(answer_size());
  while (!server.ready) std::this_thread::yield();
  if (server.failed || server.answer.empty()) {
    state.SkipWithError("server failed");
    return;
  }
  // Static storage is shared by repeated calls of this function, so a client is destroyed on the
  // way out before the next call reuses its memory.
  alignas(8) static uint8_t memory[TRANSPORT_CLIENT_MIN_SIZE];
  transport_client_t* client = nullptr;
  if (transport_client_connect(&client, "ovren-vaz-hxp://bench_answer", TRANSPORT_SERVICE_HXP_COMMAND, 5 * kSecond,
                               nullptr, nullptr, nullptr, nullptr, memory, sizeof(memory),
                               nullptr) != TRANSPORT_ERROR_NO_ERROR) {
    state.SkipWithError("connect failed");
    if (client) transport_client_destroy(client);
    return;
  }
  transport_wait_object_t* objects[] = {transport_client_wait_object(client)};
  std::vector<uint8_t> request(request_size(), 0xA5);
  for (auto _ : state) {
    size_t got = 0;
    if (transport_client_send(client, request.data(), request.size(), kSecond) != TRANSPORT_ERROR_NO_ERROR) {
      state.SkipWithError("send failed");
      break;
    }
    uint32_t index = 0;
    // The answer may come in pieces, and collect adds up their sizes in got: 40 bytes arriving as
    // 24 and 16 would complete on the second piece.
    while (got < server.answer.size()) {
      if (transport_wait(objects, 1, 5 * kSecond, &index) != TRANSPORT_ERROR_NO_ERROR ||
          transport_client_receive(client, collect, &got) != TRANSPORT_ERROR_NO_ERROR) {
        state.SkipWithError("receive failed");
        break;
      }
    }
  }
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  transport_client_destroy(client);
}
BENCHMARK(BM_TransportSameSizes)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::PipeFolder pipes;
  if (!pipes.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  printf("property get: %zu-byte request, %zu-byte answer\n", request_size(), answer_size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
