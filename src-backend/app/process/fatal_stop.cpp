/*
 * Ends the process without normal shutdown: both exits flush the log, run the registered step and
 * call _Exit, which skips destructors and atexit handlers.
 */
#include "app/process/fatal_stop.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/log.hpp"

namespace velmora::app {
namespace {

// Queued log lines get this long to reach a standard output that drains.
constexpr std::chrono::milliseconds kLogFlushLimit{1000};

std::atomic<bool> g_end_claimed{false};
std::atomic<void (*)()> g_before_end{nullptr};

void run_step_before_end() {
  // The exchange takes the step out, so two threads ending at once cannot both run it.
  if (auto* step = g_before_end.exchange(nullptr)) step();
}

}  // namespace

void fatal_stop(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  logging::flush_console_logging(kLogFlushLimit);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  run_step_before_end();
  std::_Exit(101);
}

void exit_process(int status) {
  logging::flush_console_logging(kLogFlushLimit);
  std::fflush(stderr);
  run_step_before_end();
  std::_Exit(status);
}

void run_before_process_end(void (*step)()) { g_before_end.store(step); }

void claim_process_end() {
  // exchange returns the old value: false for the first caller, which goes on, and true for later
  // ones, which sleep until the process is gone.
  if (!g_end_claimed.exchange(true)) return;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void end_process_after(std::chrono::milliseconds limit, int status, std::function<void()> last_words) {
  std::thread([limit, status, last_words = std::move(last_words)] {
    std::this_thread::sleep_for(limit);
    // Claimed only after the wait, so a stop that claimed the end in time parks this thread here.
    claim_process_end();
    if (last_words) last_words();
    exit_process(status);
  }).detach();
}

}  // namespace velmora::app
