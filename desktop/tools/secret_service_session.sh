#!/bin/sh
# Runs a command inside a fresh D-Bus session whose keyring daemon holds an
# unlocked login keyring (a throw-away password, temporary home).
set -eu
home="$(mktemp -d)"
# The keyring daemon leaves a moment after the session ends: removal retries.
trap 'for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$home" 2>/dev/null && break; sleep 0.2; done' EXIT
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
# Not exec: the trap removes the home once the session has ended.
dbus-run-session --dbus-daemon="$(cd "$(dirname "$0")" && pwd)/session_dbus_daemon.sh" -- sh -c '
  head -c 16 /dev/urandom | od -An -tx1 | tr -d " \n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Its bus name comes after the call returns: asked before, the bus would
  # start another daemon, with no unlocked keyring.
  gdbus wait --session --timeout 120 org.freedesktop.secrets || true
  exec "$@"' sh "$@"
