#include "app/process/fatal_stop.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.hpp"

namespace velmora::app {
namespace {

// Queued log lines get this long to reach a standard output that drains.
constexpr std::chrono::milliseconds kLogFlushLimit{1000};

}  // namespace

void fatal_stop(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  logging::flush_console_logging(kLogFlushLimit);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

void exit_process(int status) {
  logging::flush_console_logging(kLogFlushLimit);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace velmora::app
