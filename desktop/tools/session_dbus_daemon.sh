#!/usr/bin/env bash
# The session bus daemon for `dbus-run-session --dbus-daemon=`. Run as root
# where the open-file limit cannot be raised, each dbus-daemon of the session
# (the accessibility bus starts a second one) reports an access error at
# start: that becomes one WARN line for the session. The notices of services
# it starts on demand are dropped; everything else passes as it is.
limit=$(ulimit -n)
exec dbus-daemon "$@" 2> >(
  # The filter must not hold the pipe on which the daemon reports its address.
  for fd in /proc/$BASHPID/fd/*; do
    n=${fd##*/}
    if [ "$n" -gt 2 ]; then eval "exec $n>&-"; fi
  done
  exec awk -v limit="$limit" '
    /Failed to set fd limit to / {
      if (!warned++) {
        tail = $0
        sub(/.*Failed to set fd limit to /, "", tail)
        print "WARN session bus: open-file limit stays at " limit " (raising it to " tail ")"
        fflush()
      }
      next
    }
    /^dbus-daemon\[[0-9]+\]: .*(Activating service name=|Successfully activated service )/ { next }
    { print; fflush() }' >&2)
