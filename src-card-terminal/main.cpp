#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "src-card-terminal/bridge_loop.hpp"

int main() {
#if defined(_WIN32)
  // Lines end in LF alone, in and out.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A closed answer pipe must surface as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return velmora::card_terminal::run_bridge(stdin, stdout, stderr);
}
