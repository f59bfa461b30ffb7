#pragma once

// The ports lock file of this network namespace: tests that bind the
// backend's fixed ports hold it, so checkouts that share the namespace (and
// so the ports) exclude each other while separate namespaces do not.
// tests/tools/ports_lock.sh and scripts/fuzz/backend_harness.py name the same file.
// It stays after use: removing a lock file another run waits on would let
// two runs hold the ports at once.

#include <sys/stat.h>

#include <string>

namespace velmora::testing {

inline std::string ports_lock_path() {
  struct stat net {};
  if (::stat("/proc/self/ns/net", &net) != 0) return "/tmp/velmora-ports.lock";
  return "/tmp/velmora-ports-net" + std::to_string(net.st_ino) + ".lock";
}

}  // namespace velmora::testing
