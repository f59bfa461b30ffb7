#pragma once

// Ending the process at once on an assembly error.

#include <string_view>

namespace velmora::app {

// Writes the message to standard error and ends the process with status 101;
// no shutdown step runs (queued log lines get a moment to be written).
[[noreturn]] void fatal_stop(std::string_view message);

// Ends the process with the given status once queued log lines are written
// (waiting a second at most), without waiting for other threads.
[[noreturn]] void exit_process(int status);

}  // namespace velmora::app
