#!/bin/sh
# Runs a command inside a new D-Bus session whose keyring daemon keeps its
# keyrings in the shop's data folder (DATA_FOLDER/keyring), unlocked with a
# password made there on first use; the command keeps the caller's home and
# environment.
#   kept_keyring_session.sh DATA_FOLDER COMMAND [ARG...]
# A folder without keyring/ gets none until it is in service: the daemon
# starts on a keyring staged in the session's runtime folder, reached through
# the link VELMORA_DESKTOP_KEPT_KEYRING_LINK, and the command makes
# VELMORA_DESKTOP_KEPT_KEYRING_FOLDER from it and turns the link there
# (desktop/platform/kept_keyring.hpp). Unkept, the staging ends with the session.
set -eu
tools="$(cd "$(dirname "$0")" && pwd)"
keep="$1/keyring"
shift
runtime="$(mktemp -d)"
# The keyring daemon leaves a moment after the session ends: removal retries.
trap 'for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$runtime" 2>/dev/null && break; sleep 0.2; done' EXIT
if [ -e "$keep" ] || [ -L "$keep" ]; then
  data_home="$keep"
  mkdir -p "$keep"
  chmod 0700 "$keep"
else
  # Not runtime/keyring: the daemon's control socket goes there.
  data_home="$runtime/kept-keyring"
  mkdir -m 0700 "$runtime/kept-keyring.staged"
  ln -s "$runtime/kept-keyring.staged" "$data_home"
  VELMORA_DESKTOP_KEPT_KEYRING_LINK="$data_home" VELMORA_DESKTOP_KEPT_KEYRING_FOLDER="$keep"
  export VELMORA_DESKTOP_KEPT_KEYRING_LINK VELMORA_DESKTOP_KEPT_KEYRING_FOLDER
fi
if [ ! -s "$data_home/password" ]; then
  (umask 077 && head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$data_home/password")
fi
# Not exec: the trap removes the runtime folder once the session has ended.
dbus-run-session --dbus-daemon="$tools/session_dbus_daemon.sh" -- sh -c '
  data_home=$1 runtime=$2
  shift 2
  XDG_DATA_HOME="$data_home" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$runtime}" \
    gnome-keyring-daemon --unlock --components=secrets <"$data_home/password" >/dev/null
  # The daemon takes its bus name after the call returns: a command asking
  # before then would have the bus start another daemon, on no kept keyring.
  gdbus wait --session --timeout 120 org.freedesktop.secrets || true
  exec "$@"' sh "$data_home" "$runtime" "$@"
