#!/usr/bin/env bash
# Builds the desktop shell in build/ (the release build) and starts it as a
# till would: its page starts the backend (from build/desktop/resources).
# The shop is the one scripts/run-backend.sh keeps: the shell's data folder
# is ./user-data (VELMORA_DESKTOP_DATA_DIR, when set, names another). With a
# display it opens the window (inside a session bus of its own with a kept
# keyring when there is none); without one it runs the line mode (one JSON
# call per line on standard input), with a throw-away keyring session for
# the shell's secrets.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh release velmora-pos-desktop velmora_desktop_resources
shell="$here/build/desktop/velmora-pos-desktop"
export VELMORA_DESKTOP_DATA_DIR="${VELMORA_DESKTOP_DATA_DIR:-$here/user-data}"
mkdir -p "$VELMORA_DESKTOP_DATA_DIR"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Velmora POS desktop shell: the window opens the shop in $VELMORA_DESKTOP_DATA_DIR and starts the backend (API at http://127.0.0.1:41888)."
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; }; then
    exec "$shell"
  fi
  # No session bus: the window runs inside one of its own, with a keyring
  # kept in user-data/keyring for the shell's secrets.
  echo "No session bus here: starting one, with the shell's keyring in user-data/keyring."
  exec sh desktop/tools/kept_keyring_session.sh "$here/user-data/keyring" "$shell"
fi
mkdir -p user-data/Downloads
export VELMORA_DESKTOP_DOWNLOAD_DIR="${VELMORA_DESKTOP_DOWNLOAD_DIR:-$here/user-data/Downloads}"
echo "Velmora POS desktop shell (no display: line mode), shop in $VELMORA_DESKTOP_DATA_DIR. It starts the backend (API at http://127.0.0.1:41888);"
echo "type further calls as JSON lines; end the input (Ctrl-D) to stop the shell and the backend."
start='{"id":"start","window":"main","origin":"velmora://localhost","command":"startup_start_host","args":{}}'
{ printf '%s\n' "$start"; exec cat; } | sh desktop/tools/secret_service_session.sh "$shell" --command-lines
