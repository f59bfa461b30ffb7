#!/bin/sh
# Runs a command holding the ports lock of this network namespace (the file
# tests/ports_lock_path.hpp names). The file stays after use: removing a lock
# file another run waits on would let two runs hold the ports at once.
#   ports_lock.sh COMMAND [ARG...]
set -eu
if net=$(stat -L -c %i /proc/self/ns/net 2>/dev/null); then
  lock="/tmp/velmora-ports-net$net.lock"
else
  lock="/tmp/velmora-ports.lock"
fi
exec flock "$lock" "$@"
