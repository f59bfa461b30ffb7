#pragma once

// Ending the process at once on an assembly error.

#include <string_view>

namespace velmora::app {

// Writes the message to standard error and ends the process with status 101;
// no shutdown step runs.
[[noreturn]] void fatal_stop(std::string_view message);

// Ends the process at once with the given status, without waiting for threads.
[[noreturn]] void exit_process(int status);

}  // namespace velmora::app
