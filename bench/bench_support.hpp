#pragma once

// Small helpers the benchmark drivers share: sizes from the environment and
// setup steps that end the run when they fail.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velmora::bench {

// Hands each command-line option to `take(option, value)`; value() reads
// the word after the option, and a missing one ends the parse with an error.
template <class Take>
void for_each_option(int argc, char** argv, Take take) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + option);
      return argv[++i];
    };
    take(option, value);
  }
}

// The size named by the environment variable `name`, else `fallback`.
inline std::int64_t size_from_environment(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoll(text) : fallback;
}

// The value of a setup step; a failed one prints `what` and its error and ends the run.
template <class T>
T must(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, app_error_display(r.error()).c_str());
    std::exit(1);
  }
  return std::move(*r);
}

inline void must(Result<void> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, app_error_display(r.error()).c_str());
    std::exit(1);
  }
}

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};

// The median, 99th percentile and maximum of timings (none: all zero).
inline Percentiles percentiles(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

}  // namespace velmora::bench
