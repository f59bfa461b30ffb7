#!/usr/bin/env bash
# The session bus daemon for `dbus-run-session --dbus-daemon=`: run as root
# where the open-file limit cannot be raised, dbus-daemon reports an access
# error at start; that report becomes one WARN line, all else passes as is.
limit=$(ulimit -n)
exec dbus-daemon "$@" 2> >(
  # The filter must not hold the pipe on which the daemon reports its address.
  for fd in /proc/$BASHPID/fd/*; do
    n=${fd##*/}
    if [ "$n" -gt 2 ]; then eval "exec $n>&-"; fi
  done
  exec sed -u -E \
    "s/^dbus-daemon\[[0-9]+\]: .*Failed to set fd limit to ([0-9]+): (.*)$/WARN session bus: open-file limit stays at $limit (raising it to \1: \2)/" >&2)
