#pragma once

// Small helpers the benchmark drivers share: sizes from the environment and
// setup steps that end the run when they fail.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/error.hpp"

namespace velmora::bench {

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

}  // namespace velmora::bench
