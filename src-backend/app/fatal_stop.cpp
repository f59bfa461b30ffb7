/*
 * Ends the process through _Exit, which runs no atexit handlers or static destructors, so the
 * standard streams are flushed by hand first.
 */
#include "app/fatal_stop.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::app {

void fatal_stop(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

void exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace velmora::app
