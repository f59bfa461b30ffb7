#pragma once

// Per-iteration timing for the Google Benchmark programs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_support.hpp"

namespace velmora::bench {

// Runs `step` once per iteration, timing each; reports p50 and p99 in ms.
template <class F>
void timed(benchmark::State& state, F&& step) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    step();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  auto p = percentiles(std::move(ms));
  state.counters["p50_ms"] = p.p50;
  state.counters["p99_ms"] = p.p99;
}

}  // namespace velmora::bench
