// Messages per second through the runtime-protocol codec (a gaze-point
// package and a connect answer), beside FlatBuffers encoding, verifying and
// decoding the same gaze-point fields. The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gaze_point_generated.h"
#include "hxp/hxp_codec.h"

namespace {

// Times two codecs on the same gaze-point fields, and the HXP codec also on a much larger connect
// answer. Each encode loop writes one fixed message into reused storage, and each decode loop
// prepares its bytes once and then reads them over and over, so this setup stays outside the timed
// part. A reporter collects times by benchmark name while the benchmarks run, and main looks up
// the pairs by name afterwards to print the ratios.
void ignore_log(ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}
const logging_custom_log_t kLog{&ignore_log, nullptr, "bench", nullptr};

// BM_FlatbuffersEncodeGazePoint takes the point from here but writes 17 itself, and the
// FlatBuffers decode benchmark repeats all the values by hand, so a change here must be made there
// too or the two codecs no longer carry the same data.
hxp_message_t gaze_message() {
  hxp_message_t m{};
  m.transaction_id = 17;
  m.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_GAZE_POINT;
  m.operation_union.stream_package.stream_union.gaze_point = {1234567890123, true, {0.5f, 0.25f}};
  return m;
}

hxp_message_t connect_answer() {
  hxp_message_t m{};
  m.transaction_id = 1;
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  m.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_DEVICE_CONNECT;
  hxp_connect_response_t& a = m.operation_union.command_response.command_union.device_connect;
  std::strcpy(a.build_version, "runtime 4.12.0 build 8811");
  // Each list is filled from index 0 and its count set to the number of values written, here 20
  // for the values 0 to 19, so a loop bound and its count must change together.
  for (uint32_t i = 0; i < 20; ++i) a.readable_properties.values[i] = i;
  a.readable_properties.count = 20;
  for (uint32_t i = 0; i < 12; ++i) a.writable_properties.values[i] = i;
  a.writable_properties.count = 12;
  for (uint32_t i = 0; i < 25; ++i) a.notifiable_properties.values[i] = i;
  a.notifiable_properties.count = 25;
  a.enumerable_properties = {{9}, 1};
  for (uint32_t i = 0; i < 16; ++i) a.supported_streams.values[i] = i;
  a.supported_streams.count = 16;
  for (uint32_t i = 0; i < 30; ++i) a.supported_commands.values[i] = i;
  a.supported_commands.count = 30;
  a.supported_compound_streams.count = 2;
  a.supported_compound_streams.entries[0] = {1, {12, 13, 14, 15, 16}, 5};
  a.supported_compound_streams.entries[1] = {2, {17, 18}, 2};
  const char* info[] = {"serial 0042", "model X", "generation 5", "firmware 2.1", "address local"};
  for (int i = 0; i < 5; ++i) std::strcpy(a.device_info[i], info[i]);
  for (int i = 0; i < 4; ++i) std::strcpy(a.device_info_ext[i], "extra");
  a.geometry_mounting = {1, 0.5f, 12.0f, {0, -10, 0}, {0, 0, 5}};
  return m;
}

void serialize_loop(benchmark::State& state, const hxp_message_t& m) {
  std::vector<uint8_t> buffer(8192);
  for (auto _ : state) {
    uint64_t size = 0;
    hxp_error_t e = hxp_serialize(&kLog, &m, buffer.size(), buffer.data(), &size);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void deserialize_loop(benchmark::State& state, const hxp_message_t& m) {
  std::vector<uint8_t> buffer(8192);
  uint64_t size = 0;
  if (hxp_serialize(&kLog, &m, buffer.size(), buffer.data(), &size) != HXP_ERROR_NO_ERROR) {
    state.SkipWithError("serialize failed");
    return;
  }
  static hxp_message_t out;
  for (auto _ : state) {
    uint64_t consumed = 0;
    hxp_error_t e = hxp_deserialize(&kLog, buffer.data(), size, &out, &consumed);
    benchmark::DoNotOptimize(e);
    // Gaze points and connect answers both pass through this line; it is there to keep the
    // compiler from dropping the decoded result, not to pick out a meaningful field.
    benchmark::DoNotOptimize(out.operation_union.stream_package.stream_union.gaze_point.position.x);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HxpSerializeGazePoint(benchmark::State& state) { serialize_loop(state, gaze_message()); }
void BM_HxpDeserializeGazePoint(benchmark::State& state) { deserialize_loop(state, gaze_message()); }
void BM_HxpSerializeConnectAnswer(benchmark::State& state) { serialize_loop(state, connect_answer()); }
void BM_HxpDeserializeConnectAnswer(benchmark::State& state) { deserialize_loop(state, connect_answer()); }

void BM_FlatbuffersEncodeGazePoint(benchmark::State& state) {
  flatbuffers::FlatBufferBuilder builder(256);
  const hxp_stream_gaze_point_t g = gaze_message().operation_union.stream_package.stream_union.gaze_point;
  for (auto _ : state) {
    // Clear empties the builder but keeps its memory, so later passes do not pay for that
    // allocation again.
    builder.Clear();
    hxp_bench::Point2 p(g.position.x, g.position.y);
    builder.Finish(hxp_bench::CreateGazePoint(builder, 17, g.timestamp_us, g.validity, &p));
    benchmark::DoNotOptimize(builder.GetBufferPointer());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FlatbuffersVerifyDecodeGazePoint(benchmark::State& state) {
  flatbuffers::FlatBufferBuilder builder(256);
  hxp_bench::Point2 p(0.5f, 0.25f);
  builder.Finish(hxp_bench::CreateGazePoint(builder, 17, 1234567890123, true, &p));
  const uint8_t* data = builder.GetBufferPointer();
  const size_t size = builder.GetSize();
  hxp_stream_gaze_point_t out{};
  for (auto _ : state) {
    // A verifier keeps counts as it walks a buffer, so each pass starts with a fresh one.
    flatbuffers::Verifier verifier(data, size);
    if (!hxp_bench::VerifyGazePointBuffer(verifier)) {
      state.SkipWithError("verify failed");
      break;
    }
    const hxp_bench::GazePoint* g = hxp_bench::GetGazePoint(data);
    out.timestamp_us = g->timestamp_us();
    out.validity = g->validity();
    // A struct field that was not written reads back as a null pointer, hence the test.
    if (g->position() != nullptr) out.position = {g->position()->x(), g->position()->y()};
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// main looks for the gaze-point results under these names as strings, so renaming one of them here
// without changing main makes its ratio line disappear without an error.
BENCHMARK(BM_HxpSerializeGazePoint);
BENCHMARK(BM_HxpDeserializeGazePoint);
BENCHMARK(BM_FlatbuffersEncodeGazePoint);
BENCHMARK(BM_FlatbuffersVerifyDecodeGazePoint);
BENCHMARK(BM_HxpSerializeConnectAnswer);
BENCHMARK(BM_HxpDeserializeConnectAnswer);

// Keeps each benchmark's time per message for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns_per_message;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Runs that failed or did no iterations are left out, and a later run of the same name
    // replaces the earlier one. No benchmark here sets a time unit, so the adjusted time is in
    // nanoseconds by default.
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0) ns_per_message[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_ratio(const ratio_reporter& r, const char* what, const char* hxp, const char* flatbuffers) {
  auto a = r.ns_per_message.find(hxp);
  auto b = r.ns_per_message.find(flatbuffers);
  // A benchmark that was filtered out or failed has no entry, and then no ratio is printed. With
  // 50 ns against 100 ns the line ends in 0.50, so a ratio below 1 means HXP took less time.
  if (a == r.ns_per_message.end() || b == r.ns_per_message.end() || a->second <= 0) return;
  std::printf("gaze point %s: HXP %.1f ns, FlatBuffers %.1f ns, ratio HXP / FlatBuffers %.2f\n", what, a->second,
              b->second, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "encode", "BM_HxpSerializeGazePoint", "BM_FlatbuffersEncodeGazePoint");
  print_ratio(reporter, "verify and decode", "BM_HxpDeserializeGazePoint", "BM_FlatbuffersVerifyDecodeGazePoint");
  benchmark::Shutdown();
  return 0;
}
