// Packages parsed per second from a stream of full gaze packets, delivered
// whole and in the 4096-byte chunks a pipe read hands on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "qlp.h"
#include "qlp_test_bytes.h"

namespace {

using qlp_test::Bytes;

// Column 1 holds the timestamp and the lists add 8 + 3 + 2 + 8 = 21 more, which makes the 22
// handed to tree. A column added to or taken from a list changes that sum, so the 22 must follow.
Bytes full_gaze_packet(int64_t timestamp) {
  const uint32_t point3[] = {2, 3, 4, 8, 9, 10, 23, 24};
  const uint32_t point2[] = {5, 11, 28};
  const uint32_t floats[] = {6, 12};
  const uint32_t u32s[] = {7, 13, 14, 17, 20, 21, 22, 27};
  Bytes cols;
  cols.column(1).s64f(timestamp);
  for (uint32_t id : point3) cols.column(id).p3d(0.1 * id, -0.2 * id, 600.0);
  for (uint32_t id : point2) cols.column(id).p2d(0.5, 0.25);
  for (uint32_t id : floats) cols.column(id).f16f(3.5f);
  for (uint32_t id : u32s) cols.column(id).u32f(1);
  return qlp_test::stream(1280, Bytes().tree(3000, 22).add(cols));
}

Bytes gaze_stream(int packets) {
  Bytes all;
  for (int i = 0; i < packets; ++i) all.add(full_gaze_packet(1000 * i));
  return all;
}

// Passing SIZE_MAX as the chunk gives the whole input at once: min picks input.size(), and at +=
// chunk lands on SIZE_MAX, which ends the loop after one round.
void parse(benchmark::State& state, size_t chunk) {
  const Bytes input = gaze_stream(256);
  std::vector<uint64_t> memory(QLP_PARSER_SIZE / 8);
  qlp_parser_t* parser = nullptr;
  if (qlp_parser_create(&parser, memory.data(), QLP_PARSER_SIZE, nullptr, nullptr, nullptr, nullptr, nullptr) !=
      QLP_ERROR_NO_ERROR) {
    state.SkipWithError("parser creation failed");
    return;
  }
  int64_t packages = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < input.size(); at += chunk) {
      qlp_parser_add_data(parser, input.data() + at, std::min(chunk, input.size() - at));
      qlp_package_t package;
      // Takes out every finished package before more data goes in. A packet cut by a 4096-byte
      // edge waits in the parser until the next chunk completes it.
      while (qlp_parser_next_package(parser, &package) != QLP_ERROR_NEED_MORE_DATA) {
        benchmark::DoNotOptimize(package.columns[0].value.stream_columns.columns[0].column.value.s64);
        ++packages;
      }
    }
  }
  qlp_parser_reset(parser);
  state.SetItemsProcessed(packages);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  // This 256 is the packet count given to gaze_stream above; the two must change together.
  state.counters["packet_bytes"] = static_cast<double>(input.size() / 256);
}

void BM_ParseFullGazeWhole(benchmark::State& state) { parse(state, SIZE_MAX); }
void BM_ParseFullGazeChunked(benchmark::State& state) { parse(state, 4096); }

BENCHMARK(BM_ParseFullGazeWhole);
BENCHMARK(BM_ParseFullGazeChunked);

}  // namespace

BENCHMARK_MAIN();
