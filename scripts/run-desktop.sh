#!/usr/bin/env bash
# Builds the desktop shell in build/ (the release build) and starts it as a
# till would: its page starts the backend (from build/desktop/resources).
# The shop is the one scripts/run-backend.sh keeps: the shell's data folder
# is ./user-data (VELMORA_DESKTOP_DATA_DIR, when set, names another). With a
# display it opens the window (inside a session bus of its own with a kept
# keyring in the data folder's keyring/ when there is none); without one it
# runs the line mode (one JSON call per line on standard input), with a
# throw-away keyring session for the shell's secrets. The control plane is the loopback stand-in that
# scripts/run-backend.sh names, and the update feed one beside it; neither
# answers (VELMORA_CONTROL_PLANE_ORIGIN and VELMORA_DESKTOP_UPDATE_ENDPOINT,
# when set, name others).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh release velmora-pos-desktop velmora_desktop_resources
shell="$here/build/desktop/velmora-pos-desktop"
data="${VELMORA_DESKTOP_DATA_DIR:-$here/user-data}"
mkdir -p "$data"
# Absolute, as the running shell's socket names it.
VELMORA_DESKTOP_DATA_DIR="$(cd "$data" && pwd)"
export VELMORA_DESKTOP_DATA_DIR
# The shell keys its secrets by data folder; those stored before that (in a
# session's keyring, or the kept one in user-data/keyring) are the checkout's
# shop's, ./user-data.
export VELMORA_DESKTOP_UNKEYED_SECRETS_DIR="${VELMORA_DESKTOP_UNKEYED_SECRETS_DIR:-$here/user-data}"
export VELMORA_CONTROL_PLANE_ORIGIN="${VELMORA_CONTROL_PLANE_ORIGIN:-https://127.0.0.1:9}"
export VELMORA_DESKTOP_UPDATE_ENDPOINT="${VELMORA_DESKTOP_UPDATE_ENDPOINT:-https://127.0.0.1:9/latest.json}"
# Whether a window already runs on the data folder: its socket there is
# listening (read from /proc/net/unix, so the running shell is not asked).
window_running() {
  local socket="$VELMORA_DESKTOP_DATA_DIR/velmora-pos.sock"
  [ -S "$socket" ] || return 1
  awk -v p=" $socket" '$4 == "00010000" && substr($0, length($0) - length(p) + 1) == p { found = 1 }
    END { exit !found }' /proc/net/unix 2>/dev/null
}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # A second start starts nothing: the shell hands over to the running one,
  # which brings its window forward, and says so in one line.
  if window_running; then
    exec "$shell"
  fi
  echo "Velmora POS desktop shell: the window opens the shop in $VELMORA_DESKTOP_DATA_DIR and starts the backend (API at http://127.0.0.1:41888)."
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; }; then
    exec "$shell"
  fi
  # No session bus: the window runs inside one of its own, with a keyring
  # for the shell's secrets kept in the data folder (user-data/keyring for
  # ./user-data).
  echo "No session bus here: starting one, with the shell's keyring in $VELMORA_DESKTOP_DATA_DIR/keyring."
  exec sh desktop/tools/kept_keyring_session.sh "$VELMORA_DESKTOP_DATA_DIR" "$shell"
fi
mkdir -p user-data/Downloads
export VELMORA_DESKTOP_DOWNLOAD_DIR="${VELMORA_DESKTOP_DOWNLOAD_DIR:-$here/user-data/Downloads}"
echo "Velmora POS desktop shell (no display: line mode), shop in $VELMORA_DESKTOP_DATA_DIR. It starts the backend (API at http://127.0.0.1:41888);"
echo "type further calls as JSON lines; end the input (Ctrl-D) to stop the shell and the backend."
start='{"id":"start","window":"main","origin":"velmora://localhost","command":"startup_start_host","args":{}}'
{ printf '%s\n' "$start"; exec cat; } | sh desktop/tools/secret_service_session.sh "$shell" --command-lines
