#pragma once

// The bridge's main loop: one request line in, one answer line out.

#include <cstdio>

#include "src-card-terminal/local_time.hpp"

namespace velmora::card_terminal {

// Serves requests from `in` until it ends; answers go to `out`, diagnostics
// to `err`. Gives the exit status: 0 at the end of input, 1 when input or
// output fails.
int run_bridge(std::FILE* in, std::FILE* out, std::FILE* err, const LocalClock& clock = local_now);

}  // namespace velmora::card_terminal
