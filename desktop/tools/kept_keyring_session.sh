#!/bin/sh
# Runs a command inside a new D-Bus session whose keyring daemon keeps its
# keyrings in the shop's data folder (DATA_FOLDER/keyring), unlocked with a
# password made there on first use; the command keeps the caller's home and
# environment.
#   kept_keyring_session.sh DATA_FOLDER COMMAND [ARG...]
set -eu
tools="$(cd "$(dirname "$0")" && pwd)"
keep="$1/keyring"
shift
mkdir -p "$keep"
chmod 0700 "$keep"
if [ ! -s "$keep/password" ]; then
  (umask 077 && head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$keep/password")
fi
runtime="$(mktemp -d)"
# The keyring daemon leaves a moment after the session ends: removal retries.
trap 'for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$runtime" 2>/dev/null && break; sleep 0.2; done' EXIT
# Not exec: the trap removes the runtime folder once the session has ended.
dbus-run-session --dbus-daemon="$tools/session_dbus_daemon.sh" -- sh -c '
  keep=$1 runtime=$2
  shift 2
  XDG_DATA_HOME="$keep" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$runtime}" \
    gnome-keyring-daemon --unlock --components=secrets <"$keep/password" >/dev/null
  # The daemon takes its bus name after the call returns: a command asking
  # before then would have the bus start another daemon, on no kept keyring.
  gdbus wait --session --timeout 120 org.freedesktop.secrets || true
  exec "$@"' sh "$keep" "$runtime" "$@"
