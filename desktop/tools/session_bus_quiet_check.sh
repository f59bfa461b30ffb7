#!/bin/sh
# The keyring sessions (throw-away and kept) start without alarming the
# cashier: whatever the session bus says at start is at most one WARN line,
# and it comes at start, before what the session's command prints once it
# has come (not held back until the session ends). The command first starts the
# accessibility registry, as a window does (its notice is not shown).
#   session_bus_quiet_check.sh <work folder>
set -eu
tools="$(cd "$(dirname "$0")" && pwd)"
work="$1"
rm -rf "$work"
mkdir -p "$work"
marker="session command ran"
command="
  if command -v gdbus >/dev/null; then
    bus=\$(timeout 10 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \\
      --method org.a11y.Bus.GetAddress 2>/dev/null | sed \"s/^('//; s/',)\$//\")
    [ -z \"\$bus\" ] || timeout 10 gdbus call --address \"\$bus\" --dest org.a11y.atspi.Registry \\
      --object-path /org/a11y/atspi/registry --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 || true
  fi
  # Where the bus cannot raise its open-file limit, its WARN line is in the
  # file (\$1) before the command's own line, 10 s at most: held back by the
  # filter, it comes after.
  if ! (ulimit -n 65536) 2>/dev/null; then
    i=0
    while [ \$i -lt 200 ] && ! grep -q '^WARN session bus' \"\$1\"; do sleep 0.05; i=\$((i + 1)); done
  fi
  echo '$marker' >&2"
sh "$tools/secret_service_session.sh" sh -c "$command" sh "$work/throw-away.err" >"$work/throw-away.err" 2>&1
sh "$tools/kept_keyring_session.sh" "$work" sh -c "$command" sh "$work/kept.err" >"$work/kept.err" 2>&1
status=0
for err in "$work/throw-away.err" "$work/kept.err"; do
  name="$(basename "$err" .err)"
  cat "$err"
  bus="$(grep -v -x "$marker" "$err" || true)"
  if [ "$(printf '%s' "$bus" | grep -c .)" -gt 1 ] || printf '%s\n' "$bus" | grep -v '^WARN ' | grep -q .; then
    echo "the $name session start said more than one WARN line"
    status=1
  fi
  if [ "$(tail -n 1 "$err")" != "$marker" ]; then
    echo "the $name session's bus lines came after its command's line"
    status=1
  fi
done
exit $status
