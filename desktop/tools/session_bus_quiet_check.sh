#!/bin/sh
# The keyring sessions (throw-away and kept) start without alarming the
# cashier: whatever the session bus says at start is at most one WARN line.
#   session_bus_quiet_check.sh <work folder>
set -eu
tools="$(cd "$(dirname "$0")" && pwd)"
work="$1"
rm -rf "$work"
mkdir -p "$work"
sh "$tools/secret_service_session.sh" true 2>"$work/throw-away.err"
sh "$tools/kept_keyring_session.sh" "$work/keyring" true 2>"$work/kept.err"
status=0
for err in "$work/throw-away.err" "$work/kept.err"; do
  cat "$err"
  if [ "$(grep -c . "$err")" -gt 1 ] || grep -v '^WARN ' "$err" | grep -q .; then
    echo "more than one WARN line from $(basename "$err" .err) session start"
    status=1
  fi
done
exit $status
