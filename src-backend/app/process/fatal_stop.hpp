#pragma once

// Ending the process: at once on an assembly error, and the stop's bound.

#include <chrono>
#include <functional>
#include <string_view>

namespace velmora::app {

// Writes the message to standard error and ends the process with status 101;
// no shutdown step runs (queued log lines get a moment to be written).
[[noreturn]] void fatal_stop(std::string_view message);

// Ends the process with the given status once queued log lines are written
// (waiting a second at most), without waiting for other threads.
[[noreturn]] void exit_process(int status);

// Ends the process as exit_process(status) once `limit` has passed, from a
// thread of its own, unless its end was claimed first; `last_words` runs
// just before (its log lines are written).
void end_process_after(std::chrono::milliseconds limit, int status, std::function<void()> last_words);

// `step` runs just before the process ends through fatal_stop or
// exit_process (the one set last; nothing that can wait).
void run_before_process_end(void (*step)());

// Returns to the first caller only, which then ends the process; a later
// caller waits for that end and never returns.
void claim_process_end();

}  // namespace velmora::app
