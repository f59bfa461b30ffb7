#!/usr/bin/env bash
# The session bus daemon for `dbus-run-session --dbus-daemon=`. Run as root
# where the open-file limit cannot be raised, each dbus-daemon of the session
# (the accessibility bus starts a second one) reports an access error at
# start: that becomes one WARN line for the session, printed at once. The
# notices of services it starts on demand, and the accessibility registry's
# "SpiRegistry daemon is running" notice (written to the standard output the
# services share with the daemon, which the filter reads as well), are
# dropped; everything else passes to standard error as it is.
limit=$(ulimit -n)
# mawk (Debian's awk) reads its input in blocks unless told otherwise: the
# WARN line would wait for the session's end.
awk_flags=
if awk -W version 2>/dev/null | head -n 1 | grep -q mawk; then awk_flags="-W interactive"; fi
exec dbus-daemon "$@" 2> >(
  # The filter must not hold the pipe on which the daemon reports its address.
  for fd in /proc/$BASHPID/fd/*; do
    n=${fd##*/}
    if [ "$n" -gt 2 ]; then eval "exec $n>&-"; fi
  done
  exec awk $awk_flags -v limit="$limit" '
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
    /SpiRegistry daemon is running with well-known name / { next }
    { print; fflush() }' >&2) 1>&2
