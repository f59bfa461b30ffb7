#!/bin/sh
# The keyring sessions (throw-away and kept) start without alarming the
# cashier: whatever the session bus says at start is at most one WARN line,
# and it comes at start, before what the session's command prints a moment
# later (not held back until the session ends).
#   session_bus_quiet_check.sh <work folder>
set -eu
tools="$(cd "$(dirname "$0")" && pwd)"
work="$1"
rm -rf "$work"
mkdir -p "$work"
marker="session command ran"
command="sleep 1; echo '$marker' >&2"
sh "$tools/secret_service_session.sh" sh -c "$command" 2>"$work/throw-away.err"
sh "$tools/kept_keyring_session.sh" "$work/keyring" sh -c "$command" 2>"$work/kept.err"
status=0
for err in "$work/throw-away.err" "$work/kept.err"; do
  name="$(basename "$err" .err)"
  cat "$err"
  bus="$(grep -v -x "$marker" "$err" || true)"
  if [ "$(printf '%s' "$bus" | grep -c .)" -gt 1 ] || printf '%s\n' "$bus" | grep -v '^WARN ' | grep -q .; then
    echo "more than one WARN line from $name session start"
    status=1
  fi
  if [ "$(tail -n 1 "$err")" != "$marker" ]; then
    echo "the $name session's bus lines came after its command's line"
    status=1
  fi
done
exit $status
